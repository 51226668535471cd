// The za family's profile keys: the whole-text parse, single rows, hostile texts and the rows
// written back into a camera's own profile.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "families/za/za_profile.h"
#include "za_camera_fixture.h"

namespace {

// Besides the keys the parse demands, this holds rows it must pass over: a note, a Sensor row,
// blank rows and pattern rows. THa and THb are absent, so their values after a parse are defaults.
const std::string kProfile = "; za test camera\n"
                             "-Sensor=ICX-285AL\n"
                             "-Htotal=1408\n"
                             "-Hdummy=12\n"
                             "-HblackLeft=20\n"
                             "-HblackRight=24\n"
                             "-Vtotal=1050\n"
                             "-Fields=2\n"
                             "-Mosaic=RGGB\n"
                             "-Hrecord=1360\n"
                             "-Vrecord=1040\n"
                             "-Horigin=4\n"
                             "\n"
                             "   \t \n"
                             "-Vorigin=8\n"
                             "-BPL_Xoff=2\n"
                             "-BPL_Yoff=3\n"
                             "-DefGain=350\n"
                             "/RP2P 4 100\n"
                             ".1 2 3 4\n";

// The profile with the row of key replaced (an empty row drops it).
std::string WithRow(const std::string& key, const std::string& row) {
    std::string text = kProfile;
    // The dash and the "=" pin the match to a whole key. The key must be in kProfile: otherwise
    // find gives npos and replace throws.
    const size_t at = text.find("-" + key + "=");
    const size_t end = text.find('\n', at);
    // The cut includes the newline, so a dropped row leaves no blank row behind.
    text.replace(at, end + 1 - at, row.empty() ? "" : row + "\n");
    return text;
}

int32_t Parse(zatest::Camera& z, std::string text) {
    return za_ParseCCDparams(z.h.get(), z.cam.get(), text.data());
}

uint32_t Bits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

TEST(ZaProfile, AWholeProfileSetsEveryKey) {
    zatest::Camera z;
    ASSERT_EQ(Parse(z, kProfile), ZA_OK);
    const ZaProfileKeys& k = z.cam->za.keys;
    EXPECT_EQ(k.Htotal, 1408);
    EXPECT_EQ(k.Hdummy, 12);
    EXPECT_EQ(k.HblackLeft, 20);
    EXPECT_EQ(k.HblackRight, 24);
    EXPECT_EQ(k.Vtotal, 1050);
    EXPECT_EQ(k.Fields, 2);
    // The explicit length takes just the four characters and does not count on a terminating zero
    // after them.
    EXPECT_EQ(std::string(k.Mosaic, 4), "RGGB");
    EXPECT_EQ(k.Hrecord, 1360);
    EXPECT_EQ(k.Vrecord, 1040);
    EXPECT_EQ(k.Horigin, 4);
    EXPECT_EQ(k.Vorigin, 8);
    EXPECT_EQ(k.BPL_Xoff, 2);
    EXPECT_EQ(k.BPL_Yoff, 3);
    EXPECT_EQ(z.cam->ccdProfile.DefGain, 350);
    EXPECT_EQ(Bits(z.cam->ccdProfile.THa), 0x3CF4C6B0u);
    EXPECT_EQ(Bits(z.cam->ccdProfile.THb), 0xC385E16Fu);
}

TEST(ZaProfile, ResultOfTheWholeText) {
    // The unknown-key result lasts only until the next non-blank row, even a note; blank rows
    // leave it standing. A missing key fails the whole text, and a row without "=" or without a
    // value counts as missing.
    const struct {
        const char* what;
        std::string text;
        int32_t result;
    } cases[] = {
        {"unknown key on the last non-blank row", kProfile + "-Hfoo=3\n  \n", ZA_ERR_PROFILE_KEY},
        {"unknown key earlier", "-Hfoo=3\n" + kProfile, ZA_OK},
        {"unknown key followed by any other row", kProfile + "-Hfoo=3\n# note\n", ZA_OK},
        {"no BPL_Yoff", WithRow("BPL_Yoff", ""), ZA_ERR_CCD_PARAMS},
        {"no Mosaic", WithRow("Mosaic", ""), ZA_ERR_CCD_PARAMS},
        {"a key without '='", WithRow("DefGain", "-DefGain 350"), ZA_ERR_CCD_PARAMS},
        {"a key without a value", WithRow("Vtotal", "-Vtotal=  \t"), ZA_ERR_CCD_PARAMS},
        {"no text at all", "", ZA_ERR_CCD_PARAMS},
    };
    for (const auto& c : cases) {
        zatest::Camera z;
        EXPECT_EQ(Parse(z, c.text), c.result) << c.what;
    }
    zatest::Camera z;
    EXPECT_EQ(za_ParseCCDparams(z.h.get(), z.cam.get(), nullptr), ZA_ERR_CCD_PARAMS);
}

TEST(ZaProfile, AReparseForgetsTheKeysOfTheLastText) {
    zatest::Camera z;
    ASSERT_EQ(Parse(z, kProfile), ZA_OK);
    // The 1 is a marker. The second parse fails, yet THa is back at its default and Horigin reads
    // -1, the sign of a key not given: even a failed parse resets what the last text had set.
    z.cam->ccdProfile.THa = 1;
    EXPECT_EQ(Parse(z, WithRow("Horigin", "")), ZA_ERR_CCD_PARAMS);
    EXPECT_EQ(z.cam->za.keys.Horigin, -1);
    EXPECT_EQ(Bits(z.cam->ccdProfile.THa), 0x3CF4C6B0u);
}

TEST(ZaProfile, MosaicTakesFourCharactersAfterTheBlanks) {
    // Blanks before the code are skipped, text past the fourth character is ignored and a shorter
    // code is filled up with zeros. The length 4 in the last case keeps those zeros in the
    // expected string.
    const struct {
        const char* row;
        std::string code;
    } cases[] = {{"-Mosaic= RGGB", "RGGB"}, {"-Mosaic=\tGBRG;x", "GBRG"}, {"-Mosaic=RG", std::string("RG\0\0", 4)}};
    for (const auto& c : cases) {
        zatest::Camera z;
        EXPECT_EQ(Parse(z, WithRow("Mosaic", c.row)), ZA_OK) << c.row;
        EXPECT_EQ(std::string(z.cam->za.keys.Mosaic, 4), c.code) << c.row;
    }
}

TEST(ZaProfile, SingleRows) {
    zatest::Camera z;
    ASSERT_EQ(Parse(z, kProfile), ZA_OK);
    // The rows run in order on one camera. The first sets Htotal to 2624 = 41 x 64; the later
    // ones, ignored or refused, must leave it there, which the check after the loop shows.
    const struct {
        const char* row;
        int32_t result;
    } cases[] = {{"-Htotal=2624", ZA_OK},
                 {"Htotal=64", ZA_OK},        // not a '-' row: ignored
                 {"-Sensor Htotal=64", ZA_OK}, // "Sensor" rows are ignored
                 {"-Htotal", ZA_OK},
                 {"-Gain=3", ZA_ERR_PROFILE_KEY},
                 {"-Htotal=100", ZA_ERR_PROFILE}};
    for (const auto& c : cases) {
        std::string row = c.row;
        EXPECT_EQ(za_ParseLine(z.cam.get(), row.data()), c.result) << c.row;
    }
    EXPECT_EQ(z.cam->za.keys.Htotal, 2624);
    EXPECT_EQ(za_ParseLine(z.cam.get(), nullptr), ZA_OK);
}

// Values that would later divide by zero, overflow a size or spill into an AFE word: the
// profile is refused with 22, whether the row comes with the model's text or alone.
TEST(ZaProfile, HostileProfilesGive22) {
    // Some values isolate one limit: 16448 = 257 x 64 is a whole number of 64s and fails by its
    // size alone. 2147483648 is one past the largest int32_t, and -4294967296, which is -2^32,
    // would become 0 if cut to 32 bits.
    const struct {
        const char* key;
        std::string row;
    } cases[] = {
        {"Htotal", "-Htotal=0"},
        {"Htotal", "-Htotal=100"}, // lines are stored 64 samples at a time
        {"Htotal", "-Htotal=-64"},
        {"Htotal", "-Htotal=16448"},
        {"Htotal", "-Htotal=99999999999999999999999"},
        {"Htotal", "-Htotal=" + std::string(2000, '6')}, // a row longer than the row reader's buffer
        {"Fields", "-Fields=0"},
        {"Fields", "-Fields=5"},
        {"Vtotal", "-Vtotal=0"},
        {"Vtotal", "-Vtotal=2147483648"},
        {"Hrecord", "-Hrecord=0"},
        {"Vrecord", "-Vrecord=-1"},
        {"Vorigin", "-Vorigin=-8"},
        {"Horigin", "-Horigin=70000"},
        {"BPL_Yoff", "-BPL_Yoff=-4294967296"},
        {"DefGain", "-DefGain=1024"},
        {"DefGain", "-DefGain=-5"},
    };
    for (const auto& c : cases) {
        zatest::Camera z;
        // The Htotal row stands near the top and its refusal is still the result: unlike an
        // unknown key, a value out of range is not forgotten when good rows follow. The same
        // camera then accepts a good profile.
        EXPECT_EQ(Parse(z, WithRow(c.key, c.row)), ZA_ERR_PROFILE) << c.row.substr(0, 40);
        ASSERT_EQ(Parse(z, kProfile), ZA_OK);
        std::string row = c.row;
        const ZaProfileKeys before = z.cam->za.keys;
        // DefGain lives in ccdProfile, outside the keys struct, so the memcmp below does not cover
        // it and it needs its own check.
        const int32_t gain = z.cam->ccdProfile.DefGain;
        EXPECT_EQ(za_ParseLine(z.cam.get(), row.data()), ZA_ERR_PROFILE) << c.row.substr(0, 40);
        EXPECT_EQ(std::memcmp(&before, &z.cam->za.keys, sizeof before), 0);
        EXPECT_EQ(z.cam->ccdProfile.DefGain, gain);
    }
}

TEST(ZaProfile, CreateProfileAppendsTheCalibrationRowsThatAProfileCallReadsBack) {
    zatest::Camera z;
    ASSERT_EQ(Parse(z, kProfile), ZA_OK);
    z.cam->ccdProfile.Vsub = 10.5f;
    // The call gets no buffer size, so the caller must leave room behind the text already there.
    // Here 10 characters grow to 71.
    char text[256] = "-Fields=2\n";
    EXPECT_EQ(za_CreateProfile(z.h.get(), z.cam.get(), text), ZA_OK);
    EXPECT_STREQ(text, "-Fields=2\n-DefGain=350\n-THa=2.987990e-02\n-THb=-2.677612e+02\n-VSUB=10.5\n");
}

} // namespace
