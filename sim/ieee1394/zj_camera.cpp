/*
 * Simulates a camera whose timing programs, pattern words and packet size are set through register
 * writes. A write is offered to the embedded cooler first, then decoded as chunk select, control
 * bit or timing window; entries gather in the ring until an end mark turns them into a queued
 * program. Status reads drive time: each one steps the cooler and, unless held, takes one program
 * off the queue. The state has its own mutex, and the cooler's is taken inside it on status reads,
 * so the cooler must not call back.
 */
#include "ieee1394/zj_camera.h"

#include <algorithm>
#include <mutex>
#include <optional>

namespace w5sim {

namespace {
constexpr uint64_t kBitCommand = 0xFFFF00830000ull;
constexpr unsigned kTimingLoad = 3;   // the host loads timing data: the generator stops
constexpr unsigned kPatternWrite = 7; // the window writes the pattern memory
constexpr uint32_t kEntryBytes = 16;
constexpr uint32_t kEntryUnits = kEntryBytes / 2;
constexpr uint32_t kPatternUnit = 0x400; // the pattern memory's first unit
// 0x400 + 2 * 512 = 0x800 units, which is also the ring's 256 entries of 8 units: both memories
// end where the window does.
constexpr uint32_t kWindowUnits = kPatternUnit + 2 * zjcam::kPatternWords;
constexpr uint8_t kReady = 0x50; // status byte 0: ready bits 4 and 6
constexpr uint32_t kHeaderBytes = 16;
constexpr uint32_t kPayloadPerChunk = 144, kPayloadBase = 1296;
constexpr unsigned kFastestSpeed = 2;      // S400
constexpr uint32_t kCycleBytesS100 = 1536; // 125 us at 98.304 Mbit/s, twice that per speed step

uint32_t ChunkPacketBytes(uint32_t chunk) {
    return kHeaderBytes + kPayloadPerChunk * chunk + kPayloadBase;
}

bool FitsCycle(uint32_t packet, unsigned speedCode) {
    // The speed test comes first, so the shift sees at most 2. At code 1 the limit is 3072 bytes:
    // chunk 12 (3040) fits, chunk 13 (3184) does not.
    return speedCode <= kFastestSpeed && packet <= kCycleBytesS100 << speedCode;
}

uint32_t Word(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
} // namespace

struct ZjCamera::State {
    mutable std::mutex mutex;
    ZbCamera cooler;
    // Built from the cooler, so it must stay declared after it; both share one cooler state.
    FireRegisterModel coolerModel = cooler.model();
    std::array<Entry, zjcam::kRingEntries> ring{};
    std::array<uint32_t, zjcam::kPatternWords> patterns{};
    std::vector<Program> received;
    uint32_t programStart = 0; // ring entry where the next program begins
    unsigned queued = 0;
    bool held = false;
    bool patternWrite = false;
    uint32_t linkWord = 0x1F;
    std::optional<uint32_t> chunk; // the chunk select the host wrote last

    bool read(uint64_t address, std::span<uint8_t> out) {
        std::lock_guard lock(mutex);
        if (address == zjcam::kLinkWord && out.size() <= 4) {
            for (size_t i = 0; i < out.size(); ++i)
                out[i] = uint8_t(linkWord >> (8 * i));
            return true;
        }
        if (address == zjcam::kPacketSize && chunk && out.size() == 4) {
            const uint32_t bytes = ChunkPacketBytes(*chunk);
            for (size_t i = 0; i < out.size(); ++i)
                out[i] = uint8_t(bytes >> (8 * i));
            return true;
        }
        if (address != zjcam::kStatus || !coolerModel.read(address, out)) return false;
        // The program is taken off before the count is reported, so a single queued program
        // already reads as 0x50 and two read as 0x51.
        if (!held && queued > 0) --queued; // one program ran since the last look
        if (!out.empty()) out[0] = uint8_t(kReady | queued);
        return true;
    }

    void programEntries(uint32_t unit, std::span<const uint8_t> data) {
        if (unit % kEntryUnits != 0 || data.size() % kEntryBytes != 0) return; // not entries
        for (size_t e = 0; e < data.size() / kEntryBytes; ++e) {
            // Writes past the ring's end wrap: two entries written at unit 2040 land in entries
            // 255 and 0.
            const uint32_t s = (unit / kEntryUnits + uint32_t(e)) % zjcam::kRingEntries;
            for (size_t w = 0; w < 4; ++w)
                ring[s].word[w] = Word(&data[kEntryBytes * e + 4 * w]);
            // Checked entry by entry, so one write can complete several programs.
            if (ring[s].word[3] & zjcam::kEndMark) programEnds(s);
        }
    }

