// The zf profile slots on a simulated 1394 camera: the model's profile into the camera (chunk,
// readout stretch, pattern words), a camera's own profile, the rows written back, and the
// factory block of the camera's flash.
#include <cstring>
#include <string>

#include "core/family_selection.h"
#include "families/zf/zf_profile.h"
#include "families/zf/zf_registers.h"
#include "transport/ieee1394_fixture.h"
#include "w5api/w5status.h"
#include "support/model_profile.h"

using namespace firetest;

namespace {

constexpr uint32_t kSerial = 0x40001;
constexpr uint64_t kRaw = 0xFFFF00000000ull;

// The tests feed profile text to zf_ParseCCDparams for the model and to zf_ParseProfileFFS for the
// camera's own rows, then compare cam->profile with what the simulated bus received. Parsing the
// model's profile also settles the chunk size, stretches the readout patterns to suit its payload
// and uploads the pattern pool, in that order of dependence. zf_CreateProfile and
// zf_GetFactoryInfo go the other way, from the camera to text.
class ZfProfileTest : public FireBed {
  protected:
    void SetUp() override {
        FireBed::SetUp();
        port = addCamera(kSerial, 0x80000, 2048); // the factory block lies above 256 KB
        h = open(kSerial);
        ASSERT_NE(h, nullptr);
        cam = camera(h);
        std::memcpy(&cam->modelCode, "F1ZF", 4); // as hardware initialisation identifies it
        ASSERT_NE(FamilyTableOf(h).ParseLine, nullptr);
        Bus().clearWrites(port);
    }
    // The bytes the camera received at a raw address, write by write.
    std::vector<std::vector<uint8_t>> writesAt(uint32_t raw) {
        std::vector<std::vector<uint8_t>> out;
        for (const w5sim::FireWrite& w : Bus().writes(port))
            if (w.address == kRaw + raw) out.push_back(w.bytes);
        return out;
    }

