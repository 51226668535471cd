/*
 * Converts gains to AFE codes, keeps the adjustable settings in the camera context and drives the
 * camera's raw registers through the handle's transport table. Extension setters change only the
 * context, in the record of the mode in force or in the zf words. Readiness is judged on the
 * context's copy of the status block, so ReadStatusBlock has to run before StatusReady means
 * anything current.
 */
#include "families/zf/zf_slots.h"

#include <algorithm>
#include <cstring>

#include "device/camera_context.h"
#include "device/device_handle.h"
#include "families/camera_time.h"
#include "families/extension_ids.h"
#include "families/zf/zf_registers.h"
#include "platform/pal.h"
#include "platform/trace.h"
#include "transport/streaming_glue.h"
#include "w5api/w5status.h"

namespace {

// With the 10 ms pauses, waiting for a camera that stays busy ends after about 200 ms.
constexpr uint32_t kPingReads = 20;
constexpr DWORD kPingPauseMs = 10;
constexpr uint32_t kPacketHeader = 16;

uint32_t GainIndex(const _CAMERA* cam) {
    return std::min<uint32_t>(cam->gainIndex, 3);
}

// The fine code of a gain already shifted by the coarse step.
uint32_t FineCode(double g) {
    // Adding 0.5 rounds to the nearest code: a shifted gain of 10 gives 4.25 * 27.93 = 118.7, so
    // 119. Gains up to 5.75 give 0.
    const double v = std::max(0.0, (g - 5.75) * 27.93);
    return std::min<uint32_t>(uint32_t(v + 0.5), 1023);
}

// A pending hardware reset counts as not ready, whatever the status bits say.
bool ReadyNow(const _CAMERA* cam) {
    return zf::StatusReady(cam) && cam->zf.resetRequest != 1;
}

} // namespace

namespace zf {

tMODE& ModeInForce(_CAMERA* cam) {
    // A mode number past the table yields the last record instead of reading beyond it. The
    // reference is into the context, so writes through it change the profile.
    return cam->profile.Mode[std::min<uint32_t>(cam->currentMode, kModeRecords - 1)];
}

int32_t WriteCommandByte(DeviceHandle* h, uint8_t command) {
    return h->ops.zaWriteBlockRaw(h, kRawHigh, kBitCommand, 1, &command);
}

int32_t WriteBitCommand(DeviceHandle* h, uint8_t bit, bool on) {
    // Control bit 5 becomes 0x85 to switch it on and 0x05 to switch it off.
    return WriteCommandByte(h, uint8_t((bit & 0x7F) | (on ? kBitSet : 0)));
}

int32_t SelectChunk(DeviceHandle* h, _CAMERA* cam, uint32_t select) {
    // The register takes a single byte, so select must stay below 32; 24 is written as 192.
    uint8_t select8 = uint8_t(select * 8);
    if (int32_t r = h->ops.zaWriteBlockRaw(h, kRawHigh, kChunkSelect, 1, &select8)) return r;
    ZfCameraWords& z = cam->zf;
    z.chunkSelect = select8;
    uint32_t chunk = 0;
    // The size is asked for after the select is written, since it depends on it. On an error
    // chunkBytes and payload keep their former values.
    if (int32_t r = zaGetStreamingChunkSize(h, &chunk)) return r;
    z.chunkBytes = chunk;
    z.payload = chunk > kPacketHeader ? chunk - kPacketHeader : 0;
    return ZA_OK;
}

uint32_t LinkChunkSelect(DeviceHandle* h) {
    constexpr uint32_t kDefaultSelect = 24;
    uint8_t word[4] = {};
    if (h->ops.zaReadBlockRaw(h, kRawHigh, kLinkWord, sizeof word, word) != ZA_OK) return kDefaultSelect;
    const uint32_t link = word[0] & 0x3Fu;
    // Link values below 7 count as 7, giving 29; each further 12 steps lower the select by one,
    // down to 24 for 63. For 22 it is 29 - 24 / 12 = 27.
    const uint32_t select = 29 - (std::max(link, 7u) + 2) / 12;
    return select != 0 ? select : kDefaultSelect;
}

void SetCycleTimerOffset(DeviceHandle* h, _CAMERA* cam) {
    uint8_t cycle[4] = {};
    (void)h->ops.zaReadBlockRaw(h, kRawHigh, kCycleTimer, sizeof cycle, cycle);
    uint32_t word = 0;
    std::memcpy(&word, cycle, sizeof word);
    // Host time is taken after the read, so the duration of the transfer is part of the offset.
    cam->timeOffset = RDTSC(0) - CYCLE_TIMES(word);
}

int32_t ReadStatusBlock(DeviceHandle* h, _CAMERA* cam) {
    return h->ops.zaReadBlockRaw(h, kRawHigh, kStatusBlock, kStatusBytes, cam->zf.status);
}

bool StatusReady(const _CAMERA* cam) {
    return (cam->zf.status[0] & 0x50) != 0;
}

} // namespace zf

ZfGainCodes zf_setGain(const _CAMERA* cam, double gain) {
    const tCCDPARAMS& p = cam->profile.params;
    // std::clamp requires MinGain not to exceed MaxGain, so the profile has to keep them in order.
    double g1 = std::clamp(gain, p.MinGain, p.MaxGain);
    double g2 = std::clamp(double(cam->zf.gainOffset) + gain, p.MinGain, p.MaxGain);
    // Both fine codes share one coarse step, so the lower gain chooses it. For gain 10 within the
    // limits and offset 0, m is 5: below 5.749, but 7.1 with 2.1 added, hence coarse 2 and fine
    // code 38.
    const double m = std::min(g1, g2) - 5;
    g1 -= 5;
    g2 -= 5;
    ZfGainCodes codes{};
    double add = 7.7;
    if (m >= 5.749) {
        codes.coarse = 3;
        add = 0;
    } else if (m + 2.1 >= 5.749) {
        codes.coarse = 2;
        add = 2.1;
    } else if (m + 5.0 >= 5.749) {
        codes.coarse = 1;
        add = 5.0;
    }
    codes.fine = FineCode(g1 + add);
    codes.fineWithOffset = FineCode(g2 + add);
    return codes;
}

