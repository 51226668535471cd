/*
 * Turns a received field into a frame record of 16-bit rows. The entry points pick a row kind and
 * a line source and call Update, which finds the lines, provides the frame and merges the header
 * under the frame lock, then writes the rows after releasing it. UnpackedLines is the source for
 * scrambled fields: it descrambles in place, then unpacks into the field's second buffer.
 * ZeUpdateFrameFrom takes the caller's source instead.
 */
#include "families/ze/ze_update.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "device/camera_context.h"
#include "families/bit_lock.h"
#include "families/block_stream.h"
#include "families/color_line_copy.h"
#include "families/family_table.h"
#include "families/frame_record.h"
#include "families/packet_header.h"
#include "families/unpack_field.h"
#include "families/unpack_grouped.h"
#include "families/ze/ze_lines.h"
#include "families/ze/ze_scramble.h"
#include "w5api/w5status.h"

namespace {

enum class RowKind { Split, Bayer, Shaded };

uint32_t NonNegative(int32_t v) {
    return v > 0 ? uint32_t(v) : 0;
}

// The field's lines once descrambled and unpacked into its unpack buffer; false (status set)
// when they are not there. The buffer belongs to the ring slot the field was copied from: it
// is never (re)allocated here.
bool UnpackedLines(_CAMERA* cam, FLD* field, FieldLines& lines, int32_t& status) {
    const uint64_t bytes = UnpackedFieldBytes(FAMILY_ZE, field->xmode);
    const uint64_t width = NonNegative(field->xmode.mode.Htotal);
    status = ZA_ERR_INVALID_ARGUMENT;
    // The sign test comes before the cast, because a negative size turned unsigned would pass the
    // size check.
    if (bytes == 0 || field->data == nullptr || field->second == nullptr || field->secondAllocSize < 0 ||
        uint64_t(field->secondAllocSize) < UnpackedBufferBytes(bytes))
        return false;
    // Descrambling must precede unpacking, and both follow the checks, so a field refused above
    // keeps its payload and flag.
    DeLFSR(cam, field);
    status = UnpackDataGrouped(cam, field);
    if (status != ZA_OK) return false;
    // The first of the lines the camera sends is its own: the picture's lines follow it.
    const uint64_t sent = bytes / 2 / width;
    if (sent == 0) return false;
    // With a width of 1600 and 1201 lines sent, base moves on by 3200 bytes and 1200 lines remain.
    lines = {reinterpret_cast<const uint8_t*>(field->second) + 2 * width, 2 * width, sent - 1, false};
    return true;
}

int32_t Update(_CAMERA* cam, tFLW*& frame, FLD* field, RowKind kind, uint8_t* dark, uint8_t* gain,
               FieldLineSource source) {
    if (field == nullptr) return ZA_ERR_INVALID_ARGUMENT;
    const tXMODE& state = field->xmode;
    const tMODE& m = state.mode;
    const uint64_t width = NonNegative(m.Htotal); // samples of a source line and a frame row
    const uint64_t pitch = FramePitch(width);
    // The mode's rows and two spare ones; the placement never writes behind them.
    const uint64_t rows = uint64_t(NonNegative(m.Vtotal)) + 2;
    // Must come before the source runs, since UnpackedLines divides by the width; the bound also
    // keeps the 2 * width line length within int32_t.
    if (width == 0 || width > INT32_MAX / 4 || pitch * rows > INT32_MAX) return ZA_ERR_INVALID_ARGUMENT;

    uint8_t* pixels;
    FieldLines in{};
    {
        FrameLock lock(cam->frameLock);
        if (!lock.held()) return ZA_ERR_TIMEOUT;
        // Refused before the source runs, so the field is not descrambled for nothing.
        if (kind == RowKind::Shaded && (uint32_t(m.dwRDO) & kRdoRaw) != 0) return ZA_ERR_RAW_DATA;
        int32_t status;
        if (!source(cam, field, in, status)) return status;
        if (!ProvideFrame(frame, rows * pitch)) return ZA_ERR_NO_MEMORY;
        static_cast<void>(MergeFieldHeader(*frame, *field, uint32_t(pitch)));
        pixels = reinterpret_cast<uint8_t*>(frame->data);
    }

    const bool repair = cam->usb20.lineRepair != 0;
    const uint32_t gap = NonNegative(cam->profile.params.MinGap);
    // A nonzero gap setting turns its zone off. Otherwise the second bound is Vorigin plus the
    // lines, say 8 + 1200 = 1208, held below kNoZone so that a large sum cannot read as no zone.
    // The total is capped at the rows allocated.
    const ZeLineLayout layout{m.VgapT != 0 ? kNoZone : NonNegative(m.VblackT),
                              m.VgapB != 0 ? kNoZone : uint32_t(std::min<uint64_t>(
                                                           uint64_t(NonNegative(m.Vorigin)) + state.lines, kNoZone - 1)),
                              gap, NonNegative(m.Vorigin), uint32_t(std::min<uint64_t>(state.totalLines, rows))};
    // The window's lines as far as the field holds them.
    const auto lines = uint32_t(std::min<uint64_t>(in.lines, UINT32_MAX));
    const auto lineBytes = int32_t(2 * width);
    ZePlaceLines(layout, lines, [&](const ZeRowWrite& w) {
        uint8_t* out = pixels + uint64_t(w.row) * pitch;
        const uint8_t* line = in.base + uint64_t(w.line) * in.lineBytes;
        // Without line repair an extra row is blanked; with it the row takes the source line named
        // for it. The Bayer copy needs no widening because its one source, UnpackedLines, gives
        // 16-bit samples.
        if (w.extra && !repair)
            std::memset(out, 0, size_t(pitch));
        else if (kind == RowKind::Bayer)
            std::memcpy(out, line, size_t(lineBytes));
        else if (in.eightBit)
            xmmcpyColor8to16(out, line, uint32_t(pitch), lineBytes);
        else
            xmmcpyColor(out, line, uint32_t(pitch), lineBytes);
        // Both tables are indexed with the frame's pitch, so they must reach as far as the last
        // row written.
        if (kind == RowKind::Shaded)
            xmmcpyColorShading(out, dark + uint64_t(w.row) * pitch, gain + uint64_t(w.row) * pitch, uint32_t(pitch));
        if (repair)
            ZeRepairColumns(reinterpret_cast<uint16_t*>(out), uint32_t(pitch / 2), uint32_t(pitch / 4),
                            NonNegative(m.Horigin), NonNegative(m.dwCx), m.HgapL != 0, m.HgapR != 0);
    });
    // Written on each success, so a split update clears the mark of an earlier Bayer one.
    cam->frame.bayerFrame = kind == RowKind::Bayer ? 1 : 0;
    return ZA_OK;
}

} // namespace

