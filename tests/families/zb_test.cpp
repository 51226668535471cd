// The zb family on a simulated 1394 zb camera: the cooler step and what the camera's cooler
// takes from it, the temperatures and extensions, the cooling-parameter file from the host
// with its copy in the camera's flash, and profiles the initialisation must refuse.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/family_selection.h"
#include "families/camera_files.h"
#include "families/zb/zb_cooler.h"
#include "families/zb/zb_params.h"
#include "families/zf/zf_cooler.h"
#include "families/zf/zf_init.h"
#include "families/zf/zf_profile.h"
#include "ieee1394/zb_camera.h"
#include "platform/environment.h"
#include "transport/ieee1394_fixture.h"
#include "w5api/w5flash.h"
#include "w5api/w5status.h"
#include "support/model_profile.h"

using namespace firetest;

namespace {

constexpr uint32_t kSerial = 0x00010512; // a W5-F1-ZB10C
constexpr uint64_t kRaw = 0xFFFF00000000ull;
constexpr uint64_t kCameraSet = kRaw + 0xFF003E, kCoolerSet = kRaw + 0xFF803E, kBitCommand = kRaw + 0x830000;
using Set = std::array<int16_t, 11>;

std::string HostFile() {
    return std::string(ModuleDirectory()) + "F1ZB.tng";
}

void WriteHostFile(const std::string& text) {
    std::ofstream(HostFile()) << text;
}

Set SetOf(const _CAMERA* cam, int which) {
    Set s{};
    std::memcpy(s.data(), cam->zb.sets[which], sizeof cam->zb.sets[which]);
    return s;
}

// A zb camera whose cooler the test watches.
class ZbBed : public FireBed {
  protected:
    void SetUp() override {
        FireBed::SetUp();
        port = addCamera(kSerial, 0x80000, 4096, "F1ZB"); // its file system needs 512 KB
        Bus().setRegisterModel(port, zb.model());
    }
    void TearDown() override {
        std::remove(HostFile().c_str());
        FireBed::TearDown();
    }
    // An empty file system on the camera's flash.
    static void FormatFlash(DeviceHandle* h) {
        ASSERT_EQ(zafsInit(h), 0);
        ASSERT_EQ(zafsFormat(kCameraVolume), 0);
        ASSERT_EQ(zafsClose(), 0);
    }
    // The camera's copy of the cooling parameters; empty when it has none.
    static std::string FlashCopy(DeviceHandle* h) {
        std::string text;
        if (OpenCameraVolume(h) != ZA_OK) return text;
        char* data = nullptr;
        if (ReadCameraFile("zaf1/00010512.tng", 0, data) == ZA_OK) text = data;
        std::free(data);
        CloseCameraVolume();
        return text;
    }

    w5sim::ZbCamera zb;
    int port = -1;
};

// The camera opened, its family table built, nothing initialised.
class ZbTest : public ZbBed {
  protected:
    void SetUp() override {
        ZbBed::SetUp();
        h = open(kSerial);
        ASSERT_NE(h, nullptr);
        cam = camera(h);
        std::memcpy(&cam->modelCode, "F1ZB", 4); // as hardware initialisation identifies it
        ASSERT_EQ(FamilyTableOf(h).Cooler, zb_Cooler);
    }
    void writeFlashCopy(const char* text) {
        ASSERT_EQ(OpenCameraVolume(h), ZA_OK);
        EXPECT_EQ(WriteCameraFile("zaf1/00010512.tng", text, ""), ZA_OK);
        CloseCameraVolume();
    }

