// The PCI Express cameras' modes against their chips, through the za calls on simulated cameras
// whose sensors show the row-number test pattern (each sensor row its number in binary, bit j in
// sensor columns 16 j to 16 j + 15, three quarters of full scale for a 1, a quarter for a 0):
// - every full-height and skipping mode programs only rows the chip has, reports the height
//   its profile derives from the chip's rows, and its frames arrive holding those rows;
// - a window at an offset in a skipping (binning) mode is that crop of the mode's full frame:
//   the bitmap's pixels are the sensor rows and columns the offsets and skip factors give.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <map>
#include <mutex>
#include <ostream>

#include "device/camera_context.h"
#include "device/dev_link.h"
#include "device/device_handle.h"
#include "families/family_runtime.h"
#include "model_catalogue.h"
#include "pcie_camera_close.h"
#include "pcie/pcie_camera.h"
#include "platform/driver_port.h"
#include "platform/pal.h"
#include "usb/usb_testbed.h"
#include "w5api/w5status.h"
#include "w5api/za.h"
#include "w5api/za_field.h"

namespace {

using w5sim::PcieSensorChip;
using Clock = std::chrono::steady_clock;

constexpr DWORD kExposureUs = 5000;
constexpr DWORD kWaitMs = 5000;
constexpr uint32_t kDummyRows = 2; // every mode's VdummyB
constexpr uint32_t kPatternBlock = 16, kPatternBits = 12;

// Where the sensor reads: sample i of a line (or line i of a window) lies at sensor coordinate
// first + i x step, or, on a mosaic sensor that skips pairs, first + (i / 2) x 2 x step + i % 2.
uint32_t SensorAt(uint32_t first, uint32_t i, uint32_t step, bool pairs) {
    return pairs ? first + i / 2 * 2 * step + i % 2 : first + i * step;
}

// Whether the pattern shows a 1 at sensor row `row`, column `column`.
bool PatternBit(uint32_t row, uint32_t column) {
    const uint32_t bit = column / kPatternBlock;
    return bit < kPatternBits && ((row >> bit) & 1) != 0;
}

// The rows a chip's window registers ask for, and the rows the chip has.
struct RowSpan {
    uint32_t first, count;
};

// From the datasheets' window registers: MT9P031 row start 1 and row size - 1 in 3; MT9V034 row
// start 2 and window height 3; EV76C560 row start 18 and height 19.
RowSpan ProgrammedRows(PcieSensorChip chip, const std::map<uint16_t, uint16_t>& r) {
    auto reg = [&](uint16_t a) { return r.count(a) ? uint32_t(r.at(a)) : 0u; };
    switch (chip) {
    case PcieSensorChip::Mt9p031: return {reg(1), reg(3) + 1};
    case PcieSensorChip::Mt9v034: return {reg(2), reg(3)};
    case PcieSensorChip::Ev76c560: return {reg(18), reg(19)};
    }
    return {0, 0};
}

// The chips' rows: the MT9V034's 480 image rows, which its window registers address from 4; the
// EV76C560's 1024 from 0; the MT9P031's rows as its profiles read them, 1944 (-Vactive) from 0.
RowSpan ChipRows(PcieSensorChip chip) {
    switch (chip) {
    case PcieSensorChip::Mt9p031: return {0, 1944};
    case PcieSensorChip::Mt9v034: return {4, 480};
    case PcieSensorChip::Ev76c560: return {0, 1024};
    }
    return {0, 0};
}

struct Camera {
    const char* name;
    PcieSensorChip chip;
    uint32_t model, serial;
    uint32_t firstColumn; // sensor column of frame column 0 (the MT9V034 holds a start of 0 at 1)
    uint32_t firstRow;    // sensor row of a full frame's row 0: the profile's VactvStart
    bool pairs;           // the MT9P031 skips pairs of rows and columns
};

constexpr Camera kPxp5{"PXP5", PcieSensorChip::Mt9p031, w5data::ModelCode("PXP5"), 0x00130031, 0, 0, true};
constexpr Camera kPxe5{"PXE5", PcieSensorChip::Ev76c560, w5data::ModelCode("PXE5"), 0x00130032, 0, 0, false};
constexpr Camera kPxv3{"PXV3", PcieSensorChip::Mt9v034, w5data::ModelCode("PXV3"), 0x00130033, 1, 4, false};

class ZdModes : public ::testing::Test {
  protected:
    void TearDown() override { ClosePcieCamera(handle, bitmap); }

    void Open(const Camera& c) {
        SetDriverPort(&w5sim::PcieBoardPort());
        w5sim::PcieBoardConfig config;
        config.info.modelCode = c.model;
        config.info.serialNumber = c.serial;
        config.rowNumbers = true;
        camera = &w5sim::pcieAttachCamera(0, c.chip, config);
        board = camera->board;
        board->autoFrames = false;
        ASSERT_EQ(zaInitialize(nullptr, c.serial, &handle), ZA_OK);
        ASSERT_EQ(zaInitializeHardware(handle), ZA_OK);
    }
    void Close() {
        TearDown();
        handle = W5_NO_DEVICE;
    }

