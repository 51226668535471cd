// The zj family on its simulated 1394 camera: the programs the camera's timing generator
// receives from the loader are the hand-worked ones, and through the za calls a hardware
// initialisation with the model's profile, a mode set, acquisition of the camera's scene into
// frames and bitmaps equal to the scalar pipeline.
#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <span>
#include <vector>

#include "ccd_scene_stream.h"
#include "families/family_runtime.h"
#include "families/zj/zj_modes.h"
#include "ieee1394/ccd_scene.h"
#include "ieee1394/zj_camera.h"
#include "transport/ieee1394_fixture.h"
#include "w5api/w5status.h"
#include "w5api/za_field.h"
#include "zf_scalar_bitmap.h"
#include "zj_mode_fixture.h"

using namespace firetest;

namespace {

constexpr uint32_t kArPageMark = 0x8000; // a readout pulse's value: 0x8000 + its AR page

// The golden program as the camera holds it: the readout pulses name the AR page the loader
// wrote for it, and the last entry carries the end mark.
w5sim::ZjCamera::Program AsLoaded(std::span<const zjcompiler::Entry> golden, uint32_t page) {
    w5sim::ZjCamera::Program p;
    for (const zjcompiler::Entry& e : golden) {
        w5sim::ZjCamera::Entry entry{{e.word[0], e.word[1], e.word[2], e.word[3]}};
        if ((entry.word[3] & 0xFFE0) == kArPageMark) entry.word[3] = kArPageMark + page;
        p.push_back(entry);
    }
    p.back().word[3] |= w5sim::zjcam::kEndMark;
    return p;
}

class ZjCameraPrograms : public zjtest::ZjModeTest {
  protected:
    void SetUp() override {
        ZjModeTest::SetUp();
        Bus().setRegisterModel(port, zj.model());
        const uint32_t words[5] = {18000, 7000, 29000, 5000, 21000};
        std::memcpy(cam->zj.timingWords, words, sizeof words);
    }
    w5sim::ZjCamera zj;
};

// Each request restarts the timing generator, so each program is compiled as the golden ones
// were; a triggered pair's second program is its exposure program.
TEST_F(ZjCameraPrograms, TheCameraReceivesTheHandWorkedPrograms) {
    struct Case {
        const char* name;
        uint32_t trigger, gpio1, exposure;
        std::span<const zjcompiler::Entry> golden;
        size_t load; // which program of the load
    };
    const Case cases[] = {
        {"normal, short exposure", 0, 3, 500, zjcompiler::kShort, 0},
        {"normal, long exposure", 0, 3, 5000, zjcompiler::kLong, 0},
        {"waiting", 1, 6, 550, zjcompiler::kWaiting, 0},     // GPIO 1 mode 6: waiting outputs high
        {"triggered", 1, 7, 550, zjcompiler::kTriggered, 1}, // mode 7: exposure outputs high
        {"PIV", 0x21, 3, 537, zjcompiler::kPiv, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.trigger == 0x21) {
            cam->zj.live.dir[0].period = 3; // as the PIV program was worked: H1US of 3 us, T7 7050 us
            cam->zj.timingWords[1] = 7050;
        }
        cam->zf.resetRequest = 1;
        cam->sensor.triggerMode = c.trigger;
        cam->zf.gpio1Mode = c.gpio1;
        ASSERT_EQ(zj_SetMode(h, cam, c.exposure, 0, nullptr, 0, 0, 0, 0), ZA_OK);
        const size_t before = zj.programs().size();
        const uint32_t page = uint32_t(cam->zj.live.arPageIndex + c.load) % 16;
        const uint32_t ring = (cam->modeRingNext + c.load) % 256;
        ASSERT_EQ(zj_LoadTG(h, cam), ZA_OK);
        const std::vector<w5sim::ZjCamera::Program> received = zj.programs();
        ASSERT_GT(received.size(), before + c.load);
        EXPECT_TRUE(received[before + c.load] == AsLoaded(c.golden, page));
        // The page it names is the AR page of its mode.
        EXPECT_EQ(Bus().space(port, zjtest::kRaw + 0x860000 + 128 * page, 128).at(121), ring);
    }
    // The pattern memory holds the readout variants in slot 0, behind the 12 static words.
    EXPECT_EQ(zj.patterns(12, 4), (std::vector<uint32_t>{0x1000, 0x63, 0x1000, 0x63}));
}

// The camera runs one queued program per status read: the loader fills its queue up to 15
// programs and no further, and loads again once the camera has run some.
TEST_F(ZjCameraPrograms, TheLoaderKeepsTheCamerasQueueFilled) {
    cam->sensor.triggerMode = 1;
    cam->zf.gpio1Mode = 6;
    zj.hold(true);
    ASSERT_EQ(zj_SetMode(h, cam, 550, 0, nullptr, 0, 0, 0, 0), ZA_OK);
    ASSERT_EQ(zj_LoadTG(h, cam), ZA_OK);
    EXPECT_EQ(zj.queued(), 15u);
    EXPECT_EQ(zj.programs().size(), 15u);
    ASSERT_EQ(zj_LoadTG(h, cam), ZA_OK);
    EXPECT_EQ(zj.programs().size(), 15u);
    zj.hold(false);
    ASSERT_EQ(zj_LoadTG(h, cam), ZA_OK); // the camera ran one: one more
    EXPECT_EQ(zj.programs().size(), 16u);
    EXPECT_EQ(zj.queued(), 15u);
    // The pair alternates, each program with the AR page of its own load.
    const std::vector<w5sim::ZjCamera::Program> p = zj.programs();
    EXPECT_TRUE(p[0] == AsLoaded(zjcompiler::kWaiting, 0));
    EXPECT_TRUE(p[14] == AsLoaded(zjcompiler::kWaiting, 14));
    EXPECT_EQ(p[15].size(), std::size(zjcompiler::kTriggered));
}

constexpr uint32_t kSerial = 0x00010513; // a W5-F1-ZJ10C
constexpr uint32_t kPacket = 5200;       // the camera's link word 0x1F: chunk 27

class ZjEndToEnd : public ccdtest::CcdEndToEnd {
  protected:
    void SetUp() override {
        CcdEndToEnd::SetUp();
        w5sim::FireCameraConfig c;
        c.serialNumber = kSerial;
        c.modelCode = "F1ZJ";
        c.packetSize = kPacket;
        c.flashBytes = 0x80000;
        port = Bus().addCamera(c);
        Bus().setRegisterModel(port, zj.model());
        ASSERT_NO_FATAL_FAILURE(OpenAndInitialise(kSerial));
    }