    DeviceHandle* h = nullptr;
    _CAMERA* cam = nullptr;
};

TEST_F(ZbTest, EachCoolerStepSendsBothSetsWhileCoolingAndOnlyStopsTheCoolerOtherwise) {
    std::memcpy(cam->zb.sets, kZbDefaultSets, sizeof cam->zb.sets);
    cam->cooledFlag = 1;
    Bus().clearWrites(port);
    // Cooling off: the cooler is told to stop, nothing else is sent.
    ASSERT_EQ(zb_Cooler(h, cam), ZA_OK);
    EXPECT_EQ(writesTo(port, kBitCommand), (std::vector<std::vector<uint8_t>>{{0x80}}));
    EXPECT_EQ(Bus().writes(port).size(), 1u);
    EXPECT_FALSE(zb.running());

    // Cooling on at 12.5 degC: the target travels as the first word of the camera's set.
    ASSERT_EQ(zf_SetCooling(h, 1, 12.5f), ZA_OK);
    ASSERT_EQ(zb_SetExtention(h, cam, ZA_EXT_COOLER_PARAM_0 + 2, 3300), ZA_OK);  // XC TKP
    ASSERT_EQ(zb_SetExtention(h, cam, ZA_EXT_COOLER_PARAM_0 + 21, 0x1FFFF), ZA_OK); // XH, low 16 bits
    Bus().clearWrites(port);
    ASSERT_EQ(zb_Cooler(h, cam), ZA_OK);
    const std::vector<w5sim::FireWrite> writes = Bus().writes(port);
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[0].address, kCameraSet);
    EXPECT_EQ(writes[1].address, kCoolerSet);
    EXPECT_EQ(writes[2].address, kBitCommand);
    EXPECT_EQ(writes[2].bytes, std::vector<uint8_t>{0x00});
    Set camera = {1250, 110, 3300, 36, 0, 2047, 2047, 3600, 1000, 86, 1750};
    Set cooler = {3000, 90, 2000, 0, 0, 900, 1600, 3600, 1000, 86, -1};
    EXPECT_EQ(zb.cameraSet(), camera);
    EXPECT_EQ(zb.coolerSet(), cooler);
    EXPECT_TRUE(zb.running());
    uint32_t value = 0;
    ASSERT_EQ(zb_GetExtention(h, cam, ZA_EXT_COOLER_PARAM_0, &value), ZA_OK);
    EXPECT_EQ(value, 1250u);
    ASSERT_EQ(zb_GetExtention(h, cam, ZA_EXT_COOLER_PARAM_21, &value), ZA_OK);
    EXPECT_EQ(value, 0xFFFFu) << "read back zero-extended";

    // The status block read by the step: the camera's chip moves toward the target.
    const int16_t before = cam->zb.status[1];
    ASSERT_EQ(zb_Cooler(h, cam), ZA_OK);
    EXPECT_EQ(cam->zb.status[1], before - w5sim::zbcam::kStep);
    EXPECT_EQ(cam->zb.status[3], 2500);
}

TEST_F(ZbTest, ACoolerStepStopsAtTheFirstFailure) {
    cam->zf.cooling.on = 1;
    struct Case {
        w5sim::FireOp op;
        unsigned after;
        std::vector<uint64_t> taken; // the writes the camera took
    };
    // The status read fails: nothing is sent. The camera's set fails: the cooler's is not
    // sent, the cooler still runs. The cooler's set fails.
    for (const Case& c : {Case{w5sim::FireOp::Read, 0, {}}, Case{w5sim::FireOp::Write, 0, {kBitCommand}},
                          Case{w5sim::FireOp::Write, 1, {kCameraSet, kBitCommand}}}) {
        Bus().clearWrites(port);
        Bus().failTransactions(port, c.op, 1, c.after);
        EXPECT_NE(zb_Cooler(h, cam), ZA_OK) << c.after;
        std::vector<uint64_t> taken;
        for (const w5sim::FireWrite& w : Bus().writes(port)) taken.push_back(w.address);
        EXPECT_EQ(taken, c.taken) << int(c.op) << " " << c.after;
    }
}

