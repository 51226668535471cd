/*
 * Measures the reference columns of a merged frame, runs the frame stage and reads single samples.
 * Every sample is fetched through SampleAt, which maps a sensor column to the split line layout
 * and checks the bounds. Reference collects pair differences per segment and column, Total folds
 * them, and zf_DarkSideInfo turns the totals into levels and noise inside the frame record.
 * zf_ProcessFrame does this before it converts the frame.
 */
#include "families/zf/zf_frame.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "device/camera_context.h"
#include "device/dev_link.h"
#include "device/device_handle.h"
#include "families/family_runtime.h"
#include "families/frame_processing.h"
#include "w5api/w5status.h"

namespace {

constexpr int kReferences = 4;
constexpr int kSegments = 3;
constexpr int kColumns = 4;
// Floor for the divisors, so that references without any counted column give 0 instead of a
// division by zero.
constexpr double kLeast = 0.000001;

const FLD& CurrentHeader(const tFLW& frame) {
    return frame.fields[std::clamp(frame.currentSlot, 0, 2)];
}

// Samples the frame's block holds behind its data pointer.
uint64_t FrameSamples(const tFLW& frame) {
    // allocSize counts from the start of the record, so the header part is taken off first: 10000
    // bytes with data 2000 bytes in leaves 4000 samples.
    const auto* block = reinterpret_cast<const uint8_t*>(&frame);
    const auto* data = reinterpret_cast<const uint8_t*>(frame.data);
    if (frame.allocSize <= 0 || data < block || uint64_t(data - block) > uint64_t(frame.allocSize)) return 0;
    return (uint64_t(frame.allocSize) - uint64_t(data - block)) / 2;
}

// Sample c (sensor column) of line r of the split layout, or null outside the frame.
const uint16_t* SampleAt(const tFLW& frame, uint64_t r, uint64_t c) {
    const uint64_t half = frame.pitch / 4; // samples per half line
    if (frame.data == nullptr || c / 2 >= half) return nullptr;
    // Even columns fill the first half of a line and odd ones the second. With a pitch of 4000
    // bytes, row 1 column 5 is at 2000 + 2 + 1000 = 3002.
    const uint64_t index = r * (frame.pitch / 2) + c / 2 + (c % 2 ? half : 0);
    return index < FrameSamples(frame) ? frame.data + index : nullptr;
}

// Squares and sums gain one entry per accepted pair; counts end up in samples, two per pair.
struct Accumulators {
    float squares[kSegments][kColumns];
    float sums[kSegments][kColumns];
    float counts[kSegments][kColumns];
};

// One reference: columns O..O+3 (O a byte offset into the even half), row pairs of three
// segments; a pair of samples whose squared difference reaches the threshold is a defect.
Accumulators Reference(const tFLW& frame, int32_t offset, int32_t columns, uint32_t rows, float threshold) {
    Accumulators acc{};
    // Leaves room for the k + 1 row: 10 rows give 3 pairs per segment, k runs from 0 to 8, and the
    // last pair reads row 9. Neighbouring pairs share a row.
    const uint32_t pairs = rows > 0 ? (rows - 1) / 3 : 0;
    for (int s = 0; s < kSegments; ++s)
        for (uint32_t j = 0; j < pairs; ++j) {
            const uint64_t k = uint64_t(s) * pairs + j;
            for (int c = 0; c < kColumns && offset >= 0; ++c) {
                const uint64_t column = uint64_t(offset) + c;
                const uint16_t* a = SampleAt(frame, k, column);
                const uint16_t* b = SampleAt(frame, k + 1, column);
                if (a == nullptr || b == nullptr) continue;
                const float d = (float(*a) - float(*b)) * (float(*a) - float(*b));
                // The limit itself is excluded: at a threshold of 100 a difference of 9 (81)
                // counts and one of 10 (100) does not. A threshold of 0 rejects every pair.
                if (!(d < threshold)) continue;
                acc.squares[s][c] += d;
                acc.sums[s][c] += float(*a) + float(*b);
                acc.counts[s][c] += 1;
            }
        }
    for (int s = 0; s < kSegments; ++s)
        for (int c = 0; c < kColumns; ++c) {
            // Doubled because each pair added two samples to the sum. The floor of 1 keeps the
            // count usable as a divisor when no pair was accepted.
            acc.counts[s][c] = std::max(1.0f, 2 * acc.counts[s][c]);
            // Columns beyond the reference's width lose their count too, including that floor, so
            // they carry no weight in the totals.
            if (c >= columns) acc.squares[s][c] = acc.sums[s][c] = acc.counts[s][c] = 0;
        }
    return acc;
}

struct Totals {
    double sum = 0, count = 0, squares = 0;
};

Totals Total(const Accumulators& acc) {
    Totals t;
    for (int s = 0; s < kSegments; ++s)
        for (int c = 0; c < kColumns; ++c) {
            t.sum += acc.sums[s][c];
            t.count += acc.counts[s][c];
            t.squares += acc.squares[s][c];
        }
    return t;
}

const tFLW* CurrentFrame(const DeviceHandle* h) {
    return h != nullptr && h->link != nullptr && h->link->runtime != nullptr ? h->link->runtime->field.frame
                                                                                : nullptr;
}

int32_t ReadSample(const tFLW* frame, uint64_t r, uint64_t c, uint16_t* value) {
    const uint16_t* sample = frame != nullptr ? SampleAt(*frame, r, c) : nullptr;
    if (sample == nullptr) return ZA_ERR_INVALID_ARGUMENT;
    *value = *sample;
    return ZA_OK;
}

} // namespace

