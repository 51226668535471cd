/*
 * Translates between the mode state and the header of a raw block, and checks a block's header and
 * size. Words gives one ordered list of pointers into the state; writing and reading both walk it
 * with the same gap, so the two directions stay in step.
 */
#include "image/raw_block.h"

#include <array>
#include <cstring>

namespace {

// Each header word from offset 16 on and its source in the mode state, in header order. The
// timing words at 76 and 88 share one source: written back in order, the one at 88 wins.
template <typename State> auto Words(State& s) {
    using W = decltype(&s.readoutWord);
    // The pointer type follows the constness of State, so one list serves both for reading the
    // state and for writing it.
    const W words[] = {
        &s.readoutWord,
        &s.windowX, &s.windowWidth, &s.windowY, &s.windowHeight,
        &s.firstColumn, &s.columns, &s.firstLine, &s.lines,
        reinterpret_cast<W>(&s.mode.HactvStart), reinterpret_cast<W>(&s.mode.Hactive),
        reinterpret_cast<W>(&s.mode.VactvStart), reinterpret_cast<W>(&s.mode.Vactive),
        &s.modeIndex, reinterpret_cast<W>(&s.mode.dwCx), reinterpret_cast<W>(&s.mode.dwCy), &s.modeIndex,
        reinterpret_cast<W>(&s.mode.dwBinX), reinterpret_cast<W>(&s.mode.dwBinY),
        reinterpret_cast<W>(&s.mode.dwRDO), reinterpret_cast<W>(&s.mode.Htotal),
        reinterpret_cast<W>(&s.mode.Vtotal), &s.bitsPerSample, &s.totalLines, &s.sensorDataBits,
        &s.exposureUs, &s.fieldInfoWord,
    };
    static_assert(std::size(words) == 1 + 4 * 3 + 14);
    return std::to_array(words);
}

} // namespace

void UpdateRawStructure(_RAWMETADATA& block, const tXMODE& state, uint32_t allocated) {
    std::memset(&block, 0, sizeof block);
    block.signature = ZA_RAW_SIGNATURE;
    block.headerSize = kRawHeaderSize;
    block.version = kRawVersion;
    block.allocated = allocated;
    const auto words = Words(state);
    uint32_t* out = &block.readout;
    for (size_t i = 0, k = 0; i < words.size(); ++i, ++k) {
        // k goes from 0 to 3 here, so windowX is the fourth word from readout; the two skipped
        // words keep the zeros of the memset.
        if (i == 1) k += 2; // the two zero words
        std::memcpy(out + k, words[i], sizeof(uint32_t));
    }
}

void UpdateFrameRawStructure(tXMODE& state, const _RAWMETADATA& block) {
    const auto words = Words(state);
    const uint32_t* in = &block.readout;
    for (size_t i = 0, k = 0; i < words.size(); ++i, ++k) {
        // The same gap as in UpdateRawStructure; without it every word after the first would land
        // in the wrong member.
        if (i == 1) k += 2;
        std::memcpy(words[i], in + k, sizeof(uint32_t));
    }
}

int32_t CheckRawBlock(const void* block, size_t size, size_t dataBytes) {
    if (!block || size < kRawHeaderSize) return ZA_ERR_INVALID_ARGUMENT;
    _RAWMETADATA h;
    // Copying the header out avoids any alignment demand on the caller's block.
    std::memcpy(&h, block, sizeof h);
    if (h.signature != ZA_RAW_SIGNATURE) return ZA_ERR_RAW_SIGNATURE;
    // The subtraction cannot wrap, because sizes below kRawHeaderSize have already returned.
    if (h.headerSize != kRawHeaderSize || h.version != kRawVersion || size - kRawHeaderSize < dataBytes)
        return ZA_ERR_INVALID_ARGUMENT;
    return 0;
}
