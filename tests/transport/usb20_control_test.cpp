// simcam's control channel on a simulated USB 2.0 camera, seen from the host through the USB 2.0
// transport's requests: a failed request, the input lines in the FPGA's input register, the
// output lines following the port codes written, and a camera pulled and plugged in again.
#include <string>

#include "transport/usb20/usb20_requests.h"
#include "transport/usb20_fixture.h"
#include "usb/usb_controlled_camera.h"

namespace usb20test {
namespace {

constexpr uint32_t kSerial = 0x00020021;
constexpr uint8_t kPortCodes = 6, kInputLevels = 16;

class Usb20Control : public Usb20Bed {
  protected:
    void SetUp() override {
        Usb20Bed::SetUp();
        cam = add(Ready(kSerial));
        control = std::make_unique<w5sim::Usb2ControlledCamera>(bed, cam);
        d = open(cam);
        ASSERT_NE(d, nullptr);
    }
    uint16_t read(uint8_t reg) {
        uint16_t v = 0xFFFF;
        EXPECT_EQ(ze_ReadWordAx(*d, reg, &v), 0) << "register " << int(reg);
        return v;
    }

    int cam = -1;
    std::unique_ptr<w5sim::Usb2ControlledCamera> control;
    Usb20Device* d = nullptr;
};

TEST_F(Usb20Control, TheNthRequestFailsAndOnlyIt) {
    EXPECT_EQ(control->failRequest(2), "ok");
    uint16_t v = 0;
    EXPECT_EQ(ze_ReadWordAx(*d, 0, &v), 0);
    EXPECT_NE(ze_ReadWordAx(*d, 0, &v), 0);
    EXPECT_EQ(ze_ReadWordAx(*d, 0, &v), 0);
    EXPECT_EQ(v, 0xDEDA);
}

// Input line n is bit n - 1 of the input register; there are four.
TEST_F(Usb20Control, InputLinesReachTheInputRegister) {
    EXPECT_EQ(read(kInputLevels), 0);
    EXPECT_EQ(control->driveInput(2, true).rfind("ok ", 0), 0u);
    EXPECT_EQ(control->driveInput(4, true).rfind("ok ", 0), 0u);
    EXPECT_EQ(read(kInputLevels), 0b1010);
    EXPECT_EQ(control->driveInput(2, false).rfind("ok ", 0), 0u);
    EXPECT_EQ(read(kInputLevels), 0b1000);
    for (unsigned line : {0u, 5u})
        EXPECT_EQ(control->driveInput(line, true).rfind("error", 0), 0u) << line;
}

// Port 2 driven high by its code (1), then low (0): one pulse; the other ports stay low, an input
// code (4) on port 3 drives nothing.
TEST_F(Usb20Control, OutputLinesFollowThePortCodes) {
    EXPECT_EQ(control->readOutputs(), "ok 1:0:0:0:0 2:0:0:0:0 3:0:0:0:0 4:0:0:0:0");
    ASSERT_EQ(ze_WriteWordAx(*d, kPortCodes, 0x0410), 0);
    const std::string high = control->readOutputs();
    EXPECT_EQ(high.rfind("ok 1:0:0:0:0 2:1:0:0:", 0), 0u) << high;
    EXPECT_NE(high.find(" 3:0:0:0:0 4:0:0:0:0"), std::string::npos) << high;
    ASSERT_EQ(ze_WriteWordAx(*d, kPortCodes, 0x0400), 0);
    const std::string after = control->readOutputs();
    EXPECT_EQ(after.rfind("ok 1:0:0:0:0 2:0:1:", 0), 0u) << after;
    EXPECT_NE(after.find(" 3:0:0:0:0 4:0:0:0:0"), std::string::npos) << after;
}

// Plugged in again, the camera is another device on the bus with the settings it was made with:
// nothing the host wrote before survives.
TEST_F(Usb20Control, APulledCameraComesBackOnlyOnceAtANewAddress) {
    const uint16_t before = bed.usb2DeviceId(cam);
    EXPECT_EQ(control->replug().rfind("error", 0), 0u) << "plugged in";
    ASSERT_EQ(ze_WriteWordAx(*d, kPortCodes, 0x0010), 0);
    EXPECT_EQ(control->unplug(), "ok");
    uint16_t v = 0;
    EXPECT_NE(ze_ReadWordAx(*d, 0, &v), 0) << "the pulled camera answered";
    EXPECT_EQ(control->replug(), "ok");
    const int again = cam + 1; // the bed's next USB 2.0 camera
    EXPECT_NE(bed.usb2DeviceId(again), before);
    Usb20Device* back = open(again);
    ASSERT_NE(back, nullptr);
    uint16_t codes = 0xFFFF;
    EXPECT_EQ(ze_ReadWordAx(*back, kPortCodes, &codes), 0);
    EXPECT_EQ(codes, 0);
    EXPECT_EQ(control->readOutputs(), "ok 1:0:0:0:0 2:0:0:0:0 3:0:0:0:0 4:0:0:0:0");
}

} // namespace
} // namespace usb20test