int32_t zf_AFE_Write(DeviceHandle* h, _CAMERA*, const uint8_t* word) {
    uint8_t bytes[zf::kAfeWordBytes];
    std::copy_n(word, zf::kAfeWordBytes, bytes);
    return h->ops.zaWriteBlockRaw(h, zf::kRawHigh, zf::kAfeWord, zf::kAfeWordBytes, bytes);
}

int32_t zf_SetExtention(DeviceHandle*, _CAMERA* cam, uint32_t id, uint32_t value) {
    const tCCDPARAMS& p = cam->profile.params;
    switch (id) {
    case ZA_EXT_VSUB:
        // Vsub and gain go to the entry gainIndex selects, so a caller sets ZA_EXT_GAIN_INDEX
        // first to reach another entry. Vsub is stored without limits, unlike the gain.
        zf::ModeInForce(cam).Vsub[GainIndex(cam)] = FromFixed16(value);
        return ZA_OK;
    case ZA_EXT_GAIN:
        zf::ModeInForce(cam).Gain[GainIndex(cam)] = std::clamp(FromFixed16(value), p.MinGain, p.MaxGain);
        return ZA_OK;
    case ZA_EXT_GAIN_OFFSET:
        cam->zf.gainOffset = value;
        return ZA_OK;
    case ZA_EXT_DATA_BITS:
        // An unsupported depth leaves the old one in place and still returns ZA_OK.
        if (IsDataBitsValue(value)) cam->zf.dataBits = value;
        return ZA_OK;
    case ZA_EXT_GAIN_INDEX:
        // A mode record holds four gains, whatever the profile's GainCnt says.
        if (p.GainCnt >= 0 && value <= uint32_t(p.GainCnt) && value <= 3) cam->gainIndex = value;
        return ZA_OK;
    default:
        return ZA_ERR_INVALID_ARGUMENT;
    }
}

int32_t zf_GetExtention(DeviceHandle* h, _CAMERA* cam, uint32_t id, uint32_t* value) {
    switch (id) {
    case ZA_EXT_VSUB:
        *value = uint32_t(zf::ModeInForce(cam).Vsub[GainIndex(cam)] * 65536.0);
        return ZA_OK;
    case ZA_EXT_GAIN:
        *value = uint32_t(zf::ModeInForce(cam).Gain[GainIndex(cam)] * 65536.0);
        return ZA_OK;
    case ZA_EXT_GAIN_OFFSET:
        *value = cam->zf.gainOffset;
        return ZA_OK;
    case ZA_EXT_DATA_BITS:
        *value = cam->zf.dataBits;
        return ZA_OK;
    case ZA_EXT_GAIN_INDEX:
        *value = cam->gainIndex;
        return ZA_OK;
    // This is the one id answered by the camera; the others come from the context.
    case ZA_EXT_FW_REGISTER:
        return h->ops.zaReadBlockRaw(h, zf::kRawHigh, zf::kFirmware, 4, value);
    default:
        return ZA_ERR_INVALID_ARGUMENT;
    }
}

int32_t zf_SetLED(DeviceHandle* h, _CAMERA*, uint32_t led, uint32_t) {
    return h->ops.zaWriteQlet(h, zf::kRegLed, led);
}

int32_t zf_PingTrigger(DeviceHandle* h, _CAMERA* cam) {
    uint32_t count = 0;
    for (;;) {
        if (zf::ReadStatusBlock(h, cam) != ZA_OK) {
            W5_TRACE(4, "Ping read error\r\n");
            break;
        }
        if (count == kPingReads) {
            W5_TRACE(4, "Ping timeout\r\n");
            return ZA_ERR_TRIGGER;
        }
        ++count;
        if (ReadyNow(cam)) break;
        // The camera status thread may refresh the copy meanwhile.
        Sleep(kPingPauseMs);
        // Tests the shared copy again without another transfer, which can save a round.
        if (ReadyNow(cam)) break;
    }
    if (count == kPingReads) return ZA_ERR_TRIGGER;
    // The trigger is a pulse: the bit is set, then cleared so that the next call can raise it
    // again.
    zf::WriteBitCommand(h, zf::kSoftwareTrigger, true);
    zf::WriteBitCommand(h, zf::kSoftwareTrigger, false);
    W5_TRACE(1, "Ping %d\r\n", int(count));
    return ZA_OK;
}

int32_t zf_IsReady(DeviceHandle* h, _CAMERA* cam) {
    if (zf::ReadStatusBlock(h, cam) != ZA_OK) {
        W5_TRACE(4, "zaReadBlockRaw error\r\n");
        return 0;
    }
    // Unlike zf_PingTrigger, this does not consider a pending reset request.
    return zf::StatusReady(cam) ? 1 : 0;
}

int32_t zf_ResetCamera(DeviceHandle* h, _CAMERA*) {
    return h->ops.zaWriteQlet(h, zf::kRegCameraReset, 0);
}

int32_t zf_ResetHardware(DeviceHandle*, _CAMERA* cam) {
    // Nothing is sent to the camera here; while the request is 1, ReadyNow reports false.
    cam->zf.resetRequest = 1;
    return ZA_OK;
}