TEST_F(ZbTest, TemperaturesCarryTheHostOffsetsExceptForAMissingSensor) {
    for (int i = 1; i < 10; ++i) zb.setWord(i, int16_t(100 * i - 1000));
    zb.setWord(2, 0); // no sensor
    // zb.read steps the chip toward the housing once: -900 + 20.
    ASSERT_EQ(zb_Cooler(h, cam), ZA_OK);
    const double offsets[8] = {1.5, 2.25, -0.5, 0.125, 3, 7, 9, -1.005};
    std::memcpy(cam->zb.offsets, offsets, sizeof offsets);
    struct Case {
        uint32_t id;
        int32_t value;
    };
    for (const Case& c : {Case{ZA_EXT_TEMPERATURE_0, -880 + 150}, Case{ZA_EXT_TEMPERATURE_0 + 1, 0},
                          Case{ZA_EXT_TEMPERATURE_0 + 2, -700 - 50}, Case{ZA_EXT_TEMPERATURE_0 + 3, -600 + 12},
                          Case{ZA_EXT_TEMPERATURE_0 + 4, -500 + 300}, Case{ZA_EXT_TEMPERATURE_0 + 5, -300},
                          Case{ZA_EXT_TEMPERATURE_0 + 6, -200}, Case{ZA_EXT_TEMPERATURE_7, -100 - 100}}) {
        uint32_t value = 0;
        ASSERT_EQ(zb_GetExtention(h, cam, c.id, &value), ZA_OK) << c.id;
        EXPECT_EQ(int32_t(value), c.value) << c.id;
    }
    float housing = 0, chip = 0;
    ASSERT_EQ(zb_GetTemperatureEx(h, &housing, &chip), ZA_OK);
    EXPECT_FLOAT_EQ(housing, -7.5f);
    EXPECT_FLOAT_EQ(chip, -7.3f);
    EXPECT_EQ(zb_SetExtention(h, cam, ZA_EXT_TEMPERATURE_0, 1), ZA_ERR_INVALID_ARGUMENT) << "read only";

    // A chip sensor reading 0: the extension says 0, the temperature call the offset alone.
    zb.setWord(1, 0);
    zb.setWord(3, 0);
    ASSERT_EQ(zb_Cooler(h, cam), ZA_OK);
    uint32_t value = 7;
    ASSERT_EQ(zb_GetExtention(h, cam, ZA_EXT_TEMPERATURE_0, &value), ZA_OK);
    EXPECT_EQ(value, 0u);
    ASSERT_EQ(zb_GetTemperatureEx(h, &housing, &chip), ZA_OK);
    EXPECT_FLOAT_EQ(chip, 1.5f);
}

TEST_F(ZbTest, TheHsOutputPhaseAndSyncExtensionsReachTheModeInForce) {
    cam->currentMode = 1;
    cam->profile.Mode[1].HSSEL = 2;
    struct Case {
        uint32_t id;
        uint32_t value, readBack;
        int32_t* word;
    };
    tHSSETX& x = cam->profile.afe.HSX[2];
    ASSERT_EQ(zb_SetExtention(h, cam, ZA_EXT_HS_SET, 3), ZA_OK);
    for (const Case& c : {Case{ZA_EXT_H1LOC_0, 11, 11, &x.H1LOC[3][0]}, Case{ZA_EXT_H1LOC_0 + 4, 12, 12, &x.H2LOC[3][1]},
                          Case{ZA_EXT_SHLOC_2, 13, 13, &x.SHLOC[3][2]}, Case{ZA_EXT_HDS_5, 14, 14, &x.HDS[3][5]},
                          Case{ZA_EXT_DOUT_PHASE_1, 0x7F, 0x3F, &cam->profile.afe.DOutPhase[1]},
                          Case{ZA_EXT_SYNC_POS, 77, 77, &cam->profile.Mode[1].Hsync0}}) {
        ASSERT_EQ(zb_SetExtention(h, cam, c.id, c.value), ZA_OK) << c.id;
        EXPECT_EQ(uint32_t(*c.word), c.readBack) << c.id;
        uint32_t value = 0;
        ASSERT_EQ(zb_GetExtention(h, cam, c.id, &value), ZA_OK) << c.id;
        EXPECT_EQ(value, c.readBack) << c.id;
    }
    EXPECT_EQ(cam->profile.Mode[1].SynPos, 77);
    // The cursor has four entries; a mode naming no HS set has no words.
    EXPECT_EQ(zb_SetExtention(h, cam, ZA_EXT_HS_SET, 4), ZA_ERR_INVALID_ARGUMENT);
    cam->profile.Mode[1].HSSEL = 32;
    EXPECT_EQ(zb_SetExtention(h, cam, ZA_EXT_HDS_0, 1), ZA_ERR_INVALID_ARGUMENT);
    // The zf ids answer as zf; others are refused.
    cam->profile.params.GainCnt = 2;
    EXPECT_EQ(zb_SetExtention(h, cam, ZA_EXT_GAIN_INDEX, 2), ZA_OK);
    EXPECT_EQ(cam->gainIndex, 2u);
    uint32_t value = 0;
    EXPECT_EQ(zb_GetExtention(h, cam, 1045, &value), ZA_ERR_INVALID_ARGUMENT);
}

