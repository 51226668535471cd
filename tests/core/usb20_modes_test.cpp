// The USB 2.0 cameras' full-height and skipping modes against their chips, through the za calls
// on simulated cameras whose sensors show the row-number test pattern (each sensor row its
// number in binary, bit j in sensor columns 16 j to 16 j + 15, three quarters of full scale for
// a 1, a quarter for a 0): each mode programs only rows the chip has, reports the height its
// profile derives from the chip's rows, and its frames arrive holding those rows.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>

#include "device/camera_context.h"
#include "device/dev_link.h"
#include "device/device_handle.h"
#include "families/family_runtime.h"
#include "transport/usb20_fixture.h"
#include "w5api/w5status.h"
#include "w5api/za.h"
#include "w5api/za_field.h"

namespace {

using w5sim::Usb2Board;
using w5sim::Usb2Camera;

// A full frame of the MT9J003 is 16 MB on the simulated link: seconds on a loaded machine.
constexpr DWORD kFieldWaitMs = 30000;
constexpr uint32_t kBits = 12; // the data bits the family starts with
constexpr uint32_t kPatternBlock = 16, kPatternBits = 12;

// Both chips are mosaic sensors: line i of a window lies at sensor row first + (i / 2) x 2 x
// skip + i % 2, and so do the columns.
uint32_t SensorAt(uint32_t first, uint32_t i, uint32_t skip) {
    return first + i / 2 * 2 * skip + i % 2;
}

bool PatternBit(uint32_t row, uint32_t column) {
    const uint32_t bit = column / kPatternBlock;
    return bit < kPatternBits && ((row >> bit) & 1) != 0;
}

// The mode and what its profile derives for it on paper (the profiles' comments): the height,
// the skip, and the rows the chip has, from its first: the MT9P031's 1944 (the profiles'
// -Vactive; its window registers address rows from 0), the MT9J003's 2764.
struct Mode {
    const char* name;
    Usb2Board board;
    uint32_t serial;
    DWORD mode;
    uint32_t height, skip;
    uint32_t chipRows;
};

void PrintTo(const Mode& m, std::ostream* out) {
    *out << m.name;
}

// The rows the sensor's window registers ask for: the MT9P031's row start (1) and row size less
// one (3); the MT9J003's first and last row addresses (0x0346, 0x034A) and its output rows
// (0x034E), each a pair every skip pairs.
struct Rows {
    uint32_t first, last;
};
Rows ProgrammedRows(const Usb2Camera& s) {
    auto reg = [&](uint16_t a) { return s.sensor.count(a) ? uint32_t(s.sensor.at(a)) : 0u; };
    if (s.config.board == Usb2Board::Mt9j003) return {reg(0x0346), reg(0x034A)};
    return {reg(1), reg(1) + reg(3)};
}

class Usb20ModeBed : public usb20test::Usb20Bed {
  protected:
    void SetUp() override {
        Usb20Bed::SetUp();
        w5clock::UseVirtualClock(false);
    }
    void TearDown() override {
        if (handle != W5_NO_DEVICE) {
            if (zaIsAcquisition(handle) == 1) {
                EXPECT_EQ(zaStopAcquisition(handle), ZA_OK);
            }
            EXPECT_EQ(zaUninitialize(handle), ZA_OK);
        }
        Usb20Bed::TearDown();
    }
    HANDLE handle = W5_NO_DEVICE;
};

class Usb20Modes : public Usb20ModeBed, public ::testing::WithParamInterface<Mode> {};

// The mode reports its height; its sensor window lies within the chip's rows; a field of the
// readout arrives; the frame's rows 0 to height - 1 are sensor rows 0, 1, 2 ... (pairs every
// skip pairs) across the whole line: the camera's own line is not among them, the last is there.
TEST_P(Usb20Modes, ReadOnlyTheChipsRowsAndDeliverTheDerivedHeight) {
    const Mode& m = GetParam();
    w5sim::Usb2CameraConfig config = usb20test::Ready(m.serial);
    config.board = m.board;
    config.rowNumbers = true;
    const int camera = add(config);
    ASSERT_EQ(zaInitialize(nullptr, m.serial, &handle), ZA_OK);
    ASSERT_EQ(zaInitializeHardware(handle), ZA_OK);
    ZAMODE descriptor{};
    ASSERT_EQ(zaGetModeDescriptor(handle, m.mode, &descriptor), ZA_OK);
    EXPECT_EQ(uint32_t(descriptor.dwCy), m.height);
    ASSERT_EQ(zaSetMode(handle, 10000, m.mode, 0, 0, 0, 0), ZA_OK);

    const Rows rows = sim(camera, [](Usb2Camera& s) { return ProgrammedRows(s); });
    EXPECT_LT(rows.last, m.chipRows) << "the window reaches past the chip's rows";
    EXPECT_LE(rows.first, rows.last);

    ASSERT_EQ(zaStartAcquisition(handle), ZA_OK);
    FLD* field = nullptr;
    ASSERT_EQ(zaWaitForField(handle, kFieldWaitMs), ZA_OK) << "no image";
    ASSERT_EQ(zaAcquireField(handle, &field), ZA_OK);
    ASSERT_EQ(zaUpdateFrame(handle, field), ZA_OK);
    const tFLW* frame = ToDevice(handle)->link->runtime->field.frame;
    ASSERT_NE(frame, nullptr);
    const auto* pixels = reinterpret_cast<const uint8_t*>(frame->data);
    const uint32_t half = frame->pitch / 4, full = (1u << kBits) - 1;
    const uint32_t width = uint32_t(descriptor.dwCx);
    for (uint32_t y = 0; y < m.height; ++y) {
        const uint32_t sensorRow = SensorAt(0, y, m.skip);
        const auto* row = reinterpret_cast<const uint16_t*>(pixels + size_t{y} * frame->pitch);
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t expected = PatternBit(sensorRow, SensorAt(0, x, m.skip)) ? full * 3 / 4 : full / 4;
            ASSERT_EQ(row[(x & 1) * half + x / 2], expected) << "frame row " << y << " column " << x;
        }
    }
    EXPECT_EQ(zaStopAcquisition(handle), ZA_OK);
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, Usb20Modes,
    ::testing::Values(Mode{"U2P5Zek1Mode0", Usb2Board::Zek1, 0x00020021, 0, 1942, 1, 1944},
                      Mode{"U2P5Zek1Mode1", Usb2Board::Zek1, 0x00020021, 1, 970, 2, 1944},
                      Mode{"U2P5Zek3Mode0", Usb2Board::Zek3, 0x00020021, 0, 1942, 1, 1944},
                      Mode{"U2P5Zek3Mode1", Usb2Board::Zek3, 0x00020021, 1, 970, 2, 1944},
                      Mode{"U2J3Mode0", Usb2Board::Mt9j003, 0x00020022, 0, 2762, 1, 2764},
                      Mode{"U2J3Mode1", Usb2Board::Mt9j003, 0x00020022, 1, 1380, 2, 2764}),
    [](const ::testing::TestParamInfo<Mode>& info) { return std::string(info.param.name); });

