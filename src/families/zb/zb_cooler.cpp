#include "families/zb/zb_cooler.h"

#include <algorithm>
#include <cmath>

#include "device/camera_context.h"
#include "device/context_use.h"
#include "device/device_handle.h"
#include "families/zf/zf_registers.h"
#include "families/zf/zf_slots.h"
#include "platform/trace.h"
#include "w5api/w5status.h"

namespace {

// The cooler's registers (raw addresses, high part 0xFFFF): its status block shares the
// address of the zf status block; the parameter sets go to the camera and the cooler side.
constexpr uint32_t kSetAddresses[kZbSets] = {0xFF003E, 0xFF803E};
constexpr uint32_t kStatusBytes = 2 * kZbStatusWords;
constexpr uint32_t kSetBytes = 2 * kZbParameters;

constexpr uint32_t kHsWords = 3;  // words of a LOC triple
constexpr uint32_t kHsGroups = 5; // H1LOC, H2LOC, HLLOC, RGLOC, SHLOC
constexpr uint32_t kHsEntries = 4;
constexpr uint32_t kHdsWords = 6;
constexpr uint32_t kPhaseBits = 0x3F;

// The status words the temperature ids report, with their offset (-1: none).
struct TemperatureWord {
    int word;
    int offset;
};
constexpr TemperatureWord kTemperatures[] = {{1, 0}, {2, 1}, {3, 2}, {4, 3}, {5, 4}, {7, -1}, {8, -1}, {9, 7}};
static_assert(std::size(kTemperatures) == ZA_EXT_TEMPERATURE_7 - ZA_EXT_TEMPERATURE_0 + 1);

bool Within(uint32_t id, uint32_t first, uint32_t last) {
    return id >= first && id <= last;
}

int32_t WriteSet(DeviceHandle* h, const _CAMERA* cam, int set) {
    uint8_t bytes[kSetBytes];
    for (int i = 0; i < kZbParameters; ++i) {
        const auto v = uint16_t(cam->zb.sets[set][i]);
        bytes[2 * i] = uint8_t(v);
        bytes[2 * i + 1] = uint8_t(v >> 8);
    }
    return h->ops.zaWriteBlockRaw(h, zf::kRawHigh, kSetAddresses[set], kSetBytes, bytes);
}

// A reading in 0.01 degC with its offset; a reading of 0 (no sensor) stays 0.
int32_t Temperature(const ZbCameraWords& z, const TemperatureWord& t) {
    const int32_t raw = z.status[t.word];
    if (raw == 0 || t.offset < 0) return raw;
    // The offsets come from a file: a wild one must not overflow the conversion.
    const double offset = std::clamp(z.offsets[t.offset] * 100, -2147483648.0, 2147483647.0);
    return int32_t(int64_t(raw) + int64_t(std::isnan(offset) ? 0 : offset));
}

// The word of an HS-set id in the extended HS set of the mode in force; null when the mode
// names no such set.
int32_t* HsWord(_CAMERA* cam, uint32_t id) {
    const int32_t set = zf::ModeInForce(cam).HSSEL;
    if (set < 0 || set >= kProfileTableEntries) return nullptr;
    tHSSETX& x = cam->profile.afe.HSX[set];
    const uint32_t k = std::min(cam->zb.hsCursor, kHsEntries - 1);
    if (Within(id, ZA_EXT_HDS_0, ZA_EXT_HDS_5)) return &x.HDS[k][id - ZA_EXT_HDS_0];
    static constexpr int32_t (tHSSETX::*kGroups[kHsGroups])[kHsEntries][kHsWords] = {
        &tHSSETX::H1LOC, &tHSSETX::H2LOC, &tHSSETX::HLLOC, &tHSSETX::RGLOC, &tHSSETX::SHLOC};
    const uint32_t i = id - ZA_EXT_H1LOC_0;
    return &(x.*kGroups[i / kHsWords])[k][i % kHsWords];
}

bool IsHsId(uint32_t id) {
    return Within(id, ZA_EXT_H1LOC_0, ZA_EXT_H1LOC_0 + kHsGroups * kHsWords - 1) ||
           Within(id, ZA_EXT_HDS_0, ZA_EXT_HDS_0 + kHdsWords - 1);
}

int16_t& Parameter(_CAMERA* cam, uint32_t id) {
    const uint32_t i = id - ZA_EXT_COOLER_PARAM_0;
    return cam->zb.sets[i / kZbParameters][i % kZbParameters];
}

} // namespace