    int port = -1;
    DeviceHandle* h = nullptr;
    _CAMERA* cam = nullptr;
};

// Compares the whole name field, so RD3 would not find RD3H8. The result points into the live
// directory of the camera's profile, or is null if the name is absent.
const tTGPAT* Pattern(const _CAMERA* cam, const char* name) {
    for (uint32_t i = 0; i < cam->profile.tg.count; ++i)
        if (std::strncmp(cam->profile.tg.dir[i].name, name, sizeof cam->profile.tg.dir[i].name) == 0)
            return &cam->profile.tg.dir[i];
    return nullptr;
}

// Pattern starts count pairs of words and the pool begins at start 256, so start 258 lies at pool
// word 4. Index 1 is the last timing word of the patterns below; RD2 has two more words behind it.
uint32_t LastWord(const _CAMERA* cam, const tTGPAT& p, uint32_t index) {
    return cam->profile.tg.pool[2 * (p.start - 256) + index];
}

TEST_F(ZfProfileTest, TheModelsProfileStretchesTheReadoutAndLoadsThePatterns) {
    // Payload 2032 bytes at 12.288 MHz: "RD2" (b 14) needs 2709 counts, "RD3H8" 1040, and "RD4X"
    // keeps b 8 from the name before it: 786 (with b 14 it would be 1375). "RD5" is longer already.
    std::string text = w5test::ModelProfileText("ZF_KAI4021.TM") +
                       "-Hactive = 4032\n"
                       ": ModeCnt = 0\n: TG_Freq = 12288000\n: ModeCnt = 4\n"
                       "/RD2 4 100\n. 0x0A89C 0x0089C 0xFFFFF 0xFFFFF\n"
                       "/RD3H8 2 50\n. 0x00000 0x31010\n"
                       "/RD4X 2 50\n. 0x00000 0x00300\n"
                       "/RD5 2 50\n. 0x00000 0x00FFF\n";
    // A select that is already set is used as it stands: 23 * 8 = 184 goes to the register, and
    // the chunk is 2048 bytes, of which 2032 are payload.
    cam->zf.chunkSelect = 23 * 8;
    ASSERT_EQ(zf_ParseCCDparams(h, cam, text.data()), ZA_OK);
    EXPECT_EQ(cam->zf.chunkBytes, 2048u);
    EXPECT_EQ(cam->zf.payload, 2032u);
    EXPECT_EQ(writesAt(zf::kChunkSelect), (std::vector<std::vector<uint8_t>>{{184}}));

    const tTGPAT* rd2 = Pattern(cam, "RD2");
    const tTGPAT* rd3 = Pattern(cam, "RD3H8");
    const tTGPAT* rd4 = Pattern(cam, "RD4X");
    const tTGPAT* rd5 = Pattern(cam, "RD5");
    ASSERT_TRUE(rd2 && rd3 && rd4 && rd5);
    EXPECT_EQ(LastWord(cam, *rd2, 1), 0x00000u + 2709);
    EXPECT_EQ(LastWord(cam, *rd2, 0), 0x0A89Cu); // only the last timing word changes
    EXPECT_EQ(rd2->period, 2710);
    // The low 12 bits hold the count and the higher ones stay: 0x31010 becomes 0x31000 + 0x410 =
    // 0x31410. The new period is the count plus one, 1041.
    EXPECT_EQ(LastWord(cam, *rd3, 1), 0x31000u + 1040);
    EXPECT_EQ(rd3->period, 1041);
    EXPECT_EQ(LastWord(cam, *rd4, 1), 786u);
    EXPECT_EQ(rd4->period, 787);
    EXPECT_EQ(LastWord(cam, *rd5, 1), 0x00FFFu);
    EXPECT_EQ(rd5->period, 50);

    // The pool as stretched, in blocks of 32 words, while control bit 7 is set.
    const tTGPATTERNS& tg = cam->profile.tg;
    std::vector<uint8_t> commands;
    std::vector<uint8_t> pool;
    for (const w5sim::FireWrite& w : Bus().writes(port)) {
        if (w.address == kRaw + zf::kBitCommand) commands.push_back(w.bytes.at(0));
        if (w.address >= kRaw + zf::kTgRam + 1024 && w.address < kRaw + zf::kTgRam + 4096) {
            // Blocks must follow one another without a gap. An address step of 2 covers one 32-bit
            // word, so a full block of 128 bytes moves the address by 64.
            EXPECT_EQ(w.address, kRaw + zf::kTgRam + 1024 + 2 * pool.size() / 4);
            EXPECT_LE(w.bytes.size(), 128u);
            pool.insert(pool.end(), w.bytes.begin(), w.bytes.end());
        }
    }
    EXPECT_EQ(commands, (std::vector<uint8_t>{0x87, 0x07}));
    ASSERT_EQ(pool.size(), tg.pos * 4);
    EXPECT_EQ(std::memcmp(pool.data(), tg.pool, pool.size()), 0);
}

TEST_F(ZfProfileTest, WithoutAChunkSelectTheLinkWordChoosesIt) {
    struct Case {
        int link; // -1: the read fails
        uint32_t select;
    };
    // The select falls as the link value grows: 0 and 7 give 29, 19 gives 28, 30 gives 27 and 63
    // gives 24. The top two bits do not count, since 0xC0 | 19 is 211 and still gives 28. A failed
    // read ends in 24 without failing the parse.
    for (const Case c : {Case{63, 24}, Case{7, 29}, Case{0, 29}, Case{30, 27}, Case{0xC0 | 19, 28}, Case{-1, 24}}) {
        SCOPED_TRACE(c.link);
        Bus().clearWrites(port);
        // Parsing stores its choice here, and a stored select would be used in place of the link
        // word on the next pass.
        cam->zf.chunkSelect = 0;
        const uint8_t word[4] = {uint8_t(c.link), 0, 0, 0};
        Bus().setSpace(port, kRaw + zf::kLinkWord, word);
        if (c.link < 0) Bus().failTransactions(port, w5sim::FireOp::Read, 1);
        std::string text = w5test::ModelProfileText("ZF_KAI4021.TM");
        EXPECT_EQ(zf_ParseCCDparams(h, cam, text.data()), ZA_OK);
        EXPECT_EQ(cam->zf.chunkSelect, c.select * 8);
        EXPECT_EQ(writesAt(zf::kChunkSelect), (std::vector<std::vector<uint8_t>>{{uint8_t(c.select * 8)}}));
    }
}

TEST_F(ZfProfileTest, AFailedPatternWriteLeavesBitSevenSet) {
    std::string text = w5test::ModelProfileText("ZF_KAI4021.TM");
    cam->zf.chunkSelect = 23 * 8;
    // The third write is the first block of the pool. Its failure ends the load at once, so the
    // 0x07 that would clear bit 7 is not sent.
    Bus().failTransactions(port, w5sim::FireOp::Write, 1, 2); // the chunk and bit 7 go through
    EXPECT_EQ(zf_ParseCCDparams(h, cam, text.data()), ZA_ERR_BLOCK_WRITE);
    EXPECT_EQ(writesAt(zf::kBitCommand), (std::vector<std::vector<uint8_t>>{{0x87}}));
}

TEST_F(ZfProfileTest, ACamerasOwnProfileTunesButNeverAddsModes) {
    std::string text = w5test::ModelProfileText("ZF_KAI4021.TM");
    cam->zf.chunkSelect = 23 * 8;
    ASSERT_EQ(zf_ParseCCDparams(h, cam, text.data()), ZA_OK);
    const int32_t modes = cam->profile.ModeCnt;
    std::string own = ": ModeCnt = 0\n: VblackT = 77\n: ModeCnt = 9\n";
    EXPECT_EQ(zf_ParseProfileFFS(h, own.data()), ZA_OK);
    EXPECT_EQ(cam->profile.ModeCnt, modes);
    EXPECT_EQ(cam->profile.Mode[0].VblackT, 77);

    // The pattern line lacks its counts and is refused, which ends the parse before the VblackT
    // row.
    std::string bad = ": ModeCnt = 0\n/NOCOUNT\n: VblackT = 55\n";
    EXPECT_NE(zf_ParseProfileFFS(h, bad.data()), ZA_OK);
    EXPECT_EQ(cam->profile.Mode[0].VblackT, 77); // rows after the refused one are not applied
    EXPECT_EQ(zf_ParseProfileFFS(h, nullptr), ZA_OK);
}

TEST_F(ZfProfileTest, TheCamerasProfileRowsAreWrittenBack) {
    tPROFILE& p = cam->profile;
    p.temp.TADJ_H = 1.5;
    p.temp.TADJ_C = -2;
    p.temp.TADJ_N = 3.25;
    p.temp.TADJ_K = 0;
    p.temp.TADJ_T = 10;
    p.temp.TADJ_G = 0.125;
    p.ModeCnt = 2;
    p.Mode[0].Vsub[0] = 11;
    p.Mode[1].Vsub[0] = 12.5;
    p.Mode[0].Gain[0] = 0;
    p.Mode[1].Gain[0] = -1.5;
    // The rows are appended to text already in the buffer. DefVsub and DefGain carry one value per
    // mode, taken from index 0, and the leading ModeCnt= 0 is followed at the end by the real
    // count of 2.
    char text[4096] = "; head\n";
    EXPECT_EQ(zf_CreateProfile(h, cam, text), ZA_OK);
    EXPECT_STREQ(text, "; head\n"
                       ": Version= 1.000000\n"
                       ": Tadj_H= 1.500000\n: Tadj_C= -2.000000\n: Tadj_N= 3.250000\n"
                       ": Tadj_K= 0.000000\n: Tadj_T= 10.000000\n: Tadj_G= 0.125000\n"
                       ": ModeCnt= 0\n"
                       ": DefVsub= 11.000000 12.500000 \n"
                       ": DefGain= 0.000000 -1.500000 \n"
                       ": ModeCnt= 2\n");
}

TEST_F(ZfProfileTest, FactoryInformationComesFromTheFactoryBlock) {
    // The number lies at byte 12 and four text fields of 256 bytes lie at 256, 512, 768 and 1024.
    // The second stays 0xFF, as erased flash reads, and must come back as "Not set".
    std::vector<uint8_t> block(4096, 0xFF);
    const uint32_t number = 0x12345678;
    std::memcpy(block.data() + 12, &number, 4);
    std::memcpy(block.data() + 256, "Serial A", 9);
    std::memcpy(block.data() + 768, "Third", 6);
    std::fill(block.begin() + 1024, block.begin() + 1280, 'x'); // no terminator within the field
    Bus().setFlash(port, 0x4F000, block);
    char t[4][256];
    uint32_t got = 0;
    ASSERT_EQ(zf_GetFactoryInfo(h, t[0], t[1], t[2], t[3], &got), ZA_OK);
    EXPECT_EQ(cam->flash.flashSize, 0x80000u); // detected on the way
    EXPECT_STREQ(t[0], "Serial A");
    EXPECT_STREQ(t[1], "Not set");
    EXPECT_STREQ(t[2], "Third");
    // The field fills its buffer without a terminator, so it is compared by length; a string
    // compare would read past the end.
    EXPECT_EQ(std::string(t[3], 256), std::string(256, 'x'));
    EXPECT_EQ(got, number);

    Bus().setFlash(port, 0x4F000, std::vector<uint8_t>(4096, 0xFF));
    ASSERT_EQ(zf_GetFactoryInfo(h, t[0], t[1], t[2], t[3], &got), ZA_OK);
    for (auto& text : t) EXPECT_STREQ(text, "Not set");
    EXPECT_EQ(got, 0xFFFFFFFFu);

    // 5 differs from the blank block's value, so it shows that a failed read leaves the caller's
    // number alone.
    got = 5;
    // The read fails after the busy bit's poll (one register read), in the flash block itself.
    Bus().failTransactions(port, w5sim::FireOp::Read, 1, 1);
    EXPECT_EQ(zf_GetFactoryInfo(h, t[0], t[1], t[2], t[3], &got), ZA_ERR_BLOCK_READ);
    for (auto& text : t) EXPECT_STREQ(text, "Not set");
    EXPECT_EQ(got, 5u);
}

} // namespace
