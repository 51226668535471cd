// The USB 2.0 catalogue models as an application sees them, through the exported qv calls only:
// the open as a user makes it, images at the mode the open chooses and in
// every format, and the picture shows what the settings did on the simulated camera's scene
// (sim/usb/usb2_scene.h). Each case runs in its own process (one test a process under ctest).
// Waits run on the real clock, each bounded.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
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
    uint32_t skippedHeight; // of the 2 x 2 skipping mode
    // The scene's active array: its rows, and where it starts on the sensor (the MT9P031 reads
    // out its black columns and rows before it).
    uint32_t activeHeight, darkColumns, darkRows;
    bool strobe; // its sensor driver sets up the strobe (the MT9J003's does not)
};

// The modes' heights, as the profiles derive them from the sensor's active rows (1944 and 2764):
// the camera's own line and the two dummy rows take two of the rows (of the lines) read.
const Model kModels[] = {
    {"U2P5_zek3", 0x00020021, w5sim::Usb2Board::Zek3, false, 2592, 1942, 970, 1944, 16, 54, true},
    {"U2P5_zek1", 0x00020021, w5sim::Usb2Board::Zek1, false, 2592, 1942, 970, 1944, 16, 54, true},
    {"U2J3_mt9j003", 0x00020022, w5sim::Usb2Board::Mt9j003, true, 3856, 2762, 1380, 2764, 0, 0, false},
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
        Image out;
        EXPECT_EQ(take(kWaitMs, out), QV_OK);
        return out;
    }
    // The next image within `ms`: its status, the image in `out` when there is one.
    int32_t take(DWORD ms, Image& out) {
        QV_IMG img{};
        img.size = sizeof img;
        out = Image{};
        const int32_t status = qvGetImage(handle, ms, &img);
        if (img.bp == nullptr) return status == QV_OK ? -1 : status;
        out.format = img.frm;
        out.width = img.width;
        out.height = img.height;
        out.blackLevel = img.black_level;
        out.bytesPerPixel = QvBytesPerPixel(img.frm);
        out.stride = img.width * out.bytesPerPixel + img.padding_x;
        const auto* p = static_cast<const uint8_t*>(img.bp);
        out.bytes.assign(p, p + size_t(out.stride) * img.height);
        return status;
    }
    // Images that come within `ms` each, until one does not.
    unsigned imagesWithin(DWORD ms) {
        unsigned n = 0;
        Image img;
        while (take(ms, img) == QV_OK)
            ++n;
        return n;
    }
    template <typename F> auto camera(F f) { return bed.withUsb2Camera(0, f); }
    // The 2 x 2 skipping mode, which keeps the images small, at that exposure.
    void smallImages(int32_t exposure) {
        set("downsampling_type", 1);
        set("downsampling", 2);
        set("exposure", exposure);
    }

    // The image position of the centre of chart patch (column, row) at downsampling `factor`:
    // the scene spans the active array, which the full frame shows from sensor (0, 0) on.
    void patchCentre(unsigned column, unsigned row, uint32_t factor, uint32_t& x, uint32_t& y) const {
        const Model& m = GetParam();
        const uint32_t activeWidth = m.width, activeHeight = m.activeHeight;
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
        EXPECT_EQ(img.height, m.skippedHeight);
        EXPECT_EQ(uint32_t(param("width")), m.width / 2);
        EXPECT_EQ(uint32_t(param("height")), m.skippedHeight);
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
    smallImages(10000);
    set("imgdataformat", QV_MONO8);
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

// The camera opens every field with a line of its own whose samples are full scale and zero by
// turns: the image starts with the window's first row all the same, which continues into the
// second as the picture does (the chart's top is smooth there), in every column. The sensor's
// own samples (RAW8) show it on the colour model too, whose demosaicing would smooth it.
TEST_P(Usb20Qv, TheImageStartsWithTheWindowsFirstRowNotTheCamerasOwnLine) {
    smallImages(10000);
    set("imgdataformat", QV_RAW8);
    ASSERT_EQ(qvStartAcquisition(handle), QV_OK);
    const Image img = next();
    ASSERT_FALSE(img.bytes.empty());
    ASSERT_GE(img.height, 2u);
    uint32_t jumps = 0;
    for (uint32_t x = 0; x < img.width; ++x)
        if (std::abs(img.at(x, 0) - img.at(x, 1)) > 40 && jumps++ < 5)
            ADD_FAILURE() << "column " << x << ": row 0 " << img.at(x, 0) << ", row 1 " << img.at(x, 1);
    EXPECT_EQ(jumps, 0u);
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
        ASSERT_EQ(img.height, factor == 1 ? m.height : m.skippedHeight);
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

// Triggers as a user gives them: nothing in a trigger mode until a trigger, then one image for
// each. Small, short images keep the camera ready for the next trigger at once.
constexpr DWORD kNoImageMs = 1000;

TEST_P(Usb20Qv, ASoftwareTriggerGivesOneImageEachAndFreeRunComesBack) {
    smallImages(2000);
    set("trigger_source", 3);
    ASSERT_EQ(qvStartAcquisition(handle), QV_OK);
    Image img;
    EXPECT_NE(take(kNoImageMs, img), QV_OK) << "an image before any trigger";
    for (int i = 0; i < 5; ++i) {
        set("trigger_software", 1);
        ASSERT_EQ(take(kWaitMs, img), QV_OK) << "trigger " << i;
        EXPECT_EQ(img.width, GetParam().width / 2);
    }
    EXPECT_EQ(imagesWithin(kNoImageMs), 0u) << "images beyond the triggers";
    EXPECT_EQ(camera([](w5sim::Usb2Camera& c) { return c.io.missed; }), 0u) << "a trigger the camera missed";
    ASSERT_EQ(qvStopAcquisition(handle), QV_OK);

    set("trigger_source", 0);
    ASSERT_EQ(qvStartAcquisition(handle), QV_OK);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(take(kWaitMs, img), QV_OK) << "free-run image " << i;
}

// Input line 1 as the trigger input: each pulse on the wire gives one image, taken on the edge
// the trigger source names (1 rising, 2 falling); the pulse's other edge gives none.
TEST_P(Usb20Qv, AnInputPulseGivesOneImageOnTheEdgeTheSourceNames) {
    smallImages(2000);
    set("gpi_mode", 1);
    for (const int32_t source : {1, 2}) {
        SCOPED_TRACE(testing::Message() << "trigger source " << source);
        set("trigger_source", source);
        ASSERT_EQ(qvStartAcquisition(handle), QV_OK);
        Image img;
        EXPECT_NE(take(kNoImageMs, img), QV_OK) << "an image before any pulse";
        for (int i = 0; i < 3; ++i) {
            for (const bool high : {true, false})
                camera([&](w5sim::Usb2Camera& c) { w5sim::usb2DriveInput(c, 1, high); });
            EXPECT_EQ(take(kWaitMs, img), QV_OK) << "pulse " << i;
        }
        EXPECT_EQ(imagesWithin(kNoImageMs), 0u) << "images beyond the pulses";
        ASSERT_EQ(qvStopAcquisition(handle), QV_OK);
    }
    int32_t level = -1;
    camera([](w5sim::Usb2Camera& c) { w5sim::usb2DriveInput(c, 1, true); });
    EXPECT_EQ(qvGetParamInt(handle, "gpi_level", &level), QV_OK);
    EXPECT_EQ(level, 1);
}

// The MT9P031 driver holds the exposure back by the trigger delay: the camera starts it that
// long after the trigger (to within a row, the delay's unit), and its image cannot come sooner.
// (The MT9J003 driver programs no delay.)
TEST_P(Usb20Qv, TheTriggerDelayHoldsTheExposureBack) {
    if (GetParam().board == w5sim::Usb2Board::Mt9j003) GTEST_SKIP() << "its driver programs no trigger delay";
    constexpr int32_t kDelayUs = 100000;
    smallImages(2000);
    set("trigger_source", 3);
    set("trigger_delay", kDelayUs);
    ASSERT_EQ(qvStartAcquisition(handle), QV_OK);
    Image img;
    for (int i = 0; i < 2; ++i) {
        const auto triggered = std::chrono::steady_clock::now();
        set("trigger_software", 1);
        ASSERT_EQ(take(kWaitMs, img), QV_OK) << "trigger " << i;
        EXPECT_GE(std::chrono::steady_clock::now() - triggered, std::chrono::microseconds(kDelayUs)) << "trigger " << i;
        const w5sim::Usb2Exposure e = camera([](w5sim::Usb2Camera& c) { return c.io.last; });
        const double rowUs = camera([](w5sim::Usb2Camera& c) { return c.fpga[18]; }) / 48.0;
        EXPECT_NEAR(double(e.start - e.trigger), kDelayUs, rowUs) << "trigger " << i;
    }
}

// Output ports following the exposure: port 2 set to the strobe, port 3 to the exposure signal.
// Each triggered exposure gives one pulse as long as the exposure the camera reports (to the
// microsecond it is rounded to) on port 3, and on port 2 where the sensor driver sets up the
// strobe; port 1 stays a static output.
TEST_P(Usb20Qv, OutputPortsPulseOncePerExposureForItsLength) {
    smallImages(5000);
    set("gpo_selector", 2);
    set("gpo_mode", 2); // the strobe
    set("gpo_selector", 3);
    set("gpo_mode", 4); // the exposure
    set("trigger_source", 3);
    ASSERT_EQ(qvStartAcquisition(handle), QV_OK);
    Image img;
    for (int i = 0; i < 3; ++i) {
        set("trigger_software", 1);
        ASSERT_EQ(take(kWaitMs, img), QV_OK) << "trigger " << i;
    }
    const int32_t exposure = param("exposure");
    const std::string lines = camera([](w5sim::Usb2Camera& c) { return w5sim::usb2OutputsText(c); });
    const auto outputs = camera([](w5sim::Usb2Camera& c) { return c.io.outputs; });
    EXPECT_EQ(outputs[0].pulses, 0u) << lines;
    EXPECT_EQ(outputs[1].pulses, GetParam().strobe ? 3u : 0u) << lines;
    EXPECT_EQ(outputs[2].pulses, 3u) << lines;
    for (unsigned port : {1u, 2u}) {
        EXPECT_FALSE(outputs[port].level) << lines;
        if (outputs[port].pulses > 0) {
            EXPECT_NEAR(double(outputs[port].lastWidth), exposure, 1.0) << lines;
        }
    }
}

// The strobe of each shutter type, judged on the camera's line record. The camera counts its
// rows from the start of a field, the window's first row being row 8 (the 8 rows that K = H /
// skip + 8 counts before it), and opens the strobe when the count reaches FPGA register 20; it
// closes with the exposure.
// - Global reset (shutter type 2): every row starts exposing at once, register 20 = 8: the strobe
//   is the whole exposure, width E.
// - Rolling shutter (shutter type 1): register 20 = l - 8 with l = 2 x ceil(H / (2 x skip)) the
//   active rows: in 2 x 2 skipping the mode reads H = 1944 rows (the sensor's active rows, the
//   profile's Vactive: the 1940-row window and the 2 x skip dummy rows below it), l = 2 x
//   ceil(1944 / 4) = 972, so the strobe opens 972 - 8 - 8 = 956 rows into the exposure, when the
//   last row has started: width E - 956 M, M the row time of FPGA register 18 in 48 MHz ticks.
// E = 200 ms outlasts those 956 rows (M is some tens of microseconds here).
TEST_P(Usb20Qv, TheStrobeOfEachShutterTypeOpensWhenItsRowsExpose) {
    if (!GetParam().strobe) GTEST_SKIP() << "its driver sets up no strobe";
    constexpr int32_t kExposureUs = 200000;
    struct Case {
        const char* what;
        int32_t shutter;
        double lateRows;
    } cases[] = {{"global reset", 2, 0}, {"rolling shutter", 1, 956}};
    smallImages(kExposureUs);
    set("gpo_selector", 2);
    set("gpo_mode", 2); // the strobe
    set("trigger_source", 3);
    ASSERT_EQ(qvStartAcquisition(handle), QV_OK);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        set("shutter_type", k.shutter);
        const auto before = camera([](w5sim::Usb2Camera& c) { return c.io.outputs[1]; });
        Image img;
        set("trigger_software", 1);
        ASSERT_EQ(take(kWaitMs, img), QV_OK);
        const std::string lines = camera([](w5sim::Usb2Camera& c) { return w5sim::usb2OutputsText(c); });
        const auto strobe = camera([](w5sim::Usb2Camera& c) { return c.io.outputs[1]; });
        const double rowUs = camera([](w5sim::Usb2Camera& c) { return c.fpga[18]; }) / 48.0;
        const int32_t exposure = param("exposure");
        ASSERT_EQ(strobe.pulses, before.pulses + 1) << lines;
        EXPECT_NEAR(double(strobe.lastWidth), exposure - k.lateRows * rowUs, rowUs + 1) << lines;
    }
}

INSTANTIATE_TEST_SUITE_P(Models, Usb20Qv, ::testing::ValuesIn(kModels),
                         [](const testing::TestParamInfo<Model>& info) { return std::string(info.param.name); });

} // namespace
