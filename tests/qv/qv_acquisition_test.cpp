// Acquisition and image delivery of the high-level interface on simulated USB 3.0 cameras:
// the QV_IMG size table, both buffer policies, every output format against the scalar
// pipeline on the same frame, fields of other settings, the time-out and a stop while
// another thread waits for an image.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "image/bitmap_stage.h"
#include "image/frame_stage.h"
#include "qv_sim_camera.h"
#include "support/wait.h"
#include "usb/usb3_scene.h"
#include "w5api/za.h"

namespace {

using namespace std::chrono_literals;

using qvtest::kWidth;
using qvtest::QvImages;

constexpr DWORD kRawVariant = 0x10; // mode descriptor flag

// A call of 300 ms while the camera sends 100 fields a second, none of which it delivers: some
// 30 go by. Fewer than 300 (ten times as long) tell a call that ends at its time-out from one
// that waits on, or that ends only after the 1024 fields that bound a call by count.
constexpr DWORD kPassingOverMs = 300;
constexpr uint64_t kFieldsPassedOverBound = 300;

// --- The record ----------------------------------------------------------------------------

TEST_F(QvImages, RefusalsComeBeforeTheCameraIsAsked) {
    ASSERT_NO_FATAL_FAILURE(open(false));
    QV_IMG img = Record(QV_IMG_SIZE_MIN - 1);
    ASSERT_EQ(qvStartAcquisition(handle), QV_OK);
    EXPECT_EQ(image(img), QV_INVALID_ARG);
    img.size = QV_IMG_SIZE_MIN;
    ASSERT_EQ(qvStopAcquisition(handle), QV_OK);
    EXPECT_EQ(image(img), QV_ACQUISITION_STOPED);
    EXPECT_EQ(setup->acquiring, 0);
}

// The start applies the mode-dependent set-up first: the raw-variant modes for a format taken
// as the sensor sends it, the plain ones for a format that needs demosaicing.
TEST_F(QvImages, TheStartChoosesTheModeBankOfTheOutputFormat) {
    ASSERT_NO_FATAL_FAILURE(open(true));
    for (const auto& [format, raw] : {std::pair{QV_RAW16, true}, std::pair{QV_RGB24, false}, std::pair{QV_RAW16, true}}) {
        SCOPED_TRACE("format " + std::to_string(format));
        ASSERT_NO_FATAL_FAILURE(this->format(format));
        ASSERT_EQ(qvStartAcquisition(handle), QV_OK);
        ZAMODE mode{};
        ASSERT_EQ(zaGetModeDescriptor(handle, DWORD(setup->mode), &mode), ZA_OK);
        EXPECT_EQ((mode.dwRDO & kRawVariant) != 0, raw);
        ASSERT_EQ(qvStopAcquisition(handle), QV_OK);
    }
}

// Each record size gets exactly the fields it holds. (The camera's widths are multiples of 4,
// so the row stride equals the width and the padding is 0.)
TEST_F(QvImages, EachRecordSizeGetsExactlyItsFields) {
    ASSERT_NO_FATAL_FAILURE(open(false));
    ASSERT_NO_FATAL_FAILURE(format(QV_RGB24));
    ASSERT_EQ(qvStartAcquisition(handle), QV_OK);
    constexpr DWORD kMark = 0xA5A5A5A5;
    struct SizeCase {
        DWORD size;
        bool timestamp, blackLevel, padding;
    };
    const SizeCase cases[] = {
        {QV_IMG_SIZE_MIN, false, false, false},
        {QV_IMG_SIZE_TIMESTAMP - 1, false, false, false},
        {QV_IMG_SIZE_TIMESTAMP, true, false, false},
        {QV_IMG_SIZE_BLACK_LEVEL, true, true, false},
        {QV_IMG_SIZE_PADDING - 1, true, true, false},
        {QV_IMG_SIZE_PADDING, true, true, true},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size));
        QV_IMG img;
        std::memset(&img, 0xA5, sizeof img);
        img.size = c.size;
        ASSERT_EQ(image(img), QV_OK);
        EXPECT_EQ(img.bp, runtime->bitmap.data);
        EXPECT_EQ(img.bp_size, kMark) << "policy 0 leaves it";
        EXPECT_EQ(img.frm, QV_RGB24);
        EXPECT_EQ(img.height, runtime->bitmap.height);
        EXPECT_EQ(img.nframe, runtime->bitmap.fieldNumber);
        EXPECT_EQ(img.width, c.padding ? DWORD(kWidth) : runtime->bitmap.stride);
        EXPECT_EQ(img.tsSec != kMark, c.timestamp);
        EXPECT_EQ(img.tsUSec != kMark, c.timestamp);
        EXPECT_EQ(img.GPI_level != kMark, c.timestamp);
        EXPECT_EQ(img.black_level != kMark, c.blackLevel);
        if (c.padding)
            EXPECT_EQ(img.padding_x, 0u);
        else
            EXPECT_EQ(img.padding_x, kMark);
    }
    EXPECT_EQ(runtime->bitmap.stride, DWORD(kWidth));
}

