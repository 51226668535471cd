// The USB 2.0 cameras end to end through the za calls, on simulated MT9P031 and MT9J003
// cameras: hardware initialisation and a mode, then the ze worker on the camera's scrambled
// stream; a field of exactly the readout the mode asks for is taken, one line shorter or
// longer is not; every frame must hold the simulated scene, placed as the family places lines
// (the first line of each field is the camera's own, not the window's), and
// its bitmap must equal what the scalar converters make of that frame. An unplug during
// acquisition ends the waits with an error; the bus test counts the words a damaged transfer
// breaks. Waits run on the real clock, each bounded.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "../image/image_frames.h"
#include "device/camera_context.h"
#include "device/dev_link.h"
#include "device/device_handle.h"
#include "families/block_stream.h"
#include "families/family_runtime.h"
#include "families/frame_processing.h"
#include "image/bitmap_stage.h"
#include "image/frame_stage.h"
#include "support/wait.h"
#include "transport/usb20_fixture.h"
#include "w5api/w5status.h"
#include "w5api/za.h"

namespace {

using w5sim::StreamContent;
using w5sim::StreamFormat;
using w5sim::Usb2Board;
using w5sim::Usb2Camera;

constexpr DWORD kFieldWaitMs = 5000;
constexpr uint32_t kDepth = 12;
constexpr uint32_t kWindowRows = 8;

// The simulated scene: sample x of line y of a field.
uint16_t Scene(uint32_t field, uint32_t line, uint32_t x) {
    return uint16_t((line * 37 + x * 11 + field * 5) % (1u << kDepth));
}

// The case's mode is the board's skipping 2 x 2 mode (mode 1: skip 2, binning 1, one field,
// VdummyB 2, readout width Hactive of the mode, no other rows around the window), with a
// window of kWindowRows rows, which the mode's least height (minCy, 32) makes 32. Its readout
// line count is (32 + VdummyB) x skip / fields = 68, so the camera sends h = 2 x ceil(68 / (2 x
// 2)) = 34 lines of w = 2 x ceil(Hactive / (2 x 2)) samples: the camera's own line, the
// window's 32 rows and the first dummy row. At 12 bits n = w x h samples take 2n x 3 / 4 bytes
// rounded up to a multiple of 24; the field block holds them and the 16-byte header. The frame
// has 32 + VdummyB = 34 rows (Vorigin, VgapB, VblackB and MinGap are 0).
struct CameraCase {
    const char* name;
    Usb2Board board;
    uint32_t serial;
    uint32_t mode;       // of the board's profile: skipping 2 x 2
    int32_t outputKind;  // 0 mono, 1 colour
    uint32_t width;      // w
    uint32_t payload;    // bytes of a field of w x 34 samples
};
constexpr uint32_t kSentLines = 34; // h
constexpr uint32_t kFrameRows = 34;

class Usb20Acquisition : public usb20test::Usb20Bed, public ::testing::WithParamInterface<CameraCase> {
  protected:
    void SetUp() override {
        Usb20Bed::SetUp();
        w5clock::UseVirtualClock(false);
    }
    void TearDown() override {
        if (handle != W5_NO_DEVICE) {
            EXPECT_EQ(zaFreeBitmap(handle, &bitmap.data), ZA_OK);
            EXPECT_EQ(zaUninitialize(handle), ZA_OK);
        }
        Usb20Bed::TearDown();
    }

    // The camera opened and initialised, a window of kWindowRows rows of the case's mode set,
    // and the simulated sensor sending fields of the readout that mode state asks for.
    void Open(const CameraCase& c) {
        w5sim::Usb2CameraConfig config = usb20test::Ready(c.serial);
        config.board = c.board;
        config.scene = false; // the stream carries the test's own lines
        cam = add(config);
        ASSERT_EQ(zaInitialize(nullptr, c.serial, &handle), ZA_OK);
        ASSERT_EQ(zaInitializeHardware(handle), ZA_OK);
        _CAMERA* context = ToDevice(handle)->camera;
        ASSERT_EQ(context->family, FAMILY_ZE);
        const tMODE& mode = context->profile.Mode[c.mode];
        ASSERT_EQ(zaSetMode(handle, 10000, c.mode, 0, 0, uint32_t(mode.dwCx), kWindowRows), ZA_OK);
        // The entry the camera names in its field headers.
        const uint32_t slot = sim(cam, [](Usb2Camera& s) { return s.fpga[7]; });
        const tXMODE& state = context->modeRing[slot % 256];
        ASSERT_EQ(state.modeIndex, c.mode);
        width = c.width;
        Send(kSentLines);
        ZAFILTER filter{};
        filter.outputKind = c.outputKind;
        for (int i = 0; i < 3; ++i) {
            filter.whiteBalance[i] = 1.0 + 0.25 * i;
            filter.colorMatrix[i][i] = 1.0;
        }
        filter.luminanceGamma = filter.chromaGamma = 1.0;
        filter.outputBits = 8;
        ASSERT_EQ(zaSetupFilter(handle, &filter), ZA_OK);
        ASSERT_EQ(zaSetupCE(handle, 0, (1u << kDepth) - 1), ZA_OK);
    }

