// A camera's colour-management transform in this process: the Little CMS context that carries
// the fast workers, the transform made in it, and the geometry record the workers read. It
// holds heap pointers, so it lives beside the shared camera context, never inside it.
#pragma once

#include <lcms2.h>

#include <cstdint>

#include "image/cms_workers.h"
#include "image/pixel_records.h"

struct ColourTransform {
    tCMSCTX record;
    cmsContext context;      // null when there is no transform
    cmsHTRANSFORM transform; // null when there is no transform
};

// Makes the transform from the input profile file to the output profile file (the built-in
// sRGB profile when outputPath is null or does not open), for BGRA 8 bitmaps transformed in
// place, with the table worker when table is set, else the interpolating worker. 0; 47 when
// the input profile does not open or is no RGB profile, 48 the same for the output profile
// (48 wins), 15 when Little CMS cannot make the context or the transform. t stays empty on
// every failure.
int32_t CreateColourTransform(ColourTransform& t, const char* inputPath, const char* outputPath, bool table);

// Deletes the transform, its table and its context; an empty one stays empty.
void DeleteColourTransform(ColourTransform& t);

// Transforms the bitmap in place: 0; 11 for a bitmap without data or not of 4 bytes per pixel,
// or one whose rows are wider than its stride. An empty transform leaves it alone and gives 0.
int32_t ApplyColourTransform(ColourTransform& t, ZAGETBITMAP* bitmap);
