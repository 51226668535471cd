// A second process beside a test: counts the cameras, tries to open the serial number given
// as its argument and prints the count and the open's result, one per line.
#include <cstdio>
#include <cstdlib>

#include "w5api/za.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    DWORD count = 0;
    zaGetNumberDevices(nullptr, &count);
    HANDLE h = W5_NO_DEVICE;
    const int32_t result = zaInitialize(nullptr, DWORD(std::strtoul(argv[1], nullptr, 10)), &h);
    if (result == 0) zaUninitialize(h);
    std::printf("%u\n%d\n", unsigned(count), int(result));
    return 0;
}
