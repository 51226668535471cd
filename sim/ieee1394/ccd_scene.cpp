/*
 * Turns a raw AFE page into a readout and then a scene into the numbered packets of consecutive
 * fields, one packet per call. The readout, the light and the line map are latched at a field's
 * first packet, so a page written mid-field waits for the next field. Each later packet locates
 * its bytes in the packed stream from the packet counter alone, and scene samples pass through the
 * light before they are packed. One scene line, and for a still scene the whole packed field, is
 * cached between calls.
 */
#include "ieee1394/ccd_scene.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "ieee1394/ccd_light.h"

namespace w5sim {
namespace {

constexpr uint32_t kPageMark = 0x3039;
constexpr uint32_t kEntryBytes = 5;
constexpr uint32_t kLineEntry = 19; // tag 2: half the line length in bits 3-14
constexpr uint32_t kLineTag = 2;
constexpr uint32_t kCoarseEntry = 0; // tag 7, AFE register 4: the coarse step 0-3
constexpr uint32_t kFineEntry = 1;   // tag 5, AFE register 5: the 10-bit fine code
constexpr uint32_t kEntryDataShift = 15;
constexpr double kFineCodesPerDb = 27.93;
constexpr uint32_t kTrailerAt = 120;
constexpr uint32_t kGroupSamples = 16;

uint64_t Little(std::span<const uint8_t> bytes) {
    uint64_t v = 0;
    for (size_t i = bytes.size(); i-- > 0;) v = v << 8 | bytes[i];
    return v;
}

void PutLittle(uint8_t* out, uint64_t v, unsigned bytes) {
    for (unsigned i = 0; i < bytes; ++i) out[i] = uint8_t(v >> (8 * i));
}

// A partly filled last group counts whole: 100 samples at 12 bits take 7 groups of 24 bytes, 168
// in all.
uint64_t PackedBytes(const CcdReadout& r, uint32_t lines) {
    const uint64_t samples = uint64_t(r.lineWidth) * lines;
    return (samples + kGroupSamples - 1) / kGroupSamples * (2 * r.bits);
}

} // namespace

// Entries are 40-bit little-endian words, tag in the low bits and data from bit 15. A trailer of
// 0x3039020C means 12 bits and ring entry 2. The width is stored halved, so it is even and at most
// 8190.
std::optional<CcdReadout> ReadoutOfArPage(std::span<const uint8_t> page) {
    if (page.size() < ccd::kArPageBytes) return std::nullopt;
    const auto trailer = uint32_t(Little(page.subspan(kTrailerAt, 4)));
    const uint64_t line = Little(page.subspan(kLineEntry * kEntryBytes, kEntryBytes));
    const uint32_t bits = trailer & 0xFF;
    const uint32_t width = 2 * uint32_t((line >> 3) & 0xFFF);
    if (trailer >> 16 != kPageMark || (line & 7) != kLineTag || width == 0) return std::nullopt;
    if (bits != 8 && bits != 10 && bits != 12 && bits != 14) return std::nullopt;
    auto data = [&](uint32_t entry) {
        return uint32_t(Little(page.subspan(entry * kEntryBytes, kEntryBytes)) >> kEntryDataShift);
    };
    // Coarse step 1 with fine code 279 gives 5.75 + 279 / 27.93, about 15.74 dB.
    const double gainDb = ccd::kCoarseDb[data(kCoarseEntry) & 3] + (data(kFineEntry) & 0x3FF) / kFineCodesPerDb;
    // The line entry's data: bits 0-2 the horizontal binning less one.
    const uint32_t binX = (uint32_t(line >> kEntryDataShift) & 7) + 1;
    return CcdReadout{bits, uint8_t(trailer >> 8), width, gainDb, binX};
}

uint16_t CcdSceneSample(uint32_t field, uint32_t line, uint32_t column, uint32_t bits) {
    // A slanted gradient with a fine texture that changes from field to field.
    const uint32_t v = column * 3 + line * 5 + field * 7 + ((column ^ line) & 15);
    return uint16_t(v & ((1u << bits) - 1));
}

// The tail makes up the group size: none at 8 bits, 4 bytes at 10, 8 at 12, 8 + 4 at 14. The
// 14-bit sample 0x2ABC splits into high byte 0xAA, nibble 0xF and pair 0.
void PackCcdGroup(std::span<const uint16_t, 16> s, uint32_t bits, std::span<uint8_t> group) {
    uint64_t nibbles = 0; // bits 4k..4k+3: the four bits below the high byte (12, 14 bits)
    uint32_t pairs = 0;   // bits 2k, 2k+1: the lowest two bits (10, 14 bits)
    for (uint32_t k = 0; k < kGroupSamples; ++k) {
        group[k] = uint8_t(s[k] >> (bits - 8));
        if (bits == 12) nibbles |= uint64_t(s[k] & 0xF) << (4 * k);
        if (bits == 14) nibbles |= uint64_t((s[k] >> 2) & 0xF) << (4 * k);
        if (bits == 10 || bits == 14) pairs |= uint32_t(s[k] & 3) << (2 * k);
    }
    uint8_t* tail = group.data() + kGroupSamples;
    if (bits == 12 || bits == 14) {
        PutLittle(tail, nibbles, 8);
        tail += 8;
    }
    if (bits == 10 || bits == 14) PutLittle(tail, pairs, 4);
}

CcdFieldSource::CcdFieldSource(uint32_t linesPerField, CcdScene scene, bool still)
    : lines_(linesPerField),
      scene_(scene ? std::move(scene)
                   : [](uint32_t field, uint32_t line, const CcdReadout& r, std::span<uint16_t> samples) {
                         for (uint32_t column = 0; column < samples.size(); ++column)
                             samples[column] = CcdSceneSample(field, line, column, r.bits);
                     }),
      still_(still && scene_) {}

uint64_t CcdFieldSource::packetsPerField(const CcdReadout& readout, uint32_t packetSize) const {
    // Keeps the unsigned subtraction from wrapping and the division from meeting a zero payload.
    if (packetSize <= ccd::kHeaderBytes) return 0;
    const uint64_t payload = packetSize - ccd::kHeaderBytes;
    return (PackedBytes(readout, lines_) + payload - 1) / payload;
}

// The packet size must stay the same throughout a field: the stream offset is the packet number
// times the payload, and the field ends when the counter equals the packet count for that size.
void CcdFieldSource::fill(const std::optional<CcdReadout>& readout, std::span<uint8_t> packet,
                          const std::function<CcdFieldStart(const CcdReadout&)>& start) {
    // Header bytes 10 and 11 and the unused end of a field's last packet are not written below, so
    // they rely on this.
    std::fill(packet.begin(), packet.end(), 0);
    if (packet_ == 0) {
        // The cached line belongs to the previous field, whose scene and light may differ.
        lineAt_ = UINT32_MAX;
        current_ = readout;
        start_ = current_ && start ? start(*current_) : CcdFieldStart{};
    }
    const auto size = uint32_t(packet.size());
    // Without a readout the camera sends empty packets (depth 0, no field).
    if (!current_ || packetsPerField(*current_, size) == 0) {
        if (packet.size() >= ccd::kHeaderBytes) PutLittle(packet.data() + 12, 0xFFFFFFFFu, 4);
        current_.reset();
        return;
    }
    const CcdReadout& r = *current_;
    if (packet_ == 0) {
        // Every sample the field can hold, after its light.
        exposed_.resize(size_t{1} << r.bits);
        // One table per field, 16384 entries at 14 bits, spares a light calculation for each
        // sample.
        for (size_t v = 0; v < exposed_.size(); ++v) exposed_[v] = ExposedSample(uint16_t(v), start_.light, r.bits);
    }
    PutLittle(packet.data(), packet_, 4);
    PutLittle(packet.data() + 4, start_.cycleTime, 4);
    packet[8] = uint8_t(r.bits | ccd::kPackedFlag);
    packet[9] = r.ringIndex;
    PutLittle(packet.data() + 12, field_, 4);

    const uint64_t payload = size - ccd::kHeaderBytes;
    const uint64_t begin = packet_ * payload;
    const uint64_t end = std::min(begin + payload, PackedBytes(r, lines_));
    const uint32_t group = 2 * r.bits;
    const uint64_t samples = uint64_t(r.lineWidth) * lines_;
    const std::vector<uint32_t>& lines = start_.lines;
    auto sensorLine = [&](uint32_t line) {
        if (line < lines.size()) return lines[line];
        return lines.empty() ? line * r.binX : lines.back() + (line + 1 - uint32_t(lines.size())) * r.binX;
    };
    // The scene is asked for a whole line at a time: a field of the largest sensor holds
    // millions of samples, which the camera sends at the bus's pace.
    auto sampleOfLine = [&](uint32_t line, uint32_t column) {
        if (line != lineAt_) {
            line_.resize(r.lineWidth);
            scene_(field_, sensorLine(line), r, line_);
            // A scene may return values above the depth's range; those would index past the table,
            // so they are computed directly.
            for (uint16_t& v : line_) v = v < exposed_.size() ? exposed_[v] : ExposedSample(v, start_.light, r.bits);
            lineAt_ = line;
        }
        return line_[column];
    };
    // The packed stream's bytes from..to into out (the bytes at from first).
    auto pack = [&](uint64_t from, uint64_t to, uint8_t* out) {
        std::array<uint8_t, 28> packed{};
        uint64_t i = from / group * kGroupSamples; // the first sample of the group
        auto line = uint32_t(i / r.lineWidth), column = uint32_t(i % r.lineWidth);
        for (uint64_t at = from / group * group; at < to; at += group) {
            std::array<uint16_t, kGroupSamples> values{};
            // Past the field's last sample the group keeps its zeros, and the scene is not asked
            // for a line beyond the field.
            for (uint32_t k = 0; k < kGroupSamples && i < samples; ++k, ++i) {
                values[k] = sampleOfLine(line, column);
                if (++column == r.lineWidth) column = 0, ++line;
            }
            PackCcdGroup(values, r.bits, std::span(packed.data(), group));
            const uint64_t first = std::max(at, from), last = std::min(at + group, to);
            std::memcpy(out + (first - from), packed.data() + (first - at), size_t(last - first));
        }
    };
    if (still_) {
        // The ring entry and cycle time are not compared, because they go only into the header,
        // which is written anew for each packet.
        const bool same = keptReadout_ && keptReadout_->bits == r.bits && keptReadout_->lineWidth == r.lineWidth &&
                          keptReadout_->gainDb == r.gainDb && keptReadout_->binX == r.binX &&
                          keptStart_.light == start_.light && keptStart_.lines == start_.lines;
        if (!same) {
            kept_.resize(PackedBytes(r, lines_));
            pack(0, kept_.size(), kept_.data());
            keptReadout_ = r;
            keptStart_ = start_;
        }
        std::copy(kept_.begin() + std::ptrdiff_t(begin), kept_.begin() + std::ptrdiff_t(end),
                  packet.begin() + ccd::kHeaderBytes);
    } else {
        pack(begin, end, packet.data() + ccd::kHeaderBytes);
    }
    if (++packet_ == packetsPerField(r, size)) {
        packet_ = 0;
        ++field_;
    }
}

} // namespace w5sim
