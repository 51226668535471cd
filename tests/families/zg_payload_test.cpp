// Every USB 3.0 catalogue model in every mode of its profile, for each output a user asks for
// (8-bit mono, 8-bit raw, 8-bit colour, 16-bit), through the za calls: the field the camera sends
// has the length the camera's data format gives, the library expects exactly that length, and a
// frame and an image of the mode's size come of it.
//
// The lengths, on paper. A field is a 16-byte header, the window's samples and a 2-byte trailer
// 0xFFF0; a USB 3.0 camera sends no line of its own before the window. The mode's data format
// (FPGA register 9, written with the mode) decides the samples:
//   - a mode that delivers 8-bit data (mode flag 0x08): code 17, one byte a sample;
//   - a deeper mode at 8 data bits (what 8-bit output asks of it): code 1, the 8 bits in a 16-bit
//     sample;
//   - a deeper mode at 12 data bits, unpacked: code 3, a 16-bit sample.
// So the payload is width x height x (1 for code 17, else 2), the field 18 bytes more, and the
// library's frame block (header and payload) 16 bytes more.
//
// The mode sizes, on paper, from each chip's pixel array and the profile's rows (no dummy rows:
// the profiles' vertical gaps and black rows are 0, so a mode reads exactly its image rows):
//   - VITA1300 and EV76C560, 1280 x 1024: the full frame reads rows 0..1023, 1024 lines; 2 x 2
//     skipping reads every second one of them, 512 lines of 640 samples; the 8-bit window 640 x 512.
//   - EV76C570, 1600 x 1200: 1200 lines; skipping 600 lines of 800; the 8-bit window 800 x 600.
//   - CMV2000, 2048 x 1088: 1088 lines, deep and 8-bit; the 8-bit window 1024 x 544; the raw
//     record of the colour camera's first mode the same 2048 x 1088.
//   - CMV4000, 2048 x 2048: 2048 lines, deep and 8-bit; the window 1024 x 1024.
//   - CMV300, 648 x 488: the profile's full frame reads rows 0..479 of its 488, 480 lines of 640;
//     the 8-bit window 320 x 240.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "families/zg/zg_worker.h"
#include "support/sim_camera.h"
#include "usb/usb3_camera.h"
#include "usb/usb3_stream.h"
#include "w5api/za_field.h"