// The host file's sets, its camera section over its general one key by key.
constexpr const char* kHostText = "[Settings]\nSerialNumber = 0\n"
                                  "[TADJ]\nTADJ_00010512 = 0.5 -0.25 1.5 0 0 0 0 2\n"
                                  "[Camera]\nTTP = -1500\nTKF = 120\n"
                                  "[Cooler]\nTTP = 2800\nFMAX = 1600\n"
                                  "[Camera_00010512]\nTKP = 3300\n";
constexpr Set kHostCamera = {-1500, 120, 3300, 36, 0, 2047, 2047, 3600, 1000, 86, 1750};
constexpr Set kHostCooler = {2800, 90, 2000, 0, 0, 900, 1600, 3600, 1000, 86, 1600};

// Hardware initialisation through the za calls, with the host file and then, in a fresh
// context, without it.
TEST_F(ZbBed, TheHostFileIsCopiedToTheCameraOnceAndRestoresTheSameSetsWithoutIt) {
    WriteHostFile(kHostText);
    HANDLE first = W5_NO_DEVICE;
    ASSERT_EQ(zaInitialize(nullptr, kSerial, &first), ZA_OK);
    FormatFlash(ToDevice(first));
    ASSERT_EQ(zaInitializeHardware(first), ZA_OK);
    _CAMERA* cam = camera(ToDevice(first));
    EXPECT_EQ(SetOf(cam, 0), kHostCamera);
    EXPECT_EQ(SetOf(cam, 1), kHostCooler);
    const double offsets[8] = {0.5, -0.25, 1.5, 0, 0, 0, 0, 2};
    EXPECT_EQ(std::memcmp(cam->zb.offsets, offsets, sizeof offsets), 0);
    const std::string copy = FlashCopy(ToDevice(first));
    EXPECT_EQ(copy.substr(0, copy.find('\n') + 1),
              "TADJ=0.500000 -0.250000 1.500000 0.000000 0.000000 0.000000 0.000000 2.000000\n");
    EXPECT_NE(copy.find("\nXC_TTP=64036\nXC_TKF=120\n"), std::string::npos) << copy;
    EXPECT_NE(copy.find("\nXH_TMAX=1600\n"), std::string::npos) << copy;

    // Another host file later: the camera keeps its first copy.
    WriteHostFile("[Camera]\nTKF = 999\n");
    ASSERT_EQ(zb_SetCoolingParams(ToDevice(first), cam), ZA_OK);
    EXPECT_EQ(cam->zb.sets[0][1], 999);
    EXPECT_EQ(FlashCopy(ToDevice(first)), copy);
    ASSERT_EQ(zaUninitialize(first), ZA_OK);

    // Without the host file a fresh context takes the same sets from the camera.
    std::remove(HostFile().c_str());
    HANDLE second = W5_NO_DEVICE;
    ASSERT_EQ(zaInitialize(nullptr, kSerial, &second), ZA_OK);
    cam = camera(ToDevice(second));
    EXPECT_EQ(SetOf(cam, 0), Set{}) << "a fresh context";
    ASSERT_EQ(zaInitializeHardware(second), ZA_OK);
    EXPECT_EQ(SetOf(cam, 0), kHostCamera);
    EXPECT_EQ(SetOf(cam, 1), kHostCooler);
    EXPECT_EQ(std::memcmp(cam->zb.offsets, offsets, sizeof offsets), 0);
    EXPECT_EQ(zaUninitialize(second), ZA_OK);
}