    // The camera sends fields of `lines` lines of the case's width from now on.
    void Send(uint32_t lines) {
        StreamFormat f;
        f.width = width;
        f.height = lines;
        f.bitsPerSample = kDepth;
        f.packed = true;
        sim(cam, [&](Usb2Camera& s) {
            s.stream.format = f;
            s.stream.content = StreamContent::Generator;
            s.stream.generator = [](uint32_t field, uint32_t line, std::span<uint16_t> samples) {
                for (uint32_t x = 0; x < samples.size(); ++x)
                    samples[x] = Scene(field, line, x);
            };
        });
    }

    // The next field, merged into the frame: its number, or -1 when a call failed.
    int64_t NextFrame() {
        if (zaWaitForField(handle, kFieldWaitMs) != ZA_OK) return -1;
        FLD* field = nullptr;
        if (zaAcquireField(handle, &field) != ZA_OK || field == nullptr) return -1;
        const int32_t number = field->fieldNumber;
        if (zaUpdateFrame(handle, field) != ZA_OK) return -1;
        return number;
    }

    // The frame holds the field's lines behind its first, the camera's own, split into even and
    // odd columns: the window's rows and the first dummy row below them.
    void ExpectScene(uint32_t number) {
        ZAGETFRAME frame{};
        ASSERT_EQ(zaRetrieveFrame(handle, &frame), ZA_OK);
        const auto* samples = static_cast<const uint16_t*>(frame.data);
        const uint32_t pitch = frame.lineLength; // samples
        ASSERT_GE(pitch, width);
        ASSERT_EQ(frame.totalLines, kFrameRows);
        for (uint32_t r = 0; r + 1 < kSentLines; ++r)
            for (uint32_t x = 0; x < width; ++x) {
                const uint16_t got = samples[r * pitch + (x % 2) * (pitch / 2) + x / 2];
                const uint16_t want = Scene(number, r + 1, x);
                ASSERT_EQ(got, want) << "field " << number << " row " << r << " column " << x;
            }
    }

    // The bitmap of the current frame against the scalar converters on that frame.
    void ExpectScalarBitmap(int32_t kind) {
        ASSERT_EQ(zaProcessFrame(handle), ZA_OK);
        ZAGETBITMAPOPT options{};
        ASSERT_EQ(zaRetrieveBitmapAdv(handle, &bitmap, &options), ZA_OK);
        DeviceHandle* h = ToDevice(handle);
        tFLW* frame = h->link->runtime->field.frame;
        ASSERT_NE(frame, nullptr);
        tCCT p = ConversionParameters(*h->camera, *frame);
        CW* cw = nullptr;
        if (kind == 0)
            ASSERT_EQ(MR16BGRA64(cw, frame, p, Impl::Scalar), 1);
        else
            ASSERT_EQ(CR16BGRA64(cw, frame, p, 0, Impl::Scalar), 0);
        ASSERT_EQ(Pixels(*cw), Pixels(*h->link->runtime->field.cw)) << "frame stage";
        auto expected = MakeBitmap(0, 0, bitmap.width, bitmap.height, bitmap.bytesPerPixel);
        ASSERT_EQ(CR64BGRA32(&expected->record, cw, Impl::Scalar), 1);
        FreeCW(cw);
        const std::vector<uint8_t> want = Bytes(*expected);
        ASSERT_TRUE(std::equal(want.begin(), want.end(), bitmap.data)) << "bitmap stage";
    }

