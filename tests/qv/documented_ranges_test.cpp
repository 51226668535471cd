// What docs/qv_parameters.md tells of the exposure, the frame rate and the field queue, on the
// first camera simcam attaches (ctest runs this program under simcam on one model of each bus),
// through the exported qv calls only: the range and step each reads, what a written value reads
// back as, and the status a refused value answers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "w5api/qv.h"

namespace {

// How a camera takes frame rates.
enum class Rates {
    Range,           // a range in every timing mode
    RangeWhenFixed,  // free running the one rate of exposure and window; a range with acq_timing_mode 1
    OneRate,         // the one rate of exposure and window in every timing mode; writes of it are taken
    NoWrites,        // the mode's rate; every write is refused with 12
};

struct Model {
    const char* name; // "device_name"
    // The exposure: its range, and what a write of 1000 µs reads back as (low ... high).
    int32_t exposureMin; // -1: not checked
    int32_t exposureMax;
    int32_t read1000Low, read1000High;
    int32_t step; // the camera's longest exposure step, µs: every written value reads back within it
    Rates rates;
    // The most field buffers, as opened and after "imgdataformat" MONO8 is written (-1: not written).
    int32_t queueMax, queueMaxMono8;
};

// U3E5 (USB 3.0, EV76C560 at the 110 MHz its full frame gets within the bandwidth): line length
// L = int(1280 * 57 / 110 + 20) = 683, LL = int(200 / 110) + (max(L, 886) >> 3) = 1 + 110 = 111,
// row T = int((111 * 128 + 28.5) / 57) = 249 sixteenths of a µs (15.5625 µs). Rows for E µs:
// (T / 2 + 16 E) / T, the nearest; read back as int(T * rows / 16). 1000 µs: (124 + 16000) / 249
// = 64 rows, int(249 * 64 / 16) = 996. The shortest is one row, int(249 / 16) = 15; the longest
// 65534 rows, int(249 * 65534 / 16) = 1019872. The field queue: transport buffer 1024 packets of
// 1024 bytes = 1048576 bytes, frame 1280 * 1024 pixels of 2 bytes (the family opens at 10 bits)
// = 2621440 bytes: 1048576 * 1024 / 2621440 = 409; MONO8 written sets 8 bits, 1 byte a pixel:
// 1048576 * 1024 / 1310720 = 819.
// U2P5 (USB 2.0, MT9P031 on its zek3 board): exposure limits 0 ... 1000000 µs set by the family;
// the shutter counts whole rows of 2E * (t / 2 + max(HB + 1, 450)) with t = 2592 columns, HB at
// most 4095 and E = 25 ns at 40 MHz or shorter: at most 2E * (1296 + 4096) = 269.6 µs, taken as
// 270 µs (a faster clock only shortens it). The queue: transport buffer 256 packets of 512 bytes
// = 131072 bytes, frame 2592 * 1944 pixels of 2 bytes = 10077696 bytes: 131072 * 2048 / 10077696
// = 26; the USB 2.0 family's format write leaves the depth alone: 26 again.
// PXE5 (PCIe, EV76C560 at 114 MHz): lr = 1280 / 2 + 20 = 660, ll = max(896, 660) / 8 = 112, row
// 16 * 112 / 114 MHz = 15.7193 µs; 1000 µs is 63.62 rows, the nearest 64, 64 * 15.7193 = 1006.04
// read as 1006. Exposure limits 0 ... 1000000 µs; the queue 3 ... 128.
// F1ZF (IEEE 1394 cooled, KAI4021): exposure limits 0 ... 900000000 µs; the timing generator fits
// the exposure in whole pattern repetitions, none longer than a line of 2120 clocks at 40 MHz
// (53 µs). F1ZA (IEEE 1394 interline): limits 0 ... 900000000 µs, the exposure kept as written.
// Both: the queue 3 ... 128.
const Model kModels[] = {
    {"W5-U3-E5M", 15, 1019872, 996, 996, 16, Rates::RangeWhenFixed, 409, 819},
    {"W5-U2-P5M", -1, 1000000, 1000 - 270, 1000 + 270, 270, Rates::Range, 26, 26},
    {"W5-PX-E5M", 0, 1000000, 1006, 1006, 16, Rates::OneRate, 128, 128},
    {"W5-F1-ZF10C", 0, 900000000, 1000 - 53, 1000 + 53, 53, Rates::NoWrites, 128, -1},
    {"W5-F1-ZA10", 0, 900000000, 1000, 1000, 0, Rates::NoWrites, 128, -1},
};

// The longest frame period the USB 3.0 camera's FPGA counts with a fixed frame rate: 2^27 ticks
// of 10 ns = 1.34217728 s.
constexpr float kLowestFixedRate = 1.0f / 1.34217728f;

class DocumentedRanges : public ::testing::Test {
  protected:
    void SetUp() override {
        // The bus is not measured (a loaded machine measures a USB 2.0 link below the camera's
        // minimum); the figures above are the unmeasured camera's.
        ASSERT_EQ(qvSetParamInt(W5_NO_DEVICE, "auto_bandwidth_calculation", 0), QV_OK);
        DWORD count = 0;
        // A USB 2.0 camera is listed once it has come back with its firmware.
        for (int i = 0; i < 10 && count == 0; ++i) ASSERT_EQ(qvGetNumberDevices(&count), QV_OK);
        ASSERT_GE(count, 1u) << "simcam attaches one camera";
        ASSERT_EQ(qvOpenDevice(0, &h), QV_OK);
        char name[64] = {};
        ASSERT_EQ(qvGetParamString(h, "device_name", name, sizeof name - 1), QV_OK);
        for (const Model& m : kModels)
            if (std::strcmp(m.name, name) == 0) model = &m;
        ASSERT_NE(model, nullptr) << name << " is not in the table";
    }
    void TearDown() override { EXPECT_EQ(qvCloseDevice(h), QV_OK); }

