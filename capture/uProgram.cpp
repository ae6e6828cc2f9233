#include "capture/uProgram.h"

#include "capture/uSummaries.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vastrel {

namespace {

// The pipe is read in pieces of this size: a system call per piece is the cost that counts
// when a dissector writes a million lines.
constexpr std::size_t readPiece = 1 << 16;
// What one read() hands on at most, so that its caller gets control back now and then.
constexpr std::size_t readRound = 1 << 16;
// A pipe this large lets the program run ahead while its reader is busy elsewhere.
constexpr int pipeSize = 1 << 20;

using Clock = std::chrono::steady_clock;

class cSpawnSettings {
public:
    cSpawnSettings() {
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawnattr_init(&attributes);
    }
    ~cSpawnSettings() {
        ::posix_spawnattr_destroy(&attributes);
        ::posix_spawn_file_actions_destroy(&actions);
    }
    cSpawnSettings(const cSpawnSettings&) = delete;
    cSpawnSettings& operator=(const cSpawnSettings&) = delete;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
};

[[noreturn]] void throwStartError(const std::string& program, int error) {
    throw CaptureError("Cannot run " + program + ": " + std::strerror(error));
}

void closeDescriptor(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

int pollTimeout(std::chrono::milliseconds wait) {
    if (wait == std::chrono::milliseconds::max())
        return -1;
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(wait.count(), 0, INT_MAX));
}

} // namespace

std::string cProgramEnd::describe() const {
    switch (kind) {
    case Kind::exited:
        return "exited with status " + std::to_string(code);
    case Kind::signalled: {
        const char* const name = ::sigdescr_np(code);
        return "was ended by signal " + std::to_string(code) +
               (name ? std::string(" (") + name + ")" : std::string());
    }
    case Kind::stopped:
        break;
    }
    return "was stopped";
}

void cProgramRun::WakeOnStop::operator()() const {
    const std::uint64_t one = 1;
    // An eventfd's counter cannot fill up with a single write.
    (void)!::write(fd, &one, sizeof one);
}

cProgramRun::cProgramRun(const std::string& program, const std::vector<std::string>& arguments,
                         std::stop_token stop)
    : m_stop(std::move(stop)) {
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wake < 0)
        throwStartError(program, errno);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        const int error = errno;
        closeDescriptor(m_wake);
        throwStartError(program, error);
    }
    (void)::fcntl(fds[0], F_SETPIPE_SZ, pipeSize); // a smaller pipe only costs speed

    // The child's stdout is the pipe (dup2 drops CLOEXEC there); stdin and stderr are the null
    // device. It leads a process group of its own, with the ending signals at their defaults
    // and none blocked, whatever this process does with them.
    cSpawnSettings spawn;
    ::posix_spawn_file_actions_adddup2(&spawn.actions, fds[1], STDOUT_FILENO);
    ::posix_spawn_file_actions_addopen(&spawn.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&spawn.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE})
        sigaddset(&defaults, signal);
    ::posix_spawnattr_setflags(&spawn.attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                                      POSIX_SPAWN_SETSIGDEF);
    ::posix_spawnattr_setpgroup(&spawn.attributes, 0);
    ::posix_spawnattr_setsigmask(&spawn.attributes, &none);
    ::posix_spawnattr_setsigdefault(&spawn.attributes, &defaults);

    // glibc's posix_spawn reports a failed exec through its result, so a missing program is
    // not mistaken for one that writes nothing. A fatal signal must not fall between the start
    // and the registration of the group.
    pid_t pid = 0;
    int error = 0;
    {
        const cCleanupStartGuard starting;
        error = ::posix_spawn(&pid, program.c_str(), &spawn.actions, &spawn.attributes, argv.data(),
                              environ);
        if (error == 0)
            m_groupGuard.emplace(pid);
    }
    ::close(fds[1]);
    if (error != 0) {
        ::close(fds[0]);
        closeDescriptor(m_wake);
        throwStartError(program, error);
    }
    m_pid = pid;
    m_output = fds[0];
    ::fcntl(m_output, F_SETFL, ::fcntl(m_output, F_GETFL) | O_NONBLOCK);
    // glibc 2.36 declares pidfd_open without C linkage for C++; the system call is the same.
    m_pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (m_pidfd < 0) {
        const int watchError = errno;
        endGroup();
        closeOutput();
        closeDescriptor(m_wake);
        throwStartError(program, watchError);
    }
    m_onStop.emplace(m_stop, WakeOnStop{m_wake});
}

cProgramRun::~cProgramRun() {
    // The callback may be running on another thread; it is done once this returns.
    m_onStop.reset();
    if (!m_finished) {
        closeOutput();
        endGroup();
    }
    closeDescriptor(m_pidfd);
    closeDescriptor(m_wake);
}