// The window mode (mode 2) says what the camera sends: no 8-bit flag in its descriptor, and its
// fields carry the data bits (12) in every sample; its rows start at the camera's first row (the
// family starts every mode at the camera key VactvStart, 0) and its columns at the mode's
// HactvStart (648 on the MT9P031, 964 on the MT9J003).
TEST_F(Usb20ModeBed, TheWindowModeSaysWhatTheCameraSends) {
    struct Board {
        const char* name;
        Usb2Board board;
        uint32_t serial;
        uint32_t firstColumn;
    };
    for (const Board& b : {Board{"ZEK1", Usb2Board::Zek1, 0x00020021, 648}, Board{"ZEK3", Usb2Board::Zek3, 0x00020021, 648},
                           Board{"MT9J003", Usb2Board::Mt9j003, 0x00020022, 964}}) {
        SCOPED_TRACE(b.name);
        w5sim::Usb2CameraConfig config = usb20test::Ready(b.serial);
        config.board = b.board;
        config.rowNumbers = true;
        const int camera = add(config);
        ASSERT_EQ(zaInitialize(nullptr, b.serial, &handle), ZA_OK);
        ASSERT_EQ(zaInitializeHardware(handle), ZA_OK);
        constexpr DWORD kWindow = 2;
        ZAMODE descriptor{};
        ASSERT_EQ(zaGetModeDescriptor(handle, kWindow, &descriptor), ZA_OK);
        EXPECT_EQ(descriptor.dwRDO & 0x08, 0) << "an 8-bit flag on a mode of 12-bit samples";
        char text[128] = {};
        ASSERT_EQ(zaGetModeDescriptorString(handle, kWindow, text, sizeof text), ZA_OK);
        EXPECT_EQ(std::string(text).find("8bpp"), std::string::npos) << text;
        ASSERT_EQ(zaSetMode(handle, 10000, kWindow, 0, 0, 0, 0), ZA_OK);
        EXPECT_EQ(sim(camera, [](Usb2Camera& s) { return ProgrammedRows(s).first; }), 0u);
        ASSERT_EQ(zaStartAcquisition(handle), ZA_OK);
        FLD* field = nullptr;
        ASSERT_EQ(zaWaitForField(handle, kFieldWaitMs), ZA_OK) << "no image";
        ASSERT_EQ(zaAcquireField(handle, &field), ZA_OK);
        EXPECT_EQ(field->flags & 15u, kBits);
        ASSERT_EQ(zaUpdateFrame(handle, field), ZA_OK);
        const tFLW* frame = ToDevice(handle)->link->runtime->field.frame;
        ASSERT_NE(frame, nullptr);
        const uint32_t half = frame->pitch / 4, full = (1u << kBits) - 1;
        for (uint32_t y : {0u, 1u, uint32_t(descriptor.dwCy) - 1}) {
            const auto* row = reinterpret_cast<const uint16_t*>(reinterpret_cast<const uint8_t*>(frame->data) +
                                                                size_t{y} * frame->pitch);
            for (uint32_t x = 0; x < uint32_t(descriptor.dwCx); ++x) {
                const uint32_t expected = PatternBit(y, b.firstColumn + x) ? full * 3 / 4 : full / 4;
                ASSERT_EQ(row[(x & 1) * half + x / 2], expected) << "frame row " << y << " column " << x;
            }
        }
        EXPECT_EQ(zaStopAcquisition(handle), ZA_OK);
        EXPECT_EQ(zaUninitialize(handle), ZA_OK);
        handle = W5_NO_DEVICE;
        bed.unplugUsb2(camera); // the next board's camera has the same serial number
    }
}

} // namespace
