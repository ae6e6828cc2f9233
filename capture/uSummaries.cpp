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
#include <type_traits>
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

} // namespace

std::vector<std::string> runCommand(const std::string& program,
                                    const std::vector<std::string>& arguments) {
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
    // writer is gone, so there is never an empty read to pause on. The capacity doubles
    // through realloc, which moves a large block by remapping it instead of copying it.
    std::unique_ptr<char, FreeBytes> buffer;
    std::size_t capacity = 0;
    std::size_t n = 0;
    for (;;) {
        if (n + readPiece > capacity) {
            const std::size_t grown = std::max<std::size_t>(2 * capacity, 4096);
            char* const moved = static_cast<char*>(std::realloc(buffer.get(), grown));
            if (!moved)
                throw std::bad_alloc();
            (void)buffer.release();
            buffer.reset(moved);
            capacity = grown;
        }
        const ssize_t got = ::read(child.readEnd(), buffer.get() + n, readPiece);
        if (got > 0)
            n += static_cast<std::size_t>(got);
        else if (got == 0 || errno != EINTR)
            break;
    }
    child.release();
    return splitLines(std::string_view(buffer.get(), n));
}

std::vector<std::string> splitLines(std::string_view text) {
    std::vector<std::string> lines;
    lines.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\n' && c != '\r')
            continue;
        lines.emplace_back(text.substr(start, i - start));
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < text.size())
        lines.emplace_back(text.substr(start));
    return lines;
}

namespace {

// The walk, shared by both entries: `Lines` is const for the copying one. A line is used at
// most once and the cursor never goes back, so a paired line may be taken over.
template <typename Lines> void walk(Lines& lines, cFramesList& frames) {
    static const cPattern numberPattern(R"(\s*(\d+).*)");
    static const cPattern timePattern(R"( *\d+ +(\d+\.\d+) .*)");

    std::size_t c = 0;
    for (std::size_t i = 0; i < frames.count(); ++i) {
        cFrame& f = *frames.get(i);
        // Each number text is read as soon as it is made: nothing happens in between, and a
        // line that carries no readable number ends the pass.
        std::int32_t number = -1;
        while (c < lines.size() && number != f.number) {
            const std::optional<std::int32_t> read =
                textToInteger(numberPattern.replace(lines[c], "$1"));
            if (!read)
                throw CaptureError("No frame number in the dissector's line \"" + lines[c] + "\"");
            number = *read;
            ++c;
        }
        if (number != f.number)
            continue;
        auto& line = lines[c - 1];
        if (line.find("Bogus") != std::string::npos)
            continue;
        if constexpr (std::is_const_v<Lines>)
            f.summary = line;
        else
            f.summary = std::move(line);
        const std::string timeText = timePattern.replace(f.summary, "$1");
        double seconds = 0;
        if (readSeconds(timeText, seconds))
            f.time = seconds * 1000;
        else
            traceLine({"Erreur decodage timestamp: ", f.summary});
    }
}

} // namespace

void pairSummaries(const std::vector<std::string>& lines, cFramesList& frames) {
    walk(lines, frames);
}

void pairSummaries(std::vector<std::string>&& lines, cFramesList& frames) {
    walk(lines, frames);
}

} // namespace vastrel