void DeLFSR(_CAMERA* cam, FLD* field) {
    if (field == nullptr || field->data == nullptr || (field->flags & kPacketPacked) == 0) return;
    const uint32_t packet = cam->m_maxBytesInPacket;
    const uint32_t prefix = cam->usb20.scramblePrefix;
    const uint32_t blockLength = BlockFieldLength(*field);
    if (packet == 0) return;
    // The extent can pass the payload's end; the worker's TryHeader sizes the slot's block with
    // the same formula.
    const uint64_t extent = ZeScrambledBytes(prefix, packet, blockLength);
    ze_Descramble(std::span<uint8_t>(reinterpret_cast<uint8_t*>(field->data), size_t(extent)), blockLength, packet,
                  prefix);
    field->flags &= ~uint32_t(kPacketPacked);
}

uint64_t ZeScrambledBytes(uint32_t prefix, uint32_t packet, uint32_t blockLength) {
    if (packet == 0) return prefix;
    // The middle term is blockLength rounded down to whole packets: prefix 496, packet 512 and
    // block 1300 give 496 + 1024 = 1520.
    return uint64_t(prefix) + (uint64_t(blockLength) + packet) / packet * packet - packet;
}

int32_t ze_UpdateFrameBuffer(_CAMERA* cam, tFLW*& frame, FLD* field) {
    return Update(cam, frame, field, RowKind::Split, nullptr, nullptr, UnpackedLines);
}

int32_t ZeUpdateFrameFrom(_CAMERA* cam, tFLW*& frame, FLD* field, FieldLineSource source) {
    return Update(cam, frame, field, RowKind::Split, nullptr, nullptr, source);
}

int32_t ze_UpdateBayerFrameBuffer(_CAMERA* cam, tFLW*& frame, FLD* field) {
    return Update(cam, frame, field, RowKind::Bayer, nullptr, nullptr, UnpackedLines);
}

int32_t ze_UpdateFrameBufferShading(_CAMERA* cam, tFLW*& frame, FLD* field, uint8_t* dark, uint8_t* gain) {
    if (dark == nullptr || gain == nullptr) return ZA_ERR_INVALID_ARGUMENT;
    return Update(cam, frame, field, RowKind::Shaded, dark, gain, UnpackedLines);
}