    int32_t Int(const char* name) {
        int32_t v = -1;
        EXPECT_EQ(qvGetParamInt(h, name, &v), QV_OK) << name;
        return v;
    }
    float Float(const char* name) {
        float v = -1;
        EXPECT_EQ(qvGetParamFloat(h, name, &v), QV_OK) << name;
        return v;
    }

    HANDLE h = W5_NO_DEVICE;
    const Model* model = nullptr;
};

// ":inc" is 1: every whole µs of the range is taken, and the read gives the exposure the camera
// set, within one of its steps; that value written again stays. One µs beyond the range: 11.
TEST_F(DocumentedRanges, ExposureTakesEveryMicrosecondAndReadsWhatTheCameraSet) {
    const int32_t min = Int("exposure:min"), max = Int("exposure:max");
    EXPECT_EQ(Int("exposure:inc"), 1);
    if (model->exposureMin >= 0) {
        EXPECT_EQ(min, model->exposureMin);
    }
    EXPECT_EQ(max, model->exposureMax);
    for (int32_t written : {min, (min + max) / 2, max, 1000}) {
        SCOPED_TRACE(written);
        ASSERT_EQ(qvSetParamInt(h, "exposure", written), QV_OK);
        const int32_t read = Int("exposure");
        EXPECT_LE(std::abs(read - written), model->step);
        EXPECT_GE(read, min);
        EXPECT_LE(read, max);
        if (written == 1000) {
            EXPECT_GE(read, model->read1000Low);
            EXPECT_LE(read, model->read1000High);
        }
        ASSERT_EQ(qvSetParamInt(h, "exposure", read), QV_OK);
        EXPECT_EQ(Int("exposure"), read) << "a value the camera set is kept";
    }
    const int32_t before = Int("exposure");
    EXPECT_EQ(qvSetParamInt(h, "exposure", max + 1), QV_INVALID_ARG);
    if (min > 0) {
        EXPECT_EQ(qvSetParamInt(h, "exposure", min - 1), QV_INVALID_ARG);
    }
    EXPECT_EQ(Int("exposure"), before);
}

// The frame rate's range as the mode in force gives it; a rate inside it reads back as written,
// one outside answers 11, and the IEEE 1394 cameras refuse every rate with 12.
TEST_F(DocumentedRanges, FrameRateRangeNeedsItsModeAndRefusesAsDocumented) {
    ASSERT_EQ(qvSetParamInt(h, "exposure", 10000), QV_OK);
    for (int32_t timing : {0, 1}) {
        SCOPED_TRACE(timing);
        ASSERT_EQ(qvSetParamInt(h, "acq_timing_mode", timing), QV_OK);
        const float min = Float("framerate:min"), max = Float("framerate:max"), value = Float("framerate");
        EXPECT_FLOAT_EQ(Float("framerate:inc"), 0.1f);
        const bool ranged =
            model->rates == Rates::Range || (model->rates == Rates::RangeWhenFixed && timing == 1);
        if (!ranged) {
            EXPECT_EQ(min, max) << "one rate";
            EXPECT_FLOAT_EQ(value, max);
        } else {
            EXPECT_LT(min, max);
        }
        if (model->rates == Rates::RangeWhenFixed && timing == 1) {
            EXPECT_FLOAT_EQ(min, kLowestFixedRate);
        }
        if (model->rates == Rates::NoWrites) {
            for (float rate : {value, value / 2, value + 1})
                EXPECT_EQ(qvSetParamFloat(h, "framerate", rate), QV_NOT_SUPPORTED) << rate;
            EXPECT_EQ(Float("framerate"), value);
            continue;
        }
        const float middle = ranged ? (min + max) / 2 : max;
        ASSERT_EQ(qvSetParamFloat(h, "framerate", middle), QV_OK);
        EXPECT_NEAR(Float("framerate"), middle, 1e-4 * middle) << "read back as written";
        for (float beyond : {max + 1, min / 2}) {
            EXPECT_EQ(qvSetParamFloat(h, "framerate", beyond), QV_INVALID_ARG) << beyond;
            EXPECT_NEAR(Float("framerate"), middle, 1e-4 * middle) << "a refused rate changes nothing";
        }
    }
    EXPECT_EQ(qvSetParamInt(h, "acq_timing_mode", 0), QV_OK);
}

// 3 ... the most field buffers the camera's memory holds, both ends taken, one beyond refused
// with 101.
TEST_F(DocumentedRanges, QueueSizeReachesItsTrueMaximum) {
    const auto check = [&](int32_t expectedMax) {
        EXPECT_EQ(Int("buffers_queue_size:min"), 3);
        const int32_t max = Int("buffers_queue_size:max");
        EXPECT_EQ(max, expectedMax);
        EXPECT_EQ(Int("buffers_queue_size:inc"), 1);
        for (int32_t end : {3, max}) {
            EXPECT_EQ(qvSetParamInt(h, "buffers_queue_size", end), QV_OK) << end;
            EXPECT_EQ(Int("buffers_queue_size"), end);
        }
        EXPECT_EQ(qvSetParamInt(h, "buffers_queue_size", max + 1), QV_WRONG_PARAM_VALUE);
        EXPECT_EQ(qvSetParamInt(h, "buffers_queue_size", 2), QV_WRONG_PARAM_VALUE);
        EXPECT_EQ(Int("buffers_queue_size"), max);
        EXPECT_EQ(qvSetParamInt(h, "buffers_queue_size", 4), QV_OK);
    };
    check(model->queueMax);
    if (model->queueMaxMono8 < 0) return;
    ASSERT_EQ(qvSetParamInt(h, "imgdataformat", QV_MONO8), QV_OK);
    check(model->queueMaxMono8);
}

} // namespace
