/*
 * Writes two RGB profiles to disk, builds transforms between such files, and supplies the inputs,
 * reference results and comparison for checking a transform. The profile files last as long as the
 * CmsProfiles object, so MakeTransform has to run while it lives. A caller typically passes one
 * pixel buffer through Apply and Stock16, then gives both results to OffByOne.
 */
#include "cms_profiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>

CmsProfiles::CmsProfiles() {
    char tmpl[] = "/tmp/w5cmsXXXXXX";
    // mkdtemp overwrites the X's in place, hence a writable array.
    folder = mkdtemp(tmpl);
    srgb = folder + "/sRGB.icc";
    wide = folder + "/wide.icc";
    cmsHPROFILE s = cmsCreate_sRGBProfile();
    EXPECT_TRUE(cmsSaveProfileToFile(s, srgb.c_str()));
    cmsCloseProfile(s);
    cmsCIExyY white;
    cmsWhitePointFromTemp(&white, 5000);
    const cmsCIExyYTRIPLE primaries = {{0.7347, 0.2653, 1.0}, {0.1152, 0.8264, 1.0}, {0.1566, 0.0177, 1.0}};
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 1.8);
    cmsToneCurve* curves[3] = {gamma, gamma, gamma};
    cmsHPROFILE w = cmsCreateRGBProfile(&white, &primaries, curves);
    EXPECT_TRUE(cmsSaveProfileToFile(w, wide.c_str()));
    cmsCloseProfile(w);
    // All three channels share this one curve, so it is freed once.
    cmsFreeToneCurve(gamma);
}

CmsProfiles::~CmsProfiles() {
    std::filesystem::remove_all(folder);
}

cmsHTRANSFORM MakeTransform(cmsContext ctx, const std::string& from, const std::string& to, cmsUInt32Number flags,
                            cmsUInt32Number format) {
    cmsHPROFILE in = cmsOpenProfileFromFileTHR(ctx, from.c_str(), "r");
    cmsHPROFILE out = cmsOpenProfileFromFileTHR(ctx, to.c_str(), "r");
    cmsHTRANSFORM t = cmsCreateTransformTHR(ctx, in, format, out, format, INTENT_PERCEPTUAL, flags);
    // The finished transform no longer needs its profiles.
    cmsCloseProfile(in);
    cmsCloseProfile(out);
    return t;
}

void Apply(cmsHTRANSFORM t, tCMSCTX& record, std::vector<uint8_t>& pixels, uint32_t width, uint32_t height,
           uint32_t stride) {
    // The record must be set first: the call below passes size 0, so a worker has only the record
    // to go by.
    SetCmsGeometry(record, width, height, stride);
    cmsDoTransform(t, pixels.data(), pixels.data(), 0);
}

std::vector<uint8_t> Stock16(const std::string& from, const std::string& to, const std::vector<uint8_t>& bgra) {
    cmsHTRANSFORM t = MakeTransform(nullptr, from, to, cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE, TYPE_BGRA_16);
    const size_t n = bgra.size() / 4;
    std::vector<uint16_t> wide(4 * n);
    // Multiplying by 257 spans the full range exactly: 255 becomes 65535.
    for (size_t i = 0; i < 4 * n; ++i)
        wide[i] = static_cast<uint16_t>(bgra[i] * 257);
    cmsDoTransform(t, wide.data(), wide.data(), static_cast<cmsUInt32Number>(n));
    cmsDeleteTransform(t);
    std::vector<uint8_t> out(4 * n);
    // The transform leaves the fourth channel alone, so it is zeroed here.
    for (size_t i = 0; i < 4 * n; ++i)
        out[i] = (i % 4 == 3) ? 0 : ByteOf16(wide[i]);
    return out;
}

size_t OffByOne(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    size_t n = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const int d = std::abs(int{a[i]} - int{b[i]});
        // 10 against 11 is counted, 10 against 12 stops the scan; b must be at least as long as a.
        if (d > (i % 4 == 3 ? 0 : 1)) {
            ADD_FAILURE() << "byte " << i << ": " << int{a[i]} << " against " << int{b[i]};
            return n;
        }
        n += d != 0;
    }
    return n;
}

std::vector<uint8_t> RandomPixels(size_t n, uint32_t seed) {
    // The standard fixes mt19937's sequence, so equal seeds repeat the same pixels.
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(4 * n);
    for (uint8_t& b : v)
        b = static_cast<uint8_t>(rng());
    return v;
}
