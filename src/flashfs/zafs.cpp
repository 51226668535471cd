// The glue between a camera and the flash file system: binds the camera's flash
// operations from its transport table and configures the volumes from the flash layout the
// transport detected. One camera is bound at a time: the process lock is held from
// zafsInit to zafsClose, so users run their whole init-mount-work-unmount-close sequence
// one after another.
#include <cstring>
#include <thread>

#include "device/camera_context.h"
#include "device/context_use.h"
#include "device/device_handle.h"
#include "flashfs/file_api.h"
#include "platform/pal.h"
#include "platform/trace.h"
#include "w5api/w5status.h"

using namespace flashfs;

namespace {

constexpr DWORD kBindWaitMs = 10000;

MountOptions IM_opts = {3, 0, 0x40000};

HANDLE BindLock() {
    static HANDLE lock = CreateMutex(nullptr, 0, nullptr);
    return lock;
}

// Which thread holds the binding (guarded by the bind lock itself).
std::thread::id gHolder;
bool gHeld = false;

// The serial number of the camera bound now, and the camera and status of the last mount
// failure reported at the error level: a camera whose users all find its volume damaged is
// reported once in a process (guarded by the bind lock).
constexpr uint32_t kNoCamera = 0;
uint32_t gBound = kNoCamera;
uint32_t gReportedCamera = kNoCamera;
int32_t gReportedStatus = 0;

bool HoldsBinding() {
    // Only the holder can take the recursive lock now without waiting.
    if (WaitForSingleObject(BindLock(), 0) != 0) return false;
    bool mine = gHeld && gHolder == std::this_thread::get_id();
    bool free = !gHeld;
    ReleaseMutex(BindLock());
    return mine || free;
}

void ReleaseBinding() {
    if (WaitForSingleObject(BindLock(), 0) != 0) return;
    if (gHeld && gHolder == std::this_thread::get_id()) {
        gHeld = false;
        ReleaseMutex(BindLock()); // the level taken by zafsInit
    }
    ReleaseMutex(BindLock());
}

int32_t Unmount(const char* volume) {
    return IFM_Ioctl(const_cast<char*>(volume), int32_t(std::strlen(volume) + 1), nullptr, 0, nullptr, 2) ? 0 : 3;
}

int32_t Mount(const char* volume) {
    MountRecord record{volume, &IM_opts};
    return IFM_Ioctl(&record, int32_t(sizeof record), nullptr, 0, nullptr, 8) ? 0 : 1;
}

// What a failed mount's status means to a user.
const char* MountFailure(int32_t status) {
    switch (status) {
    case kNotFormatted:
        return "is not formatted";
    case kDamaged:
    case kNoSpare:
    case kTwoSpares:
    case kSpareDisagree:
    case kFormatShort:
        return "is damaged";
    case kFlashRead:
        return "cannot be read";
    default:
        return "cannot be mounted";
    }
}

// The transport's flash operations as the file system calls them.
int32_t TransportRead(void* handle, uint32_t address, uint32_t length, uint8_t* buffer) {
    auto* h = static_cast<DeviceHandle*>(handle);
    return h->ops.zaReadEEPROM(h, address, length, buffer);
}
int32_t TransportWrite(void* handle, uint32_t address, uint32_t length, uint8_t* data) {
    auto* h = static_cast<DeviceHandle*>(handle);
    return h->ops.zaWriteEEPROM(h, address, length, data);
}
int32_t TransportErase(void* handle, uint32_t address, uint32_t length) {
    auto* h = static_cast<DeviceHandle*>(handle);
    return h->ops.zaEraseEEPROM(h, address, length);
}

// The binding itself, with the camera context taken.
int32_t Bind(DeviceHandle* h, _CAMERA* cam) {
    if (cam->family == FAMILY_ZE) {
        // Keeps its bad-pixel list in its EEPROM directly: no file system is no failure here.
        W5_TRACE(1, "The camera has no flash file system\n");
        return 1;
    }
    if (cam->flash.flashSize == 0 && (h->ops.zaDetectEEPROMsize == nullptr || h->ops.zaDetectEEPROMsize(h) != 0)) {
        W5_TRACE(4, "The camera's flash layout is unknown: no flash file system\n");
        return 1;
    }
    const FlashLayout& f = cam->flash;
    uint32_t words[9] = {0, 0, f.reservedSize, 0, f.reservedSize, f.volume1Size, 0, f.volume2Start, f.volume2Size};
    zafsSetConfig(h, words);
    InitOptions options{1, FLASH_SubArrays(), kSubArrayCount};
    int32_t status = IFM_Initialize(&options);
    // A transport without an operation leaves it empty: the flash driver answers its status.
    zafsSetFunctions(h->ops.zaReadEEPROM ? TransportRead : nullptr, h->ops.zaWriteEEPROM ? TransportWrite : nullptr,
                     h->ops.zaEraseEEPROM ? TransportErase : nullptr, f.sectorSize);
    if (status != 0) W5_TRACE(4, "The flash file system cannot start (%d)\n", status);
    return status == 0 ? 0 : 1;
}

} // namespace

