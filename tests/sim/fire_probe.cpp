// Lists the 1394 cameras that libraw1394 reaches: "port N serial S" per camera (register
// 0x4858 of node 0). Exit status 1 when there is none.
#include <cstdio>

#include <libraw1394/raw1394.h>

int main() {
    int found = 0;
    for (int port = 0; port < 16; ++port) {
        raw1394handle_t h = raw1394_new_handle_on_port(port);
        if (h == nullptr) continue;
        quadlet_t serial = 0;
        if (raw1394_read(h, 0xFFC0, 0xFFFFF0008000ull + 0x4858, 4, &serial) == 0) {
            std::printf("port %d serial %u\n", port, unsigned(serial));
            ++found;
        }
        raw1394_destroy_handle(h);
    }
    return found ? 0 : 1;
}