// --- Buffer policies -----------------------------------------------------------------------

TEST_F(QvImages, BufferPolicies) {
    ASSERT_NO_FATAL_FAILURE(open(true));
    ASSERT_NO_FATAL_FAILURE(format(QV_MONO8));
    ASSERT_EQ(qvStartAcquisition(handle), QV_OK);

    // Policy 0: the library's memory, bp_size untouched.
    QV_IMG img = Record();
    img.bp_size = 17;
    ASSERT_EQ(image(img), QV_OK);
    EXPECT_EQ(img.bp, runtime->bitmap.data);
    EXPECT_EQ(img.bp_size, 17u);
    const uint32_t small = runtime->bitmap.stride * runtime->bitmap.height;

    // Policy 1 without a buffer: the library allocates one and copies.
    policy(1);
    img = Record();
    ASSERT_EQ(image(img), QV_OK);
    ASSERT_NE(img.bp, nullptr);
    EXPECT_NE(img.bp, runtime->bitmap.data);
    EXPECT_EQ(img.bp_size, small);
    EXPECT_EQ(std::memcmp(img.bp, runtime->bitmap.data, small), 0);
    ASSERT_NE(runtime->buffers, nullptr);
    EXPECT_EQ(runtime->buffers->data, img.bp);
    EXPECT_EQ(runtime->buffers->next, nullptr);

    // The same buffer handed back while the image fits: copied into it, nothing allocated.
    void* const first = img.bp;
    ASSERT_EQ(image(img), QV_OK);
    EXPECT_EQ(img.bp, first);
    EXPECT_EQ(img.bp_size, small);
    EXPECT_EQ(runtime->buffers->next, nullptr);

    // The image grows (four bytes a pixel): the library's buffer is replaced in its record.
    ASSERT_EQ(qvStopAcquisition(handle), QV_OK);
    ASSERT_NO_FATAL_FAILURE(format(QV_RGB32));
    ASSERT_EQ(qvStartAcquisition(handle), QV_OK);
    ASSERT_EQ(image(img), QV_OK);
    const uint32_t large = 4 * runtime->bitmap.stride * runtime->bitmap.height;
    EXPECT_EQ(img.bp_size, large);
    EXPECT_EQ(runtime->buffers->data, img.bp);
    EXPECT_EQ(runtime->buffers->size, large);
    EXPECT_EQ(runtime->buffers->next, nullptr);
    EXPECT_EQ(std::memcmp(img.bp, runtime->bitmap.data, large), 0);

    // A caller's buffer: copied when it is large enough, 105 when not; neither is listed.
    std::vector<uint8_t> mine(large + 1, 0xEE);
    img = Record();
    img.bp = mine.data();
    img.bp_size = DWORD(mine.size());
    ASSERT_EQ(image(img), QV_OK);
    EXPECT_EQ(img.bp, mine.data());
    EXPECT_EQ(img.bp_size, mine.size());
    EXPECT_EQ(std::memcmp(mine.data(), runtime->bitmap.data, large), 0);
    EXPECT_EQ(mine[large], 0xEE) << "nothing written past the image";
    img.bp_size = large - 1;
    EXPECT_EQ(image(img), QV_BUFFER_TOO_SMALL);
    EXPECT_EQ(img.bp, mine.data());
    // The library's buffer with a size that is not its own counts as the caller's.
    img.bp = runtime->buffers->data;
    img.bp_size = large - 1;
    EXPECT_EQ(image(img), QV_BUFFER_TOO_SMALL);
    EXPECT_EQ(runtime->buffers->next, nullptr);
}

