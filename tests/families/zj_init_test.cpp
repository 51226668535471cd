// zj hardware initialisation on a simulated 1394 camera with the model's profile: the order of
// the control bits, the static patterns in the timing RAM, the chunk, the first mode, and what a
// failed profile or timing-RAM write leaves undone.
#include <cstring>
#include <string>
#include <vector>

#include "core/family_selection.h"
#include "families/family_runtime.h"
#include "families/zj/zj_init.h"
#include "families/zj/zj_registers.h"
#include "transport/ieee1394_fixture.h"
#include "w5api/w5status.h"
#include "support/model_profile.h"

using namespace firetest;

namespace {

constexpr uint32_t kSerial = 0x40003;
constexpr uint64_t kRaw = 0xFFFF00000000ull;
constexpr uint32_t kStaticWords = 16; // H1US, H10US, SHT, SWP1 2 each, HSWP and RP0 4 each

void Replace(std::string& text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
}

class ZjInitTest : public FireBed {
  protected:
    void SetUp() override {
        FireBed::SetUp();
        ASSERT_NO_FATAL_FAILURE(addAndOpen(kSerial, port, h, cam));
        std::memcpy(&cam->modelCode, "F1ZJ", 4); // as hardware initialisation identifies it
        ASSERT_EQ(FamilyTableOf(h).InitHardware, zj_InitHardware);
        Fresh();
    }
    // The model's profile, and a context that was never initialised.
    void Fresh() {
        cam->zf.initialised = 0;
        profile = w5test::ModelProfileText("ZJ_KAI11002.TM");
        Bus().clearWrites(port);
    }
    int32_t init() { return zj_InitHardware(h, cam, profile.data()); }
    std::vector<uint8_t> commands() const {
        std::vector<uint8_t> out;
        for (const w5sim::FireWrite& w : Bus().writes(port))
            if (w.address == kRaw + zj::kBitCommand) out.push_back(w.bytes.at(0));
        return out;
    }
    // (offset in 16-bit units, bytes) of each write into the timing RAM.
    std::vector<std::pair<uint32_t, size_t>> timingWrites() const {
        std::vector<std::pair<uint32_t, size_t>> out;
        for (const w5sim::FireWrite& w : Bus().writes(port))
            if (w.address >= kRaw + 0xC80000 && w.address < kRaw + 0xC90000)
                out.emplace_back(uint32_t(w.address - kRaw - 0xC80000), w.bytes.size());
        return out;
    }
    size_t afeWords() const { return writesTo(port, kRaw + 0xFD001C).size(); }
    std::vector<std::vector<uint8_t>> chunkBytes() const { return writesTo(port, kRaw + 0xFF003C); }

