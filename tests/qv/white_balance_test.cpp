// White balance on synthetic mosaic frames: the automatic estimate for each mosaic, the
// reference it prefers, what it leaves alone, the whole blocks it reads; the half-way blend and
// when it runs; the balance from the centre's means and its refusal of a dark centre.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "device/qv_device_setup.h"
#include "qv/qv_white_balance.h"
#include "w5api/w5status.h"

namespace {

using Rgb = std::array<uint16_t, 3>;
constexpr uint32_t kRGGB = 1, kBGGR = 4, kGRBG = 5, kGBRG = 6;
constexpr int32_t kFamilyUsb20 = 2, kFamilyUsb30 = 5;

// The channel (0 red, 1 green, 2 blue) a mosaic puts at column x, row y.
int ChannelAt(uint32_t mosaic, uint32_t x, uint32_t y) {
    const int cell = int(y % 2) * 2 + int(x % 2); // 0 top left .. 3 bottom right
    static const int kRggb[4] = {0, 1, 1, 2}, kBggr[4] = {2, 1, 1, 0}, kGrbg[4] = {1, 0, 2, 1},
                     kGbrg[4] = {1, 2, 0, 1};
    switch (mosaic) {
    case kBGGR: return kBggr[cell];
    case kGRBG: return kGrbg[cell];
    case kGBRG: return kGbrg[cell];
    default: return kRggb[cell];
    }
}

// A 12-bit split-line frame of the scene seen through the mosaic; lines of `line` samples,
// `lines` of them in memory.
struct MosaicFrame {
    std::vector<uint16_t> samples;
    ZAGETFRAME f{};

