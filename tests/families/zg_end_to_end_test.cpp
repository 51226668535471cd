// The zg family end to end on simulated USB 3.0 cameras, through the public za calls only:
// initialise, set a mode, stream; the frame holds the scene the camera sees, and the bitmap is
// the scalar reference pipeline applied to that frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "device/dev_link.h"
#include "families/family_runtime.h"
#include "families/frame_processing.h"
#include "image/bitmap_stage.h"
#include "image/frame_stage.h"
#include "support/sim_camera.h"
#include "usb/usb3_scene.h"
#include "usb/usb3_camera.h"
#include "w5api/za_field.h"

namespace {

// Serial numbers whose model key names the model.
constexpr uint32_t kEv76Mono = 0x00140042, kEv76Colour = 0x00140043, kCmv2000Colour = 0x00140045,
                   kVitaMono = 0x00140041;

constexpr DWORD kWaitMs = 5000;
// FPGA register 2: the FPGA crops columns, which the CMV sensors need for a column window.
constexpr uint16_t kFpgaCropping = 1u << 10;
constexpr DWORD kExposureUs = 15000;
// A window inside every model's first mode, at even offsets.
constexpr DWORD kX = 64, kY = 32, kWidth = 320, kHeight = 240;

struct StreamCase {
    const char* name;
    uint32_t serial;
    const char* code;
    bool colour;
    uint32_t dataBits;
    bool packed;
    int32_t outputKind;  // 0 mono, 1 and 2 colour, 3 grey
    int32_t outputBits;  // 8 or 16
    DWORD layout;        // 0 BGRA, 1 packed BGR, 2 planar BGR
    bool grey;           // the grey option
    BitmapConverter reference;
};

// The bitmap of a request, as the caller's record describes it.
std::vector<uint8_t> BitmapBytes(const ZAGETBITMAP& bm) {
    const size_t bytes = size_t{bm.stride} * bm.height * bm.bytesPerPixel;
    return {bm.data, bm.data + bytes};
}

class ZgEndToEnd : public w5test::SimCameraTest, public ::testing::WithParamInterface<StreamCase> {
  protected:
    void TearDown() override {
        std::free(bitmap.data);
        if (handle != W5_NO_DEVICE && zaIsAcquisition(handle)) {
            EXPECT_EQ(zaStopAcquisition(handle), ZA_OK);
        }
        w5test::SimCameraTest::TearDown();
    }

    // The scene's samples of the field the camera sends now, line by line.
    std::vector<uint16_t> sceneSamples(w5sim::SceneSettings& s) {
        return bed.withCamera(camera, [&](w5sim::Usb3Camera& c) {
            std::vector<uint16_t> samples;
            if (!w5sim::sceneSettings(c.model.chip, c.fpga.data(), c.sensor.data(), c.model.colour, s)) return samples;
            samples.resize(size_t{s.width} * s.height);
            for (uint32_t line = 0; line < s.height; ++line)
                w5sim::sceneLine(s, line, {samples.data() + size_t{line} * s.width, s.width});
            return samples;
        });
    }

    // One field of the stream into the current frame.
    void updateFrame() {
        ASSERT_EQ(zaWaitForField(handle, kWaitMs), ZA_OK);
        FLD* field = nullptr;
        ASSERT_EQ(zaAcquireField(handle, &field), ZA_OK);
        ASSERT_NE(field, nullptr);
        ASSERT_EQ(zaUpdateFrame(handle, field), ZA_OK);
    }

    ZAGETBITMAP bitmap{};
};

TEST_P(ZgEndToEnd, BitmapsAreTheReferencePipelineOfTheScene) {
    const StreamCase& t = GetParam();
    openAndInitialise(w5test::SimUsb3Config(t.serial, t.code), [&](w5sim::Usb3Camera& c) {
        c.model.colour = t.colour;
        c.model.capabilityBits = kFpgaCropping;
    });
    ASSERT_EQ(cam()->colorFlag != 0, t.colour);
    ASSERT_EQ(zaSetExtention(handle, ZA_EXT_DATA_BITS, t.dataBits), ZA_OK);
    ASSERT_EQ(zaEnableDataPacking(handle, t.packed ? 1 : 0), ZA_OK);
    ASSERT_EQ(zaSetMode(handle, kExposureUs, 0, kX, kY, kWidth, kHeight), ZA_OK);
    const uint32_t width = kWidth;

    ZAFILTER filter{};
    ASSERT_EQ(zaGetFilter(handle, &filter), ZA_OK);
    filter.outputKind = t.outputKind;
    filter.outputBits = t.outputBits;
    ASSERT_EQ(zaSetupFilter(handle, &filter), ZA_OK);
    ASSERT_EQ(zaApplyDefaultWhiteBalance(handle), ZA_OK);
    ASSERT_EQ(zaApplyDefaultColorCorrectionMatrix(handle), ZA_OK);
    const DWORD depth = t.dataBits == 8 ? 8 : t.dataBits;
    ASSERT_EQ(zaSetupCE(handle, 0, (1u << depth) - 1), ZA_OK);
    ASSERT_EQ(zaSetBitmapFormat(handle, t.layout), ZA_OK);

    // The stream runs on the real clock: a hang shows as a time-out.
    w5clock::UseVirtualClock(false);
    ASSERT_EQ(zaStartAcquisition(handle), ZA_OK);
    updateFrame();

    // The frame holds the scene, sample for sample.
    w5sim::SceneSettings scene;
    const std::vector<uint16_t> expected = sceneSamples(scene);
    ASSERT_EQ(scene.width, width);
    ASSERT_EQ(scene.height, kHeight);
    EXPECT_EQ(scene.bitsPerSample, depth);
    EXPECT_EQ(scene.packed, t.packed);
    ZAGETFRAME frame{};
    ASSERT_EQ(zaRetrieveFrame(handle, &frame), ZA_OK);
    ASSERT_EQ(frame.width, width);
    ASSERT_EQ(frame.height, kHeight);
    const uint32_t half = frame.lineLength / 2;
    const auto* samples = static_cast<const uint16_t*>(frame.data);
    uint16_t brightest = 0;
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const uint16_t got = samples[size_t{y} * frame.lineLength + (x & 1) * half + x / 2];
            ASSERT_EQ(got, expected[size_t{y} * width + x]) << "x " << x << " y " << y;
            brightest = std::max(brightest, got);
        }
    EXPECT_GT(brightest, (1u << depth) / 8) << "a scene, not a dark frame";

