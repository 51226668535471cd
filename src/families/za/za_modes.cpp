#include "families/za/za_modes.h"

#include <algorithm>
#include <cstring>

#include "device/camera_context.h"
#include "device/dev_link.h"
#include "device/device_handle.h"
#include "families/common_mode_ops.h"
#include "families/set_mode_lock.h"
#include "families/za/za_program.h"
#include "families/za/za_registers.h"
#include "platform/held_mutex.h"
#include "platform/pal.h"
#include "w5api/w5status.h"

namespace {

// The camera's packet; the compatibility call that could report another always refuses.
constexpr uint32_t kPacketBytes = 4640;
constexpr uint32_t kPacketHeader = 32;
constexpr uint32_t kMinLines = 32;
constexpr uint32_t kBitsPerPixel = 12;
constexpr uint32_t kLoadWaitMs = 5; // the worker polls between its buffers
constexpr uint32_t kEntriesPerWrite = 4;
constexpr uint32_t kBankOffset = 0x40;
constexpr DWORD kSavedEntryDelayMs = 2;
constexpr uint32_t kMaxFields = 2, kMaxBinning = 16, kReadoutSchemes = 4;

// Mode descriptors over the recorded size: width (Hrecord + add) / div, height Vrecord x mul /
// div.
constexpr struct {
    uint32_t cxAdd, cxDiv, cyMul, cyDiv;
    int32_t fields, binning, mosaic, readout;
} kModes[] = {
    {0, 2, 1, 1, 1, 2, 1, 0}, {0, 1, 2, 1, 2, 1, 1, 2}, {0, 1, 2, 1, 2, 1, 1, 3}, {0, 2, 1, 1, 2, 2, 1, 2},
    {2, 3, 2, 3, 2, 3, 1, 2}, {0, 4, 1, 2, 2, 4, 1, 2}, {0, 2, 1, 1, 1, 2, 0, 1}, {0, 4, 1, 2, 1, 4, 0, 1},
    {0, 6, 1, 3, 1, 6, 0, 1}, {0, 6, 1, 3, 1, 6, 3, 0},
};

bool HasProfile(const ZaProfileKeys& k) {
    return k.Htotal > 0 && k.Vtotal > 0 && k.Fields > 0 && k.Hrecord > 0 && k.Vrecord > 0 && k.Vorigin >= 0;
}

// The trigger mode's word for the control register.
// Read while a caller may set the trigger: the loader runs on the camera status thread.
uint32_t ControlWord(_CAMERA* cam) {
    switch (Shared(cam->sensor.triggerMode).load()) {
    case 1:
        return Shared(cam->sensor.triggerInverted).load() ? 12 : 28;
    case 3:
        return 6;
    case 4:
        return 44;
    default:
        return 0;
    }
}

int32_t WriteBlock(DeviceHandle* h, uint32_t address, const void* data, uint32_t length) {
    uint8_t bytes[kEntriesPerWrite * sizeof(ZaTgEntry)];
    std::memcpy(bytes, data, length);
    return h->ops.zaWriteBlock(h, address, length, bytes);
}

} // namespace

int32_t za_GetModeDescriptor(DeviceHandle*, _CAMERA* cam, uint32_t mode, ZAMODE* out) {
    const ZaProfileKeys& k = cam->za.keys;
    if (mode >= std::size(kModes) || out == nullptr || k.Hrecord <= 0 || k.Vrecord <= 0)
        return ZA_ERR_INVALID_ARGUMENT;
    const auto& m = kModes[mode];
    const uint32_t h = uint32_t(k.Hrecord), v = uint32_t(k.Vrecord);
    *out = ZAMODE{.dwCx = int32_t((h + m.cxAdd) / m.cxDiv),
                  .dwCy = int32_t(v * m.cyMul / m.cyDiv),
                  .dwFields = m.fields,
                  .dwBinX = m.binning,
                  .dwBinY = m.binning,
                  .zaMosaic = m.mosaic,
                  .dwRDO = m.readout};
    return ZA_OK;
}

