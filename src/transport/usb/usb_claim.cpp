#include "transport/usb/usb_claim.h"

#include <fcntl.h>

#include "platform/clock.h"
#include "platform/process_state.h"
#include "platform/shared_object.h"
#include "platform/trace.h"

namespace {

constexpr const char* kMarksName = "w5api_UsbClaims";
// A killed holder gives its claim back within moments, also on a loaded machine; a holder
// without a mark may be one whose exit dropped its mark first.
constexpr uint64_t kGoneHolderMs = 2000;
constexpr uint32_t kClaimPollMs = 2;

// The lock object, open while the process has a USB camera open: closing any descriptor of it
// drops every mark of the process. The last process to close it removes it. Used under the USB
// table lock only.
int marks = -1;

bool MarksOpen() {
    if (marks < 0) marks = OpenUsedObject(kMarksName);
    return marks >= 0;
}

// The process whose mark is on the device; 0 when none is.
uint32_t MarkHolder(uint16_t deviceId) {
    struct flock mark = ByteLock(deviceId, F_WRLCK);
    if (!MarksOpen() || fcntl(marks, F_GETLK, &mark) != 0 || mark.l_type == F_UNLCK) return 0;
    return uint32_t(mark.l_pid);
}

} // namespace

bool ClaimCamera(libusb_device_handle* usb, uint16_t deviceId) {
    const uint64_t start = w5clock::RealMonotonicMs();
    for (;;) {
        const int result = libusb_claim_interface(usb, 0);
        if (result == LIBUSB_SUCCESS) {
            struct flock mark = ByteLock(deviceId, F_RDLCK);
            if (!MarksOpen() || fcntl(marks, F_SETLK, &mark) != 0)
                W5_TRACE(3, "USB claim of %04X not marked\r\n", unsigned(deviceId));
            return true;
        }
        if (result != LIBUSB_ERROR_BUSY) return false;
        const uint32_t holder = MarkHolder(deviceId);
        if (holder != 0 && StateOfProcess(holder) == ProcessState::Alive) return false;
        if (w5clock::RealMonotonicMs() - start >= kGoneHolderMs) return false;
        w5clock::RealSleepMs(kClaimPollMs);
    }
}

void ReleaseCamera(libusb_device_handle* usb, uint16_t deviceId) {
    libusb_release_interface(usb, 0);
    struct flock mark = ByteLock(deviceId, F_UNLCK);
    if (marks >= 0) fcntl(marks, F_SETLK, &mark);
}

void CloseClaimMarks() {
    if (marks >= 0) CloseUsedObject(marks, kMarksName);
    marks = -1;
}
