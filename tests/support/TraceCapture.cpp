#include "support/TraceCapture.h"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace vastrel::test {

TraceCapture::TraceCapture() : m_file(std::tmpfile()) {
    if (!m_file) {
        ADD_FAILURE() << "no temporary file for the trace: " << std::strerror(errno);
        return;
    }
    std::fflush(stdout);
    m_previous = ::dup(STDOUT_FILENO);
    if (m_previous < 0 || ::dup2(::fileno(m_file), STDOUT_FILENO) < 0)
        ADD_FAILURE() << "cannot send standard output to the trace's file: "
                      << std::strerror(errno);
}

TraceCapture::~TraceCapture() {
    if (m_previous >= 0) {
        std::fflush(stdout);
        ::dup2(m_previous, STDOUT_FILENO);
        ::close(m_previous);
        // A report of a failure written meanwhile (by Google Test or Qt Test) is shown.
        const std::string written = text();
        const ::testing::UnitTest& tests = *::testing::UnitTest::GetInstance();
        const bool failed = tests.current_test_info() != nullptr
                                ? ::testing::Test::HasFailure()
                                : written.find("FAIL!") != std::string::npos;
        if (failed)
            std::fwrite(written.data(), 1, written.size(), stdout);
    }
    if (m_file)
        std::fclose(m_file);
}

std::string TraceCapture::text() const {
    std::fflush(stdout);
    struct stat status {};
    if (!m_file || ::fstat(::fileno(m_file), &status) != 0)
        return {};
    // Read where it stands, leaving the offset that standard output writes at alone.
    std::string text(static_cast<std::size_t>(status.st_size), '\0');
    const ssize_t got = ::pread(::fileno(m_file), text.data(), text.size(), 0);
    text.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
    return text;
}

namespace {

// A line Qt Test writes on standard output about the test: a message of the toolkit caught
// while the test runs, or a verdict.
bool fromQtTest(std::string_view line) {
    static constexpr std::string_view prefixes[] = {
        "QDEBUG : ", "QINFO  : ", "QWARN  : ", "QCRITICAL: ", "QSYSTEM: ", "QFATAL : ",
        "PASS   : ", "FAIL!  : ", "XFAIL  : ", "XPASS  : ",   "SKIP   : ", "   Loc: ["};
    for (const std::string_view prefix : prefixes)
        if (line.starts_with(prefix))
            return true;
    return false;
}

} // namespace

std::vector<std::string> TraceCapture::lines() const {
    const std::string written = text();
    std::vector<std::string> result;
    std::size_t start = 0;
    while (start < written.size()) {
        std::size_t stop = written.find('\n', start);
        if (stop == std::string::npos)
            stop = written.size();
        const std::string_view line(written.data() + start, stop - start);
        if (!fromQtTest(line))
            result.emplace_back(line);
        start = stop + 1;
    }
    return result;
}

} // namespace vastrel::test