int32_t zf_DarkSideInfo(DeviceHandle*, _CAMERA*, tFLW* frame) {
    if (frame == nullptr) return ZA_ERR_INVALID_ARGUMENT;
    const FLD& header = CurrentHeader(*frame);
    const tDSP& dsp = header.xmode.mode.dsp;
    const uint32_t rows = header.xmode.lines;
    const float threshold = float(dsp.QTH);
    const int32_t refs[kReferences][2] = {
        {dsp.LDO, dsp.LDN}, {dsp.LBO, dsp.LBN}, {dsp.RBO, dsp.RBN}, {dsp.RDO, dsp.RDN}};

    ZfFrameStatistics st{};
    Totals totals[kReferences];
    for (int r = 0; r < kReferences; ++r) {
        const Accumulators acc = Reference(*frame, refs[r][0], refs[r][1], rows, threshold);
        totals[r] = Total(acc);
        std::memcpy(st.sums[r][0], acc.sums, sizeof acc.sums);
        std::memcpy(st.sums[r][1], acc.counts, sizeof acc.counts);
    }
    uint64_t column0 = 0;
    for (uint32_t r = 0; r < rows; ++r)
        if (const uint16_t* s = SampleAt(*frame, r, 0)) column0 += *s;
    // An integer division, so the mean loses its fraction: 10 and 11 give 10.
    st.blackLevel = rows > 0 ? double(column0 / rows) : 0;
    const Totals &ld = totals[0], &lb = totals[1], &rb = totals[2], &rd = totals[3];
    const double dark = std::max(kLeast, ld.count + rd.count);
    st.darkLevel = (ld.sum + rd.sum) / dark;
    // The difference of two samples has twice the variance of one, and the count is two per pair,
    // so this is the noise of a single sample. One pair differing by 4 gives sqrt(16 / 2), about
    // 2.83.
    st.darkNoise = std::sqrt((ld.squares + rd.squares) / dark);
    // Weight of the left black reference; the right one gets the rest, so 1 uses only the left and
    // 0 only the right.
    const double f = dsp.black_src;
    st.blackNoise = std::sqrt((f * lb.squares + (1 - f) * rb.squares) /
                              std::max(kLeast, f * lb.count + (1 - f) * rb.count));
    // Cleared in full first, so that nothing old remains behind the shorter record.
    std::memset(frame->statistics, 0, sizeof frame->statistics);
    std::memcpy(frame->statistics, &st, sizeof st);
    return ZA_OK;
}

int32_t zf_ProcessFrame(DeviceHandle* h, _CAMERA* cam) {
    // Unlike CurrentFrame, this relies on the caller for a handle with a link and a runtime.
    FieldRing& ring = h->link->runtime->field;
    if (ring.frame == nullptr) return ZA_ERR_NO_FRAME;
    // Raw Bayer frames leave here, before the statistics area is written.
    if (cam->frame.bayerFrame) return ZA_ERR_RAW_DATA;
    static_cast<void>(zf_DarkSideInfo(h, cam, ring.frame)); // cannot fail on a frame
    return ConvertFrame(ring.cw, *cam, ring.frame, 0);
}

int32_t zf_GetRawPixel(DeviceHandle* h, _CAMERA*, uint32_t x, uint32_t y, uint16_t* value) {
    const tFLW* frame = CurrentFrame(h);
    if (value == nullptr || frame == nullptr || frame->data == nullptr) return ZA_ERR_INVALID_ARGUMENT;
    const tXMODE& m = CurrentHeader(*frame).xmode;
    if (int64_t(x) >= m.mode.dwCx || y >= m.lines) return ZA_ERR_INVALID_ARGUMENT;
    // Window coordinates become sensor coordinates: origin 20 and window offset 4 put x = 0 at
    // column 24. The signed 64-bit sum lets a negative place be refused instead of wrapping to a
    // huge index.
    const int64_t c = int64_t(m.mode.Horigin) + m.windowX + x;
    const int64_t r = int64_t(m.mode.Vorigin) + m.windowY + y;
    if (c < 0 || r < 0) return ZA_ERR_INVALID_ARGUMENT;
    return ReadSample(frame, uint64_t(r), uint64_t(c), value);
}

int32_t zf_GetRawPixelEx(DeviceHandle* h, _CAMERA*, uint32_t x, uint32_t y, uint16_t* value) {
    const tFLW* frame = CurrentFrame(h);
    if (value == nullptr || frame == nullptr || frame->data == nullptr) return ZA_ERR_INVALID_ARGUMENT;
    const tXMODE& m = CurrentHeader(*frame).xmode;
    // Here x and y already are sensor positions, so no origin is added and the limits are those of
    // the whole readout.
    if (int64_t(x) >= m.mode.Htotal || y >= m.totalLines) return ZA_ERR_INVALID_ARGUMENT;
    return ReadSample(frame, y, x, value);
}
