// How a simulated USB device hands its host the URBs it finished.
//
// A usbdevfs node polls writable only while a finished URB waits to be reaped, and libusb's
// event thread sleeps in poll until then. umockdev's node is a socket, always writable: the
// event thread would ask for a URB again and again, each time a round trip to the test bed, and
// keep a core busy for as long as the device is open. So the host side (usb_ready_preload.cpp)
// gives each opened node a pipe and passes its write end to the test bed with this request. The
// test bed writes a finished URB's status and length into the host's URB (client_memory.h) and
// then its address into the pipe; the host's poll waits on the pipe in place of the node, and a
// reap takes the next address from the pipe, without a message to the test bed and back. An
// address of 0 sends the reap to the test bed (a device that is gone answers it there). A test
// bed that does not know the request leaves the host as it was.
#pragma once

#include <cstdint>

#include <sys/ioctl.h>

namespace w5sim {

struct ReadyNotice {
    int32_t process; // the host process
    int32_t pipe;    // the write end of its pipe, which takes one address (8 bytes) per finished URB
};
static_assert(sizeof(ReadyNotice) == 8);

inline constexpr unsigned long kReadyNoticeRequest = _IOW('w', 0x52, ReadyNotice);

// What the pipe carries: a finished URB's address in the host, or kReapAtTheTestBed.
using ReapedUrb = uint64_t;
inline constexpr ReapedUrb kReapAtTheTestBed = 0;

} // namespace w5sim
