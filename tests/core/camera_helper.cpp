// A second process for the ownership tests. It opens the virtual camera and prints what
// it sees as "key=value" lines on standard output:
//   camera_helper report       open (and how long it took), identify, try a locking call and the flash
//                              file system, close
//   camera_helper own MARKER   open twice, write MARKER into the context, print "ready", wait to be killed
//                              (or for the end of its standard input)
//   camera_helper hold         open, print the privileges, wait for a line on standard input, close
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "device/camera_context.h"
#include "device/device_handle.h"
#include "w5api/w5flash.h"
#include "w5api/za.h"

namespace {

constexpr DWORD kVirtualSerial = 81;

long long NowMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

int Report() {
    HANDLE h = W5_NO_DEVICE;
    const long long start = NowMs();
    int32_t open = zaInitialize(ZA_VIRTUAL_CAMERA_NAME, kVirtualSerial, &h);
    std::printf("open=%d\n", open);
    std::printf("open_ms=%lld\n", NowMs() - start);
    if (open != ZA_OK) return 0;
    DeviceHandle* device = ToDevice(h);
    DWORD value = 0;
    std::printf("owner_is_self=%d\n", device->camera->ownerProcessId == static_cast<uint32_t>(getpid()));
    std::printf("open_count=%u\n", device->camera->openCount);
    std::printf("marker=%u\n", device->camera->acquisitionWorkerResult);
    std::printf("privileges=%d\n", zaCheckPrivileges(h));
    std::printf("flash_fs=%d\n", zafsInit(h));
    zafsClose();
    std::printf("read_reg=%d\n", zaReadReg(h, 0x10, &value));
    int32_t serial = zaGetSerialNumber(h, &value);
    std::printf("serial=%d:%u\n", serial, value);
    std::printf("firmware=%d\n", zaGetFWVersion(h, &value));
    char name[32] = "";
    int32_t named = zaGetDeviceName(h, name, sizeof name);
    std::printf("name=%d:%s\n", named, name);
    std::printf("close=%d\n", zaUninitialize(h));
    return 0;
}

int Own(uint32_t marker) {
    HANDLE first = W5_NO_DEVICE, second = W5_NO_DEVICE;
    if (zaInitialize(ZA_VIRTUAL_CAMERA_NAME, kVirtualSerial, &first) != ZA_OK) return 1;
    if (zaInitialize(ZA_VIRTUAL_CAMERA_NAME, kVirtualSerial, &second) != ZA_OK) return 1;
    ToDevice(first)->camera->acquisitionWorkerResult = marker;
    std::printf("ready\n");
    std::fflush(stdout);
    // Held until killed; a test that died without killing it closes our input, and we go.
    char c;
    while (read(STDIN_FILENO, &c, 1) > 0) {
    }
    return 0;
}

int Hold() {
    HANDLE h = W5_NO_DEVICE;
    std::printf("open=%d\n", zaInitialize(ZA_VIRTUAL_CAMERA_NAME, kVirtualSerial, &h));
    std::printf("privileges=%d\n", zaCheckPrivileges(h));
    std::fflush(stdout);
    char line[16];
    if (!std::fgets(line, sizeof line, stdin)) return 1;
    std::printf("close=%d\n", zaUninitialize(h));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "report") == 0) return Report();
    if (argc == 2 && std::strcmp(argv[1], "hold") == 0) return Hold();
    if (argc == 3 && std::strcmp(argv[1], "own") == 0) return Own(std::strtoul(argv[2], nullptr, 0));
    std::fprintf(stderr, "usage: camera_helper report | own MARKER | hold\n");
    return 2;
}
