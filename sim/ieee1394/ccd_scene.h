// The simulated cooled CCD camera's picture and how it sends it: every field is a run of
// isochronous packets, each a 16-byte header (packet number within the field, cycle time,
// sample depth with the packed flag, the mode-ring entry of the timing-generator program in
// force, the field number) followed by its share of the field's packed sample stream.
// The camera takes the depth, the ring entry and the line length from the AFE page it was
// given last; the lines it reads per field are set by the test, in place of running the
// timing-generator program.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace w5sim {

namespace ccd {
inline constexpr uint32_t kHeaderBytes = 16;
inline constexpr uint8_t kPackedFlag = 0x10;
inline constexpr uint64_t kArPages = 0xFFFF00860000ull; // 16 pages of 128 bytes
inline constexpr uint32_t kArPageBytes = 128;
inline constexpr uint32_t kArPageCount = 16;
// The AFE's gain in dB at fine code 0 for each coarse step: 3.05 dB at its lowest.
inline constexpr double kCoarseDb[4] = {3.05, 5.75, 8.65, 10.75};
} // namespace ccd

// What the AFE page tells the camera about the readout.
struct CcdReadout {
    uint32_t bits;      // sample depth: 8, 10, 12 or 14
    uint8_t ringIndex;  // stamped into every packet
    uint32_t lineWidth; // samples per line
    double gainDb;      // the AFE's gain: its coarse step and fine code taken back to decibels
    uint32_t binX;      // sensor columns per sample of a line
};

// The readout an AFE page describes, or none when it is not one (no page mark, a depth the
// camera cannot send, no line length).
std::optional<CcdReadout> ReadoutOfArPage(std::span<const uint8_t> page);

// The scene: sample `column` of line `line` of field `field`, at the given depth.
uint16_t CcdSceneSample(uint32_t field, uint32_t line, uint32_t column, uint32_t bits);

// What the camera reads: the samples of the line read from sensor line `line` (binned
// readouts: the first of its lines) under the readout, one for each element of `samples` (the
// readout's line width), column after column.
using CcdScene =
    std::function<void(uint32_t field, uint32_t line, const CcdReadout&, std::span<uint16_t> samples)>;

// Packs 16 samples into one group of 2 x bits bytes: the high 8 bits of each sample, then
// the low bits gathered into little-endian words.
void PackCcdGroup(std::span<const uint16_t, 16> samples, uint32_t bits, std::span<uint8_t> group);

// What the timing generator did before a field: the light its pixels gathered (the factor of
// the exposure, ccd_light.h; 1 gives the scene's own values) and the sensor line each line of
// the field was read from (empty: line after line from the top; past its end the lines follow on).
struct CcdFieldStart {
    double light = 1;
    std::vector<uint32_t> lines;
    uint32_t cycleTime = 0; // the camera's clock when the field began, as its packets carry it
};

// The camera's field sequencer: turns its packet sequence into the packets of consecutive
// fields of the scene.
class CcdFieldSource {
  public:
    // Without a scene the camera sends CcdSceneSample. A still scene is the same in every field:
    // the packed stream of a field is then kept and sent again while the readout and what the
    // timing generator did stay the same.
    explicit CcdFieldSource(uint32_t linesPerField, CcdScene scene = {}, bool still = false);
    // Packets of one field at this packet size; 0 without a readout.
    uint64_t packetsPerField(const CcdReadout& readout, uint32_t packetSize) const;
    // Fills the next packet; the readout and what `start` tells of it are taken at every
    // field's first packet.
    void fill(const std::optional<CcdReadout>& readout, std::span<uint8_t> packet,
              const std::function<CcdFieldStart(const CcdReadout&)>& start = {});
    uint32_t fieldsSent() const { return field_; } // whole fields
    bool betweenFields() const { return packet_ == 0; } // the next packet begins a field

  private:
    uint32_t lines_;
    CcdScene scene_;
    uint32_t field_ = 0;  // the field being sent; counted from 0
    uint64_t packet_ = 0; // within it
    std::optional<CcdReadout> current_;
    CcdFieldStart start_;
    std::vector<uint16_t> exposed_; // each sample of the field's depth after its light
    std::vector<uint16_t> line_;    // the samples of one line of the field, light applied
    uint32_t lineAt_ = UINT32_MAX;  // which line: none after a field's start
    bool still_;
    std::vector<uint8_t> kept_; // a still scene's packed field, of keptReadout_ and keptStart_
    std::optional<CcdReadout> keptReadout_;
    CcdFieldStart keptStart_;
};

} // namespace w5sim
