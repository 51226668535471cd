/*
 * Checks small helpers that do not depend on each other: configuration values, cycle time
 * decoding, host time, model flags and a text copy. The first test writes a configuration file and
 * the clock test switches the platform clock, so both depend on the order of their steps.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <memory>

#include "device/camera_context.h"
#include "core/model_identification.h"
#include "families/camera_flags.h"
#include "families/camera_time.h"
#include "platform/text_rows.h"
#include "platform/config_keys.h"
#include "platform/clock.h"
#include "support/test_env.h"

namespace {

TEST(ConfigKeys, UnsetKeysAndTheNotSetValueGiveTheFamilyDefault) {
    // Must come before the file is written, as it covers the case without one.
    EXPECT_EQ(ReadConfigValue("PPTB", 256), 256); // no file at all
    w5test::WriteModuleFile("config.ini",
                            "[KELLMARN\\za40api]\nPPTB=512\nDoBPC=1234\nChunk=0\n[Other]\nife=7\n");
    EXPECT_EQ(ReadConfigValue("PPTB", 256), 512);
    EXPECT_EQ(ReadConfigValue("DoBPC", 0), 0); // 1234 stands for "not set"
    EXPECT_EQ(ReadConfigValue("Chunk", 23), 0);
    EXPECT_EQ(ReadConfigValue("ife", 0), 0); // another section
    EXPECT_EQ(GetRegInt(kConfigSection, "PPTB", 100, 1), 512);
    EXPECT_EQ(GetRegInt(kConfigSection, "DoCCCD", 1, 0), 1);
}

TEST(CameraTime, CycleTimeWordsDecodeToSeconds) {
    struct Case {
        uint32_t word;
        double seconds;
    };
    // The first word becomes 0x02001000 after the byte exchange: the top 7 bits give 1 second and
    // the next 13 bits cycle 1, which is 1/8000 s. In the last word the low byte adds 255 * 128
    // seconds to the 127 from the top bits, giving 32767.
    const Case cases[] = {
        {0x00100002, 1.000125}, // one second and one cycle after the byte exchange
        {0x000000C8, 100.0},
        {0x00000000, 0.0},
        {0xFFF0F3FF, 32767.999875}, // the largest seconds count and cycle 7999
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(CYCLE_TIMES(c.word), c.seconds) << std::hex << c.word;
}

TEST(CameraTime, FieldStampsAreCorrectedForTheSecondsWrap) {
    // The seconds count wraps at 32768, so the decoded 100 becomes 100 + 32768 here. The second
    // argument is an offset that is added, as 15000 + 100 shows below.
    EXPECT_DOUBLE_EQ(FieldTimeStamp(0x000000C8, 0.0, 40000.0), 32868.0);
    EXPECT_DOUBLE_EQ(FieldTimeStamp(0x000000C8, 0.0, 20000.0), 100.0);       // host not far enough ahead
    EXPECT_DOUBLE_EQ(FieldTimeStamp(0x000000C8, 15000.0, 50000.0), 15100.0); // not early after a wrap
    EXPECT_DOUBLE_EQ(FieldTimeStamp(0x00100002, 1000.0, 1001.0), 1001.000125);
}

TEST(CameraTime, HostTimeFollowsThePlatformClock) {
    // Switched before t0 is read, so both readings come from the same clock; 1500 ms then give
    // exactly 1.5 s.
    w5clock::UseVirtualClock(true);
    const double t0 = getSysTime();
    w5clock::AdvanceVirtualClock(1500);
    EXPECT_DOUBLE_EQ(RDTSC(t0), 1.5);
    w5clock::UseVirtualClock(false);

    char text[64];
    const int32_t length = time2asc(text, sizeof text, 86400.25);
    EXPECT_EQ(length, int32_t(std::strlen(text)));
    EXPECT_STREQ(text + length - 4, ".250");
    char small[8];
    EXPECT_LT(time2asc(small, sizeof small, 86400.25), int32_t(sizeof small)); // never beyond the buffer
    EXPECT_EQ(time2asc(small, 5, 1.0), 0);
}

// The flags read back as model identification wrote them for every model of the catalogue.
TEST(CameraFlags, GiveTheIdentifiedModelsColourAndCooling) {
    auto cam = std::make_unique<_CAMERA>();
    // Without these two a catalogue with no colour or no cooled model would pass unnoticed.
    bool sawColor = false, sawCooled = false;
    for (const auto& model : w5data::kModels) {
        SCOPED_TRACE(model.name);
        cam->deviceId = model.key;
        ASSERT_EQ(zaIdentifyDevice(cam.get()), 0);
        EXPECT_EQ(IsColor(cam.get()), model.color ? 1u : 0u);
        EXPECT_EQ(IsCooled(cam.get()), model.cooled ? 1u : 0u);
        sawColor |= model.color;
        sawCooled |= model.cooled;
    }
    EXPECT_TRUE(sawColor && sawCooled);
    EXPECT_EQ(IsColor(nullptr), 0u);
    EXPECT_EQ(IsCooled(nullptr), 0u);
}

TEST(TextCopy, BackslashesBecomeBarsAndNoTerminatorIsWritten) {
    char out[16];
    // The filler shows where writing stopped: the text has 11 characters, and the twelfth place
    // must still hold '#'.
    std::memset(out, '#', sizeof out);
    RemoveBackSlashesString("C:\\cam\\a.tm", out);
    EXPECT_EQ(std::string(out, 12), "C:|cam|a.tm#");
    RemoveBackSlashesString("", out);
    // An empty source writes nothing, so the C of the first copy remains.
    EXPECT_EQ(out[0], 'C');
}

} // namespace
