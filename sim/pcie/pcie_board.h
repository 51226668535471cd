// A simulated PCI Express camera board and its driver, seen from the device side: the
// driver's device node "/dev/tolb%d" (open, ioctl, mmap, ppoll, read, flock), the FPGA's
// register file with its I2C master, its SPI engine (the NOR flash holding the information
// record on one chip select, the sensor's SPI bridge on the other), the DMA engine that walks
// the descriptor ring into pinned user pages and the vector FIFO that reports finished frames.
// Sensor models plug in through PcieSensorHooks. A test installs the board's port with
// SetDriverPort(&w5sim::PcieBoardPort()); a server hands the boards to other processes
// (pcie_server.h).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <span>
#include <vector>

#include <sys/types.h>

#include "flash/factory_volume.h"
#include "output_line.h"
#include "usb/spi_nor_flash.h"

struct DriverPort;

namespace w5sim {

// FPGA register offsets in bytes, as the board decodes them.
enum PcieFpgaRegister : uint32_t {
    kFpgaDescriptorLow = 0x10,
    kFpgaDescriptorHigh = 0x14,
    kFpgaDmaMode = 0x18,
    kFpgaDmaInfo = 0x1C,
    kFpgaVersion = 0x20,
    kFpgaInit = 0x28,
    kFpgaFrameRateMode = 0x50,
    kFpgaFifoCount = 0x54,
    kFpgaFifoData = 0x58,
    kFpgaIdentifier = 0x68,
    kFpgaPacketizer = 0x84,
    kFpgaSoftwareTrigger = 56,   // write bit 0: one trigger
    kFpgaFramesPerTrigger = 108, // bits 16-28: the trigger pulses a trigger gives (0: none)
    kFpgaTriggerEnable = 140,    // bit 0: triggers reach the sensor's trigger pin
    // Read: bits 16-19 the inputs, bit 20 busy (an exposure or readout is under way); write:
    // bits 4-7 the outputs' levels.
    kFpgaIo = 176,
    kFpgaIoFunctions = 180, // input and output routing, below
    kFpgaI2cCommand = 0x90,
    kFpgaI2cStatus = 0x94,
    kFpgaI2cData = 0x98,
    kFpgaSpiControl = 0xA0,
    kFpgaSpiData = 0xA4,
    kFpgaRegisterSpace = 0x100,
};

// The camera's time: each frame is exposed (the sensor's exposure), then read out (its readout
// time), and its DMA transfer ends the readout; the board's clock stamps the frame with the
// exposure's start. A sensor that runs free exposes a frame whenever the host waits on the node
// with none to come: none under way and none in the FIFO for the host to take. A sensor that
// waits for its trigger pin exposes only on the FPGA's pulses: with register 140's bit 0 set, a
// software trigger (register 56) or an edge of the trigger input gives the frames per trigger
// of register 108 one after the other, and busy (register 176 bit 20) lasts until the last one
// is read out; a trigger while busy is lost. Triggers do nothing to a sensor that runs free.
//
// Register 180, the FPGA's line routing, as the board decodes it:
// - bits 0-3, the trigger input: bit 0 on, bits 1-2 the input (0-3), bit 3 rising edge (else
//   falling);
// - bits 8-11, the interrupt input (its edges put an external-interrupt vector, bit 27, into the
//   FIFO): bit 8 on, bits 9-10 the input, bit 11 rising edge (else falling);
// - bits 16 + 2i and 17 + 2i, output i's source: 1 its level in register 176 (bit 4 + i),
//   3 the exposure (strobe), 2 the frame's readout; bit 24 + i: driven as is, else inverted.
inline constexpr unsigned kPcieLines = 4;


// The sensor behind the board. Every hook is optional; called with the board's lock held.
struct PcieSensorHooks {
    void* self = nullptr;
    // A 16-bit register of the I2C device at a 7-bit address; false: no device answers.
    bool (*i2cRead)(void* self, uint8_t device, uint8_t reg, uint16_t& value) = nullptr;
    bool (*i2cWrite)(void* self, uint8_t device, uint8_t reg, uint16_t value) = nullptr;
    // A 16-bit register behind the SPI bridge (a frame of one command byte, bit 7 = write,
    // and two value bytes).
    uint16_t (*spiRead)(void* self, uint8_t reg) = nullptr;
    void (*spiWrite)(void* self, uint8_t reg, uint16_t value) = nullptr;
    // Every FPGA register write, after the board has taken it (sensor control words).
    void (*fpgaWrite)(void* self, uint32_t offset, uint32_t value) = nullptr;
    // The bytes of the next frame while the DMA engine runs, exposed from `startUs` (board
    // time); false: none yet.
    bool (*nextFrame)(void* self, uint64_t startUs, std::vector<uint8_t>& frame) = nullptr;
    // How long an exposure and a frame's readout last, in microseconds; null: 0.
    uint32_t (*exposureUs)(void* self) = nullptr;
    uint32_t (*readoutUs)(void* self) = nullptr;
    // The sensor exposes only on its trigger pin's pulses; null: it runs free.
    bool (*waitsForTrigger)(void* self) = nullptr;
};

// A frame the sensor takes: board times in microseconds of its exposure's start, its readout's
// start and the end of its DMA transfer; what of it has begun.
struct PcieShot {
    uint64_t exposeAt, readAt, doneAt;
    unsigned phase = 0; // 0 to come, 1 exposing, 2 read out
};

// The information record at flash address 0x1000 (what the factory writes).
struct PcieInfoRecord {
    uint32_t modelCode = 0;
    uint32_t serialNumber = 0;
    uint32_t hardwareNumber = 0;
    uint32_t factoryNumber = 0;        // at byte 276
    const char* factoryText = nullptr; // at byte 280
};

struct PcieBoardConfig {
    uint32_t fpgaIdentifier = 0x1801;
    uint32_t fpgaVersion = 0x010203;
    bool infoRecord = true; // false: the flash holds no record (all 0xFF)
    FactoryFlash fileSystem = FactoryFlash::Formatted; // the volume as the factory left it
    PcieInfoRecord info;
    unsigned i2cBusyReads = 2; // status reads that show the master busy after a command
    unsigned spiBusyReads = 1; // control reads that show a transfer running
    bool rowNumbers = false;   // the camera's sensor puts out the row-number test pattern
};

struct PcieBoard {
    PcieBoardConfig config;
    PcieSensorHooks sensor;
    SpiNorFlash flash;

