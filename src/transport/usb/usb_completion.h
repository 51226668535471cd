// Completion of asynchronous USB transfers. The streaming records of both transports carry
// an overlapped part; the event thread's callback records how the transfer ended and
// signals it, and a wait on it fails once the event thread has died instead of hanging.
// The callback's last touch of the record is clearing the busy flag: once it reads 0, the
// owner may resubmit the transfer or free the record and its event.
#pragma once

#include <atomic>
#include <cstdint>

#include <libusb-1.0/libusb.h>

#include "w5api/w5types.h"

struct UsbOverlapped {
    HANDLE event;                // platform event, set at every completion
    std::atomic<uint32_t> busy;  // 1 from the submission until the completion
    std::atomic<int32_t> status; // libusb_transfer_status of the last completion
    std::atomic<int32_t> actualLength;
};

// Completion callback of every streaming transfer; its user data is the UsbOverlapped.
void LIBUSB_CALL process_event(libusb_transfer* transfer);

// Waits for the transfer's completion: 0 signalled, 258 timed out, -1 (0xFFFFFFFF) when the
// wait fails or the event thread has ended. After 0 the callback is done with the record
// (busy reads 0) and the caller reads the recorded status.
DWORD WaitUsbTransfer(UsbOverlapped& overlapped, DWORD milliseconds);
