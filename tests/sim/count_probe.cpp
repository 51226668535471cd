// Counts the cameras through the library, which walks every bus, then opens and closes the first
// one, as an application starts: the program simcam runs to show that the library meets the
// simulated buses only. Prints one line per step, all at the end (the library's trace goes to
// standard error meanwhile). With the argument "count" it only counts.
#include <cstdio>
#include <string>

#include "w5api/za.h"

int main(int argc, char** argv) {
    DWORD count = 0;
    const int32_t counted = zaGetNumberDevices("", &count);
    std::string out = "count " + std::to_string(counted) + " cameras " + std::to_string(count) + "\n";
    if (argc == 2 && std::string(argv[1]) == "count") {
        std::fputs(out.c_str(), stdout);
        return 0;
    }
    DWORD id = 0;
    HANDLE h = W5_NO_DEVICE;
    int32_t open = za40GetDevice(0, &id);
    if (open == ZA_OK) open = zaInitialize(nullptr, id, &h);
    out += "open " + std::to_string(open) + "\n";
    if (open == ZA_OK) out += "close " + std::to_string(zaUninitialize(h)) + "\n";
    std::fputs(out.c_str(), stdout);
    return 0;
}