    // Faults on demand.
    bool i2cStuck = false;    // the I2C master's busy bits never clear
    bool spiStuck = false;    // the SPI engine's busy bit never clears
    bool dmaStalled = false;  // the DMA engine writes no more frames until it is stopped
    bool dmaWontStop = false; // a stop request leaves the engine busy until it is aborted
    bool gone = false;        // the board has left the bus: every call on its node fails
    uint32_t failAfter = 0;   // the n-th driver request from now fails (0: none)
    uint32_t stallAfter = 0;  // the DMA engine stalls after n more frames (0: not armed)
    uint32_t overflowAfter = 0; // the n-th frame from now is lost to a FIFO overflow (0: none)
    bool autoFrames = true;   // a free-running sensor exposes for a wait on the node with nothing pending

    // What the board saw.
    uint32_t spiFrameErrors = 0; // sensor SPI frames that were not one command of 3 bytes
    uint32_t dmaFrames = 0;
    uint32_t registerWrites = 0;
    std::vector<uint32_t> descriptorFaults; // bus addresses the engine could not reach

    // Register file and engine state (device side).
    std::vector<uint32_t> registers = std::vector<uint32_t>(kFpgaRegisterSpace / 4);
    unsigned i2cBusy = 0;
    uint8_t i2cPointer = 0;
    unsigned spiBusy = 0;
    bool flashSelected = false;
    bool sensorSelected = false;
    std::vector<uint8_t> sensorFrame;
    uint16_t sensorReadValue = 0;
    bool dmaStarted = false;
    uint32_t dmaNext = 0; // bus address of the descriptor the next frame starts at
    std::deque<uint32_t> fifo;
    uint32_t completions = 0; // completion words the node has to give

