// The colour-transform workers against Little CMS itself: the table worker equals its 16-bit
// pipeline, the interpolating worker stays within 1 of its tetrahedral interpolation on the
// same grid.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "cms_profiles.h"

namespace {

// A context with the workers and an interpolating transform. Building a table evaluates the
// pipeline 2^24 times, so only the test of the table makes one.
class CmsWorkers : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        profiles = new CmsProfiles;
        ctx = CreateCmsContext(&record);
        grid = MakeTransform(ctx, profiles->wide, profiles->srgb, kCmsInterpolationWorker | cmsFLAGS_HIGHRESPRECALC);
    }
    static void TearDownTestSuite() {
        cmsDeleteTransform(grid);
        cmsDeleteContext(ctx);
        delete profiles;
    }
    static inline CmsProfiles* profiles;
    static inline tCMSCTX record;
    static inline cmsContext ctx;
    static inline cmsHTRANSFORM grid;
};

TEST_F(CmsWorkers, TableEqualsTheSixteenBitPipeline) {
    cmsHTRANSFORM table = MakeTransform(ctx, profiles->wide, profiles->srgb, kCmsTableWorker | cmsFLAGS_HIGHRESPRECALC);
    ASSERT_NE(table, nullptr);
    ASSERT_NE(CmsWorkerTable(table), nullptr);
    std::vector<uint8_t> px = RandomPixels(100000, 1);
    const std::vector<uint8_t> want = Stock16(profiles->wide, profiles->srgb, px);
    Apply(table, record, px, 100, 1000, 100);
    // The pipeline Little CMS hands a plug-in evaluates, in rare inputs, one unit of the last
    // float rounding away from its unoptimised stock transform; byte 3 comes out zero.
    EXPECT_LE(OffByOne(px, want), px.size() / 10000);
    // A bitmap whose stride exceeds its width: every pixel up to the stride is transformed, none
    // beyond the last row; the size argument of the call plays no part.
    std::vector<uint8_t> small = RandomPixels(12, 4);
    const std::vector<uint8_t> before = small;
    const std::vector<uint8_t> smallWant = Stock16(profiles->wide, profiles->srgb, small);
    SetCmsGeometry(record, 3, 2, 5);
    cmsDoTransform(table, small.data(), small.data(), 12);
    EXPECT_TRUE(std::equal(small.begin(), small.begin() + 40, smallWant.begin()));
    EXPECT_TRUE(std::equal(small.begin() + 40, small.end(), before.begin() + 40));
    cmsDeleteTransform(table);
}

// Little CMS's tetrahedral interpolation on the grid the interpolating worker samples.
std::vector<uint8_t> StockGrid(const CmsProfiles& p, const std::vector<uint8_t>& bgra) {
    cmsHTRANSFORM t = MakeTransform(nullptr, p.wide, p.srgb, cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE, TYPE_RGB_16);
    cmsStage* clut = cmsStageAllocCLut16bit(nullptr, 49, 3, 3, nullptr);
    cmsStageSampleCLut16bit(
        clut,
        [](const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) -> cmsInt32Number {
            cmsDoTransform(static_cast<cmsHTRANSFORM>(cargo), in, out, 1);
            return TRUE;
        },
        t, 0);
    cmsPipeline* lut = cmsPipelineAlloc(nullptr, 3, 3);
    cmsPipelineInsertStage(lut, cmsAT_END, clut);
    std::vector<uint8_t> out(bgra.size());
    for (size_t i = 0; i < bgra.size(); i += 4) {
        const cmsUInt16Number in[3] = {static_cast<cmsUInt16Number>(bgra[i + 2] * 257),
                                       static_cast<cmsUInt16Number>(bgra[i + 1] * 257),
                                       static_cast<cmsUInt16Number>(bgra[i] * 257)};
        cmsUInt16Number o[3];
        cmsPipelineEval16(in, o, lut);
        out[i] = ByteOf16(o[2]), out[i + 1] = ByteOf16(o[1]), out[i + 2] = ByteOf16(o[0]), out[i + 3] = bgra[i + 3];
    }
    cmsPipelineFree(lut);
    cmsDeleteTransform(t);
    return out;
}

TEST_F(CmsWorkers, InterpolationWithinOneOfTetrahedralOnTheSameGrid) {
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(CmsWorkerTable(grid), nullptr);
    std::vector<uint8_t> px = RandomPixels(20000, 2);
    // Runs of equal pixels and the corners of the cube.
    for (size_t i = 0; i < 64; ++i)
        std::memcpy(&px[4 * (100 + i)], &px[400], 4);
    const uint8_t corners[][4] = {{0, 0, 0, 9}, {255, 255, 255, 9}, {255, 0, 0, 9}, {0, 255, 255, 9}};
    for (size_t i = 0; i < 4; ++i)
        std::memcpy(&px[4 * (1000 + i)], corners[i], 4);
    const std::vector<uint8_t> want = StockGrid(*profiles, px);
    std::vector<uint8_t> sse2(px.size());
    CmsInterpolate(grid, px.data(), sse2.data(), px.size() / 4, Impl::Sse2);
    OffByOne(sse2, want);
    Apply(grid, record, px, 200, 100, 200); // the worker, the fastest form
    OffByOne(px, want);
}

