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
//
// A submission through umockdev costs its socket round trip, its main loop and its signal, many
// times what the camera model takes for the URB. So the request also passes one end of a socket
// pair: the host sends each URB it submits on the node (its address, 8 bytes) there, and a thread
// of the test bed's answers with the ioctl's result and errno. A channel the test bed closed
// sends the submission through umockdev again.
#pragma once

#include <cstdint>

#include <sys/ioctl.h>

namespace w5sim {

struct ReadyNotice {
    int32_t process; // the host process
    int32_t pipe;    // the write end of its pipe, which takes one address (8 bytes) per finished URB
    int32_t submits; // the test bed's end of the submission channel, or -1 for none
};
static_assert(sizeof(ReadyNotice) == 12);

inline constexpr unsigned long kReadyNoticeRequest = _IOW('w', 0x52, ReadyNotice);

// What the pipe carries: a finished URB's address in the host, or kReapAtTheTestBed.
using ReapedUrb = uint64_t;
inline constexpr ReapedUrb kReapAtTheTestBed = 0;

// What the submission channel carries: the URB's address in the host, and the answer.
using SubmittedUrb = uint64_t;
struct SubmitAnswer {
    int32_t result; // the ioctl's: 0, or -1
    int32_t error;  // errno for -1
};

} // namespace w5sim
