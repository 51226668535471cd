// A call gave its camera context back: the use count is where it was and another thread
// can take the camera mutex.
#pragma once

#include <gtest/gtest.h>

#include <thread>

#include "device/camera_context.h"
#include "device/dev_link.h"
#include "device/device_handle.h"
#include "platform/pal.h"

inline void ExpectContextReleased(HANDLE handle, uint32_t uses) {
    DeviceHandle* h = ToDevice(handle);
    EXPECT_EQ(h->camera->useCount, uses);
    HANDLE mutex = h->link->locks.cameraMutex;
    DWORD wait = WAIT_FAILED;
    std::thread([&] {
        wait = WaitForSingleObject(mutex, 0);
        if (wait == WAIT_OBJECT_0) ReleaseMutex(mutex);
    }).join();
    EXPECT_EQ(wait, WAIT_OBJECT_0);
}