// Pixels that make the forms take every path: bytes from a small set (ties between the fractions
// of two or three axes, both ends of every axis), runs of equal pixels across the eight-pixel
// groups of the AVX2 form, and random pixels.
std::vector<uint8_t> PathPixels() {
    std::vector<uint8_t> px = RandomPixels(6003, 6);
    const uint8_t values[] = {0, 1, 37, 128, 254, 255};
    uint32_t x = 99;
    for (size_t i = 0; i < 3000; ++i) {
        for (int k = 0; k < 3; ++k) {
            x = x * 1103515245u + 12345u;
            px[4 * i + k] = values[(x >> 16) % 6];
        }
    }
    for (size_t start : {3000u, 3013u, 3040u, 3065u})
        for (size_t i = start + 1; i < start + (start % 8) + 9; ++i)
            std::memcpy(&px[4 * i], &px[4 * start], 3); // byte 3 may differ in a run
    return px;
}

TEST_F(CmsWorkers, InterpolationFormsGiveTheSameBytes) {
    tCMSCTX own{};
    cmsContext c = CreateCmsContext(&own);
    cmsHTRANSFORM identity = MakeTransform(c, profiles->srgb, profiles->srgb, kCmsInterpolationWorker | cmsFLAGS_HIGHRESPRECALC);
    ASSERT_NE(identity, nullptr);
    const std::vector<uint8_t> px = PathPixels();
    for (cmsHTRANSFORM t : {grid, identity}) {
        // Whole groups, a rest, fewer pixels than a group, none.
        for (size_t n : {px.size() / 4, size_t{6000}, size_t{9}, size_t{8}, size_t{7}, size_t{1}, size_t{0}}) {
            std::vector<uint8_t> sse2(px.size(), 0xEE), avx2(px.size(), 0xEE);
            CmsInterpolate(t, px.data(), sse2.data(), n, Impl::Sse2);
            CmsInterpolate(t, px.data(), avx2.data(), n, Impl::Avx2);
            EXPECT_EQ(sse2, avx2) << n << " pixels";
            if (4 * n < px.size()) {
                EXPECT_EQ(avx2[4 * n], 0xEE) << "past the last pixel";
            }
            if (n > 0) {
                EXPECT_EQ(avx2[3], px[3]);
            }
        }
        // In place, as the library applies it.
        std::vector<uint8_t> inPlace = px, apart(px.size());
        CmsInterpolate(t, px.data(), apart.data(), px.size() / 4, Impl::Avx2);
        CmsInterpolate(t, inPlace.data(), inPlace.data(), px.size() / 4, Impl::Avx2);
        EXPECT_EQ(inPlace, apart);
    }
    cmsDeleteTransform(identity);
    cmsDeleteContext(c);
}

TEST_F(CmsWorkers, SrgbToSrgbIsTheIdentityWithinOne) {
    tCMSCTX own{};
    cmsContext c = CreateCmsContext(&own);
    cmsHTRANSFORM t = MakeTransform(c, profiles->srgb, profiles->srgb, kCmsInterpolationWorker | cmsFLAGS_HIGHRESPRECALC);
    ASSERT_NE(t, nullptr);
    std::vector<uint8_t> px = RandomPixels(50000, 3);
    const std::vector<uint8_t> before = px;
    Apply(t, own, px, 50000, 1, 50000);
    OffByOne(px, before);
    cmsDeleteTransform(t);
    cmsDeleteContext(c);
}

TEST_F(CmsWorkers, GeometryComesFromTheRecordNotTheCall) {
    // 3 x 2 pixels at a stride of 5: the first ten pixels as a run of ten give the same bytes.
    std::vector<uint8_t> px = RandomPixels(12, 4);
    std::vector<uint8_t> run = px;
    Apply(grid, record, px, 3, 2, 5);
    Apply(grid, record, run, 10, 1, 10);
    EXPECT_EQ(px, run);
    const std::vector<uint8_t> untouched = RandomPixels(12, 4);
    EXPECT_TRUE(std::equal(px.begin() + 40, px.end(), untouched.begin() + 40));
    EXPECT_FALSE(std::equal(px.begin(), px.begin() + 40, untouched.begin()));
    EXPECT_EQ(record.eight, 8u);
    EXPECT_EQ(record.one, 1u);
}

TEST_F(CmsWorkers, OtherChoicesStayLittleCms) {
    // No worker flag, a null transform, or no cache without the interpolation flag: stock workers.
    for (cmsUInt32Number flags : {cmsUInt32Number{0}, kCmsTableWorker | cmsFLAGS_NULLTRANSFORM,
                                  kCmsTableWorker | cmsFLAGS_NOCACHE}) {
        cmsHTRANSFORM t = MakeTransform(ctx, profiles->srgb, profiles->wide, flags);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(CmsWorkerTable(t), nullptr) << flags;
        std::vector<uint8_t> px = RandomPixels(10, 5);
        cmsDoTransform(t, px.data(), px.data(), 10); // uses the size argument, ignores the record
        cmsDeleteTransform(t);
    }
}

} // namespace
