// Lists the maker's USB cameras it can see and asks each for its firmware
// version by a control transfer: the program simcam runs in the tests.
#include <cstdio>

#include <libusb-1.0/libusb.h>

int main() {
    libusb_context* ctx = nullptr;
    if (libusb_init(&ctx) != 0) return 3;
    libusb_device** list = nullptr;
    ssize_t n = libusb_get_device_list(ctx, &list);
    for (ssize_t i = 0; i < n; ++i) {
        libusb_device_descriptor d{};
        libusb_device_handle* h = nullptr;
        if (libusb_get_device_descriptor(list[i], &d) != 0 || libusb_open(list[i], &h) != 0) continue;
        unsigned char version[2] = {0, 0};
        int got = libusb_control_transfer(h, 0xC0, 0xC0, 0, 0, version, 2, 1000);
        std::printf("%03d/%03d %04x:%04x speed=%d fw=%d.%d\n", libusb_get_bus_number(list[i]),
                    libusb_get_device_address(list[i]), d.idVendor, d.idProduct,
                    libusb_get_device_speed(list[i]), got == 2 ? version[1] : -1, got == 2 ? version[0] : -1);
        libusb_close(h);
    }
    libusb_free_device_list(list, 1);
    libusb_exit(ctx);
    return n > 0 ? 0 : 1;
}
