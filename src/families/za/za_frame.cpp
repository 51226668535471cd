#include "families/za/za_frame.h"

#include <algorithm>
#include <climits>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "device/camera_context.h"
#include "device/dev_link.h"
#include "device/device_handle.h"
#include "families/common_frame_ops.h"
#include "families/family_runtime.h"
#include "families/field_ring.h"
#include "families/za/za_stream.h"
#include "image/line_copy.h"
#include "platform/align.h"
#include "platform/stream_block.h"
#include "platform/trace.h"
#include "w5api/w5status.h"

namespace {

enum class Merge { Plain, Bayer, Shading };

uint32_t Positive(int32_t v) {
    return v > 0 ? uint32_t(v) : 0;
}

// The record the frame calls describe without a frame: a compiled program waiting for its
// load, else the data now arriving.
const ZaModeRecord& ChosenRecord(_CAMERA* cam) {
    const ZaCameraWords& z = cam->za;
    if (std::atomic_ref<const uint32_t>(z.programReady).load()) return z.record[(1 - z.loadedBank) & 1];
    return z.record[std::atomic_ref<const uint32_t>(z.dataRecord).load() & 1];
}

// Words 1-19 of the description: the record's words from the x offset to the field number.
void DescribeRecord(const ZaModeRecord& r, ZAGETFRAME& out) {
    static_assert(offsetof(ZAGETFRAME, fieldNumber) - offsetof(ZAGETFRAME, x) ==
                  offsetof(ZaModeRecord, fieldNumber) - offsetof(ZaModeRecord, x));
    std::memcpy(&out.x, &r.x, offsetof(ZaModeRecord, fieldNumber) + sizeof(int32_t) - offsetof(ZaModeRecord, x));
}

// The active-area column of the window's first column before binning, and the origin row.
int64_t ColumnOrigin(const _CAMERA* cam) {
    const ZaProfileKeys& k = cam->za.keys;
    return int64_t{k.Horigin} + k.Hdummy + k.HblackRight;
}

void AddOrigin(const _CAMERA* cam, const ZaModeRecord& r, ZAGETFRAMEEX& out) {
    const ZaProfileKeys& k = cam->za.keys;
    out.Horigin = int32_t(ColumnOrigin(cam) + r.x);
    out.Vorigin = r.binY != 0 ? int32_t(int64_t{k.Vorigin} * k.Fields / r.binY) : 0;
}

const ZaModeRecord& RecordOfFrameOrMode(DeviceHandle* h, _CAMERA* cam) {
    const tFLWza* frame = ZaFrameOf(h);
    return frame ? frame->record : ChosenRecord(cam);
}

// The frame block for pixelBytes; an existing one of that size stays.
bool ProvideZaFrame(tFLWza*& frame, uint64_t pixelBytes, const char* trace) {
    if (frame && frame->pixelBytes == pixelBytes) return true;
    StreamBlockFree(frame);
    frame = nullptr;
    W5_TRACE(1, "%s", trace);
    const uint64_t need = sizeof(tFLWza) + kFrameDataAlign - 1 + pixelBytes;
    if (need > SIZE_MAX) return false;
    frame = static_cast<tFLWza*>(StreamBlockAlloc(size_t(need)));
    if (!frame) return false;
    frame->pixelBytes = pixelBytes;
    return true;
}

int32_t MergeZaField(_CAMERA* cam, tFLW*& slot, const FLD* field, Merge kind, uint8_t* offset, uint8_t* gain) {
    tFLWza* frame = ZaFrame(slot);
    ZaModeRecord r = FieldRecord(*field);
    const uint64_t fieldBytes = ZaFieldBytes(r);
    // The line copies take an int count: four lines of the record must stay below it.
    if (fieldBytes == 0 || r.fields <= 0 || !field->data || field->allocSize < 0 ||
        uint64_t(field->allocSize) < sizeof(FLD) + fieldBytes || 4 * uint64_t(r.lineLength) > INT32_MAX)
        return ZA_ERR_INVALID_ARGUMENT;
    const uint64_t fields = uint64_t(r.fields);
    static constexpr const char* kTraces[] = {"GlobalAlloc in UpdateFrameBuffer\n",
                                              "GlobalAlloc in UpdateBayerFrameBuffer\n",
                                              "GlobalAlloc in UpdateFrameBufferShading\n"};
    const bool provided = ProvideZaFrame(frame, fieldBytes * fields, kTraces[int(kind)]);
    slot = reinterpret_cast<tFLW*>(frame);
    if (!provided) return ZA_ERR_NO_MEMORY;

    tFLWza& f = *frame;
    f.data = AlignUp<uint16_t>(&f + 1, kFrameDataAlign);
    r.lines = int32_t(uint64_t(r.lines) * fields);
    f.record = r;
    f.words = ZaFrameWordsOf(r);
    // The mode table gives every za mode its mosaic; a monochrome sensor has none, and a colour
    // conversion that demosaiced its samples would tint every edge.
    f.mosaic = cam->colorFlag ? r.mosaic : 0;
    // A frame begins with its first field and takes the others in turn: the phases merged since
    // then make it whole; a field that does not follow the last one breaks the frame.
    const uint32_t phase = uint32_t(field->fieldNumber) % uint32_t(fields);
    const bool follows = int64_t{field->fieldNumber} == int64_t{f.fieldNumber} + 1;
    f.phasesIn = phase == 0 ? 1u : follows ? f.phasesIn | 1u << phase : 0u;
    f.fieldNumber = field->fieldNumber;
    f.flags = field->flags;
    f.fillCount = field->fillCount;
    if (kind != Merge::Shading) std::memcpy(static_cast<void*>(&f.field), field, sizeof(FLD));

    // Interlaced two-line read-out moves two lines at a time.
    const uint64_t g = r.readout == 3 ? 2 : 1;
    const uint64_t unit = 2 * uint64_t(r.lineLength) * g;
    const uint64_t units = fieldBytes / unit;
    const uint64_t first = uint64_t(uint32_t(field->fieldNumber) % fields) * g;
    auto* out = reinterpret_cast<uint8_t*>(f.data);
    auto* in = reinterpret_cast<uint8_t*>(field->data);
    for (uint64_t u = 0; u < units; ++u) {
        const uint64_t at = (first + u * fields * g) * 2 * uint64_t(r.lineLength);
        switch (kind) {
        case Merge::Plain:
            xmmcpy(out + at, in + u * unit, int(unit));
            break;
        case Merge::Bayer:
            std::memcpy(out + at, in + u * unit, size_t(unit));
            break;
        case Merge::Shading:
            xmmcpyshading(out + at, in + u * unit, offset + at, gain + at, int(unit));
            break;
        }
    }
    cam->frame.bayerFrame = kind == Merge::Bayer ? 1 : 0;
    return ZA_OK;
}

} // namespace

