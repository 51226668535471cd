// A serial NOR flash as it behaves on its SPI pins: commands run between chip
// select and deselect, programming only clears bits, a page program wraps
// inside its 256-byte page, erases set whole sectors (64 KB, or 4 KB for command
// 0x20) to 0xFF, and the chip is busy (write in progress) for a number of status
// reads after each.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "flash/nor_flash.h"

namespace w5sim {

// The array behind the pins is the common NOR model (memory, power cuts).
struct SpiNorFlash : NorFlash {
    // Status reads that still show WIP after a page program: none by default, since a page
    // program (under a millisecond) ends before one status read through the simulated bus
    // does; a test that needs the wait sets its own count.
    unsigned programBusyPolls = 0;
    unsigned eraseBusyPolls = 5;   // ... after a sector or chip erase
    unsigned pagePrograms = 0;
    unsigned sectorErases = 0;    // 64 KB and 4 KB erases
    unsigned subsectorErases = 0; // of them, 4 KB erases
    unsigned chipErases = 0;

    // Transaction state.
    bool selected = false;
    bool writeEnabled = false;
    unsigned busyPolls = 0;
    uint8_t opcode = 0;
    unsigned headerBytes = 0; // opcode and address bytes seen
    uint32_t address = 0;
    unsigned dataBytes = 0;
    std::array<uint8_t, 256> latch{};
    std::array<bool, 256> latched{};
};

// sectorSize is the array's erase unit: 64 KB, or 4 KB for a chip that also erases
// 4 KB sectors.
void flashInit(SpiNorFlash& flash, uint32_t bytes, uint32_t sectorSize = 0x10000);
void flashSelect(SpiNorFlash& flash);
void flashWrite(SpiNorFlash& flash, std::span<const uint8_t> bytes);
void flashRead(SpiNorFlash& flash, std::span<uint8_t> out);
void flashDeselect(SpiNorFlash& flash);
bool flashBusy(const SpiNorFlash& flash);

} // namespace w5sim
