// The USB 2.0 catalogue models as an application sees them, through the exported qv calls only:
// the open as a user makes it, images at the mode the open chooses and in
// every format, and the picture shows what the settings did on the simulated camera's scene
// (sim/usb/usb2_scene.h). Each case runs in its own process (one test a process under ctest).
// Waits run on the real clock, each bounded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <ostream>
#include <vector>

#include "support/image_bytes.h"
#include "usb/usb3_scene.h"
#include "usb/usb_testbed.h"
#include "w5api/qv.h"

namespace {

constexpr DWORD kWaitMs = 10000;

struct Model {
    const char* name;
    uint32_t serial;
    w5sim::Usb2Board board;
    bool colour;
    uint32_t width, height; // of the full frame, the mode the open chooses
    // Where the scene's active array starts on the sensor: the MT9P031 reads out its black
    // columns and rows before it.
    uint32_t darkColumns, darkRows;
};

const Model kModels[] = {
    {"U2P5_zek3", 0x00020021, w5sim::Usb2Board::Zek3, false, 2592, 1944, 16, 54},
    {"U2P5_zek1", 0x00020021, w5sim::Usb2Board::Zek1, false, 2592, 1944, 16, 54},
    {"U2J3_mt9j003", 0x00020022, w5sim::Usb2Board::Mt9j003, true, 3856, 2764, 0, 0},
};

// One delivered image, copied out of the library's memory.
struct Image {
    int32_t format = -1;
    uint32_t width = 0, height = 0, stride = 0; // stride in bytes
    std::vector<uint8_t> bytes;
    unsigned bytesPerPixel = 1;
    uint32_t blackLevel = 0;
    // Channel c (0 for grey; RGB24: 0 blue, 1 green, 2 red) of pixel (x, y); 16-bit formats as words.
    double at(uint32_t x, uint32_t y, unsigned c = 0) const {
        const uint8_t* p = bytes.data() + size_t(y) * stride + size_t(x) * bytesPerPixel;
        if (bytesPerPixel == 2) {
            uint16_t v;
            std::memcpy(&v, p, 2);
            return v;
        }
        return p[c];
    }
    // Mean of channel c over a box of 2r x 2r pixels around (x, y).
    double mean(uint32_t x, uint32_t y, unsigned c = 0, uint32_t r = 6) const {
        double sum = 0;
        for (uint32_t j = y - r; j < y + r; ++j)
            for (uint32_t i = x - r; i < x + r; ++i)
                sum += at(i, j, c);
        return sum / (4.0 * r * r);
    }
};

void PrintTo(const Model& m, std::ostream* os) {
    *os << m.name;
}

class Usb20Qv : public ::testing::TestWithParam<Model> {
  protected:
    void SetUp() override {
        const Model& m = GetParam();
        w5sim::Usb2CameraConfig config;
        config.serialNumber = m.serial;
        config.board = m.board;
        ASSERT_GE(bed.addUsb2Camera(config), 0);
        // The bus is measured on the real clock, which a loaded machine slows below the camera's
        // least bandwidth (the open then fails with 101): the assumed bandwidth instead. The
        // sample test opens with the measurement.
        ASSERT_EQ(qvSetParamInt(W5_NO_DEVICE, "auto_bandwidth_calculation", 0), QV_OK);
        ASSERT_EQ(qvOpenDevice(0, &handle), QV_OK);
    }
    void TearDown() override {
        if (handle != W5_NO_DEVICE) {
            EXPECT_EQ(qvStopAcquisition(handle), QV_OK);
            EXPECT_EQ(qvCloseDevice(handle), QV_OK);
        }
        EXPECT_EQ(qvSetParamInt(W5_NO_DEVICE, "auto_bandwidth_calculation", 1), QV_OK);
    }

    int32_t param(const char* name) {
        int32_t v = -1;
        EXPECT_EQ(qvGetParamInt(handle, name, &v), QV_OK) << name;
        return v;
    }
    void set(const char* name, int32_t value) { ASSERT_EQ(qvSetParamInt(handle, name, value), QV_OK) << name; }

