/*
 * Copies the lines of a received field into their rows of the frame buffer. The three public slots
 * differ only in how a line is copied and share Update, which checks the geometry, provides the
 * frame and merges the field's header under the frame lock, then writes the rows. ZfFieldLayout
 * turns the mode and the field's slot into the layout by which ZfPlaceLines assigns lines to rows.
 */
#include "families/zf/zf_update.h"

#include <algorithm>
#include <cstring>

#include "device/camera_context.h"
#include "families/bit_lock.h"
#include "families/color_line_copy.h"
#include "families/frame_record.h"
#include "families/ze/ze_lines.h"
#include "w5api/w5status.h"

namespace {

enum class LineCopy { Split, Bayer, Shaded };

uint32_t NonNegative(int32_t v) {
    return v > 0 ? uint32_t(v) : 0;
}

// Lines of `width` samples the field's block holds. The field may be the current-field copy,
// away from its block: its allocation size still bounds what lies behind its data pointer.
uint64_t HeldLines(const FLD& field, uint64_t width) {
    // Counts the largest possible alignment padding before the samples, so the line count may come
    // out low but not too high. The width must not be 0, which Update rules out beforehand.
    const uint64_t header = sizeof(FLD) + kFieldDataAlign - 1;
    if (field.allocSize <= 0 || uint64_t(field.allocSize) <= header) return 0;
    return std::min<uint64_t>(field.xmode.transfersPerField, (uint64_t(field.allocSize) - header) / (2 * width));
}

int32_t Update(_CAMERA* cam, tFLW*& frame, FLD* field, LineCopy kind, uint8_t* dark, uint8_t* gain) {
    if (cam == nullptr || field == nullptr || field->data == nullptr) return ZA_ERR_INVALID_ARGUMENT;
    const tMODE& m = field->xmode.mode;
    const uint64_t width = NonNegative(m.Htotal);
    const uint64_t pitch = FramePitch(width);
    const uint64_t rows = uint64_t(NonNegative(m.Vtotal)) + 2;
    // The width limit keeps the line's byte count within int32_t, and the second keeps the whole
    // buffer within it.
    if (width == 0 || width > INT32_MAX / 4 || pitch * rows > INT32_MAX) return ZA_ERR_INVALID_ARGUMENT;

    uint8_t* pixels;
    uint32_t slot;
    {
        FrameLock lock(cam->frameLock);
        if (!lock.held()) return ZA_ERR_TIMEOUT;
        if (!ProvideFrame(frame, rows * pitch)) return ZA_ERR_NO_MEMORY;
        // The first field of a frame starts its lost-packet count.
        const uint32_t fields = std::max(m.dwFields, 1);
        // With two fields per frame, fields 0, 2 and 4 restart the count and 1, 3 and 5 add to it.
        // The minimum of 1 above prevents a division by zero.
        if (uint32_t(field->fieldNumber) % fields == 0)
            frame->lostPackets = int32_t(field->lostPackets);
        else
            frame->lostPackets += int32_t(field->lostPackets);
        // Cleared once taken over, so updating from the same field again does not count its losses
        // twice.
        field->lostPackets = 0;
        slot = MergeFieldHeader(*frame, *field, uint32_t(pitch));
        pixels = reinterpret_cast<uint8_t*>(frame->data);
    }

    const ZfLineLayout layout = ZfFieldLayout(field->xmode, slot, cam->profile.params.MinGap);
    const bool fill = cam->zf.gapFill != 0;
    // The window's edge columns repeat their neighbours where no gap column lies beside them.
    const int64_t binX = m.HW_BinX;
    // The gap is scaled by the binning before comparing: with HW_BinX 2 and HgapL 4 this holds for
    // Hshift below 8.
    const bool leftRepair = int64_t(m.Hshift) < binX * m.HgapL;
    const bool rightRepair =
        int64_t(m.Hactive) < m.Hshift + binX * (int64_t(m.dwCx) + std::min(m.HgapR, cam->profile.params.MinGap));
    const auto lineBytes = int32_t(2 * width);
    ZfPlaceLines(layout, uint32_t(HeldLines(*field, width)), [&](const ZfRowWrite& w) {
        // Rows the layout puts outside the buffer are dropped, as the offset below is not checked
        // again.
        if (w.row < 0 || uint64_t(w.row) >= rows) return;
        const uint64_t at = uint64_t(w.row) * pitch;
        uint8_t* out = pixels + at;
        // Field lines are packed at width samples, while frame rows are pitch bytes apart.
        const uint16_t* in = field->data + uint64_t(w.line) * width;
        // Without gap filling the extra rows are blanked; with it they are copied like the rest
        // and then repaired.
        if (w.extra && !fill) {
            std::memset(out, 0, size_t(pitch));
            return;
        }
        if (kind == LineCopy::Bayer)
            std::memcpy(out, in, size_t(lineBytes));
        else
            xmmcpyColor(out, in, uint32_t(pitch), lineBytes);
        // Shading works on the row already copied. Both maps are addressed with the frame's own
        // offset, so they need its pitch and as many rows.
        if (kind == LineCopy::Shaded) xmmcpyColorShading(out, dark + at, gain + at, uint32_t(pitch));
        if (fill)
            ZeRepairColumns(reinterpret_cast<uint16_t*>(out), uint32_t(pitch / 2), uint32_t(pitch / 4),
                            NonNegative(m.Horigin), NonNegative(m.dwCx), !leftRepair, !rightRepair);
    });
    cam->frame.bayerFrame = kind == LineCopy::Bayer ? 1 : 0;
    return ZA_OK;
}

} // namespace

ZfLineLayout ZfFieldLayout(const tXMODE& state, uint32_t slot, int32_t minGap) {
    const tMODE& m = state.mode;
    // Both low bits must be set for line pairs; a slot then covers two rows, so slot 1 starts at
    // row 2 instead of 1.
    const bool pairs = (uint32_t(m.dwRDO) & 3u) == 3u;
    return ZfLineLayout{.first = pairs ? 2 * slot : slot,
                        .step = NonNegative(std::max(m.dwFields, 1)),
                        .pairs = pairs,
                        .darkTop = m.VgapT != 0 ? kZfNoZone : int64_t{m.VblackT},
                        .windowEnd = m.VgapB != 0 ? kZfNoZone : int64_t{m.Vorigin} + state.lines,
                        .gap = std::max(minGap, 0),
                        .vorigin = m.Vorigin,
                        .total = state.totalLines};
}

int32_t zf_UpdateFrameBuffer(_CAMERA* cam, tFLW*& frame, FLD* field) {
    return Update(cam, frame, field, LineCopy::Split, nullptr, nullptr);
}

int32_t zf_UpdateBayerFrameBuffer(_CAMERA* cam, tFLW*& frame, FLD* field) {
    return Update(cam, frame, field, LineCopy::Bayer, nullptr, nullptr);
}

int32_t zf_UpdateFrameBufferShading(_CAMERA* cam, tFLW*& frame, FLD* field, uint8_t* dark, uint8_t* gain) {
    // Checked here because Update adds row offsets to both maps without testing them.
    if (dark == nullptr || gain == nullptr) return ZA_ERR_INVALID_ARGUMENT;
    return Update(cam, frame, field, LineCopy::Shaded, dark, gain);
}