TEST_F(ZbTest, TheHostFileMustNameThisCameraOrNone) {
    FormatFlash(h);
    struct Case {
        const char* serial;
        int32_t result;
    };
    for (const Case& c : {Case{"66834", ZA_OK}, Case{"0", ZA_OK}, Case{"66835", ZA_ERR_UNKNOWN_HARDWARE}}) {
        std::memset(cam->zb.sets, 0, sizeof cam->zb.sets);
        WriteHostFile(std::string("[Settings]\nSerialNumber = ") + c.serial + "\n[Camera]\nTKD = 5\n");
        EXPECT_EQ(zb_SetCoolingParams(h, cam), c.result) << c.serial;
        EXPECT_EQ(cam->zb.sets[0][4], c.result == ZA_OK ? 5 : 0) << c.serial;
    }
}

TEST_F(ZbTest, TheCamerasCopyIsReadInAnyOrderOverTheDefaults) {
    FormatFlash(h);
    const std::string longRow = std::string(300, 'X') + "\nXC_TTP=1\n";
    struct Case {
        const char* name;
        const char* text; // null: no file on the camera
        int32_t result;
        Set camera, cooler;
        double firstOffset, lastOffset;
    };
    const Set xc = {2000, 110, 3200, 36, 0, 2047, 2047, 3600, 1000, 86, 1750};
    const Set xh = {3000, 90, 2000, 0, 0, 900, 1600, 3600, 1000, 86, 1750};
    const Case cases[] = {
        {"no copy on the camera", nullptr, ZA_ERR_FLASH_FS, xc, xh, 0, 0},
        {"reordered, short offsets, unknown and repeated keys",
         "XH_TMAX=65535\n  XC_TKI=7\nTADJ=1.25 2\n\nXC_TMAXX=5\nXC_FMAX=6\nNOISE\nXC_TKI=8\n", ZA_OK,
         {2000, 110, 3200, 8, 0, 2047, 2047, 3600, 1000, 86, 1750},
         {3000, 90, 2000, 0, 0, 900, 1600, 3600, 1000, 86, -1}, 1.25, 0},
        {"a row longer than any key", longRow.c_str(), ZA_OK,
         {1, 110, 3200, 36, 0, 2047, 2047, 3600, 1000, 86, 1750}, xh, 0, 0},
    };
    for (const Case& c : cases) {
        if (c.text != nullptr) writeFlashCopy(c.text);
        std::memset(cam->zb.sets, 0x55, sizeof cam->zb.sets);
        std::fill(std::begin(cam->zb.offsets), std::end(cam->zb.offsets), 9.0);
        EXPECT_EQ(zb_SetCoolingParams(h, cam), c.result) << c.name;
        EXPECT_EQ(SetOf(cam, 0), c.camera) << c.name;
        EXPECT_EQ(SetOf(cam, 1), c.cooler) << c.name;
        EXPECT_EQ(cam->zb.offsets[0], c.firstOffset) << c.name;
        EXPECT_EQ(cam->zb.offsets[7], c.lastOffset) << c.name;
    }
}

TEST_F(ZbTest, AModelWithoutACoolingFileKeepsItsSets) {
    std::memcpy(&cam->modelCode, "F1ZF", 4);
    WriteHostFile(kHostText);
    cam->zb.sets[0][0] = 123;
    EXPECT_EQ(zb_SetCoolingParams(h, cam), ZA_OK);
    EXPECT_EQ(cam->zb.sets[0][0], 123);
    EXPECT_EQ(cam->zb.sets[1][0], 0);
}

