// A process that loads the library, reports it, waits for a line on its input, unloads
// the library and reports that: the load and unload steps of the multi-process test.
//   load_helper LIBRARY [timed]    timed: also prints "load_ms=N", how long the load took
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>

int main(int argc, char** argv) {
    if (argc != 2 && !(argc == 3 && std::strcmp(argv[2], "timed") == 0)) return 2;
    const auto start = std::chrono::steady_clock::now();
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    const auto took = std::chrono::steady_clock::now() - start;
    if (!library) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 3;
    }
    std::printf("loaded\n");
    if (argc == 3)
        std::printf(
            "load_ms=%lld\n",
            static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    std::fflush(stdout);
    char line[16];
    if (!std::fgets(line, sizeof line, stdin)) return 4;
    if (dlclose(library) != 0) return 5;
    std::printf("unloaded\n");
    std::fflush(stdout);
    return 0;
}
