// The table worker's quick build against evaluating entries through the pipeline: the same
// entries bit for bit, on the pipelines of real profile pairs and on pipelines made to reach its
// corners (offsets, decreasing and tabulated curves, no matrix), and no table from it for
// pipelines it cannot take.
#include <gtest/gtest.h>

#include <lcms2_plugin.h>

#include <cmath>
#include <functional>
#include <vector>

#include "cms_profiles.h"
#include "image/cms_table.h"

namespace {

// A copy of the pipeline Little CMS hands a transform worker for the profile pair.
cmsPipeline* captured = nullptr;

cmsBool Capture(_cmsTransform2Fn*, void**, _cmsFreeUserDataFn*, cmsPipeline** lut, cmsUInt32Number*,
                cmsUInt32Number*, cmsUInt32Number*) {
    captured = cmsPipelineDup(*lut);
    return FALSE;
}

cmsPluginTransform kCapture = {{cmsPluginMagicNumber, 2080, cmsPluginTransformSig, nullptr}, {.xform = Capture}};

cmsPipeline* PipelineOf(const std::string& from, const std::string& to) {
    cmsContext ctx = cmsCreateContext(&kCapture, nullptr);
    captured = nullptr;
    cmsDeleteTransform(MakeTransform(ctx, from, to, cmsFLAGS_HIGHRESPRECALC));
    cmsPipeline* p = captured;
    captured = nullptr;
    cmsDeleteContext(ctx);
    return p;
}

cmsStage* Curves(cmsToneCurve* c) {
    cmsToneCurve* three[3] = {c, c, c};
    cmsStage* s = cmsStageAllocToneCurves(nullptr, 3, three);
    cmsFreeToneCurve(c);
    return s;
}

// A 4096-entry 16-bit curve of f over 0..1.
cmsToneCurve* Tabulated(const std::function<double(double)>& f) {
    std::vector<cmsUInt16Number> v(4096);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<cmsUInt16Number>(std::lround(65535 * std::clamp(f(i / 4095.0), 0.0, 1.0)));
    return cmsBuildTabulatedToneCurve16(nullptr, static_cast<cmsUInt32Number>(v.size()), v.data());
}

cmsPipeline* Made(std::initializer_list<cmsStage*> stages) {
    cmsPipeline* p = cmsPipelineAlloc(nullptr, 3, 3);
    for (cmsStage* s : stages)
        cmsPipelineInsertStage(p, cmsAT_END, s);
    return p;
}

// A wide-gamut-like matrix whose outputs leave 0..1 on both sides, and an offset.
constexpr double kMixing[9] = {1.2, -0.15, -0.05, -0.1, 1.25, -0.15, 0.02, -0.3, 1.28};
constexpr double kOffset[3] = {0.01, -0.02, 0.003};

size_t FirstDifference(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return i;
    return a.size();
}

// The first entry of the rows checked that differs from its evaluation through the pipeline, or
// the table's size. The quick build makes a row of 256 blues at a time from its red and green
// (their sums once, then every blue), so whole rows are checked: one in 16 of the 65,536, chosen
// so that every red and every green comes 16 times, each with other partners; every blue comes
// in every row. What evaluating all 2^24 entries (five times: half a minute on two cores) adds
// is only the entries whose floats fall on a change of output byte that no checked row reaches.
size_t FirstDifferenceInRows(const cmsPipeline* lut, const std::vector<uint32_t>& table) {
    for (uint32_t r = 0; r < 256; ++r)
        for (uint32_t g = (7 * r) % 16; g < 256; g += 16)
            for (uint32_t b = 0; b < 256; ++b) {
                const uint32_t i = r << 16 | g << 8 | b;
                if (table[i] != CmsTableEntryByPipeline(lut, i)) return i;
            }
    return table.size();
}

TEST(CmsTableBuild, SeparableEntriesAreThePipelinesBitForBit) {
    CmsProfiles profiles;
    struct Case {
        const char* name;
        cmsPipeline* lut;
    };
    const Case cases[] = {
        {"gamma-1.8 wide gamut to sRGB", PipelineOf(profiles.wide, profiles.srgb)},
        {"sRGB to gamma-1.8 wide gamut", PipelineOf(profiles.srgb, profiles.wide)},
        {"sRGB to sRGB", PipelineOf(profiles.srgb, profiles.srgb)},
        // Offsets, a decreasing tabulated last curve (a negative), matrices on either side.
        {"tabulated, decreasing, offsets",
         Made({Curves(cmsBuildGamma(nullptr, 2.2)), cmsStageAllocMatrix(nullptr, 3, 3, kMixing, kOffset),
               cmsStageAllocMatrix(nullptr, 3, 3, kMixing, nullptr),
               Curves(Tabulated([](double x) { return 1 - std::sqrt(x); }))})},
        // No matrix: the first curves straight into the last.
        {"curves only", Made({Curves(cmsBuildGamma(nullptr, 0.45)), Curves(cmsBuildGamma(nullptr, 1.7))})},
    };
    std::vector<uint32_t> quick(size_t{1} << 24);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.lut, nullptr);
        ASSERT_TRUE(FillCmsTableSeparable(c.lut, quick.data()));
        const size_t at = FirstDifferenceInRows(c.lut, quick);
        EXPECT_EQ(at, quick.size()) << "entry " << std::hex << at << ": " << quick[at] << " against "
                                    << CmsTableEntryByPipeline(c.lut, static_cast<uint32_t>(at));
        cmsPipelineFree(c.lut);
    }
}

TEST(CmsTableBuild, PipelinesItCannotTakeAreLeftToEvaluation) {
    const cmsUInt16Number grid[3 * 8] = {0, 0, 0, 0, 0, 65535, 0, 65535, 0, 0, 65535, 65535,
                                         65535, 0, 0, 65535, 0, 65535, 65535, 65535, 0, 65535, 65535, 65535};
    struct Case {
        const char* name;
        cmsPipeline* lut;
    };
    const Case cases[] = {
        // A last curve that rises and falls: bisection would miss the peak between two
        // equal ends.
        {"last curve not monotonic",
         Made({cmsStageAllocMatrix(nullptr, 3, 3, kMixing, nullptr),
               Curves(Tabulated([](double x) { return std::sin(3.14159265 * x); }))})},
        {"a grid stage", Made({cmsStageAllocCLut16bit(nullptr, 2, 3, 3, grid)})},
        {"a matrix after the last curves",
         Made({Curves(cmsBuildGamma(nullptr, 2.2)), cmsStageAllocMatrix(nullptr, 3, 3, kMixing, nullptr),
               Curves(cmsBuildGamma(nullptr, 0.5)), cmsStageAllocMatrix(nullptr, 3, 3, kMixing, nullptr)})},
    };
    std::vector<uint32_t> table(size_t{1} << 24, 0xDEADBEEF);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(FillCmsTableSeparable(c.lut, table.data()));
        cmsPipelineFree(c.lut);
    }
    EXPECT_EQ(FirstDifference(table, std::vector<uint32_t>(table.size(), 0xDEADBEEF)), table.size());
}

} // namespace
