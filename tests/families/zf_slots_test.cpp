// The zf family's gain conversion, extensions and small slots on a simulated 1394 camera.
#include <algorithm>
#include <cstring>
#include <limits>

#include "families/extension_ids.h"
#include "families/zf/zf_cooler.h"
#include "families/zf/zf_registers.h"
#include "families/zf/zf_slots.h"
#include "transport/ieee1394_fixture.h"
#include "w5api/w5status.h"

using namespace firetest;

namespace {

constexpr uint32_t kSerial = 0x40001;

class ZfTest : public FireBed {
  protected:
    void SetUp() override {
        FireBed::SetUp();
        ASSERT_NO_FATAL_FAILURE(addAndOpen(kSerial, port, h, cam));
        cam->profile.params.MinGain = 3.05;
        cam->profile.params.MaxGain = 47.3;
        cam->profile.params.GainCnt = 2;
    }
    void setStatus(uint8_t byte0) {
        const uint8_t block[12] = {byte0};
        Bus().setSpace(port, 0xFFFF00000000ull + zf::kStatusBlock, block);
    }
    // The bytes written to the bit command register, in order.
    std::vector<uint8_t> bitCommands() {
        std::vector<uint8_t> out;
        for (const w5sim::FireWrite& w : Bus().writes(port))
            if (w.address == 0xFFFF00000000ull + zf::kBitCommand) out.push_back(w.bytes.at(0));
        return out;
    }

