// Hardware initialisation of a za camera against a recording transport: what reaches the
// camera, the pattern directory, and the refusals.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "families/family_fillers.h"
#include "families/family_runtime.h"
#include "families/za/za_afe.h"
#include "families/za/za_init.h"
#include "families/za/za_registers.h"
#include "w5api/w5status.h"
#include "za_camera_fixture.h"

using namespace zatest;

namespace {

// Complete keys without pattern rows, ending in a newline so that tests can append rows directly.
// Used alone, it is the text without patterns.
const std::string kKeys = "-Htotal=1408\n-Hdummy=12\n-HblackLeft=20\n-HblackRight=24\n-Vtotal=1050\n"
                          "-Fields=2\n-Mosaic=RGGB\n-Hrecord=1360\n-Vrecord=1040\n-Horigin=4\n-Vorigin=8\n"
                          "-BPL_Xoff=2\n-BPL_Yoff=3\n-DefGain=350\n";

// Rows of eight words each, counting up from first.
std::string WordRows(uint32_t first, uint32_t words) {
    // Words are printed in hex without a prefix. WordRows(0, 37) gives four full rows and a last
    // one of five words; zero words give an empty text.
    std::string text;
    for (uint32_t i = 0; i < words; i += 8) {
        text += ".";
        for (uint32_t k = i; k < std::min(words, i + 8); ++k) {
            char word[16];
            std::snprintf(word, sizeof word, " %X", first + k);
            text += word;
        }
        text += "\n";
    }
    return text;
}

struct InitFixture : Camera {
    FamilyRuntime runtime{};
    InitFixture() {
        link.runtime = &runtime;
        za_InitFtbl(runtime.family, *cam);
    }
    int32_t Init(const std::string& text) {
        // za_InitHardware takes a writable buffer, so it gets a copy and shared constants such as
        // kKeys stay as they were.
        std::string copy = text;
        return za_InitHardware(h.get(), cam.get(), copy.data());
    }
    std::vector<Write> Blocks() const {
        std::vector<Write> blocks;
        for (const Write& w : rec.writes)
            if (w.kind == Kind::Block) blocks.push_back(w);
        return blocks;
    }
};

std::vector<Write> StopAndAfe0() {
    std::vector<Write> w{Qlet(za::kRegControl, 1)};
    for (uint32_t word : kZaAfe0) w.push_back(Qlet(za::kRegAfe, word));
    return w;
}

TEST(ZaInitHardware, TheAfeProgrammeThePatternRamAndTheDirectory) {
    InitFixture f;
    // The rows without words and the note row add nothing: 37 + 3 words stand before the RD1 row
    // and two after it, 42 in all.
    const std::string text = kKeys + "/H1US 4 100\n" + WordRows(0, 37) + ".A B C\n.\n. ; no words\n" +
                             "/RD1 2 50\n\tnote rows pass\n.10 11\n";
    ASSERT_EQ(f.Init(text), ZA_OK);

    std::vector<Write> expected = StopAndAfe0();
    // A second stop comes between the AFE words and the pattern blocks. Only this prefix is
    // compared whole; the blocks after it are checked piece by piece below.
    expected.push_back(Qlet(za::kRegControl, 1));
    std::vector<Write> before(f.rec.writes.begin(), f.rec.writes.begin() + long(expected.size()));
    EXPECT_EQ(before, expected);
    // 42 words: blocks of 16 words at 0x5400 + 2 i.
    const std::vector<Write> blocks = f.Blocks();
    ASSERT_EQ(blocks.size(), 3u);
    // 42 words split into 16 + 16 + 10. A word is four bytes long but moves the address by only 2,
    // hence 64 bytes per step of 0x20 and 40 bytes at the end.
    const uint32_t addresses[] = {0x5400, 0x5420, 0x5440}, lengths[] = {64, 64, 40};
    for (size_t b = 0; b < 3; ++b) {
        EXPECT_EQ(blocks[b].address, addresses[b]);
        EXPECT_EQ(blocks[b].bytes.size(), lengths[b]);
    }
    EXPECT_EQ(blocks[0].Word(5), 5u);
    EXPECT_EQ(blocks[2].Word(5), 0xAu); // words 32-36, then A, B, C
    // Position 2 x 16 + 9 = 41, the last word; the text's 11 is read as hex.
    EXPECT_EQ(blocks[2].Word(9), 0x11u);
    EXPECT_EQ(f.cam->za.tgWords, 42u);

    const tTGPATTERNS& tg = f.cam->profile.tg;
    ASSERT_EQ(tg.count, 2u);
    EXPECT_STREQ(tg.dir[0].name, "H1US");
    EXPECT_EQ(tg.dir[0].start, 256u);
    EXPECT_EQ(tg.dir[0].count, 4u);
    EXPECT_EQ(tg.dir[0].period, 100);
    EXPECT_STREQ(tg.dir[1].name, "RD1");
    // A start counts pairs of words from 256, and the 40 words before the row make 20 pairs: 276.
    EXPECT_EQ(tg.dir[1].start, 256u + 40 / 2);

    EXPECT_EQ(f.cam->za.fullReload, 1u);
    EXPECT_EQ(f.cam->za.loadedBank, 1u);
    EXPECT_EQ(f.cam->za.dataRecord, 1u);
    EXPECT_EQ(f.cam->za.initialised, 1u);
    EXPECT_EQ(f.cam->packetsPerTransferBlock, 100u);
    EXPECT_EQ(f.cam->packetsPerTransfer, 100u);
    EXPECT_EQ(f.cam->doBPC, 0u);
    EXPECT_EQ(f.cam->maxExposure, 900000000u);
    EXPECT_EQ(f.cam->fieldSlots, 4u);
    // The AFE programme leaves the gain at code 0 (its word 0x00000001): the lowest, 6 dB.
    EXPECT_EQ(f.cam->calls.gainCode, 0u);
    EXPECT_EQ(f.cam->sensor.userGainDb, 6.0);
}

TEST(ZaInitHardware, ProfilesThatLoadNothing) {
    struct Case {
        const char* what;
        std::string text;
        int32_t status;
        std::vector<Write> writes; // all of them
        uint32_t initialised;
    } cases[] = {
        {"a key missing", "-Htotal=1408\n/H1US 4 100\n.1 2\n", ZA_ERR_CCD_PARAMS, {Qlet(za::kRegControl, 1)}, 0},
        {"a pattern row of one field ends the load", kKeys + ".1 2\n/H1US\n.3\n", ZA_OK, {}, 1},
        {"no pattern rows", kKeys, ZA_OK, {}, 1},
        {"33 patterns", kKeys + [] {
             // The names P0 to P32 are distinct, so the refusal comes from their number and not
             // from a repeated name.
             std::string rows;
             for (int i = 0; i < 33; ++i) {
                 char row[32];
                 std::snprintf(row, sizeof row, "/P%d 1 1\n", i);
                 rows += row;
             }
             return rows;
         }(), ZA_ERR_PROFILE, {}, 0},
        {"a name of 16 characters", kKeys + "/ABCDEFGHIJKLMNOP 1 1\n", ZA_ERR_PROFILE, {}, 0},
        {"513 words", kKeys + WordRows(0, 513), ZA_ERR_PROFILE, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InitFixture f;
        // A marker: a load given up or refused leaves the 7, while a text with keys alone sets 0.
        f.cam->za.tgWords = 7;
        EXPECT_EQ(f.Init(c.text), c.status);
        EXPECT_TRUE(f.Blocks().empty());
        EXPECT_EQ(f.cam->za.tgWords, c.text == kKeys ? 0u : 7u);
        // An empty list means the writes are not compared, not that none are expected. Only the
        // missing key lists them: the stop goes out before the text is judged, the AFE words do
        // not.
        if (!c.writes.empty()) {
            EXPECT_EQ(f.rec.writes, c.writes);
        }
        EXPECT_EQ(f.cam->za.initialised, c.initialised);
        EXPECT_EQ(f.cam->za.fullReload, 1u);
        EXPECT_EQ(f.cam->packetsPerTransferBlock, 100u); // read on every failed call
    }
}

TEST(ZaInitHardware, ALaterCallKeepsTheConfigurationAndWithoutTextThePatterns) {
    InitFixture f;
    ASSERT_EQ(f.Init(kKeys + "/H1US 4 100\n" + WordRows(0, 8)), ZA_OK);
    // These values differ from the defaults of 100 and 4, so a second call that wrote the defaults
    // again would show. fullReload and loadedBank are cleared for the opposite reason: the call
    // must set them again.
    f.cam->packetsPerTransferBlock = 55;
    f.cam->fieldSlots = 9; // as a caller sets the field ring
    f.cam->za.fullReload = 0;
    f.cam->za.loadedBank = 0;
    f.rec.writes.clear();

    ASSERT_EQ(za_InitHardware(f.h.get(), f.cam.get(), nullptr), ZA_OK);
    EXPECT_EQ(f.rec.writes, StopAndAfe0()); // no pattern, no second stop
    EXPECT_EQ(f.cam->profile.tg.count, 1u);
    EXPECT_EQ(f.cam->za.tgWords, 8u);
    EXPECT_EQ(f.cam->za.fullReload, 1u);
    EXPECT_EQ(f.cam->za.loadedBank, 1u);

    f.rec.writes.clear();
    ASSERT_EQ(f.Init(kKeys + WordRows(0, 3)), ZA_OK);
    EXPECT_EQ(f.cam->packetsPerTransferBlock, 55u);
    EXPECT_EQ(f.cam->fieldSlots, 9u);
    // The new text has words but no pattern name, and the directory drops from one entry to none:
    // a text replaces the patterns, it does not add to them.
    EXPECT_EQ(f.cam->profile.tg.count, 0u);
    EXPECT_EQ(f.Blocks().size(), 1u);
}

} // namespace
