// The simulated CMOS sensors read only the rows and columns their chips have, from the device
// side: a window inside a chip's array gives its lines, one reaching past the array gives as
// many fewer lines (or shorter ones) as the chip lacks, and the boards' fields follow what the
// sensor puts out. The expected figures come from the chips' datasheets:
// - MT9P031: an array of 2752 columns by 2004 rows, addressed from 0 by registers 1-4 (row and
//   column start, row and column size less 1), its active image 2592 x 1944 at column 16 and
//   row 54 among boundary and black rows that a window reads as well; skipping (registers 34
//   and 35, skip - 1 in bits 0-2) reads pairs of rows and columns, a pair every `skip` pairs.
// - MT9V034: window registers 1-4 (column start, row start, height, width) within 1-752, 4-482,
//   1-480 and 1-752; 753 x 481 optically active pixels from column 1 and row 4.
// - EV76C560: a 1280 x 1024 array, its region of interest in registers 18-21 (row start,
//   height, column start, width), sub-sampling by 2 in register 10 (bits 0-1 columns, 8-9 rows).
// - MT9J003: 3856 x 2764 active pixels, windows by start and end address and output size
//   (0x0344-0x034E), odd increments in its read mode 0x3040 (bits 0-5 rows, 6-8 columns).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "mt9p031_chip.h"
#include "pcie/pcie_camera.h"
#include "usb/usb2_camera.h"

