/*
 * Turns a field's samples into the byte block the USB 2.0 video endpoint sends, and fills
 * transfers with the bus-test counters. Both encoders go through encode, which sizes the block
 * with usb2PayloadLength, writes the header, packs the samples, scrambles them if asked and closes
 * with the trailer. The bus test draws on the same sequence as the scrambler. A block must be
 * encoded before usb2Restamp can reuse it with a new time, slot and number.
 */
#include "usb/usb2_stream.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace w5sim {
namespace {

constexpr size_t kHeaderSize = 16;
constexpr uint16_t kSeed = 0xACE1;
constexpr uint16_t kMarker = 0xDEDA;
constexpr uint16_t kTrailer = 0xF000;
constexpr uint8_t kScrambled = 0x10;
constexpr size_t kGroup = 16;
// A damaged word is sent with these bits flipped.
constexpr uint16_t kDamage = 0x0100;

void putLe16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void putLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

// The camera's clock as its cycle-time word: seconds (15 bits) from bit 17, cycles of
// 1/8000 s from bit 4, with the first and third byte exchanged on the wire.
uint32_t cycleWord(uint64_t micros) {
    const uint32_t seconds = uint32_t(micros / 1000000) & 0x7FFF;
    // One cycle is 125 us and the count stays below 8000, so it fits the 13 bits under the
    // seconds. 1500000 us gives second 1 and cycle 4000: the word 0x0002FA00, sent as 0x0000FA02.
    const uint32_t cycles = uint32_t(micros % 1000000 * 8000 / 1000000);
    const uint32_t w = seconds << 17 | cycles << 4;
    return (w & 0xFF00FF00u) | (w & 0xFF) << 16 | (w >> 16 & 0xFF);
}

// XORs `bytes` bytes (even) at p with the sequence from its start.
void scramble(uint8_t* p, size_t bytes, const std::array<uint16_t, kScramblerWords>& seq) {
    // An odd last byte stays as it is, and so would bytes past the 1024 the sequence covers.
    for (size_t j = 0; j * 2 + 1 < bytes && j < seq.size(); ++j) {
        p[2 * j] ^= uint8_t(seq[j]);
        p[2 * j + 1] ^= uint8_t(seq[j] >> 8);
    }
}

void encode(Usb3Stream& s, uint8_t ringSlot, uint64_t timestamp, uint32_t fieldNumber, bool scrambled) {
    const StreamFormat& f = s.format;
    const size_t payload = usb2PayloadLength(f);
    const size_t total = kHeaderSize + payload + 2;
    s.block.assign(total, 0);
    uint8_t* h = s.block.data();
    putLe32(h, uint32_t((total + s.packetSize - 1) / s.packetSize));
    h[8] = uint8_t((f.bitsPerSample & 0xF) | (scrambled ? kScrambled : 0));
    // The block must have its full size by now, as the header is written in place.
    usb2Restamp(s, ringSlot, timestamp, fieldNumber);
    // Whole groups first; the last group's zero fill is cut at the payload's end.
    const size_t n = size_t(f.width) * f.height;
    std::vector<uint8_t> packed((n + kGroup - 1) / kGroup * kGroup * 2);
    uint8_t* p = packed.data();
    for (size_t g = 0; g < n; g += kGroup)
        p = streamPackGroup(s.samples.data() + g, f.bitsPerSample, p);
    // 100 samples of 8 bits pack into 112 bytes, of which 102 are copied. Where the payload is
    // longer than the packed groups, the zeros from assign remain as padding.
    std::copy_n(packed.data(), std::min(payload, size_t(p - packed.data())), h + kHeaderSize);
    if (scrambled) {
        const auto seq = scramblerSequence();
        uint8_t* data = h + kHeaderSize;
        // The header takes 16 bytes of the first packet, so with 512-byte packets the first run is
        // 496 bytes and a full one after it 512. The sequence restarts at each packet boundary.
        size_t first = std::min<size_t>(s.packetSize - kHeaderSize, payload);
        scramble(data, first, seq);
        for (size_t at = first; at < payload; at += s.packetSize)
            scramble(data + at, std::min<size_t>(s.packetSize, payload - at), seq);
    }
    putLe16(h + kHeaderSize + payload, kTrailer);
}

} // namespace

