#include "support/Processes.h"

#include <chrono>
#include <fstream>
#include <thread>

namespace vastrel::test {

bool processAlive(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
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
