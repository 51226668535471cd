// Field header and frame records. The field header's layout is published (w5api/za_field.h);
// the frame record is process-local (it holds pointers): its size comes from sizeof, only the
// alignment of its pixel data is fixed.
// Both layouts of the frame record: the field-header layout of most families and the za layout.
#pragma once

#include <cstddef>
#include <cstdint>

#include "device/mode_state.h"
#include "device/za_camera_words.h"

// Field block: the header (FLD, w5api/za_field.h), then the field's pixels at the first
// kFieldDataAlign boundary behind it (the zg family allocates the header alone and keeps its
// pixels elsewhere).
inline constexpr size_t kFieldDataAlign = 64;
inline constexpr size_t kFrameDataAlign = 128;

// The field's geometry as the pixel pipeline reads it.
inline uint32_t LineWidth(const FLD& f) { // samples per line
    return static_cast<uint32_t>(f.xmode.mode.Htotal);
}
inline uint32_t AllocatedLines(const FLD& f) {
    return static_cast<uint32_t>(f.xmode.mode.Vtotal);
}
inline uint32_t FrameRows(const FLD& f) { // rows of the frame to convert
    return f.xmode.totalLines;
}
inline uint32_t Arrangement(const FLD& f) { // of binned columns
    return static_cast<uint32_t>(f.xmode.mode.dwRDO) & 3u;
}
inline uint32_t FieldDepth(const FLD& f) { // data bits per sample
    return f.flags & 15u;
}

inline constexpr size_t kPerFrameBlockBytes = 160;
inline constexpr size_t kStatistics = 100;

// Frame record, field-header layout: this header, then the lines at the first kFrameDataAlign
// boundary behind it. Lines are split: even-column samples in the first half of the line
// pitch, odd-column samples in the second half.
struct tFLW {
    uint16_t* data;
    int32_t fieldNumber; // of the last merged field, as its flags and fill count
    uint32_t flags;
    uint32_t fillCount;
    int32_t allocSize;
    int32_t currentSlot; // 0..2: the last merged field's number modulo the mode's field count
    uint32_t pitch;      // bytes per line, both halves
    FLD fields[3];       // header of the field merged into each slot
    int32_t lostPackets; // of the frame
    uint8_t perFrame[kPerFrameBlockBytes];
    double statistics[kStatistics]; // [0]: black level measured on the dark side
};

// Data depth of a field-header frame record: that of its first field.
inline uint32_t FrameDepth(const tFLW& frame) {
    return FieldDepth(frame.fields[0]);
}

// Header words of the za frame record that the pipeline reads, taken from the mode record the
// merged field carries (device/za_camera_words.h).
struct ZaFrameWords {
    uint32_t extentX; // horizontal binning
    uint32_t binnedX; // the binning the interpolation already did; extentX / binnedX is left to do
    uint32_t extentY; // vertical binning
    uint32_t binnedY;
    uint32_t modeType;  // read-out scheme; 1: binned columns arranged in pairs
    uint32_t lineWidth; // W; lines are exactly W samples, halves of W bytes
    uint32_t rows;
    uint32_t lineCount; // lines the record holds
    uint32_t partial[2];
    // The mode's window and field count, which the bitmap stage sizes its region from.
    uint32_t x, width, height;
    uint32_t fields;
};

inline constexpr size_t kZaDarkStatistics = kPerFrameBlockBytes / sizeof(double);

// Frame record, za layout: the header, then W x 2 bytes per line at the first kFrameDataAlign
// boundary behind it.
struct tFLWza {
    uint16_t* data;
    int32_t fieldNumber;
    ZaFrameWords words;
    int32_t mosaic;
    uint8_t perFrame[kPerFrameBlockBytes]; // the dark statistics; starts with the black level (double)
    uint32_t flags;     // of the last merged field, as its fill count
    uint32_t fillCount;
    ZaModeRecord record; // the field's, its lines those of the frame
    FLD field;           // header of the last merged field
    uint64_t pixelBytes; // allocated behind the header
    uint32_t phasesIn;   // bit p: the frame holds its field of phase p (field number mod fields)
};

static_assert(sizeof(ZaFrameWords) == 14 * sizeof(uint32_t));
static_assert(offsetof(tFLWza, perFrame) % alignof(double) == 0);
