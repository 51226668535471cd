// Creating, attaching, locking and removing camera contexts in one process.
#include <gtest/gtest.h>

#include <memory>
#include <unistd.h>

#include "context_object.h"
#include "device/camera_context.h"
#include "device/dev_link.h"
#include "device/device_handle.h"
#include "w5api/za.h"
#include "core/camera_context_calls.h"

namespace {

// Runs the camera context calls in one process on handles built by hand, with no device opened.
// MakeHandle supplies a handle, zaCreateCameraContext ties it to a context found by device id, and
// zaCleanupCameraContext removes that context before the deleter closes the handle. The tests
// share the process-wide table of device links, so each uses ids of its own and has to give its
// links back for the next one.
struct HandleCloser {
    void operator()(DeviceHandle* h) const { CloseDeviceHandle(h); }
};

std::unique_ptr<DeviceHandle, HandleCloser> MakeHandle() {
    std::unique_ptr<DeviceHandle, HandleCloser> h(NewDeviceHandle());
    // Signature and kind are filled in here because no open call does it. The kind matters when a
    // second handle attaches to a known id.
    h->signature = kHandleSignature;
    h->kind = kKindVirtual;
    return h;
}

TEST(CameraContext, ANewContextCarriesTheColourDefaults) {
    auto h = MakeHandle();
    ASSERT_EQ(zaCreateCameraContext(h.get(), 0x1234), ZA_OK);
    const _CAMERA* cam = h->camera;
    EXPECT_EQ(h->ownership, kOwnedHere);
    EXPECT_EQ(cam->ownerProcessId, static_cast<uint32_t>(getpid()));
    EXPECT_EQ(cam->magic, kCameraMagic);
    EXPECT_EQ(cam->layoutVersion, kCameraLayoutVersion);
    EXPECT_EQ(cam->deviceId, 0x1234u);
    EXPECT_EQ(cam->filter.outputKind, 0);
    EXPECT_EQ(cam->filter.outputBits, 8);
    EXPECT_EQ(cam->filter.luminanceGamma, 1.0);
    EXPECT_EQ(cam->filter.chromaGamma, 0.0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(cam->filter.whiteBalance[i], 1.0);
        EXPECT_EQ(cam->defaultWhiteBalance[i], 1.0);
    }
    // The default colour matrix is the identity, so it leaves colours unmixed.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(cam->filter.colorMatrix[r][c], r == c ? 1.0 : 0.0);
    EXPECT_TRUE(ContextObjectExists(0x1234));
    EXPECT_NE(zaCleanupCameraContext(h.get()), 0);
    EXPECT_FALSE(ContextObjectExists(0x1234));
}

TEST(CameraContext, TheUseCountFollowsBothFormsAndNeverGoesBelowZero) {
    auto h = MakeHandle();
    ASSERT_EQ(zaCreateCameraContext(h.get(), 0x1235), ZA_OK);
    _CAMERA* cam = h->camera;
    uint32_t before = cam->useCount;
    ASSERT_EQ(zaAcquireCameraContext(h.get(), 1), cam);
    ASSERT_EQ(zaAcquireCameraContext(h.get(), 0), cam);
    EXPECT_EQ(cam->useCount, before + 2);
    // Both releases answer ZA_ERR_CONTEXT even though they count: the two acquires raised the
    // count to before + 2, and it is back at before afterwards. The return code therefore does not
    // tell whether the count changed.
    EXPECT_EQ(zaReleaseCameraContext(h.get(), cam, 0), ZA_ERR_CONTEXT);
    EXPECT_EQ(zaReleaseCameraContext(h.get(), cam, 1), ZA_ERR_CONTEXT);
    EXPECT_EQ(cam->useCount, before);
    // Forces the lower bound: a release at 0 must leave 0.
    cam->useCount = 0;
    zaReleaseCameraContext(h.get(), cam, 0);
    EXPECT_EQ(cam->useCount, 0u);

    // The locks exist only in the owner process: a foreign handle gets no locking form.
    h->ownership = kOwnedElsewhere;
    EXPECT_EQ(zaAcquireCameraContext(h.get(), 1), nullptr);
    EXPECT_EQ(zaCheckPrivileges(h.get()), ZA_ERR_NOT_OWNER);
    // Restored so that the cleanup runs on an owning handle again.
    h->ownership = kOwnedHere;
    zaCleanupCameraContext(h.get());
}

TEST(CameraContext, The129thCameraOfAProcessGives19AndLeavesNothingBehind) {
    std::vector<decltype(MakeHandle())> handles;
    // Takes every link, with the ids running from 0x2000 upwards; 0x3000 is then a new id that
    // finds none free.
    for (uint32_t i = 0; i < kMaxDevLinks; ++i) {
        handles.push_back(MakeHandle());
        ASSERT_EQ(zaCreateCameraContext(handles.back().get(), 0x2000 + i), ZA_OK) << i;
    }
    auto extra = MakeHandle();
    EXPECT_EQ(zaCreateCameraContext(extra.get(), 0x3000), ZA_ERR_TOO_MANY_DEVICES);
    EXPECT_EQ(extra->camera, nullptr);
    EXPECT_FALSE(ContextObjectExists(0x3000));
    for (auto& h : handles)
        zaCleanupCameraContext(h.get());
    EXPECT_FALSE(ContextObjectExists(0x2000));
    // A link must be free again, or later creations in this process would fail.
    EXPECT_NE(FreeDevLink(), nullptr);
}

TEST(CameraContext, AttachingAKnownCameraFromACombinedKindGives21) {
    auto owner = MakeHandle();
    ASSERT_EQ(zaCreateCameraContext(owner.get(), 0x1236), ZA_OK);
    auto other = MakeHandle();
    other->kind = kKindVirtual | kKindUsb30;
    EXPECT_EQ(zaCreateCameraContext(other.get(), 0x1236), ZA_ERR_UNKNOWN_HARDWARE);
    auto same = MakeHandle();
    EXPECT_EQ(zaCreateCameraContext(same.get(), 0x1236), ZA_OK);
    EXPECT_EQ(same->camera, owner->camera);
    // Ownership follows the process, not the creating handle, so the second handle owns the
    // context too.
    EXPECT_EQ(same->ownership, kOwnedHere);
    zaCleanupCameraContext(owner.get());
}

} // namespace
