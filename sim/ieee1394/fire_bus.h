// A simulated IEEE 1394 bus, seen from the cameras' side: ports with at most one camera
// (node 0 of the local bus), bus generations and resets, the camera's address space
// (registers, flash behind its control registers, timing-generator memory) and its
// isochronous transmission. Programs reach it through the libraw1394 calls that
// raw1394_sim.cpp defines in place of the system's library: a test links w5_firesim, and
// simcam preloads libw5_firesim_preload.so.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "flash/factory_volume.h"
#include "ieee1394/ccd_light.h"
#include "ieee1394/ccd_scene.h"
#include "output_line.h"

namespace w5sim {

struct FireCameraConfig {
    uint32_t serialNumber = 1394;
    std::string modelCode = "F1ZF"; // four characters, as register 0x4830 holds them
    uint32_t firmwareVersion = 0x0102;
    uint32_t hardwareNumber = 1;
    uint32_t packetSize = 4096; // register 0x48BC, unless the camera's model sizes its packets
    uint32_t flashBytes = 0; // 0x40000 or 0x80000; 0: the model's own (256 KB, 512 KB for the cooled cameras)
    FactoryFlash fileSystem = FactoryFlash::Formatted; // the volume as the factory left it
    // A packet every bus cycle (8000 a second of real time) while the camera transmits, as a
    // camera does; otherwise it sends only the packets a test asks for (sendPackets).
    bool freeRun = false;
};

// A camera's own register logic beyond plain memory (a cooler, a status block that changes):
// it answers the reads and takes the writes of the addresses it knows and returns true for
// them; the bus logs every write and serves the rest. Called under the bus's lock, so a model
// never calls back into the bus.
struct FireRegisterModel {
    std::function<bool(uint64_t address, std::span<uint8_t> out)> read;
    std::function<bool(uint64_t address, std::span<const uint8_t> data)> write;
    // The timing generator waits for a trigger (true) and starts none of its queued programs.
    std::function<void(bool waiting)> hold;
    // The bytes of the isochronous packets the camera sends; none given: the configured size.
    std::function<std::optional<uint32_t>()> packetBytes;
    // Whether it sends them at the speed code the host programmed (register 0x60C); empty: it does.
    std::function<bool(unsigned speedCode)> sendsAt;
};

// The model a camera of this configuration starts with (by its model code); empty for one
// that is plain memory.
FireRegisterModel CameraModelFor(const FireCameraConfig& config);

// Fills one isochronous packet; sequence counts every packet the camera sent.
using PacketFiller = std::function<void(uint64_t sequence, std::span<uint8_t> packet)>;

// The default content: the sequence number (8 bytes, least significant first), then
// bytes that go on counting from it.
void CountingPacket(uint64_t sequence, std::span<uint8_t> packet);

// A camera model's own decoding of writes: true when it took the write (the bus then stores
// nothing). Called with the bus locked: it must not call back into the bus.
using WriteHandler = std::function<bool(uint64_t address, std::span<const uint8_t> bytes)>;

// A write the camera received, as it came over the bus.
struct FireWrite {
    uint64_t address; // 48-bit bus address
    std::vector<uint8_t> bytes;
};

enum class FireOp { Read, Write, Any };

// The register addresses the camera decodes (offsets in its register space).
namespace firecam {
inline constexpr uint64_t kRegisterSpace = 0xFFFFF0008000ull;
inline constexpr uint64_t kFlashSpace = 0xFFFF00000000ull; // flash below 0xFFFF00800000
// 1 byte: with bit 4 clear, bit number | value << 7; with bit 4 set, field << 5 | 0x10 | 4-bit value.
inline constexpr uint64_t kBitCommand = 0xFFFF00830000ull;
// Timing-generator memory: addressed in 16-bit units (a 16-byte program entry every 8 units,
// a 4-byte pattern word every 2).
inline constexpr uint64_t kTgMemory = 0xFFFF00C80000ull;
inline constexpr uint32_t kTgUnits = 0x10000;
inline constexpr uint32_t kIsoChannel = 0x60C; // bus bits 31-28 channel, 27-24 speed
inline constexpr uint32_t kIsoEnable = 0x614;  // bus bit 31: transmit
inline constexpr uint32_t kFlashCommand = 0x48E0;
inline constexpr uint32_t kFlashErase = 0x48E8;
inline constexpr uint32_t kFlashStatus = 0x48EC;
} // namespace firecam

// All calls are safe from any thread; the bus is one per process.
class FireBus {
  public:
    static FireBus& instance();

