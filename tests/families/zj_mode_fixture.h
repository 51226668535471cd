// A simulated 1394 camera with the zj compiler's camera profile, for the mode request and load
// tests: what the camera receives must be the hand-worked programs of zj_compiler_golden.h.
#pragma once

#include <cstring>
#include <memory>
#include <vector>

#include "families/family_runtime.h"
#include "families/zj/zj_profile.h"
#include "transport/ieee1394_fixture.h"
#include "zj_compiler_golden.h"

namespace zjtest {

using namespace firetest;

inline constexpr uint32_t kSerial = 0x40003;
inline constexpr uint64_t kRaw = 0xFFFF00000000ull;

class ZjModeTest : public FireBed {
  protected:
    void SetUp() override {
        FireBed::SetUp();
        ASSERT_NO_FATAL_FAILURE(addAndOpen(kSerial, port, h, cam));
        ASSERT_NE(h->link->runtime, nullptr);
        zj_InitCCDparams(h, cam);
        ASSERT_EQ(zj_ParseCCDparams(h, cam, zjcompiler::kProfile), 0);
        ASSERT_EQ(zj_CheckCCDparams(h, cam), 0);
        cam->zf.payload = 200;
        cam->packetsPerTransfer = 1;
        cam->zf.dataBits = 8;
        cam->zf.resetRequest = 1; // as hardware initialisation leaves it
        cam->zf.afeChange = 0;
        cam->modeRingNext = 5;
        Bus().clearWrites(port);
    }
    PendingMode* pending() { return h->link->runtime->pending; }

    int port = -1;
    DeviceHandle* h = nullptr;
    _CAMERA* cam = nullptr;
};

} // namespace zjtest