    // Triggers, frames under way and lines.
    std::chrono::steady_clock::time_point powerOnTime = std::chrono::steady_clock::now();
    bool inputs[kPcieLines] = {};
    OutputLine outputs[kPcieLines]; // as they went, up to the board time of the last event
    uint32_t triggers = 0;          // triggers the sensor took (not busy, waiting for one)
    std::vector<PcieShot> shots;    // in the order they are exposed
};

// The simulated driver: boards by minor and the port that reaches them.
struct PcieBed {
    std::mutex lock;
    std::condition_variable changed;
    std::map<uint32_t, PcieBoard*> boards;
    // How a wait on a node with nothing to give passes its time-out; null: it waits for real
    // (tests give their virtual clock's sleep). Called without the lock.
    void (*passTime)(uint32_t milliseconds) = nullptr;
    // Another process's memory, for nodes a server opens for it (pcieOpenNodeFor); false unless
    // every byte was copied.
    bool (*readClient)(pid_t pid, uintptr_t address, void* out, size_t length) = nullptr;
    bool (*writeClient)(pid_t pid, uintptr_t address, const void* data, size_t length) = nullptr;
    // Whether every page of a range of another process's memory is there.
    bool (*clientMapped)(pid_t pid, uintptr_t address, size_t length) = nullptr;
    // Told, under the lock, when a request or a fault may have changed what a read of the board's
    // registers gives (pcieRegisterAsRead); null: nobody watches.
    void (*readsChanged)(PcieBoard& board) = nullptr;
    ~PcieBed(); // the boards still attached go with the program
};

PcieBed& pcieBed();
// Puts a board at a minor (0..15): registers at power-on, the flash erased and holding the
// information record when the configuration asks for one.
PcieBoard& pcieAttach(uint32_t minor, const PcieBoardConfig& config = {});
// Removes every board (their nodes must be closed).
void pcieDetachAll();
// The port to install with SetDriverPort.
const DriverPort& PcieBoardPort();
// True for a descriptor of an open node (read without the bed's lock).
bool pcieIsNode(int fd);
// Opens a node for process `client` (0: this one): the records and memory its driver calls
// name are that process's. The descriptor is this process's; the port's calls take it.
int pcieOpenNodeFor(const char* path, pid_t client);
// The shared memory behind a kernel memory block the node may map (mmap at `offset`), a new
// descriptor of it; -1 when there is none of that length.
int pcieKernelMemory(int fd, off_t offset, size_t length);
// Closes the nodes of a process that has ended, and lets go of the memory it pinned.
void pcieForgetProcess(pid_t client);
// Stops the DMA engines, running or stalled, that write into the memory of a process that has
// ended, as a kernel driver does when it closes the process's files.
void pcieStopEnginesOf(pid_t client);
// A register request (read, write or repeated read) on a node with its record's five words as
// the driver copied them in: the reads go to `values`, not to the caller's memory (a request
// that reads more than it holds is refused with EINVAL). The number of values read (0 for a
// write), or -1 with errno set as the ioctl sets it.
int pcieRegisterRequest(int fd, unsigned long command, const uint32_t record[5], std::span<uint32_t> values);
// What a read of the register gives now, when the read changes nothing and only a request on a
// node or a fault changes what it gives (the serial engines' registers while they are idle);
// false when the read must be made. Under the bed's lock.
bool pcieRegisterAsRead(const PcieBoard& board, uint32_t offset, uint32_t& value);
// True when a write of what a read of the register gives now (pcieRegisterAsRead), four bytes
// wide, changes nothing on the board. Under the bed's lock.
bool pcieRewriteChangesNothing(const PcieBoard& board, uint32_t offset);
// A fault of the board was set or cleared under the bed's lock: waits and watchers learn of it.
void pcieFaultChangedLocked(PcieBoard& board);

// The board's time in microseconds since power-on.
uint64_t pcieBoardTimeUs(const PcieBoard& board);
// An input line (0-3) goes to a level, with what its edge does (takes the bed's lock).
void pcieDriveInput(PcieBoard& board, unsigned line, bool high);
// Output line `line` (0-3) now, with the pulses it gave (takes the bed's lock).
OutputLine pcieOutput(PcieBoard& board, unsigned line);
// Whether an exposure or readout is under way now (register 176 bit 20; takes the bed's lock).
bool pcieBusy(PcieBoard& board);

// Test controls, each under the bed's lock.
void pcieSetFault(PcieBoard& board, bool PcieBoard::*fault, bool on);
// Pushes a vector into the FIFO and makes the node readable.
void pciePushVector(PcieBoard& board, uint32_t vector);
// Writes the next frame now, whatever the sensor's timing (when the engine runs); false when
// there was none.
bool pcieDeliverFrame(PcieBoard& board);
// Writes up to `count` frames back to back, as the camera does while a program is late to read
// the FIFO; the number written.
uint32_t pcieDeliverFrames(PcieBoard& board, uint32_t count);
uint32_t pcieRegister(PcieBoard& board, uint32_t offset);
// Writes an FPGA register as the driver's write request does.
void pcieWriteRegister(PcieBoard& board, uint32_t offset, uint32_t value);
// Number of pinned pages and kernel memory blocks the driver holds.
size_t pciePinnedPages();
size_t pcieKernelBlocks();

} // namespace w5sim
