// A process that loads the library, reports it, waits for a line on its input, unloads
// the library and reports that: the load and unload steps of the multi-process test.
#include <cstdio>
#include <dlfcn.h>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 3;
    }
    std::printf("loaded\n");
    std::fflush(stdout);
    char line[16];
    if (!std::fgets(line, sizeof line, stdin)) return 4;
    if (dlclose(library) != 0) return 5;
    std::printf("unloaded\n");
    std::fflush(stdout);
    return 0;
}
