// The wide forms' kernel, for a register of Lanes 128-bit lanes, one group in each; included by
// the file of each form with its register operations (`Ops`). As in the SSE2 form, the low bits
// of each sample go to the top of a byte that is interleaved under the sample's high byte, and a
// word shift gives the sample. The 2-bit fields are spread by a byte shuffle (each field byte
// under its four samples) and two word multiplies that shift the two samples of a word by their
// own amounts: word m holds samples 2m and 2m + 1 of one field byte b, and b << (6 - 2k) puts
// the even sample's bits at bits 7..6, (b << 8) << (4 - 2k) the odd one's at bits 15..14,
// k = 2m % 4.
#pragma once

#include <cstddef>
#include <cstdint>

#include "families/unpack_wide.h"

template <class Ops> struct WideUnpacker {
    using V = typename Ops::V;

    // The fields from byte At of each lane.
    template <char At> static V TwoBitBytes(V fields) {
        const V spread =
            Ops::ShuffleInLanes(fields, Ops::Lanes16(At, At, At, At, At + 1, At + 1, At + 1, At + 1, At + 2,
                                                     At + 2, At + 2, At + 2, At + 3, At + 3, At + 3, At + 3));
        const V even = Ops::MulWords(spread, Ops::Words32(4 << 16 | 64));
        const V odd = Ops::MulWords(spread, Ops::Words32(1 << 16 | 16));
        return Ops::Or(Ops::And(even, Ops::Words32(0x00C000C0)), Ops::And(odd, Ops::Words32(0xC000C000)));
    }

    // The nibbles as bits 7..4: each byte doubled, the low nibble raised for the even sample, the
    // high one kept for the odd.
    static V NibbleBytes(V fields) {
        const V doubled = Ops::UnpackLowBytes(fields, fields);
        return Ops::Or(Ops::And(Ops::ShiftWordsLeft(doubled, 4), Ops::Words32(0x00F000F0)),
                       Ops::And(doubled, Ops::Words32(0xF000F000)));
    }

    template <uint32_t Bits> static V LowBytes(const uint8_t* low) {
        constexpr size_t groupBytes = 16 * Bits / 8;
        if constexpr (Bits == 10) return TwoBitBytes<0>(Ops::template Load32PerLane<groupBytes>(low));
        if constexpr (Bits == 12) return NibbleBytes(Ops::template Load64PerLane<groupBytes>(low));
        if constexpr (Bits == 14) {
            // The nibbles (8 bytes), then the 2-bit fields (4 bytes).
            const V fields = Ops::template Load96PerLane<groupBytes>(low);
            return Ops::Or(NibbleBytes(fields), Ops::ShiftWordsRight(TwoBitBytes<8>(fields), 4));
        }
        return Ops::Zero();
    }

    template <uint32_t Bits, bool Stream>
    static size_t Unpack(const uint8_t* in, uint8_t* out, size_t groups) {
        constexpr size_t groupBytes = 16 * Bits / 8;
        size_t g = 0;
        for (; g + Ops::kLanes <= groups;
             g += Ops::kLanes, in += Ops::kLanes * groupBytes, out += Ops::kLanes * 32) {
            const V high = Ops::template Load128PerLane<groupBytes>(in);
            const V low = LowBytes<Bits>(in + 16);
            // Samples 0-7 and 8-15 of each lane's group.
            const V first = Ops::ShiftWordsRight(Ops::UnpackLowBytes(low, high), 16 - Bits);
            const V second = Ops::ShiftWordsRight(Ops::UnpackHighBytes(low, high), 16 - Bits);
            Ops::template StoreInOrder<Stream>(out, first, second);
        }
        return g;
    }

    static size_t Groups(uint32_t bitsPerSample, const uint8_t* in, uint8_t* out, size_t groups,
                         bool stream) {
        return WithDepth(bitsPerSample, [&]<uint32_t Bits>() {
            return stream ? Unpack<Bits, true>(in, out, groups) : Unpack<Bits, false>(in, out, groups);
        });
    }
};