    void SetMode(DWORD mode, uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
        ASSERT_EQ(zaSetMode(handle, kExposureUs, mode, x, y, width, height), ZA_OK);
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (zaIsSetModeComplete(handle) != 1 && Clock::now() < deadline)
            Sleep(1);
        ASSERT_EQ(zaIsSetModeComplete(handle), 1);
    }

    // One frame of the camera, as the library's field.
    FLD* NextField() {
        if (!w5sim::pcieDeliverFrame(*board)) return nullptr;
        FLD* field = nullptr;
        if (zaWaitForField(handle, kWaitMs) != ZA_OK || zaAcquireField(handle, &field) != ZA_OK) return nullptr;
        return field;
    }

    RowSpan Programmed(const Camera& c) {
        std::lock_guard guard(w5sim::pcieBed().lock);
        return ProgrammedRows(c.chip, camera->sensor.registers);
    }

    w5sim::UsbTestbed bed; // an empty USB bus beside the board
    w5sim::PcieCamera* camera = nullptr;
    w5sim::PcieBoard* board = nullptr;
    HANDLE handle = W5_NO_DEVICE;
    ZAGETBITMAP bitmap{};
};

// A full-height or skipping mode and what its profile derives for it on paper (the profiles'
// comments): its height, and the lines the camera sends, the readout rows / skip.
struct FullMode {
    Camera camera;
    DWORD mode;
    uint32_t height;
    uint32_t lines;
    uint32_t step; // sensor rows from one frame row to the next: the skip (binning on the MT9V034)
    uint32_t bits; // of the frame's samples: 8 in the 8-bit mode, else the data bits, 12
};

void PrintTo(const FullMode& m, std::ostream* out) {
    *out << m.camera.name << " mode " << m.mode;
}

class ZdFullModes : public ZdModes, public ::testing::WithParamInterface<FullMode> {};

// The mode's sensor window lies within the chip's rows; the mode reports its height; the camera
// sends (lines) x Htotal samples, the field's size (readout rows / skip x Htotal x 2 bytes, one
// byte in the 8-bit mode), and the frame's rows 0 to height - 1 are sensor rows firstRow,
// firstRow + step, ... (pairs on the MT9P031) across the whole line.
TEST_P(ZdFullModes, ReadOnlyTheChipsRowsAndDeliverTheDerivedHeight) {
    const FullMode& m = GetParam();
    const Camera& c = m.camera;
    ASSERT_NO_FATAL_FAILURE(Open(c));
    ZAMODE descriptor{};
    ASSERT_EQ(zaGetModeDescriptor(handle, m.mode, &descriptor), ZA_OK);
    EXPECT_EQ(uint32_t(descriptor.dwCy), m.height);
    ASSERT_NO_FATAL_FAILURE(SetMode(m.mode, 0, 0, 0, 0));

    const RowSpan rows = Programmed(c), chip = ChipRows(c.chip);
    EXPECT_GE(rows.first, chip.first) << "the window starts before the chip's rows";
    EXPECT_LE(rows.first + rows.count, chip.first + chip.count) << "the window reaches past the chip's rows";

    ASSERT_EQ(zaStartAcquisition(handle), ZA_OK);
    FLD* field = NextField();
    ASSERT_NE(field, nullptr) << "no image";
    const uint32_t width = uint32_t(descriptor.dwCx), bytes = m.bits == 8 ? 1 : 2;
    EXPECT_EQ(field->fillCount, m.lines * uint32_t(field->xmode.mode.Htotal) * bytes);
    ASSERT_EQ(zaUpdateFrame(handle, field), ZA_OK);
    const tFLW* frame = ToDevice(handle)->link->runtime->field.frame;
    ASSERT_NE(frame, nullptr);
    const auto* pixels = reinterpret_cast<const uint8_t*>(frame->data);
    const uint32_t half = frame->pitch / 4, full = (1u << m.bits) - 1;
    for (uint32_t y = 0; y < m.height; ++y) {
        const uint32_t sensorRow = SensorAt(c.firstRow, y, m.step, c.pairs);
        const auto* row = reinterpret_cast<const uint16_t*>(pixels + size_t{y} * frame->pitch);
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t column = SensorAt(c.firstColumn, x, m.step, c.pairs);
            const uint32_t expected = PatternBit(sensorRow, column) ? full * 3 / 4 : full / 4;
            ASSERT_EQ(row[(x & 1) * half + x / 2], expected) << "frame row " << y << " column " << x;
        }
    }
    EXPECT_EQ(zaStopAcquisition(handle), ZA_OK);
}

