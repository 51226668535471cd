// Records that cross between the frame stage, the bitmap stage and their callers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "device/frame_records.h"
#include "w5api/za.h"

// Conversion parameters, built by the process-frame slot for every conversion.
struct tCCT {
    double kR, kG, kB; // white-balance gains
    double sharpness;
    double matrix[16]; // row-major; columns red, green, blue, constant
    double gammaY;     // above 0.999: linear
    double gammaC;     // share of the luma gain the colour differences receive
    int32_t binning;
    uint32_t bytesPerPixel; // of the intermediate: 8 colour, 2 grey
    int32_t black;
    int32_t white;
    int32_t demosaicSelect; // 0 or 4
};

// Kind word of the za layout.
inline constexpr uint32_t kZaColourKind = 32;
inline constexpr uint32_t kZaGreyKind = 2;

// Header words of the za layout.
struct CWzaWords {
    ZaFrameWords frame;
    uint32_t width; // intermediate width in pixels
    uint32_t rows;
    uint32_t kind; // kZaColourKind or kZaGreyKind
};

// Colour work buffer: the intermediate image between the stages. One block: this header, then the
// pixel area at the first 128-byte boundary behind it.
struct CW {
    uint8_t* data; // first pixel, 128-byte aligned
    uint32_t fieldNumber;
    CWzaWords za; // za layout only
    uint8_t perFrame[kPerFrameBlockBytes];
    FLD fields[3]; // field-header layout only, from here on
    int32_t currentSlot;
    int32_t pitch; // row pitch in bytes (both layouts)
    tCCT parameters;
    int32_t width; // intermediate width in pixels
    int32_t rows;
    int32_t size; // of the whole block in bytes
    double statistics[kStatistics];
};

inline constexpr size_t kCWAlign = 128;
// Bytes of a block whose pixel area holds `pixelBytes`.
inline constexpr size_t CWBlockBytes(size_t pixelBytes) {
    return sizeof(CW) + kCWAlign - 1 + pixelBytes;
}

static_assert(offsetof(tCCT, binning) == 22 * sizeof(double));
static_assert(sizeof(CWzaWords) == sizeof(ZaFrameWords) + 3 * sizeof(uint32_t));
static_assert(CWBlockBytes(0) >= sizeof(CW) + kCWAlign - 1);
static_assert(sizeof(ZAGETBITMAP::statistics) == kPerFrameBlockBytes);
static_assert(offsetof(ZAGETBITMAP, bytesPerPixel) == sizeof(uint8_t*) + 11 * sizeof(uint32_t));
static_assert(sizeof(ZAGETBITMAPOPT) == 4 * sizeof(uint32_t));
