// Running an outside program: how it ended, and that nothing of it is left afterwards, whichever
// way the run ends. Stand-in programs write their process numbers (and their children's) to a
// file so that the tests can look for them afterwards.
#include "capture/uCapture.h"
#include "capture/uProgram.h"
#include "capture/uSummaries.h"
#include "support/PcapWriter.h"
#include "support/Processes.h"
#include "support/TraceCapture.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

namespace vastrel {
namespace {

using Clock = std::chrono::steady_clock;
using test::TempDir;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

class ProgramRun : public testing::Test {
protected:
    // A stand-in whose shell and every process it starts note their numbers in `pids`.
    std::string standIn(const std::string& body) {
        const std::string path = dir.file("standin");
        std::ofstream(path, std::ios::trunc)
            << "#!/bin/sh\necho $$ >> '" << dir.file("pids") << "'\n"
            << body;
        ::chmod(path.c_str(), 0755);
        return path;
    }
    std::string noted() const { return "echo $! >> '" + dir.file("pids") + "'\n"; }
    std::vector<int> pids() const { return test::readPids(dir.file("pids")); }

    static void expectNoChildLeft() {
        errno = 0;
        EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
        EXPECT_EQ(errno, ECHILD);
    }

    TempDir dir;
};

// Every way a program can end by itself, and what of it is left: nothing, even when a
// grandchild holds the pipe or ignores SIGTERM. A run that waited for the grandchild would
// take its 1000 s.
TEST_F(ProgramRun, EndsAreToldAndNothingIsLeft) {
    const struct {
        const char* name;
        std::string body;
        cProgramEnd::Kind kind;
        int code;
        std::vector<std::string> lines;
    } cases[] = {
        {"exits 0", "echo a\necho b\n", cProgramEnd::Kind::exited, 0, {"a", "b"}},
        {"exits 3", "echo a\nexit 3\n", cProgramEnd::Kind::exited, 3, {"a"}},
        {"crashes", "echo a\nkill -SEGV $$\n", cProgramEnd::Kind::signalled, SIGSEGV, {"a"}},
        {"a grandchild holds the pipe",
         "sleep 1000 &\n" + noted() + "echo a\n",
         cProgramEnd::Kind::exited,
         0,
         {"a"}},
        {"a grandchild holds the pipe and ignores SIGTERM",
         "(trap '' TERM; sleep 1000) &\n" + noted() + "echo a\nexit 1\n",
         cProgramEnd::Kind::exited,
         1,
         {"a"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(dir.file("pids").c_str());
        std::vector<std::string> lines;
        const Clock::time_point start = Clock::now();
        const cProgramEnd end = runCommand(
            standIn(c.body), {}, [&lines](std::string_view line) { lines.emplace_back(line); });
        EXPECT_LT(secondsSince(start), 30);
        EXPECT_EQ(end.kind, c.kind);
        EXPECT_EQ(end.code, c.code);
        EXPECT_EQ(end.failed(), c.kind == cProgramEnd::Kind::signalled || c.code != 0);
        EXPECT_EQ(lines, c.lines);
        EXPECT_TRUE(test::allGone(pids()));
        expectNoChildLeft();
    }
}

TEST_F(ProgramRun, DescribesItsEnd) {
    EXPECT_EQ((cProgramEnd{cProgramEnd::Kind::exited, 2}.describe()), "exited with status 2");
    EXPECT_EQ((cProgramEnd{cProgramEnd::Kind::signalled, SIGSEGV}.describe()),
              "was ended by signal 11 (Segmentation fault)");
    EXPECT_FALSE((cProgramEnd{cProgramEnd::Kind::stopped, 0}.failed()));
}

// A stop request ends a program that writes no more, with its children, also when they ignore
// SIGTERM; no line after the stop is handed on, and a stop is no failure.
TEST_F(ProgramRun, StopEndsAStalledProgramAndItsGroup) {
    for (const bool ignoresTerm : {false, true}) {
        SCOPED_TRACE(ignoresTerm ? "ignores SIGTERM" : "takes SIGTERM");
        std::remove(dir.file("pids").c_str());
        const std::string program = standIn(std::string(ignoresTerm ? "trap '' TERM\n" : "") +
                                            "sleep 1000 &\n" + noted() + "echo a\nwait\necho b\n");
        std::stop_source stop;
        std::vector<std::string> lines;
        const Clock::time_point start = Clock::now();
        const cProgramEnd end = runCommand(
            program, {},
            [&](std::string_view line) {
                lines.emplace_back(line);
                stop.request_stop();
            },
            stop.get_token());
        EXPECT_LT(secondsSince(start), 30);
        EXPECT_EQ(end.kind, cProgramEnd::Kind::stopped);
        EXPECT_FALSE(end.failed());
        EXPECT_EQ(lines, std::vector<std::string>{"a"});
        EXPECT_EQ(pids().size(), 2u);
        EXPECT_TRUE(test::allGone(pids()));
        expectNoChildLeft();
    }
}

// A program given up (its owner goes, an exception passes) is ended with its group.
TEST_F(ProgramRun, GivingUpEndsTheGroup) {
    {
        cProgramRun run(standIn("sleep 1000 &\n" + noted() + "echo a\nwait\n"), {});
        std::string bytes;
        while (bytes.empty() && run.read([&bytes](std::string_view got) { bytes += got; }))
            ;
        EXPECT_EQ(bytes, "a\n");
    }
    EXPECT_EQ(pids().size(), 2u);
    EXPECT_TRUE(test::allGone(pids()));
    expectNoChildLeft();
}

// The dissector's failures reach the load with a trace line, and the summaries paired before
// stay.
TEST_F(ProgramRun, FailingDissectorKeepsWhatItWrote) {
    const std::string capturePath = dir.file("a.pcap");
    ASSERT_TRUE(test::writePcap(
        capturePath, {{test::tcpPacket(test::ip("10.0.0.1"), 1000, test::ip("10.0.0.2"), 80, 0)},
                      {test::tcpPacket(test::ip("10.0.0.2"), 80, test::ip("10.0.0.1"), 1000, 0)}}));
    const std::string first = "    1   0.500000     10.0.0.1 -> 10.0.0.2  TCP";
    const struct {
        const char* name;
        std::string ending;
        std::string how;
    } cases[] = {
        {"exits 2", "exit 2\n", "exited with status 2"},
        {"crashes", "kill -SEGV $$\n", "was ended by signal 11 (Segmentation fault)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cCapture capture(capturePath);
        capture.loadFrames();
        const std::string dissector = standIn("echo '" + first + "'\n" + c.ending);
        test::TraceCapture trace;
        try {
            capture.readSummaries(dissector);
            ADD_FAILURE() << "no CaptureError";
        } catch (const CaptureError& error) {
            EXPECT_NE(std::string(error.what()).find(c.how), std::string::npos) << error.what();
        }
        EXPECT_EQ(trace.lines(), std::vector<std::string>{"dissector " + dissector + " " + c.how});
        EXPECT_EQ(capture.frames().get(0)->summary(), first);
        EXPECT_DOUBLE_EQ(capture.frames().get(0)->time(), 500);
        EXPECT_EQ(capture.frames().get(1)->summary(), "");
    }
}

} // namespace
} // namespace vastrel