    int cam = -1;
    HANDLE handle = W5_NO_DEVICE;
    uint32_t width = 0;
    ZAGETBITMAP bitmap{};
};

// Only a field of exactly the readout's length is one of the mode's: its trailer lies right
// behind that payload. A field one line short or one line long puts the trailer elsewhere and
// never becomes a field; the camera's fields of the right length then do, each a block of the
// payload and its header.
TEST_P(Usb20Acquisition, OnlyAFieldOfTheReadoutsLengthIsTaken) {
    const CameraCase& c = GetParam();
    Open(c);
    struct Length {
        const char* what;
        uint32_t lines;
        bool taken;
    };
    for (const Length& l :
         {Length{"one line short", kSentLines - 1, false}, Length{"one line long", kSentLines + 1, false},
          Length{"the readout", kSentLines, true}}) {
        SCOPED_TRACE(l.what);
        Send(l.lines);
        ASSERT_EQ(zaStartAcquisition(handle), ZA_OK);
        if (l.taken) {
            ASSERT_EQ(zaWaitForField(handle, kFieldWaitMs), ZA_OK);
            FLD* field = nullptr;
            ASSERT_EQ(zaAcquireField(handle, &field), ZA_OK);
            ASSERT_NE(field, nullptr);
            EXPECT_EQ(BlockFieldLength(*field), c.payload + 16);
        } else {
            // The camera sends field after field meanwhile (hundreds at this size).
            EXPECT_EQ(zaWaitForField(handle, 1500), ZA_ERR_TIMEOUT);
        }
        ASSERT_EQ(zaStopAcquisition(handle), ZA_OK);
    }
}

TEST_P(Usb20Acquisition, FramesHoldTheSceneAndBitmapsEqualTheScalarPipeline) {
    const CameraCase& c = GetParam();
    Open(c);
    ASSERT_EQ(zaStartAcquisition(handle), ZA_OK);
    std::vector<int64_t> numbers;
    for (int i = 0; i < 3; ++i) {
        const int64_t number = NextFrame();
        ASSERT_GE(number, 0) << "frame " << i;
        numbers.push_back(number);
        ExpectScene(uint32_t(number));
        ExpectScalarBitmap(c.outputKind);
    }
    EXPECT_LT(numbers[0], numbers[1]);
    EXPECT_LT(numbers[1], numbers[2]);
    EXPECT_EQ(zaStopAcquisition(handle), ZA_OK);
    EXPECT_EQ(zaIsAcquisition(handle), 0);
}

// A program still converting the field it took while the camera sends a few rings of fields
// behind it: the field keeps its samples, and its frame shows its own scene.
TEST_P(Usb20Acquisition, ATakenFieldOutlastsTheRingGoingRound) {
    const CameraCase& c = GetParam();
    Open(c);
    DWORD slots = 0;
    ASSERT_EQ(zaGetNumberFieldBuffers(handle, &slots), ZA_OK);
    ASSERT_EQ(zaStartAcquisition(handle), ZA_OK);
    ASSERT_EQ(zaWaitForField(handle, kFieldWaitMs), ZA_OK);
    FLD* field = nullptr;
    ASSERT_EQ(zaAcquireField(handle, &field), ZA_OK);
    ASSERT_NE(field, nullptr);
    const int32_t number = field->fieldNumber;
    const auto* samples = reinterpret_cast<const uint8_t*>(field->data);
    const std::vector<uint8_t> kept(samples, samples + c.payload);
    // Three rings' worth of fields sent: the worker, a few fields behind the camera at most,
    // has put the ring's every slot to use again. Hundreds of fields a second at this size.
    auto sent = [&] { return sim(cam, [](Usb2Camera& s) { return s.stream.fieldsSent; }); };
    const uint64_t sentAtTake = sent();
    ASSERT_TRUE(w5test::WaitUntil([&] { return sent() > sentAtTake + 3 * slots; }, 60000));
    ASSERT_TRUE(std::equal(kept.begin(), kept.end(), samples)) << "the taken field was written over";
    ASSERT_EQ(zaUpdateFrame(handle, field), ZA_OK);
    ExpectScene(uint32_t(number));
    ExpectScalarBitmap(c.outputKind);
    EXPECT_EQ(zaStopAcquisition(handle), ZA_OK);
}

// Pulling the cable while fields flow: the wait for a field fails within its time-out, the
// worker ends by itself and the stop returns.
TEST_P(Usb20Acquisition, AnUnplugEndsTheAcquisitionWithAnError) {
    Open(GetParam());
    ASSERT_EQ(zaStartAcquisition(handle), ZA_OK);
    ASSERT_GE(NextFrame(), 0);
    bed.unplugUsb2(cam);
    const auto start = std::chrono::steady_clock::now();
    int32_t waited = ZA_OK;
    // Fields queued before the unplug may still be handed out.
    for (int i = 0; i < 16 && waited == ZA_OK; ++i) {
        waited = zaWaitForField(handle, 1000);
        FLD* field = nullptr;
        if (waited == ZA_OK) waited = zaAcquireField(handle, &field);
    }
    EXPECT_NE(waited, ZA_OK);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_TRUE(w5test::WaitUntil([&] { return zaIsAcquisition(handle) == 0; }));
    int32_t stopped = -1;
    w5test::Thread stop([&] { stopped = zaStopAcquisition(handle); });
    stop.Join();
    EXPECT_NE(stopped, -1);
}

INSTANTIATE_TEST_SUITE_P(
    Boards, Usb20Acquisition,
    // w = 2 x ceil(2592 / 4) = 1296, n = 1296 x 34 = 44064: 66096 bytes;
    // w = 2 x ceil(3856 / 4) = 1928, n = 1928 x 34 = 65552: 98328 bytes.
    ::testing::Values(CameraCase{"Mt9p031", Usb2Board::Zek3, 0x00020021, 1, 0, 1296, 66096},
                      CameraCase{"Mt9j003", Usb2Board::Mt9j003, 0x00020022, 1, 1, 1928, 98328}),
    [](const ::testing::TestParamInfo<CameraCase>& info) { return std::string(info.param.name); });

class Usb20BusTest : public Usb20Acquisition {
  protected:
    // The camera's pattern buffers (each USB request of a transfer fills one).
    uint64_t patternBuffers() {
        return sim(cam, [](Usb2Camera& s) { return s.busPattern.transfers; });
    }
};


// The bus test counts the counter words a transfer breaks, but only from five a transfer on.
TEST_F(Usb20BusTest, CountsFiveBrokenWordsButNotThree) {
    Open({"Mt9p031", Usb2Board::Zek3, 0x00020021, 1, 0, 1296, 66096});
    ASSERT_EQ(zaStartBusSpeed(handle), ZA_OK);
    DWORD mbits = 0, errors = 99;
    auto damage = [&](unsigned words) {
        const uint64_t seen = patternBuffers();
        sim(cam, [&](Usb2Camera& s) {
            s.busPattern.damagedWords = words;
            s.busPattern.damagedTransfers = 1;
        });
        // The damaged buffer and many behind it have been checked. The link runs at its signalling
        // rate, so 400 buffers take seconds, more under a sanitizer: a generous bound.
        ASSERT_TRUE(w5test::WaitUntil([&] { return patternBuffers() > seen + 400; }, 120000));
    };
    // The measurement runs once the transfers of the settling link are discarded.
    ASSERT_TRUE(w5test::WaitUntil([&] {
        return zaGetAvailableBusSpeed(handle, &mbits, &errors) == ZA_OK && mbits > 0;
    }));
    damage(3);
    ASSERT_EQ(zaGetAvailableBusSpeed(handle, &mbits, &errors), ZA_OK);
    EXPECT_EQ(errors, 0u);
    damage(5);
    ASSERT_EQ(zaStopBusSpeed(handle), ZA_OK);
    ASSERT_EQ(zaGetAvailableBusSpeed(handle, &mbits, &errors), ZA_OK);
    EXPECT_EQ(errors, 5u);
    EXPECT_GT(mbits, 0u);
}

// The camera answers its bus test at the rate its high-speed link carries (384 Mbit/s of bulk
// data), however fast the host reads: the packets it has sent since the start took at least
// their time on the link, so a host never measures more than the link. 40 MB: about a second.
TEST_F(Usb20BusTest, ThePatternTakesItsTimeOnTheLink) {
    Open({"Mt9p031", Usb2Board::Zek3, 0x00020021, 1, 0, 1296, 66096});
    auto sent = [&] {
        return sim(cam, [](Usb2Camera& s) {
            return s.busPattern.packets * (s.ports.back().alternate == w5sim::usb2::kAltLargePackets ? 1024 : 512);
        });
    };
    const uint64_t before = sent();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(zaStartBusSpeed(handle), ZA_OK);
    ASSERT_TRUE(w5test::WaitUntil([&] { return sent() - before >= 40000000; }, 120000));
    // Read under the test bed's lock: no transfer is on the link meanwhile.
    const uint64_t bytes = sent() - before;
    const double micros = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(zaStopBusSpeed(handle), ZA_OK);
    EXPECT_GE(micros, double(bytes) * 8 / 384) << bytes << " bytes";
}

} // namespace
