// A program of a user of the SDK: it includes every installed public header (public_headers.h,
// written next to this file by the check) and asks the library it loaded for its version,
// which must be the version the package files announce (argument: major.minor.patch).
#include <cstdio>

#include "public_headers.h"

int main(int argc, char** argv) {
    unsigned major = 0, minor = 0, patch = 0;
    if (argc != 2 || std::sscanf(argv[1], "%u.%u.%u", &major, &minor, &patch) != 3) {
        std::fprintf(stderr, "usage: consumer MAJOR.MINOR.PATCH\n");
        return 2;
    }
    DWORD version = 0;
    int32_t status = zaGetDLLVersion(&version);
    if (status != ZA_OK) {
        std::fprintf(stderr, "zaGetDLLVersion failed (%d)\n", int(status));
        return 1;
    }
    unsigned got[3] = {version >> 24, (version >> 16) & 0xFF, version & 0xFFFF};
    std::printf("w5api %u.%u.%u\n", got[0], got[1], got[2]);
    return got[0] == major && got[1] == minor && got[2] == patch ? 0 : 1;
}
