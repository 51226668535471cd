// Bad-pixel lists: the text parser, the choice of correction pixels and the correction of a
// frame. The records (BADPIXELSTATISTICS, BADPIXEL) are those of the low-level interface; the
// callers above supply what the camera knows (offsets, column height, mode geometry, the frame
// position rule of its family).
#pragma once

#include <cstdint>

#include "w5api/za.h"

// The row reader of the library's text parsers (GetRow): copies the next non-empty line of text
// into row (at most size - 1 characters) and returns the position after it, or null at the end.
using BplRowReader = const char* (*)(const char* text, char* row, int size);

// What the parser reads from and writes back to the camera.
struct BplCameraValues {
    int32_t xOff, yOff;    // BPL_Xoff, BPL_Yoff, added to every coordinate read
    uint32_t columnHeight; // rows of a defective column
    uint32_t activeArea;   // out: the list covers the active area
    uint32_t doBPC;        // in/out: a "DoBPCauto" line overwrites it
};

// Largest number of entries a list may hold: a longer text is refused like an array that
// cannot grow.
inline constexpr uint32_t kMaxBplEntries = 1u << 20;

// Parses a list text (null: an empty list) into `list`, closing it with the stop entry.
// 0; 30 for a format error, 31 when the array cannot grow. On an error `list` is left as it was,
// so a damaged list never replaces a good one; on success its old array is not freed (callers
// release it first).
int32_t ParseBadPixelText(const char* text, BADPIXELSTATISTICS& list, uint32_t color, BplCameraValues& camera,
                          BplRowReader getRow);

// True when every word of the keyword occurs in the line, ignoring case.
bool str_match(const char* line, const char* keyword);
// Token k (from 1) of the line read as a decimal integer; false when there is none.
bool get_itok(const char* line, int k, int32_t* out);

// Mode geometry of the correction-pixel evaluation.
struct BplModeGeometry {
    uint32_t width, height; // of the current mode
    uint32_t scale;         // skipping factor when the mode skips, else its horizontal binning
    uint32_t originX, originY; // 0 when the list covers the active area
};

// Fills n, dx, dy of every entry: the nearest pixels of the same colour (distance 2 for a colour
// list, 1 otherwise) right, left, below and above that are inside the mode and not listed.
// Does nothing for a list without single points. 0, or 15 when the map cannot be allocated.
int32_t EvaluateCorrectionPixels(BADPIXELSTATISTICS& list, uint32_t color, const BplModeGeometry& mode);

// Map cell (x/d + dx, y/d + dy) of the entry: when it is inside the W x H map and not marked, (dx, dy)
// becomes the entry's next correction pixel.
void AddCorrPix(const int16_t* map, BADPIXEL& entry, int32_t dx, int32_t dy, uint32_t d, uint32_t W, uint32_t H);

// The current frame as the correction addresses it.
struct BplFrame {
    void* data;
    uint32_t width, height; // samples per line, rows
    bool plainRows;         // column c of row r at r * W + c; else the split line layout
    bool eightBit;          // samples are bytes
};

// A family's rule from sensor position to frame position.
using BplPlace = void (*)(const void* rule, uint32_t x, uint32_t y, uint32_t* c, uint32_t* r);

// Replaces every listed pixel of the frame by the mean of its correction pixels that lie in the
// frame. 0, or 11 for a list without entries or a frame without data.
int32_t CorrectFrame(const BADPIXELSTATISTICS& list, const BplFrame& frame, BplPlace place, const void* rule);

// Frame position rules of the families, over the numbers each reads from its frame and mode
// records. All arithmetic is unsigned 32-bit: a position left of or above the frame wraps and
// falls outside it.
struct BplZaRule {
    uint32_t lineCount, fields; // of the field; subtracted when `partial` (partial readout)
    uint32_t partial;
    uint32_t binY; // the mode's vertical binning
};
void PlaceZa(const void* rule, uint32_t x, uint32_t y, uint32_t* c, uint32_t* r);

struct BplZeRule {
    uint32_t binX, binY, firstLine;
};
void PlaceZe(const void* rule, uint32_t x, uint32_t y, uint32_t* c, uint32_t* r);

struct BplZfRule {
    uint32_t addX, addY; // the active-area origin when the list covers it, else 0
    uint32_t hb, vb, hs, vs, hsRef, vsRef, vo, ra, rb, rc, m, f0;
    uint32_t modeFlags; // bit 1: 4 garbage columns per binning step instead of 3
    bool colour;
};
void PlaceZf(const void* rule, uint32_t x, uint32_t y, uint32_t* c, uint32_t* r);

struct BplZgRule {
    bool raw; // a raw-variant mode
    uint32_t hb, vb, ox, oy, fx, f0, vo, ra, rb, rc, wx, wy;
};
void PlaceZg(const void* rule, uint32_t x, uint32_t y, uint32_t* c, uint32_t* r);