    int port = -1;
    DeviceHandle* h = nullptr;
    _CAMERA* cam = nullptr;
};

TEST_F(ZfTest, GainConversionChoosesTheCoarseStepAndFineCodes) {
    struct Case {
        double gain;
        uint32_t offset, coarse, fine, fineWithOffset;
    };
    // Worked by hand: fine = trunc((g - 5 + add - 5.75) * 27.93 + 0.5), add 0 / 2.1 / 5.0 / 7.7.
    const Case cases[] = {
        {20, 0, 3, 258, 258}, // m 15
        {12, 0, 3, 35, 35},   // m 7: 1.25 * 27.93
        {10, 0, 2, 38, 38},   // m 5: 1.35 * 27.93
        {8, 0, 1, 63, 63},    // m 3: 2.25 * 27.93
        {1, 0, 0, 0, 0},      // below MinGain: 3.05 - 5 + 7.7 - 5.75 = 0
        {20, 3, 3, 258, 342}, // the offset moves the second code only: 12.25 * 27.93
        {60, 0, 3, 1021, 1021},
    };
    for (const Case& c : cases) {
        cam->zf.gainOffset = c.offset;
        const ZfGainCodes codes = zf_setGain(cam, c.gain);
        EXPECT_EQ(codes.coarse, c.coarse) << c.gain;
        EXPECT_EQ(codes.fine, c.fine) << c.gain;
        EXPECT_EQ(codes.fineWithOffset, c.fineWithOffset) << c.gain;
    }
    cam->zf.gainOffset = 0;
    cam->profile.params.MaxGain = 100;
    EXPECT_EQ(zf_setGain(cam, 100).fine, 1023u);
}

TEST_F(ZfTest, ExtensionsStoreCheckAndReadBack) {
    uint32_t v = 0;
    EXPECT_EQ(zf_SetExtention(h, cam, ZA_EXT_GAIN_OFFSET, 6), 0);
    EXPECT_EQ(zf_GetExtention(h, cam, ZA_EXT_GAIN_OFFSET, &v), 0);
    EXPECT_EQ(v, 6u);

    EXPECT_EQ(zf_SetExtention(h, cam, ZA_EXT_DATA_BITS, 12), 0);
    EXPECT_EQ(zf_SetExtention(h, cam, ZA_EXT_DATA_BITS, 9), 0); // ignored
    EXPECT_EQ(zf_SetExtention(h, cam, ZA_EXT_DATA_BITS, 40), 0);
    EXPECT_EQ(zf_GetExtention(h, cam, ZA_EXT_DATA_BITS, &v), 0);
    EXPECT_EQ(v, 12u);

    EXPECT_EQ(zf_SetExtention(h, cam, ZA_EXT_GAIN_INDEX, 3), 0); // GainCnt + 1: ignored
    EXPECT_EQ(zf_GetExtention(h, cam, ZA_EXT_GAIN_INDEX, &v), 0);
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(zf_SetExtention(h, cam, ZA_EXT_GAIN_INDEX, 2), 0);
    EXPECT_EQ(zf_GetExtention(h, cam, ZA_EXT_GAIN_INDEX, &v), 0);
    EXPECT_EQ(v, 2u);
    // A profile may claim more gains than a mode record holds.
    cam->profile.params.GainCnt = 9;
    EXPECT_EQ(zf_SetExtention(h, cam, ZA_EXT_GAIN_INDEX, 7), 0);
    EXPECT_EQ(cam->gainIndex, 2u);

    // Gain and substrate voltage of the mode in force at the gain index, 16.16.
    EXPECT_EQ(zf_SetExtention(h, cam, ZA_EXT_GAIN, 20u << 16 | 0x8000), 0);
    EXPECT_DOUBLE_EQ(cam->profile.Mode[cam->currentMode].Gain[2], 20.5);
    EXPECT_EQ(zf_SetExtention(h, cam, ZA_EXT_GAIN, 90u << 16), 0);
    EXPECT_EQ(zf_GetExtention(h, cam, ZA_EXT_GAIN, &v), 0);
    EXPECT_EQ(v, uint32_t(47.3 * 65536));
    EXPECT_EQ(zf_SetExtention(h, cam, ZA_EXT_VSUB, 0xFF0C0000), 0); // low 24 bits: 12 V, not clamped
    EXPECT_EQ(zf_GetExtention(h, cam, ZA_EXT_VSUB, &v), 0);
    EXPECT_EQ(v, 12u << 16);

    const uint8_t firmware[4] = {0x11, 0x22, 0x33, 0x44};
    Bus().setSpace(port, 0xFFFF00000000ull + zf::kFirmware, firmware);
    EXPECT_EQ(zf_GetExtention(h, cam, ZA_EXT_FW_REGISTER, &v), 0);
    EXPECT_EQ(v, 0x44332211u);
    Bus().failTransactions(port, w5sim::FireOp::Read, 1);
    EXPECT_EQ(zf_GetExtention(h, cam, ZA_EXT_FW_REGISTER, &v), 7);
    EXPECT_EQ(zf_SetExtention(h, cam, ZA_EXT_FW_REGISTER, 1), 11);
    EXPECT_EQ(zf_SetExtention(h, cam, 1008, 1), 11);
    EXPECT_EQ(zf_GetExtention(h, cam, 1003, &v), 11);
}

TEST_F(ZfTest, RegisterSlotsWriteTheirRegisters) {
    EXPECT_EQ(zf_SetLED(h, cam, 2, 0), 0);
    EXPECT_EQ(Bus().space(port, 0xFFFFF0008000ull + zf::kRegLed, 4), (std::vector<uint8_t>{2, 0, 0, 0}));
    Bus().clearWrites(port);
    EXPECT_EQ(zf_ResetCamera(h, cam), 0);
    ASSERT_EQ(Bus().writes(port).size(), 1u);
    EXPECT_EQ(Bus().writes(port)[0].address, 0xFFFFF0008000ull + zf::kRegCameraReset);
    const uint8_t word[5] = {1, 2, 3, 4, 5};
    EXPECT_EQ(zf_AFE_Write(h, cam, word), 0);
    EXPECT_EQ(Bus().space(port, 0xFFFF00000000ull + zf::kAfeWord, 5), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
    Bus().failTransactions(port, w5sim::FireOp::Write, 1);
    EXPECT_EQ(zf_AFE_Write(h, cam, word), 8);
}

TEST_F(ZfTest, ReadyFollowsTheStatusBlock) {
    for (uint8_t byte0 : {0x10, 0x40, 0x5F}) {
        setStatus(byte0);
        EXPECT_EQ(zf_IsReady(h, cam), 1) << int(byte0);
    }
    setStatus(0x2F);
    EXPECT_EQ(zf_IsReady(h, cam), 0);
    setStatus(0x10);
    Bus().failTransactions(port, w5sim::FireOp::Read, 1);
    EXPECT_EQ(zf_IsReady(h, cam), 0);
}

TEST_F(ZfTest, TheSoftwareTriggerPulsesBitFiveOnceTheCameraIsReady) {
    w5clock::UseVirtualClock(true);
    setStatus(0x40);
    Bus().clearWrites(port);
    EXPECT_EQ(zf_PingTrigger(h, cam), 0);
    EXPECT_EQ(bitCommands(), (std::vector<uint8_t>{0x85, 0x05}));

    // Never ready: 21 status reads and about 200 ms, and no pulse.
    setStatus(0);
    Bus().clearWrites(port);
    const uint64_t start = w5clock::MonotonicMs();
    EXPECT_EQ(zf_PingTrigger(h, cam), 49);
    EXPECT_EQ(w5clock::MonotonicMs() - start, 200u);
    EXPECT_TRUE(bitCommands().empty());

    // A pending hardware reset holds the trigger back.
    setStatus(0x40);
    EXPECT_EQ(zf_ResetHardware(h, cam), 0);
    EXPECT_EQ(cam->zf.resetRequest, 1u);
    EXPECT_EQ(zf_PingTrigger(h, cam), 49);
    EXPECT_TRUE(bitCommands().empty());
    EXPECT_FALSE(Bus().controlBit(port, 5));
}

class CoolerTest : public ZfTest {
  protected:
    void SetUp() override {
        ZfTest::SetUp();
        w5clock::UseVirtualClock(true);
        cam->cooledFlag = 1;
        tTEMPPARAMS& p = cam->profile.temp;
        const double t[6] = {-2.3, -2.0, 5.9, 11.9, 16.1, 19.1}, v[6] = {0, 50, 100, 150, 200, 250};
        std::copy(t, t + 6, p.PTBL_T);
        std::copy(v, v + 6, p.PTBL_V);
        p.TADJ_T = 1; // the model follows the demand at once
        housing(25);
    }
    void housing(double degrees) {
        const int16_t raw = int16_t(degrees * 256);
        cam->zf.status[6] = uint8_t(raw);
        cam->zf.status[7] = uint8_t(raw >> 8);
    }
    // One step a second later.
    void step() {
        w5clock::AdvanceVirtualClock(1000);
        zf_Cooler(h, cam);
    }
    std::vector<uint8_t> peltierBytes() {
        std::vector<uint8_t> out;
        for (const w5sim::FireWrite& w : Bus().writes(port))
            if (w.address == 0xFFFF00000000ull + zf::kPeltier) out.push_back(w.bytes.at(0));
        return out;
    }
};

TEST_F(CoolerTest, TheDemandedDifferenceSelectsTheInterpolatedLevel) {
    struct Case {
        float target;
        uint32_t level;
    };
    // Housing 25: a difference of 5.9 gives level 100; 8.9 lies half-way to 11.9: 125; 25 lies
    // beyond the table and is held just inside its end.
    for (const Case& c : {Case{19.1f, 100}, Case{16.1f, 125}, Case{0, 250}, Case{40, 0}}) {
        ASSERT_EQ(zf_SetCooling(h, 1, c.target), 0);
        step();
        EXPECT_EQ(cam->zf.cooling.lastLevel, c.level) << c.target;
    }
    float housingOut = 0, chipOut = 0;
    EXPECT_EQ(zf_GetTemperatureEx(h, &housingOut, &chipOut), 0);
    EXPECT_FLOAT_EQ(housingOut, 25);
    uint32_t whole = 0;
    EXPECT_EQ(zf_GetTemperature(h, &whole), 0);
    EXPECT_EQ(whole, 25u);
}

TEST_F(CoolerTest, StepsComeOnceASecondAndCoolingOffWritesZeroOnce) {
    ASSERT_EQ(zf_SetCooling(h, 1, 19.1f), 0);
    step();
    EXPECT_EQ(peltierBytes(), (std::vector<uint8_t>{100}));
    EXPECT_FALSE(Bus().controlBit(port, 0));
    w5clock::AdvanceVirtualClock(100);
    ASSERT_EQ(zf_SetCooling(h, 1, 16.1f), 0); // also restarts the second
    w5clock::AdvanceVirtualClock(900);
    zf_Cooler(h, cam);
    EXPECT_EQ(peltierBytes().size(), 1u);

    ASSERT_EQ(zf_SetCooling(h, 0, 16.1f), 0);
    cam->profile.temp.PTBL_V[0] = 0;
    Bus().clearWrites(port);
    step();
    step();
    EXPECT_EQ(peltierBytes(), (std::vector<uint8_t>{0}));
    EXPECT_TRUE(Bus().controlBit(port, 0));
}

TEST_F(CoolerTest, TheChipSensorIsUsedWhenCalibrated) {
    cam->profile.temp.PTD255 = 52;
    cam->zf.status[3] = 255;
    ASSERT_EQ(zf_SetCooling(h, 1, 0), 0);
    step();
    float housingOut = 0, chipOut = 0;
    EXPECT_EQ(zf_GetTemperatureEx(h, &housingOut, &chipOut), 0);
    EXPECT_FLOAT_EQ(chipOut, 52);
}

// The target goes to the camera-side cooler of zb and zj cameras as a signed 16-bit word of
// hundredths of a degree (-327.68 to 327.67 degC): one it cannot carry is refused and leaves
// the set point as it was (400 degC would have wrapped to 40000 - 65536 = -255.36 degC).
TEST_F(CoolerTest, ATargetTheHundredthsWordCannotCarryIsRefused) {
    struct Case {
        float target;
        int32_t result;
        int16_t hundredths;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {{327.67f, 0, 32767}, {-327.68f, 0, -32768}, {400, 11, 1250},  {327.7f, 11, 1250},
                          {-327.7f, 11, 1250}, {inf, 11, 1250},       {-inf, 11, 1250}, {nan, 11, 1250}};
    cam->zf.cooling.minimumTarget = -400;
    for (const Case& c : cases) {
        ASSERT_EQ(zf_SetCooling(h, 0, 12.5f), 0);
        EXPECT_EQ(zf_SetCooling(h, 1, c.target), c.result) << c.target;
        EXPECT_EQ(cam->zf.cooling.targetHundredths, c.hundredths) << c.target;
        EXPECT_EQ(cam->zb.sets[0][0], c.hundredths) << c.target;
        EXPECT_EQ(cam->zf.cooling.on, c.result == 0 ? 1 : 0) << c.target;
    }
    // A minimum the word cannot carry is refused in the same way.
    cam->zf.cooling.minimumTarget = 500;
    EXPECT_EQ(zf_SetCooling(h, 1, 20), 11);
    EXPECT_EQ(cam->zf.cooling.targetHundredths, 1250);
    EXPECT_FLOAT_EQ(cam->zf.cooling.target, 12.5f);
}

TEST_F(CoolerTest, SetPointLimitsAndUnusableTables) {
    cam->zf.cooling.minimumTarget = -10;
    EXPECT_EQ(zf_SetCooling(h, 1, -20), 11);
    EXPECT_FLOAT_EQ(cam->zf.cooling.target, -10);
    EXPECT_EQ(cam->zf.cooling.targetHundredths, -1000);
    cam->cooledFlag = 0;
    EXPECT_EQ(zf_SetCooling(h, 0, 5), 12);
    EXPECT_EQ(cam->zf.cooling.on, 1);
    // A table that does not rise is refused instead of searched without end.
    cam->cooledFlag = 1;
    cam->profile.temp.PTBL_T[3] = cam->profile.temp.PTBL_T[2];
    Bus().clearWrites(port);
    step();
    EXPECT_TRUE(peltierBytes().empty());
    // Below the time-constant floor the cooler does nothing at all.
    cam->profile.temp.TADJ_T = 0.05;
    housing(30);
    step();
    EXPECT_DOUBLE_EQ(cam->zf.cooling.housing, 25);
}

} // namespace
