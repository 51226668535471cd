#include "families/ze/ze_scramble.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>

namespace {

// The camera firmware's scrambler: seed, and the bits whose XOR is fed back into bit 0.
constexpr uint16_t kLfsrSeed = 0xACE1;
constexpr unsigned kLfsrTaps[4] = {15, 13, 12, 10};

LfsrTable BuildTable() {
    LfsrTable t{};
    t[0] = kLfsrSeed;
    for (size_t i = 1; i < t.size(); ++i) {
        unsigned feedback = 0;
        for (unsigned tap : kLfsrTaps)
            feedback ^= t[i - 1] >> tap;
        t[i] = uint16_t(t[i - 1] << 1 | (feedback & 1));
    }
    return t;
}

// XORs bytes (a multiple of 16) at p with the table from word 0.
void XorVector(uint8_t* p, size_t bytes, const LfsrTable& t) {
    const auto* key = reinterpret_cast<const uint8_t*>(t.data());
    for (size_t i = 0; i < bytes; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), _mm_xor_si128(a, b));
    }
}

// XORs `words` words at p with the table from word `first`, one word at a time.
void XorWords(uint8_t* p, size_t words, const LfsrTable& t, size_t first = 0) {
    for (size_t j = 0; j < words; ++j) {
        uint16_t w;
        std::memcpy(&w, p + 2 * j, 2);
        w ^= t[first + j];
        std::memcpy(p + 2 * j, &w, 2);
    }
}

uint16_t Word(const uint8_t* p, size_t j) {
    uint16_t w;
    std::memcpy(&w, p + 2 * j, 2);
    return w;
}

} // namespace

const LfsrTable& ze_LfsrTable() {
    static const LfsrTable table = BuildTable();
    return table;
}

void ze_Descramble(std::span<uint8_t> data, uint32_t blockLength, uint32_t packetSize, uint32_t prefix) {
    if ((packetSize != 512 && packetSize != 1024) || prefix > packetSize) return;
    const LfsrTable& t = ze_LfsrTable();
    uint8_t* p = data.data();
    size_t room = data.size();
    const size_t prefixWords = std::min<size_t>(prefix / 2, room / 2);
    XorWords(p, prefixWords, t);
    p += prefix;
    room = room > prefix ? room - prefix : 0;
    const uint64_t blocks = (uint64_t(blockLength) + packetSize) / packetSize - 1;
    for (uint64_t b = 0; b < blocks && room > 0; ++b) {
        const size_t n = std::min<size_t>(packetSize, room);
        XorVector(p, n / 16 * 16, t);
        XorWords(p + n / 16 * 16, n % 16 / 2, t, n / 16 * 8); // a cut-off last block: its whole words
        p += n;
        room -= n;
    }
}

uint32_t ze_CheckBusPattern(BusPatternCheck& c, std::span<const uint8_t> transfer, uint32_t packetSize) {
    if (packetSize < 8 || packetSize > 2 * kLfsrWords) return 0;
    const LfsrTable& t = ze_LfsrTable();
    const size_t words = packetSize / 2;
    uint32_t errors = 0;
    for (size_t at = 0; at + packetSize <= transfer.size(); at += packetSize) {
        const uint8_t* packet = transfer.data() + at;
        if (!c.started) {
            const uint16_t first = uint16_t(Word(packet, 1) ^ t[1]);
            c.down = uint16_t(Word(packet, 2) ^ t[2]) != uint16_t(first + 1);
            c.nextPacket = Word(packet, 0);
            c.nextCounter = first;
            c.started = true;
        }
        errors += Word(packet, 0) != c.nextPacket;
        c.nextPacket = uint16_t(c.nextPacket + 1);
        // The counter in a local, so that the loop keeps up with the bus on a slow or loaded host.
        const uint16_t step = c.down ? uint16_t(0xFFFF) : uint16_t(1);
        uint16_t counter = c.nextCounter;
        for (size_t j = 1; j < words; ++j) {
            errors += uint16_t(Word(packet, j) ^ t[j]) != counter;
            counter = uint16_t(counter + step);
        }
        c.nextCounter = counter;
    }
    return errors;
}
