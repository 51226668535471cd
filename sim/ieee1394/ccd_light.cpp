#include "ieee1394/ccd_light.h"

namespace w5sim {
namespace {
constexpr uint32_t kEntryUnits = 8, kEntryBytes = 16;
constexpr uint32_t kEndMark = 0x20000;
constexpr size_t kTransfers = 4;
} // namespace

double SteadyExposure(const CcdLight& light, std::span<const TgWords> program) {
    const std::vector<double> exposures =
        TgExposures(light.format, program, light.patterns, light.firstCode, kTransfers);
    return exposures.size() == kTransfers ? exposures.back() : 0;
}

double LightFactor(const CcdLight& light, std::span<const TgWords> program) {
    return light.fullScale > 0 ? SteadyExposure(light, program) / light.fullScale : 0;
}

void CcdProgramRing::write(uint32_t unit, std::span<const uint8_t> data) {
    if (unit % kEntryUnits != 0 || data.size() % kEntryBytes != 0) return; // not whole entries
    for (size_t e = 0; e < data.size() / kEntryBytes; ++e) {
        const uint32_t slot = (unit / kEntryUnits + uint32_t(e)) % ring_.size();
        for (size_t w = 0; w < 4; ++w) {
            const uint8_t* b = &data[kEntryBytes * e + 4 * w];
            ring_[slot].word[w] =
                uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
        }
        if ((ring_[slot].word[3] & kEndMark) == 0) continue;
        inForce_.clear();
        for (uint32_t s = start_;; s = (s + 1) % ring_.size()) {
            inForce_.push_back(ring_[s]);
            if (s == slot) break;
        }
        start_ = (slot + 1) % ring_.size();
    }
}

} // namespace w5sim
