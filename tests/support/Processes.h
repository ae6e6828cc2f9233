#pragma once

#include <string>
#include <vector>

namespace vastrel::test {

// Running or asleep: an ended process may stay a zombie until whoever adopted it reaps it.
bool processAlive(int pid);
// The process numbers a stand-in program wrote to the file, one a line.
std::vector<int> readPids(const std::string& path);
// The children of this process that are still there, ended and unreaped ones included.
std::vector<int> childProcesses();
// True once none of the processes is alive, waiting at most `seconds`.
bool allGone(const std::vector<int>& pids, double seconds = 10);

} // namespace vastrel::test
