/*
 * Walks a volume image block by block and returns a message for the first broken rule. In a data
 * block two cursors move towards each other: slot climbs through the headers while dataEnd drops
 * by the space each fragment takes. Commit records and the fragments that await them are gathered
 * on the way and compared once every block has been read, because the two may lie in different
 * blocks. The image must hold all blocks from volumeStart on, as indexes are not checked against
 * its size.
 */
#include "layout_check.h"

#include <cstring>
#include <map>
#include <tuple>

namespace flashbench {
namespace {

// The format's own numbers, read off the format and not taken from the file system's code.
constexpr uint32_t kSlot = 16;
constexpr uint32_t kUnit = 256;
constexpr uint16_t kSignature = 0xB4B4;
constexpr uint8_t kNeedsCommit = 0x01, kFloating = 0x04;
constexpr uint8_t kData = 0x08, kInfo = 0x10, kCommit = 0x18, kDelete = 0x20, kTruncate = 0x28, kTruncateAll = 0x30;

uint32_t Word(const std::vector<uint8_t>& m, size_t at) {
    // Copied bytewise because the position in the image need not be aligned for a 32-bit load.
    uint32_t w;
    std::memcpy(&w, &m[at], 4);
    return w;
}

struct Fragment {
    uint32_t block;
    uint8_t type; // commit bits clear
};

// Slots count from 0 behind the block header, so header 0 starts 16 bytes into the block.
std::string At(uint32_t block, uint32_t slot, const std::string& what) {
    return "block " + std::to_string(block) + " header " + std::to_string(slot) + ": " + what;
}

} // namespace

std::string CheckLayout(const std::vector<uint8_t>& m, uint32_t volumeStart, uint32_t blockSize, uint32_t blocks) {
    uint32_t spares = 0;
    // (id, edit) -> where the edit's first fragment and its commit records lie
    std::map<std::pair<uint32_t, uint32_t>, Fragment> firsts;
    std::vector<std::tuple<uint32_t, uint32_t, Fragment>> commits;
    for (uint32_t b = 0; b < blocks; ++b) {
        const size_t base = volumeStart + size_t(b) * blockSize;
        uint16_t signature;
        std::memcpy(&signature, &m[base], 2);
        if (signature != kSignature) return "block " + std::to_string(b) + ": no signature";
        for (size_t i = 7; i < kSlot; ++i)
            if (m[base + i] != 0xFF) return "block " + std::to_string(b) + ": reserved header bytes programmed";
        const uint8_t dataValid = m[base + 4], copyStarted = m[base + 5], copyDone = m[base + 6];
        if (dataValid == 0xFF) {
            // The spare: nothing on it but its signature.
            ++spares;
            if (copyStarted != 0xFF || copyDone != 0xFF) return "block " + std::to_string(b) + ": a spare in a copy";
            for (size_t i = 2; i < blockSize; ++i)
                if (m[base + i] != 0xFF) return "block " + std::to_string(b) + ": the spare holds data";
            continue;
        }
        // Any data-valid byte but 0xFF makes a data block (a cut may leave it half programmed).
        uint32_t dataEnd = blockSize, slot = 0;
        // Header slot ends at 16 * (slot + 2), which must not pass dataEnd: an empty 1024-byte
        // block has room for slots 0 to 62.
        for (; kSlot * (slot + 2) <= dataEnd; ++slot) {
            const size_t at = base + kSlot * (slot + 1);
            const uint32_t id = Word(m, at), edit = Word(m, at + 4), typeSize = Word(m, at + 8), offset = Word(m, at + 12);
            // The AND is all ones just when all four words are erased, which ends the list.
            if ((id & edit & typeSize & offset) == 0xFFFFFFFF) break;
            // Type 0x0D splits into phase 0, kind 0x08 and the flags 0x01 and 0x04.
            const uint8_t type = uint8_t(typeSize >> 24), phase = type & 0xC0, kind = type & 0xF8;
            const uint32_t size = typeSize & 0xFFFFFF;
            // Such a header uses up its slot but leaves dataEnd where it was.
            if (phase == 0xC0) continue; // left in its first phase: no data
            if (phase != 0) return At(b, slot, "commit bits half cleared at rest");
            // The mask leaves multiples of 8, so the range admits exactly the six kinds and
            // refuses 0x00 and 0x38.
            if (kind < kData || kind > kTruncateAll) return At(b, slot, "unknown kind");
            // Rounds up to whole units: 48 bytes take 256, 257 take 512, and 0 take none.
            const uint32_t units = (size + kUnit - 1) / kUnit * kUnit;
            // The first test keeps the unsigned subtraction from wrapping. The second keeps this
            // header clear of its data, so the scan after the loop starts no higher than dataEnd.
            if (units > dataEnd || dataEnd - units < kSlot * (slot + 2)) return At(b, slot, "data runs into the headers");
            dataEnd -= units;
            const bool record = kind == kCommit || kind == kDelete || kind == kTruncate || kind == kTruncateAll;
            if (record && size != 0) return At(b, slot, "a record with data");
            if (kind == kInfo && (offset != 0 || (size != 48 && size != 0))) return At(b, slot, "information not at 0");
            if (kind == kData && offset < 48) return At(b, slot, "data inside the information");
            if ((kind == kTruncate || kind == kTruncateAll) && offset < 48) return At(b, slot, "truncated into the information");
            if ((kind == kCommit || kind == kDelete) && offset != 0xFFFFFFFF) return At(b, slot, "a record with an offset");
            if (kind == kCommit) commits.emplace_back(id, edit, Fragment{b, type});
            if ((kind == kData || kind == kInfo) && (type & kNeedsCommit)) firsts[{id, edit}] = Fragment{b, type};
        }
        // Nothing programmed between the end of the header list and the data.
        for (size_t i = base + kSlot * (slot + 1); i < base + dataEnd; ++i)
            if (m[i] != 0xFF) return At(b, slot, "programmed bytes behind the end of the header list");
    }
    if (spares != 1) return std::to_string(spares) + " spare blocks";
    // Starts from the commits, so a fragment whose commit is absent is not reported.
    for (const auto& [id, edit, commit] : commits) {
        const auto first = firsts.find({id, edit});
        if (first == firsts.end()) continue; // its fragment went with a reclaim
        const bool apart = first->second.block != commit.block;
        const bool flagged = (first->second.type & kFloating) && (commit.type & kFloating);
        const bool unflagged = !(first->second.type & kFloating) && !(commit.type & kFloating);
        // Flagged and unflagged are not opposites: a flag on just one side fails both. A first
        // fragment 0x0D in block 2 with its commit 0x1C in block 3 passes; the same pair within
        // one block does not.
        if (apart ? !flagged : !unflagged)
            return "commit of file " + std::to_string(id) + " edit " + std::to_string(edit) + " in block " +
                   std::to_string(commit.block) + ", its first fragment in block " + std::to_string(first->second.block) +
                   (apart ? " without" : " with") + " flag 0x04";
    }
    return {};
}

} // namespace flashbench
