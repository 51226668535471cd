// The end of a test on a simulated PCI Express camera: an acquisition still running stopped,
// the camera closed, the bitmap converted into freed, the boards taken away and the driver port
// given back.
#pragma once

#include <gtest/gtest.h>

#include "pcie/pcie_camera.h"
#include "platform/driver_port.h"
#include "w5api/za.h"

inline void ClosePcieCamera(HANDLE handle, ZAGETBITMAP& bitmap) {
    if (handle != W5_NO_DEVICE) {
        if (zaIsAcquisition(handle) == 1) {
            EXPECT_EQ(zaStopAcquisition(handle), ZA_OK);
        }
        EXPECT_EQ(zaUninitialize(handle), ZA_OK);
    }
    zaFreeBitmap(nullptr, &bitmap.data);
    w5sim::pcieDetachAll();
    SetDriverPort(nullptr);
}
