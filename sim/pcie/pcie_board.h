// A simulated PCI Express camera board and its driver, seen from the device side: the
// driver's device node "/dev/tolb%d" (open, ioctl, mmap, ppoll, read, flock), the FPGA's
// register file with its I2C master, its SPI engine (the NOR flash holding the information
// record on one chip select, the sensor's SPI bridge on the other), the DMA engine that walks
// the descriptor ring into pinned user pages and the vector FIFO that reports finished frames.
// Sensor models plug in through PcieSensorHooks. A test installs the board's port with
// SetDriverPort(&w5sim::PcieBoardPort()).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "flash/factory_volume.h"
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
    kFpgaI2cCommand = 0x90,
    kFpgaI2cStatus = 0x94,
    kFpgaI2cData = 0x98,
    kFpgaSpiControl = 0xA0,
    kFpgaSpiData = 0xA4,
    kFpgaRegisterSpace = 0x100,
};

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
    // The bytes of the next frame while the DMA engine runs; false: none yet.
    bool (*nextFrame)(void* self, std::vector<uint8_t>& frame) = nullptr;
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
};

struct PcieBoard {
    PcieBoardConfig config;
    PcieSensorHooks sensor;
    SpiNorFlash flash;

    // Faults on demand.
    bool i2cStuck = false;    // the I2C master's busy bits never clear
    bool spiStuck = false;    // the SPI engine's busy bit never clears
    bool dmaStalled = false;  // the DMA engine writes no more frames
    bool dmaWontStop = false; // a stop request leaves the engine busy until it is aborted
    bool gone = false;        // the board has left the bus: every call on its node fails
    bool autoFrames = true;   // a wait on the node with nothing pending makes the next frame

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
};

// The simulated driver: boards by minor and the port that reaches them.
struct PcieBed {
    std::mutex lock;
    std::condition_variable changed;
    std::map<uint32_t, PcieBoard*> boards;
    // How a wait on a node with nothing to give passes its time-out; null: it waits for real
    // (tests give their virtual clock's sleep). Called without the lock.
    void (*passTime)(uint32_t milliseconds) = nullptr;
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

// Test controls, each under the bed's lock.
void pcieSetFault(PcieBoard& board, bool PcieBoard::*fault, bool on);
// Pushes a vector into the FIFO and makes the node readable.
void pciePushVector(PcieBoard& board, uint32_t vector);
// Writes the next frame now (when the engine runs); false when there was none.
bool pcieDeliverFrame(PcieBoard& board);
uint32_t pcieRegister(PcieBoard& board, uint32_t offset);
// Number of pinned pages and kernel memory blocks the driver holds.
size_t pciePinnedPages();
size_t pcieKernelBlocks();

} // namespace w5sim
