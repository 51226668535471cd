#include "pcie/pcie_board.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <span>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "pcie/pcie_commands.h"
#include "platform/driver_port.h"

namespace w5sim {
namespace {

using namespace pciecmd;

constexpr uint32_t kPage = 4096;
constexpr uint32_t kFlashBytes = 0x400000;
constexpr uint32_t kInfoAddress = 0x1000;
constexpr uint32_t kFileSystemStart = 0x190000; // the file system volume
constexpr uint32_t kFileSystemSize = 0x270000;
constexpr uint32_t kFifoDepth = 511;

// INIT bits the board acts on.
constexpr uint32_t kInitDmaHold = 0x01;
constexpr uint32_t kInitSpiHold = 0x40;
// SPI control: byte count in bits 14-15, chip selects active low, busy in bit 31 on reads.
constexpr uint32_t kSpiFlashSelectHigh = 0x08;
constexpr uint32_t kSpiSensorSelectHigh = 0x04;
constexpr uint32_t kSpiBusy = 0x80000000;
// I2C command: device in bits 25-31, read in bit 24, byte count in bits 18-20, start in bit 13.
constexpr uint32_t kI2cStart = 1u << 13;
constexpr uint32_t kI2cBusyStatus = 0x80000000;
// DMA control: 20 runs the engine, 0x30 asks it to stop, 8 aborts; busy in bits 12-14.
constexpr uint32_t kDmaRun = 20;
constexpr uint32_t kDmaStop = 0x30;
constexpr uint32_t kDmaAbort = 8;
constexpr uint32_t kDmaBusyBits = 0x7000;
constexpr uint32_t kDmaStateRunning = 0x0900;
constexpr uint32_t kDmaStateStuck = 0x0F00;
constexpr uint32_t kVectorFrameEnd = 0x40000000;
constexpr uint32_t kVectorOverflow = 0x10000000;
constexpr uint32_t kVectorInterrupt = 0x08000000;
// Output sources of register 180.
constexpr uint32_t kOutputLevel = 1, kOutputReadout = 2, kOutputExposure = 3;
constexpr uint32_t kIoBusy = 1u << 20;

// Where pinned user pages and kernel memory appear on the bus.
constexpr uint32_t kPinnedBusBase = 0x40000000;
constexpr uint32_t kKernelBusBase = 0x20000000;
// What one process may hold of the driver at once, so that no process takes the bus ranges from
// the others: 1 GiB of pinned pages, 64 MiB of kernel memory.
constexpr size_t kMostPinnedPages = 1u << 18;
constexpr uint64_t kMostKernelBytes = 64u << 20;

// The pages of one locked buffer, pinned on a run of bus pages: the process's pages from
// `address` on, in its memory (0: this process's).
struct Pin {
    pid_t client;
    uintptr_t address; // of the first page
    uint32_t pages;
    uint32_t offset; // of the buffer in its first page: the lock's first bus address is the run's plus this
};
struct KernelBlock {
    pid_t client;
    int memfd;
    uint8_t* view;
    uint32_t size;
};
struct Node {
    PcieBoard* board;
    uint32_t minor;
    pid_t client; // whose memory the records and pinned pages are (0: this process)
};

// The node descriptors, readable without the bed's lock: a preloaded board tells its calls
// from the program's others by them.
constexpr int kMaxNodeFd = 4096;
std::atomic<bool> nodeFds[kMaxNodeFd];
void markNode(int fd, bool node) {
    if (fd >= 0 && fd < kMaxNodeFd) nodeFds[fd].store(node);
}

// The system's own calls on a node's file, past any preloaded stand-ins for them.
int systemClose(int fd) {
    return int(syscall(SYS_close, fd));
}
int systemFlock(int fd, int operation) {
    return int(syscall(SYS_flock, fd, operation));
}

struct Driver {
    std::map<uint32_t, Pin> pins;           // by the bus address of their first page
    std::map<uint32_t, KernelBlock> kernel; // by bus address
    std::map<int, Node> nodes;              // open descriptors
    std::map<uint32_t, int> boardFiles;     // minor → the file behind the node (shared flock)
};
Driver& driver() {
    static Driver d;
    return d;
}

// The lowest bus address of the pinned range with `pages` free pages behind it, as the driver
// gives its mappings out again; 0 when the range has no such room.
uint32_t pinnedBusRoom(const Driver& d, uint32_t pages) {
    const uint64_t bytes = uint64_t(pages) * kPage;
    uint64_t at = kPinnedBusBase;
    for (const auto& [bus, pin] : d.pins) {
        if (bus - at >= bytes) break;
        at = bus + uint64_t(pin.pages) * kPage;
    }
    return (uint64_t(1) << 32) - at >= bytes ? uint32_t(at) : 0;
}

// The pin whose pages hold a bus address, and where that address is in its process; null when
// none holds it.
const Pin* pinAt(const Driver& d, uint32_t bus, uintptr_t& address) {
    auto it = d.pins.upper_bound(bus);
    if (it == d.pins.begin()) return nullptr;
    --it;
    if (bus - it->first >= uint64_t(it->second.pages) * kPage) return nullptr;
    address = it->second.address + (bus - it->first);
    return &it->second;
}

// A user address the driver may touch: mapped in this process for its whole length.
bool userRangeMapped(uintptr_t address, size_t length) {
    if (address == 0 || length == 0) return false;
    const uintptr_t start = address & ~uintptr_t(kPage - 1);
    const uintptr_t end = address + length;
    std::vector<unsigned char> residency((end - start + kPage - 1) / kPage);
    return mincore(reinterpret_cast<void*>(start), end - start, residency.data()) == 0;
}
// Copies from and to a process's memory, as the driver copies from and to its caller's.
bool readUser(pid_t client, uintptr_t address, void* out, size_t length) {
    if (client != 0) {
        const PcieBed& bed = pcieBed();
        return address != 0 && bed.readClient != nullptr && bed.readClient(client, address, out, length);
    }
    if (!userRangeMapped(address, length)) return false;
    std::memcpy(out, reinterpret_cast<const void*>(address), length);
    return true;
}
bool writeUser(pid_t client, uintptr_t address, const void* data, size_t length) {
    if (client != 0) {
        const PcieBed& bed = pcieBed();
        return address != 0 && bed.writeClient != nullptr && bed.writeClient(client, address, data, length);
    }
    if (!userRangeMapped(address, length)) return false;
    std::memcpy(reinterpret_cast<void*>(address), data, length);
    return true;
}

// Kernel memory behind a bus address; null when none holds the whole length.
uint8_t* kernelAt(uint32_t bus, uint32_t length) {
    for (auto& [base, block] : driver().kernel)
        if (bus >= base && bus - base + uint64_t(length) <= block.size) return block.view + (bus - base);
    return nullptr;
}
// What the DMA engine reads and writes at a bus address: pinned pages or kernel memory; false
// when nothing is there.
bool busRead(uint32_t bus, void* out, uint32_t length) {
    if (const uint8_t* kernel = kernelAt(bus, length)) {
        std::memcpy(out, kernel, length);
        return true;
    }
    uintptr_t at = 0;
    const Pin* pin = pinAt(driver(), bus, at);
    return pin != nullptr && bus % kPage + length <= kPage && readUser(pin->client, at, out, length);
}
bool busWrite(uint32_t bus, const uint8_t* data, uint32_t length) {
    if (uint8_t* kernel = kernelAt(bus, length)) {
        std::memcpy(kernel, data, length);
        return true;
    }
    uintptr_t at = 0;
    const Pin* pin = pinAt(driver(), bus, at);
    return pin != nullptr && bus % kPage + length <= kPage && writeUser(pin->client, at, data, length);
}

// ---- Register file -------------------------------------------------------------------

void takeTrigger(PcieBoard& b);
void advance(PcieBoard& b, uint64_t now);
void followOutputs(PcieBoard& b, uint64_t at);
bool busy(const PcieBoard& b);

uint32_t& reg(PcieBoard& b, uint32_t offset) {
    return b.registers[offset / 4];
}

void powerOn(PcieBoard& b) {
    std::fill(b.registers.begin(), b.registers.end(), 0);
    reg(b, kFpgaIdentifier) = b.config.fpgaIdentifier;
    reg(b, kFpgaVersion) = b.config.fpgaVersion;
    followOutputs(b, 0);
    flashInit(b.flash, kFlashBytes, 0x1000);
    // The file system volume, formatted and empty: the camera keeps no file there.
    WriteFactoryVolume(b.flash.memory, kFileSystemStart, kFileSystemSize, 0x1000, b.config.fileSystem, {});
    if (!b.config.infoRecord) return;
    std::vector<uint8_t> record(kPage, 0xFF);
    const PcieInfoRecord& info = b.config.info;
    const uint32_t words[] = {1, 280, info.modelCode, info.serialNumber, info.hardwareNumber};
    std::memcpy(record.data(), words, sizeof words);
    std::memcpy(record.data() + 276, &info.factoryNumber, 4);
    if (info.factoryText != nullptr)
        std::memcpy(record.data() + 280, info.factoryText,
                    std::min<size_t>(255, std::strlen(info.factoryText) + 1));
    norProgram(b.flash, kInfoAddress, record);
}

// One byte on the SPI wires: out from the engine, the answer of the selected chip back.
uint8_t spiByte(PcieBoard& b, uint8_t out) {
    if (b.flashSelected) {
        SpiNorFlash& f = b.flash;
        const bool driving =
            f.headerBytes > 0 && ((f.opcode == 0x03 && f.headerBytes >= 4) || f.opcode == 0x05);
        uint8_t in = 0xFF;
        if (driving)
            flashRead(f, {&in, 1});
        else
            flashWrite(f, {&out, 1});
        return in;
    }
    if (b.sensorSelected) {
        const size_t at = b.sensorFrame.size();
        b.sensorFrame.push_back(out);
        if (at == 0 && !(out & 0x80))
            b.sensorReadValue = b.sensor.spiRead ? b.sensor.spiRead(b.sensor.self, out & 0x7F) : 0xFFFF;
        if (at == 1 || at == 2) return uint8_t(at == 1 ? b.sensorReadValue >> 8 : b.sensorReadValue);
    }
    return 0xFF;
}

void sensorDeselect(PcieBoard& b) {
    std::vector<uint8_t> frame;
    frame.swap(b.sensorFrame);
    if (frame.size() != 3) {
        ++b.spiFrameErrors;
        return;
    }
    if ((frame[0] & 0x80) && b.sensor.spiWrite)
        b.sensor.spiWrite(b.sensor.self, frame[0] & 0x7F, uint16_t(frame[1] << 8 | frame[2]));
}

void spiControl(PcieBoard& b, uint32_t value) {
    const bool flash = !(value & kSpiFlashSelectHigh);
    const bool sensor = !(value & kSpiSensorSelectHigh) && !flash;
    if (flash && !b.flashSelected) flashSelect(b.flash);
    if (!flash && b.flashSelected) flashDeselect(b.flash);
    if (!sensor && b.sensorSelected) sensorDeselect(b);
    if (sensor && !b.sensorSelected) b.sensorFrame.clear();
    b.flashSelected = flash;
    b.sensorSelected = sensor;
}

void spiData(PcieBoard& b, uint32_t value) {
    uint32_t shift = value;
    if (!(reg(b, kFpgaInit) & kInitSpiHold)) {
        const unsigned count = ((reg(b, kFpgaSpiControl) >> 14) & 3) + 1;
        for (unsigned i = 0; i < count; ++i)
            shift = (shift << 8) | spiByte(b, uint8_t(shift >> 24));
    }
    reg(b, kFpgaSpiData) = shift;
    b.spiBusy = b.config.spiBusyReads;
}

void i2cCommand(PcieBoard& b, uint32_t command) {
    if (!(command & kI2cStart)) return;
    const uint8_t device = uint8_t(command >> 25);
    const bool read = command & (1u << 24);
    const unsigned count = (command >> 18) & 7;
    uint32_t& data = reg(b, kFpgaI2cData);
    if (read && count == 2) {
        uint16_t value = 0xFFFF;
        if (!b.sensor.i2cRead || !b.sensor.i2cRead(b.sensor.self, device, b.i2cPointer, value))
            value = 0xFFFF;
        data = uint32_t(value) << 16;
    } else if (!read && count >= 1) {
        b.i2cPointer = uint8_t(data >> 24);
        if (count == 3 && b.sensor.i2cWrite)
            b.sensor.i2cWrite(b.sensor.self, device, b.i2cPointer, uint16_t(data >> 8));
    }
    b.i2cBusy = b.config.i2cBusyReads;
}

void dmaControl(PcieBoard& b, uint32_t value) {
    uint32_t& info = reg(b, kFpgaDmaInfo);
    if (value == kDmaRun) {
        b.dmaStarted = true;
        b.dmaNext = reg(b, kFpgaDescriptorLow);
        info = kDmaBusyBits | kDmaStateRunning;
    } else if (value == kDmaStop) {
        // A stalled engine stays stalled through a new run: a stop or an abort ends its stall.
        b.dmaStarted = false;
        b.dmaStalled = false;
        info = b.dmaWontStop ? (kDmaBusyBits | kDmaStateStuck) : 0;
    } else if (value == kDmaAbort) {
        b.dmaStarted = false;
        b.dmaStalled = false;
        info = b.dmaWontStop ? (info & ~0x0F00u) : 0;
    }
}

void writeRegister(PcieBoard& b, uint32_t offset, uint32_t width, uint32_t value) {
    const uint32_t mask = width == 1 ? 0xFFu : width == 2 ? 0xFFFFu : 0xFFFFFFFFu;
    const uint32_t old = reg(b, offset);
    const uint32_t merged = (old & ~mask) | (value & mask);
    ++b.registerWrites;
    switch (offset) {
    case kFpgaI2cCommand:
        reg(b, offset) = merged;
        i2cCommand(b, merged);
        break;
    case kFpgaSpiControl:
        reg(b, offset) = merged & ~kSpiBusy;
        spiControl(b, merged);
        break;
    case kFpgaSpiData:
        spiData(b, merged);
        break;
    case kFpgaDmaInfo:
        dmaControl(b, merged);
        break;
    case kFpgaSoftwareTrigger:
        reg(b, offset) = merged;
        if (merged & 1) takeTrigger(b);
        break;
    case kFpgaIo:
    case kFpgaIoFunctions:
        reg(b, offset) = merged;
        followOutputs(b, pcieBoardTimeUs(b));
        break;
    case kFpgaFifoCount:
    case kFpgaFifoData:
    case kFpgaIdentifier:
    case kFpgaVersion:
        break; // read only
    default:
        reg(b, offset) = merged;
        break;
    }
    if (b.sensor.fpgaWrite) b.sensor.fpgaWrite(b.sensor.self, offset, merged);
}

uint32_t readRegister(PcieBoard& b, uint32_t offset) {
    switch (offset) {
    case kFpgaI2cStatus:
        if (b.i2cStuck) return kI2cBusyStatus;
        if (b.i2cBusy) {
            --b.i2cBusy;
            return kI2cBusyStatus;
        }
        return 0;
    case kFpgaSpiControl:
        if (b.spiStuck) return reg(b, offset) | kSpiBusy;
        if (b.spiBusy) {
            --b.spiBusy;
            return reg(b, offset) | kSpiBusy;
        }
        return reg(b, offset);
    case kFpgaFifoCount:
        return uint32_t(b.fifo.size());
    case kFpgaIo: {
        uint32_t levels = busy(b) ? kIoBusy : 0;
        for (unsigned i = 0; i < kPcieLines; ++i)
            levels |= uint32_t(b.inputs[i]) << (16 + i);
        return (reg(b, offset) & ~(0x1Fu << 16)) | levels;
    }
    case kFpgaFifoData: {
        if (b.fifo.empty()) return 0;
        const uint32_t v = b.fifo.front();
        b.fifo.pop_front();
        return v;
    }
    default:
        return reg(b, offset);
    }
}

// ---- DMA ------------------------------------------------------------------------------

bool dmaRunning(const PcieBoard& b) {
    return b.dmaStarted && !(b.registers[kFpgaInit / 4] & kInitDmaHold) && !b.dmaStalled && !b.gone;
}

uint32_t sensorTime(const PcieBoard& b, uint32_t (*hook)(void*)) {
    return hook != nullptr ? hook(b.sensor.self) : 0;
}

// Output i's source and whether it is driven inverted (register 180).
uint32_t outputSource(const PcieBoard& b, unsigned i) {
    return (b.registers[kFpgaIoFunctions / 4] >> (16 + 2 * i)) & 3;
}
bool outputInverted(const PcieBoard& b, unsigned i) {
    return !(b.registers[kFpgaIoFunctions / 4] & (1u << (24 + i)));
}

// Output i's level as the frames under way and the registers make it.
bool outputLevel(const PcieBoard& b, unsigned i) {
    const auto phase = [&b](unsigned p) {
        return std::any_of(b.shots.begin(), b.shots.end(), [p](const PcieShot& s) { return s.phase == p; });
    };
    bool on = false;
    switch (outputSource(b, i)) {
    case kOutputLevel:
        on = (b.registers[kFpgaIo / 4] & (0x10u << i)) != 0;
        break;
    case kOutputExposure:
        on = phase(1);
        break;
    case kOutputReadout:
        on = phase(2);
        break;
    default:
        break;
    }
    return on != outputInverted(b, i);
}

// The lines take their levels at board time `at`.
void followOutputs(PcieBoard& b, uint64_t at) {
    for (unsigned i = 0; i < kPcieLines; ++i)
        outputLineFollow(b.outputs[i], outputLevel(b, i), at);
}

// Writes one frame, exposed from `startUs`, page by page through the ring; its end vector goes
// to the FIFO.
bool writeFrame(PcieBoard& b, uint64_t startUs) {
    std::vector<uint8_t> frame;
    if (!dmaRunning(b) || !b.sensor.nextFrame || !b.sensor.nextFrame(b.sensor.self, startUs, frame) ||
        frame.empty())
        return false;
    size_t done = 0;
    uint32_t lastIndex = 0;
    while (done < frame.size()) {
        uint32_t descriptor[5];
        if (b.dmaNext == 1 || !busRead(b.dmaNext, descriptor, sizeof descriptor)) {
            b.descriptorFaults.push_back(b.dmaNext);
            b.dmaStarted = false;
            return false;
        }
        const uint32_t length = std::min<uint32_t>(descriptor[2] & 0x1FFF, kPage);
        const uint32_t piece = uint32_t(std::min<size_t>(length, frame.size() - done));
        if (!busWrite(descriptor[0], frame.data() + done, piece)) {
            b.descriptorFaults.push_back(descriptor[0]);
            b.dmaStarted = false;
            return false;
        }
        done += piece;
        lastIndex = descriptor[2] >> 13;
        b.dmaNext = descriptor[3];
    }
    ++b.dmaFrames;
    // A frame lost to an overflow leaves an overflow vector in place of its end.
    const bool lost = b.overflowAfter > 0 && --b.overflowAfter == 0;
    if (b.fifo.size() < kFifoDepth) b.fifo.push_back((lost ? kVectorOverflow : kVectorFrameEnd) | (lastIndex & 0x7FFFF));
    ++b.completions;
    if (b.stallAfter > 0 && --b.stallAfter == 0) b.dmaStalled = true;
    return true;
}

// When the next change of a frame under way falls (UINT64_MAX: none).
uint64_t nextShotEvent(const PcieShot& s) {
    return s.phase == 0 ? s.exposeAt : s.phase == 1 ? s.readAt : s.doneAt;
}
uint64_t nextEvent(const PcieBoard& b) {
    uint64_t at = UINT64_MAX;
    for (const PcieShot& s : b.shots)
        at = std::min(at, nextShotEvent(s));
    return at;
}

// The board's time goes on to `now`: the frames under way begin their exposures and readouts,
// and those read out go to the ring, each change at its own time.
void advance(PcieBoard& b, uint64_t now) {
    for (uint64_t at = nextEvent(b); at <= now; at = nextEvent(b)) {
        for (size_t i = 0; i < b.shots.size();) {
            PcieShot& s = b.shots[i];
            while (s.phase < 3 && nextShotEvent(s) == at)
                ++s.phase;
            if (s.phase < 3) {
                ++i;
                continue;
            }
            const uint64_t start = s.exposeAt;
            b.shots.erase(b.shots.begin() + long(i));
            writeFrame(b, start);
        }
        followOutputs(b, at);
    }
}

bool busy(const PcieBoard& b) {
    return !b.shots.empty();
}

// A frame the sensor takes from `startUs` on: its exposure, then its readout.
void expose(PcieBoard& b, uint64_t startUs) {
    const uint64_t readAt = startUs + sensorTime(b, b.sensor.exposureUs);
    b.shots.push_back({startUs, readAt, readAt + sensorTime(b, b.sensor.readoutUs)});
}

bool sensorWaitsForTrigger(const PcieBoard& b) {
    return b.sensor.waitsForTrigger != nullptr && b.sensor.waitsForTrigger(b.sensor.self);
}

// A free-running sensor begins its next exposure once the host waits for a frame with none to
// come: none under way and none in the FIFO that the host has yet to take. So frames never
// queue up behind a host that is slow to start or has stopped taking them (a real camera's
// would, and the host would skip all but the newest of them).
void runFree(PcieBoard& b, uint64_t now) {
    if (!b.autoFrames || !dmaRunning(b) || sensorWaitsForTrigger(b) || b.completions > 0 || !b.fifo.empty() ||
        !b.shots.empty())
        return;
    expose(b, now);
    advance(b, now);
}

// A trigger (software or the trigger input's edge) reaches the sensor's trigger pin while
// triggers are on: a sensor that waits for it takes the frames per trigger one after the other,
// unless it is still busy with the last trigger's.
void takeTrigger(PcieBoard& b) {
    if (!(b.registers[kFpgaTriggerEnable / 4] & 1) || !sensorWaitsForTrigger(b) || busy(b)) return;
    ++b.triggers;
    const uint32_t frames = (b.registers[kFpgaFramesPerTrigger / 4] >> 16) & 0x1FFF;
    uint64_t start = pcieBoardTimeUs(b);
    for (uint32_t k = 0; k < frames; ++k) {
        expose(b, start);
        start = b.shots.back().doneAt;
    }
    advance(b, pcieBoardTimeUs(b));
}

// The inputs' edges: the trigger input's, and the interrupt input's, which reports in the FIFO.
void inputEdge(PcieBoard& b, unsigned line, bool rising) {
    const uint32_t routing = b.registers[kFpgaIoFunctions / 4];
    if ((routing & 1) && ((routing >> 1) & 3) == line && bool(routing & 8) == rising) takeTrigger(b);
    if ((routing & 0x100) && ((routing >> 9) & 3) == line && bool(routing & 0x800) == rising) {
        if (b.fifo.size() < kFifoDepth) b.fifo.push_back(kVectorInterrupt);
        ++b.completions;
    }
}

// ---- The node's calls ----------------------------------------------------------------------

Node* nodeOf(int fd) {
    auto it = driver().nodes.find(fd);
    return it == driver().nodes.end() ? nullptr : &it->second;
}

int openNode(const char* path, pid_t client) {
    unsigned minor = 0;
    char tail = 0;
    if (path == nullptr || std::sscanf(path, "/dev/tolb%u%c", &minor, &tail) != 1) {
        errno = ENOENT;
        return -1;
    }
    std::lock_guard guard(pcieBed().lock);
    auto it = pcieBed().boards.find(minor);
    if (it == pcieBed().boards.end() || it->second->gone) {
        errno = ENODEV;
        return -1;
    }
    Driver& d = driver();
    auto file = d.boardFiles.find(minor);
    if (file == d.boardFiles.end())
        file = d.boardFiles.emplace(minor, memfd_create("tolb", MFD_CLOEXEC)).first;
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", file->second);
    const int fd =
        int(syscall(SYS_openat, AT_FDCWD, self, O_RDWR | O_CLOEXEC)); // its own open file: its own lock
    if (fd < 0) return -1;
    d.nodes[fd] = Node{it->second, minor, client};
    markNode(fd, true);
    return fd;
}

int simOpen(const char* path, int /*flags*/) {
    return openNode(path, 0);
}

int simClose(int fd) {
    std::lock_guard guard(pcieBed().lock);
    driver().nodes.erase(fd);
    markNode(fd, false);
    return systemClose(fd);
}

// A register request with its record's words: a write of `value`, or the reads of a read request
// (one, or `count`) into `values` (EINVAL when they are more than it holds); the number of
// reads, or -1 with errno set.
int registerAccess(PcieBoard& b, unsigned long command, uint32_t offset, uint32_t width, uint32_t count,
                   uint32_t value, std::span<uint32_t> values) {
    if (offset % 4 != 0 || offset >= kFpgaRegisterSpace || (width != 1 && width != 2 && width != 4)) {
        errno = EINVAL;
        return -1;
    }
    if (command == kRegisterWrite) {
        writeRegister(b, offset, width, value);
        return 0;
    }
    const uint32_t n = command == kRegisterRead ? 1 : count;
    if (n == 0 || n > kMostReads) {
        errno = EFAULT;
        return -1;
    }
    if (n > values.size()) {
        errno = EINVAL;
        return -1;
    }
    for (uint32_t i = 0; i < n; ++i)
        values[i] = readRegister(b, offset);
    return int(n);
}

int registerCommand(PcieBoard& b, pid_t client, unsigned long command, const uint8_t* block) {
    uint32_t request[5];
    std::memcpy(request, block, sizeof request);
    std::vector<uint32_t> values(command == kRegisterReadN ? std::min(request[3], kMostReads) : 1);
    const int n = registerAccess(b, command, request[1], request[2], request[3], request[4], values);
    if (n <= 0) return n;
    if (writeUser(client, request[4], values.data(), size_t(n) * 4)) return 0;
    errno = EFAULT;
    return -1;
}

// The pages of a buffer can be pinned when they are there: its first and last byte, and every
// page between.
bool userBufferThere(pid_t client, uint32_t address, uint32_t size) {
    if (client == 0) return userRangeMapped(address, size);
    const PcieBed& bed = pcieBed();
    return bed.clientMapped != nullptr && bed.clientMapped(client, address, size);
}

// The lock's answer: an entry of five words for each of the `entries`, the first of them the
// pieces of the buffer, one a page (its length and bus address), the others zero. Written in
// steps, so that a huge answer needs no huge copy here.
bool writeLockAnswer(pid_t client, uint32_t answer, uint32_t entries, uint32_t bus, uint32_t address,
                     uint32_t size) {
    constexpr uint32_t kStep = 1024;
    std::vector<uint32_t> words;
    uint32_t at = address, left = size;
    for (uint32_t first = 0; first < entries; first += kStep) {
        const uint32_t n = std::min(kStep, entries - first);
        words.assign(size_t(n) * 5, 0);
        for (uint32_t i = 0; i < n && left > 0; ++i) {
            const uint32_t inPage = std::min(left, kPage - at % kPage);
            words[size_t(i) * 5] = inPage;
            words[size_t(i) * 5 + 1] = bus + (first + i) * kPage + at % kPage;
            at += inPage;
            left -= inPage;
        }
        if (!writeUser(client, answer + uint64_t(first) * 20, words.data(), words.size() * 4)) return false;
    }
    return true;
}

// Locks a buffer: its pages pinned on a run of bus pages (as many as the answer has entries for).
// The buffer is looked at and the answer written without the bed's lock, which `guard` holds
// on entry and on return: a huge buffer holds up no other board and no other client.
int lockMemory(std::unique_lock<std::mutex>& guard, pid_t client, const uint8_t* block) {
    uint32_t request[5]; // address, size, entries, 0, answer address
    std::memcpy(request, block, sizeof request);
    const uint32_t address = request[0], size = request[1], entries = request[2];
    if (size == 0 || entries == 0 || entries > (1u << 20)) {
        errno = EFAULT;
        return -1;
    }
    guard.unlock();
    const bool there = userBufferThere(client, address, size);
    guard.lock();
    if (!there) {
        errno = EFAULT;
        return -1;
    }
    Driver& d = driver();
    const uint64_t pages = (uint64_t(address % kPage) + size + kPage - 1) / kPage;
    uint64_t held = 0;
    for (const auto& [bus, pin] : d.pins)
        held += pin.client == client ? pin.pages : 0;
    const uint32_t pinned = uint32_t(std::min<uint64_t>(pages, entries));
    const uint32_t bus = held + pages > kMostPinnedPages ? 0 : pinnedBusRoom(d, pinned);
    if (bus == 0) {
        errno = ENOMEM;
        return -1;
    }
    const Pin pin{client, address & ~uintptr_t(kPage - 1), pinned, address % kPage};
    d.pins[bus] = pin;
    guard.unlock();
    const bool answered = writeLockAnswer(client, request[4], entries, bus, address, size);
    guard.lock();
    if (answered) return 0;
    // Gone already when the process has ended meanwhile.
    if (auto it = d.pins.find(bus);
        it != d.pins.end() && it->second.client == client && it->second.address == pin.address)
        d.pins.erase(it);
    errno = EFAULT;
    return -1;
}

// Memory a process locked or allocated is its own: another one's unlock or free finds none.
int unlockMemory(pid_t client, const uint8_t* block) {
    uint32_t first[2];
    std::memcpy(first, block, sizeof first);
    Driver& d = driver();
    auto pin = d.pins.find(first[1] & ~(kPage - 1));
    if (pin == d.pins.end() || pin->second.offset != first[1] % kPage || pin->second.client != client) {
        errno = EINVAL;
        return -1;
    }
    d.pins.erase(pin);
    return 0;
}

uint32_t mappedBytes(uint32_t size) {
    return (size + kPage - 1) & ~(kPage - 1);
}

// The lowest bus address of the kernel range with `bytes` free behind it, as the driver gives
// its mappings out again; 0 when the range has no such room.
uint32_t kernelBusRoom(const Driver& d, uint32_t bytes) {
    uint32_t at = kKernelBusBase;
    for (const auto& [bus, block] : d.kernel) {
        if (bus - at >= bytes) break;
        at = bus + mappedBytes(block.size);
    }
    return kPinnedBusBase - at >= bytes ? at : 0;
}

int allocKernel(pid_t client, const uint8_t* block) {
    uint32_t request[8]; // the record (7 words), answer address
    std::memcpy(request, block, sizeof request);
    const uint32_t size = request[6];
    uint32_t answerThere[7];
    if (size == 0 || size > kMostKernelBytes ||
        !readUser(client, request[7], answerThere, sizeof answerThere)) {
        errno = EINVAL;
        return -1;
    }
    Driver& d = driver();
    const uint32_t mapped = mappedBytes(size);
    uint64_t held = 0;
    for (const auto& [bus, other] : d.kernel)
        held += other.client == client ? mappedBytes(other.size) : 0;
    const uint32_t bus = kernelBusRoom(d, mapped);
    if (bus == 0 || held + mapped > kMostKernelBytes) {
        errno = ENOMEM;
        return -1;
    }
    // Sealed at its size: a process that maps it cannot cut it short under the DMA engine.
    const int memfd = memfd_create("tolb-kernel", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (memfd < 0) return -1;
    if (ftruncate(memfd, mapped) != 0 ||
        fcntl(memfd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
        close(memfd);
        return -1;
    }
    void* view = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_SHARED, memfd, 0);
    if (view == MAP_FAILED) {
        close(memfd);
        return -1;
    }
    d.kernel[bus] = KernelBlock{client, memfd, static_cast<uint8_t*>(view), size};
    uint32_t answer[7] = {0, bus, 0, 0, 0, 0, size};
    writeUser(client, request[7], answer, sizeof answer);
    return 0;
}

int freeKernel(pid_t client, const uint8_t* block) {
    uint32_t record[7];
    std::memcpy(record, block, sizeof record);
    Driver& d = driver();
    auto it = d.kernel.find(record[1]);
    if (it == d.kernel.end() || it->second.client != client) {
        errno = EINVAL;
        return -1;
    }
    munmap(it->second.view, mappedBytes(it->second.size));
    close(it->second.memfd);
    d.kernel.erase(it);
    return 0;
}

// The board behind a node as every request finds it first: null with errno set when the node
// is not open, the board has left the bus or the request is the one a fault fails.
PcieBoard* requestBoard(Node* node) {
    if (node == nullptr) {
        errno = EBADF;
        return nullptr;
    }
    PcieBoard& b = *node->board;
    if (b.gone) {
        errno = ENODEV;
        return nullptr;
    }
    if (b.failAfter > 0 && --b.failAfter == 0) {
        errno = EIO;
        return nullptr;
    }
    return &b;
}

bool knownCommand(unsigned long command) {
    switch (command) {
    case kRegisterRead:
    case kRegisterWrite:
    case kLock:
    case kUnlock:
    case kAllocKernel:
    case kFreeKernel:
    case kStart:
    case kDummy:
    case kRegisterReadN:
        return true;
    default:
        return false;
    }
}

// What a read of the registers may have changed is told to whoever watches (PcieBed::readsChanged).
void readsChanged(PcieBoard& b) {
    if (pcieBed().readsChanged) pcieBed().readsChanged(b);
}

int simIoctl(int fd, unsigned long command, void* argument) {
    std::unique_lock guard(pcieBed().lock);
    Node* node = nodeOf(fd);
    PcieBoard* board = requestBoard(node);
    if (board == nullptr) return -1;
    PcieBoard& b = *board;
    if (!knownCommand(command)) {
        errno = ENOTTY;
        return -1;
    }
    // The driver's records carry 32-bit addresses: a record above 4 GiB cannot be one of them.
    // The record is copied in as the driver copies it from its caller.
    uint8_t block[32] = {};
    const size_t recordBytes = _IOC_SIZE(command);
    if (command != kDummy &&
        (!FitsDriverAddress(argument) || recordBytes > sizeof block ||
         !readUser(node->client, reinterpret_cast<uintptr_t>(argument), block, recordBytes))) {
        errno = EFAULT;
        return -1;
    }
    const pid_t client = node->client;
    advance(b, pcieBoardTimeUs(b));
    int result = 0;
    switch (command) {
    case kRegisterRead:
    case kRegisterWrite:
    case kRegisterReadN:
        result = registerCommand(b, client, command, block);
        break;
    case kLock: // changes nothing of the board, which may have gone while the lock was let go of
        return lockMemory(guard, client, block);
    case kUnlock:
        result = unlockMemory(client, block);
        break;
    case kAllocKernel:
        result = allocKernel(client, block);
        break;
    case kFreeKernel:
        result = freeKernel(client, block);
        break;
    case kStart: {
        uint32_t words[6];
        std::memcpy(words, block, sizeof words);
        const bool valid = words[1] == 2 && words[2] == 0 && words[3] == 52 && words[4] == 1 && words[5] == 0;
        if (!valid) errno = EINVAL;
        result = valid ? 0 : -1;
        break;
    }
    default: // kDummy
        break;
    }
    readsChanged(b);
    pcieBed().changed.notify_all();
    return result;
}

// The kernel memory a node may map at `offset`: a block its own process allocated, at least
// `length` long; null with errno set otherwise.
const KernelBlock* mappableBlock(int fd, off_t offset, size_t length) {
    Node* node = nodeOf(fd);
    if (node == nullptr) {
        errno = EBADF;
        return nullptr;
    }
    auto it = driver().kernel.find(uint32_t(offset));
    if (node->board->gone || offset < 0 || offset > off_t(UINT32_MAX) || it == driver().kernel.end() ||
        it->second.client != node->client || length > it->second.size) {
        errno = EINVAL;
        return nullptr;
    }
    return &it->second;
}

void* simMmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
    std::lock_guard guard(pcieBed().lock);
    const KernelBlock* block = mappableBlock(fd, offset, length);
    return block == nullptr ? MAP_FAILED : ::mmap(address, length, protection, flags, block->memfd, 0);
}

int simMunmap(void* address, size_t length) {
    return ::munmap(address, length);
}

// The steady clock's time of a board time.
std::chrono::steady_clock::time_point steadyAt(const PcieBoard& b, uint64_t boardUs) {
    return b.powerOnTime + std::chrono::microseconds(boardUs);
}

int simPpoll(pollfd* fds, nfds_t count, const timespec* timeout, const sigset_t* /*mask*/) {
    PcieBed& bed = pcieBed();
    std::unique_lock guard(bed.lock);
    // The boards' time goes on, and a free-running sensor exposes a frame for a wait with none
    // to come; the next change of a frame under way, on the steady clock.
    auto pass = [&]() {
        auto next = std::chrono::steady_clock::time_point::max();
        for (nfds_t i = 0; i < count; ++i)
            if (Node* node = nodeOf(fds[i].fd); node != nullptr && !node->board->gone) {
                PcieBoard& b = *node->board;
                advance(b, pcieBoardTimeUs(b));
                runFree(b, pcieBoardTimeUs(b));
                const uint64_t at = nextEvent(b);
                if (at != UINT64_MAX) next = std::min(next, steadyAt(b, at));
            }
        return next;
    };
    auto ready = [&]() {
        int n = 0;
        for (nfds_t i = 0; i < count; ++i) {
            fds[i].revents = 0;
            Node* node = nodeOf(fds[i].fd);
            if (node == nullptr)
                fds[i].revents = POLLNVAL;
            else if (node->board->gone)
                fds[i].revents = POLLERR | POLLHUP;
            else if (node->board->completions > 0)
                fds[i].revents = short(fds[i].events & POLLIN);
            n += fds[i].revents != 0;
        }
        return n;
    };
    auto next = pass();
    int n = ready();
    if (n > 0 || timeout == nullptr) return n;
    const auto span = std::chrono::seconds(timeout->tv_sec) + std::chrono::nanoseconds(timeout->tv_nsec);
    if (bed.passTime != nullptr) {
        guard.unlock();
        bed.passTime(uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(span).count()));
        guard.lock();
        pass();
        return ready();
    }
    const auto deadline = std::chrono::steady_clock::now() + span;
    while (n == 0 && std::chrono::steady_clock::now() < deadline) {
        bed.changed.wait_until(guard, std::min(deadline, next));
        next = pass();
        n = ready();
    }
    return n;
}

ssize_t simRead(int fd, void* buffer, size_t length) {
    std::lock_guard guard(pcieBed().lock);
    Node* node = nodeOf(fd);
    if (node == nullptr || node->board->gone) {
        errno = node ? ENODEV : EBADF;
        return -1;
    }
    PcieBoard& b = *node->board;
    advance(b, pcieBoardTimeUs(b));
    if (b.completions == 0) {
        errno = EAGAIN;
        return -1;
    }
    if (length < 4) {
        errno = EINVAL;
        return -1;
    }
    --b.completions;
    const uint32_t word = b.dmaFrames;
    std::memcpy(buffer, &word, 4);
    return 4;
}

int simFlock(int fd, int operation) {
    {
        std::lock_guard guard(pcieBed().lock);
        Node* node = nodeOf(fd);
        if (node == nullptr || node->board->gone) {
            errno = node ? ENODEV : EBADF;
            return -1;
        }
    }
    return systemFlock(fd, operation);
}

const DriverPort kBoardPort = {simOpen, simClose, simIoctl, simMmap, simMunmap, simPpoll, simRead, simFlock};

} // namespace

