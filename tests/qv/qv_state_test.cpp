// The high-level layer's state of a camera: the set-up record found through a handle, the
// device lock, the per-process runtime given back at the last close, and the small tests
// every high-level call uses.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "device/camera_context.h"
#include "device/dev_link.h"
#include "device/device_handle.h"
#include "model_catalogue.h"
#include "platform/clock.h"
#include "platform/pal.h"
#include "qv/qv_image_buffers.h"
#include "qv/qv_runtime.h"
#include "qv/qv_state.h"
#include "support/wait.h"
#include "w5api/qv.h"
#include "w5api/za.h"

namespace {

constexpr DWORD kVirtualSerial = 81;

// The caller's record sizes of the 32-bit interface come out of the field offsets there.
static_assert(sizeof(void*) != 4 || (QV_IMG_SIZE_MIN == 28 && QV_IMG_SIZE_TIMESTAMP == 40 &&
                                     QV_IMG_SIZE_BLACK_LEVEL == 44 && QV_IMG_SIZE_PADDING == 48));
static_assert(QV_IMG_SIZE_MIN < QV_IMG_SIZE_TIMESTAMP && QV_IMG_SIZE_TIMESTAMP < QV_IMG_SIZE_BLACK_LEVEL &&
              QV_IMG_SIZE_BLACK_LEVEL < QV_IMG_SIZE_PADDING);

TEST(QvStateTest, BytesPerSampleFollowTheOutputDepth) {
    const struct {
        uint8_t bits;
        int32_t bytes;
    } cases[] = {{8, 1}, {1, 1}, {10, 2}, {12, 2}, {14, 2}, {16, 2}};
    for (const auto& c : cases) {
        QV_DEVICE_SETUP setup{};
        setup.output_bits = c.bits;
        EXPECT_EQ(GetBytesPP(&setup), c.bytes) << int(c.bits) << " bits";
    }
}

TEST(QvStateTest, HdrBelongsToUsb30ModelsOfTheCmvSensors) {
    const struct {
        int32_t family;
        const char* code;
        int32_t hdr;
    } cases[] = {{FAMILY_ZG, "U3C2", 1}, {FAMILY_ZG, "U3C4", 1}, {FAMILY_ZG, "U3E5", 0},
                 {FAMILY_ZG, "U3C3", 1}, {FAMILY_ZE, "U3C2", 0}, {FAMILY_ZD, "U3C4", 0}};
    for (const auto& c : cases) {
        QV_DEVICE_SETUP setup{};
        setup.family = c.family;
        std::memcpy(setup.model_code, c.code, 4);
        EXPECT_EQ(IsHdrSupported(&setup), c.hdr) << c.code << " family " << c.family;
    }
}

TEST(QvStateTest, NoCameraBehindTheHandle) {
    EXPECT_EQ(qvGetContext(W5_NO_DEVICE), nullptr);
    EXPECT_EQ(qvGetContext(nullptr), nullptr);
    EXPECT_EQ(IsCameraCapable(W5_NO_DEVICE, ZA_EXT_CAPABILITY_2), 0);
    EXPECT_EQ(BlockIt(0, W5_NO_DEVICE), 1); // flag 0 locks nothing
    EXPECT_EQ(BlockIt(1, W5_NO_DEVICE), 0);
    UnBlockIt(1, W5_NO_DEVICE);
    EXPECT_EQ(QvRuntimeOf(W5_NO_DEVICE), nullptr);
}

class QvVirtualCameraTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(zaInitialize(ZA_VIRTUAL_CAMERA_NAME, kVirtualSerial, &handle), ZA_OK);
        zaInitializeHardware(handle); // gives the camera its family; it has no hardware to set up
    }
    void TearDown() override {
        if (handle != W5_NO_DEVICE) {
            EXPECT_EQ(zaUninitialize(handle), ZA_OK);
        }
    }
    DeviceHandle* h() { return ToDevice(handle); }

    HANDLE handle = W5_NO_DEVICE;
};

TEST_F(QvVirtualCameraTest, SetupRecordIsTheContextsOwn) {
    const uint32_t uses = h()->camera->useCount;
    QV_DEVICE_SETUP* setup = qvGetContext(handle);
    ASSERT_NE(setup, nullptr);
    EXPECT_EQ(setup, &h()->camera->qv);
    EXPECT_EQ(setup->open_count, 0u);          // a fresh context holds a zero record
    EXPECT_EQ(h()->camera->useCount, uses); // taken and given back
}

