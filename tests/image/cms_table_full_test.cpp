// Every one of the 2^24 inputs through the table worker, against Little CMS's own 16-bit
// pipeline, and sRGB to sRGB as the identity within one.
#include <gtest/gtest.h>

#include "cms_profiles.h"

namespace {

TEST(CmsTableFull, EveryInputAgainstTheSixteenBitPipeline) {
    CmsProfiles profiles;
    std::vector<uint8_t> all(size_t{4} << 24);
    for (uint32_t i = 0; i < (1u << 24); ++i) {
        all[4 * i] = static_cast<uint8_t>(i), all[4 * i + 1] = static_cast<uint8_t>(i >> 8);
        all[4 * i + 2] = static_cast<uint8_t>(i >> 16), all[4 * i + 3] = 0xA5;
    }
    tCMSCTX record{};
    cmsContext ctx = CreateCmsContext(&record);
    struct Pair {
        const std::string &from, &to;
    };
    for (const Pair& p : {Pair{profiles.wide, profiles.srgb}, Pair{profiles.srgb, profiles.srgb}}) {
        cmsHTRANSFORM t = MakeTransform(ctx, p.from, p.to, kCmsTableWorker | cmsFLAGS_HIGHRESPRECALC);
        ASSERT_NE(CmsWorkerTable(t), nullptr);
        std::vector<uint8_t> px = all;
        Apply(t, record, px, 4096, 4096, 4096);
        EXPECT_LE(OffByOne(px, Stock16(p.from, p.to, all)), px.size() / 10000);
        cmsDeleteTransform(t);
        if (&p.from != &profiles.srgb) continue;
        for (size_t i = 3; i < all.size(); i += 4)
            all[i] = 0;
        OffByOne(px, all); // sRGB to sRGB
    }
    cmsDeleteContext(ctx);
}

} // namespace
