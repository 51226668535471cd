// The device table read by one thread while another counts the cameras.
#include <gtest/gtest.h>

#include <cstring>

#include "support/wait.h"
#include "w5api/za.h"

namespace {

// A count probes every bus; under the sanitizers fifty of them take seconds.
constexpr int kCountingBoundMs = 60000;

TEST(DeviceTableThreads, GettersReadWhileAnotherThreadCounts) {
    DWORD count = 0;
    ASSERT_EQ(zaGetNumberDevices(ZA_VIRTUAL_CAMERA_NAME, &count), ZA_OK);
    w5test::Thread counter([&] {
        for (int i = 0; i < 50; ++i) {
            DWORD n = 0;
            zaGetNumberDevices(ZA_VIRTUAL_CAMERA_NAME, &n);
        }
    });
    char path[ZA_MAX_PATH];
    EXPECT_TRUE(w5test::WaitUntil([&] {
        DWORD id = 0;
        // Either the entry or 1 while the table is being rebuilt; a path is whole when given.
        if (zaGetDeviceInstancePathById(0, path, sizeof path) == ZA_OK) {
            EXPECT_EQ(std::strncmp(path, "Virtual camera SN:", 18), 0);
        }
        zaGetDevice(0, &id);
        return counter.Done();
    }, kCountingBoundMs));
}

} // namespace
