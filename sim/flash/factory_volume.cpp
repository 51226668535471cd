#include "flash/factory_volume.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace w5sim {
namespace {

// The volume format, as the camera's file system defines it.
constexpr uint32_t kSlot = 16;        // block header and fragment header
constexpr uint32_t kUnit = 256;       // fragment data is kept in whole units
constexpr uint32_t kHeadroom = 2;     // header slots a block keeps free beyond its headers
constexpr uint16_t kSignature = 0xB4B4;
constexpr uint32_t kRootDirectory = 1000;
constexpr uint32_t kFirstFile = 1001;
constexpr uint8_t kInfoNeedingCommit = 0x10 | 0x01;
constexpr uint8_t kCommit = 0x18;
constexpr uint8_t kValidData = 0x08 | 0x02;
constexpr uint32_t kInfoBytes = 48;
constexpr uint32_t kFactoryTime = 1700000000; // when the factory wrote the files

void Put16(std::vector<uint8_t>& m, uint32_t at, uint16_t v) {
    m[at] = uint8_t(v);
    m[at + 1] = uint8_t(v >> 8);
}
void Put32(std::vector<uint8_t>& m, uint32_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) m[at + uint32_t(i)] = uint8_t(v >> (8 * i));
}

uint32_t Units(uint32_t bytes) {
    return (bytes + kUnit - 1) / kUnit * kUnit;
}

// The data blocks of a volume being filled, block by block in physical order.
struct Filler {
    std::vector<uint8_t>& memory;
    uint32_t start, blockSize, dataBlocks;
    uint32_t block = 0, headers = 0, dataUsed = 0;

    uint32_t Base() const { return start + block * blockSize; }
    // Data bytes a block with this many more headers still takes.
    uint32_t Room(uint32_t moreHeaders) const {
        const uint32_t headerArea = Units(kSlot * (headers + moreHeaders + 1 + kHeadroom));
        return headerArea + dataUsed < blockSize ? blockSize - headerArea - dataUsed : 0;
    }
    bool NextBlock() {
        ++block;
        headers = dataUsed = 0;
        return block < dataBlocks;
    }
    // A committed header, and its data below the block's data so far.
    void Fragment(uint32_t id, uint32_t edit, uint8_t type, const uint8_t* data, uint32_t size, uint32_t offset) {
        const uint32_t at = Base() + kSlot * (1 + headers++);
        Put32(memory, at, id);
        Put32(memory, at + 4, edit);
        Put32(memory, at + 8, uint32_t(type) << 24 | size);
        Put32(memory, at + 12, offset);
        if (size == 0) return;
        dataUsed += Units(size);
        std::memcpy(&memory[Base() + blockSize - dataUsed], data, size);
    }
};

bool WriteFile(Filler& f, uint32_t id, const FactoryFile& file) {
    // The information fragment and its commit record share a block.
    uint8_t info[kInfoBytes];
    std::memset(info, 0xFF, sizeof info);
    const uint32_t time = kFactoryTime, parent = kRootDirectory;
    std::memcpy(info, &time, 4);
    std::memcpy(info + 4, &parent, 4);
    info[8] = info[9] = 0; // attributes: a plain file
    const size_t nameLength = std::min<size_t>(file.name.size(), 32);
    std::memcpy(info + 15, file.name.data(), nameLength);
    info[15 + nameLength] = 0;
    while (f.Room(2) < kUnit)
        if (!f.NextBlock()) return false;
    f.Fragment(id, 0, kInfoNeedingCommit, info, kInfoBytes, 0);
    f.Fragment(id, 0, kCommit, nullptr, 0, 0xFFFFFFFF);
    const auto* data = reinterpret_cast<const uint8_t*>(file.content.data());
    uint32_t done = 0, edit = 1;
    while (done < file.content.size()) {
        const uint32_t left = uint32_t(file.content.size()) - done;
        const uint32_t room = f.Room(1) / kUnit * kUnit;
        if (room == 0) {
            if (!f.NextBlock()) return false;
            continue;
        }
        const uint32_t piece = std::min(left, room);
        f.Fragment(id, edit++, kValidData, data + done, piece, kInfoBytes + done);
        done += piece;
    }
    return true;
}

} // namespace

bool ParseFactoryFlash(const std::string& text, FactoryFlash& out) {
    if (text == "formatted") out = FactoryFlash::Formatted;
    else if (text == "blank") out = FactoryFlash::Blank;
    else if (text == "damaged") out = FactoryFlash::Damaged;
    else return false;
    return true;
}

namespace {

bool LayOut(std::vector<uint8_t>& memory, uint32_t start, uint32_t size, uint32_t blockSize, FactoryFlash state,
            const std::vector<FactoryFile>& files) {
    // A fragment's size shares its word with the type byte: 24 bits.
    if (blockSize < 1024 || blockSize > (1u << 24) || (blockSize & (blockSize - 1)) != 0) return false;
    const uint32_t blocks = size / blockSize;
    if (blocks < 2 || uint64_t(start) + size > memory.size()) return false;
    std::fill_n(memory.begin() + start, size, uint8_t(0xFF));
    if (state == FactoryFlash::Blank) return true;
    for (uint32_t b = 0; b < blocks; ++b) {
        const uint32_t at = start + b * blockSize;
        Put16(memory, at, kSignature);
        if (b + 1 == blocks) break; // the spare: its signature only
        Put16(memory, at + 2, uint16_t(b));
        memory[at + 4] = memory[at + 5] = memory[at + 6] = 0x00;
    }
    if (state == FactoryFlash::Damaged) {
        for (uint32_t b = 0; b < blocks; ++b) std::fill_n(memory.begin() + start + b * blockSize, kSlot, uint8_t(0));
        return true;
    }
    Filler filler{memory, start, blockSize, blocks - 1};
    for (size_t i = 0; i < files.size(); ++i)
        if (!WriteFile(filler, kFirstFile + uint32_t(i), files[i])) return false;
    return true;
}

} // namespace

void WriteFactoryVolume(std::vector<uint8_t>& memory, uint32_t start, uint32_t size, uint32_t blockSize,
                        FactoryFlash state, const std::vector<FactoryFile>& files) {
    if (LayOut(memory, start, size, blockSize, state, files)) return;
    // A camera would come up with a flash unlike any factory's: the test bed is set up wrong.
    std::fprintf(stderr, "simulated flash: the factory volume (%u bytes at 0x%X, blocks of %u) does not fit\n",
                 unsigned(size), unsigned(start), unsigned(blockSize));
    std::abort();
}

std::string FactoryBadPixelList(const std::string& sensor, uint32_t serialNumber) {
    char text[256];
    std::snprintf(text, sizeof text,
                  "# %s\nSerial Number : %08X\nVAB : 0\nCOLUMNS total : 0\nCLUSTERS total : 0\nPOINTS total : 0\n",
                  sensor.c_str(), unsigned(serialNumber));
    return text;
}

} // namespace w5sim
