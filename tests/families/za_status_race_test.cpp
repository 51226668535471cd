// The za camera's settings change while its camera status thread loads the timing generator:
// mode requests, substrate voltage, gain and trigger from the caller's thread, LoadTG from the status
// thread (woken by each request), on the simulated IEEE 1394 camera. ThreadSanitizer runs it.
#include <memory>

#include "ieee1394/za_camera.h"
#include "transport/ieee1394_fixture.h"
#include "w5api/w5status.h"
#include "w5api/za.h"

using namespace firetest;

namespace {

constexpr uint32_t kSerial = 0x00010014; // a W5-F1-ZA10
constexpr w5sim::ZaCameraModel kModel{640, 238, 2};

class ZaStatusThread : public FireBed {};

TEST_F(ZaStatusThread, SettingsChangeWhileTheStatusThreadLoadsTheTimingGenerator) {
    w5sim::FireCameraConfig c;
    c.serialNumber = kSerial;
    c.modelCode = "F1ZA";
    c.packetSize = w5sim::zacam::kPacketBytes;
    const int port = Bus().addCamera(c);
    w5sim::ZaCamera camera(port, kModel, [](uint32_t, uint32_t, uint32_t) { return uint16_t(100); });
    DeviceHandle* h = open(kSerial);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(zaInitializeHardware(h), ZA_OK); // starts the status thread
    for (uint32_t i = 0; i < 40; ++i) {
        ASSERT_EQ(zaSetMode(h, 1000 + 100 * i, i % 2, 0, 0, 0, 0), ZA_OK);
        EXPECT_EQ(zaSetExtention(h, ZA_EXT_VSUB, (8 + i % 4) << 16), ZA_OK);
        EXPECT_EQ(zaSetExtention(h, ZA_EXT_GAIN, 100 + i), ZA_OK);
        EXPECT_EQ(zaSetTrigger(h, i % 2, 0), ZA_OK);
    }
    DWORD gain = 0;
    EXPECT_EQ(zaGetExtention(h, ZA_EXT_GAIN, &gain), ZA_OK);
    EXPECT_EQ(gain, 139u);
}

} // namespace