    MosaicFrame(uint32_t width, uint32_t height, uint32_t mosaic, const std::function<Rgb(uint32_t, uint32_t)>& scene,
                uint32_t line = 0, uint32_t lines = 0) {
        line = line ? line : width;
        lines = lines ? lines : height;
        samples.assign(size_t(line) * lines, 0);
        for (uint32_t y = 0; y < lines && y < height; ++y)
            for (uint32_t x = 0; x < width && x < line; ++x)
                samples[size_t(y) * line + (x % 2 ? line / 2 : 0) + x / 2] = scene(x, y)[ChannelAt(mosaic, x, y)];
        f.data = samples.data();
        f.width = width;
        f.height = height;
        f.lineLength = line;
        f.totalLines = lines;
        f.bitsPerSample = 12;
        f.mosaic2 = mosaic;
    }
};

std::function<Rgb(uint32_t, uint32_t)> Uniform(Rgb c) {
    return [c](uint32_t, uint32_t) { return c; };
}

void ExpectGains(const WbGains& got, const WbGains& want) {
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(got[i], want[i], 1e-4 * want[i]) << "channel " << i;
}

TEST(WbEstimate, EveryMosaicSeesTheSameCast) {
    for (const uint32_t mosaic : {kRGGB, kBGGR, kGRBG, kGBRG}) {
        SCOPED_TRACE(mosaic);
        WbGains gains{};
        MosaicFrame cast(128, 128, mosaic, Uniform({3000, 2000, 1000}));
        ASSERT_TRUE(EstimateWhiteBalance(cast.f, 0, 0, 0, kFamilyUsb30, gains));
        ExpectGains(gains, {1.0, 1.5, 3.0});
        MosaicFrame grey(128, 128, mosaic, Uniform({2000, 2000, 2000}));
        ASSERT_TRUE(EstimateWhiteBalance(grey.f, 0, 0, 0, kFamilyUsb30, gains));
        ExpectGains(gains, {1.0, 1.0, 1.0});
    }
}

TEST(WbEstimate, AUsb20CameraReadsItsCode4AsGreenRedFirst) {
    MosaicFrame frame(128, 128, kGRBG, Uniform({3000, 2000, 1000}));
    frame.f.mosaic2 = kBGGR;
    WbGains gains{};
    ASSERT_TRUE(EstimateWhiteBalance(frame.f, 0, 0, 0, kFamilyUsb20, gains));
    ExpectGains(gains, {1.0, 1.5, 3.0});
    // Read as blue-green, the frame's greens pose as red and blue: a grey scene.
    ASSERT_TRUE(EstimateWhiteBalance(frame.f, 0, 0, 0, kFamilyUsb30, gains));
    ExpectGains(gains, {1.0, 1.0, 1.0});
}

TEST(WbEstimate, LeavesAloneWhatGivesNoReference) {
    WbGains gains{7, 7, 7};
    MosaicFrame dark(128, 128, kRGGB, Uniform({900, 950, 990}));
    EXPECT_FALSE(EstimateWhiteBalance(dark.f, 0, 0, 500, kFamilyUsb30, gains)) << "every sample below twice black";
    MosaicFrame mono(128, 128, kRGGB, Uniform({2000, 2000, 2000}));
    for (const uint32_t code : {0u, 2u, 3u, 7u}) {
        mono.f.mosaic2 = code;
        EXPECT_FALSE(EstimateWhiteBalance(mono.f, 0, 0, 0, kFamilyUsb30, gains)) << "mosaic " << code;
    }
    MosaicFrame small(63, 128, kRGGB, Uniform({2000, 2000, 2000}));
    EXPECT_FALSE(EstimateWhiteBalance(small.f, 0, 0, 0, kFamilyUsb30, gains)) << "no whole block";
    EXPECT_EQ(gains[0], 7);
}

TEST(WbEstimate, AGainAboveTwentyIsLimitedBeforeTheNormalisation) {
    MosaicFrame frame(128, 128, kRGGB, Uniform({50, 2000, 2000}));
    WbGains gains{};
    ASSERT_TRUE(EstimateWhiteBalance(frame.f, 0, 0, 0, kFamilyUsb30, gains));
    const float t = 4050.0f / 3.0f, g = t / 2000.0f;
    ExpectGains(gains, {20.0f / g, 1.0, 1.0});
}

TEST(WbEstimate, BrightBlocksComeBeforeTheOthers) {
    // The upper half at or above 90 % of full scale, the lower half just below: close enough
    // in colour to make no edge.
    MosaicFrame frame(128, 128, kRGGB, [](uint32_t, uint32_t y) {
        return y < 64 ? Rgb{3900, 3800, 3700} : Rgb{3680, 3600, 3500};
    });
    WbGains gains{};
    ASSERT_TRUE(EstimateWhiteBalance(frame.f, 0, 0, 0, kFamilyUsb30, gains));
    ExpectGains(gains, {3800.0 / 3900 / (3800.0 / 3900), 1.0 / (3800.0 / 3900), 3800.0 / 3700 / (3800.0 / 3900)});
}

TEST(WbEstimate, ReadsWholeBlocksInsideTheLinesTheFrameHolds) {
    // A strongly coloured right edge narrower than a block, and a frame that claims more rows
    // than its memory holds: neither is read.
    const auto scene = [](uint32_t x, uint32_t) { return x < 64 ? Rgb{2000, 2000, 2000} : Rgb{4000, 100, 100}; };
    MosaicFrame frame(100, 256, kRGGB, scene, 128, 128);
    WbGains gains{};
    ASSERT_TRUE(EstimateWhiteBalance(frame.f, 0, 0, 0, kFamilyUsb30, gains));
    ExpectGains(gains, {1.0, 1.0, 1.0});
    // The window's origin moves the grid: from line 64 on only one row of blocks remains.
    ASSERT_TRUE(EstimateWhiteBalance(frame.f, 1, 64, 0, kFamilyUsb30, gains));
    ExpectGains(gains, {1.0, 1.0, 1.0});
    EXPECT_FALSE(EstimateWhiteBalance(frame.f, 0, 100, 0, kFamilyUsb30, gains));
    EXPECT_FALSE(EstimateWhiteBalance(frame.f, 0, -2, 0, kFamilyUsb30, gains));
}

struct Balance : ::testing::Test {
    std::unique_ptr<QV_DEVICE_SETUP> setup = std::make_unique<QV_DEVICE_SETUP>();
    MosaicFrame frame{128, 128, kRGGB, Uniform({3000, 2000, 1000})};
    ZAGETFRAMEEX ex{};
    ZAGETBITMAP bitmap{};
    uint8_t pixels[4] = {};