void cProgramRun::closeOutput() {
    closeDescriptor(m_output);
}

bool cProgramRun::read(const ByteHandler& onBytes, std::chrono::milliseconds wait) {
    if (m_finished || m_output < 0 || m_stop.stop_requested())
        return false;
    pollfd watched[] = {{m_output, POLLIN, 0}, {m_pidfd, POLLIN, 0}, {m_wake, POLLIN, 0}};
    if (::poll(watched, 3, pollTimeout(wait)) < 0)
        return errno == EINTR;
    if (watched[2].revents != 0 || m_stop.stop_requested())
        return false;

    // Reads what is there, at most `limit` bytes; false at the end of the output.
    const auto drain = [this, &onBytes](std::size_t limit) {
        std::string bytes;
        bool open = true;
        while (bytes.size() < limit) {
            const std::size_t at = bytes.size();
            bytes.resize(at + readPiece);
            const ssize_t got = ::read(m_output, bytes.data() + at, readPiece);
            bytes.resize(at + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
            if (got > 0)
                continue;
            if (got < 0 && errno == EINTR)
                continue;
            open = got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
            break;
        }
        if (!bytes.empty())
            onBytes(bytes);
        return open;
    };

    if (watched[0].revents != 0 && !drain(readRound)) {
        closeOutput();
        return false;
    }
    if (watched[1].revents != 0) {
        // The program has ended: what it wrote is in the pipe by now. Whatever else still
        // holds the pipe is not waited for.
        drain(pipeSize);
        closeOutput();
        return false;
    }
    return true;
}

void cProgramRun::lowerPriority(int niceness) const {
    // The program leads its own group: the group reaches the threads it has started by now,
    // and those it starts later inherit the value. A refusal only costs responsiveness.
    (void)::setpriority(PRIO_PGRP, static_cast<id_t>(m_pid), niceness);
}

cProgramEnd cProgramRun::finish() {
    if (m_finished)
        return {cProgramEnd::Kind::stopped, 0};
    m_finished = true;
    // A program still writing then gets SIGPIPE instead of blocking on a full pipe.
    closeOutput();
    bool stopped = false;
    while (!reap(false)) {
        if (m_stop.stop_requested()) {
            stopped = true;
            break;
        }
        pollfd watched[] = {{m_pidfd, POLLIN, 0}, {m_wake, POLLIN, 0}};
        (void)::poll(watched, 2, -1);
    }
    // Ends the program on a stop, and in any case whatever else of its group is left.
    endGroup();
    m_groupGuard.reset();
    if (stopped || !m_status)
        return {cProgramEnd::Kind::stopped, 0};
    if (WIFSIGNALED(*m_status))
        return {cProgramEnd::Kind::signalled, WTERMSIG(*m_status)};
    return {cProgramEnd::Kind::exited, WEXITSTATUS(*m_status)};
}

bool cProgramRun::reap(bool block) {
    if (m_reaped)
        return true;
    int status = 0;
    for (;;) {
        const pid_t got = ::waitpid(m_pid, &status, block ? 0 : WNOHANG);
        if (got == 0)
            return false;
        if (got < 0 && errno == EINTR)
            continue;
        // Otherwise reaped elsewhere (SIGCHLD ignored): its status is lost.
        if (got == m_pid)
            m_status = status;
        m_reaped = true;
        return true;
    }
}

bool cProgramRun::signalGroup(int signal) {
    if (::kill(-m_pid, signal) != 0)
        return reap(false); // nothing of the group is left but perhaps the program, unreaped
    const Clock::time_point deadline = Clock::now() + grace;
    for (;;) {
        // An ended program stays a member of its group until it is reaped; so does what it
        // started, once the program's end brought it to this process.
        const bool programGone = reap(false);
        reapCollectedChildren();
        if (programGone && ::kill(-m_pid, 0) != 0)
            return true;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        pollfd watched = {m_pidfd, POLLIN, 0};
        // Woken at once when the program ends; the others are looked at every 5 ms.
        (void)::poll(&watched, programGone ? 0 : 1,
                     static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), 5)));
    }
}

void cProgramRun::endGroup() {
    const bool programGone = reap(false);
    // Nothing to end when the program has gone alone.
    if (!programGone || ::kill(-m_pid, 0) == 0) {
        if (!signalGroup(SIGTERM))
            ::kill(-m_pid, SIGKILL);
        reap(true);
    }
    // What it started outside its group came to this process as the program ended.
    endCollectedChildren();
}

} // namespace vastrel
