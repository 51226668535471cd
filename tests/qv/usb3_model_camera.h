// Every USB 3.0 catalogue model on its simulated camera, opened through the high-level
// interface as a user opens it: the fixture the USB 3.0 model tests share.
#pragma once

#include <gtest/gtest.h>

#include <ostream>

#include "qv/param_access.h"
#include "usb/usb_testbed.h"
#include "w5api/qv.h"
#include "w5api/za.h"

namespace w5test {

struct Usb3CatalogueModel {
    const char* name;
    uint32_t serial; // its model key names the model
    const char* code;
    bool colour;
    int32_t width, height; // the full frame
};

inline const Usb3CatalogueModel kUsb3Models[] = {
    {"U3V1", 0x00040041, "U3V1", false, 1280, 1024}, {"U3E5", 0x00040042, "U3E5", false, 1280, 1024},
    {"U3E7", 0x00040044, "U3E7", false, 1600, 1200}, {"U3C2Colour", 0x00040045, "U3C2", true, 2048, 1088},
    {"U3C4", 0x00040046, "U3C4", false, 2048, 2048}, {"U3C3", 0x00040047, "U3C3", false, 640, 480},
};

inline void PrintTo(const Usb3CatalogueModel& m, std::ostream* out) { *out << m.name; }

inline std::string Usb3ModelName(const ::testing::TestParamInfo<Usb3CatalogueModel>& info) {
    return info.param.name;
}

// The model's camera, factory-fresh, opened with the copy policy and a 5 ms exposure.
class Usb3ModelCamera : public ::testing::TestWithParam<Usb3CatalogueModel> {
  protected:
    void SetUp() override {
        const Usb3CatalogueModel& m = GetParam();
        w5sim::Usb3CameraConfig c;
        c.serialNumber = m.serial;
        c.modelCode = m.code;
        c.colour = m.colour;
        bed.addUsb3Camera(c);
        auto_bandwidth_calculation = 0; // the limit a SuperSpeed port is assumed to carry
        ASSERT_EQ(qvOpenDevice(0, &handle), QV_OK);
        ASSERT_EQ(qvSetParamInt(handle, "buffer_policy", 1), QV_OK);
        ASSERT_EQ(qvSetParamInt(handle, "exposure", 5000), QV_OK);
    }
    void TearDown() override {
        if (handle != W5_NO_DEVICE) {
            qvStopAcquisition(handle);
            EXPECT_EQ(qvCloseDevice(handle), QV_OK);
        }
        auto_bandwidth_calculation = 1;
    }
    int32_t Int(const char* name) {
        int32_t v = -1;
        EXPECT_EQ(qvGetParamInt(handle, name, &v), QV_OK) << name;
        return v;
    }

    w5sim::UsbTestbed bed;
    HANDLE handle = W5_NO_DEVICE;
};

} // namespace w5test