namespace {

constexpr DWORD kWaitMs = 5000;
constexpr DWORD kExposureUs = 15000;
constexpr uint16_t kFpgaCropping = 1u << 10; // FPGA register 2: the CMV sensors' column windows
constexpr uint32_t kHeaderBytes = 16;
constexpr uint16_t kCodeByteSamples = 17, kCodeEightBitsInWords = 1, kCodeTwelveBits = 3;

struct ModeRow {
    DWORD mode;
    uint32_t width, height;
    bool eightBitMode; // the mode's own 8-bit flag
    bool rawRecord;    // the mode has a raw record, which raw output on a colour camera reads
};

struct ModelRows {
    const char* name;
    uint32_t serial;
    const char* code;
    bool colour;
    std::vector<ModeRow> modes;
};

const ModelRows kModels[] = {
    {"U3V1", 0x00040041, "U3V1", false, {{0, 1280, 1024, false, false}, {1, 640, 512, false, false},
                                          {2, 640, 512, true, false}}},
    {"U3E5Mono", 0x00040042, "U3E5", false, {{0, 1280, 1024, false, false}, {1, 640, 512, false, false},
                                              {2, 640, 512, true, false}}},
    {"U3E5Colour", 0x00040043, "U3E5", true, {{0, 1280, 1024, false, false}, {1, 640, 512, false, false},
                                               {2, 640, 512, true, false}}},
    {"U3E7", 0x00040044, "U3E7", false, {{0, 1600, 1200, false, false}, {1, 800, 600, false, false},
                                          {2, 800, 600, true, false}}},
    {"U3C2Colour", 0x00040045, "U3C2", true, {{0, 2048, 1088, false, true}, {1, 2048, 1088, true, false},
                                               {2, 1024, 544, true, false}}},
    {"U3C4", 0x00040046, "U3C4", false, {{0, 2048, 2048, false, false}, {1, 2048, 2048, true, false},
                                          {2, 1024, 1024, false, false}}},
    {"U3C3", 0x00040047, "U3C3", false, {{0, 640, 480, false, false}, {1, 640, 480, true, false},
                                          {2, 320, 240, true, false}}},
};

// An output as the high-level interface sets it up: the sensor data bits it asks for (8 for
// 8-bit mono on a monochrome camera, 8-bit raw and 8-bit colour; the open's 12 otherwise) and
// the bitmap it converts to; raw output hands out the frame itself.
struct Output {
    const char* name;
    bool raw;
    bool colourBitmap;
    int32_t bitmapBits;
    uint32_t dataBits(bool colourCamera) const {
        if (bitmapBits == 16) return 12;
        return std::string(name) == "Mono8" && colourCamera ? 12 : 8;
    }
};
constexpr Output kOutputs[] = {
    {"Mono8", false, false, 8}, {"Raw8", true, false, 8}, {"Colour8", false, true, 8}, {"Mono16", false, false, 16}};

uint32_t ExpectedCode(const ModeRow& m, uint32_t dataBits) {
    if (m.eightBitMode) return kCodeByteSamples;
    return dataBits == 8 ? kCodeEightBitsInWords : kCodeTwelveBits;
}

uint64_t ExpectedPayload(const ModeRow& m, uint32_t code) {
    const uint64_t bytesPerSample = code == kCodeByteSamples ? 1 : 2;
    return uint64_t{m.width} * m.height * bytesPerSample;
}

class ZgPayload : public w5test::SimCameraTest, public ::testing::WithParamInterface<ModelRows> {
  protected:
    void TearDown() override {
        if (handle != W5_NO_DEVICE && zaIsAcquisition(handle)) {
            EXPECT_EQ(zaStopAcquisition(handle), ZA_OK);
        }
        zaFreeBitmap(nullptr, &bitmap.data);
        w5test::SimCameraTest::TearDown();
    }

