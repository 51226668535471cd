/*
 * Runs programs, erases and reads on a byte array that stands for the chip. norProgram and
 * norErase check the address, have begin() count the operation against the planned cut and
 * failure, and then change memory in part or through norApply. Only a whole operation reaches the
 * journal; a cut one leaves its traces in memory alone.
 */
#include "flash/nor_flash.h"

#include <algorithm>

namespace w5sim {
namespace {

// Subtracting from the size, after the first test, cannot wrap as address + length could; an empty
// range right at the end still counts as inside.
bool inside(const std::vector<uint8_t>& memory, uint32_t address, size_t length) {
    return address <= memory.size() && length <= memory.size() - address;
}

enum class Run { Whole, Cut, Unpowered };

// Counts the operation and tells how much of it runs.
Run begin(NorFlash& flash) {
    if (!flash.powered) return Run::Unpowered;
    // Numbers start at 0 and an unpowered call takes none, so cutAt = 0 hits the first operation.
    // failAt is tested first: when both name one operation, power stays.
    const uint64_t n = flash.operations++;
    if (n == flash.failAt) return Run::Cut;
    if (n == flash.cutAt) {
        flash.powered = false;
        return Run::Cut;
    }
    return Run::Whole;
}

} // namespace

void norInit(NorFlash& flash, uint32_t bytes, uint32_t sectorSize) {
    flash.memory.assign(bytes, 0xFF);
    flash.sectorSize = sectorSize;
    norPowerOn(flash);
}

// The operation count runs on, so a new cut is planned from flash.operations: that value hits the
// next operation.
void norPowerOn(NorFlash& flash) {
    flash.powered = true;
    flash.cutAt = UINT64_MAX;
    flash.failAt = UINT64_MAX;
}

void norApply(std::vector<uint8_t>& memory, uint32_t sectorSize, const NorOperation& op) {
    if (op.erase) {
        uint32_t start = op.address / sectorSize * sectorSize;
        if (start >= memory.size()) return;
        std::fill_n(memory.begin() + start, std::min<size_t>(sectorSize, memory.size() - start), 0xFF);
        return;
    }
    if (!inside(memory, op.address, op.bytes.size())) return;
    // Bits already 0 stay 0: 0xF0 programmed with 0x3C leaves 0x30.
    for (size_t i = 0; i < op.bytes.size(); ++i) memory[op.address + i] &= op.bytes[i];
}

void norPartialProgram(std::vector<uint8_t>& memory, uint32_t address, std::span<const uint8_t> bytes,
                       std::mt19937& rng) {
    if (!inside(memory, address, bytes.size())) return;
    // Either the bytes up to a point went in whole, or any subset of the bits did.
    bool prefix = rng() & 1;
    // The remainder runs from 0 to the full length, so a cut program may have changed nothing or
    // everything, though it reports false.
    size_t done = bytes.empty() ? 0 : rng() % (bytes.size() + 1);
    for (size_t i = 0; i < bytes.size(); ++i) {
        uint8_t clear = uint8_t(~bytes[i]);
        if (prefix)
            clear = i < done ? clear : 0;
        else
            clear &= uint8_t(rng());
        memory[address + i] &= uint8_t(~clear);
    }
}

void norPartialErase(std::vector<uint8_t>& memory, uint32_t address, uint32_t sectorSize, std::mt19937& rng) {
    uint32_t start = address / sectorSize * sectorSize;
    if (start >= memory.size()) return;
    size_t end = std::min<size_t>(size_t(start) + sectorSize, memory.size());
    for (size_t i = start; i < end; i += 4) {
        uint32_t kind = rng() % 3;
        uint32_t bits = rng();
        for (size_t b = i; b < std::min(end, i + 4); ++b) {
            // Kind 1 has no branch: that word keeps its old bits.
            if (kind == 0) memory[b] = 0xFF;
            if (kind == 2) memory[b] |= uint8_t(bits >> (8 * (b - i)));
        }
    }
}

bool norProgram(NorFlash& flash, uint32_t address, std::span<const uint8_t> bytes) {
    if (!inside(flash.memory, address, bytes.size())) return false;
    Run run = begin(flash);
    if (run == Run::Cut) norPartialProgram(flash.memory, address, bytes, flash.partial);
    if (run != Run::Whole) return false;
    NorOperation op{false, address, {bytes.begin(), bytes.end()}};
    norApply(flash.memory, flash.sectorSize, op);
    if (flash.journal) flash.journal->push_back(std::move(op));
    return true;
}

bool norErase(NorFlash& flash, uint32_t address) {
    if (address >= flash.memory.size()) return false;
    Run run = begin(flash);
    if (run == Run::Cut) norPartialErase(flash.memory, address, flash.sectorSize, flash.partial);
    if (run != Run::Whole) return false;
    NorOperation op{true, address / flash.sectorSize * flash.sectorSize, {}};
    norApply(flash.memory, flash.sectorSize, op);
    if (flash.journal) flash.journal->push_back(std::move(op));
    return true;
}

bool norRead(const NorFlash& flash, uint32_t address, std::span<uint8_t> out) {
    if (!flash.powered || !inside(flash.memory, address, out.size())) return false;
    std::copy_n(flash.memory.begin() + address, out.size(), out.begin());
    return true;
}

} // namespace w5sim