int32_t zafsInit(void* handle) {
    auto* h = static_cast<DeviceHandle*>(handle);
    if (!IsValidHandle(h) || h->camera == nullptr) return ZA_ERR_NO_CONTEXT;
    if (h->ownership != kOwnedHere) return ZA_ERR_NOT_OWNER;
    if (WaitForSingleObject(BindLock(), kBindWaitMs) != 0) {
        W5_TRACE(4, "zafsInit: flash file system busy\n");
        return 1;
    }
    if (gHeld) ReleaseMutex(BindLock()); // this thread binds again: one level is enough
    gHeld = true;
    gHolder = std::this_thread::get_id();
    int32_t result = ZA_ERR_NO_CONTEXT;
    {
        ContextUse use(h);
        if (use.cam != nullptr) result = Bind(h, use.cam);
        gBound = result == 0 ? use.cam->deviceId : kNoCamera;
    }
    if (result != 0) ReleaseBinding();
    return result;
}

int32_t zafsMount(const char* volume) {
    if (Mount(volume) == 0) {
        if (gReportedCamera == gBound) gReportedCamera = kNoCamera;
        return 0;
    }
    // One plain line for whoever reads the trace; the caller's own line stays at the verbose
    // level, and so does the same failure of the same camera again.
    const int32_t status = IFM_ExtendedErrno;
    const bool again = gBound != kNoCamera && gReportedCamera == gBound && gReportedStatus == status;
    W5_TRACE(again ? 1 : 4, "The camera's flash volume '%s' %s (IOCTL_INIT failed, status=%d)\n",
             volume ? volume : "", MountFailure(status), int(IFM_Errno));
    gReportedCamera = gBound;
    gReportedStatus = status;
    return 1;
}

int32_t zafsUnmount(const char* volume) {
    return volume ? Unmount(volume) : 3;
}

int32_t zafsStat(const char* volume, void* record, int32_t recordSize) {
    int32_t extra = 0;
    return IFM_Ioctl(const_cast<char*>(volume), volume ? int32_t(std::strlen(volume) + 1) : 0, record, recordSize,
                     &extra, 1)
               ? 0
               : 11;
}

int32_t zafsFormat(const char* volume) {
    if (volume == nullptr || Unmount(volume) != 0) return 3;
    MountRecord record{volume, &IM_opts};
    if (!IFM_Ioctl(&record, int32_t(sizeof record), nullptr, 0, nullptr, 7)) return 2;
    return Mount(volume) == 0 ? 0 : 1;
}

int32_t zafsClose(void) {
    // Another thread's binding is not this caller's to undo.
    if (!HoldsBinding()) return 0;
    int32_t result = 0;
    if (Unmount("zaf1") != 0) result = 3;
    if (Unmount("zaf2") != 0) result = 3;
    zafsNULLFunctions();
    ReleaseBinding();
    return result;
}