    Image next() {
        QV_IMG img{};
        img.size = sizeof img;
        Image out;
        EXPECT_EQ(qvGetImage(handle, kWaitMs, &img), QV_OK);
        if (img.bp == nullptr) return out;
        out.format = img.frm;
        out.width = img.width;
        out.height = img.height;
        out.blackLevel = img.black_level;
        out.bytesPerPixel = QvBytesPerPixel(img.frm);
        out.stride = img.width * out.bytesPerPixel + img.padding_x;
        const auto* p = static_cast<const uint8_t*>(img.bp);
        out.bytes.assign(p, p + size_t(out.stride) * img.height);
        return out;
    }

    // The image position of the centre of chart patch (column, row) at downsampling `factor`:
    // the scene spans the active array, which the full frame shows from sensor (0, 0) on.
    void patchCentre(unsigned column, unsigned row, uint32_t factor, uint32_t& x, uint32_t& y) const {
        const Model& m = GetParam();
        const uint32_t activeWidth = m.width, activeHeight = m.height;
        const double sx = (column + 0.5) * activeWidth / w5sim::kChartColumns;
        const double sy = (row + 0.5) * (activeHeight * 2 / 3) / w5sim::kChartRows;
        x = uint32_t((sx + m.darkColumns) / factor);
        y = uint32_t((sy + m.darkRows) / factor);
    }

