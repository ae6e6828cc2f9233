#include "capture/uExitCleanup.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <pthread.h>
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

constexpr int endingSignals[] = {SIGINT, SIGTERM, SIGHUP};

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
    errno = savedErrno;
    // Ends the program the way the signal would have without this handler.
    std::signal(signal, SIG_DFL);
    ::raise(signal);
}

} // namespace

void installExitCleanup() {
    struct sigaction action {};
    action.sa_handler = onEndingSignal;
    sigemptyset(&action.sa_mask);
    for (const int signal : endingSignals)
        sigaddset(&action.sa_mask, signal);
    for (const int signal : endingSignals)
        ::sigaction(signal, &action, nullptr);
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
