#include "support/Processes.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace vastrel::test {

namespace {

// The text of a file of /proc, empty when the process went away meanwhile: reading the file of
// a process that is ending fails with ESRCH, which the stream library throws.
std::string procText(const std::filesystem::path& path) {
    try {
        std::ifstream in(path);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure&) {
        return {};
    }
}

} // namespace

bool processAlive(int pid) {
    std::istringstream stat(procText("/proc/" + std::to_string(pid) + "/stat"));
    std::string number, name, state;
    if (!(stat >> number >> name >> state))
        return false;
    return state != "Z" && state != "X";
}

std::vector<int> readPids(const std::string& path) {
    std::vector<int> pids;
    std::ifstream in(path);
    for (int pid = 0; in >> pid;)
        pids.push_back(pid);
    return pids;
}

std::vector<int> childProcesses() {
    std::vector<int> children;
    const std::string self = std::to_string(::getpid());
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // The name in parentheses may hold blanks; the parent follows the state after it.
        const std::string text = procText(entry.path() / "stat");
        const std::size_t close = text.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(text.substr(close + 1));
        std::string state, parent;
        if (rest >> state >> parent && parent == self)
            children.push_back(std::stoi(name));
    }
    return children;
}

bool allGone(const std::vector<int>& pids, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        bool any = false;
        for (const int pid : pids)
            any = any || processAlive(pid);
        if (!any)
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace vastrel::test
