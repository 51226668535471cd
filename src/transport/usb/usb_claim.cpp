#include "transport/usb/usb_claim.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/process_state.h"
#include "platform/trace.h"

namespace {

constexpr const char* kMarksName = "w5api_UsbClaims";
// A killed holder gives its claim back within moments, also on a loaded machine; a holder
// without a mark may be one whose exit dropped its mark first.
constexpr uint64_t kGoneHolderMs = 2000;
constexpr uint32_t kClaimPollMs = 2;

// The lock object, open while the process has a USB camera open: closing any descriptor of it
// drops every mark of the process. Used under the USB table lock only.
int marks = -1;

bool MarksOpen() {
    if (marks < 0) marks = shm_open(SharedObjectPath(kMarksName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    return marks >= 0;
}

struct flock MarkOf(uint16_t deviceId, short type) {
    struct flock mark {};
    mark.l_type = type;
    mark.l_whence = SEEK_SET;
    mark.l_start = deviceId;
    mark.l_len = 1;
    return mark;
}

// The process whose mark is on the device; 0 when none is.
uint32_t MarkHolder(uint16_t deviceId) {
    struct flock mark = MarkOf(deviceId, F_WRLCK);
    if (!MarksOpen() || fcntl(marks, F_GETLK, &mark) != 0 || mark.l_type == F_UNLCK) return 0;
    return uint32_t(mark.l_pid);
}

} // namespace

bool ClaimCamera(libusb_device_handle* usb, uint16_t deviceId) {
    const uint64_t start = w5clock::RealMonotonicMs();
    for (;;) {
        const int result = libusb_claim_interface(usb, 0);
        if (result == LIBUSB_SUCCESS) {
            struct flock mark = MarkOf(deviceId, F_RDLCK);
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
    struct flock mark = MarkOf(deviceId, F_UNLCK);
    if (marks >= 0) fcntl(marks, F_SETLK, &mark);
}

void CloseClaimMarks() {
    if (marks >= 0) close(marks);
    marks = -1;
}
