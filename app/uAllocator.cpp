// The program's allocator is jemalloc (see CMakeLists.txt), which reads its settings from this
// variable when the program starts. A loaded capture is millions of small blocks (connexions,
// sessions, their frame lists, the indexes); with memory faulted in 4 KiB at a time, the
// kernel's page faults cost more than building them. Huge pages take 512 times fewer faults.
extern "C" {
// NOLINTNEXTLINE: the name is jemalloc's.
const char* malloc_conf = "thp:always";
}
