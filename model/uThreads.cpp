#include "model/uThreads.h"

#include <pthread.h>

namespace vastrel {

cThreadPlacement::cThreadPlacement() {
    CPU_ZERO(&m_allowed);
    if (sched_getaffinity(0, sizeof m_allowed, &m_allowed) == 0 && CPU_COUNT(&m_allowed) > 1)
        m_starterProcessor = sched_getcpu();
}

void cThreadPlacement::moveAside(std::thread::native_handle_type thread) const {
    if (m_starterProcessor < 0 || !CPU_ISSET(m_starterProcessor, &m_allowed))
        return;
    cpu_set_t others = m_allowed;
    CPU_CLR(m_starterProcessor, &others);
    // A placement refused leaves the thread where the system put it, which is only slower.
    static_cast<void>(pthread_setaffinity_np(thread, sizeof others, &others));
}

void cThreadPlacement::release() const {
    if (m_starterProcessor >= 0)
        static_cast<void>(pthread_setaffinity_np(pthread_self(), sizeof m_allowed, &m_allowed));
}

} // namespace vastrel
