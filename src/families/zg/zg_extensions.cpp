// The zg extensions: sensor options and the calibration state the sensor layer reads, the
// debounce and sensor registers behind the camera's SPI, and the camera's identity words.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "device/camera_context.h"
#include "device/dev_link.h"
#include "families/extension_ids.h"
#include "families/family_runtime.h"
#include "families/zg/zg_calibration.h"
#include "families/zg/zg_extensions.h"
#include "families/zg/zg_registers.h"
#include "families/zg/zg_usb30_record.h"
#include "transport/transport_calls.h"
#include "transport/usb30/usb30_spi.h"
#include "w5api/w5status.h"

namespace {

constexpr uint32_t kDebounceControl = 5; // FPGA register: bit 15 enable, bit 14 polarity, bits 0-12 T0
constexpr uint32_t kDebounceT1 = 6;
// The three masks share one register without overlapping, and bit 13 belongs to none of them.
// Hence each setting must leave the bits of the others as they are.
constexpr uint16_t kDebounceEnable = 0x8000;
constexpr uint16_t kDebouncePolarity = 0x4000;
constexpr uint16_t kDebounceTime = 0x1FFF;
constexpr uint32_t kSysRegister = 0x0E;
constexpr int kSensorFraming = 0; // two data bytes

// Low byte first, the reverse of the split in WriteSensorRegister: the bytes 0x34, 0x12 give
// 0x1234.
uint16_t Word(const uint8_t (&b)[2]) {
    return uint16_t(b[0] | b[1] << 8);
}

int32_t WriteFpga(Usb30Device& d, uint32_t reg, uint16_t value) {
    return zg::WriteFpga(d, reg, value) ? ZA_ERR_WRITE : ZA_OK;
}

// Read-modify-write of the bits under mask; a failed read counts as 0.
int32_t UpdateFpga(Usb30Device& d, uint32_t reg, uint16_t mask, uint16_t bits) {
    uint16_t value = 0;
    if (zg::ReadFpga(d, reg, value)) value = 0;
    // Bits outside the mask survive: with 0x8010 in the register, setting the polarity bit gives
    // 0xC010, so the enable bit and the time remain.
    return WriteFpga(d, reg, uint16_t((value & ~mask) | (bits & mask)));
}

// Only the four debounce ids may come here, because the default case treats any other id as the
// polarity.
int32_t Debounce(DeviceHandle* h, uint32_t id, uint32_t value) {
    Usb30Device* d = ZgUsb30(h);
    if (d == nullptr) return ZA_ERR_NOT_SUPPORTED;
    // Longer times are cut to 13 bits, not clamped: 0x2001 becomes 1.
    const uint16_t time = uint16_t(value & kDebounceTime);
    switch (id) {
    case ZA_EXT_DEBOUNCE_ENABLE:
        // Tests the whole value and not the cut time, so 0x2000 still switches the debounce on.
        return UpdateFpga(*d, kDebounceControl, kDebounceEnable, value ? kDebounceEnable : 0);
    case ZA_EXT_DEBOUNCE_T0:
        return UpdateFpga(*d, kDebounceControl, kDebounceTime, time);
    case ZA_EXT_DEBOUNCE_T1:
        // This register is written whole, without a read first, so its upper three bits become 0.
        return WriteFpga(*d, kDebounceT1, time);
    default: // polarity
        return UpdateFpga(*d, kDebounceControl, kDebouncePolarity, value ? kDebouncePolarity : 0);
    }
}

// Sends the low 16 bits of value to the device chosen earlier through ZA_EXT_REG_SELECT, which is
// a plain word of the context.
int32_t WriteSensorRegister(DeviceHandle* h, const _CAMERA* cam, uint32_t value) {
    Usb30Device* d = ZgUsb30(h);
    if (d == nullptr) return ZA_ERR_NOT_SUPPORTED;
    const uint8_t b[2] = {uint8_t(value), uint8_t(value >> 8)};
    return WriteSPIDevice(*d, cam->zgExt.spiDevice, b, 2, kSpiSensor, kSensorFraming) ? ZA_ERR_WRITE : ZA_OK;
}

int32_t ReadSensorRegister(DeviceHandle* h, const _CAMERA* cam, uint32_t* value) {
    Usb30Device* d = ZgUsb30(h);
    if (d == nullptr) return ZA_ERR_NOT_SUPPORTED;
    uint8_t b[2] = {};
    // On a failed read the caller's value is left untouched.
    if (ReadSPI(*d, cam->zgExt.spiDevice, b, 2, kSpiSensor, kSensorFraming)) return ZA_ERR_READ;
    *value = Word(b);
    return ZA_OK;
}

// The frequency range: a changed range resizes the table in its layout.
void SetRange(_CAMERA* cam, int word, uint32_t value) {
    // word is 0 for the minimum and 1 for the maximum.
    cam->sensor.calibFreq[word] = uint16_t(value);
    // This zeroes the entries, so the range has to be set before any entry value. A range that is
    // empty in between also loses the layout: with 10 to 50, setting the minimum to 60 drops the
    // table, and a maximum of 90 afterwards does not bring it back. Only setting the step again,
    // or reading a table record, does.
    ZgRebuildTable(cam, cam->zgExt.tableWords);
}

void SelectFrequency(_CAMERA* cam, uint32_t words, uint32_t value) {
    const uint16_t* f = cam->sensor.calibFreq;
    // A frequency outside the range, or meant for the other layout, is ignored and the earlier
    // selection stays.
    if (cam->zgExt.tableWords != words || value < f[0] || value > f[1]) return;
    // Stored first, because ZgSelectedEntry finds the entry from this word.
    cam->zgExt.selectedFreq = uint16_t(value);
    // The entry records the selected frequency itself, not the start of its step: with 10 to 50 in
    // steps of 10, selecting 25 writes 25 into entry 1.
    if (uint16_t* e = ZgSelectedEntry(cam, words)) e[0] = uint16_t(value);
}

// Entry values: table A holds A and B at words 1 and 2, table B also C at word 3.
struct EntryValue {
    // The layout the id belongs to; ZgSelectedEntry finds nothing when the table has the other
    // one.
    uint32_t words;
    int index;
};
// Needs the ids of each group to be consecutive. The added 1 skips the frequency in word 0, so the
// id of A gives index 1 and the id of B index 2. When the result is false, out is not filled.
bool EntryValueOf(uint32_t id, EntryValue& out) {
    switch (id) {
    case ZA_EXT_CALIB_VALUE_A:
    case ZA_EXT_CALIB_VALUE_B:
        out = {kZgTableA, int(id - ZA_EXT_CALIB_VALUE_A) + 1};
        return true;
    case ZA_EXT_CALIB8_VALUE_A:
    case ZA_EXT_CALIB8_VALUE_B:
    case ZA_EXT_CALIB8_VALUE_C:
        out = {kZgTableB, int(id - ZA_EXT_CALIB8_VALUE_A) + 1};
        return true;
    default:
        return false;
    }
}

bool IsCalibFloat(uint32_t id) {
    return id >= ZA_EXT_CALIB_FLOAT_0 && id <= ZA_EXT_CALIB_FLOAT_3;
}

void SetCalibFloat(_CAMERA* cam, uint32_t id, double value) {
    const uint32_t k = id - ZA_EXT_CALIB_FLOAT_0;
    cam->sensor.calibFloat[k] = float(value);
    // Each value marks its own bit. Once all four are set the mask is 15, which the profile writer
    // requires before it stores them.
    cam->sensor.calibFloatMask |= 1u << k;
}

// Offset of the delivered field's window in the sensor: with the raw modes, the origin of the
// base record of the mode in force less the field's active start. 45 without a delivered field.
int32_t DarkOffset(DeviceHandle* h, _CAMERA* cam, uint32_t id, int32_t& out) {
    // The pointers are tested from the outside in, since each test reads through the one before
    // it.
    if (!Shared(cam->acquisitionRunning).load() || h->link == nullptr ||
        h->link->runtime == nullptr || h->link->runtime->field.current.data == nullptr)
        return ZA_ERR_NOT_ACQUIRING;
    const tMODE& field = h->link->runtime->field.current.xmode.mode;
    const bool x = id == ZA_EXT_DARK_OFFSET_X;
    if (cam->rawModes) {
        // A mode number past the table falls back to the last record.
        const tMODE& base = cam->profile.Mode[std::min<uint32_t>(cam->currentMode, kModeRecords - 1)];
        // The difference may be negative: an origin of 16 less an active start of 24 gives -8.
        // zg_GetExtention passes that on as 0xFFFFFFF8, so its caller has to read the value as
        // signed; the double getter returns -8.
        out = x ? base.Horigin - field.HactvStart : base.Vorigin - field.VactvStart;
    } else {
        out = x ? field.Horigin : field.Vorigin;
    }
    return ZA_OK;
}

bool IsDarkOffset(uint32_t id) {
    return id == ZA_EXT_DARK_OFFSET_X || id == ZA_EXT_DARK_OFFSET_Y;
}

// Extensions that keep one plain word of the context: where it is, how wide, which bits of
// the value it keeps and in which directions zg answers it.
enum Access : uint8_t { kSet = 1, kGet = 2, kBoth = 3 };
struct PlainWord {
    uint32_t id;
    uint32_t offset; // in _CAMERA
    // At most 4, because StoreWord and LoadWord copy through a 32-bit word.
    uint8_t bytes;
    bool flag; // stored as 0 or 1
    Access access;
    uint32_t mask;
};
// Offset and width are taken from the member itself, so the table follows changes to the context.
// The member's type is lost, and only integer members work: the bytes are copied without
// conversion.
#define W5_WORD(id, member, flag, access, mask)                                                              \
    PlainWord { id, uint32_t(offsetof(_CAMERA, member)), uint8_t(sizeof(static_cast<_CAMERA*>(nullptr)->member)), \
                flag, access, mask }
constexpr PlainWord kPlainWords[] = {
    W5_WORD(ZA_EXT_FRAME_OVERLAP, zgExt.frameOverlap, true, kSet, 1),
    W5_WORD(ZA_EXT_LINLOG, sensor.linLog, false, kSet, 0xFFFF),
    W5_WORD(ZA_EXT_VERTICAL_FLIP, sensor.verticalFlip, true, kSet, 1),
    W5_WORD(ZA_EXT_HORIZONTAL_FLIP, sensor.horizontalFlip, true, kSet, 1),
    W5_WORD(ZA_EXT_RAW_MODES, rawModes, true, kSet, 1),
    W5_WORD(ZA_EXT_BORDER_ENABLE, zgExt.borderEnable, true, kSet, 1),
    W5_WORD(ZA_EXT_DIRECT_UPDATE, sensor.directUpdate, false, kSet, 0xFFFFFFFF),
    W5_WORD(ZA_EXT_HDR, sensor.hdrEnable, true, kBoth, 1),
    W5_WORD(ZA_EXT_HDR_T1, sensor.hdrSlope1, false, kBoth, 0xFF),
    W5_WORD(ZA_EXT_HDR_T2, sensor.hdrSlope2, false, kBoth, 0xFF),
    W5_WORD(ZA_EXT_HDR_KNEEPOINT1, sensor.kneePoint1, false, kBoth, 0xFFFF),
    W5_WORD(ZA_EXT_HDR_KNEEPOINT2, sensor.kneePoint2, false, kBoth, 0xFFFF),
    W5_WORD(ZA_EXT_CALIB_FREQ_MAX16, sensor.calibFreq[2], false, kBoth, 0xFFFF),
    W5_WORD(ZA_EXT_CALIB_OFFSET_0, sensor.darkOffset1088, false, kBoth, 0xFFFF),
    W5_WORD(ZA_EXT_CALIB_OFFSET_1, sensor.darkOffset1089, false, kBoth, 0xFFFF),
    W5_WORD(ZA_EXT_CALIB_OFFSET_2, sensor.darkOffset1150, false, kBoth, 0xFFFF),
    W5_WORD(ZA_EXT_CALIB_OFFSET_3, sensor.darkOffset1099, false, kBoth, 0xFFFF),
    W5_WORD(ZA_EXT_CALIB_OFFSET_4, sensor.exposureThreshold, false, kBoth, 0xFFFFFFFF),
    W5_WORD(ZA_EXT_BL_OFFSET, sensor.blackLevelOffset, false, kBoth, 0x7F),
    W5_WORD(ZA_EXT_BPL_ACTIVE_AREA, zgExt.bplActiveArea, false, kBoth, 0xFFFFFFFF),
    W5_WORD(ZA_EXT_REG_SELECT, zgExt.spiDevice, false, kBoth, 0xFF),
    // Read here, set with their side effects below.
    W5_WORD(ZA_EXT_CALIB_FREQ_MIN, sensor.calibFreq[0], false, kGet, 0xFFFF),
    W5_WORD(ZA_EXT_CALIB_FREQ_MAX, sensor.calibFreq[1], false, kGet, 0xFFFF),
    W5_WORD(ZA_EXT_CALIB_FREQ_STEP, sensor.calibFreq[3], false, kGet, 0xFFFF),
    W5_WORD(ZA_EXT_CALIB_FREQ_STEP8, sensor.calibFreq[3], false, kGet, 0xFFFF),
    W5_WORD(ZA_EXT_CALIB_FREQ, zgExt.selectedFreq, false, kGet, 0xFFFF),
    W5_WORD(ZA_EXT_CALIB_FREQ8, zgExt.selectedFreq, false, kGet, 0xFFFF),
    W5_WORD(ZA_EXT_PIXEL_CLOCK, pixelClockMHz, false, kGet, 0xFFFFFFFF),
};
#undef W5_WORD

// Null also when the id is listed but not for this direction. That lets the ids marked kGet pass
// on to the setter's switch, where their side effects are.
const PlainWord* PlainWordOf(uint32_t id, Access access) {
    for (const PlainWord& w : kPlainWords)
        if (w.id == id && (w.access & access)) return &w;
    return nullptr;
}

void StoreWord(_CAMERA* cam, const PlainWord& w, uint32_t value) {
    // A flag becomes 1 for any nonzero value, even 0x100, whose lowest bit is 0. Other words are
    // cut by the mask: 0x85 with mask 0x7F is stored as 5.
    const uint32_t word = w.flag ? (value != 0 ? 1 : 0) : value & w.mask;
    std::memcpy(reinterpret_cast<uint8_t*>(cam) + w.offset, &word, w.bytes); // little-endian: the low bytes
}

uint32_t LoadWord(const _CAMERA* cam, const PlainWord& w) {
    // Starts at zero, so that the bytes a narrower member does not fill read as 0.
    uint32_t word = 0;
    std::memcpy(&word, reinterpret_cast<const uint8_t*>(cam) + w.offset, w.bytes);
    return word;
}

} // namespace

