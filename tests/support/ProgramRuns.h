#pragma once
// Running a built program as a user runs it, and reading back what it wrote.

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace vastrel::test {

// How a run ended and what it wrote on its standard output and error.
struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

// The file's bytes; empty when it cannot be read.
std::string fileText(const std::string& path);
// The text's lines, without their line ends.
std::vector<std::string> linesOf(const std::string& text);

// Gives up this process's user and groups for the user's; false when it cannot.
bool becomeUser(uid_t user);

// Another user, and the copy of the program it runs: the build tree may lie where only its
// owner may enter (a clone in root's home, or in a folder made by mktemp -d).
struct OtherUser {
    uid_t id;
    std::string program;
};

// The program running in the folder, without any display, its standard input empty and its
// standard output and error each into a file of their own beside the folder; as another user
// when one is given (running that user's copy), with `searchPath` as its PATH when one is given.
class Running {
public:
    Running(const std::string& program, const std::string& folder,
            const std::vector<std::string>& arguments,
            const std::optional<OtherUser>& user = std::nullopt,
            const std::string& searchPath = {});
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

    pid_t pid() const { return m_pid; }
    bool hasEnded();
    // Waits for the end: the exit status, or 128 and the signal's number.
    Result finish();

private:
    std::string m_outPath;
    std::string m_errPath;
    pid_t m_pid = -1;
    int m_status = 0;
    bool m_ended = false;
};

inline Result runProgram(const std::string& program, const std::string& folder,
                         const std::vector<std::string>& arguments,
                         const std::string& searchPath = {}) {
    return Running(program, folder, arguments, std::nullopt, searchPath).finish();
}

} // namespace vastrel::test