    w5sim::ZjCamera zj;
};

TEST_F(ZjEndToEnd, AModeSetStreamsTheSceneIntoFramesAndBitmaps) {
    ASSERT_EQ(cam->family, FAMILY_ZF); // zf, zb and zj share the family value
    EXPECT_EQ(cam->zf.chunkBytes, kPacket);
    // The static patterns of the model's profile: H1US first.
    EXPECT_EQ(zj.patterns(0, 2), (std::vector<uint32_t>{0x10, 0x13}));

    // Mode 2 (1024 x 768, raw) and mode 0 (4008 x 2672, colour), each in a window of 32 rows.
    constexpr DWORD kRows = 32;
    for (const DWORD mode : {2u, 0u}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(zaSetMode(handle, 10000, mode, 0, 0, 1024, kRows), ZA_OK);
        ASSERT_TRUE(Eventually([&] {
            return zaIsSetModeComplete(handle) == 1 && lastLoaded().modeIndex == mode && lastLoaded().lines == kRows;
        }));
        // The camera holds the program the loader compiled last.
        const tzjTWORK& W = cam->zj.live;
        const std::vector<w5sim::ZjCamera::Program> programs = zj.programs();
        ASSERT_FALSE(programs.empty());
        const w5sim::ZjCamera::Program& program = programs.back();
        ASSERT_EQ(program.size(), size_t(W.programLength));
        for (size_t e = 0; e < program.size(); ++e)
            EXPECT_EQ(std::memcmp(program[e].word.data(), W.entries[e].word, 16), 0) << e;

        const tXMODE& loaded = lastLoaded();
        FLD* field = nullptr;
        ASSERT_NO_FATAL_FAILURE(ccdtest::TakeSceneField(handle, cam, port, loaded, field));

        ASSERT_NO_FATAL_FAILURE(ccdtest::ExpectTheSceneInAWindowOf32Rows(handle, loaded));
        ASSERT_NO_FATAL_FAILURE(ExpectBitmapOfTheScalarPipeline(handle, h, cam, loaded.bitsPerSample));
        ASSERT_EQ(zaStopAcquisition(handle), ZA_OK);
    }
}

// The sensor gathers light between the shutter pattern and the readout pulse of the program
// the camera runs: twice the exposure, twice the samples. The camera knows its patterns, the
// readout variants last loaded among them.
TEST_F(ZjEndToEnd, TwiceTheExposureGivesTwiceTheLight) {
    ExpectTwiceTheExposureTwiceTheLight(2, 1024, 32, 2000, 0.000002, [](const _CAMERA* c) {
        const tzjTWORK& W = c->zj.live;
        const tMODE& mode = c->modeRing[(c->modeRingNext + 255) % 256].mode;
        std::vector<std::pair<uint32_t, double>> patterns;
        uint32_t h1us = 0, rp0 = 0, sht = 0;
        for (int32_t i = 0; i < W.patternCount; ++i) {
            const uint32_t code = W.dir[i].start & 0x1FF;
            patterns.emplace_back(code, W.dir[i].period / mode.TG_Freq);
            const std::string name = W.dir[i].name;
            if (name == "H1US") h1us = code;
            if (name == mode.RP0) rp0 = code;
            if (name == "SHT") sht = code;
        }
        w5sim::CcdLight light = ccdtest::LightOf(w5sim::TgFormat::Zj, patterns, h1us, 0.016);
        light.patterns.transfers = [rp0](uint32_t code) { return code == rp0; };
        light.patterns.chargeClear = sht;
        return light;
    });
}

// The loader's status reads keep the temperatures current: the housing sensor the camera reads.
TEST_F(ZjEndToEnd, TheTemperaturesAreTheCamerasSensors) {
    zj.cooler().setWord(3, 3150); // 0.01 degC
    float housing = 0, chip = 0;
    EXPECT_TRUE(
        Eventually([&] { return zaGetTemperatureEx(handle, &housing, &chip) == ZA_OK && housing == 31.5f; }));
}

// The chunk c a camera sends its packets of: the profile's dwIsoChunkSel is 0, so the link word
// chooses, c = 29 - (max(v & 0x3F, 7) + 2) / 12: link values 0 (and up to 9), 10, 22, 34, 46 and
// 58 (up to 63) give 29, 28, 27, 26, 25 and 24, every chunk the profile allows. Its packets are
// a 16-byte header and 144 c + 1296 bytes of payload: 5488, 5344, 5200, 5056, 4912 and 4768
// bytes, at the only speed the library programs, S400 (speed code 2).
struct Chunk {
    uint32_t link;
    uint32_t packet;
};

void PrintTo(const Chunk& c, std::ostream* out) {
    *out << "link " << c.link << ": packets of " << c.packet << " bytes";
}

class ZjChunks : public ccdtest::CcdEndToEnd, public ::testing::WithParamInterface<Chunk> {
  protected:
    // The camera of the case's link word; model: its register model, as the test lets it be.
    void Attach(w5sim::FireRegisterModel model) {
        w5sim::FireCameraConfig c;
        c.serialNumber = kSerial;
        c.modelCode = "F1ZJ";
        c.packetSize = 4096; // what it sends before a chunk is selected
        c.flashBytes = 0x80000;
        port = Bus().addCamera(c);
        zj.setLinkWord(GetParam().link);
        Bus().setRegisterModel(port, std::move(model));
        ASSERT_NO_FATAL_FAILURE(OpenAndInitialise(kSerial));
    }
    // Register 0x48BC, as the camera answers it.
    uint32_t PacketSizeRegister() const {
        DWORD bytes = 0;
        EXPECT_EQ(zaGetPacketSize(handle, &bytes), ZA_OK);
        return bytes;
    }

