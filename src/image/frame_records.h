// Field header and frame records as far as the pixel pipeline reads them.
// Both layouts of the frame record: the field-header layout of most families and the za layout.
#pragma once

#include <cstddef>
#include <cstdint>

// The words of the field's mode and mode state that the pixel pipeline reads.
struct FieldMode {
    uint32_t modeFlags; // low two bits: arrangement of binned columns
    uint32_t fields;    // number of fields of the mode
    int32_t binning;    // horizontal binning factor
    uint32_t lineWidth; // W, samples per line
    uint32_t lineCount; // lines allocated in the frame
    uint32_t rows;      // rows of the frame to convert
    uint32_t activeX;   // active-area offsets
    uint32_t activeY;
    int32_t zaMosaic; // 0 mono, 3 colour with 3x3 binning, 4 and 5 red/blue exchanged
    int32_t swBinX;   // horizontal binning done in software
    uint32_t roiX;    // region of interest of the mode state
    uint32_t roiWidth;
    uint32_t roiHeight;
    uint32_t sensorWidth; // USB 3.0 sensor window
    uint32_t sensorHeight;
};

struct FLD {
    uint16_t* data;   // pixel data of the field
    uint16_t* second; // unpacked samples of packed fields
    int32_t fieldNumber;
    uint32_t flags; // packet flags; low four bits: data depth
    uint32_t fillCount;
    int32_t allocSize;
    int32_t secondAllocSize;
    FieldMode mode;
    double timeStamp;
    uint32_t lostPackets;
    uint32_t bytesPerPixel; // of the intermediate, written by the frame stage
};

inline constexpr size_t kPerFrameBlockBytes = 160;
inline constexpr size_t kStatistics = 100;

// Frame record, field-header layout. Lines are split: even-column samples in the first half of
// the line pitch, odd-column samples in the second half.
struct tFLW {
    uint16_t* data;
    int32_t fieldNumber;
    uint32_t pitch;      // bytes per line, both halves
    int32_t currentSlot; // 0..2
    FLD fields[3];
    uint8_t perFrame[kPerFrameBlockBytes];
    double statistics[kStatistics]; // [0]: black level measured on the dark side
    int32_t allocSize;
};

// Header words of the za frame record that the pipeline reads.
struct ZaFrameWords {
    uint32_t extentX; // horizontal extent
    uint32_t binnedX; // horizontal extent divided by the binning
    uint32_t extentY;
    uint32_t binnedY;
    uint32_t modeType;  // 1: binned columns arranged in pairs
    uint32_t lineWidth; // W; lines are exactly W samples, halves of W bytes
    uint32_t rows;
    uint32_t lineCount;
    uint32_t partial[2];
};

// Frame record, za layout.
struct tFLWza {
    uint16_t* data;
    int32_t fieldNumber;
    ZaFrameWords words;
    int32_t mosaic;
    uint8_t perFrame[kPerFrameBlockBytes]; // statistics; starts with the black level (double)
};

static_assert(sizeof(FieldMode) == 15 * sizeof(uint32_t));
static_assert(offsetof(FLD, mode) == 2 * sizeof(uint16_t*) + 5 * sizeof(uint32_t));
static_assert(sizeof(ZaFrameWords) == 10 * sizeof(uint32_t));
static_assert(offsetof(tFLWza, perFrame) % alignof(double) == 0);
