// A za camera without a camera: the context's records and packet sizes, a device handle on the
// field ring, fields built from a sample function, and the camera's packing of 12-bit pixels.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "device/device_handle.h"
#include "families/field_ring.h"
#include "families/za/za_stream.h"
#include "ring_fixture.h"

namespace zatest {

constexpr uint32_t kPacketBytes = 4640, kHeaderBytes = 32;
constexpr uint32_t kPacketPixels = (kPacketBytes - kHeaderBytes) * 8 / 12; // 3072

// A mode record of L samples per line, M lines per field and f fields.
inline ZaModeRecord Record(int32_t L, int32_t M, int32_t fields, int32_t readout = 0) {
    ZaModeRecord r{};
    r.exposure = 0.01;
    r.mode = 1;
    r.width = L;
    r.height = M * fields;
    r.binX = r.binY = r.swBinY = 1;
    r.fields = fields;
    r.bitsPerPixel = r.bitsPerSample = 12;
    r.readout = readout;
    r.lineLength = L;
    r.lines = M;
    r.binX2 = 1;
    return r;
}

// Pixel i of a field's pixel stream (left to right, line by line).
using Scene = std::function<uint16_t(uint64_t i)>;

// The camera's packing: 16 pixels into 24 bytes, the high eight bits of pixel 2k in byte 2k,
// of pixel 2k+1 in byte 2k+1, their low four bits in the two nibbles of byte 16 + k.
inline void Pack16(const uint16_t* p, uint8_t* out) {
    for (int k = 0; k < 8; ++k) {
        out[2 * k] = uint8_t(p[2 * k] >> 4);
        out[2 * k + 1] = uint8_t(p[2 * k + 1] >> 4);
        out[16 + k] = uint8_t((p[2 * k] & 0x0F) | (p[2 * k + 1] & 0x0F) << 4);
    }
}

// Packet n of a field of the scene: header, 24 unread bytes, payload.
inline std::vector<uint8_t> Packet(uint32_t n, uint16_t field, uint8_t flags, const Scene& scene) {
    std::vector<uint8_t> p(kPacketBytes, 0xEE);
    std::memcpy(p.data(), &n, 4);
    std::memcpy(p.data() + 4, &field, 2);
    p[6] = flags;
    for (uint32_t g = 0; g < kPacketPixels / 16; ++g) {
        uint16_t pixels[16];
        for (uint32_t k = 0; k < 16; ++k) pixels[k] = uint16_t(scene(uint64_t{n} * kPacketPixels + 16 * g + k) & 0xFFF);
        Pack16(pixels, p.data() + kHeaderBytes + 24 * g);
    }
    return p;
}

// Sample (line, column) of a field block in the two-halves layout.
inline uint16_t At(const uint16_t* data, uint32_t L, uint32_t line, uint32_t column) {
    return data[uint64_t{line} * L + (column & 1) * (L / 2) + column / 2];
}

struct ZaFixture : RingFixture {
    DeviceHandle* h = NewDeviceHandle();

    ZaFixture() : RingFixture(FAMILY_ZA, kZaFieldSlots) {
        h->signature = kHandleSignature;
        h->link = &link;
        h->camera = cam.get();
        cam->za.packetBytes = kPacketBytes;
        cam->za.headerBytes = kHeaderBytes;
    }
    ~ZaFixture() {
        for (FLD*& f : blocks) FreeFieldBlock(f);
        CloseDeviceHandle(h);
    }

    // A field block of the record whose line l, column c holds scene(l * L + c).
    FLD* Field(const ZaModeRecord& r, int32_t number, const Scene& scene) {
        const uint64_t bytes = ZaFieldBytes(r);
        EXPECT_TRUE(ProvideFieldBlock(blocks.emplace_back(nullptr), bytes));
        FLD* f = blocks.back();
        ZaModeRecord copy = r;
        copy.fieldNumber = number;
        SetFieldRecord(*f, copy);
        f->fieldNumber = number;
        const uint32_t L = uint32_t(r.lineLength);
        for (uint32_t l = 0; l < uint32_t(r.lines); ++l)
            for (uint32_t c = 0; c < L; ++c)
                f->data[uint64_t{l} * L + (c & 1) * (L / 2) + c / 2] = scene(uint64_t{l} * L + c);
        return f;
    }
    std::vector<FLD*> blocks;
};

} // namespace zatest