    w5sim::ZjCamera zj;
};

// In every mode (a window of 32 rows each), the camera sends packets of its chunk, the library
// walks and unpacks them at that size, and the field holds the camera's scene: sample x of line
// y as the camera read it, for every line the camera reads (a mode that bins HW_BinX sensor
// lines into one reads sensor line y x HW_BinX there).
TEST_P(ZjChunks, EveryModeStreamsPacketsOfTheChunk) {
    ASSERT_NO_FATAL_FAILURE(Attach(zj.model()));
    const uint32_t packet = GetParam().packet;
    EXPECT_EQ(cam->zf.chunkBytes, packet);
    EXPECT_EQ(cam->zf.payload, packet - 16);
    EXPECT_EQ(PacketSizeRegister(), packet) << "the camera's own figure";
    constexpr DWORD kRows = 32;
    for (const DWORD mode : {0u, 1u, 2u}) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        ASSERT_EQ(zaSetMode(handle, 10000, mode, 0, 0, 1024, kRows), ZA_OK);
        ASSERT_TRUE(Eventually([&] {
            return zaIsSetModeComplete(handle) == 1 && lastLoaded().modeIndex == mode && lastLoaded().lines == kRows;
        }));
        const tXMODE& loaded = lastLoaded();
        FLD* field = nullptr;
        ASSERT_NO_FATAL_FAILURE(ccdtest::TakeSceneField(handle, cam, port, loaded, field));
        EXPECT_EQ(cam->m_maxBytesInPacket, packet) << "the receive ring's packets";
        const uint32_t width = uint32_t(loaded.mode.Htotal), bits = loaded.bitsPerSample;
        const uint32_t bin = uint32_t(std::max(loaded.mode.HW_BinX, 1));
        for (uint32_t y = 0; y < loaded.transfersPerField; ++y)
            for (uint32_t x = 0; x < width; ++x)
                ASSERT_EQ(field->data[size_t{y} * width + x], w5sim::CcdSceneSample(0, y * bin, x, bits))
                    << "x " << x << " y " << y;
        ASSERT_EQ(zaStopAcquisition(handle), ZA_OK);
    }
}

