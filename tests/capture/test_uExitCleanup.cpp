/*
 * Checks what is left behind when a signal ends a process that holds cleanup guards. Each scenario
 * runs in a forked process, so the signal ends that process and the test runner survives to
 * inspect the wait status and the files. Memory is not shared after the fork, so results come back
 * through the temporary directory.
 */
#include "capture/uExitCleanup.h"
#include "support/PcapWriter.h"

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vastrel {
namespace {

// Runs `body` in a forked process and returns how that process ended.
template <class Body> int inChild(Body body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Leaving through _exit keeps the forked copy from running the runner's exit handlers or
        // returning into the remaining tests.
        body();
        ::_exit(0);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// Running or asleep: an ended process may stay a zombie until whoever adopted it reaps it.
bool alive(pid_t pid) {
    // The file disappears once the process is reaped, so a failed read counts as ended.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string number, name, state;
    if (!(stat >> number >> name >> state))
        return false;
    return state != "Z" && state != "X";
}

TEST(ExitCleanup, AnEndingSignalRemovesTemporaryFilesAndEndsChildren) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(signal);
        test::TempDir dir;
        const std::string temporary = dir.file("partial.tmp");
        const std::string kept = dir.file("kept.tmp");
        const std::string childPidFile = dir.file("child.pid");
        std::ofstream(temporary) << "half written";
        std::ofstream(kept) << "no longer registered";

        const int status = inChild([&] {
            // SIGQUIT still ends the program with a core dump, which the test does not want.
            const rlimit noCore{0, 0};
            ::setrlimit(RLIMIT_CORE, &noCore);
            installExitCleanup();
            // Both sides call setpgid, so the group exists before the guard is built, whichever
            // process runs first.
            const pid_t child = ::fork();
            if (child == 0) {
                ::setpgid(0, 0);
                ::pause();
                ::_exit(0);
            }
            ::setpgid(child, child);
            std::ofstream(childPidFile) << child;
            const cChildGroupGuard group(child);
            const cTemporaryFileGuard guard(temporary);
            { const cTemporaryFileGuard forgotten(kept); }
            ::raise(signal);
            ::_exit(0); // not reached
        });
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), signal);
        EXPECT_FALSE(std::filesystem::exists(temporary));
        EXPECT_TRUE(std::filesystem::exists(kept));
        pid_t child = 0;
        std::ifstream(childPidFile) >> child;
        ASSERT_GT(child, 0);
        // The grandchild is not ours to wait for, so poll up to 100 times 10 ms, about one second.
        for (int i = 0; i < 100 && alive(child); ++i)
            ::usleep(10000);
        EXPECT_FALSE(alive(child));
    }
}

TEST(ExitCleanup, WithoutHandlersNothingIsTouched) {
    test::TempDir dir;
    const std::string temporary = dir.file("partial.tmp");
    std::ofstream(temporary) << "half written";
    const int status = inChild([&] {
        // SIGTERM's default action ends the process without running destructors, so this guard
        // never gets to act.
        const cTemporaryFileGuard guard(temporary);
        ::raise(SIGTERM);
    });
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_TRUE(std::filesystem::exists(temporary));
}

} // namespace
} // namespace vastrel
