// What a program under simcam reaches through libraw1394:
//   fire_probe             lists the 1394 cameras: "port N serial S" per camera (register
//                          0x4858 of node 0); exit status 1 when there is none.
//   fire_probe set VALUE   writes VALUE to register 0x48CC (the LED select) of port 0's camera.
//   fire_probe get         prints "led V" from that register.
//   fire_probe control     takes port 0's camera through simcam's control channel (camera 0):
//                          unplugged it answers no read, replugged it answers again; its input
//                          line 1 takes levels, a line 2 it does not have. Prints "done".
// Exit status 1 with what went wrong on a failure.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <libraw1394/raw1394.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr nodeid_t kNode0 = 0xFFC0;
constexpr nodeaddr_t kRegisters = 0xFFFFF0008000ull;
constexpr nodeaddr_t kSerial = kRegisters + 0x4858, kLed = kRegisters + 0x48CC;

[[noreturn]] void Fail(const std::string& what) {
    std::printf("FAIL: %s\n", what.c_str());
    std::exit(1);
}

int List() {
    int found = 0;
    for (int port = 0; port < 16; ++port) {
        raw1394handle_t h = raw1394_new_handle_on_port(port);
        if (h == nullptr) continue;
        quadlet_t serial = 0;
        if (raw1394_read(h, kNode0, kSerial, 4, &serial) == 0) {
            std::printf("port %d serial %u\n", port, unsigned(serial));
            ++found;
        }
        raw1394_destroy_handle(h);
    }
    return found ? 0 : 1;
}

std::string Ask(int control, const std::string& line) {
    const std::string out = line + "\n";
    if (write(control, out.data(), out.size()) != ssize_t(out.size())) Fail("write " + line);
    std::string answer;
    char c = 0;
    while (read(control, &c, 1) == 1 && c != '\n') answer += c;
    return answer;
}

void Expect(int control, const std::string& line, const std::string& prefix) {
    const std::string answer = Ask(control, line);
    if (answer.compare(0, prefix.size(), prefix) != 0) Fail("\"" + line + "\" answered \"" + answer + "\"");
}

void ThroughTheControlChannel(raw1394handle_t h) {
    const char* path = std::getenv("SIMCAM_CONTROL");
    if (path == nullptr) Fail("no SIMCAM_CONTROL");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
    const int control = socket(AF_UNIX, SOCK_STREAM, 0);
    if (connect(control, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) Fail("connect");
    quadlet_t q = 0;
    Expect(control, "unplug 0", "ok");
    if (raw1394_read(h, kNode0, kSerial, 4, &q) == 0) Fail("an unplugged camera answered");
    Expect(control, "replug 0", "ok");
    if (raw1394_read(h, kNode0, kSerial, 4, &q) != 0) Fail("a replugged camera does not answer");
    Expect(control, "fail 0 2", "ok");
    if (raw1394_read(h, kNode0, kSerial, 4, &q) != 0) Fail("the request before the failed one failed");
    if (raw1394_read(h, kNode0, kSerial, 4, &q) == 0) Fail("the second request did not fail");
    if (raw1394_read(h, kNode0, kSerial, 4, &q) != 0) Fail("the request after the failed one failed");
    Expect(control, "input 0 1 high", "ok");
    Expect(control, "pulse 0 1 50", "ok");
    Expect(control, "input 0 2 high", "error");
    close(control);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) return List();
    raw1394handle_t h = raw1394_new_handle_on_port(0);
    if (h == nullptr) Fail("no port 0");
    const std::string what = argv[1];
    if (what == "set" && argc == 3) {
        quadlet_t value = quadlet_t(std::strtoul(argv[2], nullptr, 10));
        if (raw1394_write(h, kNode0, kLed, 4, &value) != 0) Fail("write");
    } else if (what == "get") {
        quadlet_t value = 0;
        if (raw1394_read(h, kNode0, kLed, 4, &value) != 0) Fail("read");
        std::printf("led %u\n", unsigned(value));
    } else if (what == "control") {
        ThroughTheControlChannel(h);
        std::printf("done\n");
    } else {
        Fail("unknown request " + what);
    }
    raw1394_destroy_handle(h);
    return 0;
}