// Lines sent: the readout rows the profile gives the mode (its Vactive), / the skip.
INSTANTIATE_TEST_SUITE_P(
    Profiles, ZdFullModes,
    ::testing::Values(FullMode{kPxp5, 0, 1942, 1944, 1, 12}, FullMode{kPxp5, 1, 970, 972, 2, 12},
                      FullMode{kPxe5, 0, 1022, 1024, 1, 12}, FullMode{kPxe5, 1, 510, 512, 2, 12},
                      FullMode{kPxv3, 0, 478, 480, 1, 12}, FullMode{kPxv3, 1, 238, 240, 2, 12},
                      FullMode{kPxv3, 2, 478, 480, 1, 8}),
    [](const ::testing::TestParamInfo<FullMode>& info) {
        return std::string(info.param.camera.name) + "Mode" + std::to_string(info.param.mode);
    });

// A window at an offset in the skipping mode (mode 1; 2 x 2 binning on the MT9V034), the crop a
// user asks for with offsets and size in the mode's pixels. On paper, from the mode's skip
// factors and the field size of the family:
// - the sensor reads the window's rows and the two dummy rows below it from row VactvStart +
//   offset Y x 2 (each mode row spans two sensor rows): (H + 2) x 2 rows, and the camera sends
//   (H + 2) x 2 / 2 = H + 2 lines of the mode's whole line, Htotal samples of 2 bytes;
// - the image's row j is the window's line j: sensor row SensorAt(VactvStart + 2 Y, j, 2);
// - the image's column i is the mode's column X + i: sensor column SensorAt(first, X + i, 2).
// The bitmap's pixels are bright where the pattern has a 1 there, dark where a 0.
TEST_F(ZdModes, AWindowAtAnOffsetInASkippingModeIsThatCrop) {
    constexpr uint32_t kX = 52, kY = 36, kWidth = 96, kHeight = 40;
    for (const Camera& c : {kPxp5, kPxe5, kPxv3}) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(Open(c));
        ASSERT_NO_FATAL_FAILURE(SetMode(1, kX, kY, kWidth, kHeight));
        const RowSpan rows = Programmed(c);
        EXPECT_EQ(rows.first, c.firstRow + 2 * kY);
        EXPECT_EQ(rows.count, (kHeight + kDummyRows) * 2);
        ZAFILTER filter{};
        ASSERT_EQ(zaGetFilter(handle, &filter), ZA_OK);
        filter.outputKind = 3; // grey
        filter.outputBits = 8;
        ASSERT_EQ(zaSetupFilter(handle, &filter), ZA_OK);
        ASSERT_EQ(zaSetupCE(handle, 0, 4095), ZA_OK);
        ASSERT_EQ(zaStartAcquisition(handle), ZA_OK);
        FLD* field = NextField();
        ASSERT_NE(field, nullptr) << "no image";
        EXPECT_EQ(field->fillCount, (kHeight + kDummyRows) * uint32_t(field->xmode.mode.Htotal) * 2);
        ASSERT_EQ(zaUpdateFrame(handle, field), ZA_OK);
        ASSERT_EQ(zaProcessFrame(handle), ZA_OK);
        ZAGETBITMAPOPT options{};
        ASSERT_EQ(zaRetrieveBitmapAdv(handle, &bitmap, &options), ZA_OK);
        ASSERT_EQ(bitmap.width, kWidth);
        ASSERT_EQ(bitmap.height, kHeight);
        auto at = [&](uint32_t x, uint32_t y) {
            const uint8_t* p = bitmap.data + (size_t{y} * bitmap.stride + x) * bitmap.bytesPerPixel;
            return bitmap.bytesPerPixel == 2 ? uint32_t(p[0] | p[1] << 8) : uint32_t(p[0]);
        };
        uint32_t low = UINT32_MAX, high = 0;
        for (uint32_t y = 0; y < kHeight; ++y)
            for (uint32_t x = 0; x < kWidth; ++x)
                low = std::min(low, at(x, y)), high = std::max(high, at(x, y));
        ASSERT_GT(high, low) << "a flat image";
        for (uint32_t y = 0; y < kHeight; ++y) {
            const uint32_t sensorRow = SensorAt(c.firstRow + 2 * kY, y, 2, c.pairs);
            for (uint32_t x = 0; x < kWidth; ++x) {
                const uint32_t column = SensorAt(c.firstColumn, kX + x, 2, c.pairs);
                ASSERT_EQ(at(x, y) > (low + high) / 2, PatternBit(sensorRow, column))
                    << "image row " << y << " (sensor row " << sensorRow << ") column " << x << " (sensor column "
                    << column << ")";
            }
        }
        EXPECT_EQ(zaStopAcquisition(handle), ZA_OK);
        Close();
    }
}

} // namespace
