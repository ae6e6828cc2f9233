#include "capture/uSummaries.h"

#include "model/uAddress.h"
#include "model/uPattern.h"
#include "model/uTrace.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <optional>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vastrel {

namespace {

// The pipe is read in pieces of this size.
constexpr std::size_t readPiece = 128;

// Owns the parent's end of the pipe and the child, so that an exception while reading (a
// buffer that cannot grow) still leaves no descriptor open and no zombie behind.
class cChild {
public:
    cChild(int readEnd, pid_t pid) : m_readEnd(readEnd), m_pid(pid) {}
    ~cChild() { release(); }
    cChild(const cChild&) = delete;
    cChild& operator=(const cChild&) = delete;

    int readEnd() const { return m_readEnd; }

    // Closing first: a child still writing gets SIGPIPE instead of blocking on a full pipe.
    void release() {
        if (m_readEnd >= 0) {
            ::close(m_readEnd);
            m_readEnd = -1;
        }
        if (m_pid > 0) {
            int status = 0;
            while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
            }
            m_pid = -1;
        }
    }

private:
    int m_readEnd;
    pid_t m_pid;
};

struct FreeBytes {
    void operator()(char* bytes) const { std::free(bytes); }
};

class cSpawnActions {
public:
    cSpawnActions() { ::posix_spawn_file_actions_init(&actions); }
    ~cSpawnActions() { ::posix_spawn_file_actions_destroy(&actions); }
    cSpawnActions(const cSpawnActions&) = delete;
    cSpawnActions& operator=(const cSpawnActions&) = delete;
    posix_spawn_file_actions_t actions;
};

[[noreturn]] void throwStartError(const std::string& program, int error) {
    throw CaptureError("Cannot run " + program + ": " + std::strerror(error));
}

// The time text must read whole; from_chars ignores the locale, so a comma locale does not
// change how "0.250000" reads.
bool readSeconds(std::string_view text, double& value) {
    const char* const end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    return error == std::errc{} && stop == end;
}

// Cuts text into lines at CR, LF or CR LF as it arrives in pieces. A CR LF may be cut in two
// by a piece, hence the remembered CR.
class cLineSplitter {
public:
    explicit cLineSplitter(const LineHandler& onLine) : m_onLine(onLine) {}

    // Hands on the complete lines at the front of `text` and returns how many bytes they
    // used; the rest is an open line to be handed in again with more bytes.
    std::size_t feed(std::string_view text) {
        std::size_t used = 0;
        for (std::size_t i = m_scanned; i < text.size(); ++i) {
            const char c = text[i];
            if (m_afterCR) {
                m_afterCR = false;
                if (c == '\n') {
                    used = i + 1;
                    continue;
                }
            }
            if (c != '\n' && c != '\r')
                continue;
            m_onLine(text.substr(used, i - used));
            m_afterCR = c == '\r';
            used = i + 1;
        }
        m_scanned = text.size() - used;
        return used;
    }

    // The open line, if any, is the last; a line break at the very end makes no empty line.
    void finish(std::string_view rest) {
        if (!rest.empty())
            m_onLine(rest);
    }

private:
    const LineHandler& m_onLine;
    std::size_t m_scanned = 0; // bytes of the open line already looked at
    bool m_afterCR = false;
};

} // namespace

void runCommand(const std::string& program, const std::vector<std::string>& arguments,
                const LineHandler& onLine) {
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throwStartError(program, errno);

    // The child's stdout is the pipe (dup2 drops CLOEXEC there); stdin and stderr are the null
    // device, so an unread stderr can never stall it.
    cSpawnActions spawn;
    ::posix_spawn_file_actions_adddup2(&spawn.actions, fds[1], STDOUT_FILENO);
    ::posix_spawn_file_actions_addopen(&spawn.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&spawn.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    // glibc's posix_spawn reports a failed exec through its result, so a missing program is
    // not mistaken for one that writes nothing.
    pid_t pid = 0;
    const int error =
        ::posix_spawn(&pid, program.c_str(), &spawn.actions, nullptr, argv.data(), environ);
    ::close(fds[1]);
    if (error != 0) {
        ::close(fds[0]);
        throwStartError(program, error);
    }
    cChild child(fds[0], pid);

    // A blocking read waits for data while the program runs and gives 0 only once every
    // writer is gone, so there is never an empty read to pause on. Lines are cut as the
    // pieces arrive, so the work on them overlaps the program's own run; the buffer keeps
    // only the line still open and grows when that line does not fit.
    cLineSplitter splitter(onLine);
    std::unique_ptr<char, FreeBytes> buffer;
    std::size_t capacity = 0;
    std::size_t start = 0; // first byte of the open line
    std::size_t n = 0;
    for (;;) {
        if (n + readPiece > capacity && start > 0) {
            std::memmove(buffer.get(), buffer.get() + start, n - start);
            n -= start;
            start = 0;
        }
        if (n + readPiece > capacity) {
            const std::size_t grown = std::max<std::size_t>(2 * capacity, 65536);
            char* const moved = static_cast<char*>(std::realloc(buffer.get(), grown));
            if (!moved)
                throw std::bad_alloc();
            (void)buffer.release();
            buffer.reset(moved);
            capacity = grown;
        }
        const ssize_t got = ::read(child.readEnd(), buffer.get() + n, readPiece);
        if (got > 0) {
            n += static_cast<std::size_t>(got);
            start += splitter.feed(std::string_view(buffer.get() + start, n - start));
        } else if (got == 0 || errno != EINTR) {
            break;
        }
    }
    child.release();
    splitter.finish(std::string_view(buffer.get() + start, n - start));
}

std::vector<std::string> runCommand(const std::string& program,
                                    const std::vector<std::string>& arguments) {
    std::vector<std::string> lines;
    runCommand(program, arguments, [&lines](std::string_view line) { lines.emplace_back(line); });
    return lines;
}

std::vector<std::string> splitLines(std::string_view text) {
    std::vector<std::string> lines;
    const LineHandler collect = [&lines](std::string_view line) { lines.emplace_back(line); };
    cLineSplitter splitter(collect);
    const std::size_t used = splitter.feed(text);
    splitter.finish(text.substr(used));
    return lines;
}

// The walk over frames, driven by the lines: each line is read for its number and compared
// with the frame waiting for one; a line that differs is used up, one that matches pairs (or,
// holding "Bogus", is used up) and the next frame waits. Once every frame has had its turn,
// further lines are not read at all.
void cSummaryPairer::take(std::string_view line) {
    static const cPattern numberPattern(R"(\s*(\d+).*)");
    static const cPattern timePattern(R"( *\d+ +(\d+\.\d+) .*)");

    if (m_next >= m_frames.count())
        return;
    const std::optional<std::int32_t> number = textToInteger(numberPattern.replace(line, "$1"));
    if (!number)
        throw CaptureError("No frame number in the dissector's line \"" + std::string(line) + "\"");
    cFrame& f = *m_frames.get(m_next);
    if (*number != f.number)
        return;
    ++m_next;
    if (line.find("Bogus") != std::string_view::npos)
        return;
    f.summary = line;
    const std::string timeText = timePattern.replace(line, "$1");
    double seconds = 0;
    if (readSeconds(timeText, seconds))
        f.time = seconds * 1000;
    else
        traceLine({"Erreur decodage timestamp: ", f.summary});
}

void pairSummaries(const std::vector<std::string>& lines, cFramesList& frames) {
    cSummaryPairer pairer(frames);
    for (const std::string& line : lines)
        pairer.take(line);
}

} // namespace vastrel
