// How a simulated USB device tells its host when a URB is ready to reap.
//
// A usbdevfs node polls writable only while a finished URB waits to be reaped, and libusb's
// event thread sleeps in poll until then. umockdev's node is a socket, always writable: the
// event thread would ask for a URB again and again, each time a round trip to the test bed, and
// keep a core busy for as long as the device is open. So the host side (usb_ready_preload.cpp)
// gives each opened node an eventfd and passes it to the test bed with this request; the test bed
// signals it whenever a URB becomes reapable, and the host's poll waits on it in place of the
// node. A test bed that does not know the request leaves the host as it was.
#pragma once

#include <cstdint>

#include <sys/ioctl.h>

namespace w5sim {

struct ReadyNotice {
    int32_t process; // the host process
    int32_t eventFd; // its eventfd, signalled once for every URB that becomes reapable
};
static_assert(sizeof(ReadyNotice) == 8);

inline constexpr unsigned long kReadyNoticeRequest = _IOW('w', 0x52, ReadyNotice);

} // namespace w5sim
