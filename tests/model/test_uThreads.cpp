#include "model/uThreads.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

namespace vastrel {
namespace {

cpu_set_t ownProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    EXPECT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    return set;
}

// The processors a thread started beside the caller may use once it runs.
cpu_set_t processorsOfStarted() {
    cpu_set_t seen;
    CPU_ZERO(&seen);
    startBeside([&seen] { seen = ownProcessors(); }).join();
    return seen;
}

// Whatever it was first kept off, the thread ends up free to run wherever its starter may,
// also when the starter may run on one processor only.
TEST(ThreadsTest, StartedThreadRunsWhereItsStarterMay) {
    const cpu_set_t all = ownProcessors();
    cpu_set_t seen = processorsOfStarted();
    EXPECT_TRUE(CPU_EQUAL(&seen, &all));

    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof one, &one), 0);
    seen = processorsOfStarted();
    EXPECT_TRUE(CPU_EQUAL(&seen, &one));
    ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof all, &all), 0);
}

} // namespace
} // namespace vastrel
