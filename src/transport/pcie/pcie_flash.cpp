// The SPI engine of the board's FPGA: the 4 MB NOR flash on one chip select, the sensor's SPI
// bridge on the other. Each command sequence holds the board (PcieBoardSequence), so no other
// thread or process puts its bytes into the middle of it.
#include <algorithm>
#include <cstring>

#include "device/camera_context.h"
#include "device/context_use.h"
#include "device/device_handle.h"
#include "platform/clock.h"
#include "platform/pal.h"
#include "platform/trace.h"
#include "transport/pcie/pcie_device.h"
#include "transport/pcie/pcie_registers.h"
#include "transport/pcie/pcie_transport.h"
#include "w5api/w5status.h"

namespace {

constexpr uint32_t kFlashBytes = 0x400000;
constexpr uint32_t kFlashPage = 256;
constexpr uint32_t kSector = 0x1000;
constexpr uint32_t kBlock = 0x10000;
constexpr uint32_t kSpiPolls = 1000;
// A block erase takes up to about 2 s: status polls 1 ms apart for at least 5 s.
constexpr uint32_t kStatusPolls = 5000;

// SPI control words: byte count − 1 in bits 14-15; 0x277 keeps the flash selected, 0x27F
// releases it; 0x23B selects the sensor bridge, 0x23F releases it.
enum : uint32_t {
    kFlash1 = 0x277,
    kFlash4 = 0xC277,
    kFlashRelease = 0x27F,
    kFlashRelease4 = 0xC27F,
    kFlashReleaseProgram = 0x427F,
    kBridgeSelect = 0x823B,
    kBridgeRelease = 0xC23F,
    kSpiBusy = 0x80000000,
};
enum : uint32_t {
    kCmdRead = 0x03000000,
    kCmdWriteEnable = 0x06000000,
    kCmdPageProgram = 0x02000000,
    kCmdReadStatus = 0x05000000,
    kCmdSectorErase = 0x20000000,
    kCmdBlockErase = 0xD8000000,
};

uint32_t ControlFor(uint32_t bytes, uint32_t select) {
    return (((bytes - 1) * 16384) & 0xC000) | select;
}

int32_t Control(DeviceHandle* h, uint32_t value) {
    return regWriteDWORD(h, kRegSpiControl, value) ? ZA_OK : ZA_ERR_WRITE;
}

// Waits for the engine to finish its transfer: 2 when a read fails, 10 still busy.
int32_t Wait(DeviceHandle* h) {
    for (uint32_t i = 0; i < kSpiPolls; ++i) {
        uint32_t control = 0;
        if (!regReadDWORD(h, kRegSpiControl, &control)) return ZA_ERR_READ;
        if (!(control & kSpiBusy)) return ZA_OK;
    }
    return ZA_ERR_TIMEOUT;
}

// Starts a transfer with the data word and waits for its end.
int32_t Send(DeviceHandle* h, uint32_t data) {
    if (!regWriteDWORD(h, kRegSpiData, data)) return ZA_ERR_WRITE;
    return Wait(h);
}

// Sends data and reads what came back.
int32_t Exchange(DeviceHandle* h, uint32_t data, uint32_t* in) {
    int32_t r = Send(h, data);
    if (r == ZA_OK && !regReadDWORD(h, kRegSpiData, in)) r = ZA_ERR_READ;
    return r;
}

// The engine stays held while INIT bit 0x40 is set.
int32_t ReleaseSpiHold(DeviceHandle* h) {
    uint32_t init = 0;
    if (!regReadDWORD(h, kRegInit, &init)) {
        W5_TRACE(3, "** Failed to read INIT**\r\n");
        return ZA_ERR_READ;
    }
    if ((init & kInitSpiHold) && !regWriteDWORD(h, kRegInit, init & ~kInitSpiHold)) {
        W5_TRACE(3, "** Failed write INIT**\r\n");
        return ZA_ERR_WRITE;
    }
    return ZA_OK;
}

int32_t CheckRange(DeviceHandle* h, uint32_t address, uint32_t length, bool needsBuffer, const void* buffer) {
    if ((needsBuffer && buffer == nullptr) || length == 0) return ZA_ERR_INVALID_ARGUMENT;
    if (PcieDeviceOf(h) == nullptr) return ZA_ERR_INVALID_HANDLE;
    if (address > kFlashBytes || length > kFlashBytes - address) return ZA_ERR_INVALID_ARGUMENT;
    return ZA_OK;
}

// Reads the status until the flash has finished its program or erase (status 0): bounded,
// so a flash that never finishes (protected, or gone) answers 10.
int32_t AwaitReady(DeviceHandle* h, uint32_t release) {
    int32_t r = Control(h, release);
    if (r == ZA_OK) r = Control(h, kFlash1);
    if (r == ZA_OK) r = Send(h, kCmdReadStatus);
    for (uint32_t i = 0; r == ZA_OK; ++i) {
        uint32_t status = 0;
        r = Exchange(h, 0, &status);
        if (r != ZA_OK || status == 0) break;
        if (i + 1 >= kStatusPolls) {
            r = ZA_ERR_TIMEOUT;
            break;
        }
        Sleep(1);
    }
    const int32_t released = Control(h, kFlashRelease);
    return r != ZA_OK ? r : released;
}

// Ends what a process killed in the middle of a sequence left on the chip: the release ends a
// command half sent (a page program then programs what it latched, as at a power cut), and the
// status poll waits for a program or erase still running (a busy chip answers reads with 0xFF
// and ignores the write enable). Starts every sequence that selects the flash.
int32_t EndLeftCommand(DeviceHandle* h) {
    return AwaitReady(h, kFlashRelease);
}

int32_t WriteEnable(DeviceHandle* h) {
    int32_t r = EndLeftCommand(h);
    if (r == ZA_OK) r = Control(h, kFlash1);
    if (r == ZA_OK) r = Send(h, kCmdWriteEnable);
    if (r == ZA_OK) r = Control(h, kFlashRelease);
    return r;
}

// One page program: write enable, the bytes up to the page's end, the status poll.
int32_t ProgramPage(DeviceHandle* h, uint32_t address, const uint8_t* data, uint32_t count) {
    const PcieBoardSequence board(h);
    if (!board.held()) return ZA_ERR_TIMEOUT;
    int32_t r = WriteEnable(h);
    if (r == ZA_OK) r = Control(h, kFlash4);
    if (r == ZA_OK) r = Send(h, kCmdPageProgram + address);
    for (uint32_t done = 0; r == ZA_OK && done < count;) {
        const uint32_t n = std::min(4u, count - done);
        uint32_t word = 0;
        for (uint32_t i = 0; i < n; ++i)
            word |= uint32_t(data[done + i]) << (24 - 8 * i);
        r = Control(h, ControlFor(n, kFlash1));
        if (r == ZA_OK) r = Send(h, word);
        done += n;
    }
    if (r != ZA_OK) {
        (void)Control(h, kFlashRelease); // an unfinished page must not be programmed
        return r;
    }
    return AwaitReady(h, kFlashReleaseProgram);
}

// One erase: a 64 KB block when the address starts one and a whole block remains, else the
// 4 KB sector. The next address in next.
int32_t EraseOne(DeviceHandle* h, uint32_t address, uint32_t end, uint32_t& next) {
    const bool block = (address & 0xF000) == 0 && end - address > 65535;
    next = block ? (address & ~(kBlock - 1)) + kBlock : (address & ~(kSector - 1)) + kSector;
    const PcieBoardSequence board(h);
    if (!board.held()) return ZA_ERR_TIMEOUT;
    int32_t r = WriteEnable(h);
    if (r == ZA_OK) r = Control(h, kFlash4);
    if (r == ZA_OK) r = Send(h, (block ? kCmdBlockErase : kCmdSectorErase) + address);
    if (r != ZA_OK) {
        (void)Control(h, kFlashRelease);
        return r;
    }
    return AwaitReady(h, kFlashRelease);
}

} // namespace

