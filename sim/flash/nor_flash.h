// A NOR flash array as the chip keeps it: programming only clears bits, an erase
// sets a whole sector to 0xFF. Power can be cut at any program or erase: the cut
// operation is done only in part (a random subset of the bits it was clearing, or
// a sector whose words are partly erased, partly old, partly in between) and every
// later operation fails until power returns. Every camera simulator and the flash
// file system's power-loss tests use this one model.
#pragma once

#include <cstdint>
#include <random>
#include <span>
#include <vector>

namespace w5sim {

// One program or erase as the chip saw it; erases carry no bytes.
struct NorOperation {
    bool erase;
    uint32_t address; // first byte programmed, or the start of the erased sector
    std::vector<uint8_t> bytes;
};

struct NorFlash {
    std::vector<uint8_t> memory;
    uint32_t sectorSize = 0x10000;
    uint64_t operations = 0;            // programs and erases begun so far
    uint64_t cutAt = UINT64_MAX;        // the operation during which power goes
    uint64_t failAt = UINT64_MAX;       // an operation done in part that reports failure; power stays
    bool powered = true;
    std::mt19937 partial{1};            // chooses what a cut operation leaves behind
    std::vector<NorOperation>* journal = nullptr; // when set, every whole operation is appended
};

void norInit(NorFlash& flash, uint32_t bytes, uint32_t sectorSize);
// false when power was lost before or during the operation.
bool norProgram(NorFlash& flash, uint32_t address, std::span<const uint8_t> bytes);
bool norErase(NorFlash& flash, uint32_t address); // the sector that holds address
bool norRead(const NorFlash& flash, uint32_t address, std::span<uint8_t> out);
// Power returns; no cut or failure is planned.
void norPowerOn(NorFlash& flash);

// The effects of a cut, for replaying a journal: what a program or erase cut in
// the middle leaves in memory, chosen by rng.
void norPartialProgram(std::vector<uint8_t>& memory, uint32_t address, std::span<const uint8_t> bytes,
                       std::mt19937& rng);
void norPartialErase(std::vector<uint8_t>& memory, uint32_t address, uint32_t sectorSize, std::mt19937& rng);
// A whole operation of a journal.
void norApply(std::vector<uint8_t>& memory, uint32_t sectorSize, const NorOperation& op);

} // namespace w5sim
