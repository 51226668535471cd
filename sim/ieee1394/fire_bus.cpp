// The simulated bus and the libraw1394 calls that reach it in the process that holds it.
#include "ieee1394/fire_bus.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "ieee1394/ccd_light.h"
#include "ieee1394/ccd_scene.h"
#include "ieee1394/raw1394_calls.h"
#include "mapped_buffer.h"
#include "output_line.h"
#include "usb/spi_nor_flash.h"

struct raw1394_handle {
    int port = 0;
    uint32_t generation = 0; // frozen while bus-reset notification is off
    bool notify = true;
    void* userdata = nullptr;
    int wake = -1; // readable while packets wait for this handle's loop
    // Isochronous reception.
    bool initialised = false;
    bool started = false;
    IsoHandler handler = nullptr;
    unsigned bufPackets = 0;
    unsigned maxPacket = 0;
    int channel = -1;
    w5sim::MappedBuffer ring;
    uint64_t ringPosition = 0;
};

namespace w5sim {
namespace {

using namespace firecam;

constexpr uint16_t kLocalNode0 = 0xFFC0;
constexpr uint32_t kLargestBlock = 128;
constexpr uint64_t kFlashSpaceEnd = kFlashSpace + 0x800000;
constexpr unsigned kPacketsPerIteration = kFirePacketsPerPass;
constexpr uint64_t kCyclesPerSecond = 8000;
// A free-running camera that the host does not keep up with runs no further ahead than this:
// the packets of one pass of the receive loop, so that a host thread that was held up is not
// handed more at once than the receive ring holds (the simulation writes them when it hands
// them over, where a camera on a bus would have written them one cycle after another).
constexpr uint64_t kMostPacketsAhead = kPacketsPerIteration;
constexpr size_t kMostLines = 4096; // a CCD field's lines: more than any of its sensors has
constexpr auto kBusClockTick = std::chrono::milliseconds(1);
// A host controller's isochronous receive contexts (OHCI chips have 4 to 32; the common ones 4):
// a handle's reception takes one until its shutdown, and one more is refused as busy.
constexpr unsigned kReceiveContexts = 4;

// Identity registers: answered by a quadlet read at exactly their address, least
// significant byte first as the camera's firmware keeps them.
constexpr uint32_t kModelCode = 0x4830;
constexpr uint32_t kFirmware = 0x4834;
constexpr uint32_t kSerial = 0x4858;
constexpr uint32_t kHardwareNumber = 0x485A;
constexpr uint32_t kPacketSize = 0x48BC;
constexpr uint64_t kCcdStatus = 0xFFFF00FF0024ull; // the cooled CCD cameras' status block
constexpr uint64_t kCycleTimer = 0xFFFF008C000Cull; // the cooled CCD cameras' clock, 4 bytes

struct Fault {
    FireOp op = FireOp::Any;
    unsigned after = 0;
    unsigned count = 0;
};

struct Camera {
    FireCameraConfig config;
    bool present = true;
    std::map<uint64_t, uint8_t> space; // everything but flash and identity
    std::map<uint32_t, uint32_t> identity;
    SpiNorFlash flash;
    std::vector<FireWrite> writes;
    std::bitset<128> controlBits;
    std::vector<uint8_t> tg = std::vector<uint8_t>(2 * size_t{kTgUnits});
    Fault fault;
    PacketFiller filler = CountingPacket;
    std::optional<CcdFieldSource> ccd; // sends fields of the CCD scene in place of the filler
    int arPage = -1;                   // the AFE page written last
    // The newest program without a wait point (a triggered pair's exposing one) and the AFE page
    // its read pulse names, as the camera took it with the program: they read out a triggered field.
    std::vector<TgWords> exposing;
    std::vector<uint8_t> exposingPage;
    std::vector<TgWords> waiting; // the newest program with a wait point
    // GPIO 1, the cooled cameras' output: its level and the changes the programs that run have
    // yet to make (microseconds, in time order); the exposing programs run one after another.
    OutputLine output;
    std::deque<std::pair<uint64_t, bool>> outputChanges;
    uint64_t outputFreeAt = 0;
    uint64_t linesAfterWait = 0; // the waiting program sends before it holds
    uint64_t flushLeft = 0;      // packets of those lines still to go
    uint32_t programsRun = 0;    // of those received: the timing generator has gone past them
    bool holding = false;        // as the camera model was told last
    CcdProgramRing programs;           // the timing generator's programs (cooled CCD cameras)
    std::vector<uint8_t> patternRam;   // its pattern words, written while control bit 7 is set
    std::optional<CcdLight> light;     // the scene's light follows the program in force
    FireRegisterModel model;
    uint64_t pending = 0;
    std::optional<std::chrono::steady_clock::time_point> cycleStart; // while it runs free
    uint64_t cycles = 0;                                              // bus cycles since then
    uint64_t sequence = 0;
    uint64_t delivered = 0;
    uint64_t handled = 0;
    unsigned drop = 0;
    unsigned dropAfter = 0;        // packets that still arrive before the loss
    std::optional<uint64_t> haltAfter; // packets the camera still sends before it stalls
    bool halted = false;           // until the host starts its transmission again
    // The trigger: control bit 4 enables it, field 0 of the bit command register chooses its
    // source and edge; fields a trigger released and not yet begun.
    std::array<uint8_t, 8> controlFields{};
    bool input = false; // the level on input line 1
    // The triggered fields not yet begun: when each one's exposure ends (microseconds).
    std::deque<uint64_t> fieldsDue;
    uint64_t nextFieldAt = 0; // running free: a field begins no sooner than a frame period after the last
    std::function<void(bool)> inputHandler; // a camera model's own trigger input
};

struct Port {
    std::unique_ptr<Camera> camera;
    uint32_t generation = 1;
    uint64_t channels = 0;
    bool refuseChannels = false;
    bool refuseReception = false;
};

std::mutex g_mutex;
std::vector<Port> g_ports;
std::vector<raw1394_handle*> g_handles;

Port* portLocked(int port) {
    return port >= 0 && size_t(port) < g_ports.size() ? &g_ports[size_t(port)] : nullptr;
}

Camera& cameraLocked(int port) {
    Port* p = portLocked(port);
    if (p == nullptr || !p->camera) std::abort(); // a test asked for a camera it never added
    return *p->camera;
}

uint32_t loadBig(const uint8_t* b) {
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}
uint32_t loadLittle(const uint8_t* b) {
    return uint32_t(b[3]) << 24 | uint32_t(b[2]) << 16 | uint32_t(b[1]) << 8 | b[0];
}

uint8_t spaceByte(const Camera& c, uint64_t address) {
    auto it = c.space.find(address);
    return it == c.space.end() ? 0 : it->second;
}

uint32_t registerBus(const Camera& c, uint32_t reg) {
    uint8_t b[4];
    for (unsigned i = 0; i < 4; ++i) b[i] = spaceByte(c, kRegisterSpace + reg + i);
    return loadBig(b);
}

bool transmittingLocked(const Camera& c) {
    return c.present && (registerBus(c, kIsoEnable) & 0x80000000u) != 0;
}

int channelLocked(const Camera& c) {
    return int(registerBus(c, kIsoChannel) >> 28);
}

// The bytes of the packets the camera sends.
uint32_t packetLocked(const Camera& c) {
    const std::optional<uint32_t> bytes = c.model.packetBytes ? c.model.packetBytes() : std::nullopt;
    return bytes.value_or(c.config.packetSize);
}

// Whether it sends them at the speed the host programmed.
bool sendsAtSpeedLocked(const Camera& c) {
    return !c.model.sendsAt || c.model.sendsAt((registerBus(c, kIsoChannel) >> 24) & 0xF);
}

// The handle that receives what the camera of `port` sends now, or null.
raw1394_handle* receiverLocked(int port) {
    Port* p = portLocked(port);
    if (p == nullptr || !p->camera || !transmittingLocked(*p->camera)) return nullptr;
    for (raw1394_handle* h : g_handles)
        if (h->port == port && h->started && h->channel == channelLocked(*p->camera)) return h;
    return nullptr;
}

void wakeReceiverLocked(int port) {
    Port* p = portLocked(port);
    if (p == nullptr || !p->camera || p->camera->pending == 0) return;
    if (raw1394_handle* h = receiverLocked(port)) {
        // A count the handle's program pushed to its top (the descriptor is its too) is a wake
        // already pending.
        uint64_t one = 1;
        if (write(h->wake, &one, sizeof one) != sizeof one && errno != EAGAIN) std::abort();
    }
}

// True when the fault covers this transaction (and uses it up).
bool faultHits(Camera& c, FireOp op) {
    Fault& f = c.fault;
    if (f.count == 0 || (f.op != FireOp::Any && f.op != op)) return false;
    if (f.after > 0) {
        --f.after;
        return false;
    }
    --f.count;
    return true;
}

// The cooled CCD cameras' trigger. Control bit 4 enables it; field 0 of the bit command
// register chooses the source: bit 3 the software pulse (control bit 5 rising), else input line 1
// on its rising edge when bit 2 is set, on its falling edge when clear. While enabled, and while
// the timing generator runs the programs of a triggered pair (a wait point), the camera begins a
// field only for a trigger it has not answered yet: one field per trigger.
constexpr unsigned kTriggerEnable = 4, kSoftwareTrigger = 5;
constexpr uint8_t kSoftwareSource = 0x8, kRisingEdge = 0x4;

bool triggeredLocked(const Camera& c) {
    return c.ccd && c.controlBits[kTriggerEnable] && c.programs.waits();
}

// The camera sends nothing more until a trigger.
bool heldLocked(const Camera& c) {
    return c.halted ||
           (triggeredLocked(c) && c.ccd->betweenFields() && c.fieldsDue.empty() && c.flushLeft == 0);
}

uint64_t NowUs();

// A camera that keeps time (one that sends a packet every bus cycle) sends no field before its
// exposure has ended: a triggered one until the exposing program's transfer, one running free
// until a frame period after the field before.
bool pacedLocked(const Camera& c) {
    if (!c.config.freeRun || !c.ccd || !c.ccd->betweenFields() || c.flushLeft > 0) return false;
    const uint64_t due = triggeredLocked(c) ? (c.fieldsDue.empty() ? 0 : c.fieldsDue.front()) : c.nextFieldAt;
    return NowUs() < due;
}

// A camera model that keeps its own program queue learns whether its timing generator waits.
void holdLocked(Camera& c) {
    const bool held = heldLocked(c);
    if (held == c.holding) return;
    c.holding = held;
    if (c.model.hold) c.model.hold(held);
}

// The cooled cameras' output line 1 follows transition flag 0x800, the output word of each
// section of the program their timing generator plays, latched at the section's head. At rest
// it shows the flags of the waiting program's wait point while the trigger is on, else those
// of the loop that ends the program in force; a trigger plays the exposing program once.
constexpr uint32_t kOutputSignal = 0x800;

uint64_t NowUs() {
    return uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

// The cooled cameras' clock as their packets and clock register carry it: seconds (wrapping
// at 32768) in bits 17-31 and 1/8000 s cycles in bits 4-16, with the word's first and third
// bytes in each other's place.
uint32_t CycleTimeWord(uint64_t micros) {
    const uint64_t seconds = micros / 1000000 % 32768, cycles = micros % 1000000 / 125;
    const auto w = uint32_t(seconds << 17 | cycles << 4);
    return (w & 0xFF00FF00u) | (w & 0xFFu) << 16 | (w >> 16 & 0xFFu);
}

// The flags of an entry are kept in the entry before it.
bool OutputFlagOf(std::span<const TgWords> program, size_t entry) {
    return entry > 0 && entry < program.size() && (program[entry - 1].word[2] & kOutputSignal) != 0;
}

bool RestingOutputLocked(const Camera& c) {
    if (c.controlBits[kTriggerEnable] && !c.waiting.empty()) {
        const std::span<const TgWords> program = c.waiting;
        const auto wait = std::find_if(program.begin(), program.end(), [](const TgWords& e) {
            return TgWaitsForTrigger(std::span(&e, 1));
        });
        return OutputFlagOf(program, size_t(wait - program.begin()));
    }
    const std::span<const TgWords> program = c.programs.inForce();
    return !program.empty() && OutputFlagOf(program, program.size() - 1);
}

void outputAdvanceLocked(Camera& c, uint64_t now) {
    while (!c.outputChanges.empty() && c.outputChanges.front().first <= now) {
        outputLineFollow(c.output, c.outputChanges.front().second, c.outputChanges.front().first);
        c.outputChanges.pop_front();
    }
}

// The line takes the resting level once the exposing programs scheduled have run.
void outputRestLocked(Camera& c) {
    const uint64_t now = NowUs();
    outputAdvanceLocked(c, now);
    c.outputChanges.emplace_back(std::max(now, c.outputFreeAt), RestingOutputLocked(c));
    outputAdvanceLocked(c, now);
}

// A trigger plays the exposing program once, after those already due; its field begins once the
// program's first charge transfer has ended the exposure.
void exposeLocked(Camera& c) {
    const uint64_t now = NowUs(), start = std::max(now, c.outputFreeAt);
    if (!c.light || c.exposing.empty()) {
        c.fieldsDue.push_back(now);
        return;
    }
    const CcdLight light = WithReadPeriods(*c.light, c.patternRam);
    const std::vector<TgTransfer> transfer =
        TgTransfers(light.format, c.exposing, light.patterns, light.firstCode, 1);
    c.fieldsDue.push_back(start + uint64_t((transfer.empty() ? 0 : transfer[0].at) * 1e6));
    const TgFlagTimeline t =
        TgSectionFlagRuns(light.format, c.exposing, light.patterns, light.firstCode, kOutputSignal);
    auto at = [start](double seconds) { return start + uint64_t(seconds * 1e6); };
    outputAdvanceLocked(c, now);
    c.outputChanges.emplace_back(start, false);
    for (const TgFlagRun& run : t.runs) {
        c.outputChanges.emplace_back(at(run.start), true);
        c.outputChanges.emplace_back(at(run.end), false);
    }
    c.outputFreeAt = at(t.length);
    c.outputChanges.emplace_back(c.outputFreeAt, RestingOutputLocked(c));
    outputAdvanceLocked(c, now);
}

void triggerLocked(Camera& c) {
    if (triggeredLocked(c)) exposeLocked(c);
    holdLocked(c);
}

// Bit commands: a byte with bit 4 clear sets or clears control bit 0-6 (bit 7 the value), one
// with bit 4 set writes its low 4 bits into field 0-7 (bits 5-7).
void bitCommand(Camera& c, uint8_t command) {
    if (command & 0x10) {
        c.controlFields[command >> 5] = command & 0x0F;
        return;
    }
    const unsigned bit = command & 0x7F;
    const bool on = (command & 0x80) != 0;
    if (bit == kSoftwareTrigger && on && !c.controlBits[bit] && (c.controlFields[0] & kSoftwareSource))
        triggerLocked(c);
    if (bit == kTriggerEnable && !on) c.fieldsDue.clear();
    c.controlBits[bit] = on;
    if (bit == kTriggerEnable) outputRestLocked(c);
}

void inputLocked(Camera& c, bool level) {
    if (level == c.input) return;
    c.input = level;
    if (c.inputHandler) c.inputHandler(level);
    const uint8_t source = c.controlFields[0];
    if (!(source & kSoftwareSource) && level == ((source & kRisingEdge) != 0)) triggerLocked(c);
}

void flashCommand(SpiNorFlash& flash, std::span<const uint8_t> bytes, std::span<uint8_t> answer = {}) {
    flashSelect(flash);
    flashWrite(flash, bytes);
    if (!answer.empty()) flashRead(flash, answer);
    flashDeselect(flash);
}

void flashAccess(Camera& c, uint32_t address, uint8_t opcode, std::span<const uint8_t> data,
                 std::span<uint8_t> answer) {
    std::vector<uint8_t> bytes{opcode, uint8_t(address >> 16), uint8_t(address >> 8), uint8_t(address)};
    bytes.insert(bytes.end(), data.begin(), data.end());
    flashCommand(c.flash, bytes, answer);
}

// Status byte 0 of a cooled CCD camera that keeps no register model of its own: bits 0-3 count
// the programs it holds and has not started. Its timing generator starts the next one as time
// passes (a step each time the host looks), and none while it waits for a trigger.
uint8_t statusQueueLocked(Camera& c, uint8_t byte0) {
    uint32_t queued = c.programs.completed() - c.programsRun;
    if (queued > 0 && !heldLocked(c)) ++c.programsRun, --queued;
    return uint8_t((byte0 & 0xF0) | std::min<uint32_t>(queued, 15));
}

void readSpace(Camera& c, uint64_t address, std::span<uint8_t> out) {
    // A model that counts its own programs learns whether its timing generator waits as the
    // host reads the status, streaming or not: a trigger switched off while no stream ran
    // releases it as well.
    if (address == kCcdStatus) holdLocked(c);
    if (c.model.read && c.model.read(address, out)) return;
    if (address >= kFlashSpace && address < kFlashSpaceEnd) {
        flashAccess(c, uint32_t(address - kFlashSpace), 0x03, {}, out);
        return;
    }
    if (address == kCycleTimer && c.ccd && out.size() == 4) {
        const uint32_t word = CycleTimeWord(NowUs());
        for (unsigned i = 0; i < 4; ++i) out[i] = uint8_t(word >> (8 * i));
        return;
    }
    if (address >= kRegisterSpace && out.size() == 4) {
        const uint32_t reg = uint32_t(address - kRegisterSpace);
        if (auto it = c.identity.find(reg); it != c.identity.end()) {
            for (unsigned i = 0; i < 4; ++i) out[i] = uint8_t(it->second >> (8 * i));
            return;
        }
        if (reg == kFlashStatus) {
            uint8_t status = 0;
            const uint8_t readStatus = 0x05;
            flashCommand(c.flash, std::span(&readStatus, 1), std::span(&status, 1));
            std::fill(out.begin(), out.end(), 0);
            out[0] = status & 1; // busy in bit 0 of the word as the host takes it
            return;
        }
    }
    for (size_t i = 0; i < out.size(); ++i) out[i] = spaceByte(c, address + i);
    if (address == kCcdStatus && c.ccd && !out.empty()) out[0] = statusQueueLocked(c, out[0]);
}

std::vector<uint8_t> arPageLocked(const Camera& c, uint32_t index) {
    std::vector<uint8_t> page(ccd::kArPageBytes);
    const uint64_t at = ccd::kArPages + uint64_t(index) * ccd::kArPageBytes;
    for (uint32_t i = 0; i < ccd::kArPageBytes; ++i) page[i] = spaceByte(c, at + i);
    return page;
}

// The timing generator sees its program entries and its restart whoever decodes the rest.
void timingGeneratorWrite(Camera& c, uint64_t address, std::span<const uint8_t> data) {
    constexpr unsigned kRestart = 3, kPatternWrite = 7;
    if (address == kBitCommand && data.size() == 1 && data[0] == (0x80 | kRestart)) {
        c.programs.restart();
        c.programsRun = c.programs.completed(); // the queue empties
    }
    if (address < kTgMemory || address >= kTgMemory + kTgUnits) return;
    if (!c.controlBits[kPatternWrite]) {
        const uint32_t before = c.programs.completed();
        c.programs.write(uint32_t(address - kTgMemory), data);
        const std::span<const TgWords> program = c.programs.inForce();
        if (c.programs.completed() == before) return;
        if (TgWaitsForTrigger(program)) {
            c.linesAfterWait = TgLinesAfterWait(program);
            c.waiting.assign(program.begin(), program.end());
        } else {
            c.exposing.assign(program.begin(), program.end());
            const int page = int(TgArPage(program).value_or(uint32_t(c.arPage)));
            c.exposingPage = page < 0 ? std::vector<uint8_t>{} : arPageLocked(c, uint32_t(page));
        }
        outputRestLocked(c);
        return;
    }
    const size_t at = 2 * size_t(address - kTgMemory);
    if (c.patternRam.size() < at + data.size()) c.patternRam.resize(at + data.size());
    std::copy(data.begin(), data.end(), c.patternRam.begin() + long(at));
}

void writeSpace(Camera& c, int port, uint64_t address, std::span<const uint8_t> data) {
    c.writes.push_back({address, std::vector<uint8_t>(data.begin(), data.end())});
    timingGeneratorWrite(c, address, data);
    if (c.model.write && c.model.write(address, data)) return;
    if (address >= kFlashSpace && address < kFlashSpaceEnd) {
        flashAccess(c, uint32_t(address - kFlashSpace), 0x02, data, {});
        return;
    }
    if (address == kBitCommand && data.size() == 1) {
        bitCommand(c, data[0]);
        return;
    }
    // Timing-generator memory takes 16-bit unit addresses.
    if (address >= kTgMemory && address < kTgMemory + kTgUnits) {
        const size_t at = 2 * size_t(address - kTgMemory);
        for (size_t i = 0; i < data.size() && at + i < c.tg.size(); ++i) c.tg[at + i] = data[i];
        return;
    }
    for (size_t i = 0; i < data.size(); ++i) c.space[address + i] = data[i];
    if (address >= ccd::kArPages && address < ccd::kArPages + ccd::kArPageCount * ccd::kArPageBytes &&
        (address - ccd::kArPages) % ccd::kArPageBytes == 0 && data.size() == ccd::kArPageBytes)
        c.arPage = int((address - ccd::kArPages) / ccd::kArPageBytes);
    if (address < kRegisterSpace || data.size() != 4) return;
    const uint32_t reg = uint32_t(address - kRegisterSpace);
    // The flash-control words are taken least significant byte first.
    const uint32_t value = loadLittle(data.data());
    if (reg == kFlashCommand) {
        const uint8_t command = uint8_t(value);
        flashCommand(c.flash, std::span(&command, 1));
    } else if (reg == kFlashErase) {
        const uint8_t bytes[] = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
        flashCommand(c.flash, bytes);
    } else if (reg == kIsoEnable || reg == kIsoChannel) {
        c.halted = false; // a stalled camera sends again when the host starts it again
        c.cycleStart.reset(); // a free-running camera counts its cycles from its start
        c.cycles = 0;
        wakeReceiverLocked(port);
    }
}

// One transaction to node 0 of the port; 0, or -1 with errno set.
int transact(raw1394_handle* h, uint16_t node, uint64_t address, size_t length, uint8_t* read,
             const uint8_t* write, FireOp op) {
    std::lock_guard lock(g_mutex);
    Port* p = portLocked(h->port);
    if (p == nullptr || node != kLocalNode0 || !p->camera || !p->camera->present) {
        errno = ENODEV;
        return -1;
    }
    Camera& c = *p->camera;
    if (length == 0 || length > kLargestBlock || address >= (uint64_t(1) << 48)) {
        errno = EINVAL;
        return -1;
    }
    if (faultHits(c, op)) {
        errno = EIO;
        return -1;
    }
    if (read)
        readSpace(c, address, std::span(read, length));
    else
        writeSpace(c, h->port, address, std::span(write, length));
    return 0;
}

// A triggered field is read out by the exposing program, with its page.
bool exposingLocked(const Camera& c) {
    return triggeredLocked(c) && !c.exposingPage.empty();
}

std::optional<CcdReadout> readoutLocked(const Camera& c) {
    if (exposingLocked(c)) return ReadoutOfArPage(c.exposingPage);
    if (c.arPage < 0) return std::nullopt;
    return ReadoutOfArPage(arPageLocked(c, uint32_t(c.arPage)));
}

// A free-running camera queues a packet for every bus cycle that passed since it began to
// transmit to a receiver.
void runFreeLocked(Camera& c) {
    const auto now = std::chrono::steady_clock::now();
    if (!c.cycleStart) c.cycleStart = now;
    const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(now - *c.cycleStart).count();
    const uint64_t due = uint64_t(elapsed) * kCyclesPerSecond / 1000000;
    c.pending =
        heldLocked(c) || pacedLocked(c) ? 0 : std::min(c.pending + (due - c.cycles), kMostPacketsAhead);
    c.cycles = due;
    holdLocked(c);
}

// The bus clock: every tick, each free-running camera that transmits to a receiver queues the
// packets of the cycles that passed and wakes its receiver. Started by the first such camera;
// it stops and is joined before the ports go at exit (a static made after them).
void startBusClockLocked() {
    static std::jthread clock([](std::stop_token stop) {
        while (!stop.stop_requested()) {
            std::this_thread::sleep_for(kBusClockTick);
            std::lock_guard lock(g_mutex);
            for (size_t port = 0; port < g_ports.size(); ++port) {
                Camera* c = g_ports[port].camera.get();
                if (c == nullptr || !c->config.freeRun || receiverLocked(int(port)) == nullptr) continue;
                runFreeLocked(*c);
                wakeReceiverLocked(int(port));
            }
        }
    });
}

// After a triggered field the waiting program sends its lines before it holds: packets of no
// field (field number -1) at the field's depth, as many as those lines fill.
uint64_t FlushPacketsLocked(const Camera& c) {
    const std::optional<CcdReadout> r = readoutLocked(c);
    const uint32_t packet = packetLocked(c);
    const uint64_t payload = packet > ccd::kHeaderBytes ? packet - ccd::kHeaderBytes : 0;
    if (!r || payload == 0) return 0;
    return (c.linesAfterWait * r->lineWidth * r->bits / 8 + payload - 1) / payload;
}

void FlushPacket(std::span<uint8_t> packet) {
    std::fill(packet.begin(), packet.end(), uint8_t(0));
    if (packet.size() >= ccd::kHeaderBytes) std::fill(packet.begin() + 12, packet.begin() + 16, uint8_t(0xFF));
}

void fillPacketLocked(Camera& c, uint64_t sequence, std::span<uint8_t> packet) {
    if (c.flushLeft > 0) {
        --c.flushLeft;
        FlushPacket(packet);
        return;
    }
    if (c.ccd && c.ccd->betweenFields() && !c.fieldsDue.empty()) c.fieldsDue.pop_front();
    if (c.ccd)
        c.ccd->fill(readoutLocked(c), packet, [&c](const CcdReadout& r) {
            const uint32_t now = CycleTimeWord(NowUs());
            if (!c.light) return CcdFieldStart{1, {}, now};
            const CcdLight light = WithReadPeriods(*c.light, c.patternRam);
            if (exposingLocked(c))
                return CcdFieldStart{TriggeredLightFactor(light, c.exposing),
                                     TriggeredLines(light, c.exposing, r.binX, kMostLines), now};
            const std::span<const TgWords> program = c.programs.inForce();
            // Running free, the fields follow one another a frame period apart: the time between
            // the program's steady charge transfers.
            const std::vector<TgTransfer> transfers =
                TgTransfers(light.format, program, light.patterns, light.firstCode, 4);
            if (transfers.size() == 4)
                c.nextFieldAt = NowUs() + uint64_t((transfers[3].at - transfers[2].at) * 1e6);
            return CcdFieldStart{LightFactor(light, program), SteadyLines(light, program, r.binX, kMostLines), now};
        });
    else
        c.filler(sequence, packet);
    if (c.ccd && c.ccd->betweenFields() && triggeredLocked(c)) c.flushLeft = FlushPacketsLocked(c);
}

void busResetLocked(Port& p) {
    ++p.generation;
    p.channels = 0; // channel owners must allocate again after a reset
}

// The interline camera keeps its file system volume lower in its flash than the cooled ones.
struct VolumePlace {
    uint32_t start, size;
};
VolumePlace VolumeOf(const FireCameraConfig& config) {
    return config.modelCode == "F1ZA" ? VolumePlace{0x20000, 0x20000} : VolumePlace{0x50000, 0x10000};
}

// The cooling parameters the factory stores in a camera that regulates its own cooler.
std::string CoolingParameterText() {
    static const char* const kKeys[] = {"TTP", "TKF", "TKP", "TKI", "TKD", "TMAX0", "TMAX1", "FTP", "FKP", "FKF", "TMAX"};
    static const int kValues[2][11] = {{2000, 110, 3200, 36, 0, 2047, 2047, 3600, 1000, 86, 1750},
                                       {3000, 90, 2000, 0, 0, 900, 1600, 3600, 1000, 86, 1750}};
    std::string text = "TADJ=0.000000 0.000000 0.000000 0.000000 0.000000 0.000000 0.000000 0.000000\n";
    for (int set = 0; set < 2; ++set)
        for (int k = 0; k < 11; ++k)
            text += std::string(set == 0 ? "XC_" : "XH_") + kKeys[k] + "=" + std::to_string(kValues[set][k]) + "\n";
    return text;
}

// The camera's files: its bad-pixel list, its own profile and, for a camera with its own
// cooler regulation, its cooling parameters. The factory also leaves a pattern at the mirror
// test address, by which the host tells a 512 KB flash from a 256 KB one that answers twice.
void WriteFactoryFiles(std::vector<uint8_t>& flash, const FireCameraConfig& config) {
    constexpr uint32_t kMirrorTest = 0x8000;
    for (uint32_t i = 0; i < 256; ++i) flash[(kMirrorTest + i) % flash.size()] = uint8_t(i * 37 + 11);
    char id[16];
    std::snprintf(id, sizeof id, "%08X", unsigned(config.serialNumber));
    std::vector<FactoryFile> files = {{"bad_pixel_list.txt", FactoryBadPixelList(config.modelCode, config.serialNumber)},
                                      {std::string(id) + ".txt", ": Version= 1.000000\n"}};
    if (config.modelCode == "F1ZB" || config.modelCode == "F1ZJ")
        files.push_back({std::string(id) + ".tng", CoolingParameterText()});
    const VolumePlace volume = VolumeOf(config);
    // A flash smaller than the model's (a test bed's, for its size detection) holds no volume.
    if (uint64_t(volume.start) + volume.size <= flash.size())
        WriteFactoryVolume(flash, volume.start, volume.size, 0x1000, config.fileSystem, files);
}

} // namespace

void CountingPacket(uint64_t sequence, std::span<uint8_t> packet) {
    for (size_t i = 0; i < packet.size(); ++i)
        packet[i] = i < 8 ? uint8_t(sequence >> (8 * i)) : uint8_t(sequence + i);
}

FireBus& FireBus::instance() {
    static FireBus bus;
    return bus;
}

int FireBus::addCamera(const FireCameraConfig& config) {
    std::lock_guard lock(g_mutex);
    Port& p = g_ports.emplace_back();
    p.camera = std::make_unique<Camera>();
    Camera& c = *p.camera;
    c.config = config;
    c.model = CameraModelFor(config);
    // The cooled cameras keep their file system volume above 256 KB: they carry 512 KB.
    if (c.config.flashBytes == 0) c.config.flashBytes = config.modelCode == "F1ZA" ? 0x40000 : 0x80000;
    flashInit(c.flash, c.config.flashBytes, 0x1000); // the camera erases 4 KB sectors
    WriteFactoryFiles(c.flash.memory, c.config);
    uint32_t model = 0;
    for (size_t i = 0; i < 4 && i < config.modelCode.size(); ++i)
        model |= uint32_t(uint8_t(config.modelCode[i])) << (8 * i);
    if (config.freeRun) startBusClockLocked();
    c.identity = {{kModelCode, model},
                  {kFirmware, config.firmwareVersion},
                  {kSerial, config.serialNumber},
                  {kHardwareNumber, config.hardwareNumber},
                  {kPacketSize, config.packetSize}};
    return int(g_ports.size() - 1);
}

int FireBus::addEmptyPort() {
    std::lock_guard lock(g_mutex);
    g_ports.emplace_back();
    return int(g_ports.size() - 1);
}

void FireBus::clear() {
    std::lock_guard lock(g_mutex);
    g_ports.clear();
}

void FireBus::setRegisterModel(int port, FireRegisterModel model) {
    std::lock_guard lock(g_mutex);
    cameraLocked(port).model = std::move(model);
}

void FireBus::failTransactions(int port, FireOp op, unsigned count, unsigned after) {
    std::lock_guard lock(g_mutex);
    cameraLocked(port).fault = {op, after, count};
}

void FireBus::busReset(int port) {
    std::lock_guard lock(g_mutex);
    if (Port* p = portLocked(port)) busResetLocked(*p);
}

void FireBus::unplug(int port) {
    std::lock_guard lock(g_mutex);
    cameraLocked(port).present = false;
    busResetLocked(*portLocked(port));
}

void FireBus::dropPackets(int port, unsigned count, unsigned after) {
    std::lock_guard lock(g_mutex);
    Camera& c = cameraLocked(port);
    c.drop += count;
    c.dropAfter = after;
}

void FireBus::haltStream(int port, unsigned afterPackets) {
    std::lock_guard lock(g_mutex);
    cameraLocked(port).haltAfter = afterPackets;
}

void FireBus::replug(int port) {
    std::lock_guard lock(g_mutex);
    cameraLocked(port).present = true;
    busResetLocked(*portLocked(port));
}

bool FireBus::driveInput(int port, unsigned line, bool high) {
    std::lock_guard lock(g_mutex);
    if (line != 1) return false; // the cameras' one trigger input
    inputLocked(cameraLocked(port), high);
    return true;
}

std::optional<OutputLine> FireBus::outputLine(int port) const {
    std::lock_guard lock(g_mutex);
    Camera& c = cameraLocked(port);
    if (!c.ccd) return std::nullopt;
    outputAdvanceLocked(c, NowUs());
    return c.output;
}

void FireBus::setInputHandler(int port, std::function<void(bool)> handler) {
    std::lock_guard lock(g_mutex);
    cameraLocked(port).inputHandler = std::move(handler);
}

uint8_t FireBus::controlField(int port, unsigned field) const {
    std::lock_guard lock(g_mutex);
    return field < 8 ? cameraLocked(port).controlFields[field] : 0;
}

bool FireBus::waitsForTrigger(int port) const {
    std::lock_guard lock(g_mutex);
    return heldLocked(cameraLocked(port));
}

void FireBus::refuseChannels(int port, bool refuse) {
    std::lock_guard lock(g_mutex);
    if (Port* p = portLocked(port)) p->refuseChannels = refuse;
}

void FireBus::setFlashBusyPolls(int port, unsigned program, unsigned erase) {
    std::lock_guard lock(g_mutex);
    Camera& c = cameraLocked(port);
    c.flash.programBusyPolls = program;
    c.flash.eraseBusyPolls = erase;
}

void FireBus::refuseReception(int port, bool refuse) {
    std::lock_guard lock(g_mutex);
    if (Port* p = portLocked(port)) p->refuseReception = refuse;
}

std::vector<uint8_t> FireBus::space(int port, uint64_t address, uint32_t length) const {
    std::lock_guard lock(g_mutex);
    const Camera& c = cameraLocked(port);
    std::vector<uint8_t> out(length);
    for (uint32_t i = 0; i < length; ++i) out[i] = spaceByte(c, address + i);
    return out;
}

std::vector<uint8_t> FireBus::tgMemory(int port, uint32_t unit, uint32_t length) const {
    std::lock_guard lock(g_mutex);
    const Camera& c = cameraLocked(port);
    std::vector<uint8_t> out(length);
    for (size_t i = 0; i < length && 2 * size_t{unit} + i < c.tg.size(); ++i) out[i] = c.tg[2 * size_t{unit} + i];
    return out;
}

void FireBus::setSpace(int port, uint64_t address, std::span<const uint8_t> bytes) {
    std::lock_guard lock(g_mutex);
    Camera& c = cameraLocked(port);
    for (size_t i = 0; i < bytes.size(); ++i) c.space[address + i] = bytes[i];
}

uint32_t FireBus::busQuadlet(int port, uint32_t reg) const {
    std::lock_guard lock(g_mutex);
    return registerBus(cameraLocked(port), reg);
}

std::vector<uint8_t> FireBus::flash(int port, uint32_t address, uint32_t length) const {
    std::lock_guard lock(g_mutex);
    const Camera& c = cameraLocked(port);
    std::vector<uint8_t> out(length);
    for (uint32_t i = 0; i < length; ++i) out[i] = c.flash.memory[(address + i) % c.flash.memory.size()];
    return out;
}

void FireBus::setFlash(int port, uint32_t address, std::span<const uint8_t> bytes) {
    std::lock_guard lock(g_mutex);
    Camera& c = cameraLocked(port);
    for (size_t i = 0; i < bytes.size(); ++i) c.flash.memory[(address + i) % c.flash.memory.size()] = bytes[i];
}

std::vector<FireWrite> FireBus::writes(int port) const {
    std::lock_guard lock(g_mutex);
    return cameraLocked(port).writes;
}

bool FireBus::controlBit(int port, unsigned bit) const {
    std::lock_guard lock(g_mutex);
    return bit < 128 && cameraLocked(port).controlBits[bit];
}

void FireBus::clearWrites(int port) {
    std::lock_guard lock(g_mutex);
    cameraLocked(port).writes.clear();
}

uint32_t FireBus::generation(int port) const {
    std::lock_guard lock(g_mutex);
    Port* p = portLocked(port);
    return p ? p->generation : 0;
}

FireBus::Pending FireBus::pendingFaults(int port) const {
    std::lock_guard lock(g_mutex);
    const Camera& c = cameraLocked(port);
    return {c.haltAfter.has_value(), c.drop > 0, c.fault.count > 0};
}

unsigned FireBus::channelsHeld(int port) const {
    std::lock_guard lock(g_mutex);
    Port* p = portLocked(port);
    return p ? unsigned(__builtin_popcountll(p->channels)) : 0;
}

void FireBus::setPacketFiller(int port, PacketFiller filler) {
    std::lock_guard lock(g_mutex);
    cameraLocked(port).filler = std::move(filler);
}

void FireBus::setCcdScene(int port, uint32_t linesPerField, CcdScene scene, bool still) {
    std::lock_guard lock(g_mutex);
    cameraLocked(port).ccd.emplace(linesPerField, std::move(scene), still);
}

void FireBus::setCcdLight(int port, CcdLight light) {
    std::lock_guard lock(g_mutex);
    cameraLocked(port).light = std::move(light);
}

double FireBus::ccdExposure(int port) const {
    std::lock_guard lock(g_mutex);
    const Camera& c = cameraLocked(port);
    return c.light ? SteadyExposure(WithReadPeriods(*c.light, c.patternRam), c.programs.inForce()) : 0;
}

uint64_t FireBus::ccdPacketsPerField(int port) const {
    std::lock_guard lock(g_mutex);
    const Camera& c = cameraLocked(port);
    const std::optional<CcdReadout> r = readoutLocked(c);
    return c.ccd && r ? c.ccd->packetsPerField(*r, packetLocked(c)) : 0;
}

uint32_t FireBus::ccdFieldsSent(int port) const {
    std::lock_guard lock(g_mutex);
    const Camera& c = cameraLocked(port);
    return c.ccd ? c.ccd->fieldsSent() : 0;
}

void FireBus::setWriteHandler(int port, WriteHandler handler) {
    std::lock_guard lock(g_mutex);
    cameraLocked(port).model.write = std::move(handler);
}

void FireBus::sendPackets(int port, uint64_t count) {
    std::lock_guard lock(g_mutex);
    cameraLocked(port).pending += count;
    wakeReceiverLocked(port);
}

bool FireBus::transmitting(int port) const {
    std::lock_guard lock(g_mutex);
    return transmittingLocked(cameraLocked(port));
}

int FireBus::transmitChannel(int port) const {
    std::lock_guard lock(g_mutex);
    return channelLocked(cameraLocked(port));
}

bool FireBus::receiving(int port) const {
    std::lock_guard lock(g_mutex);
    for (raw1394_handle* h : g_handles)
        if (h->port == port && h->started) return true;
    return false;
}

uint64_t FireBus::packetsDelivered(int port) const {
    std::lock_guard lock(g_mutex);
    return cameraLocked(port).delivered;
}

uint64_t FireBus::packetsHandled(int port) const {
    std::lock_guard lock(g_mutex);
    return cameraLocked(port).handled;
}

uint64_t FireBus::packetsPending(int port) const {
    std::lock_guard lock(g_mutex);
    return cameraLocked(port).pending;
}

int FireDeliverPackets(raw1394_handle* h) {
    uint64_t count = 0;
    if (read(h->wake, &count, sizeof count) < 0 && errno != EAGAIN) return -1;
    struct Packet {
        unsigned char* data;
        unsigned length;
    };
    std::vector<Packet> batch;
    {
        std::lock_guard lock(g_mutex);
        if (receiverLocked(h->port) != h) return 0;
        Camera& c = *portLocked(h->port)->camera;
        // The camera fills its whole packet; the host's slot keeps what fits in it.
        std::vector<uint8_t> whole(packetLocked(c));
        const unsigned length = std::min(unsigned(whole.size()), h->maxPacket);
        while (c.pending > 0 && batch.size() < kPacketsPerIteration) {
            if (!sendsAtSpeedLocked(c) || heldLocked(c) || pacedLocked(c)) {
                c.pending = 0;
                break;
            }
            --c.pending;
            if (c.haltAfter && (*c.haltAfter)-- == 0) {
                c.haltAfter.reset();
                c.halted = true;
                c.pending = 0;
                break;
            }
            const uint64_t sequence = c.sequence++;
            if (c.dropAfter > 0) {
                --c.dropAfter;
            } else if (c.drop > 0) {
                // The camera sent it; the bus lost it.
                --c.drop;
                fillPacketLocked(c, sequence, whole);
                continue;
            }
            unsigned char* data = h->ring.data() + (h->ringPosition++ % h->bufPackets) * h->maxPacket;
            fillPacketLocked(c, sequence, whole);
            std::copy_n(whole.data(), length, data);
            batch.push_back({data, length});
            ++c.delivered;
        }
        wakeReceiverLocked(h->port);
    }
    for (const Packet& packet : batch)
        h->handler(h, packet.data, packet.length, uint8_t(h->channel), 1, 0, 0, 0);
    std::lock_guard lock(g_mutex);
    if (Port* p = portLocked(h->port); p && p->camera) p->camera->handled += batch.size();
    return 0;
}

} // namespace w5sim

// The libraw1394 calls of the transport, answered by the simulated bus.
using w5sim::g_handles;
using w5sim::g_mutex;

extern "C" {

raw1394_handle* raw1394_new_handle_on_port(int port) {
    std::lock_guard lock(g_mutex);
    w5sim::Port* p = w5sim::portLocked(port);
    if (p == nullptr) {
        errno = ENOENT;
        return nullptr;
    }
    auto* h = new raw1394_handle;
    h->port = port;
    h->generation = p->generation;
    h->wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    g_handles.push_back(h);
    return h;
}

void raw1394_destroy_handle(raw1394_handle* h) {
    if (h == nullptr) return;
    {
        std::lock_guard lock(g_mutex);
        std::erase(g_handles, h);
    }
    close(h->wake);
    delete h;
}

int raw1394_busreset_notify(raw1394_handle* h, int on) {
    std::lock_guard lock(g_mutex);
    w5sim::Port* p = w5sim::portLocked(h->port);
    h->notify = on != 0;
    if (p) h->generation = p->generation;
    return 0;
}

unsigned int raw1394_get_generation(raw1394_handle* h) {
    std::lock_guard lock(g_mutex);
    w5sim::Port* p = w5sim::portLocked(h->port);
    if (h->notify && p) h->generation = p->generation;
    return h->generation;
}

int raw1394_get_fd(raw1394_handle* h) {
    return h->wake;
}

void raw1394_set_userdata(raw1394_handle* h, void* data) {
    h->userdata = data;
}

void* raw1394_get_userdata(raw1394_handle* h) {
    return h->userdata;
}

int raw1394_read(raw1394_handle* h, uint16_t node, uint64_t address, size_t length, uint32_t* buffer) {
    return w5sim::transact(h, node, address, length, reinterpret_cast<uint8_t*>(buffer), nullptr,
                           w5sim::FireOp::Read);
}

int raw1394_write(raw1394_handle* h, uint16_t node, uint64_t address, size_t length, uint32_t* data) {
    return w5sim::transact(h, node, address, length, nullptr, reinterpret_cast<const uint8_t*>(data),
                           w5sim::FireOp::Write);
}

// mode 0 allocates the channel, 1 gives it back.
int raw1394_channel_modify(raw1394_handle* h, unsigned int channel, int mode) {
    std::lock_guard lock(g_mutex);
    w5sim::Port* p = w5sim::portLocked(h->port);
    const uint64_t bit = uint64_t(1) << (channel & 63);
    if (p == nullptr || channel > 63 || (mode == 0 && (p->refuseChannels || (p->channels & bit))) ||
        (mode == 1 && !(p->channels & bit))) {
        errno = EBUSY;
        return -1;
    }
    p->channels = mode == 0 ? p->channels | bit : p->channels & ~bit;
    return 0;
}

int raw1394_iso_recv_init(raw1394_handle* h, IsoHandler handler, unsigned int bufPackets,
                          unsigned int maxPacket, int channel, int, int) {
    std::lock_guard lock(g_mutex);
    w5sim::Port* p = w5sim::portLocked(h->port);
    if (p == nullptr || p->refuseReception || h->initialised || bufPackets == 0 || maxPacket == 0 ||
        channel < 0 || channel > 63) {
        errno = EINVAL;
        return -1;
    }
    if (std::count_if(g_handles.begin(), g_handles.end(), [h](const raw1394_handle* other) {
            return other->port == h->port && other->initialised;
        }) >= long(w5sim::kReceiveContexts)) {
        errno = EBUSY;
        return -1;
    }
    if (!h->ring.allocate(size_t(bufPackets) * maxPacket)) {
        errno = ENOMEM;
        return -1;
    }
    h->initialised = true;
    h->handler = handler;
    h->bufPackets = bufPackets;
    h->maxPacket = maxPacket;
    h->channel = channel;
    return 0;
}

int raw1394_iso_recv_start(raw1394_handle* h, int, int, int) {
    std::lock_guard lock(g_mutex);
    if (!h->initialised) {
        errno = EINVAL;
        return -1;
    }
    h->started = true;
    h->ringPosition = 0;
    w5sim::wakeReceiverLocked(h->port);
    return 0;
}

void raw1394_iso_stop(raw1394_handle* h) {
    std::lock_guard lock(g_mutex);
    h->started = false;
}

void raw1394_iso_shutdown(raw1394_handle* h) {
    std::lock_guard lock(g_mutex);
    h->started = false;
    h->initialised = false;
    h->ring.release();
}

// Waits for packets and hands them to the receive handler; 0, or -1 when the handle
// cannot wait.
int raw1394_loop_iterate(raw1394_handle* h) {
    pollfd p{h->wake, POLLIN, 0};
    if (poll(&p, 1, -1) < 0) return errno == EINTR ? 0 : -1;
    return w5sim::FireDeliverPackets(h);
}

} // extern "C"