    void patternWords(uint32_t unit, std::span<const uint8_t> data) {
        if (unit < kPatternUnit || (unit - kPatternUnit) % 2 != 0 || data.size() % 4 != 0) return;
        for (size_t i = 0; i < data.size() / 4; ++i) {
            const uint32_t w = (unit - kPatternUnit) / 2 + uint32_t(i);
            // Words past the pattern memory are dropped, not wrapped; unit 0x402 is word 1.
            if (w < zjcam::kPatternWords) patterns[w] = Word(&data[4 * i]);
        }
    }

    void programEnds(uint32_t last) {
        Program p;
        // Copies before testing for the end, so a one-entry program works, and wraps: a start of
        // 254 and a last entry of 1 give 254, 255, 0, 1, with the next program starting at 2.
        for (uint32_t s = programStart;; s = (s + 1) % zjcam::kRingEntries) {
            p.push_back(ring[s]);
            if (s == last) break;
        }
        received.push_back(std::move(p));
        programStart = (last + 1) % zjcam::kRingEntries;
        // The cap keeps the count inside the status byte's low nibble, clear of the ready bits.
        // Programs beyond 15 are still recorded in received.
        queued = std::min(queued + 1, zjcam::kMaxQueued);
    }

    bool write(uint64_t address, std::span<const uint8_t> data) {
        // The cooler claims its parameter sets here. It returns false for control bits even when
        // it acts on one, so they go on to the decoding below.
        if (coolerModel.write(address, data)) return true;
        std::lock_guard lock(mutex);
        if (address == zjcam::kChunkSelect && data.size() == 1) {
            // The select is in bits 3-7, so 0xC0 gives 24 and the value cannot exceed 31.
            chunk = data[0] >> 3;
            return false; // the bus keeps the byte as well
        }
        if (address == kBitCommand && data.size() == 1) {
            const unsigned bit = data[0] & 0x7F;
            const bool on = (data[0] & 0x80) != 0;
            if (bit == kPatternWrite) patternWrite = on;
            // Only setting the bit (0x83) resets; clearing it (0x03) changes nothing. Ring
            // contents and recorded programs stay.
            if (bit == kTimingLoad && on) queued = 0, programStart = 0;
            return false; // the bus keeps the control bits as well
        }
        // Only the start address is checked; the handlers deal with data running past the end.
        // Addresses count 16-bit units, so the difference is a unit index, not a byte offset.
        if (address < zjcam::kTiming || address >= zjcam::kTiming + kWindowUnits) return false;
        const auto unit = uint32_t(address - zjcam::kTiming);
        if (patternWrite)
            patternWords(unit, data);
        else
            programEntries(unit, data);
        return true;
    }
};

ZjCamera::ZjCamera() : state_(std::make_shared<State>()) {}

FireRegisterModel ZjCamera::model() const {
    std::shared_ptr<State> s = state_;
    return {[s](uint64_t a, std::span<uint8_t> out) { return s->read(a, out); },
            [s](uint64_t a, std::span<const uint8_t> data) { return s->write(a, data); },
            [s](bool waiting) {
                std::lock_guard lock(s->mutex);
                // The same flag as hold() sets, so whichever is called last decides.
                s->held = waiting;
            },
            [s]() -> std::optional<uint32_t> {
                std::lock_guard lock(s->mutex);
                return s->chunk ? std::optional(ChunkPacketBytes(*s->chunk)) : std::nullopt;
            },
            [s](unsigned speedCode) {
                std::lock_guard lock(s->mutex);
                // With no chunk selected there is no computed size to check, so every speed
                // passes.
                return !s->chunk || FitsCycle(ChunkPacketBytes(*s->chunk), speedCode);
            }};
}

std::vector<ZjCamera::Program> ZjCamera::programs() const {
    std::lock_guard lock(state_->mutex);
    return state_->received;
}

std::vector<uint32_t> ZjCamera::patterns(uint32_t first, uint32_t count) const {
    std::lock_guard lock(state_->mutex);
    std::vector<uint32_t> out;
    // Stops at the end of the memory: first 510 and count 4 return two words.
    for (uint32_t i = first; i < first + count && i < zjcam::kPatternWords; ++i)
        out.push_back(state_->patterns[i]);
    return out;
}

unsigned ZjCamera::queued() const {
    std::lock_guard lock(state_->mutex);
    return state_->queued;
}

void ZjCamera::hold(bool held) {
    std::lock_guard lock(state_->mutex);
    state_->held = held;
}

void ZjCamera::setLinkWord(uint32_t value) {
    std::lock_guard lock(state_->mutex);
    state_->linkWord = value;
}

// The copy shares the cooler's state, so a sensor value set through it shows in this camera's next
// status read.
ZbCamera ZjCamera::cooler() const {
    return state_->cooler;
}

} // namespace w5sim
