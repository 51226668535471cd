// Tests on the virtual camera that put their own transport and family functions in place:
// the camera opened, its family table built, closed at the end.
#pragma once

#include <gtest/gtest.h>

#include "context_object.h"
#include "core/family_selection.h"
#include "device/dev_link.h"
#include "device/device_handle.h"
#include "families/family_runtime.h"
#include "w5api/za.h"

class VirtualCameraTest : public ::testing::Test {
  protected:
    // Opens the camera; its hardware initialisation gives it its family. That result.
    int32_t OpenVirtualCamera() {
        if (zaInitialize(ZA_VIRTUAL_CAMERA_NAME, kVirtualSerial, &handle) != ZA_OK) return -1;
        const int32_t result = zaInitializeHardware(handle);
        FamilyTableOf(h());
        return result;
    }
    void TearDown() override { EXPECT_EQ(zaUninitialize(handle), ZA_OK); }

    DeviceHandle* h() { return ToDevice(handle); }
    _CAMERA* cam() { return h()->camera; }
    FamilyFunctionTable& family() { return h()->link->runtime->family; }

    HANDLE handle = W5_NO_DEVICE;
};
