// The zf family end to end on a simulated 1394 camera through the za calls: hardware
// initialisation with the model's profile, a mode set that the camera status thread loads into
// the timing generator, acquisition of the camera's scene into frames and bitmaps, and the
// cooler's set point and temperatures.

#include "families/family_runtime.h"
#include "ccd_scene_stream.h"
#include "core/family_exports.h"
#include "families/zf/zf_registers.h"
#include "ieee1394/ccd_scene.h"
#include "transport/ieee1394_fixture.h"
#include "w5api/w5status.h"
#include "w5api/za_field.h"
#include "zf_scalar_bitmap.h"

using namespace firetest;

namespace {

constexpr uint32_t kSerial = 0x00015511; // a W5-F1-ZF10C: cooled, zf family
constexpr uint32_t kPacket = 4096;
constexpr uint64_t kRaw = 0xFFFF00000000ull;

class ZfEndToEnd : public ccdtest::CcdEndToEnd {
  protected:
    void SetUp() override {
        CcdEndToEnd::SetUp();
        port = addCamera(kSerial, 0x40000, kPacket);
        ASSERT_NO_FATAL_FAILURE(OpenAndInitialise(kSerial));
    }
};

TEST_F(ZfEndToEnd, AModeSetStreamsTheSceneIntoFramesAndBitmaps) {
    ASSERT_EQ(cam->family, FAMILY_ZF);
    // Mode 0 (2048 x 2048) in a window of 32 rows: the camera reads 52 lines a field.
    constexpr DWORD kRows = 32;
    const int32_t set = zaSetMode(handle, 10000, 0, 0, 0, 2048, kRows);
    ASSERT_TRUE(set == ZA_OK || set == ZA_ERR_INVALID_ARGUMENT) << set; // 11: loaded with fewer bits
    FLD* field = nullptr;
    ASSERT_NO_FATAL_FAILURE(TakeTheFirstFieldOfTheWindowLoaded(kRows, field));
    const tXMODE& loaded = lastLoaded();

    // Rows 0-39 are the first 40 lines the camera read; the 4 gap rows below the window's end
    // (row 44) repeat lines 40-43 (through the frame's raw samples).
    const uint32_t width = uint32_t(loaded.mode.Htotal), bits = loaded.bitsPerSample;
    for (uint32_t y = 0; y < 48; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            if (ccdtest::EdgeRepairable(loaded.mode, x)) continue;
            const uint32_t line = y < 44 ? y : y - 4;
            ASSERT_EQ(ccdtest::RawSample(handle, x, y), w5sim::CcdSceneSample(0, line, x, bits))
                << "x " << x << " y " << y;
        }

    ASSERT_NO_FATAL_FAILURE(ExpectBitmapOfTheScalarPipeline(handle, h, cam, bits));
}

// The sensor gathers light for the exposure the loaded program gives: twice the exposure,
// twice the samples. The camera counts the shutter from the value word of the profile's "H10US"
// entries, so exposures shorter than the frame (5.5 ms) are met as well as longer ones, to
// within two H1US (2.5 us each).
TEST_F(ZfEndToEnd, TwiceTheExposureGivesTwiceTheLight) {
    ExpectTwiceTheExposureTwiceTheLight(0, 2048, 32, 2000, 0.000005, [](const _CAMERA* c) {
        return ccdtest::CooledLight(c, c->modeRing[(c->modeRingNext + 255) % 256].mode, 0.08);
    });
}

TEST_F(ZfEndToEnd, TheCoolerTakesItsSetPointAndReportsTheTemperatures) {
    ASSERT_EQ(zaIsCooledCamera(handle), 1);
    // Housing sensor 25 degrees (1/256 degree, little-endian), chip sensor reading 102.
    const uint8_t housing[2] = {0x00, 0x19};
    Bus().setSpace(port, kRaw + zf::kStatusBlock + 6, housing);
    const uint8_t ntc = 102;
    Bus().setSpace(port, kRaw + zf::kStatusBlock + 3, std::span(&ntc, 1));
    ASSERT_EQ(zaSetCooling(handle, 1, 5.0f), ZA_OK);
    EXPECT_EQ(cam->zf.cooling.target, 5.0f);
    // No profile key sets a minimum target: it is 0, and a target below it is raised to it.
    EXPECT_EQ(zaSetCooling(handle, 1, -10.0f), ZA_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(cam->zf.cooling.target, 0.0f);
    // 400 degC does not fit the cooler's word of hundredths: refused, the set point stays.
    EXPECT_EQ(zaSetCooling(handle, 1, 400.0f), ZA_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(cam->zf.cooling.target, 0.0f);
    float h = 0, c = 0;
    ASSERT_TRUE(Eventually([&] { return zaGetTemperatureEx(handle, &h, &c) == ZA_OK && h == 25.5f; }));
}

// The family functions an application calls with the handle it holds: the zf cooler's set
// point, and the zb cooler's temperatures refused on this zf camera, whose family does not
// keep them.
TEST_F(ZfEndToEnd, TheExportedFamilyFunctionsRunOnTheirFamilysCameras) {
    EXPECT_EQ(zf_SetCooling(handle, 1, 5.0f), ZA_OK);
    EXPECT_EQ(cam->zf.cooling.target, 5.0f);
    EXPECT_EQ(zf_SetCooling(handle, 1, 400.0f), ZA_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(cam->zf.cooling.target, 5.0f);
    float housing = 0, chip = 0;
    EXPECT_EQ(zf_GetTemperatureEx(handle, &housing, &chip), ZA_OK);
    EXPECT_EQ(zb_GetTemperatureEx(handle, &housing, &chip), ZA_ERR_NOT_SUPPORTED);
    EXPECT_EQ(zf_afeInit(handle, cam), ZA_OK);
}

} // namespace
