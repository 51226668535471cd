// A za camera on the simulated IEEE 1394 bus through the za calls: initialisation reaches the
// camera, its fields become frames equal to its scene, and the bitmaps are the scalar pipeline's.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/camera_status.h"
#include "families/family_runtime.h"
#include "families/frame_processing.h"
#include "families/za/za_afe.h"
#include "families/za/za_init.h"
#include "families/za/za_modes.h"
#include "families/za/za_program.h"
#include "families/za/za_stream.h"
#include "ieee1394/za_camera.h"
#include "image/bitmap_stage.h"
#include "image/frame_stage.h"
#include "transport/ieee1394_fixture.h"
#include "w5api/w5flash.h"
#include "w5api/w5status.h"
#include "za_fixture.h"
#include "za_program_golden.h"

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
        camera = std::make_unique<w5sim::ZaCamera>(port, model, Scene);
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

    // The merged frame is the scene, line by line.
    void ExpectFrameIsTheScene() {
        ZAGETFRAME frame{};
        ASSERT_EQ(zaRetrieveFrame(h, &frame), ZA_OK);
        ASSERT_EQ(frame.lineLength, model.lineLength);
        ASSERT_EQ(frame.totalLines, model.fields * model.linesPerField);
        const auto* samples = static_cast<const uint16_t*>(frame.data);
        const uint32_t L = frame.lineLength;
        for (uint32_t y = 0; y < frame.totalLines; ++y)
            for (uint32_t x = 0; x < L; ++x)
                ASSERT_EQ(samples[size_t{y} * L + (x & 1) * (L / 2) + x / 2], Scene(y, x)) << x << "," << y;
    }

    // Sends a transfer of packets at a time until ready() holds; false after ten of them.
    template <class Ready> bool SendUntil(Ready ready) {
        for (int transfer = 0; transfer < 10; ++transfer) {
            Bus().sendPackets(port, 100);
            for (int poll = 0; poll < 250 && !ready(); ++poll)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            if (ready()) return true;
        }
        return false;
    }

    // A compiled program has reached the camera, whoever loaded it.
    bool ProgramLoaded() const {
        return Shared(cam->za.programReady).load() == 0 && Shared(cam->za.loading).load() == 0;
    }

    // The light the camera gathers under the programs of the profile's patterns: it knows its
    // patterns, and its transfer gate lies 18 us into a read pulse.
    w5sim::CcdLight LightOfTheProfile() const {
        const tTGPATTERNS& tg = cam->profile.tg;
        std::vector<std::pair<uint32_t, std::string>> names;
        std::vector<std::pair<uint32_t, double>> periods;
        for (uint32_t i = 0; i < tg.count; ++i) {
            names.emplace_back(tg.dir[i].start & 0xFF, tg.dir[i].name);
            periods.emplace_back(tg.dir[i].start & 0xFF, tg.dir[i].period / za::kTgClockHz);
        }
        const auto codeOf = [&names](const std::string& name) {
            for (const auto& [code, n] : names)
                if (n == name) return code;
            return 0u;
        };
        w5sim::CcdLight light;
        light.format = w5sim::TgFormat::Interline;
        light.firstCode = codeOf("H1US");
        light.fullScale = 0.016;
        light.patterns.seconds = [periods](uint32_t code) {
            for (const auto& [c, seconds] : periods)
                if (c == code) return seconds;
            return 0.0;
        };
        light.patterns.transfers = [names](uint32_t code) {
            for (const auto& [c, n] : names)
                if (c == code) return n.starts_with("RP");
            return false;
        };
        light.patterns.transferAt = 0.000018;
        return light;
    }

    // The mean sample of the merged frame.
    double FrameMean() {
        ZAGETFRAME frame{};
        if (zaRetrieveFrame(h, &frame) != ZA_OK || frame.data == nullptr) return -1;
        const auto* samples = static_cast<const uint16_t*>(frame.data);
        const size_t n = size_t{frame.lineLength} * frame.totalLines;
        double sum = 0;
        for (size_t k = 0; k < n; ++k) sum += samples[k];
        return n ? sum / double(n) : -1;
    }

    w5sim::ZaCameraModel model = kModel;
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