TEST_F(QvVirtualCameraTest, CapabilityOfAnExtensionTheFamilyLacksIsZero) {
    DWORD value = 0;
    ASSERT_EQ(zaGetExtention(handle, ZA_EXTENSION(999), &value), ZA_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(IsCameraCapable(handle, ZA_EXTENSION(999)), 0);
    ASSERT_EQ(zaSetExtention(handle, ZA_EXT_BL_OFFSET, 5), ZA_OK);
    EXPECT_EQ(IsCameraCapable(handle, ZA_EXT_BL_OFFSET), 1);
    ASSERT_EQ(zaSetExtention(handle, ZA_EXT_BL_OFFSET, 0), ZA_OK);
    EXPECT_EQ(IsCameraCapable(handle, ZA_EXT_BL_OFFSET), 0);
}

TEST_F(QvVirtualCameraTest, DeviceLockKeepsOtherThreadsOutUntilGivenBack) {
    EXPECT_EQ(BlockIt(1, handle), 0); // no runtime before the high-level layer attached one
    QvRuntime* runtime = AttachQvRuntime(h());
    ASSERT_NE(runtime, nullptr);
    EXPECT_EQ(AttachQvRuntime(h()), runtime); // one per camera and process
    EXPECT_EQ(runtime->bitmap.zoom, 1u);

    w5clock::UseVirtualClock(true);
    {
        QvDeviceLock lock(handle);
        ASSERT_TRUE(lock.held());
        std::atomic<int32_t> other{-1};
        w5test::Thread waiter([&] { other = BlockIt(1, handle); });
        ASSERT_TRUE(w5test::WaitUntil([] { return w5clock::VirtualWaiters() == 1; }));
        w5clock::AdvanceVirtualClock(kQvLockWaitMs);
        waiter.Join();
        EXPECT_EQ(other, 0); // timed out: the lock was held
    }
    std::atomic<int32_t> after{-1};
    w5test::Thread taker([&] {
        after = BlockIt(1, handle);
        UnBlockIt(after, handle);
    });
    taker.Join();
    w5clock::UseVirtualClock(false);
    EXPECT_EQ(after, 1);
}

TEST_F(QvVirtualCameraTest, LastCloseGivesBackTheRuntime) {
    QvRuntime* runtime = AttachQvRuntime(h());
    ASSERT_NE(runtime, nullptr);
    // What a conversion and two copies into library buffers leave behind; the sanitizer
    // build reports any of it that the close does not free.
    runtime->bitmap.data = static_cast<uint8_t*>(GlobalAlloc(GMEM_ZEROINIT, 64));
    ASSERT_NE(AddNewBuffer(*runtime, 128), nullptr);
    ASSERT_NE(AddNewBuffer(*runtime, 256), nullptr);

    ReleaseBuffers(*runtime);
    EXPECT_EQ(runtime->buffers, nullptr);
    ASSERT_NE(AddNewBuffer(*runtime, 64), nullptr);

    ASSERT_EQ(zaUninitialize(handle), ZA_OK);
    handle = W5_NO_DEVICE;
    // The next open of the camera in this process starts without a runtime.
    ASSERT_EQ(zaInitialize(ZA_VIRTUAL_CAMERA_NAME, kVirtualSerial, &handle), ZA_OK);
    EXPECT_EQ(QvRuntimeOf(handle), nullptr);
}

TEST_F(QvVirtualCameraTest, ReleasedResourcesComeBackAtTheNextAttach) {
    QvRuntime* runtime = AttachQvRuntime(h());
    ASSERT_NE(runtime, nullptr);
    runtime->bitmap.data = static_cast<uint8_t*>(GlobalAlloc(GMEM_ZEROINIT, 64));
    ReleaseQvResources(*runtime);
    EXPECT_EQ(runtime->bitmap.data, nullptr);
    EXPECT_EQ(runtime->bitmap.zoom, 1u);
    EXPECT_EQ(runtime->deviceMutex, nullptr);
    EXPECT_EQ(BlockIt(1, handle), 0);
    ASSERT_EQ(AttachQvRuntime(h()), runtime);
    EXPECT_NE(runtime->deviceMutex, nullptr);
    EXPECT_EQ(BlockIt(1, handle), 1);
    UnBlockIt(1, handle);
}

} // namespace
