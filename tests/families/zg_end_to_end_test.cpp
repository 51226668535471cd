// The zg family end to end on simulated USB 3.0 cameras, through the public za calls only:
// initialise, set a mode, stream; the frame holds the scene the camera sees, and the bitmap is
// the scalar reference pipeline applied to that frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "device/dev_link.h"
#include "families/family_runtime.h"
#include "families/frame_processing.h"
#include "image/bitmap_stage.h"
#include "image/frame_stage.h"
#include "support/reference_bitmap.h"
#include "support/sim_camera.h"
#include "support/wait.h"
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


// A camera that streams: the scene it sends, and the fields the library makes of it.
class ZgStreaming : public w5test::SimCameraTest {
  protected:
    void TearDown() override {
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

    // The next field of the stream; null when none came.
    FLD* nextField() {
        if (paced) bed.advanceStreamClock(camera, kFieldPeriodUs);
        FLD* field = nullptr;
        if (zaWaitForField(handle, kWaitMs) != ZA_OK || zaAcquireField(handle, &field) != ZA_OK) return nullptr;
        return field;
    }
    // One field of the stream into the current frame.
    void updateFrame() {
        FLD* field = nextField();
        ASSERT_NE(field, nullptr);
        ASSERT_EQ(zaUpdateFrame(handle, field), ZA_OK);
    }
    // Fields one at a time, each when the test asks for it, on the camera's own clock.
    void paceFields() {
        ASSERT_TRUE(bed.setStreamPace(camera, w5sim::StreamPace::VirtualTime, 1e6 / kFieldPeriodUs));
        paced = true;
    }
    // Opens and initialises a 12-bit EV76C560 in the window, streaming on the real clock.
    void startMono(DWORD width, DWORD height) {
        openAndInitialise(w5test::SimUsb3Config(kEv76Mono, "U3E5"));
        ASSERT_EQ(zaSetMode(handle, kExposureUs, 0, kX, kY, width, height), ZA_OK);
        paceFields();
        // The stream runs on the real clock: a hang shows as a time-out.
        w5clock::UseVirtualClock(false);
        ASSERT_EQ(zaStartAcquisition(handle), ZA_OK);
    }

    static constexpr uint64_t kFieldPeriodUs = 100000;
    bool paced = false;
};

// A field holds exactly the samples given, 16 bits each.
bool Holds(const FLD& field, const std::vector<uint16_t>& samples) {
    return std::equal(samples.begin(), samples.end(), field.data);
}

class ZgEndToEnd : public ZgStreaming, public ::testing::WithParamInterface<StreamCase> {
  protected:
    void TearDown() override {
        zaFreeBitmap(nullptr, &bitmap.data);
        ZgStreaming::TearDown();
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
    if (HasFatalFailure()) return;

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
    const std::vector<uint8_t> reference = w5test::ReferenceBitmap(bitmap, cw, t.reference);
    FreeCW(cw);
    EXPECT_FALSE(reference.empty());
    EXPECT_TRUE(w5test::BitmapBytes(bitmap) == reference);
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

// A mode set while the camera streams: the fields of the old window keep coming until the camera
// tags its fields with the new mode-ring slot; from then on every field is of the new window,
// and no field mixes the two.
TEST_F(ZgStreaming, AModeChangeWhileStreamingShowsOnlyWholeFieldsOfEitherMode) {
    ASSERT_NO_FATAL_FAILURE(startMono(kWidth, kHeight));
    w5sim::SceneSettings scene;
    const std::vector<uint16_t> before = sceneSamples(scene);
    ASSERT_EQ(before.size(), size_t{kWidth} * kHeight);
    uint32_t oldSlot = 0;
    for (int i = 0; i < 3; ++i) {
        FLD* field = nextField();
        ASSERT_NE(field, nullptr);
        ASSERT_EQ(field->xmode.windowWidth, kWidth);
        ASSERT_TRUE(Holds(*field, before));
        oldSlot = field->xmode.ringIndex;
    }

    constexpr DWORD kNewWidth = 256, kNewHeight = 200;
    ASSERT_EQ(zaSetMode(handle, kExposureUs, 0, kX, kY, kNewWidth, kNewHeight), ZA_OK);
    ASSERT_EQ(zaIsAcquisition(handle), 1);
    const std::vector<uint16_t> after = sceneSamples(scene);
    ASSERT_EQ(after.size(), size_t{kNewWidth} * kNewHeight);
    int newFields = 0;
    for (int i = 0; i < 20 && newFields < 3; ++i) {
        FLD* field = nextField();
        ASSERT_NE(field, nullptr) << "field " << i;
        const tXMODE& mode = field->xmode;
        if (mode.ringIndex == oldSlot) {
            ASSERT_EQ(newFields, 0) << "an old field after a new one";
            ASSERT_EQ(mode.windowWidth, kWidth);
            EXPECT_TRUE(Holds(*field, before)) << "field " << i;
            continue;
        }
        ++newFields;
        ASSERT_EQ(mode.windowWidth, kNewWidth);
        ASSERT_EQ(mode.windowHeight, kNewHeight);
        EXPECT_TRUE(Holds(*field, after)) << "field " << i;
        ASSERT_EQ(zaUpdateFrame(handle, field), ZA_OK);
        ZAGETFRAME frame{};
        ASSERT_EQ(zaRetrieveFrame(handle, &frame), ZA_OK);
        EXPECT_EQ(frame.width, kNewWidth);
        EXPECT_EQ(frame.height, kNewHeight);
    }
    EXPECT_EQ(newFields, 3);
}

// The camera writes its fields into a ring of transfers, and a field the caller took lies in
// it: the camera gets those transfers back only once the caller waits for the next field, so the
// field keeps its samples however far the camera streams on meanwhile. Four transfers of a
// megabyte, a field each: without the hold the fifth field goes into the caller's transfer.
TEST_F(ZgStreaming, AFieldTheCallerHoldsKeepsItsSamplesWhileTheCameraStreamsOn) {
    openAndInitialise(w5test::SimUsb3Config(kEv76Mono, "U3E5"));
    ASSERT_EQ(zaSetMode(handle, kExposureUs, 0, kX, kY, kWidth, kHeight), ZA_OK);
    ASSERT_EQ(zaSetAcquisitionBufferSize(handle, 4u << 20), ZA_OK);
    paceFields();
    w5clock::UseVirtualClock(false);
    ASSERT_EQ(zaStartAcquisition(handle), ZA_OK);
    w5sim::SceneSettings scene;
    const std::vector<uint16_t> expected = sceneSamples(scene);
    FLD* field = nextField();
    ASSERT_NE(field, nullptr);
    ASSERT_TRUE(Holds(*field, expected));
    // The caller's field held, the camera has twelve more fields to send, each of other
    // samples: it sends what the free transfers take (the bound only ends the wait for the
    // ones that cannot go).
    bed.withCamera(camera, [](w5sim::Usb3Camera& c) {
        c.sceneLight = {0.5, 0.5, 0.5};
        w5sim::sceneApply(c);
    });
    const uint64_t sent = bed.streamStatus(camera).fieldsSent;
    bed.advanceStreamClock(camera, 12 * kFieldPeriodUs);
    w5test::WaitUntil([&] { return bed.streamStatus(camera).fieldsSent >= sent + 12; }, 1000);
    EXPECT_TRUE(Holds(*field, expected));
    // Let go: the stream goes on.
    int32_t last = field->fieldNumber;
    for (int i = 0; i < 6; ++i) {
        FLD* next = nextField();
        ASSERT_NE(next, nullptr) << "field " << i;
        EXPECT_GT(next->fieldNumber, last);
        last = next->fieldNumber;
    }
}

// A stop from another thread while the caller still reads a field it took in place: the
// stream's buffers stay with it (until the next start or the close), and the stop does not wait.
TEST_F(ZgStreaming, AStopKeepsTheBuffersOfTheFieldAnotherThreadHolds) {
    startMono(kWidth, kHeight);
    w5sim::SceneSettings scene;
    const std::vector<uint16_t> expected = sceneSamples(scene);
    FLD* field = nextField();
    ASSERT_NE(field, nullptr);
    ASSERT_TRUE(Holds(*field, expected));
    int32_t stopped = -1;
    w5test::Thread stop([&] { stopped = zaStopAcquisition(handle); });
    stop.Join();
    EXPECT_EQ(stopped, ZA_OK);
    EXPECT_TRUE(Holds(*field, expected));
    EXPECT_EQ(zaWaitForField(handle, kWaitMs), ZA_ERR_NOT_ACQUIRING);
}

// While the caller holds its field the worker waits for it to be let go rather than polling:
// under the virtual clock a poll's sleeps would move the clock on as fast as the worker loops.
// Letting go wakes it, and so does a stop while the field is held.
TEST_F(ZgStreaming, AWorkerHeldBackByTheCallersFieldWaitsWithoutSpinningAndStopsAtOnce) {
    openAndInitialise(w5test::SimUsb3Config(kEv76Mono, "U3E5"));
    ASSERT_EQ(zaSetMode(handle, kExposureUs, 0, kX, kY, kWidth, kHeight), ZA_OK);
    ASSERT_EQ(zaSetAcquisitionBufferSize(handle, 4u << 20), ZA_OK);
    paceFields();
    ASSERT_EQ(zaStartAcquisition(handle), ZA_OK); // on the virtual clock
    // The camera fills every transfer it gets back; the caller's field holds the rest.
    auto fillTheRing = [&] {
        const uint64_t sent = bed.streamStatus(camera).fieldsSent;
        bed.advanceStreamClock(camera, 12 * kFieldPeriodUs);
        w5test::WaitUntil([&] { return bed.streamStatus(camera).fieldsSent >= sent + 12; }, 1000);
    };
    ASSERT_NE(nextField(), nullptr);
    fillTheRing();
    const uint64_t before = w5clock::MonotonicMs();
    w5test::WaitUntil([] { return false; }, 300); // real time for a polling worker to show
    EXPECT_LT(w5clock::MonotonicMs() - before, 200u) << "the held-back worker moved the clock";

    FLD* next = nextField();
    ASSERT_NE(next, nullptr) << "letting go did not wake the worker";
    fillTheRing();
    int32_t stopped = -1;
    w5test::Thread stop([&] { stopped = zaStopAcquisition(handle); });
    stop.Join();
    EXPECT_EQ(stopped, ZA_OK);
}

// Pulling the cable while the camera streams: every call comes back within its time-out, the
// stop ends what is left, and the library serves the camera again once it is plugged back in.
TEST_F(ZgStreaming, AnUnpluggedCameraLeavesTheLibraryUsableAndStreamsAgainOncePluggedIn) {
    ASSERT_NO_FATAL_FAILURE(startMono(kWidth, kHeight));
    ASSERT_NE(nextField(), nullptr);

    bed.unplug(camera);
    using Clock = std::chrono::steady_clock;
    // The longest a call may take: the transport lock's wait and a little for the machine.
    constexpr auto kBound = std::chrono::seconds(8);
    auto within = [&](const char* what, auto call) {
        const auto start = Clock::now();
        const int32_t result = call();
        EXPECT_LT(Clock::now() - start, kBound) << what;
        return result;
    };
    const int32_t waited = within("wait", [&] { return zaWaitForField(handle, 1000); });
    EXPECT_TRUE(waited == ZA_ERR_TIMEOUT || waited == ZA_ERR_NOT_ACQUIRING) << waited;
    EXPECT_NE(within("set mode", [&] { return zaSetMode(handle, kExposureUs, 0, kX, kY, kWidth, kHeight); }), ZA_OK);
    DWORD value = 0;
    within("extension", [&] { return zaGetExtention(handle, ZA_EXT_DATA_BITS, &value); });
    EXPECT_TRUE(w5test::WaitUntil([&] { return zaIsAcquisition(handle) == 0; }));
    // The worker's result: it ended because the camera is gone.
    EXPECT_EQ(within("stop", [&] { return zaStopAcquisition(handle); }), ZA_ERR_INVALID_HANDLE);
    EXPECT_EQ(within("close", [&] { return zaUninitialize(handle); }), ZA_OK);
    handle = W5_NO_DEVICE;

    camera = bed.replug(camera);
    ASSERT_GE(camera, 0);
    w5clock::UseVirtualClock(true);
    ASSERT_NO_FATAL_FAILURE(openHandle(kEv76Mono));
    ASSERT_EQ(zaInitializeHardware(handle), ZA_OK);
    ASSERT_EQ(zaSetMode(handle, kExposureUs, 0, kX, kY, kWidth, kHeight), ZA_OK);
    paceFields();
    w5clock::UseVirtualClock(false);
    ASSERT_EQ(zaStartAcquisition(handle), ZA_OK);
    w5sim::SceneSettings scene;
    const std::vector<uint16_t> expected = sceneSamples(scene);
    for (int i = 0; i < 2; ++i) {
        FLD* field = nextField();
        ASSERT_NE(field, nullptr);
        EXPECT_TRUE(Holds(*field, expected));
    }
}

} // namespace