// Flat-field tables of the interline CCD camera: the dark and dummy columns that open each
// half line keep a gain of 1.0, and the tables cover no more than the camera's frames.
TEST_F(ZaCameraTest, ShadingLeavesTheDarkColumnsOfEachHalfLineUncorrected) {
    ASSERT_EQ(zaInitializeHardware(h), ZA_OK);
    // The profile's frame: lines of Htotal 640, Vtotal 240 lines a field, two fields.
    constexpr DWORD W = 640, H = 480;
    std::vector<uint16_t> dark(W * H, 100), flat(W * H, 2100);
    ZASHADING tables{};
    ASSERT_EQ(zaCalculateShading(h, &tables, W, H, dark.data(), flat.data()), ZA_OK);
    // Every group: bright level 2099 (the bin below the one that holds the brightest half
    // percent), mean dark 100: gain (2099 - 100) x 16384 / (2100 - 100) = 16375.
    // Hdummy 8 + HblackLeft 16: the first (8 + 16) / 2 = 12 columns of each half line are the
    // sensor's 24 leading columns, even ones in the first half, odd ones in the second.
    for (DWORD r : {DWORD{0}, DWORD{1}, H - 1})
        for (DWORD start : {DWORD{0}, W / 2}) {
            const uint16_t* row = tables.gain + size_t{r} * W + start;
            for (DWORD j = 0; j < 12; ++j)
                ASSERT_EQ(row[j], 0x4000) << "row " << r << ", half at " << start << ", column " << j;
            EXPECT_EQ(row[12], 16375) << "row " << r << ", half at " << start;
            EXPECT_EQ(row[W / 2 - 1], 16375);
        }
    // Physical check: a corrected flat pixel of the image area is its group's level above the
    // mean dark, 1999 (to 1/16384); a dark column keeps its signal.
    EXPECT_NEAR((2100 - 100) * double(tables.gain[12]) / 16384, 1999, 2000.0 / 16384);
    EXPECT_EQ((2100 - 100) * tables.gain[0] / 16384, 2000);

    EXPECT_EQ(zaInitializeShading(h, &tables, W + 2, H, 0, 0x4000), ZA_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(zaInitializeShading(h, &tables, W, H + 2, 0, 0x4000), ZA_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(zaInitializeShading(h, &tables, 65535, 65535, 0, 0x4000), ZA_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(tables.gain, nullptr);
    EXPECT_EQ(zaInitializeShading(h, &tables, W, H, 0, 0x4000), ZA_OK);
    std::free(tables.offset);
    std::free(tables.gain);
}

// A defective column of the interline CCD camera is as tall as its recorded lines of all
// fields: Vrecord 232 x 2 fields = 464 rows, not its tallest mode's 1024.
TEST_F(ZaCameraTest, ADefectiveColumnCoversTheRecordedLinesOfBothFields) {
    ASSERT_EQ(zaInitializeHardware(h), ZA_OK);
    const char* text = "TOLBANE ICX285\nSerial Number : 00010014\nVAB : 7.5\nCOLUMNS total : 1\nColumn at 17\n";
    BADPIXELSTATISTICS list{};
    ASSERT_EQ(zaParseBadPixelsList(h, text, &list, 0), ZA_OK);
    EXPECT_EQ(list.columns_total, 1u);
    ASSERT_EQ(list.entry_count, 464u + 1) << "one entry a row, then the stop entry";
    EXPECT_EQ(list.entries[0].x, 17u + uint32_t(std::max(cam->za.keys.BPL_Xoff, 0)));
    EXPECT_EQ(list.entries[463].y - list.entries[0].y, 463u);
    EXPECT_EQ(zaReleaseBadPixelsList(h, &list), ZA_OK);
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
    ExpectFrameIsTheScene();
    if (HasFatalFailure()) return;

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
    // The status thread loads bank 1 at its next poll, which a loaded machine delays while the
    // camera streams on with bank 0: the wait is bounded in time, not in fields.
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((seen.empty() || seen.back().first == 0) && std::chrono::steady_clock::now() < bound) take();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), std::make_pair(uint32_t(w5sim::zacam::kBankFlag), 0.02));
    EXPECT_EQ(camera->bankInForce(), 1);
    EXPECT_EQ(cam->za.dataRecord, 1u);
    EXPECT_EQ(zaStopAcquisition(h), ZA_OK);
}

// The camera's sensor gathers light for the exposure of the program it runs: a mode set with
// twice the exposure gives frames of twice the samples (its first progressive mode, whose
// frames the camera's exposure fits inside and beyond), to within half a hold ("H1US"). The
// camera knows its patterns; its transfer gate lies 18 us into a read pulse.
TEST_F(ZaCameraTest, TwiceTheExposureGivesTwiceTheLight) {
    ASSERT_EQ(zaInitializeHardware(h), ZA_OK);
    const w5sim::CcdLight light = LightOfTheProfile();
    camera->setLight(light);

    w5clock::UseVirtualClock(false);
    double mean[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        const uint32_t us = 2000u << i;
        SCOPED_TRACE(us);
        ASSERT_EQ(zaSetMode(h, us, 0, 0, 0, 0, 0), ZA_OK);
        if (i == 0) {
            ASSERT_EQ(zaStartAcquisition(h), ZA_OK);
        }
        // Fields until both of a frame come from the new mode's program (the bank switch waits
        // for the end of the frame in progress).
        int merged = 0;
        for (int attempt = 0; attempt < 24 && merged < 2; ++attempt) {
            Bus().sendPackets(port, 2 * camera->packetsPerField());
            if (zaWaitForField(h, 2000) != ZA_OK) continue;
            FLD* field = nullptr;
            while (merged < 2 && zaAcquireField(h, &field) == ZA_OK) {
                if (FieldRecord(*field).exposure != us * 0.000001) continue;
                ASSERT_EQ(zaUpdateFrame(h, field), ZA_OK);
                ++merged;
            }
        }
        ASSERT_EQ(merged, 2);
        EXPECT_NEAR(camera->exposure(), us * 0.000001, light.patterns.seconds(light.firstCode) / 2 + 1e-9);
        mean[i] = FrameMean();
    }
    ASSERT_GT(mean[0], 10);
    EXPECT_NEAR(mean[1] / mean[0], 2.0, 0.02);
    EXPECT_EQ(zaStopAcquisition(h), ZA_OK);
}

} // namespace

