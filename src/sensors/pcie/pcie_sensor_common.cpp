/*
 * Turns a mode record and the camera's port settings into FPGA register words, and sends them
 * through the bus callbacks of the device handle. InputsOf first reduces the mode record to the
 * values the register writers need. WriteTriggerWords and WriteGeometry then write from these,
 * with IoFunctions composing the port word. LoadLut fills the look-up table one entry per write,
 * while DataFormat and StoreFramesInBuffer only compute and leave the bus alone.
 */
#include "sensors/pcie/pcie_sensor_common.h"

#include <algorithm>

#include "device/camera_context.h"
#include "device/cmos_mode_words.h"
#include "device/device_handle.h"
#include "platform/trace.h"
#include "sensors/cmos_sensor_common.h"
#include "w5api/w5status.h"

namespace pciesensor {

namespace {
// Equals output mode 1 on ports 0 to 3: field value 1 in each bit pair from bit 16, and enable
// bits 24 to 27.
constexpr uint32_t kFreeRunFunctions = 0x0F550000;
constexpr uint32_t kDriverBufferBytes = 53248000;
constexpr uint32_t kLutRecordSize = 4108;
} // namespace

// False when the callback is absent or reports 0; value is then not to be used.
bool Bus::read(uint32_t reg, uint32_t& value) const {
    return h->pcieBus.regReadDWORD != nullptr && h->pcieBus.regReadDWORD(h, reg, &value) != 0;
}

bool Bus::write(uint32_t reg, uint32_t value) const {
    return h->pcieBus.regWriteDWORD != nullptr && h->pcieBus.regWriteDWORD(h, reg, value) != 0;
}

int32_t Bus::sensor(uint8_t reg, uint32_t value) const {
    if (h->pcieBus.WriteWordI2C == nullptr) return kI2cFailed;
    return h->pcieBus.WriteWordI2C(h, device, reg, uint16_t(value));
}

int32_t Bus::sensorRead(uint8_t reg, uint16_t& value) const {
    if (h->pcieBus.ReadWordI2C == nullptr) return kI2cFailed;
    return h->pcieBus.ReadWordI2C(h, device, reg, &value);
}

void Bus::drainFifo(_CAMERA* cam) const {
    if (h->pcieBus.ResetVFifo != nullptr) static_cast<void>(h->pcieBus.ResetVFifo(h, cam));
}

// Binning and skip factors below 1 become 1, so WriteGeometry can divide by them. The initialisers
// are positional and must follow the field order of ModeInputs.
ModeInputs InputsOf(const tXMODE& e) {
    const tMODE& m = e.mode;
    return {e.familyWords[kCmosDirectUpdate] != 0,
            cmossensor::AtLeastOne(m.dwBinX),
            cmossensor::AtLeastOne(m.dwBinY),
            cmossensor::AtLeastOne(m.dwSkpX),
            cmossensor::AtLeastOne(m.dwSkpY),
            e.familyWords[kCmosFirstColumn],
            e.sensorWidth,
            e.readoutWord,
            e.sensorHeight,
            (uint32_t(m.dwRDO) & kRdo8Bit) != 0,
            e.trigger,
            e.familyWords[kCmosTriggerInverted] != 0};
}

// Each port has a two-bit function field from bit 16 and an enable bit from bit 24: port 1 in mode
// 3 adds 0x020C0000. Modes not listed add nothing to base. Without a trigger, base is dropped for
// the fixed free-run word.
uint32_t IoFunctions(const _CAMERA& cam, bool triggered, bool inverted, uint32_t base, SecondInput second) {
    const SensorCameraWords& s = cam.sensor;
    uint32_t v = base;
    if (triggered) {
        for (uint32_t i = 0; i < kGpioPorts; ++i) {
            const uint32_t at = 16 + 2 * i, enable = 1u << (24 + i);
            switch (s.gpoMode[i]) {
            case 0:
            case 1: v |= 1u << at | enable; break;
            case 3: v |= 3u << at | enable; break;
            case 5: v |= 3u << at; break;
            case 6: v |= 2u << at | enable; break;
            case 7: v |= 2u << at; break;
            default: break;
            }
        }
    } else {
        v = kFreeRunFunctions;
    }
    // The first port in input mode 2 wins, triggered or not. Port 2, not inverted, adds 0x100 +
    // 0x400 + 0x800 = 0xD00.
    for (uint32_t i = 0; i < kGpioPorts; ++i)
        if (s.gpiMode[i] == 2) {
            v |= 0x100 | ((i << 9) & 0x600) | (inverted ? 0 : 0x800);
            break;
        }
    if (triggered && second != SecondInput::None)
        for (uint32_t i = 0; i < kGpioPorts; ++i)
            if (s.gpiMode[i] == 4) {
                v |= (2 * i) & 6;
                if (second == SecondInput::Full) v |= inverted ? 0x11 : 0x19;
                break;
            }
    return v;
}

void WriteTriggerWords(const Bus& bus, const _CAMERA& cam, const ModeInputs& in, uint32_t base, SecondInput second,
                       uint32_t triggerEnable) {
    const bool triggered = in.trigger >= 1 && in.trigger <= 4;
    uint32_t outputs = 0;
    for (uint32_t i = 0; i < kGpioPorts; ++i)
        if (cam.sensor.gpoMode[i] == 1) outputs |= 1u << (4 + i);
    bus.write(kFpgaOutputs, outputs);
    bus.write(kFpgaIoFunctions, IoFunctions(cam, triggered, in.inverted, base, second));
    bus.write(kFpgaTriggerEnable, triggerEnable);
    // The count sits in bits 16 to 28 as burstCount + 1, so a burstCount of 0 gives 0x10000, the
    // free-run value.
    bus.write(kFpgaFramesPerTrigger, triggered ? ((cam.sensor.burstCount + 1) << 16) & 0x1FFF0000 : 0x10000);
}

void WriteGeometry(const Bus& bus, const ModeInputs& in) {
    const uint32_t columns = in.W / in.skipX, rows = in.H / in.skipY;
    bus.write(kFpgaColumns, (columns + 2000) << 16 | columns);
    bus.write(kFpgaRows, (rows + 180) << 16 | rows);
    bus.write(kFpgaLink, 0xF2A101);
}

// The ring slot fills the top byte. For slot 0 and 10 data bits without eightBit, the word is
// 0x8A4001.
uint32_t DataFormat(uint8_t ringSlot, bool eightBit, uint32_t dataBits) {
    const uint32_t slot = uint32_t(ringSlot) << 24;
    if (eightBit) return slot | 0x88A001;
    const uint32_t depth = dataBits == 8 ? 0x8001 : dataBits == 10 ? 0x4001 : 0x0001;
    return slot | (0x80 | dataBits) << 16 | depth;
}

void StoreFramesInBuffer(_CAMERA& cam, const tXMODE& e, uint32_t rows, uint32_t least) {
    const uint64_t bytesPerSample = (uint32_t(e.mode.dwRDO) & kRdo8Bit) != 0 ? 1 : 2;
    // A mode without a line word or rows holds as many frames as the least.
    const uint64_t frame = bytesPerSample * uint64_t(std::max(e.mode.Htotal, 0)) * rows;
    // Half of the whole frames that fit: 2048 two-byte samples by 1088 rows make 4456448 bytes, 11
    // fit, so 5 are stored unless least is higher.
    const uint64_t frames = frame != 0 ? (kDriverBufferBytes / frame) >> 1 : 0;
    cam.zd.framesInBuffer = uint32_t(std::max<uint64_t>(frames, least));
    W5_TRACE(1, "num_of_frames_in_buffer %d\n", int(cam.zd.framesInBuffer));
}

int32_t LoadLut(const Bus& bus, const _CAMERA& cam, const LUT* table, uint32_t entries) {
    if (table == nullptr || table->version != 1 || table->size != kLutRecordSize) return ZA_ERR_INVALID_ARGUMENT;
    const uint32_t mode = cam.currentMode;
    const int32_t defBL = mode < kModeRecords ? cam.profile.Mode[mode].defBL : 0;
    // With bl equal to entries the step below is 0, but then every index is under bl and the
    // division is never reached.
    const uint32_t bl = uint32_t(std::clamp<int32_t>(defBL, 0, int32_t(entries)));
    W5_TRACE(1, "LUT def %d bl %d\n", int(table->useDefault), int(bl));
    auto put = [&](uint32_t index, uint32_t value) {
        bus.write(kFpgaLutPort, ((index << 16) & 0x0FFF0000) | (value & 0xFF));
    };
    if (table->useDefault != 0) {
        // Spreads the range above the black level over 256 output values: with 4096 entries and bl
        // 96 the step is 15.625, so index 1096 gives 64.
        const double step = double(entries - bl) / 256.0;
        for (uint32_t i = 0; i < entries; ++i)
            put(i, i < bl ? 0 : uint32_t(std::min(255.0, double(int64_t((i - bl) / step)))));
        return ZA_OK;
    }
    const uint32_t last = std::min<uint32_t>(table->last, entries - 1);
    // A first index out of range or past last restarts at 0. Entries outside first to last are not
    // written; entries must be at least 1, or entries - 1 wraps.
    const uint32_t first = table->first > entries - 1 || table->first > last ? 0 : table->first;
    for (uint32_t i = first; i <= last; ++i)
        put(i, table->table[i]);
    return ZA_OK;
}

} // namespace pciesensor
