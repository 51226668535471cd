// What the three PCI Express sensor drivers share: register access through the handle's bus
// record, the FPGA words of trigger, outputs, geometry and data format, the driver buffer's
// frame count and the look-up table.
#pragma once

#include <cstdint>

#include "device/sensor_ops.h"

struct _CAMERA;
struct tXMODE;
struct LUT;

namespace pciesensor {

// FPGA registers (byte offsets) the sensor drivers write.
enum : uint32_t {
    kFpgaControl = 40,
    kFpgaSensorPower = 96,
    kFpgaLutPort = 104,
    kFpgaFramesPerTrigger = 108,
    kFpgaLink = 112,
    kFpgaColumns = 116,
    kFpgaRows = 120,
    kFpgaDataFormat = 128,
    kFpgaTriggerEnable = 140,
    kFpgaOutputs = 176,
    kFpgaIoFunctions = 180,
};
inline constexpr uint32_t kControlBusy = 0x21; // ORed into the control word while a mode is applied
inline constexpr int32_t kI2cFailed = 52;     // the serial-bus master failed

// The board's registers as a driver reaches them.
struct Bus {
    DeviceHandle* h;
    uint8_t device; // I2C address of the sensor
    bool read(uint32_t reg, uint32_t& value) const;
    bool write(uint32_t reg, uint32_t value) const;
    // 0, or 52 when the serial-bus master fails.
    int32_t sensor(uint8_t reg, uint32_t value) const;
    int32_t sensorRead(uint8_t reg, uint16_t& value) const;
    void drainFifo(_CAMERA* cam) const;
};

// What a mode application takes from the zd family's mode state.
struct ModeInputs {
    bool direct;
    uint32_t binX, binY, skipX, skipY;
    uint32_t x0, W, y0, H;
    bool eightBit; // the mode sends 8-bit samples
    uint32_t trigger;
    bool inverted;
};
ModeInputs InputsOf(const tXMODE& e);

// How register 180 takes the input of GPI mode 4 (the second input function).
enum class SecondInput { None, Offset, Full };
// The trigger and output words: outputs (176), I/O functions and trigger input (180, from
// base), trigger enable (140) and frames per trigger (108). Trigger modes 1 to 4 are triggered.
void WriteTriggerWords(const Bus& bus, const _CAMERA& cam, const ModeInputs& in, uint32_t base, SecondInput second,
                       uint32_t triggerEnable);
uint32_t IoFunctions(const _CAMERA& cam, bool triggered, bool inverted, uint32_t base, SecondInput second);
// Columns (116), rows (120) and the link word (112).
void WriteGeometry(const Bus& bus, const ModeInputs& in);
// Data format (128): the ring slot, 8-bit samples or the depth.
uint32_t DataFormat(uint8_t ringSlot, bool eightBit, uint32_t dataBits);
// Frames the driver's buffer holds for rows of the mode's line word, at least `least`, into the
// context's frames-in-buffer word.
void StoreFramesInBuffer(_CAMERA& cam, const tXMODE& e, uint32_t rows, uint32_t least);
// The look-up table of N entries: the caller's bytes, or a ramp from the mode's black level.
int32_t LoadLut(const Bus& bus, const _CAMERA& cam, const LUT* table, uint32_t entries);

} // namespace pciesensor
