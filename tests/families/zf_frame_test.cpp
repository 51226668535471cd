// Frame statistics and raw samples of the zf family on hand-made frames.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "device/camera_context.h"
#include "device/dev_link.h"
#include "device/device_handle.h"
#include "families/family_runtime.h"
#include "families/zf/zf_frame.h"
#include "w5api/w5status.h"

namespace {

// A frame of `lines` lines of the split layout, each `samples` wide, in a block sized to fit.
struct Frame {
    tFLW* f = nullptr;
    Frame(uint32_t samples, uint32_t lines) {
        const uint32_t pitch = (2 * samples + 127) & ~127u;
        const size_t size = sizeof(tFLW) + kFrameDataAlign + size_t(pitch) * lines;
        f = static_cast<tFLW*>(std::calloc(1, size));
        f->allocSize = int32_t(size);
        f->pitch = pitch;
        const uintptr_t data = (reinterpret_cast<uintptr_t>(f + 1) + kFrameDataAlign - 1) & ~(kFrameDataAlign - 1);
        f->data = reinterpret_cast<uint16_t*>(data);
        header().xmode.lines = lines;
    }
    ~Frame() { std::free(f); }
    FLD& header() { return f->fields[0]; }
    tDSP& dsp() { return header().xmode.mode.dsp; }
    // Sensor column c of line r.
    void set(uint32_t r, uint32_t c, uint16_t v) {
        f->data[r * (f->pitch / 2) + c / 2 + (c % 2 ? f->pitch / 4 : 0)] = v;
    }
    void fill(uint16_t v) {
        for (uint32_t r = 0; r < header().xmode.lines; ++r)
            for (uint32_t c = 0; c < f->pitch / 2; ++c) set(r, c, v);
    }
    const ZfFrameStatistics& stats() const { return *reinterpret_cast<const ZfFrameStatistics*>(f->statistics); }
};

TEST(ZfFrameStatistics, EqualSamplesGiveTheirLevelAndNoNoise) {
    Frame fr(64, 10);
    fr.fill(100);
    fr.dsp() = tDSP{};
    fr.dsp().LDO = 4, fr.dsp().LDN = 4;  // left dark: columns 4-7
    fr.dsp().RDO = 40, fr.dsp().RDN = 2; // right dark: columns 40-41
    fr.dsp().LBO = 8, fr.dsp().LBN = 4;
    fr.dsp().RBO = 12, fr.dsp().RBN = 0; // contributes nothing
    fr.dsp().QTH = 10;
    fr.dsp().black_src = 0.25;
    fr.f->statistics[99] = 7; // the whole area is cleared first
    ASSERT_EQ(zf_DarkSideInfo(nullptr, nullptr, fr.f), ZA_OK);
    const ZfFrameStatistics& s = fr.stats();
    EXPECT_EQ(s.blackLevel, 100);
    EXPECT_DOUBLE_EQ(s.darkLevel, 100);
    EXPECT_EQ(s.darkNoise, 0);
    EXPECT_EQ(s.blackNoise, 0);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(s.sums[2][0][i], 0) << i;
    EXPECT_EQ(fr.f->statistics[99], 0);
}

TEST(ZfFrameStatistics, PairsOverTheThresholdAreLeftOut) {
    // Seven rows: three segments of two pairs. Column 0 alternates 10, 12, and row 6 is a defect.
    Frame fr(64, 7);
    for (uint32_t r = 0; r < 7; ++r) fr.set(r, 0, uint16_t(10 + 2 * (r % 2)));
    fr.set(6, 0, 100);
    fr.dsp() = tDSP{};
    fr.dsp().LDO = 0, fr.dsp().LDN = 1;
    fr.dsp().LBO = 0, fr.dsp().LBN = 1;
    fr.dsp().QTH = 5;
    fr.dsp().black_src = 0.5;
    ASSERT_EQ(zf_DarkSideInfo(nullptr, nullptr, fr.f), ZA_OK);
    const ZfFrameStatistics& s = fr.stats();
    // Segments 0 and 1: two pairs of 10 + 12, squared difference 4; segment 2 keeps one pair.
    EXPECT_EQ(s.sums[0][0][0], 44);
    EXPECT_EQ(s.sums[0][0][4], 44);
    EXPECT_EQ(s.sums[0][0][8], 22);
    EXPECT_EQ(s.sums[0][1][0], 4); // counts doubled
    EXPECT_EQ(s.sums[0][1][8], 2);
    EXPECT_EQ(s.sums[0][1][1], 0); // beyond the column count
    EXPECT_EQ(s.blackLevel, 166 / 7);
    EXPECT_DOUBLE_EQ(s.darkLevel, 110.0 / 10);
    EXPECT_DOUBLE_EQ(s.darkNoise, std::sqrt(20.0 / 10));
    EXPECT_DOUBLE_EQ(s.blackNoise, std::sqrt(0.5 * 20 / (0.5 * 10)));
}

TEST(ZfFrameStatistics, FewerThanFourRowsUseNoPairs) {
    Frame fr(64, 3);
    fr.fill(50);
    fr.dsp() = tDSP{};
    fr.dsp().LDO = 0, fr.dsp().LDN = 2;
    fr.dsp().RDO = 2000, fr.dsp().RDN = 4; // beyond the line: nothing is read there
    fr.dsp().QTH = 10;
    ASSERT_EQ(zf_DarkSideInfo(nullptr, nullptr, fr.f), ZA_OK);
    const ZfFrameStatistics& s = fr.stats();
    EXPECT_EQ(s.sums[0][1][0], 1);
    EXPECT_EQ(s.sums[0][1][2], 0);
    EXPECT_EQ(s.sums[3][1][3], 1);
    EXPECT_EQ(s.darkLevel, 0);
    EXPECT_EQ(s.darkNoise, 0);
    EXPECT_EQ(s.blackNoise, 0);
    EXPECT_EQ(s.blackLevel, 50);
    EXPECT_EQ(zf_DarkSideInfo(nullptr, nullptr, nullptr), ZA_ERR_INVALID_ARGUMENT);
}

struct CurrentFrame {
    DeviceHandle h{};
    DevLinkEntry link{};
    FamilyRuntime runtime{};
    CurrentFrame(tFLW* frame) {
        runtime.field.frame = frame;
        link.runtime = &runtime;
        h.link = &link;
    }
};

TEST(ZfRawPixel, SamplesComeFromBothHalvesOfTheLine) {
    Frame fr(64, 8);
    for (uint32_t r = 0; r < 8; ++r)
        for (uint32_t c = 0; c < 64; ++c) fr.set(r, c, uint16_t(r * 100 + c));
    tXMODE& m = fr.header().xmode;
    m.mode.dwCx = 20;
    m.mode.Htotal = 64;
    m.mode.Horigin = 3;
    m.mode.Vorigin = 1;
    m.windowX = 2;
    m.windowY = 2;
    m.lines = 4;
    m.totalLines = 8;
    CurrentFrame current(fr.f);
    uint16_t v = 0;
    EXPECT_EQ(zf_GetRawPixel(&current.h, nullptr, 0, 0, &v), ZA_OK);
    EXPECT_EQ(v, 305); // row 1 + 2, column 3 + 2: odd, from the second half
    EXPECT_EQ(zf_GetRawPixel(&current.h, nullptr, 1, 3, &v), ZA_OK);
    EXPECT_EQ(v, 606);
    EXPECT_EQ(zf_GetRawPixelEx(&current.h, nullptr, 63, 7, &v), ZA_OK);
    EXPECT_EQ(v, 763);

    struct Outside {
        bool ex;
        uint32_t x, y;
    };
    for (const Outside o : {Outside{false, 20, 0}, Outside{false, 0, 4}, Outside{true, 64, 0}, Outside{true, 0, 8}})
        EXPECT_EQ((o.ex ? zf_GetRawPixelEx : zf_GetRawPixel)(&current.h, nullptr, o.x, o.y, &v),
                  ZA_ERR_INVALID_ARGUMENT)
            << o.x << "," << o.y;
    // A mode whose window lies beyond the frame's lines reads nothing.
    m.windowY = 1000;
    EXPECT_EQ(zf_GetRawPixel(&current.h, nullptr, 0, 0, &v), ZA_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(zf_GetRawPixel(&current.h, nullptr, 0, 0, nullptr), ZA_ERR_INVALID_ARGUMENT);
    CurrentFrame none(nullptr);
    EXPECT_EQ(zf_GetRawPixelEx(&none.h, nullptr, 0, 0, &v), ZA_ERR_INVALID_ARGUMENT);
}

} // namespace