PcieBed::~PcieBed() {
    for (auto& [minor, board] : boards)
        delete board;
}

PcieBed& pcieBed() {
    static PcieBed bed;
    return bed;
}

PcieBoard& pcieAttach(uint32_t minor, const PcieBoardConfig& config) {
    std::lock_guard guard(pcieBed().lock);
    PcieBoard*& slot = pcieBed().boards[minor];
    delete slot;
    slot = new PcieBoard;
    slot->config = config;
    powerOn(*slot);
    return *slot;
}

void pcieDetachAll() {
    std::lock_guard guard(pcieBed().lock);
    for (auto& [minor, board] : pcieBed().boards)
        delete board;
    pcieBed().boards.clear();
    Driver& d = driver();
    for (auto& [minor, fd] : d.boardFiles)
        close(fd);
    d.boardFiles.clear();
}

const DriverPort& PcieBoardPort() {
    return kBoardPort;
}

bool pcieIsNode(int fd) {
    return fd >= 0 && fd < kMaxNodeFd && nodeFds[fd].load();
}

int pcieOpenNodeFor(const char* path, pid_t client) {
    return openNode(path, client);
}

int pcieKernelMemory(int fd, off_t offset, size_t length) {
    std::lock_guard guard(pcieBed().lock);
    const KernelBlock* block = mappableBlock(fd, offset, length);
    return block == nullptr ? -1 : fcntl(block->memfd, F_DUPFD_CLOEXEC, 0);
}