    void SetUp() override {
        for (double& k : setup->filter.whiteBalance)
            k = 1.0;
        setup->family = kFamilyUsb30;
        setup->auto_wb = 1;
        ex.frame = frame.f;
        ex.frame.fieldNumber = 2;
        bitmap.data = pixels;
    }
    WbGains factors() const {
        return {setup->filter.whiteBalance[0], setup->filter.whiteBalance[1], setup->filter.whiteBalance[2]};
    }
};

TEST_F(Balance, TheAutomaticBalanceMovesHalfWayOnEveryFourthFrame) {
    setup->manual_wb_request = 1;
    ASSERT_EQ(WhiteBalance(nullptr, &ex, setup.get(), &bitmap), ZA_OK);
    ExpectGains(factors(), {1.0, 1.25, 2.0});
    EXPECT_EQ(setup->manual_wb_request, 0) << "the automatic balance answers a request";
    ex.frame.fieldNumber = 6;
    ASSERT_EQ(WhiteBalance(nullptr, &ex, setup.get(), &bitmap), ZA_OK);
    ExpectGains(factors(), {1.0, 1.375, 2.5});
    for (const uint32_t n : {3u, 4u, 5u, 7u}) {
        ex.frame.fieldNumber = n;
        ASSERT_EQ(WhiteBalance(nullptr, &ex, setup.get(), &bitmap), ZA_OK);
    }
    ExpectGains(factors(), {1.0, 1.375, 2.5});
}

TEST_F(Balance, TheFirstImageHasNoBitmapAndIsNotBalanced) {
    bitmap.data = nullptr;
    setup->manual_wb_request = 1;
    ASSERT_EQ(WhiteBalance(nullptr, &ex, setup.get(), &bitmap), ZA_OK);
    ExpectGains(factors(), {1.0, 1.0, 1.0});
    EXPECT_EQ(setup->manual_wb_request, 1) << "the request waits for an image to measure";
    setup->auto_wb = 0;
    setup->manual_wb_request = 0;
    bitmap.data = pixels;
    ASSERT_EQ(WhiteBalance(nullptr, &ex, setup.get(), &bitmap), ZA_OK);
    ExpectGains(factors(), {1.0, 1.0, 1.0});
}

TEST(WbFromMeans, EveryMosaicBalancesItsCell) {
    struct Case {
        uint32_t mosaic;
        float means[4];
    };
    // Red 200, greens 100, blue 50 wherever the mosaic puts them.
    const Case cases[] = {
        {kRGGB, {200, 100, 100, 50}},
        {kBGGR, {50, 100, 100, 200}},
        {kGRBG, {100, 200, 50, 100}},
        {kGBRG, {100, 50, 200, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mosaic);
        WbGains k{};
        ASSERT_EQ(BalanceFromMeans(c.means, c.mosaic, k), ZA_OK);
        ExpectGains(k, {1.0, 2.0, 4.0});
    }
    WbGains kept{1.5, 1.0, 2.5};
    const float grey[4] = {100, 100, 100, 100};
    EXPECT_EQ(BalanceFromMeans(grey, 0, kept), ZA_OK);
    ExpectGains(kept, {1.5, 1.0, 2.5});
}

TEST(WbFromMeans, ADarkCentreIsRefusedAndChangesNothing) {
    const float cases[][4] = {{0, 100, 100, 50}, {200, 100, 100, -3}, {200, 0, 0, 50}};
    for (const auto& means : cases) {
        WbGains kept{1.5, 1.0, 2.5};
        EXPECT_EQ(BalanceFromMeans(means, kRGGB, kept), ZA_ERR_SHADING_LOW);
        ExpectGains(kept, {1.5, 1.0, 2.5});
    }
}

} // namespace