std::array<uint16_t, kScramblerWords> scramblerSequence() {
    std::array<uint16_t, kScramblerWords> seq{};
    uint16_t w = kSeed;
    for (uint16_t& v : seq) {
        // The seed itself is the first word. In 0xACE1 the tapped bits are 1, 1, 0 and 1, so a 1
        // is fed back and the next word is 0x59C3.
        v = w;
        const unsigned feedback = (w >> 15 ^ w >> 13 ^ w >> 12 ^ w >> 10) & 1;
        w = uint16_t(w << 1 | feedback);
    }
    return seq;
}

size_t usb2PayloadLength(const StreamFormat& f) {
    const size_t n = size_t(f.width) * f.height;
    auto roundUp = [](size_t v, size_t m) { return (v + m - 1) / m * m; };
    // For 100 samples: 102 bytes at 8 bits, 125 rounded up to 140 at 10, 150 rounded up to 168 at
    // 12, and 200 at other depths.
    switch (f.bitsPerSample) {
    case 8:
        return n + 2;
    case 10:
        return roundUp((2 * n * 5 + 7) / 8, 20);
    case 12:
        return roundUp((2 * n * 3 + 3) / 4, 24);
    default:
        return 2 * n;
    }
}

void usb2Restamp(Usb3Stream& s, uint8_t ringSlot, uint64_t timestamp, uint32_t fieldNumber) {
    uint8_t* h = s.block.data();
    // Marker 0 puts the ordinary marker back, so an edge marker has to be written after this call.
    usb2SetFieldStart(std::span<uint8_t>(h, kHeaderSize), timestamp, 0);
    h[9] = ringSlot;
    putLe32(h + 12, fieldNumber);
}

void usb2SetFieldStart(std::span<uint8_t> header, uint64_t micros, uint16_t marker) {
    if (header.size() < kHeaderSize) return;
    putLe32(header.data() + 4, cycleWord(micros));
    putLe16(header.data() + 10, marker != 0 ? marker : kMarker);
}

void usb2EncodeScrambled(Usb3Stream& s, uint8_t ringSlot, uint64_t timestamp, uint32_t fieldNumber) {
    encode(s, ringSlot, timestamp, fieldNumber, true);
}

void usb2EncodePlain(Usb3Stream& s, uint8_t ringSlot, uint64_t timestamp, uint32_t fieldNumber) {
    encode(s, ringSlot, timestamp, fieldNumber, false);
}

void usb2FillBusPattern(Usb2BusPattern& p, uint32_t packetSize, std::span<uint8_t> buffer) {
    const auto seq = scramblerSequence();
    const size_t words = packetSize / 2;
    // A damaged transfer is used up here even if it has fewer packets than damagedWords and so
    // takes fewer wrong words.
    unsigned damage = p.damagedTransfers > 0 ? p.damagedWords : 0;
    if (p.damagedTransfers > 0) --p.damagedTransfers;
    // The counter in locals: the link's pace, not the pattern's, should set the test's rate.
    const uint16_t step = p.down ? uint16_t(0xFFFF) : uint16_t(1);
    uint16_t counter = p.counter;
    for (size_t at = 0; at + packetSize <= buffer.size(); at += packetSize) {
        uint8_t* packet = buffer.data() + at;
        putLe16(packet, p.packetCounter++);
        ++p.packets;
        // Damage lands on words behind the first three of a packet, one a packet.
        const size_t damaged = damage > 0 ? 3 + (at / packetSize) % (words - 3) : 0;
        // Word 0 holds the packet count, so the second counter moves on by words - 1 a packet: 255
        // for 512 bytes.
        for (size_t j = 1; j < words; ++j) {
            putLe16(packet + 2 * j, uint16_t(counter ^ seq[j % seq.size()] ^ (j == damaged ? kDamage : 0)));
            counter = uint16_t(counter + step);
        }
        if (damaged != 0) --damage;
    }
    p.counter = counter;
    ++p.transfers;
}

} // namespace w5sim