// Whether the descriptor chain the DMA engine was run on (its start: the next descriptor may be
// the chain's end) lies in the client's pinned pages or kernel memory.
bool engineWritesFor(const Driver& d, const PcieBoard& b, pid_t client) {
    const uint32_t chain = b.registers[kFpgaDescriptorLow / 4];
    for (const auto& [base, block] : d.kernel)
        if (chain >= base && chain - base < block.size) return block.client == client;
    uintptr_t at = 0;
    const Pin* pin = pinAt(d, chain, at);
    return pin != nullptr && pin->client == client;
}

// Stops the engines that write into the client's memory (bed lock held).
void stopEnginesOf(const Driver& d, pid_t client) {
    for (auto& [minor, board] : pcieBed().boards)
        if ((board->dmaStarted || board->dmaStalled) && engineWritesFor(d, *board, client))
            dmaControl(*board, kDmaAbort);
}

void pcieStopEnginesOf(pid_t client) {
    std::lock_guard guard(pcieBed().lock);
    stopEnginesOf(driver(), client);
}

void pcieForgetProcess(pid_t client) {
    std::lock_guard guard(pcieBed().lock);
    Driver& d = driver();
    stopEnginesOf(d, client); // the pages go back to the system
    for (auto it = d.nodes.begin(); it != d.nodes.end();) {
        if (it->second.client != client) {
            ++it;
            continue;
        }
        markNode(it->first, false);
        systemClose(it->first);
        it = d.nodes.erase(it);
    }
    std::erase_if(d.pins, [client](const auto& pin) { return pin.second.client == client; });
    for (auto block = d.kernel.begin(); block != d.kernel.end();) {
        if (block->second.client != client) {
            ++block;
            continue;
        }
        munmap(block->second.view, mappedBytes(block->second.size));
        close(block->second.memfd);
        block = d.kernel.erase(block);
    }
}

