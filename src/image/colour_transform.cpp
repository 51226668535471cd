/*
 * Opens the two profiles, builds a Little CMS transform in a context of its own and runs it over
 * bitmaps in place. The context is given the address of t.record, and ApplyColourTransform writes
 * the bitmap's geometry there before the transform runs, so t should keep its address while it
 * holds a context.
 */
#include "image/colour_transform.h"

#include "platform/pal.h"
#include "platform/trace.h"
#include "w5api/w5status.h"

namespace {

// Both ends of the transform are RGB: a profile of another colour space cannot describe the
// camera's bitmaps.
cmsHPROFILE OpenRgbProfile(cmsContext ctx, const char* path) {
    if (!path) return nullptr;
    cmsHPROFILE p = cmsOpenProfileFromFileTHR(ctx, path, "r");
    if (p && cmsGetColorSpace(p) != cmsSigRgbData) {
        cmsCloseProfile(p);
        return nullptr;
    }
    return p;
}

} // namespace

int32_t CreateColourTransform(ColourTransform& t, const char* inputPath, const char* outputPath, bool table) {
    // Clears t without releasing anything, so a t that still holds a transform has to go through
    // DeleteColourTransform first.
    t = ColourTransform{};
    t.context = CreateCmsContext(&t.record);
    if (!t.context) return ZA_ERR_NO_MEMORY;
    cmsHPROFILE in = OpenRgbProfile(t.context, inputPath);
    cmsHPROFILE out = OpenRgbProfile(t.context, outputPath);
    // After this, out is null only if the built-in profile cannot be made either.
    if (!out) out = cmsCreate_sRGBProfileTHR(t.context);
    int32_t result = !out ? ZA_ERR_OUTPUT_PROFILE : !in ? ZA_ERR_INPUT_PROFILE : 0;
    if (result == 0) {
        // 4-byte pixels, blue first: the workers read red from byte 2 and keep byte 3 apart.
        const cmsUInt32Number flags = (table ? kCmsTableWorker : kCmsInterpolationWorker) | cmsFLAGS_HIGHRESPRECALC;
        t.transform = cmsCreateTransformTHR(t.context, in, TYPE_BGRA_8, out, TYPE_BGRA_8, INTENT_PERCEPTUAL, flags);
        if (!t.transform) result = ZA_ERR_NO_MEMORY;
    }
    if (in) cmsCloseProfile(in);
    if (out) cmsCloseProfile(out);
    if (result != 0) DeleteColourTransform(t);
    return result;
}

void DeleteColourTransform(ColourTransform& t) {
    // The transform was made in the context, so it goes first.
    if (t.transform) cmsDeleteTransform(t.transform);
    if (t.context) cmsDeleteContext(t.context);
    t = ColourTransform{};
}

int32_t ApplyColourTransform(ColourTransform& t, ZAGETBITMAP* bitmap) {
    if (!t.transform) return 0;
    if (!bitmap || !bitmap->data || bitmap->bytesPerPixel != 4 || bitmap->width > bitmap->stride ||
        bitmap->height > bitmap->rows)
        return ZA_ERR_INVALID_ARGUMENT;
    SetCmsGeometry(t.record, bitmap->width, bitmap->height, bitmap->stride);
    const DWORD start = timeGetTime();
    // The pixel count is 0 because the workers take the size from the record.
    cmsDoTransform(t.transform, bitmap->data, bitmap->data, 0);
    W5_TRACE(1, "t %d\n", static_cast<int>(timeGetTime() - start));
    return 0;
}