ZaFrameWords ZaFrameWordsOf(const ZaModeRecord& r) {
    ZaFrameWords w{};
    w.extentX = Positive(r.binX);
    w.binnedX = Positive(r.binX2);
    w.extentY = Positive(r.binY);
    w.binnedY = Positive(r.swBinY);
    w.modeType = Positive(r.readout);
    w.lineWidth = Positive(r.lineLength);
    w.rows = w.lineCount = Positive(r.lines);
    w.x = Positive(r.x);
    w.width = Positive(r.width);
    w.height = Positive(r.height);
    w.fields = Positive(r.fields);
    return w;
}

tFLWza* ZaFrameOf(const DeviceHandle* h) {
    return h && h->link && h->link->runtime ? ZaFrame(h->link->runtime->field.zaFrame) : nullptr;
}

int32_t za_UpdateFrameBuffer(_CAMERA* cam, tFLW*& frame, FLD* field) {
    return MergeZaField(cam, frame, field, Merge::Plain, nullptr, nullptr);
}

int32_t za_UpdateBayerFrameBuffer(_CAMERA* cam, tFLW*& frame, FLD* field) {
    return MergeZaField(cam, frame, field, Merge::Bayer, nullptr, nullptr);
}

int32_t za_UpdateFrameBufferShading(_CAMERA* cam, tFLW*& frame, FLD* field, uint8_t* offset, uint8_t* gain) {
    return MergeZaField(cam, frame, field, Merge::Shading, offset, gain);
}

int32_t za_IsFrameComplete(DeviceHandle* h, _CAMERA*) {
    const tFLWza* frame = ZaFrameOf(h);
    if (!frame || frame->record.fields <= 0) return 0;
    const uint32_t fields = uint32_t(frame->record.fields);
    // Its last field ends a frame only when the frame's earlier fields came before it: a
    // stream taken up in the middle of a frame would hand out a frame with lines missing.
    const uint32_t all = fields >= 32 ? UINT32_MAX : (1u << fields) - 1;
    return uint32_t(frame->fieldNumber) % fields == fields - 1 && frame->phasesIn == all ? 1 : 0;
}

int32_t za_RetrieveFrame(DeviceHandle* h, _CAMERA* cam, ZAGETFRAME* out) {
    if (const tFLWza* frame = ZaFrameOf(h)) {
        out->data = frame->data;
        DescribeRecord(frame->record, *out);
        return ZA_OK;
    }
    const ZaModeRecord& r = ChosenRecord(cam);
    out->data = nullptr;
    DescribeRecord(r, *out);
    out->totalLines = uint32_t(r.lines) * uint32_t(r.fields);
    return ZA_OK;
}

