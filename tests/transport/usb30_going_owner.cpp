// A program beside a test that is killed while it still lets go of its camera: it opens the
// USB 3.0 camera of the serial number given as its argument, starts a helper that shares its
// descriptors (the camera's claim among them) and lives on until its standard input ends,
// prints "held" and waits to be killed.
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "w5api/za.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    HANDLE h = W5_NO_DEVICE;
    const int32_t result = zaInitialize(nullptr, DWORD(std::strtoul(argv[1], nullptr, 10)), &h);
    if (result != 0) {
        std::printf("open answers %d\n", int(result));
        return 1;
    }
    if (fork() == 0) {
        char c;
        while (read(STDIN_FILENO, &c, 1) > 0) {
        }
        _exit(0);
    }
    std::printf("held\n");
    std::fflush(stdout);
    for (;;)
        pause();
}
