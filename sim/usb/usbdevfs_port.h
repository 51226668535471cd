// One simulated USB device node as usbdevfs shows it to libusb: the
// URB life cycle (submit, complete, reap, discard), interface claims and the
// disconnect, over umockdev's ioctl emulation (submissions through the host's own channel where it
// has one, usb/ready_notice.h). What the device answers comes
// from its model through a small table of functions.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <sys/types.h>
#include <span>
#include <vector>

#include <linux/usbdevice_fs.h>
#include <umockdev.h>

#include "usb/ready_notice.h"

namespace w5sim {

struct SetupPacket {
    uint8_t bmRequestType;
    uint8_t bRequest;
    uint16_t wValue;
    uint16_t wIndex;
    uint16_t wLength;
};

enum class Reply {
    Ack,      // the transfer completes
    Stall,    // the endpoint stalls (-EPIPE); a bulk endpoint stays halted until CLEAR_HALT
    Overflow, // the device sent more than the transfer holds (-EOVERFLOW)
    NoAnswer  // the transfer stays pending until the host discards it
};

// The device model behind a port. Called with the test bed lock held.
struct UsbDeviceOps {
    void* self;
    // A vendor control transfer; an IN transfer fills `in` (at most wLength bytes are sent).
    Reply (*control)(void* self, const SetupPacket& setup, std::span<const uint8_t> out,
                     std::vector<uint8_t>& in);
    // Data written to a bulk OUT endpoint.
    Reply (*bulkOut)(void* self, uint8_t endpoint, std::span<const uint8_t> data);
    // A transfer of `room` bytes waiting on a bulk IN endpoint with nothing queued: the model may
    // answer it with `data` (Ack, Overflow), its own bytes, which stay as they are until its next
    // answer on the endpoint, or leave it waiting (NoAnswer).
    Reply (*bulkIn)(void* self, uint8_t endpoint, size_t room, std::span<const uint8_t>& data);
    // Optional. A transfer submitted on a bulk IN endpoint with nothing queued or waiting there:
    // the model may answer it at once with a length of at most `room` and no data (a link test,
    // whose bytes nobody reads), which spares carrying the host's buffer through umockdev both
    // ways. NoAnswer: the transfer takes the usual path.
    Reply (*bulkInLength)(void* self, uint8_t endpoint, size_t room, size_t& length);
    // Optional. Whether a thread of the model's answers the transfers waiting on a bulk IN
    // endpoint (told here that they wait), so that the port leaves them to it.
    bool (*servedByModel)(void* self, uint8_t endpoint);
};

// How a stream's step is answered on the wire; an unplug is the caller's to carry out
// (it then answers NoAnswer).
enum class StreamStep;
Reply streamStepReply(StreamStep step);

// A URB the host submitted. Its memory is read and written in the host's process directly
// (usb/client_memory.h): umockdev's resolve and write-back cost two socket messages for every
// piece of memory, which made each request a millisecond.
struct PendingUrb {
    UMockdevIoctlClient* client;
    pid_t process;               // the host's process, which holds the URB and its buffer
    uintptr_t address;           // of the URB there
    std::vector<uint8_t> buffer; // a control transfer's setup and data, a bulk OUT transfer's data
    usbdevfs_urb urb;            // as submitted, without frames (last: they would follow it); its status and length as it ends
};

// A bulk IN transfer a thread of the model's took to answer: the test bed's lock is let go while
// its data goes into the host's memory (portTakeIn, then portFinishTaken).
struct InTransfer {
    std::span<const uint8_t> data; // the model's bytes
    int status = 0;                // the URB's status once they are written
    PendingUrb urb;                // last: its URB ends in an array
};

// A taken transfer as the port sees it meanwhile: the host may discard it or go away.
struct InService {
    UMockdevIoctlClient* client;
    uintptr_t address;
    bool discarded = false; // ends with -ENOENT, as a transfer the host cancelled
    bool dropped = false;   // its client has gone: nothing is left to complete
};

struct UsbdevfsPort {
    UsbDeviceOps ops{};
    std::vector<uint8_t> descriptors; // device descriptor, then the configuration
    std::vector<uint8_t> endpoints;   // of interface 0
    unsigned altSettings = 1;         // of interface 0
    uint8_t alternate = 0;            // the one selected
    bool gone = false;
    UMockdevIoctlClient* interfaceOwner = nullptr;
    std::deque<PendingUrb> waiting;                         // submitted, not yet complete
    std::map<uint8_t, std::deque<std::vector<uint8_t>>> in; // data ready on bulk IN endpoints
    std::set<uint8_t> halted;                               // stalled endpoints
    std::map<UMockdevIoctlClient*, std::deque<PendingUrb>> reapable;
    std::vector<UMockdevIoctlClient*> blockedReapers; // USBDEVFS_REAPURB callers waiting for a URB
    UMockdevIoctlBase* handler = nullptr;
    std::map<UMockdevIoctlClient*, pid_t> clientProcesses; // whose memory each client's requests point into
    std::map<uint8_t, InService> inService;                // per bulk IN endpoint, the transfer taken there
    std::map<UMockdevIoctlClient*, int> readyNotices;      // pipes that take each finished URB (ready_notice.h)
    std::map<UMockdevIoctlClient*, int> submitChannels;    // each client's submission channel (ready_notice.h)
    // A slow host: the next slowBulkSubmits bulk transfers each take slowBulkSubmitTime to submit.
    unsigned slowBulkSubmits = 0;
    std::chrono::milliseconds slowBulkSubmitTime{0};
};

// Answers one usbdevfs ioctl of a client (lock held).
void portHandleIoctl(UsbdevfsPort& port, UMockdevIoctlClient* client);
// A submission that came through the client's channel (lock held): the ioctl's answer, or none
// when the port no longer takes the channel's submissions (its client has gone), which then ends.
std::optional<SubmitAnswer> portSubmitThrough(UsbdevfsPort& port, UMockdevIoctlClient* client, int channel,
                                              uintptr_t address);
// A channel's server ends: the port forgets the channel, which the server then closes (lock held).
void portForgetChannel(UsbdevfsPort& port, UMockdevIoctlClient* client, int channel);
// The client's submission channel, or -1 (lock held).
int portChannelOf(const UsbdevfsPort& port, UMockdevIoctlClient* client);
// Forgets a client that closed its file (lock held).
void portClientGone(UsbdevfsPort& port, UMockdevIoctlClient* client);
// A kernel ends a dead process's claims with the process. umockdev reports no client that dies
// in the middle of its requests, but its connection shows it once umockdev has seen the end:
// the claim of an owner no longer connected ends (before another client's claim is judged).
void portReleaseVanishedOwner(UsbdevfsPort& port);
// Queues one transfer's worth of data on a bulk IN endpoint (lock held).
void portQueueIn(UsbdevfsPort& port, uint8_t endpoint, std::vector<uint8_t> data);
// Whether a transfer waits on a bulk IN endpoint (lock held).
bool portWaitsIn(const UsbdevfsPort& port, uint8_t endpoint);
// Offers the transfers waiting on a bulk IN endpoint to the model again, in order (lock held).
// While a transfer of the endpoint is taken, the one who took it serves the rest.
void portServeIn(UsbdevfsPort& port, uint8_t endpoint);
// Ends the transfers waiting on a bulk IN endpoint, in order, as long as the model answers them
// with a length only (its bulkInLength), leaving their buffers untouched (lock held).
void portServeInWithoutData(UsbdevfsPort& port, uint8_t endpoint);
// Takes the first transfer waiting on a bulk IN endpoint that the model answers (lock held); the
// transfers before it that end without the model's data end here. False when none is left to
// answer, or one of the endpoint's is taken already.
bool portTakeIn(UsbdevfsPort& port, uint8_t endpoint, InTransfer& taken);
// Writes a taken transfer's data into the host's memory; runs without the lock. False when the
// host's memory cannot be written (its process has gone).
bool portWriteTaken(const InTransfer& taken);
// Completes a taken transfer (lock held again), as what happened meanwhile leaves it.
void portFinishTaken(UsbdevfsPort& port, uint8_t endpoint, InTransfer taken, bool written);
// The cable is pulled: pending URBs end with -ESHUTDOWN, every later request fails with ENODEV (lock held).
void portDisconnect(UsbdevfsPort& port);
// Releases every URB still held (lock held).
void portClear(UsbdevfsPort& port);

} // namespace w5sim
