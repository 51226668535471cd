// ICC profiles for the colour-transform tests, written by Little CMS into a temporary folder and
// opened from there as the library opens its profile files, and the stock references.
#pragma once

#include <lcms2.h>

#include <cstdint>
#include <string>
#include <vector>

#include "image/cms_workers.h"

struct CmsProfiles {
    std::string folder;
    std::string srgb, wide; // sRGB, and a gamma-1.8 profile with wider primaries
    CmsProfiles();
    ~CmsProfiles();
};

// A transform from `from` to `to` for BGRA 8 pixels in the context, or stock when ctx is null.
cmsHTRANSFORM MakeTransform(cmsContext ctx, const std::string& from, const std::string& to, cmsUInt32Number flags,
                            cmsUInt32Number format = TYPE_BGRA_8);

// Runs a worker transform over a bitmap in place, geometry through the context record.
void Apply(cmsHTRANSFORM t, tCMSCTX& record, std::vector<uint8_t>& pixels, uint32_t width, uint32_t height,
           uint32_t stride);

// Little CMS's own 16-bit pipeline from `from` to `to`, unoptimised, for BGRA inputs of x * 257;
// bytes rounded as the workers round them, byte 3 zero.
std::vector<uint8_t> Stock16(const std::string& from, const std::string& to, const std::vector<uint8_t>& bgra);

// Bytes of a that differ from b; fails the test on a difference above one, or in byte 3.
size_t OffByOne(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);

// BGRA pixels of a fixed-seed generator.
std::vector<uint8_t> RandomPixels(size_t n, uint32_t seed);
