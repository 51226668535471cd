// Line placement of the ze frames: the camera leaves the blank gap rows of the sensor layout
// out of its fields, the frame gets them back. The first window lines are copied up into the
// top gap and the last ones down into the bottom gap (or zeros there without line repair),
// and two columns at each side of the window repeat their neighbours.
#pragma once

#include <cstdint>
#include <limits>

inline constexpr uint32_t kNoZone = std::numeric_limits<uint32_t>::max();

struct ZeLineLayout {
    uint32_t top;     // VblackT, the first row of the top gap; kNoZone when the mode has a VgapT
    uint32_t end;     // Vorigin + window height, where the bottom gap starts; kNoZone with a VgapB
    uint32_t gap;     // MinGap: rows in each gap
    uint32_t vorigin; // the first window row
    uint32_t total;   // frame rows the placement fills
};

// One row write: source line `line` (from 0) to frame row `row`; `extra` for the gap copies.
struct ZeRowWrite {
    uint32_t line, row;
    bool extra;
};

// Walks the placement for `lines` source lines; calls write(ZeRowWrite) for every row it
// writes, in order. Stops at layout.total rows or when the source lines run out.
template <typename Write> void ZePlaceLines(const ZeLineLayout& L, uint32_t lines, Write write) {
    const uint64_t g = L.gap;
    uint64_t r = 0;
    for (uint32_t line = 0; line < lines && r < L.total; ++line) {
        // Whether the previous row, r - 1, lay below a zone's first row.
        auto cameFromBelow = [&](uint32_t start) { return r == 0 || r - 1 < start; };
        if (r >= L.top && cameFromBelow(L.top)) {
            const bool belowEnd = cameFromBelow(L.end);
            r += g;
            if (r >= L.end && belowEnd) r += g;
        } else if (r >= L.end && cameFromBelow(L.end)) {
            r += g;
        }
        if (r >= L.total) break;
        if (r >= L.top && r - g < L.vorigin) write(ZeRowWrite{line, uint32_t(r - g), true});
        if (r < L.end && L.end <= r + g) write(ZeRowWrite{line, uint32_t(r + g), true});
        write(ZeRowWrite{line, uint32_t(r), false});
        ++r;
    }
}

// Column repair of one frame row of 16-bit samples laid out as even samples, then odd samples
// from `half` on: at the window's left edge (without a left gap) the sample before the edge
// takes the edge's value, at its right edge (without a right gap) the edge takes its left
// neighbour's. Positions outside the row are left alone.
void ZeRepairColumns(uint16_t* row, uint32_t rowSamples, uint32_t half, uint32_t horigin, uint32_t width,
                     bool leftGap, bool rightGap);