uint64_t pcieBoardTimeUs(const PcieBoard& board) {
    return uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                          board.powerOnTime)
                        .count());
}

void pcieDriveInput(PcieBoard& board, unsigned line, bool high) {
    std::lock_guard guard(pcieBed().lock);
    if (line >= kPcieLines || board.inputs[line] == high) return;
    advance(board, pcieBoardTimeUs(board));
    board.inputs[line] = high;
    inputEdge(board, line, high);
    pcieBed().changed.notify_all();
}

OutputLine pcieOutput(PcieBoard& board, unsigned line) {
    std::lock_guard guard(pcieBed().lock);
    advance(board, pcieBoardTimeUs(board));
    return board.outputs[line % kPcieLines];
}

bool pcieBusy(PcieBoard& board) {
    std::lock_guard guard(pcieBed().lock);
    advance(board, pcieBoardTimeUs(board));
    return busy(board);
}

void pcieSetFault(PcieBoard& board, bool PcieBoard::*fault, bool on) {
    std::lock_guard guard(pcieBed().lock);
    board.*fault = on;
    pcieFaultChangedLocked(board);
}

void pcieFaultChangedLocked(PcieBoard& board) {
    readsChanged(board);
    pcieBed().changed.notify_all();
}

int pcieRegisterRequest(int fd, unsigned long command, const uint32_t record[5], std::span<uint32_t> values) {
    std::lock_guard guard(pcieBed().lock);
    PcieBoard* board = requestBoard(nodeOf(fd));
    if (board == nullptr) return -1;
    if (command != kRegisterRead && command != kRegisterWrite && command != kRegisterReadN) {
        errno = ENOTTY;
        return -1;
    }
    const int n = registerAccess(*board, command, record[1], record[2], record[3], record[4], values);
    readsChanged(*board);
    pcieBed().changed.notify_all();
    return n;
}