    // A new port with the camera at node 0, or without any; returns the port number.
    int addCamera(const FireCameraConfig& config);
    int addEmptyPort();
    // Removes every port and camera (handles still open fail from then on).
    void clear();

    // Replaces the camera's register model (a test that watches the model's state).
    void setRegisterModel(int port, FireRegisterModel model);

    // Faults.
    void failTransactions(int port, FireOp op, unsigned count, unsigned after = 0);
    void busReset(int port);
    void unplug(int port); // the camera leaves the bus: a bus reset, then no answers
    void replug(int port); // it comes back (a bus reset) as it was
    // The bus loses `count` packets after `after` more arrive.
    void dropPackets(int port, unsigned count, unsigned after = 0);
    // The camera stops sending after `afterPackets` more packets, until the host starts its
    // transmission again.
    void haltStream(int port, unsigned afterPackets);
    // The faults above that are armed and have not hit yet.
    struct Pending {
        bool halt, drop, fail;
    };
    Pending pendingFaults(int port) const;
    void refuseChannels(int port, bool refuse); // every channel allocation fails
    void refuseReception(int port, bool refuse); // isochronous reception cannot be set up
    // Status reads that still show the flash busy after each program and each erase.
    void setFlashBusyPolls(int port, unsigned program, unsigned erase);

    // The camera's memory: registers and other raw space as the bus sees them, and its flash.
    std::vector<uint8_t> space(int port, uint64_t address, uint32_t length) const;
    void setSpace(int port, uint64_t address, std::span<const uint8_t> bytes);
    uint32_t busQuadlet(int port, uint32_t reg) const; // big-endian bus value of a register
    std::vector<uint8_t> flash(int port, uint32_t address, uint32_t length) const;
    void setFlash(int port, uint32_t address, std::span<const uint8_t> bytes);
    std::vector<FireWrite> writes(int port) const;
    bool controlBit(int port, unsigned bit) const; // of the 128 the bit command register switches
    uint8_t controlField(int port, unsigned field) const; // of the 8 four-bit fields it writes
    // The camera's input line `line` (from 1) driven to a level, acting at once on an edge;
    // false when it has no such line. A camera model may watch its trigger input itself.
    bool driveInput(int port, unsigned line, bool high);
    void setInputHandler(int port, std::function<void(bool)> handler);
    // Output line 1 of a cooled CCD camera (one that sends the CCD scene); none on others.
    std::optional<OutputLine> outputLine(int port) const;
    // A cooled CCD camera whose trigger is enabled waits for one before its next field.
    bool waitsForTrigger(int port) const;
    // Bytes of the timing-generator memory from a unit address on.
    std::vector<uint8_t> tgMemory(int port, uint32_t unit, uint32_t length) const;
    void clearWrites(int port);
    uint32_t generation(int port) const;
    unsigned channelsHeld(int port) const;

    // Isochronous transmission: packets leave while the camera transmits and a handle of the
    // port receives on the programmed channel; queued ones wait until then.
    void setPacketFiller(int port, PacketFiller filler);
    // From now on the camera sends fields of the CCD scene (ieee1394/ccd_scene.h), reading
    // linesPerField lines per field; the depth, mode-ring entry and line length come from the
    // AFE page it was given last (until it has one, its packets carry no field).
    void setCcdScene(int port, uint32_t linesPerField, CcdScene scene = {}, bool still = false);
    // From now on the scene's light follows the exposure of the timing-generator program in
    // force (ieee1394/ccd_light.h): the camera knows its patterns from `light`.
    void setCcdLight(int port, CcdLight light);
    double ccdExposure(int port) const; // seconds, of the program in force; 0 without light
    // Packets of one field of the scene as the camera would send it now; 0 without a readout.
    uint64_t ccdPacketsPerField(int port) const;
    uint32_t ccdFieldsSent(int port) const; // fields whose last packet went out since the scene was set
    // Replaces the write side of the camera's register model.
    void setWriteHandler(int port, WriteHandler handler);
    void sendPackets(int port, uint64_t count);
    bool transmitting(int port) const;
    int transmitChannel(int port) const;
    bool receiving(int port) const;
    uint64_t packetsDelivered(int port) const;
    uint64_t packetsHandled(int port) const; // the receive handler has returned for them
    uint64_t packetsPending(int port) const;
};

} // namespace w5sim