// The plain words are tried first, then the groups of consecutive ids, then the single cases. For
// a calibration table the calls must come in this order: range, step, frequency, entry values.
int32_t zg_SetExtention(DeviceHandle* h, _CAMERA* cam, uint32_t id, uint32_t value) {
    if (const PlainWord* w = PlainWordOf(id, kSet)) {
        StoreWord(cam, *w, value);
        return ZA_OK;
    }
    EntryValue entry;
    if (EntryValueOf(id, entry)) {
        // Without a table of that layout or a selected frequency in range, the value is dropped
        // and the call still succeeds.
        if (uint16_t* e = ZgSelectedEntry(cam, entry.words)) e[entry.index] = uint16_t(value);
        return ZA_OK;
    }
    if (IsCalibFloat(id)) {
        // The value is a signed number in 65536ths: 0xFFFF8000 is -32768 and gives -0.5.
        SetCalibFloat(cam, id, double(int32_t(value)) / 65536.0);
        return ZA_OK;
    }
    if (id >= ZA_EXT_BORDER_0 && id <= ZA_EXT_BORDER_7) {
        cam->zgExt.border[id - ZA_EXT_BORDER_0] = value;
        return ZA_OK;
    }
    switch (id) {
    case ZA_EXT_DATA_BITS:
        // An unsupported bit count leaves the current one in place and is not reported as an
        // error.
        if (IsDataBitsValue(value)) cam->sensor.sensorDataBits = value;
        return ZA_OK;
    case ZA_EXT_LUT_ENABLE:
        return ZA_OK;
    case ZA_EXT_DEBOUNCE_ENABLE:
    case ZA_EXT_DEBOUNCE_T0:
    case ZA_EXT_DEBOUNCE_T1:
    case ZA_EXT_DEBOUNCE_POLARITY:
        return Debounce(h, id, value);
    case ZA_EXT_RECENT_FRAME: // the worker reads it while it runs
        Shared(cam->recentFrame).store(value != 0 ? 1 : 0);
        return ZA_OK;
    case ZA_EXT_CALIB_FREQ_MIN:
    case ZA_EXT_CALIB_FREQ_MAX:
        SetRange(cam, int(id - ZA_EXT_CALIB_FREQ_MIN), value);
        return ZA_OK;
    case ZA_EXT_CALIB_FREQ_STEP:
    case ZA_EXT_CALIB_FREQ_STEP8:
        // Both ids store the same step and differ in the layout they build. The range must already
        // be valid, or no table results. Setting the step again clears the entries even when it
        // has not changed.
        cam->sensor.calibFreq[3] = uint16_t(value);
        ZgRebuildTable(cam, id == ZA_EXT_CALIB_FREQ_STEP ? kZgTableA : kZgTableB);
        return ZA_OK;
    case ZA_EXT_CALIB_FREQ:
    case ZA_EXT_CALIB_FREQ8:
        SelectFrequency(cam, id == ZA_EXT_CALIB_FREQ ? kZgTableA : kZgTableB, value);
        return ZA_OK;
    case ZA_EXT_REG_VALUE:
        return WriteSensorRegister(h, cam, value);
    default: // the debounce input selector among them: zg has one input
        return ZA_ERR_INVALID_ARGUMENT;
    }
}