// --- Formats -------------------------------------------------------------------------------

// What the conversion of a format must be: the frame stage's output kind and the bitmap
// converter, run in their scalar form on the frame qvGetImage assembled.
struct Conversion {
    int32_t kind;
    uint32_t bits;
    BitmapConverter converter;
    uint32_t bytesPerPixel;
    bool planar;
};

struct FormatCase {
    const char* name;
    bool colour;
    int32_t format;
    bool raw; // the frame as the camera sent it
    Conversion conversion;
};

// The USB 3.0 EV76C560 monochrome camera has no raw-variant modes: every format is converted.
// The CMV2000 colour camera's full-frame mode has one, which RAW16 takes as it is.
const FormatCase kFormats[] = {
    {"MonoMono8", false, QV_MONO8, false, {3, 8, MR16BWBMP8, 1, false}},
    {"MonoMono16", false, QV_MONO16, false, {3, 16, MR16BWBMP16, 2, false}},
    {"MonoRgb24", false, QV_RGB24, false, {2, 8, CR64BGR24, 3, false}},
    {"MonoRgb32", false, QV_RGB32, false, {2, 8, CR64BGRA32, 4, false}},
    {"MonoRgbPlanar", false, QV_RGB_PLANAR, false, {2, 8, CR64BGR24PL, 3, true}},
    {"MonoRaw8", false, QV_RAW8, false, {3, 8, MR16BWBMP8, 1, false}},
    {"MonoRaw16", false, QV_RAW16, false, {3, 16, MR16BWBMP16, 2, false}},
    {"ColourMono8", true, QV_MONO8, false, {2, 8, CR64BW8, 1, false}},
    {"ColourMono16", true, QV_MONO16, false, {2, 16, CR64BW16, 2, false}},
    {"ColourRgb24", true, QV_RGB24, false, {2, 8, CR64BGR24, 3, false}},
    {"ColourRgb32", true, QV_RGB32, false, {2, 8, CR64BGRA32, 4, false}},
    {"ColourRgbPlanar", true, QV_RGB_PLANAR, false, {2, 8, CR64BGR24PL, 3, true}},
    {"ColourRaw8", true, QV_RAW8, false, {3, 8, MR16BWBMP8, 1, false}},
    {"ColourRaw16", true, QV_RAW16, true, {}},
};

class QvFormats : public QvImages, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(QvFormats, ImageEqualsTheScalarPipelineOnTheSameFrame) {
    const FormatCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(open(c.colour));
    ASSERT_NO_FATAL_FAILURE(format(c.format));
    policy(1); // a copy, so the frame can be compared afterwards
    ASSERT_EQ(qvStartAcquisition(handle), QV_OK);
    QV_IMG img = Record();
    ASSERT_EQ(image(img), QV_OK);
    EXPECT_EQ(img.frm, c.format);