    int port = -1;
    DeviceHandle* h = nullptr;
    _CAMERA* cam = nullptr;
    std::string profile;
};

TEST_F(ZjInitTest, TheFirstInitialisationLoadsThePatternsAndTheAfeAndQueuesModeZero) {
    ASSERT_EQ(init(), ZA_OK);
    EXPECT_EQ(cam->zf.initialised, 1u);
    // Bit 3 for the timing load; NCR 1 with a shutter pattern: bit 8 off; bit 7 around the
    // patterns; bit 1 cleared.
    EXPECT_EQ(commands(), (std::vector<uint8_t>{0x83, 0x08, 0x87, 0x07, 0x01}));
    EXPECT_EQ(timingWrites(), (std::vector<std::pair<uint32_t, size_t>>{{0x400, 4 * kStaticWords}}));
    const std::vector<uint8_t> patterns = Bus().tgMemory(port, 0x400, 8);
    const uint32_t h1us[2] = {0x10, 0x13};
    EXPECT_EQ(std::memcmp(patterns.data(), h1us, sizeof h1us), 0);
    EXPECT_GT(afeWords(), 0u);
    // The link word reads 0: chunk 29 - 9 / 12 = 29.
    EXPECT_EQ(chunkBytes(), (std::vector<std::vector<uint8_t>>{{29 * 8}}));
    EXPECT_EQ(cam->zf.payload, 5472u);
    EXPECT_EQ(cam->zf.chunkBytes, 5488u);
    EXPECT_EQ(cam->zj.bytesPerSecond, 43776000u);
    // Defaults and the first mode, waiting for the loader.
    EXPECT_EQ(cam->zj.timingWords[0], 18000u);
    EXPECT_EQ(cam->zj.timingWords[4], 21000u);
    EXPECT_EQ(cam->maxExposure, 900000000u);
    EXPECT_EQ(cam->zf.dataBits, 12u);
    ASSERT_EQ(cam->pendingCount, 1u);
    EXPECT_EQ(h->link->runtime->pending->state.modeIndex, 0u);
    EXPECT_EQ(h->link->runtime->pending->state.zf.resetRequest, 1u);

    // A second initialisation touches no register and queues nothing.
    Bus().clearWrites(port);
    cam->zf.gapFill = 0;
    ASSERT_EQ(init(), ZA_OK);
    EXPECT_TRUE(Bus().writes(port).empty());
    EXPECT_EQ(cam->pendingCount, 1u);
    EXPECT_EQ(cam->zf.gapFill, 1u);
    EXPECT_EQ(cam->zf.resetRequest, 1u);
}

TEST_F(ZjInitTest, ProfileVariantsSetTheShutterBitAndSplitThePatternWrites) {
    struct Case {
        const char* name;
        std::string from, to;
        uint8_t shutterCommand;
        std::vector<std::pair<uint32_t, size_t>> writes;
    };
    // 54 more static words make 70: writes of 128, 128 and 24 bytes.
    std::string pad = "/PAD 54 20\n";
    for (int i = 0; i < 54; ++i)
        pad += ". 0x00070\n";
    const Case cases[] = {
        {"shutter pattern", "-NCR = 1", "-NCR = 1", 0x08, {{0x400, 64}}},
        {"no shutter pattern", "/SHT 2 40", "/SHX 2 40", 0x88, {{0x400, 64}}},
        {"no NCR", "-NCR = 1", "-NCR = 0", 0x08, {{0x400, 64}}},
        {"70 static words",
         "/RD1 6 2200",
         pad + "/RD1 6 2200",
         0x08,
         {{0x400, 128}, {0x440, 128}, {0x480, 24}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        ASSERT_NO_FATAL_FAILURE(Replace(profile, c.from, c.to));
        ASSERT_EQ(init(), ZA_OK);
        const std::vector<uint8_t> sent = commands();
        ASSERT_GE(sent.size(), 2u);
        EXPECT_EQ(sent[1], c.shutterCommand);
        EXPECT_EQ(timingWrites(), c.writes);
    }
}

TEST_F(ZjInitTest, TheChunkComesFromTheProfileOrTheLinkWord) {
    struct Case {
        const char* profileChunk;
        uint8_t link;
        uint32_t chunk;
    };
    const Case cases[] = {
        {"0", 0x1F, 27},                    // 29 - (31 + 2) / 12
        {"0", 5, 29},                       // 29 - 9 / 12
        {"22", 0x1F, 22}, {"-1", 0x1F, 27}, // beyond the select byte: the link decides
        {"40", 0x1F, 27},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.profileChunk) + " " + std::to_string(c.link));
        Fresh();
        ASSERT_NO_FATAL_FAILURE(
            Replace(profile, "-dwIsoChunkSel = 0", std::string("-dwIsoChunkSel = ") + c.profileChunk));
        const uint8_t link[4] = {c.link, 0, 0, 0};
        Bus().setSpace(port, kRaw + 0xFE0001, link);
        ASSERT_EQ(init(), ZA_OK);
        EXPECT_EQ(chunkBytes(), (std::vector<std::vector<uint8_t>>{{uint8_t(c.chunk * 8)}}));
        EXPECT_EQ(cam->zf.payload, 144 * c.chunk + 1296);
        EXPECT_EQ(cam->zj.bytesPerSecond, uint32_t((144 * c.chunk + 1296) * 8000));
    }
}

// A refused profile, or a timing-RAM write the camera does not take, ends the timing part: no
// AFE words, no mode, the context not initialised; the chunk and the defaults are still set.
TEST_F(ZjInitTest, AFailedProfileOrPatternWriteEndsTheTimingPart) {
    ASSERT_NO_FATAL_FAILURE(Replace(profile, "/H1US 2 20", "/H1US"));
    EXPECT_EQ(init(), 22);
    EXPECT_EQ(cam->zf.initialised, 0u);
    EXPECT_EQ(commands(), std::vector<uint8_t>{0x83});
    EXPECT_TRUE(timingWrites().empty());
    EXPECT_EQ(afeWords(), 0u);
    EXPECT_EQ(cam->pendingCount, 0u);
    EXPECT_EQ(chunkBytes().size(), 1u);
    EXPECT_EQ(cam->maxExposure, 900000000u);

    Fresh();
    // Bit 3, bit 8 and bit 7 go through; the pattern write fails.
    Bus().failTransactions(port, w5sim::FireOp::Write, 1, 3);
    EXPECT_EQ(init(), 1);
    EXPECT_EQ(cam->zf.initialised, 0u);
    EXPECT_EQ(commands(), (std::vector<uint8_t>{0x83, 0x08, 0x87})); // bit 7 stays set
    EXPECT_EQ(afeWords(), 0u);
    EXPECT_EQ(cam->pendingCount, 0u);
    EXPECT_EQ(chunkBytes().size(), 1u);
}

// The timing part on its own: the same commands, patterns and AFE words as the initialisation's,
// and nothing beyond them (no chunk, no mode, the context not marked initialised).
TEST_F(ZjInitTest, TheTimingPartAloneLoadsWhatTheInitialisationLoads) {
    ASSERT_EQ(init(), ZA_OK);
    const std::vector<uint8_t> initCommands = commands();
    const size_t initAfe = afeWords();

    Fresh();
    EXPECT_EQ(zj_InitTG(h, cam, profile.data()), ZA_OK);
    ASSERT_GE(initCommands.size(), 5u);
    EXPECT_EQ(commands(), std::vector<uint8_t>(initCommands.begin(), initCommands.begin() + 5));
    EXPECT_EQ(timingWrites(), (std::vector<std::pair<uint32_t, size_t>>{{0x400, 4 * kStaticWords}}));
    EXPECT_EQ(afeWords(), initAfe);
    EXPECT_TRUE(chunkBytes().empty());
    EXPECT_EQ(cam->zf.initialised, 0u);
    EXPECT_EQ(cam->pendingCount, 0u);

    Fresh();
    ASSERT_NO_FATAL_FAILURE(Replace(profile, "/H1US 2 20", "/H1US"));
    EXPECT_EQ(zj_InitTG(h, cam, profile.data()), 22);
    EXPECT_TRUE(timingWrites().empty());
    EXPECT_EQ(afeWords(), 0u);
}

} // namespace
