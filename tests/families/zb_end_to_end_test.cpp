// The zb family end to end on its simulated 1394 camera through the za calls: hardware
// initialisation with the model's profile, a mode set that the camera status thread loads into
// the timing generator (zb compiles and loads as zf does), acquisition of the camera's scene
// into frames and bitmaps equal to the scalar pipeline.
#include <cstring>

#include "ccd_scene_stream.h"
#include "families/family_runtime.h"
#include "ieee1394/zb_camera.h"
#include "transport/ieee1394_fixture.h"
#include "w5api/w5status.h"
#include "w5api/za_field.h"
#include "zf_scalar_bitmap.h"

using namespace firetest;

namespace {

constexpr uint32_t kSerial = 0x00010512; // a W5-F1-ZB10C

class ZbEndToEnd : public ccdtest::CcdEndToEnd {
  protected:
    void SetUp() override {
        CcdEndToEnd::SetUp();
        port = addCamera(kSerial, 0x80000, 4096, "F1ZB");
        Bus().setRegisterModel(port, zb.model());
        ASSERT_NO_FATAL_FAILURE(OpenAndInitialise(kSerial));
    }

    w5sim::ZbCamera zb;
};

TEST_F(ZbEndToEnd, AModeSetStreamsTheSceneIntoFramesAndBitmaps) {
    ASSERT_EQ(cam->family, FAMILY_ZF); // zf, zb and zj share the family value
    ASSERT_EQ(std::memcmp(&cam->modelCode, "F1ZB", 4), 0);
    // Mode 0 (1024 x 1024) in a window of 32 rows.
    constexpr DWORD kRows = 32;
    ASSERT_EQ(zaSetMode(handle, 10000, 0, 0, 0, 1024, kRows), ZA_OK);
    FLD* field = nullptr;
    ASSERT_NO_FATAL_FAILURE(TakeTheFirstFieldOfTheWindowLoaded(kRows, field));
    const tXMODE& loaded = lastLoaded();

    ASSERT_NO_FATAL_FAILURE(ccdtest::ExpectTheSceneInAWindowOf32Rows(handle, loaded));
    ASSERT_NO_FATAL_FAILURE(ExpectBitmapOfTheScalarPipeline(handle, h, cam, loaded.bitsPerSample));
}

// The sensor gathers light for the exposure the loaded program gives: twice the exposure,
// twice the samples. The camera counts the shutter from the value word of the profile's "H10US"
// entries, so exposures shorter than the frame (2.6 ms) are met as well as longer ones, to
// within two H1US (2.5 us each).
TEST_F(ZbEndToEnd, TwiceTheExposureGivesTwiceTheLight) {
    ExpectTwiceTheExposureTwiceTheLight(0, 1024, 32, 1000, 0.000005, [](const _CAMERA* c) {
        return ccdtest::CooledLight(c, c->modeRing[(c->modeRingNext + 255) % 256].mode, 0.032);
    });
}

} // namespace
