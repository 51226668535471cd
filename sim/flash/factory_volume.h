// What a camera's flash file system holds when the camera leaves the factory: its volume
// formatted (every block a data block, the last one the spare) and the camera's files in it,
// each written as the camera's file system writes a new file: its information fragment with
// the commit record beside it, then its data. Written from the volume format alone, so that
// a reader that misreads the format cannot hide it by writing the same misreading.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace w5sim {

struct FactoryFile {
    std::string name; // 1 to 32 characters, in the root directory
    std::string content;
};

// What the simulated camera's volume holds: the factory's, none (erased), or a volume whose
// block headers a fault has destroyed.
enum class FactoryFlash { Formatted, Blank, Damaged };

// Parses the value of an "ffs" key (formatted, blank, damaged).
bool ParseFactoryFlash(const std::string& text, FactoryFlash& out);

// Lays the volume [start, start + size) of memory out as state asks, in blocks of blockSize
// (a power of two from 1 KB to 16 MB); files only when formatted. A volume that does not fit the
// memory, or files that do not fit the volume, end the program with the reason.
void WriteFactoryVolume(std::vector<uint8_t>& memory, uint32_t start, uint32_t size, uint32_t blockSize,
                        FactoryFlash state, const std::vector<FactoryFile>& files);

// The bad-pixel list of a camera whose sensor has no defect the factory found.
std::string FactoryBadPixelList(const std::string& sensor, uint32_t serialNumber);

} // namespace w5sim
