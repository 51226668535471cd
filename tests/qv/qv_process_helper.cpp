// An application in a process of its own beside a test: it uses the first camera through the
// library's exported high-level calls only. One command a line on standard input, one answer a
// line on standard output:
//   count    "<status> <cameras>"
//   open     "<status>"            opens camera 0
//   exposure "<status>"            sets the exposure to 10 ms
//   start    "<status>"
//   image    "<status> <width>x<height>"   waits 5 s at most
//   close    "<status>"
// It ends at the end of its input without closing anything, like a program that crashed.
#include <cstdio>
#include <cstring>

#include "w5api/qv.h"

int main() {
    HANDLE h = NULL;
    char line[64];
    while (std::fgets(line, sizeof line, stdin)) {
        line[std::strcspn(line, "\n")] = '\0';
        if (std::strcmp(line, "count") == 0) {
            DWORD n = 0;
            const int status = qvGetNumberDevices(&n);
            std::printf("%d %u\n", status, unsigned(n));
        } else if (std::strcmp(line, "open") == 0) {
            std::printf("%d\n", int(qvOpenDevice(0, &h)));
        } else if (std::strcmp(line, "exposure") == 0) {
            std::printf("%d\n", int(qvSetParamInt(h, "exposure", 10000)));
        } else if (std::strcmp(line, "start") == 0) {
            std::printf("%d\n", int(qvStartAcquisition(h)));
        } else if (std::strcmp(line, "image") == 0) {
            QV_IMG image{};
            image.size = sizeof image;
            const int status = qvGetImage(h, 5000, &image);
            std::printf("%d %ux%u\n", status, unsigned(image.width), unsigned(image.height));
        } else if (std::strcmp(line, "close") == 0) {
            std::printf("%d\n", int(qvCloseDevice(h)));
            h = NULL;
        } else {
            std::printf("unknown command\n");
        }
        std::fflush(stdout);
    }
    return 0;
}
