/*
 * Patches the window's edge columns of one row in place, once in the even-sample half and once in
 * the odd-sample half, with column numbers halved to match.
 */
#include "families/ze/ze_lines.h"

#include <algorithm>

void ZeRepairColumns(uint16_t* row, uint32_t rowSamples, uint32_t half, uint32_t horigin, uint32_t width,
                     bool leftGap, bool rightGap) {
    for (uint64_t start : {uint64_t(0), uint64_t(half)}) {
        uint16_t* part = row + start;
        const uint64_t limit = start == 0 ? std::min(half, rowSamples) : rowSamples;
        const uint64_t room = limit > start ? limit - start : 0;
        if (!leftGap) {
            // With horigin 8 and width 100, sample 3 takes sample 4, and below sample 54 takes
            // sample 53.
            const uint64_t x = horigin / 2;
            if (x >= 1 && x < room) part[x - 1] = part[x];
        }
        if (!rightGap) {
            const uint64_t x = (uint64_t(horigin) + width) / 2;
            if (x >= 1 && x < room) part[x] = part[x - 1];
        }
    }
}