int32_t zb_Cooler(DeviceHandle* h, _CAMERA* cam) {
    uint8_t block[kStatusBytes];
    if (int32_t r = h->ops.zaReadBlockRaw(h, zf::kRawHigh, zf::kStatusBlock, kStatusBytes, block)) {
        W5_TRACE(1, "Cooler camera status\r\n");
        return r;
    }
    for (int i = 0; i < kZbStatusWords; ++i) cam->zb.status[i] = int16_t(block[2 * i] | block[2 * i + 1] << 8);
    if (!cam->zf.cooling.on) {
        (void)zf::WriteBitCommand(h, zf::kPeltierDisabled, true);
        return ZA_OK;
    }
    // Both sets go out every step, so a changed parameter reaches the camera within a poll.
    int32_t result = WriteSet(h, cam, 0);
    if (result == ZA_OK) result = WriteSet(h, cam, 1);
    (void)zf::WriteBitCommand(h, zf::kPeltierDisabled, false);
    return result;
}

int32_t zb_GetTemperatureEx(DeviceHandle* h, float* housing, float* chip) {
    const ContextUse use(h);
    if (use.cam == nullptr) return ZA_ERR_NO_CONTEXT;
    if (housing == nullptr || chip == nullptr) return ZA_ERR_INVALID_ARGUMENT;
    const ZbCameraWords& z = use.cam->zb;
    *housing = float(z.status[3] + z.offsets[2] * 100) / 100;
    *chip = float(z.status[1] + z.offsets[0] * 100) / 100;
    W5_TRACE(1, "za40GetTemperatureEx : Thousing=%3.1f, Tchip=%3.1f\n", double(*housing), double(*chip));
    return ZA_OK;
}

int32_t zb_SetExtention(DeviceHandle* h, _CAMERA* cam, uint32_t id, uint32_t value) {
    if (Within(id, ZA_EXT_COOLER_PARAM_0, ZA_EXT_COOLER_PARAM_21)) {
        Parameter(cam, id) = int16_t(value);
        return ZA_OK;
    }
    if (id == ZA_EXT_HS_SET) {
        if (value >= kHsEntries) return ZA_ERR_INVALID_ARGUMENT;
        cam->zb.hsCursor = value;
        return ZA_OK;
    }
    if (IsHsId(id)) {
        int32_t* word = HsWord(cam, id);
        if (word == nullptr) return ZA_ERR_INVALID_ARGUMENT;
        *word = int32_t(value);
        return ZA_OK;
    }
    if (Within(id, ZA_EXT_DOUT_PHASE_0, ZA_EXT_DOUT_PHASE_1)) {
        cam->profile.afe.DOutPhase[id - ZA_EXT_DOUT_PHASE_0] = int32_t(value & kPhaseBits);
        return ZA_OK;
    }
    if (id == ZA_EXT_SYNC_POS) {
        tMODE& mode = zf::ModeInForce(cam);
        mode.SynPos = mode.Hsync0 = int32_t(value);
        return ZA_OK;
    }
    return zf_SetExtention(h, cam, id, value);
}

int32_t zb_GetExtention(DeviceHandle* h, _CAMERA* cam, uint32_t id, uint32_t* value) {
    if (Within(id, ZA_EXT_COOLER_PARAM_0, ZA_EXT_COOLER_PARAM_21)) {
        *value = uint16_t(Parameter(cam, id));
        return ZA_OK;
    }
    if (Within(id, ZA_EXT_TEMPERATURE_0, ZA_EXT_TEMPERATURE_7)) {
        *value = uint32_t(Temperature(cam->zb, kTemperatures[id - ZA_EXT_TEMPERATURE_0]));
        return ZA_OK;
    }
    if (id == ZA_EXT_HS_SET) return ZA_ERR_INVALID_ARGUMENT;
    if (IsHsId(id)) {
        const int32_t* word = HsWord(cam, id);
        if (word == nullptr) return ZA_ERR_INVALID_ARGUMENT;
        *value = uint32_t(*word);
        return ZA_OK;
    }
    if (Within(id, ZA_EXT_DOUT_PHASE_0, ZA_EXT_DOUT_PHASE_1)) {
        *value = uint32_t(cam->profile.afe.DOutPhase[id - ZA_EXT_DOUT_PHASE_0]);
        return ZA_OK;
    }
    if (id == ZA_EXT_SYNC_POS) {
        *value = uint32_t(zf::ModeInForce(cam).Hsync0);
        return ZA_OK;
    }
    return zf_GetExtention(h, cam, id, value);
}
