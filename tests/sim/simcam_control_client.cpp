// Runs under `simcam --usb30 ... --control DIR` with one camera and takes it through the
// control channel's faults, checking each through libusb as an application would see it.
// Prints what went wrong and exits 1 on the first failure, 0 when all held.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <libusb-1.0/libusb.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr uint16_t kMakerVendor = 0x2E5A;
constexpr int kSettleTries = 200; // 10 ms apart: a hot-plug event arrives within 2 s

int control = -1;
libusb_context* ctx = nullptr;

[[noreturn]] void Fail(const std::string& what) {
    std::printf("FAIL: %s\n", what.c_str());
    std::exit(1);
}

std::string Ask(const std::string& line) {
    const std::string out = line + "\n";
    if (write(control, out.data(), out.size()) != ssize_t(out.size())) Fail("write " + line);
    std::string answer;
    char c = 0;
    while (read(control, &c, 1) == 1 && c != '\n')
        answer += c;
    return answer;
}

void Expect(const std::string& line, const std::string& prefix) {
    std::string answer = Ask(line);
    if (answer.compare(0, prefix.size(), prefix) != 0) Fail("\"" + line + "\" answered \"" + answer + "\"");
}

// Bus and address of the maker's devices attached now.
std::vector<int> Cameras() {
    std::vector<int> found;
    libusb_device** list = nullptr;
    ssize_t n = libusb_get_device_list(ctx, &list);
    for (ssize_t i = 0; i < n; ++i) {
        libusb_device_descriptor d{};
        if (libusb_get_device_descriptor(list[i], &d) == 0 && d.idVendor == kMakerVendor)
            found.push_back(libusb_get_bus_number(list[i]) << 8 | libusb_get_device_address(list[i]));
    }
    if (n >= 0) libusb_free_device_list(list, 1);
    return found;
}

std::vector<int> CamerasSettled(size_t count) {
    std::vector<int> found;
    for (int i = 0; i < kSettleTries && (found = Cameras()).size() != count; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return found;
}

// The firmware version request: true when it was answered.
bool VersionAnswered(libusb_device_handle* h) {
    unsigned char version[2] = {0, 0};
    return libusb_control_transfer(h, 0xC0, 0xC0, 0, 0, version, 2, 1000) == 2;
}

} // namespace

int main() {
    const char* path = std::getenv("SIMCAM_CONTROL");
    if (!path) Fail("SIMCAM_CONTROL is not set");
    struct stat st{};
    if (stat(path, &st) != 0 || !S_ISSOCK(st.st_mode) || (st.st_mode & 0777) != 0600)
        Fail("the control socket is not a socket of mode 0600");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path);
    control = socket(AF_UNIX, SOCK_STREAM, 0);
    if (connect(control, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) Fail("connect");
    if (libusb_init(&ctx) != 0) Fail("libusb_init");

    std::vector<int> before = CamerasSettled(1);
    if (before.size() != 1) Fail("one camera at the start");

    // The n-th request fails, the others are answered.
    libusb_device** list = nullptr;
    libusb_device_handle* h = nullptr;
    libusb_device* device = nullptr;
    ssize_t n = libusb_get_device_list(ctx, &list);
    for (ssize_t i = 0; i < n && !device; ++i) {
        libusb_device_descriptor d{};
        if (libusb_get_device_descriptor(list[i], &d) == 0 && d.idVendor == kMakerVendor) device = list[i];
    }
    if (!device || libusb_open(device, &h) != 0) Fail("open the camera");
    libusb_free_device_list(list, 1);
    Expect("fail 0 2", "ok");
    if (!VersionAnswered(h) || VersionAnswered(h) || !VersionAnswered(h)) Fail("only the second request fails");
    libusb_close(h);

    // Unplug and re-plug: the camera leaves and comes back at another address.
    Expect("replug 0", "error: the camera is plugged in");
    Expect("unplug 0", "ok");
    if (!CamerasSettled(0).empty()) Fail("the camera is gone after unplug");
    Expect("replug 0", "ok");
    std::vector<int> after = CamerasSettled(1);
    if (after.size() != 1 || after == before) Fail("the camera is back at a new address");

    Expect("stall 0 3", "ok");
    Expect("overflow 0", "ok");

    // Bad commands are refused and the channel goes on.
    for (const char* bad : {"unplug 1", "fail 0 0", "fail 0", "fail 0 x", "stall 0 -1", "jump 0", "unplug",
                            "unplug 0 1", "stall 0 1 2", "unplug 99999999999", "", "input 0 0 high",
                            "input 0 1 sideways", "input 0 1", "pulse 0 1 0", "pulse 0 1 1000001", "pulse 0",
                            "outputs 0 1", "fail 0 1 2 3"})
        Expect(bad, "error");
    Expect(std::string(300, 'x'), "error: line too long");
    Expect("unplug 0", "ok");
    if (!CamerasSettled(0).empty()) Fail("the re-plugged camera is gone after unplug");

    libusb_exit(ctx);
    close(control);
    std::printf("done\n");
    return 0;
}
