// The camera's serial flash, reached through raw block space 0xFFFF and three control
// registers: size detection by the mirror test, read, write and 4 KB sector erase.
#include <algorithm>
#include <cstring>

#include "device/camera_context.h"
#include "device/context_use.h"
#include "device/device_handle.h"
#include "model_catalogue.h"
#include "platform/pal.h"
#include "transport/ieee1394/fire_device.h"
#include "transport/ieee1394/fire_transport.h"
#include "w5api/w5status.h"

namespace {

constexpr uint32_t kRegFlashCommand = 0x48E0;
constexpr uint32_t kRegFlashErase = 0x48E8;
constexpr uint32_t kRegFlashControl = 0x48EC;
constexpr uint32_t kWriteEnable = 6;
constexpr uint32_t kSectorEraseCommand = 0x20000000;
constexpr uint32_t kPrepareAccess = 0x500100;
constexpr uint32_t kBusyBit = 1;
constexpr DWORD kBusyLimitMs = 1000;
constexpr uint32_t kPiece = 32;
constexpr uint32_t kSector = 4096;
constexpr uint32_t kSmallFlash = 0x40000;
constexpr uint32_t kLargeFlash = 0x80000;
constexpr uint32_t kMirrorProbe = 32;

// Layout words from reserved size on, for the za family's camera and for every other.
constexpr FlashLayout kLayoutZa{0, kSector, 0x20000, 0x20000, 0x40000, 0x40000, 0x20000, 0x8000, 0x1F000, 0x1F100};
constexpr FlashLayout kLayoutOther{0, kSector, 0x50000, 0x10000, 0x60000, 0x20000, 0x50000, 0x8000, 0x4F000, 0x4F100};

bool IsZaCamera(uint32_t modelCode) {
    for (const auto& row : w5data::kModelCodes)
        if (row.code == modelCode) return row.family == FAMILY_ZA;
    return false;
}

// Polls the busy bit for up to 1 s, pausing 1 ms between reads. Also before each write
// enable and each read: a busy chip ignores commands and answers reads with 0xFF, and an
// operation that ended early (a failed status read, a process killed in the middle of an
// erase) may leave it busy, which would drop the next piece without a word.
int32_t WaitNotBusy(DeviceHandle* h) {
    const DWORD start = timeGetTime();
    for (;;) {
        uint32_t status = 0;
        const int32_t result = zaReadQlet1394(h, kRegFlashControl, &status);
        if (timeGetTime() - start > kBusyLimitMs) return ZA_ERR_TIMEOUT;
        if (result != ZA_OK) return result;
        if (!(status & kBusyBit)) return ZA_OK;
        Sleep(1);
    }
}

int32_t Detect(DeviceHandle* h, _CAMERA* cam) {
    const FlashLayout& layout = IsZaCamera(cam->modelCode) ? kLayoutZa : kLayoutOther;
    cam->flash = layout; // the size word stays 0 until the mirror test has answered
    // Both probes of a busy chip read 0xFF alike, which would pass for the small flash.
    if (int32_t r = WaitNotBusy(h)) return r;
    uint8_t low[kMirrorProbe], high[kMirrorProbe];
    if (int32_t r = zaReadBlockRaw1394(h, kFireFlashHigh, layout.mirrorTestAddress, kMirrorProbe, low)) return r;
    if (int32_t r = zaReadBlockRaw1394(h, kFireFlashHigh, layout.mirrorTestAddress + kSmallFlash, kMirrorProbe,
                                       high))
        return r;
    // The smaller flash answers at +256 KB with its own first half.
    cam->flash.flashSize = std::memcmp(low, high, kMirrorProbe) != 0 ? kLargeFlash : kSmallFlash;
    return ZA_OK;
}

// The flash call's frame: the context attached without locking and the layout known.
template <typename Body> int32_t WithFlash(DeviceHandle* h, Body body) {
    const ContextUse use(h);
    if (use.cam == nullptr) return ZA_ERR_NO_CONTEXT;
    const int32_t result = use.cam->flash.flashSize == 0 ? Detect(h, use.cam) : ZA_OK;
    return result == ZA_OK ? body(use.cam->flash) : result;
}

// A piece lies inside the flash.
bool Inside(const FlashLayout& layout, uint32_t address, uint32_t piece) {
    return uint64_t(address) + piece <= layout.flashSize;
}

bool Writable(const FlashLayout& layout, uint32_t address, uint32_t piece) {
    return address >= layout.lowestWritableAddress && Inside(layout, address, piece);
}

} // namespace

int32_t zaDetectEEPROMsize1394(DeviceHandle* h) {
    const ContextUse use(h);
    return use.cam == nullptr ? ZA_ERR_NO_CONTEXT : Detect(h, use.cam);
}

int32_t zaReadEEPROM1394(DeviceHandle* h, uint32_t address, uint32_t length, uint8_t* buffer) {
    return WithFlash(h, [&](const FlashLayout& layout) {
        if (length > 0)
            if (int32_t r = WaitNotBusy(h)) return r;
        for (uint32_t done = 0; done < length;) {
            const uint32_t piece = std::min(kPiece, length - done);
            if (!Inside(layout, address + done, piece)) return int32_t(ZA_ERR_INVALID_ARGUMENT);
            if (int32_t r = zaReadBlockRaw1394(h, kFireFlashHigh, address + done, piece, buffer + done)) return r;
            done += piece;
        }
        return int32_t(ZA_OK);
    });
}

int32_t zaWriteEEPROM1394(DeviceHandle* h, uint32_t address, uint32_t length, uint8_t* data) {
    return WithFlash(h, [&](const FlashLayout& layout) {
        for (uint32_t done = 0; done < length;) {
            const uint32_t piece = std::min(kPiece, length - done);
            if (!Writable(layout, address + done, piece)) return int32_t(ZA_ERR_INVALID_ARGUMENT);
            if (int32_t r = zaWriteQlet1394(h, kRegFlashControl, kPrepareAccess)) return r;
            if (int32_t r = WaitNotBusy(h)) return r;
            if (int32_t r = zaWriteQlet1394(h, kRegFlashCommand, kWriteEnable)) return r;
            if (int32_t r = zaWriteBlockRaw1394(h, kFireFlashHigh, address + done, piece, data + done)) return r;
            if (int32_t r = WaitNotBusy(h)) return r;
            done += piece;
        }
        return int32_t(ZA_OK);
    });
}

int32_t zaEraseEEPROM1394(DeviceHandle* h, uint32_t address, uint32_t length) {
    return WithFlash(h, [&](const FlashLayout& layout) {
        if (length == 0) return int32_t(ZA_OK);
        if (int32_t r = zaWriteQlet1394(h, kRegFlashControl, kPrepareAccess)) return r;
        while (length > 0) {
            // A whole sector must lie inside: the mirror would erase the start of the flash.
            if (!Writable(layout, address, kSector) || address % kSector != 0)
                return int32_t(ZA_ERR_INVALID_ARGUMENT);
            if (int32_t r = WaitNotBusy(h)) return r;
            if (int32_t r = zaWriteQlet1394(h, kRegFlashCommand, kWriteEnable)) return r;
            if (int32_t r = zaWriteQlet1394(h, kRegFlashErase, kSectorEraseCommand | address)) return r;
            if (int32_t r = WaitNotBusy(h)) return r;
            const uint32_t step = std::min(length, kSector);
            address += step;
            length -= step;
        }
        return int32_t(ZA_OK);
    });
}