int32_t za_SetMode(DeviceHandle* h, _CAMERA* cam, uint32_t exposure, uint32_t mode, ZAMODE* desc, uint32_t x,
                   uint32_t y, uint32_t width, uint32_t height) {
    ZaCameraWords& z = cam->za;
    const ZaProfileKeys& k = z.keys;
    if (desc == nullptr || !HasProfile(k) || desc->dwFields < 1 || uint32_t(desc->dwFields) > kMaxFields ||
        desc->dwBinY < 1 || uint32_t(desc->dwBinY) > kMaxBinning || desc->dwRDO < 0 ||
        uint32_t(desc->dwRDO) >= kReadoutSchemes)
        return ZA_ERR_INVALID_ARGUMENT;
    const SetModeLock lock(h);
    if (!lock.held()) return ZA_ERR_TIMEOUT;
    z.packetBytes = kPacketBytes;
    z.headerBytes = kPacketHeader;
    (void)StoreModeRequest(cam, exposure, mode, x, y, width, height);

    ZaModeRecord& r = z.record[(1 - z.loadedBank) & 1];
    r = ZaModeRecord{};
    if (width != 0 && height != 0) {
        r.x = int32_t(x), r.width = int32_t(width), r.y = int32_t(y), r.height = int32_t(height);
    } else {
        r.width = desc->dwCx, r.height = desc->dwCy;
    }
    // Lines per field and lines swept before the window; unsigned as the camera counts.
    const uint32_t f = uint32_t(desc->dwFields), b = uint32_t(desc->dwBinY);
    const uint32_t V = uint32_t(k.Vtotal), F = uint32_t(k.Fields);
    uint32_t M = ((uint32_t(r.height) + f - 1) / f + (uint32_t(k.Vorigin) + f + V - uint32_t(k.Vrecord) - 1) / f) & ~1u;
    M = std::min(std::max(M, kMinLines), V * F / b / f);
    const uint32_t K = std::min(((uint32_t(r.y) & ~1u) + f - 1) * b / F, V - b * f * M / F);

    r.exposure = double(exposure) / 1000000.0;
    r.mode = int32_t(mode);
    r.binX = desc->dwBinX;
    r.binY = desc->dwBinY;
    r.fields = desc->dwFields;
    r.bitsPerPixel = kBitsPerPixel;
    r.mosaic = desc->zaMosaic;
    r.readout = desc->dwRDO;
    r.lineLength = k.Htotal;
    r.skipLines = int32_t(K);
    r.lines = int32_t(M);
    r.binX2 = 1;
    r.swBinY = desc->dwBinY;
    r.bitsPerSample = kBitsPerPixel;
    cam->zf.setModeCount = 0;
    (void)za::SetMode2Device(h, cam, int32_t(f), desc->dwRDO, int32_t(b));
    // Running free, the program is loaded at the next poll and takes over at a frame's end:
    // the change needs no wait. A trigger mode's program replaces the waiting one at once, and
    // a trigger sent before that would start the old program's frame, which the reload then
    // stops: the change is complete once the loader has written it, which the camera status
    // thread is woken to do.
    if (za::TriggeredMode(Shared(cam->sensor.triggerMode).load())) {
        ResetEvent(h->link->locks.setModeEvent);
        SetEvent(h->link->locks.statusWake);
    } else {
        SetEvent(h->link->locks.setModeEvent);
    }
    return ZA_OK;
}

int32_t za_LoadTG(DeviceHandle* h, _CAMERA* cam) {
    if (h->link == nullptr) return ZA_ERR_NO_CONTEXT;
    // Shared with the mode requests and the other poller.
    const HeldMutex lock(h->link->locks.timingGeneratorMutex, kLoadWaitMs);
    if (!lock.held()) return ZA_ERR_TIMEOUT;
    ZaCameraWords& z = cam->za;
    if (z.programReady == 0) return ZA_ERR_INVALID_ARGUMENT;
    uint32_t a;
    const bool full = z.fullReload != 0;
    if (full) {
        z.loading = 1;
        (void)h->ops.zaWriteQlet(h, za::kRegControl, za::kControlStop);
        // Both records describe the new mode: the data go on to name record 1 until the stream
        // shows bank 0, where the program goes, and then record 0. Copied only into the record
        // the data named, a second full reload before any data (settings changed while the
        // acquisition stood still in a trigger mode) left record 0 with the mode before, and
        // every field of the new program then came as of the wrong settings.
        const ZaModeRecord loaded = z.record[(1 - z.loadedBank) & 1];
        z.record[0] = z.record[1] = loaded;
        Shared(z.dataRecord).store(1);
        a = 1;
    } else {
        // The running program may only be redirected once the data come from it.
        if (z.loadedBank != Shared(z.dataRecord).load()) return ZA_ERR_INVALID_ARGUMENT;
        z.loading = 1;
        a = z.loadedBank & 1;
    }
    const uint32_t bank = a ^ 1;
    z.loadedBank = bank;
    const uint32_t c = bank != 0 ? kBankOffset : 0;

    uint8_t start[16] = {};
    start[4] = start[5] = 0xFF;
    if (bank != 0) start[6] = 0x80;
    (void)WriteBlock(h, za::kBankStart[bank], start, sizeof start);

    const uint32_t count = std::min(z.programCount, kZaBankEntries);
    if (bank != 0)
        for (uint32_t i = 0; i < count; ++i) {
            ZaTgEntry& e = z.program[i];
            if (e.word[3] & 0x8000) e.word[3] |= 0x4000;
            e.word[2] |= kBankOffset;
        }
    for (uint32_t first = 0; first < count; first += kEntriesPerWrite) {
        const uint32_t n = std::min(kEntriesPerWrite, count - first);
        (void)WriteBlock(h, za::kTgProgram + 8 * (c + first), &z.program[first], n * sizeof(ZaTgEntry));
    }

    if (full) {
        z.controlWord = ControlWord(cam);
        (void)h->ops.zaWriteQlet(h, za::kRegControl, z.controlWord);
        if (za::TriggeredMode(Shared(cam->sensor.triggerMode).load())) {
            Sleep(kSavedEntryDelayMs);
            (void)WriteBlock(h, za::kTgProgram, &z.savedEntry0, sizeof z.savedEntry0);
        }
        z.fullReload = 0;
    } else {
        // The running program's last entry jumps to the start of the bank just written.
        const uint8_t jump[3] = {uint8_t(c), 0x80, 0};
        (void)WriteBlock(h, za::kTgProgram + 4 + 8 * (z.lastEntry % (kZaBanks * kZaBankEntries)), jump, sizeof jump);
    }
    z.programReady = 0;
    z.loading = 0;
    z.lastEntry = count > 0 ? c + count - 1 : c;
    SetEvent(h->link->locks.setModeEvent);
    return ZA_OK;
}
