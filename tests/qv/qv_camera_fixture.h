// Simulated USB 3.0 cameras for the high-level parameter tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "device/device_handle.h"
#include "platform/clock.h"
#include "qv/qv_runtime.h"
#include "qv/qv_state.h"
#include "usb/usb_testbed.h"
#include "w5api/qv.h"
#include "w5api/w5flash.h"
#include "w5api/za.h"

namespace qvtest {

// Serial numbers whose model key names the model.
constexpr uint32_t kEv76Mono = 0x00140042, kCmv2000Colour = 0x00240045;

inline w5sim::Usb3CameraConfig Camera(uint32_t serial, const char* code, const char* userId = "") {
    w5sim::Usb3CameraConfig c;
    c.serialNumber = serial;
    c.modelCode = code;
    c.userId = userId;
    c.fileSystemStart = 0x100000;
    c.fileSystemSize = 2 * 0x10000; // small, to fill it
    return c;
}

// A USB 3.0 camera opened for the high-level layer, its flash file system formatted.
class QvFlashFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        w5clock::UseVirtualClock(true); // the flash's busy polls sleep
        bed.addUsb3Camera(Camera(kEv76Mono, "U3E5"));
        ASSERT_EQ(zaInitialize(nullptr, kEv76Mono, &handle), ZA_OK);
        ASSERT_EQ(zaInitializeHardware(handle), ZA_OK);
        ASSERT_NE(AttachQvRuntime(ToDevice(handle)), nullptr);
        setup = qvGetContext(handle);
        setup->family = FAMILY_ZG;
        ASSERT_EQ(zafsInit(ToDevice(handle)), 0);
        ASSERT_EQ(zafsFormat("zaf1"), 0);
        ASSERT_EQ(zafsClose(), 0);
    }
    void TearDown() override {
        if (QvRuntime* runtime = QvRuntimeOf(handle)) ReleaseQvResources(*runtime);
        EXPECT_EQ(zaUninitialize(handle), ZA_OK);
        w5clock::UseVirtualClock(false);
    }
    int32_t Name(const std::string& name) {
        return qvSetParamString(handle, "ffs_file_name", name.c_str(), DWORD(name.size() + 1));
    }
    int32_t Write(const std::string& text) {
        return qvSetParamString(handle, "write_file_ffs", text.c_str(), DWORD(text.size() + 1));
    }
    // The named file through "read_file_ffs"; "<unchanged>" when the size cell kept its value.
    std::string Read(DWORD capacity = 4096, int32_t* status = nullptr) {
        std::string buffer(capacity, '\0');
        DWORD size = 0xFEED;
        QV_PRM_TYPE type = PRM_TYPE_STRING;
        const int32_t s = qvGetParam(handle, "read_file_ffs", buffer.data(), &size, &type);
        if (status) *status = s;
        if (size == 0xFEED) return "<unchanged>";
        return buffer.substr(0, std::min<DWORD>(size, capacity));
    }
    int32_t Size(const char* name) {
        int32_t v = -1;
        EXPECT_EQ(qvGetParamInt(handle, name, &v), QV_OK) << name;
        return v;
    }

    w5sim::UsbTestbed bed;
    HANDLE handle = W5_NO_DEVICE;
    QV_DEVICE_SETUP* setup = nullptr;
};

} // namespace qvtest