// Rows that would divide by zero, index past a table or overrun a name: the camera's own
// profile stops at them with 22, the model profile's parse skips them, and a mode left
// without a divisor refuses the whole profile with 22. Under the sanitizers nothing reads or
// writes out of bounds on the way.
TEST_F(ZbTest, HostileProfilesAreRefused) {
    std::string base = w5test::ModelProfileText("ZB_KAI1003.TM");
    ASSERT_EQ(zf_InitHardware(h, cam, base.data()), ZA_OK);
    const int32_t modes = cam->profile.ModeCnt;
    std::vector<tMODE> good(cam->profile.Mode, cam->profile.Mode + modes);
    const auto modesUnchanged = [&] {
        return std::memcmp(good.data(), cam->profile.Mode, good.size() * sizeof(tMODE)) == 0;
    };

    const std::string longName(300, 'N');
    std::string manyPatterns;
    for (int i = 0; i < 40; ++i) manyPatterns += "/P" + std::to_string(i) + " 4 100\n";
    struct Case {
        const char* name;
        std::string rows;
    };
    const Case rowCases[] = {
        {"no fields to divide by", ": ModeCnt = 0\n: dwFields = 0\n"},
        {"no hardware binning to divide by", ": ModeCnt = 1\n: HW_BinX = 0\n"},
        {"no timing-generator clock to divide by", ": ModeCnt = 2\n: TG_Freq = 0\n"},
        {"an HS set past the table", ": ModeCnt = 2\n: HSSEL = 32\n"},
        {"a field entry before the table", ": ModeCnt = 0\n: FSEL = -1\n"},
        {"more modes than records", ": ModeCnt = 65\n"},
        {"a mode row past the last record", ": ModeCnt = 60\n: dwCy = 1 2 3 4 5 6 7 8\n"},
        {"a long sensor name", "-Sensor = " + longName + "\n"},
        {"a long pattern name", "/" + longName + " 4 100\n"},
        {"a long readout name", ": ModeCnt = 0\n: RD = " + longName + "\n"},
        {"more patterns than the directory", manyPatterns},
        {"an AFE pattern past the table", ": APatCnt = 40\n"},
        {"an AFE field past the table", ": AFldCnt = 99\n"},
        {"an HS set entry past the table", ": HScnt = 50\n"},
    };
    for (const Case& c : rowCases) {
        std::string rows = c.rows + ": ModeCnt = 3\n";
        EXPECT_EQ(zf_ParseProfileFFS(h, rows.data()), ZA_ERR_PROFILE) << c.name;
        EXPECT_TRUE(modesUnchanged()) << c.name;
        EXPECT_LE(cam->profile.ModeCnt, modes) << c.name;
        cam->zf.initialised = 0;
        std::string text = base + rows;
        EXPECT_EQ(zf_InitHardware(h, cam, text.data()), ZA_OK) << c.name << ": the row is skipped";
        EXPECT_TRUE(modesUnchanged()) << c.name;
        EXPECT_EQ(cam->profile.ModeCnt, modes) << c.name;
    }

    // A mode that never names a divisor leaves the profile underivable.
    const Case profileCases[] = {
        {"a mode without fields", ": ModeCnt = 3\n: dwCy = 64\n: HW_BinX = 1\n: ModeCnt = 4\n"},
        {"a mode without hardware binning", ": ModeCnt = 3\n: dwCy = 64\n: dwFields = 1\n: ModeCnt = 4\n"},
    };
    for (const Case& c : profileCases) {
        cam->zf.initialised = 0;
        std::memset(cam->profile.Mode, 0, sizeof cam->profile.Mode); // as in a fresh context
        std::string text = base + c.rows;
        EXPECT_EQ(zf_InitHardware(h, cam, text.data()), ZA_ERR_PROFILE) << c.name;
        EXPECT_EQ(cam->zf.initialised, 0u) << c.name;
    }
}

} // namespace
