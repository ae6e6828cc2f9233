#pragma once

#include <csignal>
#include <string>
#include <sys/types.h>

namespace vastrel {

// What must not outlive the program when SIGINT, SIGTERM, SIGHUP or SIGQUIT ends it: a
// temporary file being written is removed, and a child program still running is ended with its
// whole process group and whatever it started outside the group. installExitCleanup() sets the
// handlers, once, at start-up, and makes the process the subreaper of its descendants (what a
// child started comes to it when the child ends); the guards below register and forget from
// any thread. The handler uses only calls that are safe in a signal handler, ends every child
// and what comes to the process from them, then ends the program by the same signal, as it
// would have ended without it. A program that never installs the handlers (the tests) keeps
// the system's defaults.
void installExitCleanup();

// Ends and reaps what the process took in as subreaper: its children that are no registered
// child (cChildGroupGuard), such as what an ended child started in a session of its own, and
// what those started in turn. Nothing when the process is no subreaper, or while a child is
// being started on another thread (it could not be told from them).
void endCollectedChildren();
// Reaps, without ending anything, what the process took in as subreaper and has ended since: an
// ended process stays in its process group until it is reaped.
void reapCollectedChildren();

// Registers the path of a temporary file for as long as it lives. The path must stay unchanged
// while it is registered; a path too long to be held is not registered.
class cTemporaryFileGuard {
public:
    explicit cTemporaryFileGuard(const std::string& path);
    ~cTemporaryFileGuard();
    cTemporaryFileGuard(const cTemporaryFileGuard&) = delete;
    cTemporaryFileGuard& operator=(const cTemporaryFileGuard&) = delete;

private:
    int m_slot;
};

// Covers the making of a child or a temporary file until it is registered: the calling thread
// takes no ending signal meanwhile (one that comes is handled once the guard goes), and a
// handler running on another thread waits for the registration before it ends the children and
// removes the files.
class cCleanupStartGuard {
public:
    cCleanupStartGuard();
    ~cCleanupStartGuard();
    cCleanupStartGuard(const cCleanupStartGuard&) = delete;
    cCleanupStartGuard& operator=(const cCleanupStartGuard&) = delete;

private:
    sigset_t m_previousMask;
};

// Registers a child's process group (the child leads it) for as long as it lives.
class cChildGroupGuard {
public:
    explicit cChildGroupGuard(pid_t group);
    ~cChildGroupGuard();
    cChildGroupGuard(const cChildGroupGuard&) = delete;
    cChildGroupGuard& operator=(const cChildGroupGuard&) = delete;

private:
    int m_slot;
};

} // namespace vastrel
