// A za camera on the simulated IEEE 1394 bus through the za calls: initialisation reaches the
// camera, its fields become frames equal to its scene, and the bitmaps are the scalar pipeline's.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "families/family_runtime.h"
#include "families/frame_processing.h"
#include "families/za/za_afe.h"
#include "families/za/za_init.h"
#include "families/za/za_stream.h"
#include "ieee1394/za_camera.h"
#include "image/bitmap_stage.h"
#include "image/frame_stage.h"
#include "transport/ieee1394_fixture.h"
#include "w5api/w5flash.h"
#include "w5api/w5status.h"
#include "za_fixture.h"

using namespace firetest;

namespace {

constexpr uint32_t kSerial = 0x00010014; // a W5-F1-ZA10
// The profile's sensor: lines of 640 pixels, two fields of 238 lines in its first interlaced mode.
constexpr w5sim::ZaCameraModel kModel{640, 238, 2};

uint16_t Scene(uint32_t line, uint32_t column) {
    return uint16_t((column * 5 + line * 17 + (column / 40) * (line / 30) * 101) & 0xFFF);
}

class ZaCameraTest : public FireBed {
  protected:
    void SetUp() override {
        FireBed::SetUp();
        w5sim::FireCameraConfig c;
        c.serialNumber = kSerial;
        c.modelCode = "F1ZA";
        c.packetSize = w5sim::zacam::kPacketBytes;
        port = Bus().addCamera(c);
        camera = std::make_unique<w5sim::ZaCamera>(port, kModel, Scene);
        h = open(kSerial);
        ASSERT_NE(h, nullptr);
        cam = FireBed::camera(h);
    }

    // The camera's first interlaced mode at an exposure: compiled into the idle bank, loaded by
    // the worker before its next wait.
    void SetMode(uint32_t exposureUs) { ASSERT_EQ(zaSetMode(h, exposureUs, 1, 0, 0, 0, 0), ZA_OK); }

    // Sends fields until the library has merged both fields of a frame; false on a time-out.
    bool MergeFrame() {
        int merged = 0;
        for (int attempt = 0; attempt < 12; ++attempt) {
            Bus().sendPackets(port, 2 * camera->packetsPerField()); // a transfer is 100 packets
            if (zaWaitForField(h, 2000) != ZA_OK) continue;
            FLD* field = nullptr;
            while (zaAcquireField(h, &field) == ZA_OK) {
                if (zaUpdateFrame(h, field) != ZA_OK) return false;
                if (++merged >= 2 && zaIsFrameComplete(h) == 1) return true;
            }
        }
        return false;
    }