namespace {

using w5sim::PcieSensorChip;
using Registers = std::map<uint16_t, uint16_t>;

// The window registers of each chip.
Registers P031Window(uint16_t rowStart, uint16_t rows, uint16_t columnStart, uint16_t columns) {
    return {{1, rowStart}, {2, columnStart}, {3, uint16_t(rows - 1)}, {4, uint16_t(columns - 1)}};
}
Registers V034Window(uint16_t rowStart, uint16_t rows, uint16_t columnStart, uint16_t columns) {
    return {{1, columnStart}, {2, rowStart}, {3, rows}, {4, columns}};
}
Registers EvWindow(uint16_t rowStart, uint16_t rows, uint16_t columnStart, uint16_t columns,
                   uint16_t sub = 0) {
    return {{10, sub}, {18, rowStart}, {19, rows}, {20, columnStart}, {21, columns}};
}

// The shared MT9P031 chip, as both boards carry it.
TEST(Mt9p031Array, AWindowReadsTheRowsAndColumnsOfTheArrayItCovers) {
    struct Case {
        const char* name;
        Registers registers;
        uint32_t width, height;
    };
    auto skipRows = [](Registers r) {
        r[34] = 1; // skip 2
        return r;
    };
    const Case cases[] = {
        {"the active image", P031Window(54, 1944, 16, 2592), 2592, 1944},
        // Rows 0-1945: black rows 0-49, boundary rows 50-53, then the image; all are there.
        {"from row 0, two rows more than the image", P031Window(0, 1946, 0, 2592), 2592, 1946},
        {"the whole array", P031Window(0, 2004, 0, 2752), 2752, 2004},
        // Row size at its largest (2005): rows 0-2005, of which 2004 and 2005 are missing.
        {"from row 0, the largest row size", P031Window(0, 2006, 0, 2592), 2592, 2004},
        // Rows 100-2045: the array ends at 2003, 2004 - 100 = 1904 rows.
        {"past the last row", P031Window(100, 1946, 16, 2592), 2592, 1904},
        // Columns 200-2791: 2752 - 200 = 2552 columns.
        {"past the last column", P031Window(54, 1944, 200, 2592), 2552, 1944},
        // Rows 1000 + 4p and 1001 + 4p: below 2004 for p = 0 to 250, 251 pairs of the 1000 lines.
        {"skipping rows past the last", skipRows(P031Window(1000, 2000, 16, 2592)), 2592, 502},
        {"starting past the last row", P031Window(2004, 2, 16, 2592), 2592, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const w5sim::Mt9p031Readout r = w5sim::mt9p031Readout(
            [&](uint16_t address) {
                const auto at = c.registers.find(address);
                return at == c.registers.end() ? uint16_t(0) : at->second;
            },
            24);
        EXPECT_EQ(r.width, c.width);
        EXPECT_EQ(r.height, c.height);
    }
}

// A PCI Express camera whose frame former the test drives as the drivers program it.
class PcieSensorArray : public ::testing::Test {
  protected:
    void TearDown() override { w5sim::pcieDetachAll(); }

    // The frame the camera sends for a window of the chip, register 116 asking for `columns`
    // samples a line and register 120 for `rows` lines, 10 data bits (two bytes a sample).
    std::vector<uint8_t> frame(PcieSensorChip chip, const Registers& sensor, uint32_t columns, uint32_t rows,
                               bool rowNumbers = false) {
        w5sim::pcieDetachAll();
        w5sim::PcieBoardConfig config;
        config.rowNumbers = rowNumbers;
        w5sim::PcieCamera& camera = w5sim::pcieAttachCamera(0, chip, config);
        w5sim::pcieWriteRegister(*camera.board, 116, (columns + 2000) << 16 | columns);
        w5sim::pcieWriteRegister(*camera.board, 120, (rows + 180) << 16 | rows);
        w5sim::pcieWriteRegister(*camera.board, 128, (0x80u | 10) << 16 | 0x4001);
        std::vector<uint8_t> bytes;
        std::lock_guard guard(w5sim::pcieBed().lock);
        for (const auto& [address, value] : sensor)
            camera.sensor.registers[address] = value;
        const w5sim::PcieSensorHooks& hooks = camera.board->sensor;
        EXPECT_TRUE(hooks.nextFrame(hooks.self, 0, bytes));
        return bytes;
    }
    // A frame's length: its 16-byte header, the former's own line of `columns` samples, then
    // `lines` of the sensor's lines of `width` samples, two bytes a sample.
    static size_t frameBytes(uint32_t columns, uint32_t lines, uint32_t width) {
        return 16 + 2 * (columns + size_t(lines) * width);
    }
};

// Register 120 asks for rows lines: the former's own and the sensor's first rows - 1 lines, or
// as many as the sensor puts out when that is fewer.
TEST_F(PcieSensorArray, AFrameHoldsTheLinesTheSensorPutsOut) {
    struct Case {
        const char* name;
        PcieSensorChip chip;
        Registers sensor;
        uint32_t columns, rows; // registers 116 and 120
        uint32_t lines, width;  // of the sensor's lines, those the frame holds
    };
    const Case cases[] = {
        {"MT9P031, the active image", PcieSensorChip::Mt9p031, P031Window(54, 1944, 16, 2592), 2592, 1944,
         1943, 2592},
        // Rows 0-1945 all lie in the array: the frame holds register 120's rows.
        {"MT9P031, from row 0 two rows more", PcieSensorChip::Mt9p031, P031Window(0, 1946, 0, 2592), 2592,
         1946, 1945, 2592},
        // 1904 lines (rows 100-2003), one line for the former's own: 1905 of 1946.
        {"MT9P031, past the last row", PcieSensorChip::Mt9p031, P031Window(100, 1946, 16, 2592), 2592, 1946,
         1904, 2592},
        {"MT9V034, the whole image", PcieSensorChip::Mt9v034, V034Window(4, 480, 1, 752), 752, 480, 479, 752},
        // A height of 482 reads as 480 (row start 0 as 4): 480 lines, so 481 of the 482 rows.
        {"MT9V034, 482 rows", PcieSensorChip::Mt9v034, V034Window(0, 482, 0, 752), 752, 482, 480, 752},
        // Rows 300-484: 185 lines.
        {"MT9V034, past the last row", PcieSensorChip::Mt9v034, V034Window(300, 480, 1, 752), 752, 480, 185,
         752},
        // Columns 500-753: 254 samples a line.
        {"MT9V034, past the last column", PcieSensorChip::Mt9v034, V034Window(4, 480, 500, 752), 752, 480,
         479, 254},
        {"EV76C560, the whole array", PcieSensorChip::Ev76c560, EvWindow(0, 1024, 0, 1280), 1280, 1024, 1023,
         1280},
        // Rows 0-1025, of which 1024 and 1025 are missing: 1024 lines, 1025 of the 1026 rows.
        {"EV76C560, 1026 rows", PcieSensorChip::Ev76c560, EvWindow(0, 1026, 0, 1280), 1280, 1026, 1024, 1280},
        // Every other row of 0-1027: rows 0, 2, ... 1022 are there, 512 of the 514 lines; columns
        // 0, 2, ... 1278, all 640.
        {"EV76C560, sub-sampled past the last row", PcieSensorChip::Ev76c560,
         EvWindow(0, 1028, 0, 1280, 0x0201), 640, 514, 512, 640},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(frame(c.chip, c.sensor, c.columns, c.rows).size(), frameBytes(c.columns, c.lines, c.width));
    }
}

// The MT9P031's rows before its active image (row 54) are black or boundary rows, which see
// none of the scene: a window from row 0 shows 54 dark lines, then the picture.
TEST_F(PcieSensorArray, TheMt9p031SceneBeginsAtRow54) {
    Registers sensor = P031Window(0, 100, 0, 2592);
    sensor[9] = 2000; // a long exposure
    sensor[53] = 8;   // gain 1
    const std::vector<uint8_t> f = frame(PcieSensorChip::Mt9p031, sensor, 2592, 100);
    // Sample 1000 of sensor row y: frame line y + 1, behind the header.
    auto sample = [&](uint32_t y) {
        const size_t at = 16 + 2 * ((y + 1) * size_t{2592} + 1000);
        return f[at] | f[at + 1] << 8;
    };
    for (uint32_t y = 0; y < 54; ++y)
        EXPECT_EQ(sample(y), 0) << "row " << y;
    EXPECT_GT(sample(54), 0);
}

// The MT9V034 holds its window registers in their ranges: row start 0 reads as 4, height 482 as
// 480; the frames are those of the registers at the ends of the ranges.
TEST_F(PcieSensorArray, TheMt9v034HoldsItsWindowRegistersInRange) {
    struct Case {
        const char* name;
        Registers asked, held;
    };
    const Case cases[] = {
        {"row start 0, column start 0", V034Window(0, 100, 0, 752), V034Window(4, 100, 1, 752)},
        {"row start 500", V034Window(500, 100, 1, 752), V034Window(482, 100, 1, 752)},
        {"height 482, width 800", V034Window(4, 482, 1, 800), V034Window(4, 480, 1, 752)},
        {"height 0, width 0", V034Window(4, 0, 1, 0), V034Window(4, 1, 1, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> asked = frame(PcieSensorChip::Mt9v034, c.asked, 752, 482, true);
        const std::vector<uint8_t> held = frame(PcieSensorChip::Mt9v034, c.held, 752, 482, true);
        ASSERT_EQ(asked.size(), held.size());
        // Past the header, whose frame number counts up with every attach alike.
        EXPECT_TRUE(std::equal(asked.begin() + 16, asked.end(), held.begin() + 16));
    }
}

// A USB 2.0 camera's field has as many lines as its sensor puts out, of as many samples.
TEST(Usb2SensorArray, AFieldHoldsTheLinesTheSensorPutsOut) {
    struct Case {
        const char* name;
        w5sim::Usb2Board board;
        Registers sensor;
        uint32_t width, height;
    };
    // MT9J003 windows: start, end and output size of columns, then of rows; read mode.
    auto j003 = [](uint16_t x0, uint16_t x1, uint16_t w, uint16_t y0, uint16_t y1, uint16_t h,
                   uint16_t mode) {
        return Registers{{0x0344, x0}, {0x0348, x1}, {0x034C, w},   {0x0346, y0},
                         {0x034A, y1}, {0x034E, h},  {0x3040, mode}};
    };
    const Case cases[] = {
        {"MT9P031, the active image", w5sim::Usb2Board::Zek3, P031Window(54, 1944, 16, 2592), 2592, 1944},
        {"MT9P031, past the last row", w5sim::Usb2Board::Zek1, P031Window(100, 1946, 16, 2592), 2592, 1904},
        {"MT9J003, the whole array", w5sim::Usb2Board::Mt9j003, j003(0, 3855, 3856, 0, 2763, 2764, 0x41),
         3856, 2764},
        // Rows 0-2765, of which 2764 and 2765 are missing.
        {"MT9J003, 2766 rows", w5sim::Usb2Board::Mt9j003, j003(0, 3855, 3856, 0, 2765, 2766, 0x41), 3856,
         2764},
        // Increments 3 (read mode 0xC3): rows 4p and 4p + 1 up to 2763 for p = 0 to 690, 691 pairs
        // of the 692 asked for; columns 4p and 4p + 1 up to 3855 for p = 0 to 963, all 1928.
        {"MT9J003, skipping past the last row", w5sim::Usb2Board::Mt9j003,
         j003(0, 3853, 1928, 0, 2765, 1384, 0xC3), 1928, 1382},
        // Columns 100-3955: 3856 - 100 = 3756.
        {"MT9J003, past the last column", w5sim::Usb2Board::Mt9j003,
         j003(100, 3955, 3856, 0, 2763, 2764, 0x41), 3756, 2764},
        // The end address stops it: rows 0-99 of the 200 asked for.
        {"MT9J003, ending at row 99", w5sim::Usb2Board::Mt9j003, j003(0, 3855, 3856, 0, 99, 200, 0x41), 3856,
         100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        w5sim::Usb2Camera camera;
        camera.config.board = c.board;
        camera.fpga[w5sim::usb2::kFpgaOutputFormat] = 2; // 12 bits
        camera.sensor = c.sensor;
        w5sim::usb2SceneApply(camera);
        EXPECT_EQ(camera.stream.format.width, c.width);
        EXPECT_EQ(camera.stream.format.height, c.height);
    }
}

} // namespace
