// The simulated zj camera (cooled CCD with its own timing-generator format), from the camera's
// side. Its timing generator has two memories behind one window of the timing RAM: while
// control bit 7 is set the window writes the pattern memory (a 32-bit word every two 16-bit
// units from unit 0x400), otherwise the program ring (a 16-byte entry every eight units, 256
// entries). A program is queued when its entry with the end mark (value bit 17) arrives; the
// status block's low nibble counts the programs queued and not yet run, and the timing
// generator runs one of them each time the host reads the status (the host polls it as time
// passes). Setting control bit 3 stops it: the queue empties and the ring starts again at entry
// 0. The cooler and its temperatures are the zb camera's (zb_camera.h); the AFE pages and the
// fields of the scene are the bus's (ccd_scene.h).
//
// Its isochronous packets follow the chunk select c the host writes (one byte at 0xFF003C, c in
// bits 3-7): a 16-byte header and 144 c + 1296 bytes of payload (4768 bytes for c = 24, 5200
// for c = 27), the size register 0x48BC then reads; the host lays out its receive ring and each
// packet's share of a field by that figure. Such packets exceed the 4096 bytes IEEE 1394 allows
// an isochronous packet at S400, yet fit the bus cycle: 125 us at 393.216 Mbit/s carry 6144
// bytes, and the largest select, 31, gives 5776. The camera sends them at the speed code of
// register 0x60C (0 S100, 1 S200, 2 S400: a cycle carries 1536 << code bytes) where a packet
// fits a cycle, and nothing where it does not (it would overrun the cycle, and the host's cycle
// master stops on a cycle too long), nor at a speed code above S400. Until the host selects a
// chunk it sends the configured packet.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "ieee1394/fire_bus.h"
#include "ieee1394/zb_camera.h"

namespace w5sim {

namespace zjcam {
inline constexpr uint64_t kTiming = 0xFFFF00C80000ull; // the window, in 16-bit units
inline constexpr uint64_t kStatus = 0xFFFF00FF0024ull; // 20 bytes
inline constexpr uint64_t kLinkWord = 0xFFFF00FE0001ull;
inline constexpr uint64_t kChunkSelect = 0xFFFF00FF003Cull;
inline constexpr uint64_t kPacketSize = firecam::kRegisterSpace + 0x48BC; // 4 bytes, least significant first
inline constexpr uint32_t kRingEntries = 256;
inline constexpr uint32_t kPatternWords = 512;
inline constexpr uint32_t kEndMark = 0x20000;
inline constexpr unsigned kMaxQueued = 15;
} // namespace zjcam

class ZjCamera {
  public:
    struct Entry {
        std::array<uint32_t, 4> word;
        bool operator==(const Entry&) const = default;
    };
    using Program = std::vector<Entry>;

    ZjCamera();
    // The register model to attach to the camera's port; it shares this camera's state.
    FireRegisterModel model() const;

    // Every program received, in order, as its entries arrived in the ring.
    std::vector<Program> programs() const;
    // Pattern memory words from word `first` on.
    std::vector<uint32_t> patterns(uint32_t first, uint32_t count) const;
    unsigned queued() const;
    // The timing generator stops running programs (or runs them again).
    void hold(bool held);
    // The link word's low 6 bits: the speed the camera's link suggests.
    void setLinkWord(uint32_t value);
    // The camera's cooler and its temperature sensors.
    ZbCamera cooler() const;

  private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace w5sim
