// The zf family's frame updates: a field's lines into the frame record by the interlace scheme
// of its mode, with the gap lines between the window and the dark rows filled from their
// neighbours. zb, zj (and the families that keep these slots) inherit them.
#pragma once

#include <cstdint>

#include "device/frame_records.h"

struct _CAMERA;

// Where the lines of one field go in the frame.
struct ZfLineLayout {
    uint32_t first;     // destination of the field's first line
    uint32_t step;      // to the next destination; with pairs, alternately step - 1 and step + 1
    bool pairs;         // two-line interlace
    int64_t darkTop;    // first dark row at the top (VblackT), or kZfNoZone
    int64_t windowEnd;  // Vorigin + rows, where the bottom gap starts, or kZfNoZone
    int64_t gap;        // MinGap
    int64_t vorigin;    // first window row
    uint32_t total;     // frame lines of the mode
};
inline constexpr int64_t kZfNoZone = 99999;

// One line write: source line `line` into frame row `row`; `extra` for the gap duplicates.
struct ZfRowWrite {
    uint32_t line;
    int64_t row;
    bool extra;
};

// The layout of a field of the mode state with that field slot (0-2) and gap.
ZfLineLayout ZfFieldLayout(const tXMODE& state, uint32_t slot, int32_t minGap);

// Walks the placement of `lines` source lines, calling write(ZfRowWrite) for every row in
// order, until the next destination reaches the mode's frame lines. A line that enters the
// dark rows or the bottom gap moves down by the gap; the window lines next to a gap are
// written into it as well.
template <typename Write> void ZfPlaceLines(const ZfLineLayout& L, uint32_t lines, Write write) {
    const int64_t m = L.darkTop, o = L.windowEnd, gap = L.gap;
    int64_t f = L.first, v = -1; // this destination and the previous one
    bool shortStep = true;
    for (uint32_t line = 0; line < lines && f < int64_t{L.total}; ++line) {
        int64_t e = f + gap;
        enum class Next { Done, ToDark, Shifted, Plain } next = Next::Done;
        if (f < m && f < o) {
            if (e >= o) write(ZfRowWrite{line, e, true});
            write(ZfRowWrite{line, f, false});
        } else if (f < m) {
            if (v >= o)
                write(ZfRowWrite{line, f, false});
            else
                next = Next::ToDark;
        } else if (v < m) {
            if (e >= o && v < o) e = f + 2 * gap;
            next = Next::ToDark;
        } else {
            next = f < o || v >= o ? Next::Shifted : Next::ToDark;
        }
        if (next == Next::ToDark) {
            if (e >= m) {
                f = e;
                next = Next::Shifted;
            } else {
                next = Next::Plain;
            }
        }
        if (next == Next::Shifted) {
            if (f - gap < L.vorigin) write(ZfRowWrite{line, f - gap, true});
            e = f;
        }
        if (next != Next::Done) {
            if (e + gap >= o && e < o) write(ZfRowWrite{line, e + gap, true});
            f = e;
            write(ZfRowWrite{line, f, false});
        }
        v = f;
        f += L.pairs ? (shortStep ? int64_t{L.step} - 1 : int64_t{L.step} + 1) : int64_t{L.step};
        shortStep = !shortStep;
    }
}

// Slots UpdateFrameBuffer (split lines), UpdateBayerFrameBuffer (sensor order) and
// UpdateFrameBufferShading (split, then flat-field corrected with the dark and gain tables at
// the row's offset). 0; 15 when the frame cannot be allocated; 10 when the frame lock stays
// taken; 11 for a field without lines.
int32_t zf_UpdateFrameBuffer(_CAMERA* cam, tFLW*& frame, FLD* field);
int32_t zf_UpdateBayerFrameBuffer(_CAMERA* cam, tFLW*& frame, FLD* field);
int32_t zf_UpdateFrameBufferShading(_CAMERA* cam, tFLW*& frame, FLD* field, uint8_t* dark, uint8_t* gain);