int32_t zaReadEEPROMPCIE(DeviceHandle* h, uint32_t address, uint32_t length, uint8_t* buffer) {
    int32_t r = CheckRange(h, address, length, true, buffer);
    if (r != ZA_OK) return r;
    const PcieBoardSequence board(h);
    if (!board.held()) return ZA_ERR_TIMEOUT;
    r = ReleaseSpiHold(h);
    if (r == ZA_OK) r = EndLeftCommand(h);
    if (r == ZA_OK) r = Control(h, kFlash4);
    if (r == ZA_OK) r = Send(h, kCmdRead + address);
    uint32_t done = 0;
    for (; r == ZA_OK && length - done >= 4; done += 4) {
        uint32_t word = 0;
        r = Exchange(h, 0, &word);
        for (uint32_t i = 0; r == ZA_OK && i < 4; ++i)
            buffer[done + i] = uint8_t(word >> (24 - 8 * i));
    }
    if (r == ZA_OK && done < length) {
        const uint32_t rest = length - done;
        uint32_t word = 0;
        r = Control(h, ControlFor(rest, kFlash1) & 0xFFFF);
        if (r == ZA_OK) r = Exchange(h, 0, &word);
        for (uint32_t i = 0; r == ZA_OK && i < rest; ++i)
            buffer[done + i] = uint8_t(word >> (8 * (rest - 1 - i)));
    }
    const int32_t released = Control(h, kFlashRelease4);
    return r != ZA_OK ? r : released;
}

