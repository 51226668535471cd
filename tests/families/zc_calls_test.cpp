// The USB 3.0 CCD family's three exported calls on a camera of another family, a zf camera on
// the simulated 1394 bus: a camera's own profile with the CCD geometry derived from its border
// counts, and the temperature of a camera without the family's microcontroller.
#include <cmath>
#include <cstring>
#include <string>

#include "core/family_selection.h"
#include "families/zc/zc_calls.h"
#include "families/zf/zf_profile.h"
#include "support/model_profile.h"
#include "transport/ieee1394_fixture.h"
#include "w5api/w5status.h"

using namespace firetest;

namespace {

constexpr uint32_t kSerial = 0x40002;

class ZcCalls : public FireBed {
  protected:
    void SetUp() override {
        FireBed::SetUp();
        addCamera(kSerial, 0x80000, 2048);
        h = open(kSerial);
        ASSERT_NE(h, nullptr);
        cam = camera(h);
        std::memcpy(&cam->modelCode, "F1ZF", 4); // as hardware initialisation identifies it
        ASSERT_NE(FamilyTableOf(h).ParseLine, nullptr);
        std::string text = w5test::ModelProfileText("ZF_KAI4021.TM");
        cam->zf.chunkSelect = 23 * 8;
        ASSERT_EQ(zf_ParseCCDparams(h, cam, text.data()), ZA_OK);
    }
    DeviceHandle* h = nullptr;
    _CAMERA* cam = nullptr;
};

TEST_F(ZcCalls, ACamerasOwnProfileDerivesTheGeometryFromTheBorderCounts) {
    cam->colorFlag = 1;
    const int32_t modes = cam->profile.ModeCnt;
    std::string own = ": ModeCnt = 0\n"
                      ": zaMosaic = 1 0 1 1\n: HgapL = 3 3 3 3\n: HgapR = 6 6 8 4\n: HblackR = 10 12 16 14\n: Hsync0 = 0 3 3 3\n"
                      ": ModeCnt = 7\n";
    ASSERT_EQ(zc_ParseProfileFFS(h, own.data()), ZA_OK);
    EXPECT_EQ(cam->profile.ModeCnt, modes) << "an own profile adds no mode";
    // Worked from ZF_KAI4021.TM and the rows above, by hand:
    // mode 0: 2048 x 2048, HblackL 20, HgarbL 1, HgarbR 2; VblackT 8, VgarbT 1, VgapT 2, VgapB 0,
    //   VgarbB 1, VblackB 8; FSEL 0 whose HSyn0 is 10, Hsync0 0.
    //   Horigin = 20 + 3 + 1 = 24; RBO = 2048 + 20 + 3 + 1 + 6 + 2 = 2080; RBN = min(10, 4) = 4;
    //   Htotal = 2080 + 10 = 2090; Vorigin = 8 + 1 + 2 = 11; Vtotal = 2048 + 0 + 1 + 8 + 11 = 2068;
    //   SynPos = 10 (the AFE field's HSyn0; no Hsync0 replaces it).
    // mode 1: 1024 x 1024 binned 2 x 2 in hardware (HW_BinX 2, HW_BinY 2, RD_BinY 1), HblackL 10,
    //   VblackT 4, VgarbT 1, VgapT 6, VgapB 5, VgarbB 1, VblackB 4, skip 2 x 1, Hsync0 3.
    //   swBin = 2 / 2 = 1 and 2 / (2 x 1) = 1; Horigin = 10 + 3 + 1 = 14;
    //   RBO = 1024 + 10 + 3 + 1 + 6 + 2 = 1046; Htotal = 1046 + 12 = 1058; Vorigin = 4 + 1 + 6 = 11;
    //   Vtotal = 1024 + 5 + 1 + 4 + 11 = 1045; SynPos = 3; skip in force max(2, 2) and max(1, 2).
    // mode 2: two fields: Vtotal = 2048 + 2 + 1 + 6 + 11 = 2068, a field of ceil(2068 / 2) = 1034.
    // Physical check: a line is the active columns plus every border counted once, and a
    // frame the active rows plus every border row: 2090 = 2048 + (20 + 3 + 1) + (6 + 2) + 10.
    const tMODE& m0 = cam->profile.Mode[0];
    EXPECT_EQ(m0.Horigin, 24);
    EXPECT_EQ(m0.dsp.RBO, 2080);
    EXPECT_EQ(m0.dsp.RBN, 4);
    EXPECT_EQ(m0.Htotal, 2090);
    EXPECT_EQ(m0.Htotal, m0.dwCx + (m0.HblackL + m0.HgapL + m0.HgarbL) + (m0.HgapR + m0.HgarbR) + m0.HblackR);
    EXPECT_EQ(m0.Vorigin, 11);
    EXPECT_EQ(m0.Vtotal, 2068);
    EXPECT_EQ(m0.SynPos, 10);
    EXPECT_EQ(m0.swBinX, 1);
    EXPECT_EQ(m0.skipX, 1);
    EXPECT_NE(m0.HW_Aux & 2u, 0u) << "a colour mode without the skip flag bins in colour ";
    const tMODE& m1 = cam->profile.Mode[1];
    EXPECT_EQ(m1.Horigin, 14);
    EXPECT_EQ(m1.Htotal, 1058);
    EXPECT_EQ(m1.Vorigin, 11);
    EXPECT_EQ(m1.Vtotal, 1045);
    EXPECT_EQ(m1.SynPos, 3);
    EXPECT_EQ(m1.swBinX, 1);
    EXPECT_EQ(m1.swBinY, 1);
    EXPECT_EQ(m1.skipX, 2);
    EXPECT_EQ(m1.skipY, 2);
    EXPECT_EQ(cam->profile.Mode[2].Vtotal, 2068);
    EXPECT_GE(cam->profile.params.Vfield, 2068) << "the tallest single-field mode";
    EXPECT_GE(cam->profile.params.Hfield, 2090);

    // A monochrome camera's modes lose their mosaic.
    cam->colorFlag = 0;
    ASSERT_EQ(zc_ParseProfileFFS(h, nullptr), ZA_OK);
    EXPECT_EQ(cam->profile.Mode[0].zaMosaic, 0);
}

TEST_F(ZcCalls, AProfileThatWouldDivideByZeroIsRefusedAndDerivesNothing) {
    tMODE& m1 = cam->profile.Mode[1];
    const tMODE kept = m1;
    const int32_t before = cam->profile.Mode[0].Htotal;
    cam->profile.Mode[0].HgapL = 50; // a derivation would change mode 0's line
    struct Case {
        const char* name;
        void (*spoil)(tMODE&);
    };
    for (const Case c : {Case{"HW_BinX 0", [](tMODE& m) { m.HW_BinX = 0; }},
                         Case{"RD_BinY 0", [](tMODE& m) { m.RD_BinY = 0; }},
                         Case{"no field", [](tMODE& m) { m.dwFields = 0; }},
                         Case{"AFE field entry 40", [](tMODE& m) { m.FSEL = 40; }},
                         Case{"AFE field entry -1", [](tMODE& m) { m.FSEL = -1; }}}) {
        SCOPED_TRACE(c.name);
        c.spoil(m1);
        EXPECT_EQ(zc_ParseProfileFFS(h, nullptr), 22);
        EXPECT_EQ(cam->profile.Mode[0].Htotal, before) << "no mode derived";
        m1 = kept;
    }
    EXPECT_EQ(zc_ParseProfileFFS(h, nullptr), ZA_OK);
    EXPECT_NE(cam->profile.Mode[0].Htotal, before);
    EXPECT_EQ(zc_ParseProfileFFS(nullptr, nullptr), ZA_ERR_NO_CONTEXT);
}

TEST(ZcTemperature, TheBridgeReadingGivesThePlatinumSensorsTemperature) {
    // Reading r: a = r x 7.8125e-6; R = (1 + a) / (1 - a) x 2,420,000 / 2200 / 1000, the sensor's
    // resistance over its 0 degree value. r = 0: R = 1.1, so T solves 1 + A T + B T^2 = 1.1 with
    // A = 3.9083e-3, B = -5.775e-7: T = (sqrt(A^2 - 4 B 0.1) - A) / (2 B)... = 25.68 degrees.
    // r = 6400: a = 0.05, R = 1.05 / 0.95 x 1.1 = 1.21579; T = 55.67.
    struct Case {
        uint16_t r;
        double R, T;
    };
    for (const Case c : {Case{0, 1.1, 25.68}, Case{6400, 1.05 / 0.95 * 1.1, 55.67}}) {
        const double a = c.r * 7.8125e-6;
        EXPECT_NEAR((1 + a) / (1 - a) * 1.1, c.R, 1e-12);
        EXPECT_NEAR(ZcTemperatureOfReading(c.r), c.T, 0.01) << c.r;
    }
    // Physical check over the whole range: the platinum sensor at T has the resistance ratio
    // the bridge measured (IEC 60751 above 0 degrees).
    for (uint16_t r : {0, 6400, 32768, 65535}) {
        const double a = r * 7.8125e-6;
        const double T = ZcTemperatureOfReading(r);
        EXPECT_NEAR(1 + 3.9083e-3 * T - 5.775e-7 * T * T, (1 + a) / (1 - a) * 1.1, 1e-9) << r;
    }
}

TEST_F(ZcCalls, ACameraWithoutTheMicrocontrollerReadsTheBridgesRestValue) {
    float housing = -1, chip = -1;
    ASSERT_EQ(zc_GetTemperatureEx(h, &housing, &chip), ZA_OK);
    // No answer leaves the reading 0: 25.68 degrees (above), on both outputs.
    EXPECT_NEAR(housing, 25.68, 0.01);
    EXPECT_EQ(chip, housing);
    EXPECT_EQ(zc_GetTemperatureEx(h, nullptr, &chip), ZA_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(zc_GetTemperatureEx(nullptr, &housing, &chip), ZA_ERR_NO_CONTEXT);
    EXPECT_EQ(zc_GetTemperatureEx(W5_NO_DEVICE, &housing, &chip), ZA_ERR_NO_CONTEXT);
}

} // namespace