int32_t za_RetrieveFrameEx(DeviceHandle* h, _CAMERA* cam, ZAGETFRAMEEX* out) {
    const auto retrieve = h && h->link && h->link->runtime ? h->link->runtime->family.RetrieveFrame : nullptr;
    const int32_t result = retrieve ? retrieve(h, cam, &out->frame) : ZA_OK;
    AddOrigin(cam, RecordOfFrameOrMode(h, cam), *out);
    return result;
}

int32_t za_RetrieveFrameBayerEx(DeviceHandle* h, _CAMERA* cam, ZAGETFRAMEEX* out) {
    static_cast<void>(za_RetrieveFrame(h, cam, &out->frame));
    AddOrigin(cam, RecordOfFrameOrMode(h, cam), *out);
    return ZA_OK;
}

int32_t za_RetrieveFramePlaneEx(DeviceHandle* h, _CAMERA*, ZAGETFRAMEEX* out, uint32_t plane) {
    const tFLWza* frame = ZaFrameOf(h);
    if (!frame) return ZA_ERR_NO_FRAME;
    const ZaModeRecord& r = frame->record;
    const uint64_t L = Positive(r.lineLength), lines = Positive(r.lines);
    uint8_t* data = PlaneData(h->link->runtime->field, (2 * L * lines + 19664) / 4);
    if (!data) return ZA_ERR_NO_MEMORY;

    ZAGETFRAME& d = out->frame;
    DescribeRecord(r, d);
    d.data = data;
    d.x = d.y = 0;
    d.width = uint32_t(r.width) / 2;
    d.height = d.totalLines = uint32_t(lines / 2);
    d.firstColumn = d.firstLine = 0;
    // Where each plane starts by the colour-filter word; the za modes leave that word 0, so
    // every plane starts at the frame's first sample.
    uint64_t start = 0;
    const int32_t filter = r.mosaic2;
    if (plane == 0 && filter == 4) start = 3 * L / 2;
    if (plane == 1) start = filter == 1 ? L / 2 : filter == 4 ? L : 0;
    if (plane == 2) start = filter == 1 ? L : filter == 4 ? L / 2 : 0;
    if (plane == 3 && filter == 1) start = 3 * L;
    // lines / 2 rows of L / 2 bytes, one frame line apart, never past the frame.
    const auto* source = reinterpret_cast<const uint8_t*>(frame->data) + start;
    const uint64_t frameBytes = 2 * L * lines;
    for (uint64_t row = 0; row < lines / 2 && start + row * 2 * L + L / 2 <= frameBytes; ++row)
        std::memcpy(data + row * (L / 2), source + row * 2 * L, size_t(L / 2));
    d.lineLength = uint32_t(L / 2);
    return ZA_OK;
}

int32_t za_GetRawPixel(DeviceHandle* h, _CAMERA* cam, uint32_t x, uint32_t y, uint16_t* value) {
    const tFLWza* frame = ZaFrameOf(h);
    if (!value || !frame || !frame->data) return ZA_ERR_INVALID_ARGUMENT;
    const ZaModeRecord& r = frame->record;
    if (x >= Positive(r.width) || y >= Positive(r.height) || r.binX2 <= 0) return ZA_ERR_INVALID_ARGUMENT;
    const int64_t c = ColumnOrigin(cam) + r.x + x;
    if (c < 0) return ZA_ERR_INVALID_ARGUMENT;
    const uint64_t L = Positive(r.lineLength);
    const uint64_t column = (uint64_t(c) * Positive(r.binX) / uint64_t(r.binX2)) / 2;
    // The odd columns of a line lie in its second half; the place must lie in the frame.
    if (column >= L / 2 || y >= Positive(r.lines)) return ZA_ERR_INVALID_ARGUMENT;
    *value = frame->data[y * L + (L / 2) * (uint64_t(c) & 1) + column];
    return ZA_OK;
}

int32_t za_GetRawPixelEx(DeviceHandle* h, _CAMERA*, uint32_t x, uint32_t y, uint16_t* value) {
    const tFLWza* frame = ZaFrameOf(h);
    if (!value || !frame || !frame->data) return ZA_ERR_INVALID_ARGUMENT;
    const ZaModeRecord& r = frame->record;
    const uint64_t L = Positive(r.lineLength), binX = Positive(r.binX);
    if (binX == 0 || r.binX2 <= 0 || x >= L / binX || y >= Positive(r.lines)) return ZA_ERR_INVALID_ARGUMENT;
    const uint64_t column = (x * binX / uint64_t(r.binX2)) / 2;
    if (column >= L / 2) return ZA_ERR_INVALID_ARGUMENT;
    *value = frame->data[y * L + (L / 2) * (x & 1) + column];
    return ZA_OK;
}
