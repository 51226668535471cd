// The end-to-end steps of the CCD cameras on the simulated 1394 bus: a camera opened and
// initialised through the za calls; it streams its scene for the mode state loaded last until
// the library holds a field, which goes into the frame; the frame's raw samples; the columns
// the frame path may repair at the window's edges.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "device/camera_context.h"
#include "ieee1394/ccd_light.h"
#include "ieee1394/ccd_scene.h"
#include "ieee1394/fire_bus.h"
#include "transport/ieee1394_fixture.h"
#include "w5api/w5status.h"
#include "w5api/za.h"
#include "w5api/za_field.h"

namespace ccdtest {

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

// The camera's knowledge of its timing-generator patterns: their codes and seconds a pass.
inline w5sim::CcdLight LightOf(w5sim::TgFormat format, std::vector<std::pair<uint32_t, double>> patterns,
                               uint32_t firstCode, double fullScale) {
    w5sim::CcdLight light;
    light.format = format;
    light.firstCode = firstCode;
    light.fullScale = fullScale;
    light.patterns.seconds = [patterns](uint32_t code) {
        for (const auto& [c, seconds] : patterns)
            if (c == code) return seconds;
        return 0.0;
    };
    light.patterns.transfers = [](uint32_t) { return false; };
    return light;
}

// A cooled CCD camera (zf, zb) as its profile describes its patterns: its read pulses are the
// entries with the readout flag 0x400, and it counts the shutter from the value words.
inline w5sim::CcdLight CooledLight(const _CAMERA* cam, const tMODE& mode, double fullScale) {
    const tTGPATTERNS& tg = cam->profile.tg;
    std::vector<std::pair<uint32_t, double>> patterns;
    uint32_t h1us = 0;
    for (uint32_t i = 0; i < tg.count; ++i) {
        patterns.emplace_back(tg.dir[i].start & 0xFF, tg.dir[i].period / mode.TG_Freq);
        if (std::strcmp(tg.dir[i].name, "H1US") == 0) h1us = tg.dir[i].start & 0xFF;
    }
    w5sim::CcdLight light = LightOf(w5sim::TgFormat::CooledCcd, patterns, h1us, fullScale);
    light.patterns.transferFlag = 0x400;
    light.patterns.countedShutter = true;
    return light;
}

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

    // Two mode sets of a window of `rows`, the second with twice the exposure: the camera
    // integrates what its program gives, the exposure asked for (to within `tolerance`
    // seconds), and the mean of the field's samples doubles with it. `light(cam)` is what the
    // camera knows of its timing generator once the mode is loaded.
    template <class Light>
    void ExpectTwiceTheExposureTwiceTheLight(uint32_t mode, uint32_t width, uint32_t rows,
                                             uint32_t exposureUs, double tolerance, Light light) {
        double mean[2] = {0, 0};
        for (int i = 0; i < 2; ++i) {
            const uint32_t us = exposureUs << i;
            SCOPED_TRACE(us);
            const int32_t set = zaSetMode(handle, us, mode, 0, 0, width, rows);
            ASSERT_TRUE(set == ZA_OK || set == ZA_ERR_INVALID_ARGUMENT) << set; // 11: fewer bits
            ASSERT_TRUE(firetest::Eventually([&] {
                return zaIsSetModeComplete(handle) == 1 && lastLoaded().exposureUs == us &&
                       lastLoaded().lines == rows;
            }));
            w5sim::FireBus& bus = w5sim::FireBus::instance();
            bus.setCcdLight(port, light(cam));
            EXPECT_NEAR(bus.ccdExposure(port), us * 0.000001, tolerance);
            FLD* field = nullptr;
            ASSERT_NO_FATAL_FAILURE(TakeSceneField(handle, cam, port, lastLoaded(), field));
            const uint32_t columns = std::min<uint32_t>(width, 512), lines = std::min<uint32_t>(rows, 16);
            for (uint32_t y = 0; y < lines; ++y)
                for (uint32_t x = 0; x < columns; ++x) {
                    uint16_t v = 0;
                    ASSERT_EQ(zaGetRawPixelEx(handle, x, y, &v), ZA_OK);
                    mean[i] += v;
                }
            mean[i] /= double(columns) * lines;
            ASSERT_EQ(zaStopAcquisition(handle), ZA_OK);
        }
        ASSERT_GT(mean[0], 10);
        EXPECT_NEAR(mean[1] / mean[0], 2.0, 0.02);
    }

    // Once the status thread has loaded the window of `rows` asked for, the camera holds its
    // program (zf's loader: zf and zb), and the first field of the scene goes into the frame.
    void TakeTheFirstFieldOfTheWindowLoaded(uint32_t rows, FLD*& field) {
        ASSERT_TRUE(firetest::Eventually(
            [&] { return zaIsSetModeComplete(handle) == 1 && lastLoaded().lines == rows; }));
        ASSERT_NO_FATAL_FAILURE(ExpectTheCameraHoldsTheLoadedProgram());
        ASSERT_NO_FATAL_FAILURE(TakeSceneField(handle, cam, port, lastLoaded(), field));
        EXPECT_EQ(field->fieldNumber, 0);
    }

    // The camera's timing generator holds the program zf's loader compiled last, at the place
    // it was written to.
    void ExpectTheCameraHoldsTheLoadedProgram() const {
        const tTWORK& t = cam->zf.loadWork;
        const uint32_t length = uint32_t(t.programLength);
        const uint32_t first = (uint32_t(t.tgWritePosition) + 256 - length) % 256;
        ASSERT_GT(length, 0u);
        ASSERT_LE(first + length, 256u);
        const std::vector<uint8_t> program =
            w5sim::FireBus::instance().tgMemory(port, 8 * first, 16 * length);
        EXPECT_EQ(std::memcmp(program.data(), t.program, 16 * length), 0);
    }

    int port = -1;
    DeviceHandle* h = nullptr;
    HANDLE handle = W5_NO_DEVICE;
    _CAMERA* cam = nullptr;
};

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

// The frame of a window of 32 rows: the camera reads 44 lines a field (VblackT 4, VgapT 2, the
// 32 rows, VgapB 2, VblackB 4), rows 0-43 of the frame. The frame counts 48 lines, its gaps at
// least MinGap (4) lines; the camera read nothing for the last 4 (zj and zb).
inline void ExpectTheSceneInAWindowOf32Rows(HANDLE handle, const tXMODE& loaded) {
    ASSERT_EQ(loaded.totalLines, 48u);
    const uint32_t width = uint32_t(loaded.mode.Htotal), bits = loaded.bitsPerSample;
    for (uint32_t y = 0; y < 48; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            if (EdgeRepairable(loaded.mode, x)) continue;
            const uint16_t expected = y < 44 ? w5sim::CcdSceneSample(0, y, x, bits) : 0;
            ASSERT_EQ(RawSample(handle, x, y), expected) << "x " << x << " y " << y;
        }
}

} // namespace ccdtest