namespace {

// Trigger mode 1: the program the camera receives ends in its wait loop, so no field comes until
// a trigger; each trigger (the edge of the trigger input that the inversion chooses, and in
// trigger mode 4 the software pulse) gives one frame of the scene, the other source nothing, and
// every new mode is loaded whole.
TEST_F(ZaCameraTest, ATriggeredModeSendsAFrameOfTheScenePerTrigger) {
    ASSERT_EQ(zaInitializeHardware(h), ZA_OK);
    ASSERT_EQ(zaSetTrigger(h, 1, 0), ZA_OK);
    SetMode(10000);
    if (HasFatalFailure()) return;
    w5clock::UseVirtualClock(false);
    ASSERT_EQ(zaStartAcquisition(h), ZA_OK);
    ASSERT_TRUE(Eventually([&] { return ProgramLoaded() && camera->control() == 28 && camera->waiting(); }));
    const uint64_t fields = camera->fieldsStarted();
    Bus().sendPackets(port, 100);
    EXPECT_NE(zaWaitForField(h, 300), ZA_OK);
    EXPECT_EQ(camera->fieldsStarted(), fields);

    ASSERT_EQ(zaPingTrigger(h), ZA_OK); // the control word chose the input
    Bus().sendPackets(port, 100);
    EXPECT_EQ(camera->fieldsStarted(), fields);
    camera->setTriggerInput(true); // the rising edge, without inversion
    ASSERT_TRUE(MergeFrame());
    ExpectFrameIsTheScene();
    if (HasFatalFailure()) return;
    EXPECT_EQ(camera->fieldsStarted(), fields + 2);
    EXPECT_TRUE(camera->waiting());
    camera->setTriggerInput(false);
    Bus().sendPackets(port, 100);
    EXPECT_EQ(camera->fieldsStarted(), fields + 2);
    camera->setTriggerInput(true);
    ASSERT_TRUE(MergeFrame());
    camera->setTriggerInput(false);
    EXPECT_EQ(camera->fieldsStarted(), fields + 4);

    // Inverted: a full reload (the generator stopped, then started with the new word), and the
    // falling edge triggers.
    ASSERT_EQ(zaSetTrigger(h, 1, 1), ZA_OK);
    SetMode(20000);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(Eventually([&] { return ProgramLoaded() && camera->control() == 12 && camera->waiting(); }));
    const std::vector<std::vector<uint8_t>> control = writesTo(port, w5sim::firecam::kRegisterSpace + 0x48C0);
    ASSERT_GE(control.size(), 2u);
    EXPECT_EQ(control[control.size() - 2], (std::vector<uint8_t>{1, 0, 0, 0}));
    camera->setTriggerInput(true);
    Bus().sendPackets(port, 100);
    EXPECT_EQ(camera->fieldsStarted(), fields + 4);
    camera->setTriggerInput(false);
    ASSERT_TRUE(MergeFrame());
    ExpectFrameIsTheScene();
    if (HasFatalFailure()) return;
    EXPECT_EQ(camera->fieldsStarted(), fields + 6);

    // Trigger mode 4: the software pulse, and no edge of the input.
    ASSERT_EQ(zaSetTrigger(h, 4, 0), ZA_OK);
    SetMode(10000);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(Eventually([&] { return ProgramLoaded() && camera->control() == 44 && camera->waiting(); }));
    camera->setTriggerInput(true);
    camera->setTriggerInput(false);
    Bus().sendPackets(port, 100);
    EXPECT_EQ(camera->fieldsStarted(), fields + 6);
    ASSERT_EQ(zaPingTrigger(h), ZA_OK);
    ASSERT_TRUE(MergeFrame());
    ExpectFrameIsTheScene();
    if (HasFatalFailure()) return;
    EXPECT_EQ(camera->fieldsStarted(), fields + 8);
    EXPECT_EQ(zaStopAcquisition(h), ZA_OK);
}

// A trigger sent as soon as an exposure write returns brings a frame of the new exposure: in a
// trigger mode every program is loaded whole, which stops the timing generator, so a trigger
// that reached the program before it (its frame under way, or waiting to be sent) would be lost
// with its frame, or would bring the old exposure. Each exposure in turn, twice the light of
// the one before it or half of it (the sensor integrates the exposure of the program in force).
// Trigger mode 4: the software pulse is the trigger's source.
TEST_F(ZaCameraTest, ATriggerRightAfterAnExposureWriteBringsAFrameOfTheNewExposure) {
    ASSERT_EQ(zaInitializeHardware(h), ZA_OK);
    camera->setLight(LightOfTheProfile());
    ASSERT_EQ(zaSetTrigger(h, 4, 0), ZA_OK);
    SetMode(2000);
    if (HasFatalFailure()) return;
    w5clock::UseVirtualClock(false);
    ASSERT_EQ(zaStartAcquisition(h), ZA_OK);
    ASSERT_EQ(zaPingTrigger(h), ZA_OK);
    ASSERT_TRUE(MergeFrame());
    double before = FrameMean();
    ASSERT_GT(before, 10);
    for (const uint32_t us : {4000u, 2000u, 4000u}) {
        SCOPED_TRACE(us);
        const double expected = us == 4000 ? 2.0 : 0.5;
        ASSERT_EQ(zaSetExposure(h, us), ZA_OK);
        ASSERT_EQ(zaPingTrigger(h), ZA_OK);
        ASSERT_TRUE(MergeFrame());
        const double mean = FrameMean();
        EXPECT_NEAR(mean / before, expected, 0.02 * expected);
        before = mean;
    }
    EXPECT_EQ(zaStopAcquisition(h), ZA_OK);
}

// The camera's sensor read as the hand-worked programs' mode reads it: lines of 1024 pixels, 32
// lines in its one field.
class ZaGoldenCameraTest : public ZaCameraTest {
  protected:
    ZaGoldenCameraTest() { model = {1024, 32, 1}; }