int32_t zg_GetExtention(DeviceHandle* h, _CAMERA* cam, uint32_t id, uint32_t* value) {
    if (const PlainWord* w = PlainWordOf(id, kGet)) {
        *value = LoadWord(cam, *w);
        return ZA_OK;
    }
    EntryValue entry;
    if (EntryValueOf(id, entry)) {
        // With no entry selected the call succeeds and leaves *value as it was, so the caller
        // should give it a start value.
        if (const uint16_t* e = ZgSelectedEntry(cam, entry.words)) *value = e[entry.index];
        return ZA_OK;
    }
    if (IsCalibFloat(id)) {
        *value = ToFixed16(cam->sensor.calibFloat[id - ZA_EXT_CALIB_FLOAT_0]);
        return ZA_OK;
    }
    // The distance of the id from the first one is the bit number: distance 2 reads bit 2.
    if (id >= ZA_EXT_CAPABILITY_0 && id <= ZA_EXT_CAPABILITY_3) {
        *value = (cam->sensor.capability >> (id - ZA_EXT_CAPABILITY_0)) & 1;
        return ZA_OK;
    }
    if (IsDarkOffset(id)) {
        int32_t offset = 0;
        int32_t r = DarkOffset(h, cam, id, offset);
        if (r == ZA_OK) *value = uint32_t(offset);
        return r;
    }
    // May be null here. Only the cases that read the device record test it; the system register
    // goes through the handle, and ReadSensorRegister makes its own test.
    Usb30Device* d = ZgUsb30(h);
    switch (id) {
    case ZA_EXT_MODE_LIST:
    case ZA_EXT_ON_USB2:
        if (d == nullptr) return ZA_ERR_NOT_SUPPORTED;
        *value = id == ZA_EXT_MODE_LIST ? d->fixedModel : d->notSuperSpeed;
        return ZA_OK;
    case ZA_EXT_SYS_REGISTER:
        return TransportReadQlet(h, kSysRegister, value);
    case ZA_EXT_REG_VALUE:
        return ReadSensorRegister(h, cam, value);
    default:
        return ZA_ERR_INVALID_ARGUMENT;
    }
}

// Takes the value as it is, without the division by 65536 of the integer setter; it is stored as a
// float.
int32_t zg_SetExtentionDouble(DeviceHandle*, _CAMERA* cam, uint32_t id, double value) {
    if (!IsCalibFloat(id)) return ZA_ERR_INVALID_ARGUMENT;
    SetCalibFloat(cam, id, value);
    return ZA_OK;
}

int32_t zg_GetExtentionDouble(DeviceHandle* h, _CAMERA* cam, uint32_t id, double* value) {
    if (IsCalibFloat(id)) {
        *value = cam->sensor.calibFloat[id - ZA_EXT_CALIB_FLOAT_0];
        return ZA_OK;
    }
    if (!IsDarkOffset(id)) return ZA_ERR_INVALID_ARGUMENT;
    int32_t offset = 0;
    int32_t r = DarkOffset(h, cam, id, offset);
    // On an error *value keeps what the caller put there.
    if (r == ZA_OK) *value = offset;
    return r;
}
