// A zf packet stream for tests: samples packed as the camera packs them, and packets of one
// field handed to the zf unpacking.
#pragma once

#include <cstring>
#include <memory>
#include <vector>

#include "device/camera_context.h"
#include "families/field_ring.h"
#include "families/zf/zf_unpack.h"

// Packs samples as the camera does: the high 8 bits of 16 samples, then their low bits.
inline std::vector<uint8_t> Pack(const std::vector<uint16_t>& samples, uint32_t bits) {
    std::vector<uint8_t> out;
    for (size_t g = 0; g + 16 <= samples.size(); g += 16) {
        uint64_t nibbles = 0;
        uint32_t pairs = 0;
        for (uint32_t k = 0; k < 16; ++k) {
            const uint32_t v = samples[g + k];
            out.push_back(uint8_t(v >> (bits - 8)));
            if (bits == 10) pairs |= (v & 3u) << (2 * k);
            if (bits == 12) nibbles |= uint64_t(v & 0xFu) << (4 * k);
            if (bits == 14) {
                nibbles |= uint64_t((v >> 2) & 0xFu) << (4 * k);
                pairs |= (v & 3u) << (2 * k);
            }
        }
        if (bits == 12 || bits == 14)
            for (int i = 0; i < 8; ++i) out.push_back(uint8_t(nibbles >> (8 * i)));
        if (bits == 10 || bits == 14)
            for (int i = 0; i < 4; ++i) out.push_back(uint8_t(pairs >> (8 * i)));
    }
    return out;
}

struct Stream {
    std::unique_ptr<_CAMERA> cam = std::make_unique<_CAMERA>();
    FLD* field = nullptr;
    uint32_t payload;
    uint32_t bits;

    // A field of lines × htotal samples; packets carry payload bytes each.
    Stream(uint32_t bits_, uint32_t payload_, int32_t htotal, uint32_t lines) : payload(payload_), bits(bits_) {
        cam->zf.payload = payload;
        cam->zf.lastPacket = kZfNoPacket;
        EXPECT_TRUE(ProvideFieldBlock(field, uint64_t(htotal) * 2 * lines + 256)); // slack that must stay 0
        field->xmode.mode.Htotal = htotal;
        field->xmode.transfersPerField = lines;
    }
    ~Stream() { FreeFieldBlock(field); }

    // Packet n of a packed stream (zero-filled past its end).
    int32_t send(const std::vector<uint8_t>& packed, uint32_t n, uint8_t flags = 0) {
        std::vector<uint8_t> packet(sizeof(IH) + payload);
        IH header{};
        header.packetIndex = n;
        header.flags = uint8_t(bits | flags);
        std::memcpy(packet.data(), &header, sizeof header);
        for (uint32_t i = 0; i < payload && size_t(n) * payload + i < packed.size(); ++i)
            packet[sizeof(IH) + i] = packed[size_t(n) * payload + i];
        return zf_U12_16(cam.get(), field, reinterpret_cast<IH*>(packet.data()));
    }
    uint16_t sample(size_t i) const { return field->data[i]; }
};

// Samples of a fixed scatter over the depth's range.
inline std::vector<uint16_t> Samples(size_t count, uint32_t bits) {
    std::vector<uint16_t> s(count);
    for (size_t i = 0; i < count; ++i) s[i] = uint16_t((i * 2654435761u >> 7) & ((1u << bits) - 1));
    return s;
}
