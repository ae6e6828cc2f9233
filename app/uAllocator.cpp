// The program's allocator is jemalloc (see CMakeLists.txt), which reads its settings from this
// variable when the program starts. A loaded capture is millions of small blocks (connexions,
// sessions, their frame lists, the indexes); with memory faulted in 4 KiB at a time, the
// kernel's page faults cost more than building them. Huge pages take 512 times fewer faults.
// One arena for all threads: what one thread lets go of (the loader's outgrown tables) serves
// the next one's blocks (a picture's scene and labels) instead of fresh pages, which cost up to
// a few milliseconds a megabyte on a virtual machine. The program's few threads seldom
// allocate at once, and each keeps its own cache in front of the arena.
extern "C" {
// NOLINTNEXTLINE: the name is jemalloc's.
const char* malloc_conf = "thp:always,narenas:1";
}