    const tFLW& f = frame();
    const auto* got = static_cast<const uint8_t*>(img.bp);
    if (c.raw) {
        // The samples as the camera sent them, one or two bytes each.
        const uint32_t bytes = (c.format == QV_MONO16 || c.format == QV_RAW16) ? 2 : 1;
        ZAGETFRAMEEX described{};
        ASSERT_EQ(zaRetrieveFrameBayerEx(handle, &described), ZA_OK);
        EXPECT_EQ(img.width, described.frame.lineLength);
        EXPECT_EQ(img.height, described.frame.totalLines);
        ASSERT_EQ(img.bp_size, uint64_t{bytes} * img.width * img.height);
        w5sim::SceneSettings scene;
        ASSERT_TRUE(bed.withCamera(camera, [&](w5sim::Usb3Camera& cam) {
            return w5sim::sceneSettings(cam.model.chip, cam.fpga.data(), cam.sensor.data(), c.colour, scene);
        }));
        ASSERT_EQ(scene.bitsPerSample == 8, bytes == 1);
        std::vector<uint16_t> line(scene.width);
        for (uint32_t y = 0; y < img.height; ++y) {
            w5sim::sceneLine(scene, y, line);
            for (uint32_t x = 0; x < img.width; ++x) {
                const size_t at = (size_t(y) * img.width + x) * bytes;
                const uint32_t value = bytes == 1 ? got[at] : uint32_t(got[at] | got[at + 1] << 8);
                ASSERT_EQ(value, line[x]) << "x " << x << " y " << y;
            }
        }
        return;
    }
    // The conversion, scalar, with the parameters the format asks for.
    const Conversion& k = c.conversion;
    tCCT p{};
    p.kR = setup->filter.whiteBalance[0];
    p.kG = setup->filter.whiteBalance[1];
    p.kB = setup->filter.whiteBalance[2];
    p.sharpness = setup->filter.sharpness;
    std::memcpy(p.matrix, setup->filter.colorMatrix, sizeof p.matrix);
    p.gammaY = setup->filter.luminanceGamma;
    p.gammaC = setup->filter.chromaGamma;
    p.binning = 1;
    p.bytesPerPixel = k.kind == 3 ? 2 : 8;
    p.black = 0;
    p.white = int32_t((1u << FrameDepth(f)) - 1);
    p.demosaicSelect = k.kind == 2 ? 4 : 0;
    tFLW copy = f;
    CW* cw = nullptr;
    if (k.kind == 3)
        ASSERT_EQ(MR16BW16(cw, &copy, p, Impl::Scalar), 1);
    else
        ASSERT_EQ(CR16BGRA64(cw, &copy, p, 0, Impl::Scalar), 0);
    ZAGETBITMAP expected = runtime->bitmap;
    std::vector<uint8_t> pixels(size_t(expected.stride) * (expected.height + 2) * k.bytesPerPixel);
    expected.data = pixels.data();
    ASSERT_EQ(k.converter(&expected, cw, Impl::Scalar), 1);
    FreeCW(cw);
    const size_t bytes = size_t(k.bytesPerPixel) * expected.stride * expected.height;
    ASSERT_EQ(img.bp_size, bytes);
    EXPECT_EQ(std::memcmp(got, pixels.data(), bytes), 0);
    EXPECT_EQ(img.width, f.fields[f.currentSlot].xmode.windowWidth);
}

