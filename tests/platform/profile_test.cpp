// Private-profile (INI) lookups: letter case, short buffers, missing files.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "platform/pal.h"
#include "support/test_env.h"

namespace {

// Each test writes a small INI file, or names one that was not written, and checks both what the
// lookups return and what they leave in the caller's buffer. The integer test passes 0 as its
// default, so its rows that expect 0 show that no matching section and key were found.
TEST(PrivateProfile, IntegerLookupIgnoresLetterCase) {
    struct Case {
        const char* text;
        const char* section;
        const char* key;
        int expected;
    };
    const Case cases[] = {
        {"[KELLMARN\\za40api]\nife=1\n", "KELLMARN\\za40api", "ife", 1},
        {"[kellmarn\\ZA40API]\nIFE=1\n", "KELLMARN\\za40api", "ife", 1},
        {"[KELLMARN\\za40api]\nife=1\n", "kellmarn\\ZA40api", "IFE", 1},
        {"[KELLMARN\\za40api]\nother=1\n", "KELLMARN\\za40api", "ife", 0},
        {"[Other]\nife=1\n", "KELLMARN\\za40api", "ife", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string file = w5test::WriteModuleFile("config.ini", c.text);
        EXPECT_EQ(GetPrivateProfileInt(c.section, c.key, 0, file.c_str()), c.expected);
    }
}

TEST(PrivateProfile, StringLookupFitsTheBuffer) {
    const std::string file = w5test::WriteModuleFile("config.ini", "[Settings]\nSerialNumber=ABCDEF\n");
    struct Case {
        DWORD size;
        const char* key;
        const char* expected;
    };
    const Case cases[] = {
        {4, "serialnumber", "ABC"},                              // shorter than the value: cut and terminated
        {7, "SERIALNUMBER", "ABCDEF"},                           // exactly fits with its terminator
        {32, "SerialNumber", "ABCDEF"}, {32, "Missing", "dflt"}, // the default when the key is missing
        {3, "Missing", "df"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.key << " size " << c.size);
        char out[40];
        // The fill character occurs in no expected string, so a write past the stated size shows
        // up. The array's 40 bytes exceed the largest size, 32, which keeps out[c.size] inside it.
        std::memset(out, '#', sizeof out);
        // The result counts the characters copied without the terminator: size 4 stores "ABC" and
        // returns 3.
        EXPECT_EQ(GetPrivateProfileString("settings", c.key, "dflt", out, c.size, file.c_str()),
                  std::strlen(c.expected));
        EXPECT_STREQ(out, c.expected);
        EXPECT_EQ(out[c.size], '#'); // nothing written past the buffer
    }
}

TEST(PrivateProfile, MissingFileGivesDefaultsAndLeavesOutputAlone) {
    const std::string missing = w5test::WriteModuleFile("present.ini", "") + ".missing";
    EXPECT_EQ(GetPrivateProfileInt("KELLMARN\\za40api", "ife", 1234, missing.c_str()), 1234);
    char out[8] = "keep";
    // A missing file differs from a missing key: no default is copied, the result is 0 and the
    // buffer keeps its old text.
    EXPECT_EQ(GetPrivateProfileString("Settings", "Key", "dflt", out, sizeof out, missing.c_str()), 0u);
    EXPECT_STREQ(out, "keep");
    EXPECT_EQ(GetPrivateProfileString("Settings", "Key", "dflt", out, 0, missing.c_str()), 0u);
}

} // namespace
