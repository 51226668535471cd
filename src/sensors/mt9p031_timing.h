// The MT9P031's row and frame timing, the same on the USB 2.0 and the PCI Express cameras:
// blanking for the bus's bandwidth and the frame rate, the row time, the shutter width, and
// the timing words and frame rate of the context. The drivers write the registers.
#pragma once

#include <cstdint>

struct _CAMERA;
struct tFLW;

namespace mt9p031 {
// Sensor registers (8-bit addresses, 16-bit values).
enum : uint8_t {
    kRowStart = 1,
    kColumnStart = 2,
    kRowSize = 3,
    kColumnSize = 4,
    kHorizontalBlank = 5,
    kVerticalBlank = 6,
    kOutputControl = 7,
    kShutterUpper = 8,
    kShutterLower = 9,
    kPixelClockControl = 10,
    kRestart = 11,
    kReset = 13,
    kPllControl = 16,
    kPllConfig1 = 17,
    kPllConfig2 = 18,
    kReadMode1 = 30,
    kReadMode2 = 32,
    kRowAddressMode = 34,
    kColumnAddressMode = 35,
    kTestPattern = 48,
    kGlobalGain = 53,
};

// Address mode: 0 without binning and skipping, else skip - 1 | (bin - 1) << 4.
inline uint16_t AddressMode(uint32_t bin, uint32_t skip) {
    return bin == 1 && skip == 1 ? 0 : uint16_t((skip - 1) | (bin - 1) << 4);
}
} // namespace mt9p031

struct Mt9pTimingInput {
    uint32_t W, H;            // sensor window
    int32_t modeBinX, modeBinY; // of the mode record: they pick the minimum horizontal blanking
    uint32_t binY, skipY;     // at least 1
    uint32_t mhz;             // pixel clock
    double exposure;          // seconds
    uint32_t bandwidthMbps;   // 0: no limit
    uint32_t bits;            // a sample's bits on the bus
    bool takeHighest;         // the frame rate becomes the highest one
};

struct Mt9pTiming {
    uint32_t t, l;           // active columns and rows
    uint32_t HB, VB;         // horizontal and vertical blanking registers
    double M;                // row time, seconds
    uint32_t shutterWidth;   // rows
    double exposure;         // seconds the shutter width integrates
};

Mt9pTiming Mt9p031Timing(_CAMERA& cam, const Mt9pTimingInput& in);

// The MT9P031 gain register's code for a linear gain; -1 outside 1..128 (nothing is written).
int32_t Mt9p031GainCode(double gain);

// The black level of an MT9P031 frame: the smaller of the first row's mean and the mean of the
// window rows' first pixels; rows beyond what the record holds are not read. 0.
int32_t Mt9p031DarkSide(tFLW* frame);
