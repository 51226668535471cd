// Each USB 3.0 camera's sensor reads its chip's pixel array and nothing beyond: a window past
// the array's last column or row gives shorter lines or fewer lines, as the chip reads them.
#include <algorithm>

#include "sim/usb3_sensor_host.h"
#include "sim/usb3_stream_host.h"

namespace simtest {
namespace {

class SimUsb3PixelArray : public Usb3SensorBed {
  protected:
    // The chip's clock, the window and 8-bit samples (code 17), running free.
    Camera& programmed(Sensor sensor, const Window& window, uint16_t subsampling = 0) {
        Plugged& p = plugWindowed(sensor, sensor == Sensor::Vita1300 ? 62 : 40, window);
        if (subsampling) {
            EXPECT_TRUE(writeSensor(p.cam, sensor, 10, subsampling));
        }
        EXPECT_TRUE(programFormat(p.cam, 0, 8, 17));
        EXPECT_TRUE(startFreeRun(p.cam, sensor));
        return p.cam;
    }
};

// The arrays: VITA1300 1280 x 1024, EV76C560 1280 x 1024, EV76C570 1600 x 1200, CMV2000
// 2048 x 1088, CMV4000 2048 x 2048, CMV300 648 x 488. A window from column x, w wide, reads the
// columns x to min(x + w, array width) - 1, and the same for rows; each case's window ends at the
// array's edge (all is read) or runs 80 columns or 24 rows past it. The VITA1300's 10-bit row
// registers cannot name a row past its 1024, nor the CMV2000's and CMV4000's 11-bit column
// registers a column past their 2048.
TEST_F(SimUsb3PixelArray, AWindowPastTheArrayGivesAShorterField) {
    struct Case {
        const char* name;
        Sensor sensor;
        Window window;
        uint32_t columns, rows; // what the chip reads
    } cases[] = {
        {"EV76C560 to the corner", Sensor::Ev76c560, {1200, 1000, 80, 24}, 80, 24},
        {"EV76C560 past the corner", Sensor::Ev76c560, {1200, 1000, 160, 48}, 80, 24},
        {"EV76C570 to the corner", Sensor::Ev76c570, {1520, 1176, 80, 24}, 80, 24},
        {"EV76C570 past the corner", Sensor::Ev76c570, {1520, 1176, 160, 48}, 80, 24},
        {"VITA1300 to the corner", Sensor::Vita1300, {1200, 1000, 80, 24}, 80, 24},
        {"VITA1300 past the last column", Sensor::Vita1300, {1200, 1000, 160, 24}, 80, 24},
        {"CMV2000 to the corner", Sensor::Cmv2000, {1968, 1064, 80, 24}, 80, 24},
        {"CMV2000 past the last row", Sensor::Cmv2000, {1968, 1064, 80, 48}, 80, 24},
        {"CMV4000 past the last row", Sensor::Cmv4000, {1968, 2024, 80, 48}, 80, 24},
        {"CMV300 to the corner", Sensor::Cmv300, {568, 464, 80, 24}, 80, 24},
        {"CMV300 past the corner", Sensor::Cmv300, {568, 464, 160, 48}, 80, 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Camera& cam = programmed(c.sensor, c.window);
        std::vector<uint8_t> block;
        ASSERT_EQ(readWholeField(cam, block), 0);
        ASSERT_EQ(block.size(), 16 + size_t(c.columns) * c.rows + 2);
        const Field field = parseField(block, {c.columns, c.rows, 8});
        EXPECT_EQ(field.trailer, 0xFFF0);
        EXPECT_EQ(field.flags, 8);
    }
}

// The EV76C560's 2 x 2 subsampling reads every second column and row of its window (register
// 21 and 19 count sensor pixels): from column 1200, 160 wide, it reads 1200, 1202, ... 1278, 40
// columns; from row 1000, 48 high, rows 1000 to 1022, 12 rows.
TEST_F(SimUsb3PixelArray, SubsamplingReadsNoColumnPastTheArray) {
    Camera& cam = programmed(Sensor::Ev76c560, {1200, 1000, 160, 48}, 0x201);
    std::vector<uint8_t> block;
    ASSERT_EQ(readWholeField(cam, block), 0);
    EXPECT_EQ(block.size(), 16 + 40 * 12 + 2);
}

// A window wholly past the array reads nothing: no field comes (within a millisecond otherwise:
// the EV76C560 here has no exposure or line length to wait for, the CMV300 reads 24 rows).
TEST_F(SimUsb3PixelArray, AWindowOffTheArraySendsNothing) {
    for (Sensor s : {Sensor::Ev76c560, Sensor::Cmv300}) {
        SCOPED_TRACE(modelCodeOf(s));
        const Window off = s == Sensor::Ev76c560 ? Window{1280, 0, 80, 24} : Window{0, 488, 80, 24};
        Camera& cam = programmed(s, off);
        EXPECT_TRUE(quietFor(cam, 300));
    }
}

} // namespace
} // namespace simtest