// A camera that leaves its packets at another size than its chunk's (it takes no chunk select
// and sends the 4096 bytes it started with, as its register 0x48BC says) gives no stream: the
// library would unpack each packet over the next. The start fails with 4 and no field comes.
TEST_P(ZjChunks, ACameraWhosePacketsAreNotItsChunksGivesNoStream) {
    w5sim::FireRegisterModel model = zj.model();
    model.write = [write = model.write](uint64_t address, std::span<const uint8_t> data) {
        return address != w5sim::zjcam::kChunkSelect && write(address, data);
    };
    ASSERT_NO_FATAL_FAILURE(Attach(std::move(model)));
    EXPECT_EQ(cam->zf.chunkBytes, GetParam().packet);
    EXPECT_EQ(PacketSizeRegister(), 4096u);
    EXPECT_EQ(zaStartAcquisition(handle), ZA_ERR_RESOURCES);
    EXPECT_NE(zaWaitForField(handle, 300), ZA_OK);
}

INSTANTIATE_TEST_SUITE_P(LinkWords, ZjChunks,
                         ::testing::Values(Chunk{0, 5488}, Chunk{10, 5344}, Chunk{22, 5200}, Chunk{34, 5056},
                                           Chunk{46, 4912}, Chunk{58, 4768}),
                         [](const ::testing::TestParamInfo<Chunk>& info) {
                             return "Link" + std::to_string(info.param.link);
                         });

} // namespace