    w5sim::UsbTestbed bed;
    HANDLE handle = W5_NO_DEVICE;
};

TEST_P(Usb20Qv, TenImagesAtTheOpeningModeThenEveryFormatAtTheModesSize) {
    const Model& m = GetParam();
    EXPECT_EQ(param("width"), int32_t(m.width));
    EXPECT_EQ(param("height"), int32_t(m.height));
    ASSERT_EQ(qvStartAcquisition(handle), QV_OK);
    for (int i = 0; i < 10; ++i) {
        const Image img = next();
        ASSERT_EQ(img.width, m.width) << "image " << i;
        ASSERT_EQ(img.height, m.height) << "image " << i;
    }
    ASSERT_EQ(qvStopAcquisition(handle), QV_OK);

    // The 2 x 2 skipping mode keeps the images small.
    set("downsampling_type", 1);
    set("downsampling", 2);
    for (int32_t format = QV_MONO8; format <= QV_RAW16; ++format) {
        SCOPED_TRACE(testing::Message() << "format " << format);
        set("imgdataformat", format);
        ASSERT_EQ(qvStartAcquisition(handle), QV_OK);
        const Image img = next();
        EXPECT_EQ(img.format, format);
        EXPECT_EQ(img.width, m.width / 2);
        EXPECT_EQ(img.height, m.height / 2);
        EXPECT_EQ(uint32_t(param("width")), m.width / 2);
        EXPECT_EQ(uint32_t(param("height")), m.height / 2);
        ASSERT_EQ(qvStopAcquisition(handle), QV_OK);
    }
}

// Brightness follows exposure and gain, in the raw 16-bit image above the black level the frame
// reports. The 60 % grey patch (chart row 0, column 1) at 4 ms and gain 1 is 0.6 x 4000 x 0.5 /
// 10000 = 12 % of the 12-bit full scale, 491; twice the exposure, or 6.1 dB of gain (x 2.02,
// which the sensors' gain steps give as 2), doubles it.
TEST_P(Usb20Qv, LongerExposureAndHigherGainGiveABrighterPicture) {
    set("downsampling_type", 1);
    set("downsampling", 2);
    set("imgdataformat", QV_RAW16);
    uint32_t x = 0, y = 0;
    patchCentre(1, 0, 2, x, y);
    auto level = [&](int32_t exposure, float gain) {
        EXPECT_EQ(qvSetParamInt(handle, "exposure", exposure), QV_OK);
        EXPECT_EQ(qvSetParamFloat(handle, "gain", gain), QV_OK);
        EXPECT_EQ(qvStartAcquisition(handle), QV_OK);
        next(); // may still carry the settings before
        const Image img = next();
        EXPECT_EQ(qvStopAcquisition(handle), QV_OK);
        if (img.bytes.empty()) return -1.0;
        return img.mean(x, y) - img.blackLevel;
    };
    const double base = level(4000, 0);
    const double longer = level(8000, 0);
    const double gained = level(4000, 6.1f);
    EXPECT_NEAR(base, 491, 25);
    EXPECT_NEAR(longer / base, 2.0, 0.1);
    EXPECT_NEAR(gained / base, 2.0, 0.1);
}

// A region of interest is that region of the scene: the same pixels as the whole mode's image
// shows there (inside a border where the colour interpolation sees other neighbours).
TEST_P(Usb20Qv, ARegionOfInterestGivesThatRegionOfTheScene) {
    set("downsampling_type", 1);
    set("downsampling", 2);
    set("imgdataformat", QV_MONO8);
    set("exposure", 10000);
    ASSERT_EQ(qvStartAcquisition(handle), QV_OK);
    const Image whole = next();
    ASSERT_EQ(qvStopAcquisition(handle), QV_OK);
    ASSERT_FALSE(whole.bytes.empty());

    constexpr uint32_t kX = 200, kY = 300, kWidth = 400, kHeight = 200, kBorder = 4;
    set("width", kWidth);
    set("height", kHeight);
    set("offsetX", kX);
    set("offsetY", kY);
    ASSERT_EQ(qvStartAcquisition(handle), QV_OK);
    next(); // may still be of the whole mode
    const Image region = next();
    ASSERT_EQ(region.width, kWidth);
    ASSERT_EQ(region.height, kHeight);
    uint32_t wrong = 0;
    double darkest = 255, brightest = 0; // a picture, not a flat field
    for (uint32_t y = kBorder; y < kHeight - kBorder; ++y)
        for (uint32_t x = kBorder; x < kWidth - kBorder; ++x) {
            darkest = std::min(darkest, region.at(x, y));
            brightest = std::max(brightest, region.at(x, y));
            if (std::abs(region.at(x, y) - whole.at(kX + x, kY + y)) > 2 && wrong++ < 5)
                ADD_FAILURE() << "at " << x << ", " << y << ": " << region.at(x, y) << " where the whole image has "
                              << whole.at(kX + x, kY + y);
        }
    EXPECT_EQ(wrong, 0u);
    EXPECT_GT(brightest - darkest, 20);
}

// A mode change while the camera streams: the images that follow have the new mode's geometry
// and show the same scene (the chart's white and black-grey patches where they belong).
TEST_P(Usb20Qv, AModeChangeWhileStreamingGivesTheNewGeometry) {
    const Model& m = GetParam();
    set("imgdataformat", QV_MONO8);
    set("exposure", 10000);
    set("downsampling_type", 1);
    ASSERT_EQ(qvStartAcquisition(handle), QV_OK);
    for (const uint32_t factor : {2u, 1u, 2u}) {
        SCOPED_TRACE(testing::Message() << "downsampling " << factor);
        set("downsampling", int32_t(factor));
        next(); // may still be of the mode before
        const Image img = next();
        ASSERT_EQ(img.width, m.width / factor);
        ASSERT_EQ(img.height, m.height / factor);
        uint32_t wx = 0, wy = 0, dx = 0, dy = 0;
        patchCentre(0, 0, factor, wx, wy); // white
        patchCentre(5, 0, factor, dx, dy); // 3 % grey
        EXPECT_GT(img.mean(wx, wy), 4 * img.mean(dx, dy) + 20);
    }
}

// The colour model's RGB24 image of the chart: its saturated patches come out in their hue.
TEST_P(Usb20Qv, TheColourModelsRgbImageShowsThePatchesInTheirHue) {
    if (!GetParam().colour) GTEST_SKIP() << "a monochrome model";
    set("downsampling_type", 1);
    set("downsampling", 2);
    set("imgdataformat", QV_RGB24);
    set("exposure", 10000);
    ASSERT_EQ(qvStartAcquisition(handle), QV_OK);
    next();
    const Image img = next();
    ASSERT_EQ(img.format, QV_RGB24);
    struct Patch {
        const char* name;
        unsigned column, row;
        unsigned dominant; // 0 blue, 1 green, 2 red
    };
    for (const Patch& p : {Patch{"red", 0, 1, 2}, Patch{"green", 1, 1, 1}, Patch{"blue", 2, 1, 0}}) {
        SCOPED_TRACE(p.name);
        uint32_t x = 0, y = 0;
        patchCentre(p.column, p.row, 2, x, y);
        const double bgr[3] = {img.mean(x, y, 0), img.mean(x, y, 1), img.mean(x, y, 2)};
        for (unsigned c = 0; c < 3; ++c) {
            if (c != p.dominant) {
                EXPECT_GT(bgr[p.dominant], 1.5 * bgr[c] + 10) << "channel " << c;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Models, Usb20Qv, ::testing::ValuesIn(kModels),
                         [](const testing::TestParamInfo<Model>& info) { return std::string(info.param.name); });

} // namespace