    int port = -1;
    std::unique_ptr<w5sim::ZaCamera> camera;
    DeviceHandle* h = nullptr;
    _CAMERA* cam = nullptr;
};

TEST_F(ZaCameraTest, InitialisationSendsTheAfeProgrammeAndTheProfilesPatterns) {
    ASSERT_EQ(zaInitializeHardware(h), ZA_OK);
    const std::vector<uint32_t> afe = camera->afeWords();
    EXPECT_EQ(afe, std::vector<uint32_t>(kZaAfe0.begin(), kZaAfe0.end()));
    EXPECT_EQ(camera->control(), 1u);
    EXPECT_FALSE(camera->running());
    // The profile's first pattern words, in the pattern RAM's 16-bit units.
    ASSERT_EQ(cam->za.tgWords, 40u);
    const std::vector<uint8_t> ram = camera->tgMemory(0x400, 4 * 40);
    uint32_t first[5];
    std::memcpy(first, ram.data(), sizeof first);
    EXPECT_EQ(std::vector<uint32_t>(first, first + 5), (std::vector<uint32_t>{0x100, 0x200, 0x300, 0x400, 0x1000}));
    EXPECT_EQ(cam->profile.tg.count, 15u);
    EXPECT_EQ(cam->profile.tg.dir[1].start, 256u + 2);
}

// The camera's own profile file on its flash file system reaches the za profile keys through
// the family's ParseProfileFFS slot, the exported profile call: the AFE programme is sent again
// and the default gain follows it.
TEST_F(ZaCameraTest, TheCameraProfileInItsFlashSetsTheDefaultGain) {
    ASSERT_EQ(zaInitializeHardware(h), ZA_OK);
    char path[32];
    std::snprintf(path, sizeof path, "zaf1/%08X.txt", kSerial);
    const std::string text = "-DefGain=300\n";
    ASSERT_EQ(zafsInit(h), 0);
    ASSERT_EQ(zafsFormat("zaf1"), 0);
    ASSERT_EQ(zafsMount("zaf1"), 0);
    IFM_FILE* file = IFM_Open(path, IFM_O_WRONLY | IFM_O_CREAT | IFM_O_TRUNC, 0);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(IFM_Write(file, text.data(), int32_t(text.size())), int32_t(text.size()));
    EXPECT_EQ(IFM_Close(file), 0);
    EXPECT_EQ(zafsUnmount("zaf1"), 0);
    EXPECT_EQ(zafsClose(), 0);

    const size_t before = camera->afeWords().size();
    ASSERT_EQ(zaApplyCameraProfile(h), ZA_OK);
    EXPECT_EQ(cam->ccdProfile.DefGain, 300);
    EXPECT_EQ(cam->cameraFiles.profileApplied, 1u);
    const std::vector<uint32_t> afe = camera->afeWords();
    ASSERT_GE(afe.size(), before + kZaAfe0.size() + 1);
    EXPECT_TRUE(std::equal(kZaAfe0.begin(), kZaAfe0.end(), afe.end() - 1 - long(kZaAfe0.size())));
    EXPECT_EQ(afe.back(), (300u << 8) | 4);
}

TEST_F(ZaCameraTest, FramesHoldTheSceneAndBitmapsAreTheScalarPipelines) {
    ASSERT_EQ(zaInitializeHardware(h), ZA_OK);
    SetMode(10000);
    if (HasFatalFailure()) return;
    ZAFILTER filter{};
    ASSERT_EQ(zaGetFilter(h, &filter), ZA_OK);
    filter.outputKind = 0;
    filter.outputBits = 8;
    ASSERT_EQ(zaSetupFilter(h, &filter), ZA_OK);
    ASSERT_EQ(zaSetupCE(h, 0, 4095), ZA_OK);

    w5clock::UseVirtualClock(false); // the stream runs on the real clock: a hang shows as a time-out
    ASSERT_EQ(zaStartAcquisition(h), ZA_OK);
    ASSERT_TRUE(MergeFrame());

    ZAGETFRAME frame{};
    ASSERT_EQ(zaRetrieveFrame(h, &frame), ZA_OK);
    ASSERT_EQ(frame.lineLength, kModel.lineLength);
    ASSERT_EQ(frame.totalLines, 2 * kModel.linesPerField);
    const auto* samples = static_cast<const uint16_t*>(frame.data);
    const uint32_t L = frame.lineLength;
    for (uint32_t y = 0; y < frame.totalLines; ++y)
        for (uint32_t x = 0; x < L; ++x)
            ASSERT_EQ(samples[size_t{y} * L + (x & 1) * (L / 2) + x / 2], Scene(y, x)) << x << "," << y;

    ASSERT_EQ(zaProcessFrame(h), ZA_OK);
    ZAGETBITMAP bitmap{};
    ZAGETBITMAPOPT options{1, 0, 0, 0};
    ASSERT_EQ(zaRetrieveBitmapAdv(h, &bitmap, &options), ZA_OK);
    EXPECT_EQ(bitmap.height, 2 * kModel.linesPerField);

    tFLWza* current = ZaFrame(h->link->runtime->field.zaFrame);
    tCCT p = ConversionParameters(*cam, 1);
    CW* cw = nullptr;
    ASSERT_EQ(M16BGRA64(cw, current, p, Impl::Scalar), 1);
    ZAGETBITMAP reference = bitmap;
    std::vector<uint8_t> pixels(size_t{bitmap.stride} * (bitmap.height + 2) * bitmap.bytesPerPixel);
    reference.data = pixels.data();
    EXPECT_EQ(C64BGRA32(&reference, cw, Impl::Scalar), 1);
    FreeCW(cw);
    EXPECT_EQ(std::memcmp(bitmap.data, pixels.data(), size_t{bitmap.stride} * bitmap.height * 4), 0);
    EXPECT_EQ(zaFreeBitmap(h, &bitmap.data), ZA_OK);
    EXPECT_EQ(zaStopAcquisition(h), ZA_OK);
}

// The first mode set loads bank 0 with a full reload; the next one loads bank 1 once the stream
// carries bank 0, and redirects the running program, whose end hands the camera over to bank 1:
// the packets' bank bit follows, and with it the record the fields carry.
TEST_F(ZaCameraTest, TheStreamsBankBitFollowsTheBankInForce) {
    ASSERT_EQ(zaInitializeHardware(h), ZA_OK);
    SetMode(10000);
    if (HasFatalFailure()) return;
    w5clock::UseVirtualClock(false);
    ASSERT_EQ(zaStartAcquisition(h), ZA_OK);
    std::vector<std::pair<uint32_t, double>> seen; // flags and exposure of each field
    auto take = [&] {
        Bus().sendPackets(port, 2 * camera->packetsPerField());
        if (zaWaitForField(h, 2000) != ZA_OK) return;
        FLD* field = nullptr;
        while (zaAcquireField(h, &field) == ZA_OK) seen.emplace_back(field->flags, FieldRecord(*field).exposure);
    };
    for (int i = 0; i < 3; ++i) take();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), std::make_pair(0u, 0.01));
    EXPECT_EQ(camera->bankInForce(), 0);

    SetMode(20000);
    if (HasFatalFailure()) return;
    seen.clear();
    // The switch comes at the end of the frame in progress; the packets before it still carry bank 0.
    for (int i = 0; i < 12 && (seen.empty() || seen.back().first == 0); ++i) take();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), std::make_pair(uint32_t(w5sim::zacam::kBankFlag), 0.02));
    EXPECT_EQ(camera->bankInForce(), 1);
    EXPECT_EQ(cam->za.dataRecord, 1u);
    EXPECT_EQ(zaStopAcquisition(h), ZA_OK);
}

} // namespace
