// Fast colour-transform workers for 8-bit BGRA bitmaps, plugged into Little CMS through its
// public transform plug-in interface. A camera's transforms are created in a Little CMS context
// made by CreateCmsContext, whose user data is the camera's transform context record; the
// workers take the bitmap geometry from that record, not from the size of the transform call.
#pragma once

#include <lcms2.h>

#include <cstddef>
#include <cstdint>

#include "image/frame_stage.h"

// Creation flags that select the workers.
inline constexpr cmsUInt32Number kCmsInterpolationWorker = 0x10000000; // PrecalculatedXFORMasmOPT
inline constexpr cmsUInt32Number kCmsTableWorker = 0x20000000;         // PrecalculatedXFORMlutOPT

// Transform context record: seven u32 in the camera context.
struct tCMSCTX {
    uint32_t width, height;
    uint32_t stride; // pixels per row; rows are transformed whole, up to the stride
    uint32_t zero0, zero1;
    uint32_t eight, one;
};
static_assert(sizeof(tCMSCTX) == 7 * sizeof(uint32_t));

// Fills the record for a bitmap before every application of the transform.
void SetCmsGeometry(tCMSCTX& record, uint32_t width, uint32_t height, uint32_t stride);

// A Little CMS context with both workers plugged in and `record` as its user data; null when
// Little CMS cannot make one. Delete it with cmsDeleteContext after its transforms.
cmsContext CreateCmsContext(tCMSCTX* record);

// The 2^24-entry table of a transform made in such a context with kCmsTableWorker, null for
// every other transform of the context.
const uint32_t* CmsWorkerTable(cmsHTRANSFORM transform);

// The interpolating worker's pass over `pixels` pixels of a transform made with
// kCmsInterpolationWorker, with the AVX2 kernels when `impl` asks for them and the processor has
// them, else the SSE2 ones (the same bytes): what the worker runs with the fastest kernels on the
// bitmap's pixels.
void CmsInterpolate(cmsHTRANSFORM transform, const void* in, void* out, size_t pixels, Impl impl);

// Byte from a 16-bit value, rounded as Little CMS does.
inline uint8_t ByteOf16(uint32_t w) {
    return static_cast<uint8_t>((w * 65281u + 8388608u) >> 24);
}