    // One mode in one output: the lengths, the frame and the image.
    void Check(const ModeRow& m, const Output& out, bool colourCamera) {
        const uint32_t bits = out.dataBits(colourCamera);
        ASSERT_EQ(zaSetExtention(handle, ZA_EXT_DATA_BITS, bits), ZA_OK);
        ASSERT_EQ(zaEnableDataPacking(handle, 0), ZA_OK);
        // Raw output on a colour camera selects the raw-mode bank, as the high-level layer does.
        const bool rawBank = out.raw && colourCamera;
        const bool bayer = rawBank && m.rawRecord;
        ASSERT_EQ(zaSetExtention(handle, ZA_EXT_RAW_MODES, rawBank ? 1 : 0), ZA_OK);
        ASSERT_EQ(zaSetMode(handle, kExposureUs, m.mode, 0, 0, 0, 0), ZA_OK);
        const uint32_t code = ExpectedCode(m, bits);
        EXPECT_EQ(bed.withCamera(camera, [](w5sim::Usb3Camera& c) { return uint32_t(c.fpga[9]); }), code);
        const uint64_t payload = ExpectedPayload(m, code);

        ASSERT_EQ(zaStartAcquisition(handle), ZA_OK);
        FLD* field = nullptr;
        ASSERT_EQ(zaWaitForField(handle, kWaitMs), ZA_OK) << "no field arrived";
        ASSERT_EQ(zaAcquireField(handle, &field), ZA_OK);
        ASSERT_NE(field, nullptr);
        const uint64_t sent = bed.withCamera(camera, [](w5sim::Usb3Camera& c) {
            return uint64_t(w5sim::streamPayloadLength(c.stream.format));
        });
        EXPECT_EQ(sent, payload) << "the camera sends another length";
        EXPECT_EQ(uint64_t(ZgFrameBlockLength(*field)), payload + kHeaderBytes) << "the library expects another";

        // The frame: the mode's size, samples of the data bits asked for, a scene in them.
        ZAGETFRAMEEX frame{};
        if (bayer) {
            ASSERT_EQ(zaUpdateBayerFrame(handle, field), ZA_OK);
            ASSERT_EQ(zaRetrieveFrameBayerEx(handle, &frame), ZA_OK);
        } else {
            ASSERT_EQ(zaUpdateFrame(handle, field), ZA_OK);
            ASSERT_EQ(zaRetrieveFrameEx(handle, &frame), ZA_OK);
        }
        const ZAGETFRAME& f = frame.frame;
        ASSERT_EQ(f.width, m.width);
        ASSERT_EQ(f.height, m.height);
        const uint32_t depth = m.eightBitMode ? 8 : bits;
        EXPECT_EQ(f.bitsPerSample, depth);
        ASSERT_GE(f.lineLength, m.width);
        // The frame stage keeps a line's even samples in its first half and its odd ones in the
        // second; a raw frame is the field's samples in their order.
        const auto* samples = static_cast<const uint16_t*>(f.data);
        const uint32_t half = bayer ? 0 : f.lineLength / 2;
        uint16_t brightest = 0;
        for (uint32_t y = 0; y < m.height; ++y)
            for (uint32_t x = 0; x < m.width; ++x) {
                const size_t at = bayer ? x : (x & 1) * half + x / 2;
                brightest = std::max(brightest, samples[size_t{y} * f.lineLength + at]);
            }
        EXPECT_LT(brightest, 1u << depth) << "samples beyond the data bits: bytes taken for samples";
        EXPECT_GT(brightest, (1u << depth) / 16) << "a scene, not a dark frame";

        if (!out.raw) {
            ZAFILTER filter{};
            ASSERT_EQ(zaGetFilter(handle, &filter), ZA_OK);
            const bool greyOption = colourCamera && !out.colourBitmap;
            filter.outputKind = out.colourBitmap || greyOption ? 2 : 3;
            filter.outputBits = out.bitmapBits;
            ASSERT_EQ(zaSetupFilter(handle, &filter), ZA_OK);
            ASSERT_EQ(zaSetupCE(handle, 0, (1u << depth) - 1), ZA_OK);
            ASSERT_EQ(zaProcessFrame(handle), ZA_OK);
            ASSERT_EQ(zaSetBitmapFormat(handle, out.colourBitmap ? 1 : 0), ZA_OK);
            ZAGETBITMAPOPT options{};
            options.fullFrame = 1;
            options.grey = greyOption ? 1 : 0;
            ASSERT_EQ(zaRetrieveBitmapAdv(handle, &bitmap, &options), ZA_OK);
            EXPECT_EQ(bitmap.width, m.width);
            EXPECT_EQ(bitmap.height, m.height);
        }
        ASSERT_EQ(zaStopAcquisition(handle), ZA_OK);
    }

    ZAGETBITMAP bitmap{};
};

TEST_P(ZgPayload, EveryModeInEveryOutputHasThePayloadTheDataFormatGivesAndImagesArrive) {
    const ModelRows& model = GetParam();
    openAndInitialise(w5test::SimUsb3Config(model.serial, model.code),
                      [&](w5sim::Usb3Camera& c) { c.model.capabilityBits = kFpgaCropping; });
    ASSERT_EQ(cam()->colorFlag != 0, model.colour);
    // The stream runs on the real clock: a hang shows as a time-out.
    w5clock::UseVirtualClock(false);
    for (const ModeRow& m : model.modes) {
        // The profile's mode is the size derived above.
        ZAMODE descriptor{};
        ASSERT_EQ(zaGetModeDescriptor(handle, m.mode, &descriptor), ZA_OK);
        EXPECT_EQ(uint32_t(descriptor.dwCx), m.width) << "mode " << m.mode;
        EXPECT_EQ(uint32_t(descriptor.dwCy), m.height) << "mode " << m.mode;
        EXPECT_EQ((descriptor.dwRDO & 0x08) != 0, m.eightBitMode) << "mode " << m.mode;
        for (const Output& out : kOutputs) {
            SCOPED_TRACE("mode " + std::to_string(m.mode) + ", " + out.name);
            Check(m, out, model.colour);
            if (HasFatalFailure()) return;
        }
    }
}

void PrintTo(const ModelRows& m, std::ostream* out) {
    *out << m.name;
}

std::string Name(const ::testing::TestParamInfo<ModelRows>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Catalogue, ZgPayload, ::testing::ValuesIn(kModels), Name);

} // namespace