INSTANTIATE_TEST_SUITE_P(EveryFormat, QvFormats, ::testing::ValuesIn(kFormats),
                         [](const ::testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

// --- Fields of other settings, time-out and stop ------------------------------------------

TEST_F(QvImages, FieldsOfOtherSettingsAreDroppedOrUsedUnmeasured) {
    ASSERT_NO_FATAL_FAILURE(open(false, w5sim::StreamPace::VirtualTime, 10));
    ASSERT_EQ(qvStartAcquisition(handle), QV_OK);
    QV_IMG img = Record();
    bed.advanceStreamClock(camera, 100000);
    ASSERT_EQ(image(img), QV_OK);
    EXPECT_EQ(setup->aeag_skip, 0);

    // The record says another exposure than the camera's fields carry: dropped.
    setup->exposure += 1;
    bed.advanceStreamClock(camera, 300000);
    EXPECT_EQ(image(img, 300), QV_TIMEOUT);
    // With automatic exposure and gain such a field is used, unmeasured.
    setup->aeag = 1;
    bed.advanceStreamClock(camera, 100000);
    ASSERT_EQ(image(img), QV_OK);
    EXPECT_EQ(setup->aeag_skip, 1);
    setup->aeag = 0;
    setup->exposure -= 1;
}

// Fields passed over do not give the next wait the whole time-out again: with the camera
// sending fields of another exposure at 100 a second, a call of 300 ms ends after some 30.
TEST_F(QvImages, FieldsPassedOverEndTheCallAfterOneTimeOut) {
    ASSERT_NO_FATAL_FAILURE(open(false, w5sim::StreamPace::RealTime, 100));
    ASSERT_EQ(qvStartAcquisition(handle), QV_OK);
    QV_IMG img = Record();
    ASSERT_EQ(image(img), QV_OK);
    setup->exposure += 1;
    const uint64_t sentBefore = bed.streamStatus(camera).fieldsSent;
    EXPECT_EQ(image(img, kPassingOverMs), QV_TIMEOUT);
    EXPECT_LT(bed.streamStatus(camera).fieldsSent - sentBefore, kFieldsPassedOverBound);
    setup->exposure -= 1;
}

// A raw image is copied only from a frame whose samples have the width the current mode
// gives: a field of another mode, used while automatic exposure and gain settle, is not read
// as if its samples were twice as wide. Frames not delivered do not hold the call beyond its
// time-out: at 100 fields a second, a call of 300 ms sees some 30 of them, not the 1024
// fields that bound a call by count.
TEST_F(QvImages, ARawFrameOfAnotherSampleWidthIsNotDelivered) {
    ASSERT_NO_FATAL_FAILURE(open(true, w5sim::StreamPace::RealTime, 100));
    // The CMV2000's mode 2 has 8-bit samples; its mode 0 has a raw variant of 16 bits.
    setup->mode = 2;
    setup->image_format = QV_MONO8;
    ASSERT_EQ(qvStartAcquisition(handle), QV_OK);
    QV_IMG img = Record();
    ASSERT_EQ(image(img), QV_OK);
    // Mode 0's raw variant is now the current mode, but the camera still sends mode 2.
    ASSERT_EQ(zaSetExtention(handle, ZA_EXT_RAW_MODES, 1), ZA_OK);
    setup->mode = 0;
    setup->image_format = QV_RAW16;
    setup->aeag = 1;
    policy(1);
    img = Record();
    const uint64_t sentBefore = bed.streamStatus(camera).fieldsSent;
    EXPECT_EQ(image(img, kPassingOverMs), QV_TIMEOUT);
    EXPECT_LT(bed.streamStatus(camera).fieldsSent - sentBefore, kFieldsPassedOverBound);
    EXPECT_EQ(img.bp, nullptr);
    setup->aeag = 0;
}

TEST_F(QvImages, ATimeOutGives10WithinTheTimeOut) {
    ASSERT_NO_FATAL_FAILURE(open(false, w5sim::StreamPace::VirtualTime, 10));
    ASSERT_EQ(qvStartAcquisition(handle), QV_OK);
    QV_IMG img = Record();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(image(img, 200), QV_TIMEOUT);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 190ms); // the clocks of the wait and of the test differ in their rounding
    EXPECT_LT(took, 2000ms);
    // The stream goes on: the next field is delivered.
    bed.advanceStreamClock(camera, 100000);
    EXPECT_EQ(image(img), QV_OK);
}

TEST_F(QvImages, AStopEndsAWaitOfAnotherThread) {
    ASSERT_NO_FATAL_FAILURE(open(false, w5sim::StreamPace::VirtualTime, 10));
    ASSERT_EQ(qvStartAcquisition(handle), QV_OK);
    std::atomic<QV_RETURN> result{-1};
    {
        w5test::Thread waiter([&] {
            QV_IMG img = Record();
            result = image(img, 60000);
        });
        std::this_thread::sleep_for(100ms); // into its wait
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(qvStopAcquisition(handle), QV_OK);
        waiter.Join();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    }
    EXPECT_EQ(result.load(), QV_ACQUISITION_STOPED);
    EXPECT_EQ(setup->acquiring, 0);
}

} // namespace
