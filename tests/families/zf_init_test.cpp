// zf hardware initialisation on a simulated 1394 camera with the model's profile: the AFE
// words, the control bits and the first mode; the GPIO slots.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/family_selection.h"
#include "families/family_runtime.h"
#include "families/zf/zf_init.h"
#include "families/zf/zf_registers.h"
#include "transport/ieee1394_fixture.h"
#include "w5api/w5status.h"
#include "support/model_profile.h"

using namespace firetest;

namespace {

constexpr uint32_t kSerial = 0x40003;
constexpr uint64_t kRaw = 0xFFFF00000000ull;

class ZfInitTest : public FireBed {
  protected:
    void SetUp() override {
        FireBed::SetUp();
        ASSERT_NO_FATAL_FAILURE(addAndOpen(kSerial, port, h, cam));
        std::memcpy(&cam->modelCode, "F1ZF", 4); // as hardware initialisation identifies it
        ASSERT_NE(FamilyTableOf(h).ParseLine, nullptr);
        profile = w5test::ModelProfileText("ZF_KAI4021.TM");
        Bus().clearWrites(port);
    }
    std::vector<std::vector<uint8_t>> afeWords() {
        std::vector<std::vector<uint8_t>> out;
        for (const w5sim::FireWrite& w : Bus().writes(port))
            if (w.address == kRaw + zf::kAfeWord) out.push_back(w.bytes);
        return out;
    }
    std::vector<uint8_t> bitCommands() {
        std::vector<uint8_t> out;
        for (const w5sim::FireWrite& w : Bus().writes(port))
            if (w.address == kRaw + zf::kBitCommand) out.push_back(w.bytes.at(0));
        return out;
    }
    int32_t init() { return zf_InitHardware(h, cam, profile.data()); }

