/*
 * Decodes the bytes of one SPI transaction and applies it to the NOR array. flashSelect starts a
 * transaction, flashWrite collects opcode, address and page data, flashRead answers status and
 * data reads, and flashDeselect carries out write enables, programs and erases. Write enable and
 * the busy count outlast a transaction, and only status reads count the busy time down, so a host
 * that never polls finds the chip busy for good.
 */
#include "usb/spi_nor_flash.h"

#include <algorithm>
#include <array>

namespace w5sim {
namespace {

enum : uint8_t {
    kRead = 0x03,
    kPageProgram = 0x02,
    kWriteEnable = 0x06,
    kWriteDisable = 0x04,
    kReadStatus = 0x05,
    kSectorErase = 0xD8,
    kSubsectorErase = 0x20,
    kChipErase = 0xC7,
};
constexpr uint32_t kPage = 256;
constexpr uint32_t kSector = 0x10000;
constexpr uint32_t kSubsector = 0x1000;

// These opcodes take three address bytes, so their header is complete at headerBytes 4.
bool hasAddress(uint8_t opcode) {
    return opcode == kRead || opcode == kPageProgram || opcode == kSectorErase || opcode == kSubsectorErase;
}

uint8_t status(const SpiNorFlash& f) {
    return uint8_t((f.busyPolls ? 1 : 0) | (f.writeEnabled ? 2 : 0));
}

// Clearing write enable here means each program or erase needs a new write enable command before
// it.
void startBusy(SpiNorFlash& f, unsigned polls) {
    f.busyPolls = polls;
    f.writeEnabled = false;
}

// The block of unit bytes that holds the address, sector by sector of the array: a
// chip whose sectors are larger than the unit erases the whole sector.
void eraseBlock(SpiNorFlash& f, uint32_t unit) {
    const uint32_t size = uint32_t(f.memory.size());
    // The mask needs a unit that is a power of two. Address 0x12345 with the 4 KB unit starts at
    // 0x12000; with the 64 KB unit it starts at 0x10000 and erases 16 sectors of 4 KB.
    const uint32_t start = (f.address % size) & ~(unit - 1);
    const uint32_t end = std::min(start + unit, size);
    for (uint32_t sector = start; sector < end; sector += f.sectorSize) norErase(f, sector);
}

} // namespace

void flashInit(SpiNorFlash& flash, uint32_t bytes, uint32_t sectorSize) {
    norInit(flash, bytes, sectorSize);
}

bool flashBusy(const SpiNorFlash& flash) {
    return flash.busyPolls != 0;
}

void flashSelect(SpiNorFlash& flash) {
    flash.selected = true;
    flash.opcode = 0;
    flash.headerBytes = 0;
    flash.address = 0;
    flash.dataBytes = 0;
    // Without this, columns latched by an earlier transaction would be programmed again; the stale
    // bytes in latch do no harm once unmarked.
    flash.latched.fill(false);
}

void flashWrite(SpiNorFlash& flash, std::span<const uint8_t> bytes) {
    if (!flash.selected) return;
    for (uint8_t b : bytes) {
        if (flash.headerBytes == 0) {
            flash.opcode = b;
            flash.headerBytes = 1;
        } else if (hasAddress(flash.opcode) && flash.headerBytes < 4) {
            // The highest byte comes first: 01 23 45 gives 0x012345.
            flash.address = (flash.address << 8) | b;
            ++flash.headerBytes;
        } else if (flash.opcode == kPageProgram) {
            // The page latch keeps the last byte written to each column.
            uint32_t column = (flash.address + flash.dataBytes++) % kPage;
            // Data past the page's end wraps to its start: four bytes from address 0x1FE land in
            // columns 254, 255, 0 and 1.
            flash.latch[column] = b;
            flash.latched[column] = true;
        }
    }
}

void flashRead(SpiNorFlash& flash, std::span<uint8_t> out) {
    if (!flash.selected) return;
    // Status is answered even while busy. Each byte shows the state before it is counted, so with
    // 5 polls five bytes show busy and the sixth does not.
    if (flash.opcode == kReadStatus && flash.headerBytes >= 1) {
        for (uint8_t& b : out) {
            b = status(flash);
            if (flash.busyPolls) --flash.busyPolls;
        }
        return;
    }
    if (flash.opcode != kRead || flash.headerBytes < 4 || flashBusy(flash) || flash.memory.empty()) {
        std::fill(out.begin(), out.end(), 0xFF); // nobody drives the data line
        return;
    }
    for (uint8_t& b : out) {
        // dataBytes carries on from one call to the next, so a read may be split, and it wraps at
        // the end of the array.
        b = flash.memory[(flash.address + flash.dataBytes++) % flash.memory.size()];
    }
}

void flashDeselect(SpiNorFlash& flash) {
    if (!flash.selected) return;
    flash.selected = false;
    // This also drops a write enable sent while busy, so the host must wait before sending it.
    if (flash.headerBytes == 0 || flashBusy(flash) || flash.memory.empty()) return; // ignored while busy
    uint32_t size = uint32_t(flash.memory.size());
    switch (flash.opcode) {
    case kWriteEnable:
        flash.writeEnabled = true;
        break;
    case kWriteDisable:
        flash.writeEnabled = false;
        break;
    case kPageProgram:
        if (!flash.writeEnabled || flash.headerBytes < 4) break;
        if (size % kPage == 0) {
            // Columns never latched stay 0xFF: programming them changes nothing.
            std::array<uint8_t, kPage> page;
            for (uint32_t column = 0; column < kPage; ++column)
                page[column] = flash.latched[column] ? flash.latch[column] : 0xFF;
            // The address is rounded down to its page, 0x1FE to 0x100, and wrapped to the array's
            // size; the check above ensures that a whole page fits there.
            norProgram(flash, (flash.address & ~(kPage - 1)) % size, page);
        }
        ++flash.pagePrograms;
        startBusy(flash, flash.programBusyPolls);
        break;
    case kSectorErase:
    case kSubsectorErase:
        if (!flash.writeEnabled || flash.headerBytes < 4) break;
        eraseBlock(flash, flash.opcode == kSectorErase ? kSector : kSubsector);
        ++flash.sectorErases;
        if (flash.opcode == kSubsectorErase) ++flash.subsectorErases;
        startBusy(flash, flash.eraseBusyPolls);
        break;
    case kChipErase:
        // Chip erase takes no address, so only write enable is required.
        if (!flash.writeEnabled) break;
        for (uint32_t sector = 0; sector < size; sector += flash.sectorSize) norErase(flash, sector);
        ++flash.chipErases;
        startBusy(flash, flash.eraseBusyPolls);
        break;
    default:
        break;
    }
}

} // namespace w5sim
