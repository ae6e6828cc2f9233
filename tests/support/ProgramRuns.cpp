/*
 * Starts a program in a child process and collects its exit status and output. The constructor
 * prepares arguments and environment, forks, and sends the child's output to two files. hasEnded
 * polls and finish blocks; both store the wait status in the object, because a child can be reaped
 * only once. finish then reads the two files and deletes them, so a second call returns the same
 * status with empty texts.
 */
#include "support/ProgramRuns.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <gtest/gtest.h>
#include <sstream>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vastrel::test {

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The user change comes last because dropping root first would take away the right to change
// groups. The number also serves as the group id.
bool becomeUser(uid_t user) {
    return ::setgroups(0, nullptr) == 0 && ::setgid(user) == 0 && ::setuid(user) == 0;
}

Running::Running(const std::string& program, const std::string& folder,
                 const std::vector<std::string>& arguments, const std::optional<OtherUser>& user,
                 const std::string& searchPath)
    : m_outPath(folder + "/../stdout.txt"), m_errPath(folder + "/../stderr.txt") {
    // argv points into these strings, so words must not change once the pointers are taken.
    std::vector<std::string> words{user ? user->program : program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    std::string pathVariable = "PATH=" + searchPath;
    std::vector<char*> environment;
    for (char** variable = environ; *variable; ++variable)
        if (!std::string_view(*variable).starts_with("DISPLAY=") &&
            !std::string_view(*variable).starts_with("WAYLAND_DISPLAY=") &&
            !std::string_view(*variable).starts_with("QT_QPA_PLATFORM=") &&
            !(!searchPath.empty() && std::string_view(*variable).starts_with("PATH=")))
            environment.push_back(*variable);
    if (!searchPath.empty())
        environment.push_back(pathVariable.data());
    environment.push_back(nullptr);

    m_pid = ::fork();
    if (m_pid == 0) {
        const int in = ::open("/dev/null", O_RDONLY);
        // Opened before the user changes, so that user needs no write access here, and before
        // chdir, so a relative folder still resolves.
        const int out = ::open(m_outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(m_errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // _exit skips the exit handlers and stream buffers copied from the parent. Status 126
        // means the setup failed, 127 that execve did.
        if (in < 0 || out < 0 || err < 0 || ::dup2(in, STDIN_FILENO) < 0 ||
            ::dup2(out, STDOUT_FILENO) < 0 || ::dup2(err, STDERR_FILENO) < 0 ||
            ::chdir(folder.c_str()) != 0)
            ::_exit(126);
        if (user && !becomeUser(user->id))
            ::_exit(126);
        ::execve(argv[0], argv.data(), environment.data());
        ::_exit(127);
    }
    if (m_pid < 0)
        ADD_FAILURE() << "cannot start " << argv[0] << ": " << std::strerror(errno);
}

bool Running::hasEnded() {
    int status = 0;
    // WNOHANG makes waitpid return 0 while the child still runs.
    if (m_ended || ::waitpid(m_pid, &status, WNOHANG) != m_pid)
        return m_ended;
    m_status = status;
    m_ended = true;
    return true;
}

Result Running::finish() {
    Result result;
    if (m_pid < 0)
        return result;
    if (!m_ended) {
        while (::waitpid(m_pid, &m_status, 0) < 0 && errno == EINTR) {
        }
        m_ended = true;
    }
    // A child killed by signal 9 gives 128 + 9 = 137.
    result.status = WIFEXITED(m_status) ? WEXITSTATUS(m_status) : 128 + WTERMSIG(m_status);
    result.out = fileText(m_outPath);
    result.err = fileText(m_errPath);
    std::filesystem::remove(m_outPath);
    std::filesystem::remove(m_errPath);
    return result;
}

} // namespace vastrel::test
