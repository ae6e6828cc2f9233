#include "support/TraceCapture.h"

#include "model/uTrace.h"

#include <gtest/gtest.h>

namespace vastrel::test {

TraceCapture::TraceCapture() : m_file(std::tmpfile()) {
    if (!m_file)
        ADD_FAILURE() << "no temporary file for the trace";
    m_previous = setTraceOutput(m_file);
}

TraceCapture::~TraceCapture() {
    setTraceOutput(m_previous);
    if (m_file)
        std::fclose(m_file);
}

std::vector<std::string> TraceCapture::lines() const {
    std::vector<std::string> result;
    if (!m_file)
        return result;
    std::fflush(m_file);
    const long end = std::ftell(m_file);
    std::rewind(m_file);
    std::string text(static_cast<std::size_t>(end), '\0');
    const std::size_t got = std::fread(text.data(), 1, text.size(), m_file);
    text.resize(got);
    std::fseek(m_file, 0, SEEK_END);
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t stop = text.find('\n', start);
        if (stop == std::string::npos)
            stop = text.size();
        result.push_back(text.substr(start, stop - start));
        start = stop + 1;
    }
    return result;
}

} // namespace vastrel::test
