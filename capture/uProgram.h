#pragma once

#include "capture/uExitCleanup.h"

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace vastrel {

// How a program run by cProgramRun ended.
struct cProgramEnd {
    enum class Kind {
        exited,    // by itself, with an exit status
        signalled, // by a signal that did not come from us
        stopped,   // ended by us, on a stop request or because its output was no longer wanted
    };
    Kind kind = Kind::exited;
    int code = 0; // the exit status or the signal's number

    // It exited with a status other than 0, or a signal not of our sending ended it.
    bool failed() const { return kind == Kind::signalled || (kind == Kind::exited && code != 0); }
    // "exited with status 2", "was ended by signal 11 (Segmentation fault)".
    std::string describe() const;
};

// Receives bytes a program wrote, as they come.
using ByteHandler = std::function<void(std::string_view bytes)>;

// A program running with its standard output read through a pipe; standard input and error are
// the null device, so an unread error output can never stall it. It runs in a process group of
// its own, registered for the cleanup at a fatal signal, so that whatever it starts ends with
// it: on every way out (its end, a stop request, an exception, the owner's end) the group gets
// SIGTERM, then SIGKILL if anything of it is still there after a short grace. Nothing waits on
// another process of the group once the program itself has ended, even one that still holds
// the pipe.
class cProgramRun {
public:
    // How long the group has to go after SIGTERM before SIGKILL follows.
    static constexpr std::chrono::milliseconds grace{300};

    // Starts the program with the arguments, each handed over as it is (no shell parses
    // them). A stop request on `stop` ends it at once. Throws CaptureError with the reason when
    // it cannot be started.
    cProgramRun(const std::string& program, const std::vector<std::string>& arguments,
                std::stop_token stop = {});
    ~cProgramRun();
    cProgramRun(const cProgramRun&) = delete;
    cProgramRun& operator=(const cProgramRun&) = delete;

    // Waits up to `wait` for output and hands what came to `onBytes`. False once no more output
    // is to be read: the program closed it or ended (what it wrote before is handed on first),
    // or a stop was requested.
    bool read(const ByteHandler& onBytes,
              std::chrono::milliseconds wait = std::chrono::milliseconds::max());
    // Waits for the program to end (a stop request ends it; nothing else limits the wait),
    // ends what is left of its group, and tells how it ended. Call once, after read() has
    // returned false or when the rest of the output is not wanted.
    cProgramEnd finish();
    // Gives the program, every thread of it and whatever it starts the scheduling priority of
    // that nice value, so that the caller's threads win the processors when both want them.
    // Meant to lower it: for an unprivileged caller the system refuses a value below the
    // current one, and nothing changes.
    void lowerPriority(int niceness) const;

private:
    // Sends the signal to the group and waits until it is gone or the grace is over; true
    // when it is gone.
    bool signalGroup(int signal);
    // SIGTERM, then SIGKILL after the grace; reaps the program.
    void endGroup();
    // True once the program has ended; reaps it then.
    bool reap(bool block);
    void closeOutput();

    pid_t m_pid = -1;
    int m_output = -1; // the pipe's read end, non-blocking
    int m_pidfd = -1;  // readable once the program has ended
    int m_wake = -1;   // an eventfd written on a stop request
    bool m_reaped = false;
    std::optional<int> m_status; // as waitpid gave it; none when it was reaped elsewhere
    bool m_finished = false;
    std::stop_token m_stop;
    std::optional<cChildGroupGuard> m_groupGuard;
    struct WakeOnStop {
        int fd;
        void operator()() const;
    };
    // Last: it may run at once in the constructor, once the eventfd exists.
    std::optional<std::stop_callback<WakeOnStop>> m_onStop;
};

} // namespace vastrel
