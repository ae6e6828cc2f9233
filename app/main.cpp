#include <cstdio>
#include <cstring>

// The window is not built yet; until it is, the program only says so.
int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("vastrel %s\n", VASTREL_VERSION);
        return 0;
    }
    std::printf("vastrel %s: the window is not built yet\n", VASTREL_VERSION);
    return 0;
}
