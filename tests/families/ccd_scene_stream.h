// The end-to-end steps of the CCD cameras on the simulated 1394 bus: a camera opened and
// initialised through the za calls; it streams its scene for the mode state loaded last until
// the library holds a field, which goes into the frame; the frame's raw samples; the columns
// the frame path may repair at the window's edges.
#pragma once

#include <gtest/gtest.h>

#include "device/camera_context.h"
#include "ieee1394/fire_bus.h"
#include "transport/ieee1394_fixture.h"
#include "w5api/w5status.h"
#include "w5api/za.h"
#include "w5api/za_field.h"

namespace ccdtest {

class CcdEndToEnd : public firetest::FireBed {
  protected:
    // Opens the camera of `serial` (already on `port`) and initialises its hardware.
    void OpenAndInitialise(uint32_t serial) {
        h = open(serial);
        ASSERT_NE(h, nullptr);
        cam = camera(h);
        handle = h;
        ASSERT_EQ(zaInitializeHardware(handle), ZA_OK);
    }
    void TearDown() override {
        if (handle != W5_NO_DEVICE && zaIsAcquisition(handle)) {
            EXPECT_EQ(zaStopAcquisition(handle), ZA_OK);
        }
        FireBed::TearDown();
    }
    const tXMODE& lastLoaded() const { return cam->modeRing[(cam->modeRingNext + 255) % 256]; }

    int port = -1;
    DeviceHandle* h = nullptr;
    HANDLE handle = W5_NO_DEVICE;
    _CAMERA* cam = nullptr;
};

// Starts acquisition, sends a field of the scene (and the rest of its transfer block) and
// updates the frame with the field the library took; that field in `field`.
inline void TakeSceneField(HANDLE handle, const _CAMERA* cam, int port, const tXMODE& loaded, FLD*& field) {
    w5sim::FireBus& bus = w5sim::FireBus::instance();
    bus.setCcdScene(port, loaded.transfersPerField);
    const uint64_t perField = bus.ccdPacketsPerField(port);
    ASSERT_GT(perField, 0u);
    ASSERT_EQ(zaStartAcquisition(handle), ZA_OK);
    const uint64_t block = cam->packetsPerTransfer;
    bus.sendPackets(port, (perField + block - 1) / block * block + 1);
    field = nullptr;
    ASSERT_EQ(zaWaitForField(handle, 5000), ZA_OK);
    ASSERT_EQ(zaAcquireField(handle, &field), ZA_OK);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->flags & 15u, loaded.bitsPerSample);
    ASSERT_EQ(zaUpdateFrame(handle, field), ZA_OK);
}

inline uint16_t RawSample(HANDLE handle, uint32_t x, uint32_t y) {
    uint16_t v = 0xFFFF;
    EXPECT_EQ(zaGetRawPixelEx(handle, x, y, &v), ZA_OK);
    return v;
}

// The column pairs just outside the window may repeat the pair inside it next to them (edge
// repair, where no gap column lies beside the window): those are not compared.
inline bool EdgeRepairable(const tMODE& m, uint32_t x) {
    const uint32_t origin = uint32_t(m.Horigin), end = origin + uint32_t(m.dwCx);
    return x + 2 == origin || x + 1 == origin || x == end || x == end + 1;
}

} // namespace ccdtest
