// Reads a volume image at rest (after an unmount) and checks it against the on-flash rules of
// the format, as any reader of the format relies on them: one clean spare and every other
// block a data block; fragment headers committed (or left in their first phase) one after
// another from the block header on, nothing programmed behind the end of the header list;
// data placed from the block's end downwards in whole units, clear of the headers; every
// commit record in the block of its edit's first fragment, or both carrying flag 0x04; stream
// offsets that fit the kind.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace flashbench {

// The first rule broken, or empty when the image keeps them all.
std::string CheckLayout(const std::vector<uint8_t>& flash, uint32_t volumeStart, uint32_t blockSize,
                        uint32_t blocks);

} // namespace flashbench
