#include "capture/uExitCleanup.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vastrel {

namespace {

// A signal handler can reach only what is already in memory and cannot lock: fixed tables of
// slots, each claimed and released with atomic operations.
enum SlotState : int { freeSlot, filling, ready };

struct TemporaryFileSlot {
    std::atomic<int> state{freeSlot};
    char path[PATH_MAX]{};
};

struct ChildGroupSlot {
    std::atomic<pid_t> group{0};
};

constexpr std::size_t slotCount = 16;
std::array<TemporaryFileSlot, slotCount> temporaryFiles;
std::array<ChildGroupSlot, slotCount> childGroups;

// Children or temporary files being made on some thread, not registered yet.
std::atomic<int> cleanupStarts{0};

constexpr int endingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

bool isRegisteredChild(pid_t pid) {
    for (const ChildGroupSlot& slot : childGroups)
        if (slot.group.load() == pid)
            return true;
    return false;
}

// Calls `each` with every child of this process, ended and unreaped ones included, as the
// system lists them for each thread (a child belongs to the thread that started it, one taken
// in to a thread the system picks). Only calls that are safe in a signal handler.
template <class Each> void forEachChild(const Each& each) {
    const int tasks = ::open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (tasks < 0)
        return;
    alignas(dirent64) char entries[4096];
    ssize_t got = 0;
    while ((got = ::getdents64(tasks, entries, sizeof entries)) > 0)
        for (ssize_t at = 0; at < got;) {
            const auto* const entry = reinterpret_cast<const dirent64*>(entries + at);
            at += entry->d_reclen;
            if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
                continue;
            char path[64] = "/proc/self/task/";
            char* end = path + std::strlen(path);
            for (const char* digit = entry->d_name; *digit != 0 && end < path + 40; ++digit)
                *end++ = *digit;
            std::memcpy(end, "/children", sizeof "/children");
            const int children = ::open(path, O_RDONLY | O_CLOEXEC);
            if (children < 0)
                continue;
            // Numbers joined by blanks; one cut between two reads goes on in the next.
            char text[512];
            pid_t pid = 0;
            ssize_t read = 0;
            while ((read = ::read(children, text, sizeof text)) > 0)
                for (ssize_t i = 0; i < read; ++i) {
                    if (text[i] >= '0' && text[i] <= '9') {
                        pid = pid * 10 + (text[i] - '0');
                    } else if (pid > 0) {
                        each(pid);
                        pid = 0;
                    }
                }
            if (pid > 0)
                each(pid);
            ::close(children);
        }
    ::close(tasks);
}

// Ends with SIGKILL every child of this process that `ends` picks, and then what they had
// started that the process takes in as their subreaper, round after round, for a second at
// most; reaps them. Only calls that are safe in a signal handler.
template <class Ends> void endChildren(const Ends& ends) {
    const timespec pause{0, 1000000};
    for (int round = 0; round < 1000; ++round) {
        bool any = false;
        forEachChild([&ends, &any](pid_t pid) {
            if (!ends(pid))
                return;
            any = true;
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, WNOHANG);
        });
        if (!any)
            return;
        ::nanosleep(&pause, nullptr);
    }
}

bool isSubreaper() {
    int subreaper = 0;
    return ::prctl(PR_GET_CHILD_SUBREAPER, &subreaper) == 0 && subreaper != 0;
}

void cleanUp() {
    for (TemporaryFileSlot& slot : temporaryFiles)
        if (slot.state.load() == ready)
            ::unlink(slot.path);
    for (ChildGroupSlot& slot : childGroups)
        if (const pid_t group = slot.group.load(); group > 0)
            ::kill(-group, SIGKILL);
}

void onEndingSignal(int signal) {
    const int savedErrno = errno;
    cleanUp();
    // A child or a file made on another thread is registered a moment later; a second at most.
    if (cleanupStarts.load() > 0) {
        const timespec pause{0, 1000000};
        for (int waited = 0; waited < 1000 && cleanupStarts.load() > 0; ++waited)
            ::nanosleep(&pause, nullptr);
        cleanUp();
    }
    // What the children started outside their groups, taken in as they end.
    endChildren([](pid_t) { return true; });
    errno = savedErrno;
    // Ends the program the way the signal would have without this handler.
    std::signal(signal, SIG_DFL);
    ::raise(signal);
}

} // namespace

void installExitCleanup() {
    // Whatever a child starts comes to this process when its parent ends, however far it went
    // from its group or session: so it can be ended too.
    (void)::prctl(PR_SET_CHILD_SUBREAPER, 1);
    struct sigaction action {};
    action.sa_handler = onEndingSignal;
    sigemptyset(&action.sa_mask);
    for (const int signal : endingSignals)
        sigaddset(&action.sa_mask, signal);
    for (const int signal : endingSignals)
        ::sigaction(signal, &action, nullptr);
}

void endCollectedChildren() {
    if (!isSubreaper())
        return;
    // A child being started is not registered yet, and cannot be told from one taken in: the
    // count of starts is read once the children are listed, so that it counts such a child's.
    const cCleanupStartGuard collecting;
    endChildren([](pid_t pid) { return cleanupStarts.load() == 1 && !isRegisteredChild(pid); });
}

void reapCollectedChildren() {
    if (!isSubreaper())
        return;
    // Only those that have ended: WNOHANG leaves the others, and a child being started.
    forEachChild([](pid_t pid) {
        if (cleanupStarts.load() == 0 && !isRegisteredChild(pid))
            ::waitpid(pid, nullptr, WNOHANG);
    });
}

cTemporaryFileGuard::cTemporaryFileGuard(const std::string& path) : m_slot(-1) {
    if (path.size() >= PATH_MAX)
        return;
    for (std::size_t i = 0; i < slotCount; ++i) {
        int expected = freeSlot;
        if (temporaryFiles[i].state.compare_exchange_strong(expected, filling)) {
            std::memcpy(temporaryFiles[i].path, path.c_str(), path.size() + 1);
            temporaryFiles[i].state.store(ready);
            m_slot = static_cast<int>(i);
            return;
        }
    }
}

cTemporaryFileGuard::~cTemporaryFileGuard() {
    if (m_slot >= 0)
        temporaryFiles[static_cast<std::size_t>(m_slot)].state.store(freeSlot);
}

cCleanupStartGuard::cCleanupStartGuard() {
    sigset_t ending;
    sigemptyset(&ending);
    for (const int signal : endingSignals)
        sigaddset(&ending, signal);
    ::pthread_sigmask(SIG_BLOCK, &ending, &m_previousMask);
    cleanupStarts.fetch_add(1);
}

cCleanupStartGuard::~cCleanupStartGuard() {
    cleanupStarts.fetch_sub(1);
    ::pthread_sigmask(SIG_SETMASK, &m_previousMask, nullptr);
}

cChildGroupGuard::cChildGroupGuard(pid_t group) : m_slot(-1) {
    for (std::size_t i = 0; i < slotCount; ++i) {
        pid_t expected = 0;
        if (childGroups[i].group.compare_exchange_strong(expected, group)) {
            m_slot = static_cast<int>(i);
            return;
        }
    }
}

cChildGroupGuard::~cChildGroupGuard() {
    if (m_slot >= 0)
        childGroups[static_cast<std::size_t>(m_slot)].group.store(0);
}

} // namespace vastrel
