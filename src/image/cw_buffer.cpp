/*
 * Sizes and allocates the block that holds a frame's intermediate pixels, with the pixel area
 * behind the header in the same allocation. Both frame forms work out width and pitch first, get
 * the block from ProvideCW, then rewrite the header, since a reused block still carries the
 * previous frame's values.
 */
#include "image/cw_buffer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "image/frame_stage.h"
#include "platform/align.h"
#include "platform/stream_block.h"

bool ProvideCW(CW*& cw, uint64_t blockBytes, CWReuse reuse) {
    if (cw) {
        const uint64_t have = static_cast<uint64_t>(cw->size);
        // Reuse leaves the size word alone, so it keeps telling the allocated size and a larger
        // block stays available for later frames.
        if (reuse == CWReuse::WhenLargeEnough ? have >= blockBytes : have == blockBytes) return true;
        FreeCW(cw);
    }
    if (blockBytes > INT32_MAX) return false;
    cw = static_cast<CW*>(StreamBlockAlloc(static_cast<size_t>(blockBytes)));
    if (!cw) return false;
    cw->size = static_cast<int32_t>(blockBytes);
    return true;
}

uint8_t* CWPixels(CW* cw, size_t align, size_t skew) {
    return AlignUp<uint8_t>(cw + 1, align) + skew;
}

void FreeCW(CW*& cw) {
    StreamBlockFree(cw);
    cw = nullptr;
}

bool ProvideFieldHeaderCW(CW*& cw, const tFLW& frame, const tCCT& p, size_t pitchAlign) {
    const FLD& field = frame.fields[frame.currentSlot];
    const uint32_t width = LineWidth(field) / static_cast<uint32_t>(p.binning);
    // Rounding with the mask needs pitchAlign to be a power of two: 2002 bytes at an alignment of
    // 16 become 2016.
    const uint64_t pitch = (uint64_t{p.bytesPerPixel} * width + pitchAlign - 1) & ~uint64_t{pitchAlign - 1};
    if (pitch > INT32_MAX ||
        !ProvideCW(cw, CWNeeded(uint64_t{AllocatedLines(field)} * pitch), CWReuse::WhenLargeEnough)) {
        FreeCW(cw);
        return false;
    }
    std::memcpy(cw->fields, frame.fields, sizeof cw->fields);
    cw->parameters = p;
    cw->currentSlot = frame.currentSlot;
    std::memcpy(cw->statistics, frame.statistics, sizeof cw->statistics);
    cw->fieldNumber = static_cast<uint32_t>(frame.fieldNumber);
    cw->pitch = static_cast<int32_t>(pitch);
    cw->width = static_cast<int32_t>(width);
    cw->rows = static_cast<int32_t>(FrameRows(field));
    // Has to follow the copy of fields, which brings in the source's pixel size.
    cw->fields[cw->currentSlot].bytesPerPixel = p.bytesPerPixel;
    cw->data = CWPixels(cw, kCWAlign, 0);
    return true;
}

bool ProvideZaCW(CW*& cw, const tFLWza& frame, const tCCT& p, uint32_t kind, uint32_t binnedX, size_t skew) {
    const ZaFrameWords& f = frame.words;
    const uint32_t perStep = 64 / p.bytesPerPixel;
    const uint32_t b = static_cast<uint32_t>(p.binning);
    uint32_t width = (f.lineWidth / b) / perStep * perStep;
    // Adds a step only when more than 16 source columns would be lost. With 32 pixels per step and
    // binning 1, 1000 columns give 992, but 1020 give 1024.
    if (b * width + 16 < f.lineWidth) width += perStep;
    const uint64_t pitch = uint64_t{width} * p.bytesPerPixel;
    if (pitch > INT32_MAX || !ProvideCW(cw, CWNeeded(uint64_t{f.rows} * pitch), CWReuse::WhenSameSize)) {
        FreeCW(cw);
        return false;
    }
    cw->fieldNumber = static_cast<uint32_t>(frame.fieldNumber);
    cw->za.frame = f;
    cw->za.frame.binnedX = binnedX;
    cw->za.width = width;
    cw->za.rows = f.rows;
    cw->za.kind = kind;
    std::memcpy(cw->perFrame, frame.perFrame, sizeof cw->perFrame);
    cw->pitch = static_cast<int32_t>(pitch);
    cw->width = static_cast<int32_t>(width);
    cw->rows = static_cast<int32_t>(f.rows);
    cw->data = skew ? CWPixels(cw, 64, skew) : CWPixels(cw, kCWAlign, 0);
    return true;
}
