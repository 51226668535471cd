#include "transport/usb/usb_completion.h"

#include <algorithm>
#include <thread>

#include "platform/pal.h"
#include "platform/trace.h"
#include "transport/usb/usb_core.h"

namespace {

// A dead event thread is noticed within this much of a wait.
constexpr DWORD kWaitSliceMs = 100;
// Bound of the wait for a signalled callback's last store: far more than it ever takes.
constexpr uint32_t kCallbackEndSpins = 1000000;

// The callback clears the busy flag right after it signals; its thread may be preempted in between.
DWORD AfterCallback(UsbOverlapped& overlapped) {
    for (uint32_t spin = 0; overlapped.busy.load() != 0; ++spin) {
        if (spin == kCallbackEndSpins) return WAIT_FAILED;
        std::this_thread::yield();
    }
    return WAIT_OBJECT_0;
}

} // namespace

void LIBUSB_CALL process_event(libusb_transfer* transfer) {
    auto* overlapped = static_cast<UsbOverlapped*>(transfer->user_data);
    overlapped->status.store(transfer->status);
    overlapped->actualLength.store(transfer->actual_length);
    if (transfer->status != LIBUSB_TRANSFER_COMPLETED && transfer->status != LIBUSB_TRANSFER_CANCELLED)
        W5_TRACE(4, "USB transfer type %d endpt %d length %d (out of %d) failed with status %d!\n",
                 transfer->type, transfer->endpoint, transfer->actual_length, transfer->length,
                 transfer->status);
    // Failed transfers are signalled too: the waiting side reads the status instead of timing out.
    SetEvent(overlapped->event);
    overlapped->busy.store(0); // last: the owner may free the record and the transfer from here on
}

DWORD WaitUsbTransfer(UsbOverlapped& overlapped, DWORD milliseconds) {
    DWORD left = milliseconds;
    for (;;) {
        if (!UsbEventThreadRunning()) {
            // Whatever completed before the thread ended still counts.
            return WaitForSingleObject(overlapped.event, 0) == WAIT_OBJECT_0 ? AfterCallback(overlapped)
                                                                             : WAIT_FAILED;
        }
        DWORD slice = milliseconds == INFINITE ? kWaitSliceMs : std::min(left, kWaitSliceMs);
        DWORD result = WaitForSingleObject(overlapped.event, slice);
        if (result == WAIT_OBJECT_0) return AfterCallback(overlapped);
        if (result != WAIT_TIMEOUT) return result;
        if (milliseconds == INFINITE) continue;
        left -= slice;
        if (left == 0) return WAIT_TIMEOUT;
    }
}