int32_t zaWriteEEPROMPCIE(DeviceHandle* h, uint32_t address, uint32_t length, uint8_t* data) {
    int32_t r = CheckRange(h, address, length, true, data);
    if (r != ZA_OK) return r;
    {
        const PcieBoardSequence board(h);
        if (!board.held()) return ZA_ERR_TIMEOUT;
        r = ReleaseSpiHold(h);
    }
    for (uint32_t done = 0; r == ZA_OK && done < length;) {
        const uint32_t at = address + done;
        const uint32_t n = std::min(length - done, kFlashPage - at % kFlashPage);
        r = ProgramPage(h, at, data + done, n);
        done += n;
    }
    return r;
}

int32_t zaEraseEEPROMPCIE(DeviceHandle* h, uint32_t address, uint32_t length) {
    int32_t r = CheckRange(h, address, length, false, nullptr);
    const uint32_t end = address + length;
    for (uint32_t at = address; r == ZA_OK && at < end;) {
        uint32_t next = 0;
        r = EraseOne(h, at, end, next);
        at = next;
    }
    return r;
}

int32_t zaDetectEEPROMsizePCIE(DeviceHandle* h) {
    const ContextUse use(h);
    if (use.cam == nullptr) return ZA_ERR_NO_CONTEXT;
    FlashLayout& layout = use.cam->flash;
    layout.flashSize = kFlashBytes;
    layout.sectorSize = kSector;
    layout.reservedSize = 0x190000;
    layout.volume1Size = 0x270000;
    layout.volume2Start = 0x190000;
    layout.volume2Size = 0x270000;
    layout.lowestWritableAddress = 0x190000;
    layout.factoryInfoAddress = kPcieInfoAddress;
    return ZA_OK;
}

int32_t PcieSpiBridgeTransfer(DeviceHandle* h, uint32_t command, uint16_t* value) {
    if (PcieDeviceOf(h) == nullptr) return ZA_ERR_INVALID_HANDLE;
    const PcieBoardSequence board(h);
    if (!board.held()) return ZA_ERR_TIMEOUT;
    int32_t r = ReleaseSpiHold(h);
    if (r == ZA_OK) r = Control(h, kBridgeSelect);
    uint32_t in = 0;
    if (r == ZA_OK) r = value != nullptr ? Exchange(h, command, &in) : Send(h, command);
    if (r == ZA_ERR_TIMEOUT) W5_TRACE(3, "** Timeout SPI status**\r\n");
    if (r == ZA_OK && value != nullptr) *value = uint16_t(in);
    const int32_t released = Control(h, kBridgeRelease);
    return r != ZA_OK ? r : released;
}