    ASSERT_EQ(zaProcessFrame(handle), ZA_OK);
    ZAGETBITMAPOPT options{};
    options.fullFrame = 1;
    options.grey = t.grey ? 1 : 0;
    ASSERT_EQ(zaRetrieveBitmapAdv(handle, &bitmap, &options), ZA_OK);
    EXPECT_EQ(bitmap.width, width);
    EXPECT_EQ(bitmap.height, kHeight);

    // The reference: the scalar converters on the same frame, into a bitmap of the same geometry.
    tFLW* current = h()->link->runtime->field.frame;
    ASSERT_NE(current, nullptr);
    tCCT p = ConversionParameters(*cam(), *current);
    CW* cw = nullptr;
    switch (t.outputKind) {
    case 0:
        ASSERT_EQ(MR16BGRA64(cw, current, p, Impl::Scalar), 1);
        break;
    case 3:
        ASSERT_EQ(MR16BW16(cw, current, p, Impl::Scalar), 1);
        break;
    default:
        ASSERT_EQ(CR16BGRA64(cw, current, p, 0, Impl::Scalar), 0);
        // The frame stage leaves the two rows at each end alone; the library clears them.
        std::memset(cw->data, 0, size_t(cw->pitch) * 2);
        std::memset(cw->data + size_t(cw->pitch) * (cw->rows - 2), 0, size_t(cw->pitch) * 2);
    }
    ZAGETBITMAP reference = bitmap;
    std::vector<uint8_t> pixels(size_t{bitmap.stride} * (bitmap.height + 2) * bitmap.bytesPerPixel);
    reference.data = pixels.data();
    EXPECT_EQ(t.reference(&reference, cw, Impl::Scalar), 1);
    FreeCW(cw);
    EXPECT_TRUE(BitmapBytes(bitmap) == BitmapBytes(reference));
    EXPECT_EQ(zaStopAcquisition(handle), ZA_OK);
}

void PrintTo(const StreamCase& c, std::ostream* os) {
    *os << c.name;
}

std::string Name(const ::testing::TestParamInfo<StreamCase>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(
    Models, ZgEndToEnd,
    ::testing::Values(
        StreamCase{"Ev76MonoTwelveBitsBgra8", kEv76Mono, "U3E5", false, 12, false, 0, 8, 0, false, CR64BGRA32},
        StreamCase{"Ev76MonoEightBitsGrey16", kEv76Mono, "U3E5", false, 8, false, 3, 16, 0, false, MR16BWBMP16},
        StreamCase{"Ev76MonoTenBitsPackedGrey8", kEv76Mono, "U3E5", false, 10, true, 3, 8, 0, false, MR16BWBMP8},
        StreamCase{"Ev76ColourTwelveBitsBgra16", kEv76Colour, "U3E5", true, 12, false, 1, 16, 0, false, CR64BGRA64},
        StreamCase{"Ev76ColourTenBitsPackedBgr8", kEv76Colour, "U3E5", true, 10, true, 2, 8, 1, false, CR64BGR24},
        StreamCase{"Cmv2000ColourTwelveBitsPlanar16", kCmv2000Colour, "U3C2", true, 12, false, 1, 16, 2, false,
                   CR64BGR48PL},
        StreamCase{"Cmv2000ColourEightBitsGreyOption", kCmv2000Colour, "U3C2", true, 8, false, 1, 8, 0, true, CR64BW8},
        StreamCase{"Vita1300MonoTenBitsBgra16", kVitaMono, "U3V1", false, 10, false, 0, 16, 0, false, CR64BGRA64},
        StreamCase{"Vita1300MonoTenBitsPackedBgr48", kVitaMono, "U3V1", false, 10, true, 0, 16, 1, false, CR64BGR48}),
    Name);

} // namespace