    static std::vector<uint8_t> Bytes(const std::vector<ZaTgEntry>& entries) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(entries.data());
        return {bytes, bytes + entries.size() * sizeof(ZaTgEntry)};
    }
    // The hand-worked mode request, straight to the family (the status thread is stopped).
    void GoldenRequest() {
        using namespace zagolden;
        ZAMODE d{};
        ASSERT_EQ(za_GetModeDescriptor(h, cam, kMode, &d), ZA_OK);
        ASSERT_EQ(za_SetMode(h, cam, kExposureUs, kMode, &d, kX, kY, kWidth, kHeight), ZA_OK);
    }
    // The program entries the camera holds from a bank-absolute entry on, as bytes.
    std::vector<uint8_t> Held(uint32_t entry, uint32_t count) const {
        return camera->tgMemory(8 * entry, uint32_t(count * sizeof(ZaTgEntry)));
    }
};

// The programs the camera holds are the hand-worked ones: the first mode set is loaded whole into
// bank 0; the next one into bank 1 once the stream carries bank 0, the running program's last
// entry then leading there; at the end of the frame the camera and its stream go over to bank 1.
TEST_F(ZaGoldenCameraTest, TheCameraHoldsTheHandWorkedProgramsInBank0ThenInBank1) {
    using namespace zagolden;
    ASSERT_EQ(zaInitializeHardware(h), ZA_OK);
    ASSERT_EQ(StartCameraStatus(h, cam, 0), ZA_OK); // the test loads the programs itself
    SetUpCamera(*cam);
    ASSERT_NO_FATAL_FAILURE(GoldenRequest());
    ASSERT_EQ(za_LoadTG(h, cam), ZA_OK);
    const std::vector<ZaTgEntry> bank0(kProgram.begin(), kProgram.end());
    EXPECT_EQ(Held(0, kEntries), Bytes(bank0));
    EXPECT_EQ(camera->control(), 0u);
    EXPECT_TRUE(camera->running());
    EXPECT_FALSE(camera->waiting());

    w5clock::UseVirtualClock(false);
    ASSERT_EQ(zaStartAcquisition(h), ZA_OK);
    ASSERT_TRUE(SendUntil([&] { return Shared(cam->za.dataRecord).load() == 0; }));
    ASSERT_NO_FATAL_FAILURE(GoldenRequest());
    // The worker polls the loader before each wait as well: whichever comes first loads.
    ASSERT_TRUE(Eventually([&] {
        (void)za_LoadTG(h, cam);
        return ProgramLoaded();
    }));
    std::vector<ZaTgEntry> bank1 = bank0;
    for (ZaTgEntry& e : bank1) e = InBank1(e);
    EXPECT_EQ(Held(64, kEntries), Bytes(bank1));
    ZaTgEntry last = kProgram[kEntries - 1];
    last.word[2] = 0x8040; // on to entry 64
    EXPECT_EQ(Held(kEntries - 1, 1), Bytes({last}));
    EXPECT_EQ(Held(0, kEntries - 1), Bytes({bank0.begin(), bank0.end() - 1}));

    ASSERT_TRUE(SendUntil([&] { return Shared(cam->za.dataRecord).load() == 1; }));
    EXPECT_EQ(camera->bankInForce(), 1);
    EXPECT_EQ(zaStopAcquisition(h), ZA_OK);
}

} // namespace