    int port = -1;
    DeviceHandle* h = nullptr;
    _CAMERA* cam = nullptr;
    std::string profile;
};

// A word as the AFE takes it: register bits 0-11, data bits 12-39, five bytes little-endian.
std::vector<uint8_t> Word(uint32_t reg, uint64_t data) {
    const uint64_t v = reg | data << 12;
    std::vector<uint8_t> b(5);
    for (int i = 0; i < 5; ++i) b[size_t(i)] = uint8_t(v >> (8 * i));
    return b;
}

TEST_F(ZfInitTest, TheFirstInitialisationProgramsTheAfeAndQueuesModeZero) {
    ASSERT_EQ(init(), ZA_OK);
    EXPECT_EQ(cam->zf.initialised, 1u);
    const std::vector<std::vector<uint8_t>> words = afeWords();
    // 34 static words, one pattern block, two field blocks, 8 closing words.
    ASSERT_EQ(words.size(), 34u + 16u + 32u + 8u);
    // Worked from the profile's AFE rows: HCLKMODE 0x24; H1LOC {0, 32, 0}; HL_HBLKE 0x10 | 7;
    // HTO 1 2; CT 13 14 with PX0pos 2; LVDel 3; DOutPhase 10 20.
    EXPECT_EQ(words[7], Word(0x023, 0x24));
    EXPECT_EQ(words[12], Word(0x030, 32 << 8));
    EXPECT_EQ(words[16], Word(0x034, 0x17));
    EXPECT_EQ(words[34], Word(0x800, 1 | 2 << 13));
    EXPECT_EQ(words[34 + 12], Word(0x80C, 15 | 16 << 13));
    EXPECT_EQ(words[34 + 16 + 32 + 2], Word(0x041, 0x283 | 3 << 3));
    EXPECT_EQ(words.back(), Word(0x037, 10 | 20 << 6 | 0x4000));
    // Control bits: 3 on, 1 off, 8 off (NCR 0).
    const std::vector<uint8_t> bits = bitCommands();
    ASSERT_GE(bits.size(), 3u);
    const std::vector<uint8_t> control(bits.end() - 3, bits.end());
    EXPECT_EQ(control, (std::vector<uint8_t>{0x83, 0x01, 0x08}));
    EXPECT_EQ(cam->zf.gpio1Mode, 3u);
    EXPECT_EQ(cam->fieldSlots, 4u);
    EXPECT_EQ(cam->maxExposure, 900000000u);
    EXPECT_EQ(cam->cameraFiles.hasFlashFileSystem, 1u);
    EXPECT_EQ(cam->zf.gapFill, 1u);
    EXPECT_EQ(cam->zf.afeChange, 1u);
    EXPECT_EQ(cam->zf.resetRequest, 1u);
    // Mode 0 waits for the loader, restarting the timing generator.
    ASSERT_EQ(cam->pendingCount, 1u);

    // A second initialisation sets the control bits again and programs nothing.
    Bus().clearWrites(port);
    ASSERT_EQ(init(), ZA_OK);
    EXPECT_TRUE(afeWords().empty());
    EXPECT_EQ(bitCommands(), (std::vector<uint8_t>{0x83, 0x01, 0x08}));
    EXPECT_EQ(cam->pendingCount, 1u);
}

// A profile the camera cannot take (here its chunk select is refused) ends the initialisation
// with that error: no AFE words, no control bits, no mode, and the next try starts afresh.
TEST_F(ZfInitTest, AFailedProfileParseProgramsNothingAndIsReported) {
    Bus().failTransactions(port, w5sim::FireOp::Write, 1);
    const int32_t result = init();
    EXPECT_NE(result, ZA_OK);
    EXPECT_TRUE(afeWords().empty());
    EXPECT_TRUE(bitCommands().empty());
    EXPECT_EQ(cam->zf.initialised, 0u);
    EXPECT_EQ(cam->pendingCount, 0u);
    EXPECT_EQ(cam->zf.gpio1Mode, 3u) << "the context defaults are set all the same";

    ASSERT_EQ(init(), ZA_OK);
    EXPECT_EQ(cam->zf.initialised, 1u);
    EXPECT_EQ(afeWords().size(), 90u);
}

TEST_F(ZfInitTest, OnlyTheTwoKnownAfesAreProgrammed) {
    ASSERT_EQ(init(), ZA_OK);
    struct Case {
        int32_t afe;
        int32_t result;
        size_t words;
    };
    for (const Case& c : {Case{9970, ZA_OK, 90}, Case{29970, ZA_OK, 90}, Case{1, ZA_ERR_INVALID_ARGUMENT, 0}}) {
        cam->profile.params.AFE = c.afe;
        Bus().clearWrites(port);
        EXPECT_EQ(zf_afeInit(h, cam), c.result) << c.afe;
        EXPECT_EQ(afeWords().size(), c.words) << c.afe;
    }
    Bus().failTransactions(port, w5sim::FireOp::Write, 1, 5);
    cam->profile.params.AFE = 29970;
    EXPECT_NE(zf_afeInit(h, cam), ZA_OK) << "a failed word is reported";
}

TEST_F(ZfInitTest, AShutterlessSensorWithoutTheShutterPatternSetsControlBitEight) {
    ASSERT_EQ(init(), ZA_OK);
    struct Case {
        int32_t ncr;
        const char* shutterPattern;
        uint8_t command;
    };
    tTGPAT* sht = nullptr;
    for (uint32_t i = 0; i < cam->profile.tg.count; ++i)
        if (std::strcmp(cam->profile.tg.dir[i].name, "SHT") == 0) sht = &cam->profile.tg.dir[i];
    ASSERT_NE(sht, nullptr);
    for (const Case& c : {Case{1, "SHX", 0x88}, Case{1, "SHT", 0x08}, Case{0, "SHX", 0x08}}) {
        cam->profile.params.NCR = c.ncr;
        std::strcpy(sht->name, c.shutterPattern);
        Bus().clearWrites(port);
        ASSERT_EQ(init(), ZA_OK);
        EXPECT_EQ(bitCommands().back(), c.command) << c.ncr << " " << c.shutterPattern;
    }
}

TEST_F(ZfInitTest, OnlyGpioOneTakesTheOutputModes) {
    struct Case {
        uint32_t gpio, mode;
        int32_t result;
    };
    for (const Case& c : {Case{1, 3, ZA_OK}, Case{1, 7, ZA_OK}, Case{1, 5, ZA_OK}, Case{1, 4, ZA_ERR_INVALID_ARGUMENT},
                          Case{2, 5, ZA_ERR_INVALID_ARGUMENT}})
        EXPECT_EQ(zf_SetGPIO(h, cam, c.gpio, c.mode), c.result) << c.gpio << " " << c.mode;
    uint32_t mode = 0, level = 77;
    ASSERT_EQ(zf_GetGPIO(h, cam, 1, &mode, &level), ZA_OK);
    EXPECT_EQ(mode, 5u | 0x40000u);
    EXPECT_EQ(level, 77u);
    EXPECT_EQ(zf_GetGPIO(h, cam, 2, &mode, &level), ZA_ERR_INVALID_ARGUMENT);
}

// The time stamp of the current frame's current field, split into seconds and microseconds.
TEST_F(ZfInitTest, TheTimeStampComesFromTheCurrentField) {
    uint32_t seconds = 7, microseconds = 7;
    EXPECT_EQ(zf_GetTimestamp(h, cam, &seconds, &microseconds), ZA_ERR_NO_FRAME) << "no frame yet";
    auto frame = std::make_unique<tFLW>();
    h->link->runtime->field.frame = frame.get();
    struct Case {
        int32_t slot;
        double stamp;
        uint32_t seconds, microseconds;
    };
    for (const Case& c : {Case{0, 12.25, 12, 250000}, Case{2, 32767.5, 32767, 500000}, Case{1, -3.0, 0, 0}}) {
        frame->currentSlot = c.slot;
        frame->fields[c.slot].timeStamp = c.stamp;
        ASSERT_EQ(zf_GetTimestamp(h, cam, &seconds, &microseconds), ZA_OK) << c.stamp;
        EXPECT_EQ(seconds, c.seconds) << c.stamp;
        EXPECT_EQ(microseconds, c.microseconds) << c.stamp;
    }
    h->link->runtime->field.frame = nullptr;
}

} // namespace
