// The interpolating colour-transform worker's grid, shared by its SSE2 and AVX2 forms.
#pragma once

#include <cstdint>

struct GridAt {
    uint32_t base; // node offset in table entries
    uint32_t step; // to the next node along the axis; 0 at the top of the domain
    float rest;    // fraction toward the next node, 0..0xFFFF
};

struct InterpolationGrid {
    uint16_t* nodes;     // three outputs per node, one spare value behind the last node
    GridAt axes[3][256]; // red, green, blue: the node position of every input byte
    uint32_t domain[3];  // of each axis, as Little CMS gives them
    uint32_t stride[3];  // table entries from a node to the next along each axis
};

// The AVX2 form (built with -mavx2; call only when the processor probe found AVX2): whole groups
// of eight pixels from src to dst, byte 3 kept; a group equal throughout to `previous` (the key,
// bytes 0 to 2, of the last pixel before it) takes `colour`, that pixel's output. Returns the
// pixels done and leaves `previous` and `colour` at the last of them.
size_t InterpolateAvx2(const InterpolationGrid& grid, const uint8_t* src, uint8_t* dst, size_t n,
                       uint32_t& previous, uint32_t& colour);