bool pcieRegisterAsRead(const PcieBoard& board, uint32_t offset, uint32_t& value) {
    // A read of a board that has left the bus fails, and one a failure is due for may be it.
    if (board.gone || board.failAfter > 0 || offset % 4 != 0 || offset >= kFpgaRegisterSpace) return false;
    switch (offset) {
    case kFpgaSpiControl:
        if (board.spiStuck || board.spiBusy > 0) return false;
        break;
    case kFpgaI2cStatus:
        if (board.i2cStuck || board.i2cBusy > 0) return false;
        value = 0;
        return true;
    case kFpgaSpiData:
    case kFpgaI2cData:
        break;
    default:
        return false;
    }
    value = board.registers[offset / 4];
    return true;
}

bool pcieRewriteChangesNothing(const PcieBoard& board, uint32_t offset) {
    uint32_t value = 0;
    // The SPI control word written again as it reads selects the chips it selects and moves no
    // byte; a board that tells its sensor of every write has no such write.
    return offset == kFpgaSpiControl && board.sensor.fpgaWrite == nullptr &&
           pcieRegisterAsRead(board, offset, value);
}

void pciePushVector(PcieBoard& board, uint32_t vector) {
    std::lock_guard guard(pcieBed().lock);
    board.fifo.push_back(vector);
    ++board.completions;
    pcieBed().changed.notify_all();
}

bool pcieDeliverFrame(PcieBoard& board) {
    return pcieDeliverFrames(board, 1) == 1;
}

uint32_t pcieDeliverFrames(PcieBoard& board, uint32_t count) {
    std::lock_guard guard(pcieBed().lock);
    uint32_t written = 0;
    while (written < count && writeFrame(board, pcieBoardTimeUs(board))) ++written;
    pcieBed().changed.notify_all();
    return written;
}

uint32_t pcieRegister(PcieBoard& board, uint32_t offset) {
    std::lock_guard guard(pcieBed().lock);
    return board.registers[offset / 4];
}

void pcieWriteRegister(PcieBoard& board, uint32_t offset, uint32_t value) {
    std::lock_guard guard(pcieBed().lock);
    advance(board, pcieBoardTimeUs(board));
    writeRegister(board, offset, 4, value);
    pcieBed().changed.notify_all();
}

size_t pciePinnedPages() {
    std::lock_guard guard(pcieBed().lock);
    size_t pages = 0;
    for (const auto& [bus, pin] : driver().pins)
        pages += pin.pages;
    return pages;
}

size_t pcieKernelBlocks() {
    std::lock_guard guard(pcieBed().lock);
    return driver().kernel.size();
}

} // namespace w5sim
