#include "circle/uCircleWorker.h"

#include <gtest/gtest.h>
#include <latch>
#include <string>
#include <thread>
#include <vector>

using namespace vastrel;

// Work handed over is done on the worker's thread, in the order given; the work may wait for
// what its caller does meanwhile.
TEST(CircleWorker, DoesTheWorkBesideInOrder) {
    cCircleWorker worker;
    ASSERT_TRUE(worker.running());
    std::string done;
    std::vector<std::thread::id> where(2);
    std::latch started(1);
    std::latch callerReady(1);
    std::latch secondDone(1);
    {
        const cCircleWorker::cBeside first = worker.beside([&] {
            started.count_down();
            callerReady.wait();
            where[0] = std::this_thread::get_id();
            done += 'a';
        });
        started.wait();
        const cCircleWorker::cBeside second = worker.beside([&] {
            where[1] = std::this_thread::get_id();
            done += 'b';
            secondDone.count_down();
        });
        callerReady.count_down();
        secondDone.wait();
    }
    EXPECT_EQ(done, "ab");
    EXPECT_EQ(where[0], where[1]);
    EXPECT_NE(where[0], std::this_thread::get_id());
}

// Work that the worker has not started, busy with earlier work, is done by the caller that
// takes it back; work already started is not taken back, and is waited for.
TEST(CircleWorker, WorkNotStartedIsTakenBack) {
    cCircleWorker worker;
    std::latch busy(1);
    std::latch release(1);
    std::vector<std::thread::id> where(2);
    {
        cCircleWorker::cBeside first = worker.beside([&] {
            where[0] = std::this_thread::get_id();
            busy.count_down();
            release.wait();
        });
        busy.wait();
        cCircleWorker::cBeside second =
            worker.beside([&] { where[1] = std::this_thread::get_id(); });
        EXPECT_TRUE(second.takeBack());
        EXPECT_EQ(where[1], std::this_thread::get_id());
        EXPECT_FALSE(second.takeBack());
        EXPECT_FALSE(first.takeBack());
        release.count_down();
    }
    EXPECT_NE(where[0], std::this_thread::get_id());
    // The worker goes on with what comes next.
    int later = 0;
    {
        const cCircleWorker::cBeside third = worker.beside([&] { later = 1; });
    }
    EXPECT_EQ(later, 1);
}
