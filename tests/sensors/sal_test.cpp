// The USB 3.0 sensor layer against simulated cameras: the tables filled at open, mode
// application and the FPGA's ring slot and format, live changes, the trigger and digital
// I/O registers, failure paths on the virtual clock and hostile inputs per driver.
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "device/frame_records.h"
#include "sensors/sal_fixture.h"
#include "w5api/w5status.h"

namespace saltest {
namespace {

TEST(SalStatus, MapsToCameraApiCodes) {
    const int32_t expected[][2] = {{0, 0},  {1, 11}, {2, 21},  {3, 3},    {4, 40},
                                   {5, 26}, {6, 49}, {7, 1000}, {-1, 1000}, {99, 1000}};
    for (const auto& e : expected)
        EXPECT_EQ(ParseSALErrorToAPIError(e[0]), e[1]) << e[0];
}

// --- Tables -----------------------------------------------------------------------------------

struct SlotMap {
    const char* model;
    uint32_t type;
    bool ownTrigger, blackShift, specific;
    int32_t (*darkSide)(DeviceHandle*, _CAMERA*, tFLW*);
};
const SlotMap kSlotMaps[] = {
    {"U3V1", kSalVita1300, true, false, false, zgDarkSideInfoVITA1300},
    {"U3E5", kSalEv76c560, false, true, true, zgDarkSideInfoEV},
    {"U3E7", kSalEv76c570, false, true, true, zgDarkSideInfoEV},
    {"U3C2", kSalCmv2000, false, true, false, zgDarkSideInfoCMV2},
    {"U3C4", kSalCmv2000, false, true, false, zgDarkSideInfoCMV2},
    {"U3C3", kSalCmv300, false, true, false, zgDarkSideInfoCMV300},
};

class SlotMapTest : public SalBed, public ::testing::WithParamInterface<SlotMap> {};

TEST_P(SlotMapTest, OpenFillsTheSensorsTables) {
    const SlotMap& s = GetParam();
    open(s.model);
    EXPECT_EQ(h->sal.sensorType, s.type);
    EXPECT_EQ(h->sal.camera, cam);
    EXPECT_EQ(cam->sensorLayer, 1u);
    SalHandlerTable& t = handlers();
    EXPECT_EQ(t.SetTriggerMode != ZG_SetTriggerMode, s.ownTrigger);
    EXPECT_EQ(t.SetDefaultBlackShift != nullptr, s.blackShift);
    EXPECT_EQ(t.SetSensorSpecificStuff != nullptr, s.specific);
    EXPECT_EQ(t.UpdateCameraSettings, nullptr);
    EXPECT_EQ(t.reserved, nullptr);
    for (auto slot : {t.EnableSensor, t.StartStreaming, t.StopStreaming, t.StartAcquisition})
        EXPECT_NE(slot, nullptr);
    for (auto slot : {t.SetOffsetX, t.SetOffsetY, t.SetWidth, t.SetHeight})
        EXPECT_NE(slot, nullptr);
    EXPECT_EQ(h->sensorOps.DarkSideInfo, s.darkSide);
    EXPECT_EQ(h->sensorOps.PreProcess, zgPreProcess);
    EXPECT_EQ(h->sensorOps.SetMode, SAL_ZG_W5API_SetMode);
}

INSTANTIATE_TEST_SUITE_P(EveryModel, SlotMapTest, ::testing::ValuesIn(kSlotMaps),
                         [](const auto& info) { return std::string(info.param.model); });

// The data-rate handlers take their limit in bytes per second, the bandwidth limit in Mbit/s
// times 125000. 0x1FFFFFFF and 0x20000000 bytes/s are both 4294 Mbit/s (4294.967295 and
// 4294.967296, whole part), so they choose the same clock; the largest word (34359 Mbit/s)
// lies above what any of these sensors can carry at its highest clock (CMV2000 at most
// 2048 x 16 x 48 / 258 = 6096, CMV300 at most 2 x 640 x 16 x 43 / 325 = 2710, VITA1300 is
// held at 3180 Mbit/s), so it chooses the clock of a disabled limit.
class DataRateWordTest : public SalBed, public ::testing::WithParamInterface<const char*> {};

TEST_P(DataRateWordTest, LimitsAbove4294MbitPerSecondAreNotWrapped) {
    open(GetParam());
    ASSERT_EQ(handlers().EnableSensor(ctx()), kSalOk);
    struct Outcome {
        int32_t result;
        uint32_t clock;
    };
    auto apply = [&](int32_t enable, uint32_t bytesPerSecond) {
        const int32_t result = handlers().SetDataRate_Bps(ctx(), enable, bytesPerSecond);
        return Outcome{result, cam->pixelClockMHz};
    };
    const Outcome disabled = apply(0, 0);
    const Outcome below = apply(1, 0x1FFFFFFFu);
    const Outcome above = apply(1, 0x20000000u);
    EXPECT_EQ(above.result, below.result);
    EXPECT_EQ(above.clock, below.clock);
    const Outcome largest = apply(1, 0xFFFFFFFFu);
    EXPECT_EQ(largest.result, disabled.result);
    EXPECT_EQ(largest.clock, disabled.clock);
}

INSTANTIATE_TEST_SUITE_P(MaskingSensors, DataRateWordTest, ::testing::Values("U3V1", "U3C2", "U3C3"),
                         [](const auto& info) { return std::string(info.param); });

TEST_F(SalBed, UnknownSensorTypeLeavesOnlyDigitalIo) {
    open("U3E5");
    SAL_w5API_InitFtbl(h, 7);
    EXPECT_EQ(handlers().EnableSensor, nullptr);
    EXPECT_EQ(handlers().SetTriggerMode, ZG_SetTriggerMode);
    EXPECT_EQ(h->sal.sensorType, 7u);
    EXPECT_EQ(SAL_ZG_W5API_EnableSensor(h, cam), 1);
    EXPECT_EQ(SAL_ZG_W5API_StartVideoStream(h, 0, cam), 1);
    EXPECT_EQ(SAL_ZG_W5API_StopVideoStream(h), 1);
    EXPECT_EQ(SAL_SetSensorRegister(ctx(), 1, 1), kSalSensorType);
}

// --- Mode application ------------------------------------------------------------------------

TEST_F(SalBed, RegistersEightAndNineCarryTheSlotAndFormat) {
    open("U3E5");
    struct Case {
        int32_t rdo;
        uint32_t bits, packing;
        uint16_t reg8Low, reg9;
    };
    const Case cases[] = {{kRdo8Bit, 10, 0, 8, 17}, {0, 8, 0, 8, 1},  {0, 10, 1, 26, 34}, {0, 10, 0, 10, 2},
                          {0, 12, 0, 12, 3},        {0, 14, 1, 12, 3}, {0, 9, 0, 0, 0}};
    for (const Case& c : cases) {
        tXMODE entry{};
        entry.mode.dwRDO = c.rdo;
        entry.ringIndex = 0x5A;
        cam->sensor.sensorDataBits = c.bits;
        cam->dataPacking = c.packing;
        SetModeIndex(h, cam, entry);
        EXPECT_EQ(fpga(8), c.reg8Low == 0 ? 0 : (0x5A00 | c.reg8Low)) << c.bits;
        EXPECT_EQ(fpga(9), c.reg9) << c.bits;
    }
    cam->modeRingNext = 255;
    tXMODE entry{};
    SetModeIndex(h, cam, entry);
    EXPECT_EQ(cam->modeRingNext, 0u);
}

TEST_F(SalBed, SetModeRefusesBadArgumentsBeforeTouchingTheCamera) {
    open("U3E5");
    clearWrites();
    uint32_t next = cam->modeRingNext;
    struct Case {
        uint32_t mode, x, y, w, h;
    };
    const Case bad[] = {{1, 0, 0, 0, 0},   {0, 1, 0, 320, 240},          {0, 0, 0, 6, 240},
                        {0, 0, 0, 320, 5}, {0, 0, 0, 644, 240},          {0, 4, 0, 640, 240},
                        {0, 0, 2, 320, 480}, {0, 0xFFFFFFF0u, 0, 16, 16}, {0, 0, 0xFFFFFFF0u, 16, 16},
                        {99, 0, 0, 0, 0}};
    for (const Case& c : bad)
        EXPECT_EQ(SAL_ZG_W5API_SetMode(h, cam, 1000, c.mode, c.x, c.y, c.w, c.h, 0), ZA_ERR_INVALID_ARGUMENT)
            << c.mode << " " << c.x << " " << c.y << " " << c.w << " " << c.h;
    EXPECT_TRUE(writes().empty());
    EXPECT_EQ(cam->modeRingNext, next);
}

TEST_F(SalBed, ModeChangeProgramsTheWindowAndTheNextSlot) {
    open("U3E5");
    cam->modeRingNext = 255;
    cam->modeRing[254].exposureUs = 777;
    ASSERT_EQ(SAL_ZG_W5API_SetMode(h, cam, 5000, 0, 0, 0, 0, 0, 0), 0);
    // Width and height 0 take the mode's full size.
    EXPECT_EQ(cam->roiWidth, uint32_t(kWidth));
    EXPECT_EQ(cam->roiHeight, uint32_t(kHeight));
    EXPECT_EQ(cam->modeRingNext, 0u);
    EXPECT_EQ(fpga(8) >> 8, 255);
    const tXMODE& entry = cam->modeRing[255];
    EXPECT_EQ(entry.ringIndex, 255);
    EXPECT_EQ(entry.exposureUs, cam->exposure);
    EXPECT_EQ(lastWrite(kSensor, 21), kWidth);
    EXPECT_EQ(lastWrite(kSensor, 19), kHeight);
    int rows = lastWrite(kSensor, 14);
    EXPECT_GT(rows, 0);
    // Not acquiring: the stream stays stopped.
    EXPECT_EQ(fpga(2), 0);
    // The next change is prepared from entry 255 into entry 0.
    cam->modeRing[255].exposureUs = 4242;
    EXPECT_EQ(SAL_ZG_W5API_SetGain(h, cam, 0.0f), 0);
    EXPECT_EQ(cam->modeRingNext, 1u);
    EXPECT_EQ(cam->modeRing[0].exposureUs, 4242u);
    EXPECT_EQ(fpga(8) >> 8, 0);
}

TEST_F(SalBed, LiveExposureIsReadBackFromTheSensor) {
    open("U3E5");
    ASSERT_EQ(SAL_ZG_W5API_SetMode(h, cam, 1000, 0, 0, 0, 320, 240, 0), 0);
    int before = lastWrite(kSensor, 14);
    uint32_t next = cam->modeRingNext;
    ASSERT_EQ(SAL_ZG_W5API_SetExposure(h, cam, 20000), 0);
    int after = lastWrite(kSensor, 14);
    EXPECT_GT(after, before * 10);
    EXPECT_EQ(bed.sensorRegister(camera, 14), after);
    EXPECT_EQ(cam->sensor.currentMode.exposureUs, cam->exposure);
    EXPECT_EQ(cam->modeRingNext, (next + 1) % 256);
    // Direct update: nothing stopped or restarted, the ring still moves.
    cam->sensor.directUpdate = 1;
    clearWrites();
    ASSERT_EQ(SAL_ZG_W5API_SetExposure(h, cam, 30000), 0);
    EXPECT_EQ(lastWrite(kFpga, 2), -1);
    EXPECT_EQ(cam->modeRingNext, (next + 2) % 256);
}

TEST_F(SalBed, LiveGeometryChecksItsValues) {
    open("U3E5");
    ASSERT_EQ(SAL_ZG_W5API_SetMode(h, cam, 1000, 0, 0, 0, 320, 240, 0), 0);
    clearWrites();
    for (uint32_t w : {0u, 6u, 0xFFFFFFFCu})
        EXPECT_EQ(SAL_ZG_W5API_SetWidth(h, cam, w), ZA_ERR_INVALID_ARGUMENT) << w;
    for (uint32_t v : {0u, 5u, 0xFFFFFFFEu})
        EXPECT_EQ(SAL_ZG_W5API_SetHeight(h, cam, v), ZA_ERR_INVALID_ARGUMENT) << v;
    EXPECT_EQ(SAL_ZG_W5API_SetOffsetX(h, cam, 3), ZA_ERR_INVALID_ARGUMENT);
    EXPECT_TRUE(writes().empty());
    // Past the window: the handler refuses, the stream is restarted all the same.
    EXPECT_EQ(SAL_ZG_W5API_SetOffsetX(h, cam, 400), ZA_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(lastWrite(kFpga, 2), 91);
    ASSERT_EQ(SAL_ZG_W5API_SetWidth(h, cam, 400), 0);
    EXPECT_EQ(lastWrite(kSensor, 21), 400);
    EXPECT_EQ(SAL_GetWidth(ctx()), 400u);
}

// --- Failure paths on the virtual clock ---------------------------------------------------------

TEST_F(SalBed, Ev76ClockThatNeverLocksIsResetAndTheSequenceGoesOn) {
    open("U3E5", [](w5sim::SensorModel& m) { m.clockLocksAfterReads = 0; });
    uint64_t start = w5clock::MonotonicMs();
    EXPECT_EQ(SAL_ZG_W5API_EnableSensor(h, cam), 0);
    EXPECT_LE(w5clock::MonotonicMs() - start, 1200u);
    EXPECT_EQ(lastWrite(kFpga, 33), 170);
    EXPECT_EQ(lastWrite(kFpga, 32), 40 * 256 - 157);
    // The enable sequence as written, from register 57 on.
    auto sensor = writesTo(kSensor);
    ASSERT_GE(sensor.size(), 4u);
    EXPECT_EQ(sensor[0], (std::pair<unsigned, uint16_t>{8, 0x5C21}));
    EXPECT_EQ(sensor[1].first, 9u);
    EXPECT_EQ(sensor[2], (std::pair<unsigned, uint16_t>{57, 0x145A}));
    EXPECT_EQ(sensor[3], (std::pair<unsigned, uint16_t>{65, 0x9730}));
    EXPECT_EQ(sensor.back(), (std::pair<unsigned, uint16_t>{5, 0}));
}

TEST_F(SalBed, Ev76CalibrationAndRevisionChooseRegister70) {
    open("U3E5");
    cam->sensor.blackLevelOffset = 5; // calibrated, without calibrated offsets
    ASSERT_EQ(SAL_ZG_EV76C560_isAnyCalib(ctx()), 1u);
    // The simulated camera's hardware revision is 1: below 5.
    ASSERT_EQ(SAL_ZG_W5API_EnableSensor(h, cam), 0);
    EXPECT_EQ(lastWrite(kSensor, 65), 0x9703);
    EXPECT_EQ(lastWrite(kSensor, 70), 0x0300);
}

TEST_F(SalBed, Ev76WithoutProgrammableClockSkipsIt) {
    open("U3E5", [](w5sim::SensorModel& m) { m.clockProgrammable = false; });
    EXPECT_EQ(SAL_ZG_W5API_EnableSensor(h, cam), 0);
    EXPECT_EQ(lastWrite(kFpga, 32), -1);
    EXPECT_EQ(lastWrite(kSensor, 8), 0x5F21);
    // The data-rate handler stores the top clock without programming anything.
    EXPECT_EQ(handlers().SetDataRate_Bps(ctx(), 0, 0), kSalOk);
    EXPECT_EQ(cam->pixelClockMHz, 114u);
}

TEST_F(SalBed, Ev76StopNeverReportedGivesFourWithinItsBound) {
    open("U3E5", [](w5sim::SensorModel& m) { m.stopAfterReads = 0; });
    uint64_t start = w5clock::MonotonicMs();
    EXPECT_EQ(handlers().StopAcquisition(ctx(), 0), kSalDio);
    EXPECT_EQ(w5clock::MonotonicMs() - start, 3000u);
    withModel([](w5sim::SensorModel& m) { return m.stopAfterReads = 300; });
    EXPECT_EQ(handlers().StopAcquisition(ctx(), 0), kSalOk);
    EXPECT_EQ(SAL_ZG_W5API_StopVideoStream(h), 0);
}

TEST_F(SalBed, Cmv2000TrainingFailsThenSucceeds) {
    open("U3C2", [](w5sim::SensorModel& m) { m.trainingSucceedsOn = 3; });
    EXPECT_EQ(handlers().EnableSensor(ctx()), kSalOk);
    EXPECT_EQ(withModel([](w5sim::SensorModel& m) { return m.trainingRuns; }), 3u);
    EXPECT_EQ(lastWrite(kFpga, 104), 1);
    EXPECT_EQ(lastWrite(kFpga, 96), 0); // out of reset
}

TEST_F(SalBed, Cmv2000TrainingThatNeverFinishesOrClockWithoutLockFails) {
    open("U3C2", [](w5sim::SensorModel& m) { m.trainingSucceedsOn = 0; });
    EXPECT_EQ(handlers().EnableSensor(ctx()), kSalDio);
    EXPECT_EQ(SAL_ZG_W5API_EnableSensor(h, cam), ZA_ERR_TRIGGER);
    withModel([](w5sim::SensorModel& m) { return m.clockLocksAfterReads = 0; });
    uint64_t start = w5clock::MonotonicMs();
    EXPECT_EQ(handlers().EnableSensor(ctx()), kSalDio);
    EXPECT_LE(w5clock::MonotonicMs() - start, 1600u);
    // The camera works again once the chip behaves.
    withModel([](w5sim::SensorModel& m) {
        m.clockLocksAfterReads = 1;
        return m.trainingSucceedsOn = 1;
    });
    EXPECT_EQ(handlers().EnableSensor(ctx()), kSalOk);
}

TEST_F(SalBed, Cmv2000BitSlipsAloneDoNotFailTheLastAttempt) {
    open("U3C2", [](w5sim::SensorModel& m) { m.slipsT = 0x0123; });
    EXPECT_EQ(handlers().EnableSensor(ctx()), kSalOk);
    EXPECT_EQ(withModel([](w5sim::SensorModel& m) { return m.trainingRuns; }), 5u);
}

TEST_F(SalBed, Cmv300TrainsUpToSixTimes) {
    open("U3C3", [](w5sim::SensorModel& m) { m.trainingSucceedsOn = 6; });
    EXPECT_EQ(handlers().EnableSensor(ctx()), kSalOk);
    EXPECT_EQ(lastWrite(kSensor, 100), 118); // no table, 40 MHz
    withModel([](w5sim::SensorModel& m) {
        m.trainingRuns = 0;
        return m.trainingSucceedsOn = 0;
    });
    EXPECT_EQ(handlers().EnableSensor(ctx()), kSalDio);
    // Without calibration, a clock outside 38..43 MHz becomes the default.
    cam->pixelClockMHz = 45;
    withModel([](w5sim::SensorModel& m) { return m.trainingSucceedsOn = 1; });
    EXPECT_EQ(handlers().EnableSensor(ctx()), kSalOk);
    EXPECT_EQ(cam->pixelClockMHz, 40u);
    EXPECT_EQ(lastWrite(kFpga, 32), 40 * 256 - 157);
}

TEST_F(SalBed, VitaWithoutPllLockFails) {
    open("U3V1", [](w5sim::SensorModel& m) { m.pllLocks = false; });
    EXPECT_EQ(handlers().EnableSensor(ctx()), kSalDio);
    withModel([](w5sim::SensorModel& m) { return m.pllLocks = true; });
    EXPECT_EQ(handlers().EnableSensor(ctx()), kSalOk);
    // The sequencer program is uploaded, register 398 skipped.
    EXPECT_EQ(lastWrite(kSensor, 446), 0x0100);
    EXPECT_EQ(lastWrite(kSensor, 398), -1);
    cam->pixelClockMHz = 20;
    EXPECT_EQ(handlers().EnableSensor(ctx()), kSalOk);
    EXPECT_EQ(lastWrite(kFpga, 32), 25 * 256 - 157);
}

TEST_F(SalBed, RegisterFaultIsReported) {
    open("U3E5");
    withModel([](w5sim::SensorModel& m) {
        m.faults.push_back({true, 57, 1});
        return 0;
    });
    EXPECT_EQ(handlers().EnableSensor(ctx()), kSalRegister);
    EXPECT_EQ(handlers().EnableSensor(ctx()), kSalOk);
}

// A failed access of the clock generator's registers in each enable sequence: the EV76C5x0 and
// CMV300 sequences end with the register's status at once, the CMV2000's ignores its register
// results and only the lock counts, the VITA1300's collects them and goes on.
struct ClockFaultCase {
    const char* model;
    unsigned reg;        // FPGA register 32 (word), 33 (command) or 34 (lock)
    unsigned passing;    // accesses of it in the sequence before the one that fails
    int32_t result;      // of the enable sequence
    bool commandWritten; // 33 = 240 after the failed access
};

void PrintTo(const ClockFaultCase& c, std::ostream* os) {
    *os << c.model << " register " << c.reg;
}

const ClockFaultCase kClockFaults[] = {
    {"U3E5", 32, 0, kSalRegister, false},
    {"U3E5", 33, 0, kSalRegister, false},
    {"U3E5", 34, 1, kSalRegister, true}, // the first status read after the presence check
    {"U3C3", 32, 0, kSalRegister, false},
    {"U3C3", 33, 0, kSalRegister, false},
    {"U3C3", 34, 0, kSalRegister, true},
    // Without its clock word the generator has nothing to lock to.
    {"U3C2", 32, 0, kSalDio, true},
    {"U3V1", 32, 0, kSalRegister, true},
};

class ClockFaultTest : public SalBed, public ::testing::WithParamInterface<ClockFaultCase> {};

TEST_P(ClockFaultTest, EndsOrGoesOnAsTheDriverDoes) {
    const ClockFaultCase& c = GetParam();
    open(c.model);
    withModel([&](w5sim::SensorModel& m) {
        m.faults.push_back({false, c.reg, m.accesses[{false, c.reg}] + c.passing + 1});
        return 0;
    });
    clearWrites();
    EXPECT_EQ(handlers().EnableSensor(ctx()), c.result);
    EXPECT_EQ(lastWrite(kFpga, 33) == 240, c.commandWritten);
}

INSTANTIATE_TEST_SUITE_P(Drivers, ClockFaultTest, ::testing::ValuesIn(kClockFaults), [](const auto& info) {
    return std::string(info.param.model) + "_" + std::to_string(info.param.reg);
});

using Writes = std::vector<std::pair<unsigned, uint16_t>>;

// The sensor registers each enable sequence writes on a camera that behaves, at 40 MHz without
// calibration: CMV2000 one training at 40 MHz (ADC 49, the integer part of 40 * -0.367 + 63.85),
// CMV300 with PLL 0xBB and ADC 118; VITA1300 monochrome, its 86-register upload between PLL check
// and the last two writes.
struct EnableCase {
    const char* model;
    Writes head;   // the first writes, in order
    Writes tail;   // the last writes, in order
    size_t count;  // of all sensor writes
};

void PrintTo(const EnableCase& c, std::ostream* os) {
    *os << c.model;
}

const EnableCase kEnableCases[] = {
    {"U3C2",
     {{117, 8}, {111, 1}, {112, 0}, {114, 0}, {116, 217}, {72, 1}, {80, 85}, {81, 85}, {82, 7}, {103, 49}},
     {{74, 0}, {77, 0}, {86, 14}, {87, 12}, {84, 4}, {85, 1}, {88, 64}, {91, 64}, {94, 101}, {98, 109},
      {99, 109}, {95, 106}, {123, 98}, {40, 2}, {118, 4}, {41, 4}, {70, 1}, {71, 0}},
     28},
    {"U3C3",
     {{68, 0}, {81, 126}, {82, 96}, {83, 0xBB}},
     {{65, 3}, {106, 90}, {107, 110}, {108, 91}, {109, 82}, {110, 80}, {117, 91}, {101, 194}, {102, 34},
      {103, 68}, {58, 16}, {66, 32}, {55, 1}, {56, 0}, {100, 118}},
     19},
    {"U3V1",
     {{2, 0}, {32, 0x2004}, {20, 0}, {17, 0x2113}, {26, 0x2280}, {27, 0x3D2D}, {8, 0}, {16, 3}, {9, 0},
      {32, 0x2006}, {34, 1}},
     {{32, 0x2007}, {10, 0}, {64, 1}, {72, 0x0203}, {40, 3}, {48, 1}, {112, 7}, {128, 0x430A}, {192, 0x840}},
     8 + 86 + 2},
};

class EnableTest : public SalBed, public ::testing::WithParamInterface<EnableCase> {};

TEST_P(EnableTest, SequenceAsWritten) {
    const EnableCase& c = GetParam();
    open(c.model);
    clearWrites();
    ASSERT_EQ(handlers().EnableSensor(ctx()), kSalOk);
    Writes got = writesTo(kSensor);
    ASSERT_EQ(got.size(), c.count);
    EXPECT_EQ(Writes(got.begin(), got.begin() + ptrdiff_t(c.head.size())), c.head);
    EXPECT_EQ(Writes(got.end() - ptrdiff_t(c.tail.size()), got.end()), c.tail);
    EXPECT_EQ(lastWrite(kFpga, 32), 40 * 256 - 157);
    EXPECT_EQ(lastWrite(kFpga, 33), 240);
}

INSTANTIATE_TEST_SUITE_P(Drivers, EnableTest, ::testing::ValuesIn(kEnableCases),
                         [](const auto& info) { return std::string(info.param.model); });

// --- Triggers and digital I/O -------------------------------------------------------------------

struct TriggerCase {
    const char* model;
    uint32_t triggerMode, selector, timingMode, inverted, burst;
    float fps;
    int32_t result;
    int reg3Top, reg98, reg99, reg100, reg101, reg102; // -1: not written
};
const TriggerCase kTriggers[] = {
    {"U3E5", 0, 0, 0, 0, 0, 10, 0, 0x0000, 0x0000, 0, -1, -1, 0},
    {"U3E5", 1, 0, 0, 1, 0, 10, 0, 0xE000, 0x0000, 0, -1, -1, 0},
    {"U3E5", 2, 1, 0, 0, 0, 10, 0, 0x2000, -1, 0, -1, -1, -1},
    {"U3C2", 1, 1, 0, 0, 0, 10, 0, 0x2000, 0x0100, 0, -1, -1, 0},
    {"U3E5", 4, 2, 0, 0, 7, 10, 0, 0x0000, 0x0000, 17, -1, -1, 7},
    // A burst past the register's range is refused and reported; the rest is written.
    {"U3E5", 0, 2, 0, 0, 4096, 10, 1, 0x0000, 0x0000, 17, -1, -1, -1},
    {"U3E5", 0, 0, 1, 0, 0, 1, 0, 0x0000, 0x0000, 1, 100000000 & 0xFFFF, 1525, 0},
    {"U3E5", 0, 4, 0, 0, 0, 10, 1, -1, -1, -1, -1, -1, -1},
    {"U3E7", 0, 4, 0, 0, 0, 10, 0, 0x0000, 0x0200, 0, -1, -1, 0},
    // The VITA1300 without a fixed frame rate takes its exposure from the trigger: programmed,
    // not refused (a refusal left the registers set and the selector undone above the layer).
    {"U3V1", 1, 1, 0, 0, 0, 10, 0, 0x2000, 0x0100, 0, -1, -1, -1},
    {"U3V1", 1, 2, 1, 0, 5000, 1, 1, 0xA000, 0x0000, 1, 100000000 & 0xFFFF, 1525, -1},
};

class TriggerTest : public SalBed, public ::testing::WithParamInterface<TriggerCase> {};

TEST_P(TriggerTest, ModeSelectorAndTimingGiveTheFpgaRegisters) {
    const TriggerCase& c = GetParam();
    open(c.model);
    cam->sensor.triggerMode = c.triggerMode;
    cam->qv.trigger_selector = int32_t(c.selector);
    cam->qv.acq_timing_mode = int32_t(c.timingMode);
    cam->sensor.triggerInverted = c.inverted;
    cam->qv.frame_burst_count = int32_t(c.burst);
    cam->requestedFps = c.fps;
    clearWrites();
    EXPECT_EQ(handlers().SetTriggerMode(ctx()), c.result);
    int reg3 = lastWrite(kFpga, 3);
    EXPECT_EQ(reg3 < 0 ? -1 : reg3 & 0xE000, c.reg3Top);
    int reg98 = lastWrite(kFpga, 98);
    EXPECT_EQ(reg98 < 0 ? -1 : reg98 & 0x300, c.reg98);
    EXPECT_EQ(lastWrite(kFpga, 99), c.reg99);
    EXPECT_EQ(lastWrite(kFpga, 100), c.reg100);
    EXPECT_EQ(lastWrite(kFpga, 101), c.reg101);
    EXPECT_EQ(lastWrite(kFpga, 102), c.reg102);
}

INSTANTIATE_TEST_SUITE_P(Table, TriggerTest, ::testing::ValuesIn(kTriggers), [](const auto& info) {
    const TriggerCase& c = info.param;
    return std::string(c.model) + "_mode" + std::to_string(c.triggerMode) + "_selector" + std::to_string(c.selector) +
           "_timing" + std::to_string(c.timingMode) + "_" + std::to_string(info.index);
});

TEST_F(SalBed, GpioCodesReachRegisterThree) {
    open("U3E5");
    bed.setFpgaRegister(camera, 3, 0);
    EXPECT_EQ(SAL_W5API_SetGPIO(h, cam, 1, 1), 0);
    EXPECT_EQ(fpga(3), 0x80); // only the level
    EXPECT_EQ(SAL_W5API_SetGPIO(h, cam, 1, 10), 0);
    EXPECT_EQ(fpga(3) & 0x71, 0x41); // source 4, inverted
    EXPECT_EQ(SAL_W5API_SetGPIO(h, cam, 1, 4), 0);
    EXPECT_EQ(cam->sensor.gpiMode[0], 4u);
    EXPECT_EQ(cam->sensor.gpoMode[0], 10u);
    EXPECT_EQ(SAL_W5API_SetGPIO(h, cam, 1, 2), ZA_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(SAL_W5API_SetGPIO(h, cam, 2, 1), ZA_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(SAL_W5API_SetGPIO(h, cam, 1, 13), ZA_ERR_INVALID_ARGUMENT);
    uint32_t modes = 0, level = 9;
    withModel([](w5sim::SensorModel& m) { return m.inputLevel = true; });
    EXPECT_EQ(SAL_W5API_GetGPIO(h, cam, 1, &modes, &level), 0);
    EXPECT_EQ(modes, 4u << 16 | 10u);
    EXPECT_EQ(level, 1u);
    EXPECT_EQ(SAL_W5API_GetGPIO(h, cam, 2, &modes, &level), ZA_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(SAL_W5API_GetGPIO(h, cam, UINT32_MAX, &modes, &level), 0);
    EXPECT_EQ(level, 0u); // no acquisition: no field
}

TEST_F(SalBed, LedsAndSoftwareTrigger) {
    open("U3E5");
    struct Case {
        uint32_t led, state;
        int32_t result;
        uint16_t reg7;
    };
    bed.setFpgaRegister(camera, 7, 0);
    const Case cases[] = {{1, 1, 0, 0x0010}, {2, 2, 0, 0x0310}, {1, 2, 0, 0x0313},
                          {1, 0, 0, 0x0300}, {3, 1, 1, 0x0300}, {2, 3, 1, 0x0300}};
    for (const Case& c : cases) {
        EXPECT_EQ(handlers().SetLEDState(ctx(), c.led, c.state), c.result);
        EXPECT_EQ(fpga(7), c.reg7) << c.led << " " << c.state;
    }
    EXPECT_EQ(SAL_W5API_PingTrigger(h, cam), 0);
    EXPECT_EQ(fpga(4), 1);
    withModel([](w5sim::SensorModel& m) { return m.triggerBusy = true; });
    EXPECT_EQ(SAL_W5API_PingTrigger(h, cam), ZA_ERR_TRIGGER);
}

// --- Hostile inputs per driver ------------------------------------------------------------------

class HostileTest : public SalBed, public ::testing::WithParamInterface<const char*> {};

TEST_P(HostileTest, RefusedCleanly) {
    open(GetParam());
    SalHandlerTable& t = handlers();
    constexpr uint32_t kHuge = 0xFFFFFFF0u;
    EXPECT_NE(t.SetOffsetX(ctx(), kHuge), kSalOk);
    EXPECT_NE(t.SetOffsetY(ctx(), kHuge), kSalOk);
    EXPECT_NE(t.SetWidth(ctx(), kHuge), kSalOk);
    EXPECT_NE(t.SetExposure(ctx(), 0xFFFFFFFFu), kSalOk);
    for (float g : {std::numeric_limits<float>::quiet_NaN(), -1.0f, 0.0f, 1e30f, std::numeric_limits<float>::infinity()})
        t.SetGain(ctx(), g);
    float fps = 0, fpsMax = 0;
    cam->pixelClockMHz = 0;
    EXPECT_NE(t.SetExposure(ctx(), 1000), kSalOk);
    EXPECT_EQ(t.GetFPS(ctx(), &fps, &fpsMax), kSalOk);
    cam->pixelClockMHz = 40;
    cam->sensor.currentMode.columns = 0;
    cam->sensor.currentMode.lines = 0;
    t.SetDataRate_Bps(ctx(), 1, 0xFFFFFFFFu);
    t.GetFPS(ctx(), &fps, &fpsMax);
    // A fixed frame rate that is not positive has no period: refused before any division.
    cam->qv.acq_timing_mode = 1;
    for (float rate : {0.0f, -5.0f, std::numeric_limits<float>::quiet_NaN(), 1e30f}) {
        cam->requestedFps = rate;
        clearWrites();
        EXPECT_EQ(t.SetTriggerMode(ctx()), kSalInvalid) << rate;
        EXPECT_EQ(lastWrite(kFpga, 100), -1) << rate;
        EXPECT_EQ(lastWrite(kFpga, 101), -1) << rate;
    }
    cam->requestedFps = 0.1f; // ten seconds: more than the period registers hold, cut to the longest
    EXPECT_EQ(SAL_GetAcqFramePeriodNanoSec(ctx()), UINT32_MAX);
    cam->requestedFps = 10.0f;
    cam->sensor.calibFreq[0] = 30;
    cam->sensor.calibFreq[1] = 50;
    cam->sensor.calibFreq[3] = 0; // a step of 0
    cam->sensor.calibCount = 1000;
    EXPECT_EQ(SalCalibEntry(ctx(), 40), nullptr);
    cam->sensor.calibFreq[3] = 1;
    cam->sensor.calibCount = 3;
    EXPECT_EQ(SalCalibEntry(ctx(), 49), nullptr); // past the table
    uint8_t packet[4] = {};
    EXPECT_EQ(SAL_FX3_MCU_SendCommand(h, 1, nullptr, 0, packet, sizeof packet), 1);
    // Extension values past their ranges: slopes above 100 %, knee points of either sign, every
    // lin-log bit, flips, trigger mode and selector out of range.
    SensorCameraWords& s = cam->sensor;
    s.hdrEnable = 1;
    s.hdrSlope1 = s.hdrSlope2 = 255;
    s.kneePoint1 = 0xFFFF;
    s.kneePoint2 = 0x80;
    s.linLog = 0xFFFF;
    s.verticalFlip = s.horizontalFlip = 0xFFFFFFFFu;
    s.triggerMode = 4;
    cam->qv.trigger_selector = -1;
    cam->qv.frame_burst_count = -1;
    cam->sensor.currentMode.columns = 64;
    cam->sensor.currentMode.lines = 64;
    t.SetExposure(ctx(), 1000);
    t.SetExposure(ctx(), 1000000);
    if (t.SetSensorSpecificStuff) t.SetSensorSpecificStuff(ctx());
    if (t.SetDefaultBlackShift) t.SetDefaultBlackShift(ctx());
    t.SetTriggerMode(ctx());
    t.SoftwareTrigger(ctx(), 1);
    const uint8_t factors[4] = {255, 0, 255, 0};
    t.SetDownsampling(ctx(), factors); // the EV76 sensors take any: their subsampling is one switch
    EXPECT_EQ(t.SetLEDState(ctx(), 3, 1), kSalInvalid);
    EXPECT_EQ(t.SetLEDState(ctx(), 1, 3), kSalInvalid);
    EXPECT_EQ(t.SetOutputSource(ctx(), 0, 6), kSalInvalid);
    EXPECT_EQ(SAL_W5API_SetGPIO(h, cam, 1, 13), ZA_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(SAL_W5API_SetGPIO(h, cam, 0, 1), ZA_ERR_INVALID_ARGUMENT);
    uint32_t modes = 0, level = 0;
    EXPECT_EQ(SAL_W5API_GetGPIO(h, cam, 2, &modes, &level), ZA_ERR_INVALID_ARGUMENT);
    EXPECT_TRUE(withModel([](w5sim::SensorModel& m) { return m.deviceErrors; }).empty());
}

INSTANTIATE_TEST_SUITE_P(EveryDriver, HostileTest, ::testing::Values("U3V1", "U3E5", "U3E7", "U3C2", "U3C3"));

// --- Dark-side estimators -------------------------------------------------------------------------

struct EvDark {
    uint32_t threshold, exposureUs, depth;
    double level;
};

TEST_F(SalBed, Ev76DarkSideFollowsTheCalibrationLines) {
    open("U3E5");
    tFLW frame{};
    auto level = [&](uint32_t exposureUs, uint32_t depth) {
        frame.fields[0].flags = depth;
        frame.fields[0].xmode.exposureUs = exposureUs;
        frame.statistics[0] = -1;
        zgDarkSideInfoEV(h, cam, &frame);
        return frame.statistics[0];
    };
    EXPECT_EQ(level(5000, 10), 0.0); // no calibration
    cam->sensor.darkOffset1150 = 100;
    cam->sensor.darkOffset1099 = 200;
    cam->sensor.exposureThreshold = 5000;
    const EvDark cases[] = {{5000, 999, 10, 100},  {5000, 1000, 10, 100}, {5000, 4999, 10, 199},
                            {5000, 5000, 10, 200}, {5000, 5000, 8, 50},   {5000, 5000, 12, 800},
                            {5000, 5000, 14, 800}, {5000, 5000, 9, -1}};
    for (const EvDark& c : cases)
        EXPECT_DOUBLE_EQ(level(c.exposureUs, c.depth), c.level) << c.exposureUs << " " << c.depth;
    // Falling line without threshold.
    cam->sensor.exposureThreshold = 0;
    cam->sensor.darkOffset1088 = 300;
    cam->sensor.darkOffset1089 = 100;
    EXPECT_DOUBLE_EQ(level(990000, 10), 100);
    EXPECT_DOUBLE_EQ(level(500, 10), 300);
}

TEST_F(SalBed, CmvAndVitaDarkSideUseTheCachedTemperature) {
    open("U3C2");
    static int reads = 0;
    reads = 0;
    h->familyHooks.readTemperature = [](DeviceHandle*, float* a, float* b) -> int32_t {
        ++reads;
        *a = *b = 40.0f;
        return 0;
    };
    tFLW frame{};
    frame.fields[0].flags = 8;
    frame.fields[0].xmode.exposure = 0.01;
    frame.fields[0].timeStamp = 1000000;
    cam->pixelClockMHz = 25;
    zgDarkSideInfoCMV2(h, cam, &frame);
    double at25 = frame.statistics[0];
    frame.fields[0].timeStamp = 1400000;
    zgDarkSideInfoCMV2(h, cam, &frame);
    EXPECT_EQ(reads, 1);
    EXPECT_DOUBLE_EQ(frame.statistics[0], at25);
    // At 40 C the 25-MHz model gives 3; b25 = (5 / 200000) * 10000 - 2 = -1.75, clamped to 0.
    EXPECT_DOUBLE_EQ(at25, 0.0);
    frame.fields[0].xmode.exposure = 1.0;
    frame.fields[0].flags = 10;
    frame.fields[0].timeStamp = 2000000;
    zgDarkSideInfoCMV2(h, cam, &frame);
    EXPECT_EQ(reads, 2);
    EXPECT_DOUBLE_EQ(frame.statistics[0], 4.0 * 23); // (5/200000 * 1e6 - 2) = 23 in 8-bit units
    frame.fields[0].xmode.exposure = 1000.0;
    zgDarkSideInfoCMV2(h, cam, &frame);
    EXPECT_DOUBLE_EQ(frame.statistics[0], 4.0 * 255);
    frame.fields[0].flags = 12;
    frame.fields[0].xmode.exposure = 0;
    zgDarkSideInfoVITA1300(h, cam, &frame);
    EXPECT_NEAR(frame.statistics[0], 130 - 0.6 * 40, 1e-9);
    frame.fields[0].xmode.gainDb = 0;
    zgDarkSideInfoCMV300(h, cam, &frame);
    EXPECT_DOUBLE_EQ(frame.statistics[0], 8 + 10 * 2);
}

// One frame a case, each half a second of frame time after the last, so the temperature
// hook is read for every case.
struct DarkBed : SalBed {
    static inline float temperature = 0;
    tFLW frame{};
    double stamp = 0;

    void openCmv2() {
        open("U3C2");
        h->familyHooks.readTemperature = [](DeviceHandle*, float* a, float* b) -> int32_t {
            *a = *b = temperature;
            return 0;
        };
    }
    double level(int32_t (*estimator)(DeviceHandle*, _CAMERA*, tFLW*), float celsius, double gainDb,
                 double exposureS, uint32_t depth) {
        temperature = celsius;
        stamp += 1000000;
        frame.fields[0].flags = depth;
        frame.fields[0].xmode.gainDb = gainDb;
        frame.fields[0].xmode.exposure = exposureS;
        frame.fields[0].timeStamp = stamp;
        frame.statistics[0] = -1;
        estimator(h, cam, &frame);
        return frame.statistics[0];
    }
};

struct DarkCase {
    float celsius;
    double gainDb, exposureS;
    uint32_t clockMHz, depth;
    double level;
};

TEST_F(DarkBed, Cmv2000Estimates) {
    openCmv2();
    // At 40 C the 25-MHz model gives 23 and the 48-MHz model 25 for one second; at 42 C the
    // 25-MHz model gives 30.594 and each gain step adds its factor times 5.
    const DarkCase cases[] = {
        {40, 0, 1, 25, 8, 23},      {40, 0, 1, 48, 10, 100},   {40, 0, 1, 36, 12, 23 * 16}, // 23.96 between
        {40, 0, 1, 20, 8, 23},      {40, 0, 1, 4, 8, 26},      {40, 0, 1, 25, 9, -1},
        {50, 3, 1, 25, 8, 113},     {60, -1, 0.5, 48, 14, 96 * 16},                         // 113.48, 96.7
        {40, 6, 10, 25, 10, 1020},  {50, 3, 0.01, 25, 8, 0},                                // clamped to 255 and 0
        {42, -0.75, 1, 25, 8, 23},  {42, 0.59, 1, 25, 8, 30},  {42, 0.6, 1, 25, 8, 37},
        {42, 1.99, 1, 25, 8, 37},   {42, 2, 1, 25, 8, 43},     {42, 3.5, 1, 25, 8, 44},
        {42, 5.2, 1, 25, 8, 58},    {std::numeric_limits<float>::quiet_NaN(), 0, 1, 25, 8, 0},
    };
    for (const DarkCase& c : cases) {
        cam->pixelClockMHz = c.clockMHz;
        EXPECT_DOUBLE_EQ(level(zgDarkSideInfoCMV2, c.celsius, c.gainDb, c.exposureS, c.depth), c.level)
            << c.celsius << " C, " << c.gainDb << " dB, " << c.exposureS << " s, " << c.clockMHz << " MHz, "
            << c.depth << " bits";
    }
    // The calibration floats count only when all four are present: K0 = 4 and K1 = 2^-16 make
    // 25 + 15.26 + (4 - 2).
    cam->pixelClockMHz = 25;
    cam->sensor.calibFloat[0] = 4;
    cam->sensor.calibFloat[1] = 1.0f / 65536;
    cam->sensor.calibFloatMask = 7;
    EXPECT_DOUBLE_EQ(level(zgDarkSideInfoCMV2, 40, 0, 1, 8), 23);
    cam->sensor.calibFloatMask = 15;
    EXPECT_DOUBLE_EQ(level(zgDarkSideInfoCMV2, 40, 0, 1, 8), 42);
}

TEST_F(DarkBed, Vita1300Estimates) {
    openCmv2();
    const DarkCase cases[] = {
        {45, 0, 2, 0, 8, 2e-6 + 8.36 - 0.043 * 45},
        {40, 0, 0.35, 0, 10, 0.35 / 100000 / 3.5 + 33.4 - 0.15 * 40},
        {50.6f, 0, 1, 0, 12, 4.0 / 100000 + 130 - 0.6 * 50.6},
        {50.6f, 0, 1, 0, 14, 4.0 / 100000 + 130 - 0.6 * 50.6},
        {40, 0, 1, 0, 9, -1},
    };
    for (const DarkCase& c : cases)
        EXPECT_NEAR(level(zgDarkSideInfoVITA1300, c.celsius, c.gainDb, c.exposureS, c.depth), c.level, 1e-4)
            << c.celsius << " C, " << c.depth << " bits";
}

TEST_F(DarkBed, Cmv300Estimates) {
    openCmv2();
    // At 24 C and 1000 us: A = o + m * s, the exposure term below 1; the gain steps' limits.
    const DarkCase cases[] = {
        {24, -2.5, 0.001, 0, 12, 8},   {24, -2.4, 0.001, 0, 12, 18},  {24, -0.75, 0.001, 0, 12, 28},
        {24, 0.7, 0.001, 0, 12, 38},   {24, 1.93, 0.001, 0, 12, 45},  {24, 3.52, 0.001, 0, 12, 65},
        {24, 5.26, 0.001, 0, 12, 85},  {24, 6.71, 0.001, 0, 12, 105}, {24, 4, 0.001, 0, 10, 16},
        {24, 4, 0.001, 0, 8, 4},       {24, 4, 0.001, 0, 14, 65},     {24, 4, 0.001, 0, 9, -1},
        {24, 1, 0.01, 0, 12, 103},   // past 1500 us: 46.37 + 3 * 18.82 + 0.73
        {24, 7, 0.1, 0, 12, 304},    // -30 + 7 * 45.84 + 13.9
        {34, 0, 1, 0, 12, 359},      // 76.30 + 2 * 25.72 + 231.88
    };
    for (const DarkCase& c : cases)
        EXPECT_DOUBLE_EQ(level(zgDarkSideInfoCMV300, c.celsius, c.gainDb, c.exposureS, c.depth), c.level)
            << c.celsius << " C, " << c.gainDb << " dB, " << c.exposureS << " s, " << c.depth << " bits";
}

} // namespace
} // namespace saltest

namespace saltest {
namespace {

// --- Call order of mode application and stream start ---------------------------------------------

std::vector<std::string> calls;

template <size_t N> struct Name {
    char text[N];
    constexpr Name(const char (&s)[N]) {
        std::copy_n(s, N, text);
    }
};
template <Name n> int32_t Record(SAL_ctx_t*) {
    calls.push_back(n.text);
    return 0;
}
template <Name n> int32_t RecordValue(SAL_ctx_t*, uint32_t) {
    calls.push_back(n.text);
    return 0;
}

TEST_F(SalBed, ModeApplicationCallsTheHandlersInOrder) {
    open("U3E5");
    SalHandlerTable& t = handlers();
    t.StopAcquisition = [](SAL_ctx_t*, int32_t) -> int32_t {
        calls.push_back("StopAcquisition");
        return 0;
    };
    t.StopStreaming = Record<"StopStreaming">;
    t.SetOffsetX = RecordValue<"SetOffsetX">;
    t.SetOffsetY = RecordValue<"SetOffsetY">;
    t.SetWidth = RecordValue<"SetWidth">;
    t.SetHeight = RecordValue<"SetHeight">;
    t.SetDataRate_Bps = [](SAL_ctx_t*, int32_t, uint32_t) -> int32_t {
        calls.push_back("SetDataRate_Bps");
        return 0;
    };
    t.SetSensorSpecificStuff = Record<"SetSensorSpecificStuff">;
    t.SetDownsampling = [](SAL_ctx_t*, const uint8_t*) -> int32_t {
        calls.push_back("SetDownsampling");
        return 0;
    };
    t.SetExposure = RecordValue<"SetExposure">;
    t.SetGain = [](SAL_ctx_t*, float) -> int32_t {
        calls.push_back("SetGain");
        return 0;
    };
    t.SetDefaultBlackShift = Record<"SetDefaultBlackShift">;
    t.SetOutputState = [](SAL_ctx_t*, uint32_t, int32_t) -> int32_t {
        calls.push_back("SetOutputState");
        return 0;
    };
    t.SetOutputSource = [](SAL_ctx_t*, uint32_t, uint32_t) -> int32_t {
        calls.push_back("SetOutputSource");
        return 0;
    };
    t.SetOutputInverter = [](SAL_ctx_t*, uint32_t, int32_t) -> int32_t {
        calls.push_back("SetOutputInverter");
        return 0;
    };
    t.SetTriggerMode = Record<"SetTriggerMode">;
    t.GetFPS = [](SAL_ctx_t*, float* fps, float* fpsMax) -> int32_t {
        calls.push_back("GetFPS");
        *fps = 10, *fpsMax = 20;
        return 0;
    };
    t.StartStreaming = Record<"StartStreaming">;
    t.StartAcquisition = Record<"StartAcquisition">;
    cam->acquisitionRunning = 1;
    calls.clear();
    ASSERT_EQ(SAL_ZG_W5API_SetMode(h, cam, 1000, 0, 0, 0, 320, 240, 0), 0);
    const std::vector<std::string> expected = {
        "StopAcquisition", "StopStreaming",   "SetOffsetX",      "SetOffsetY",           "SetWidth",
        "SetHeight",       "SetDataRate_Bps", "SetSensorSpecificStuff", "SetDownsampling", "SetExposure",
        "SetGain",         "SetDefaultBlackShift", "SetOutputState", "SetOutputSource", "SetOutputInverter",
        "SetTriggerMode",  "GetFPS",          "StartStreaming",  "StartAcquisition"};
    EXPECT_EQ(calls, expected);
    // The frame rate the handler gave, as periods.
    EXPECT_FLOAT_EQ(std::bit_cast<float>(cam->modeTiming[3]), 0.1f);
    EXPECT_FLOAT_EQ(std::bit_cast<float>(cam->modeTimingMax[0]), 0.05f);
    EXPECT_FLOAT_EQ(cam->requestedFps, 10.0f);
    calls.clear();
    EXPECT_EQ(SAL_ZG_W5API_StartVideoStream(h, 0, cam), 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"SetTriggerMode", "StartStreaming", "StartAcquisition"}));
}

class StreamingModeTest : public SalBed, public ::testing::WithParamInterface<const char*> {};

TEST_P(StreamingModeTest, NewSlotIsStampedBeforeTheRestart) {
    // Capability 2: the FPGA crops columns of the CMV sensors.
    open(GetParam(), [](w5sim::SensorModel& m) { m.capabilityBits = 0x0400; });
    ASSERT_EQ(handlers().EnableSensor(ctx()), kSalOk);
    cam->busSpeedLimit = 3000; // Mbit/s: every mode fits
    cam->acquisitionRunning = 1;
    ASSERT_EQ(SAL_ZG_W5API_SetMode(h, cam, 1000, 0, 0, 0, 320, 240, 0), 0);
    clearWrites();
    uint32_t slot = cam->modeRingNext;
    ASSERT_EQ(SAL_ZG_W5API_SetMode(h, cam, 2000, 0, 0, 0, 640, 480, 0), 0);
    auto fpgaWrites = writesTo(kFpga);
    auto at = [&](unsigned reg, int value) {
        for (size_t i = 0; i < fpgaWrites.size(); ++i)
            if (fpgaWrites[i].first == reg && (value < 0 || fpgaWrites[i].second == value)) return int(i);
        return -1;
    };
    int stop = at(2, 0), stamp = at(8, -1), restart = at(2, 91);
    ASSERT_GE(stop, 0);
    ASSERT_GE(stamp, 0);
    ASSERT_GE(restart, 0);
    EXPECT_LT(stop, stamp);
    EXPECT_LT(stamp, restart);
    EXPECT_EQ(fpgaWrites[size_t(stamp)].second >> 8, slot);
    EXPECT_EQ(fpga(2), 91);
    EXPECT_EQ(fpga(4), 2); // free run restarted
}

INSTANTIATE_TEST_SUITE_P(EveryDriver, StreamingModeTest,
                         ::testing::Values("U3V1", "U3E5", "U3E7", "U3C2", "U3C3"));

struct Ev560Variant {
    uint16_t revision;
    uint32_t modelId;
    uint16_t reg70, reg79;
};

TEST_F(SalBed, Ev76C560VariantsAndRevisions) {
    const Ev560Variant variants[] = {{1, 0, 0x0300, 0x555A}, {5, 0, 0x0200, 0x555A}, {5, 114, 0x0300, 0x565A}};
    for (const Ev560Variant& v : variants) {
        SCOPED_TRACE(v.revision);
        w5sim::Usb3CameraConfig c;
        c.serialNumber = kSerial + v.revision + v.modelId;
        c.modelCode = "U3E5";
        c.hardwareRevision = v.revision;
        int index = bed.addUsb3Camera(c);
        HANDLE handle = W5_NO_DEVICE;
        ASSERT_EQ(zaInitialize(nullptr, c.serialNumber, &handle), ZA_OK);
        DeviceHandle* d = ToDevice(handle);
        d->camera->modelId = v.modelId;
        d->camera->sensor.blackLevelOffset = 3;
        d->camera->pixelClockMHz = 40;
        EXPECT_EQ(d->salHandlers.EnableSensor(&d->sal), kSalOk);
        int reg70 = -1, reg79 = -1;
        bed.withCamera(index, [&](w5sim::Usb3Camera& cam) {
            for (const auto& w : cam.model.writes) {
                if (w.sensor && w.address == 70) reg70 = w.value;
                if (w.sensor && w.address == 79) reg79 = w.value;
            }
            return 0;
        });
        EXPECT_EQ(reg70, v.reg70);
        EXPECT_EQ(reg79, v.reg79);
        EXPECT_EQ(zaUninitialize(handle), 0);
    }
}

TEST_F(SalBed, Ev76GainCodes) {
    open("U3E5");
    struct Case {
        float gain;
        uint16_t reg17;
    };
    for (const Case& c : {Case{1.0f, 0x0000}, Case{2.0f, 0x010B}, Case{1000.0f, 0x06FF}}) {
        EXPECT_EQ(handlers().SetGain(ctx(), c.gain), kSalOk);
        EXPECT_EQ(bed.sensorRegister(camera, 17), c.reg17) << c.gain;
    }
}

} // namespace
} // namespace saltest

#include "usb/usb3_scene.h"

namespace saltest {
namespace {

// --- The scene follows what the driver programmed ----------------------------------------------------

class SceneTest : public SalBed, public ::testing::WithParamInterface<const char*> {};

TEST_P(SceneTest, WindowExposureAndGainReachTheImage) {
    // Capability 2: the FPGA crops columns of the CMV sensors.
    open(GetParam(), [](w5sim::SensorModel& m) { m.capabilityBits = 0x0400; });
    cam->busSpeedLimit = 3000;
    // The EV76 sensors at the clock the limit gives: their line length register is written
    // with the window, before the data rate could change the clock.
    if (h->sal.sensorType == kSalEv76c560) cam->pixelClockMHz = 110;
    if (h->sal.sensorType == kSalEv76c570) cam->pixelClockMHz = 122;
    ASSERT_EQ(handlers().EnableSensor(ctx()), kSalOk);
    ASSERT_EQ(SAL_ZG_W5API_SetMode(h, cam, 4000, 0, 0, 0, 320, 240, 0), 0);
    auto settings = [&] {
        return bed.withCamera(camera, [](w5sim::Usb3Camera& c) {
            w5sim::SceneSettings s;
            EXPECT_TRUE(w5sim::sceneSettings(c.model.chip, c.fpga.data(), c.sensor.data(), false, s));
            w5sim::sceneApply(c);
            EXPECT_EQ(c.stream.format.width, s.width);
            return s;
        });
    };
    w5sim::SceneSettings s = settings();
    EXPECT_EQ(s.width, 320u);
    EXPECT_EQ(s.height, 240u);
    EXPECT_EQ(s.bitsPerSample, 10u);
    EXPECT_NEAR(s.exposureUs, double(cam->exposure), 0.02 * cam->exposure);
    // Twice the exposure, about twice the signal on the grey ramp's right end.
    std::vector<uint16_t> line(s.width);
    w5sim::sceneLine(s, s.height - 1, line);
    double before = line.back();
    ASSERT_EQ(SAL_ZG_W5API_SetExposure(h, cam, 8000), 0);
    s = settings();
    w5sim::sceneLine(s, s.height - 1, line);
    EXPECT_NEAR(line.back() / before, 2.0, 0.1);
    // A live gain of 6 dB, as near as the sensor's steps come, and a live width.
    double gainBefore = s.gain;
    ASSERT_EQ(SAL_ZG_W5API_SetGain(h, cam, 6.0f), 0);
    s = settings();
    EXPECT_GT(s.gain, 1.4 * gainBefore);
    EXPECT_LT(s.gain, 2.6 * gainBefore);
    ASSERT_EQ(SAL_ZG_W5API_SetWidth(h, cam, 160), 0);
    EXPECT_EQ(settings().width, 160u);
    EXPECT_EQ(SAL_GetWidth(ctx()), 160u);
}

INSTANTIATE_TEST_SUITE_P(EveryDriver, SceneTest, ::testing::Values("U3V1", "U3E5", "U3E7", "U3C2", "U3C3"));

// The CMV2000's least exposure is one exposure step, (1 + 0.43 k) x 129 / f microseconds with k
// the row overhead of register 73, rounded up as the exposure is reported; asked for it (or
// less) the sensor integrates that one step. k = 0: 129 / 48 = 2.69 us, 3; 129 / 24 = 5.38, 6;
// 129 / 10 = 12.9, 13. k = 5 at 48 MHz: 3.15 x 129 / 48 = 8.47, 9.
TEST_F(SalBed, Cmv2000LeastExposureIsOneStep) {
    struct Case {
        uint32_t mhz;
        uint16_t overhead; // register 73
        uint32_t leastUs;
    };
    open("U3C2");
    cam->busSpeedLimit = 3000;
    ASSERT_EQ(handlers().EnableSensor(ctx()), kSalOk);
    ASSERT_EQ(SAL_ZG_W5API_SetMode(h, cam, 1000, 0, 0, 0, 0, 0, 0), 0);
    for (const Case& k : {Case{48, 0, 3}, Case{24, 0, 6}, Case{10, 0, 13}, Case{48, 5, 9}}) {
        SCOPED_TRACE(testing::Message() << k.mhz << " MHz, k " << k.overhead);
        cam->pixelClockMHz = k.mhz;
        bed.setSensorRegister(camera, 73, k.overhead);
        ASSERT_EQ(handlers().EnableSensor(ctx()), kSalOk);
        ASSERT_EQ(handlers().SetExposure(ctx(), 1000), kSalOk);
        EXPECT_EQ(cam->minExposure, k.leastUs);
        for (const uint32_t asked : {k.leastUs, k.leastUs - 1}) {
            ASSERT_EQ(handlers().SetExposure(ctx(), asked), kSalOk);
            EXPECT_EQ(cam->exposure, k.leastUs) << asked;
            EXPECT_EQ(bed.sensorRegister(camera, 42), 1) << "one step";
            // The step the sensor integrates at the clock it runs (the simulated chip has no
            // row overhead).
            const double integrated = bed.withCamera(camera, [](w5sim::Usb3Camera& c) {
                w5sim::SceneSettings s;
                EXPECT_TRUE(w5sim::sceneSettings(c.model.chip, c.fpga.data(), c.sensor.data(), false, s));
                return s.exposureUs;
            });
            if (k.overhead == 0) {
                EXPECT_NEAR(integrated, 129.0 / k.mhz, 1e-3);
            }
        }
    }
}

// A live window that moves the row time (EV76C570 whose line is longer than its shortest at a
// low clock) or the clock (CMV2000 whose clock follows the window under a bandwidth limit)
// moves the exposure to the nearest step the sensor then has: the record of the frames that
// follow, the camera's exposure and the sensor's integration agree on it.
struct WindowExposure {
    const char* model;
    uint16_t capabilities;  // 0x0400 crops columns, 0x2000 lets the clock follow the window
    uint32_t bandwidthMbps; // low enough that the clock stays below its top
};

void PrintTo(const WindowExposure& w, std::ostream* os) {
    *os << w.model;
}

class WindowExposureTest : public SalBed, public ::testing::WithParamInterface<WindowExposure> {};

TEST_P(WindowExposureTest, FramesAfterAWindowChangeCarryTheExposureSet) {
    const WindowExposure p = GetParam();
    open(p.model, [&](w5sim::SensorModel& m) { m.capabilityBits = p.capabilities; });
    cam->busSpeedLimit = p.bandwidthMbps;
    ASSERT_EQ(handlers().EnableSensor(ctx()), kSalOk);
    ASSERT_EQ(SAL_ZG_W5API_SetMode(h, cam, 1000, 0, 0, 0, 0, 0, 0), 0);
    const uint32_t full = cam->exposure;
    for (auto [width, height] : {std::pair{kWidth / 2, kHeight}, {kWidth / 2, kHeight / 2}}) {
        ASSERT_EQ(SAL_ZG_W5API_SetWidth(h, cam, uint32_t(width)), 0);
        ASSERT_EQ(SAL_ZG_W5API_SetHeight(h, cam, uint32_t(height)), 0);
        const double integrated = bed.withCamera(camera, [](w5sim::Usb3Camera& c) {
            w5sim::SceneSettings s;
            EXPECT_TRUE(w5sim::sceneSettings(c.model.chip, c.fpga.data(), c.sensor.data(), false, s));
            return s.exposureUs;
        });
        EXPECT_EQ(cam->sensor.currentMode.exposureUs, cam->exposure) << width << "x" << height;
        EXPECT_DOUBLE_EQ(cam->sensor.currentMode.exposure, cam->exposure / 1e6);
        // The driver counts the row time in sixteenths of a microsecond: within a part in 200.
        EXPECT_NEAR(integrated, double(cam->exposure), 0.005 * cam->exposure);
        EXPECT_NEAR(double(cam->exposure), 1000.0, 0.1 * 1000.0);
    }
    // Else the case shows nothing: the window must have moved the exposure.
    EXPECT_NE(cam->exposure, full);
}

INSTANTIATE_TEST_SUITE_P(RowTimeOrClock, WindowExposureTest,
                         ::testing::Values(WindowExposure{"U3E7", 0, 1}, WindowExposure{"U3C2", 0x2400, 1000}),
                         [](const auto& info) { return std::string(info.param.model); });

// The FPGA's column window of the CMV sensors: register 50 the first column, register 51 the
// last one (inclusive) with its enable bit. The full frame ends at the sensor's last column, with
// or without the FPGA's cropping, and the picture is as wide as the mode.
struct CmvColumns {
    const char* model;
    uint16_t capabilities; // 0x0400: the FPGA crops columns
};

void PrintTo(const CmvColumns& c, std::ostream* os) {
    *os << c.model << (c.capabilities ? " cropping" : "");
}

class CmvColumnsTest : public SalBed, public ::testing::WithParamInterface<CmvColumns> {};

TEST_P(CmvColumnsTest, FullFrameEndsAtTheLastColumn) {
    const CmvColumns p = GetParam();
    open(p.model, [&](w5sim::SensorModel& m) { m.capabilityBits = p.capabilities; });
    cam->busSpeedLimit = 3000;
    ASSERT_EQ(handlers().EnableSensor(ctx()), kSalOk);
    ASSERT_EQ(SAL_ZG_W5API_SetMode(h, cam, 4000, 0, 0, 0, 0, 0, 0), 0);
    EXPECT_EQ(fpga(50), 0);
    EXPECT_EQ(fpga(51), 0x8000 | (kWidth - 1));
    uint32_t width = bed.withCamera(camera, [](w5sim::Usb3Camera& c) {
        w5sim::SceneSettings s;
        return w5sim::sceneSettings(c.model.chip, c.fpga.data(), c.sensor.data(), false, s) ? s.width : 0u;
    });
    EXPECT_EQ(width, uint32_t(kWidth));
    if (p.capabilities == 0) return;
    // A window that ends before the last column: 64 + 320 - 1.
    ASSERT_EQ(SAL_ZG_W5API_SetMode(h, cam, 4000, 0, 64, 0, 320, 240, 0), 0);
    EXPECT_EQ(fpga(50), 64);
    EXPECT_EQ(fpga(51), 0x8000 | 383);
}

INSTANTIATE_TEST_SUITE_P(EveryCmv, CmvColumnsTest,
                         ::testing::Values(CmvColumns{"U3C2", 0}, CmvColumns{"U3C2", 0x0400}, CmvColumns{"U3C4", 0},
                                           CmvColumns{"U3C4", 0x0400}, CmvColumns{"U3C3", 0},
                                           CmvColumns{"U3C3", 0x0400}),
                         [](const auto& info) {
                             return std::string(info.param.model) + (info.param.capabilities ? "Cropping" : "");
                         });

// The CMV2000's clock for a 16-bit window of 1536 x 1088 with a limit it cannot reach. By hand:
// fmax = integer part of 2048 x 24 / 1536 = 32; R(32) = 1536 x 1088 x 16 x 32 / (258 x 1088 + 1806) = 3028.7 Mbit/s, below the
// 3600 limit, so the target is R(32); clock = (258 x 1088 + 3096) x R(32) / (16 x 1536 x 1088)
// = 32 x 283800 / 282510 = 32.15, integer part 32 MHz. Physical check: at 32 MHz the window's
// 1088 rows of 258 clocks and the overhead take 8.87 ms, 113 frames of 3.34 MB a second, about
// the 3029 Mbit/s of R(32).
TEST_F(SalBed, Cmv2000ClockOfAWideSixteenBitWindow) {
    // Capability 2 crops columns; capability 5 lets the clock pass the bit-depth limits.
    open("U3C2", [](w5sim::SensorModel& m) { m.capabilityBits = 0x0400 | 0x2000; });
    tMODE& m = cam->profile.Mode[0];
    m.dwCx = m.Htotal = 2048;
    m.dwCy = m.Vtotal = 1088;
    cam->sensor.sensorDataBits = 12;
    cam->busSpeedLimit = 3600;
    ASSERT_EQ(handlers().EnableSensor(ctx()), kSalOk);
    ASSERT_EQ(SAL_ZG_W5API_SetMode(h, cam, 1000, 0, 0, 0, 1536, 1088, 0), 0);
    EXPECT_EQ(SAL_GetBitsPerPixel(ctx()), 16u);
    EXPECT_EQ(SAL_GetClockFrequency(ctx()), 32u);
}

// The picture lies on the sensor: a window shows the full frame's samples at its offset, and 2 x 2
// skipping (on the sensors that offer it) every second sensor column of every second row. The
// comparison renders both at one exposure and gain, which a window may change on the EV76.
class SceneGeometryTest : public SalBed, public ::testing::WithParamInterface<const char*> {
  protected:
    w5sim::SceneSettings Settings() {
        return bed.withCamera(camera, [](w5sim::Usb3Camera& c) {
            w5sim::SceneSettings s;
            EXPECT_TRUE(w5sim::sceneSettings(c.model.chip, c.fpga.data(), c.sensor.data(), false, s));
            return s;
        });
    }
    static std::vector<uint16_t> Line(w5sim::SceneSettings s, const w5sim::SceneSettings& like, uint32_t line) {
        s.exposureUs = like.exposureUs, s.gain = like.gain;
        std::vector<uint16_t> samples(s.width);
        w5sim::sceneLine(s, line, samples);
        return samples;
    }
};

TEST_P(SceneGeometryTest, WindowCropsTheSensorAndSkippingSamplesIt) {
    open(GetParam(), [](w5sim::SensorModel& m) { m.capabilityBits = 0x0400; });
    cam->busSpeedLimit = 3000;
    if (h->sal.sensorType == kSalEv76c560) cam->pixelClockMHz = 110;
    if (h->sal.sensorType == kSalEv76c570) cam->pixelClockMHz = 122;
    // Mode 1: the plain mode with 2 x 2 skipping.
    tMODE& skipped = cam->profile.Mode[1];
    skipped = cam->profile.Mode[0];
    skipped.dwSkpX = skipped.dwSkpY = skipped.skipX = skipped.skipY = 2;
    skipped.dwCx = skipped.Htotal = kWidth / 2;
    skipped.dwCy = skipped.Vtotal = kHeight / 2;
    cam->profile.ModeCnt = 2;
    ASSERT_EQ(handlers().EnableSensor(ctx()), kSalOk);

    ASSERT_EQ(SAL_ZG_W5API_SetMode(h, cam, 4000, 0, 0, 0, 0, 0, 0), 0);
    const w5sim::SceneSettings full = Settings();
    ASSERT_EQ(full.width, uint32_t(kWidth));
    ASSERT_EQ(full.height, uint32_t(kHeight));
    constexpr uint32_t x = 64, y = 32, w = 320, hgt = 240;
    ASSERT_EQ(SAL_ZG_W5API_SetMode(h, cam, 4000, 0, x, y, w, hgt, 0), 0);
    const w5sim::SceneSettings window = Settings();
    ASSERT_EQ(window.width, w);
    ASSERT_EQ(window.height, hgt);
    for (uint32_t line : {0u, 100u, hgt - 1}) {
        const std::vector<uint16_t> whole = Line(full, window, y + line);
        EXPECT_EQ(Line(window, window, line), std::vector<uint16_t>(whole.begin() + x, whole.begin() + x + w))
            << "line " << line;
    }

    const int32_t skipping = SAL_ZG_W5API_SetMode(h, cam, 4000, 1, 0, 0, 0, 0, 0);
    if (h->sal.sensorType == kSalCmv2000 || h->sal.sensorType == kSalCmv300) {
        EXPECT_EQ(skipping, 1000); // the CMV sensors neither skip nor bin
        return;
    }
    ASSERT_EQ(skipping, 0);
    const w5sim::SceneSettings sampled = Settings();
    ASSERT_EQ(sampled.width, uint32_t(kWidth / 2));
    ASSERT_EQ(sampled.height, uint32_t(kHeight / 2));
    for (uint32_t line : {0u, 77u, uint32_t(kHeight / 2 - 1)}) {
        const std::vector<uint16_t> whole = Line(full, sampled, 2 * line);
        const std::vector<uint16_t> got = Line(sampled, sampled, line);
        for (uint32_t i = 0; i < got.size(); i += 37)
            EXPECT_EQ(got[i], whole[2 * i]) << "line " << line << " sample " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(EveryModel, SceneGeometryTest,
                         ::testing::Values("U3V1", "U3E5", "U3E7", "U3C2", "U3C4", "U3C3"));

// A limit the CMV300 cannot go below: 100 Mbit/s for its 640 x 480 16-bit window would need
// (240 x 325 + 4225) x 100 / (16 x 640 x 480) = 1.7 MHz. The sensor runs at its lowest clock,
// 38 MHz, and the same limit gives the same answer when it is applied again (the mode
// application of every later setting does that).
TEST_F(SalBed, Cmv300AtItsLowestClockAnswersAlike) {
    open("U3C3");
    ASSERT_EQ(handlers().EnableSensor(ctx()), kSalOk);
    cam->busSpeedLimit = 100;
    ASSERT_EQ(SAL_ZG_W5API_SetMode(h, cam, 4000, 0, 0, 0, 0, 0, 0), 0);
    EXPECT_EQ(SAL_GetClockFrequency(ctx()), 38u);
    EXPECT_EQ(SAL_ZG_W5API_SetMode(h, cam, 4000, 0, 0, 0, 0, 0, 0), 0);
    EXPECT_EQ(SAL_GetClockFrequency(ctx()), 38u);
}

TEST(Scene, ChartGreyRampAndMosaic) {
    w5sim::SceneSettings s;
    s.width = 60, s.height = 30, s.bitsPerSample = 12, s.exposureUs = 10000, s.gain = 1;
    std::vector<uint16_t> line(s.width);
    w5sim::sceneLine(s, 0, line); // white patch at the top left: half scale
    EXPECT_EQ(line[0], 2047);
    w5sim::sceneLine(s, 29, line); // the ramp
    EXPECT_EQ(line[0], 0);
    EXPECT_EQ(line[59], 2047);
    EXPECT_LT(line[20], line[40]);
    s.colour = true;
    w5sim::Rgb red = w5sim::kChartPatches[6];
    w5sim::sceneLine(s, 6, line); // second chart row: red patch first
    EXPECT_EQ(line[0], uint16_t(red[0] * 0.5 * 4095));
    EXPECT_EQ(line[1], uint16_t(red[1] * 0.5 * 4095));
    w5sim::sceneLine(s, 7, line);
    EXPECT_EQ(line[1], uint16_t(red[2] * 0.5 * 4095));
    s.gain = 100;
    w5sim::sceneLine(s, 0, line);
    EXPECT_EQ(line[1], 4095); // cut at full scale
}

} // namespace
} // namespace saltest
