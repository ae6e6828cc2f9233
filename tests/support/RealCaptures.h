#pragma once

#include <string>

namespace vastrel::test {

// The public captures that some tests read as an extra check, beyond the captures the tests
// write themselves: the folder named by VASTREL_TEST_CAPTURES, else ../shared/captures beside
// the project when it exists; empty when there is none.
std::string realCapturesFolder();
// One of those captures by name; empty when there is no folder.
std::string realCapture(const std::string& name);
// Where CI runs (CI=true) the folder must be there: a missing one fails instead of skipping.
bool realCapturesRequired();
// Why a test that needs them cannot run: the places looked at.
std::string noRealCapturesReason();

// The small capture that ships with the project.
std::string sampleCapture();

} // namespace vastrel::test

// Skips the running GoogleTest test when there are no real captures (fails in CI).
#define VASTREL_NEED_REAL_CAPTURES()                                                               \
    do {                                                                                           \
        if (::vastrel::test::realCapturesFolder().empty()) {                                       \
            if (::vastrel::test::realCapturesRequired())                                           \
                GTEST_FAIL() << ::vastrel::test::noRealCapturesReason();                           \
            GTEST_SKIP() << ::vastrel::test::noRealCapturesReason();                               \
        }                                                                                          \
    } while (false)

// The same for a Qt Test function.
#define VASTREL_QNEED_REAL_CAPTURES()                                                              \
    do {                                                                                           \
        if (::vastrel::test::realCapturesFolder().empty()) {                                       \
            if (::vastrel::test::realCapturesRequired())                                           \
                QFAIL(::vastrel::test::noRealCapturesReason().c_str());                            \
            QSKIP(::vastrel::test::noRealCapturesReason().c_str());                                \
        }                                                                                          \
    } while (false)
