// The table worker's 2^24 entries: for every 8-bit input (index red << 16 | green << 8 | blue)
// the bytes of outputs 2, 1, 0 and a zero, each the byte of the pipeline's 16-bit output.
#pragma once

#include <lcms2.h>

#include <cstdint>

// Every entry through the 16-bit pipeline, one evaluation each: any pipeline, seconds.
void FillCmsTableByPipeline(const cmsPipeline* lut, uint32_t* table);
// One entry so.
uint32_t CmsTableEntryByPipeline(const cmsPipeline* lut, uint32_t index);

// The same entries for a pipeline of per-channel curves, then matrices, then per-channel curves
// (what two matrix-shaper profiles give), in a small fraction of the time: the first curves are
// a 256-value table per channel, the matrices are the pipeline's own arithmetic, and the last
// curves a table of the input ranges over which each output byte holds. False, with the table
// untouched, for any other pipeline or one whose last curves do not look monotonic.
bool FillCmsTableSeparable(const cmsPipeline* lut, uint32_t* table);
