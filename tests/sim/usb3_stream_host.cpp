/*
 * Starts and stops a camera's video stream through FPGA register writes, reads a field's block
 * from the bulk endpoint and takes it apart into header, samples and trailer. A test calls
 * streamOn, then readField, then parseField on the block. The last two must get the same
 * FieldLayout, since it sets both how many bytes are read and where the trailer is looked for.
 */
#include "sim/usb3_stream_host.h"

namespace simtest {
namespace {

uint16_t get16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}
uint32_t get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Works for multiples that are no power of two, such as the 20, 24 and 28 used below.
size_t roundUp(size_t n, size_t to) {
    return (n + to - 1) / to * to;
}

// Grouped packing: 16 samples' high 8 bits, then their low bits (2-bit fields, nibbles, or both).
std::vector<uint16_t> unpackGrouped(std::span<const uint8_t> data, unsigned bits, size_t count) {
    // A group is 20, 24 or 28 bytes for 10, 12 or 14 bits. Only whole groups are read, so data
    // that is too short gives fewer than count samples.
    std::vector<uint16_t> out;
    size_t group = 16 * bits / 8;
    for (size_t g = 0; out.size() < count && (g + 1) * group <= data.size(); ++g) {
        const uint8_t* p = data.data() + g * group;
        for (size_t i = 0; i < 16 && out.size() < count; ++i) {
            // For 10 bits, sample 5 has its high bits in p[5] and its low two in bits 2 and 3 of
            // p[17].
            unsigned v = unsigned(p[i]) << (bits - 8);
            if (bits == 10) v |= p[16 + i / 4] >> (2 * (i % 4)) & 3;
            if (bits == 12) v |= p[16 + i / 2] >> (4 * (i % 2)) & 0xF;
            if (bits == 14)
                v |= (p[16 + i / 2] >> (4 * (i % 2)) & 0xF) << 2 | (p[24 + i / 4] >> (2 * (i % 4)) & 3);
            out.push_back(uint16_t(v));
        }
    }
    return out;
}

} // namespace

bool writeFpga(Camera& cam, uint8_t address, uint16_t value) {
    const uint8_t frame[] = {uint8_t(address | 0x80), uint8_t(value >> 8), uint8_t(value)};
    return request(cam, 0xBC, 0, 0, {}) && request(cam, 0xB0, 0, 0, frame) && request(cam, 0xBB, 0, 0, {});
}

bool streamOn(Camera& cam, uint8_t slot, uint8_t format) {
    return writeFpga(cam, 8, uint16_t(slot << 8 | format)) && request(cam, 0xD0, 0, 0, {}) &&
           writeFpga(cam, 2, 91) && writeFpga(cam, 4, 2);
}

// Undoes streamOn in reverse order, with the controller's stream stopped last.
bool streamOff(Camera& cam) {
    return writeFpga(cam, 4, 0) && writeFpga(cam, 2, 0) && request(cam, 0xD1, 0, 0, {});
}

size_t FieldLayout::payload() const {
    // Twenty packed 10-bit samples are 40 bytes as words, 25 after packing and 40 again once
    // padded to two whole groups.
    size_t length = size_t(width) * height * (bits == 8 && !words ? 1 : 2);
    if (packed && bits == 10) return roundUp(length * 5 / 8, 20);
    if (packed && bits == 12) return roundUp(length * 3 / 4, 24);
    if (packed && bits == 14) return roundUp(length * 7 / 8, 28);
    return length;
}

// The block must hold the 16-byte header, the padded payload and the two trailer bytes; its length
// is not checked here.
Field parseField(std::span<const uint8_t> b, const FieldLayout& layout) {
    Field f;
    f.firstWord = get16(&b[0]);
    f.levels = get16(&b[2]);
    f.timestamp = get32(&b[4]);
    f.flags = b[8];
    f.slot = b[9];
    f.marker = get16(&b[10]);
    f.number = get32(&b[12]);
    std::span<const uint8_t> payload = b.subspan(16, layout.payload());
    f.trailer = get16(&b[16 + payload.size()]);
    size_t count = size_t(layout.width) * layout.height;
    if (layout.packed && layout.bits != 8) {
        f.samples = unpackGrouped(payload, layout.bits, count);
    } else {
        for (size_t i = 0; i < count; ++i)
            f.samples.push_back(layout.bits == 8 && !layout.words ? payload[i] : get16(&payload[2 * i]));
    }
    return f;
}

int readField(Camera& cam, const FieldLayout& layout, int transferSize, std::vector<uint8_t>& block,
              std::vector<int>& sizes, unsigned timeoutMs) {
    block.clear();
    sizes.clear();
    std::vector<uint8_t> buffer(static_cast<size_t>(transferSize));
    // The timeout holds for each transfer, not for the field. On an error, block and sizes keep
    // what came before it.
    while (block.size() < layout.block()) {
        int got = 0;
        int error =
            libusb_bulk_transfer(cam.handle, kStreamEndpoint, buffer.data(), transferSize, &got, timeoutMs);
        if (error) return error;
        sizes.push_back(got);
        block.insert(block.end(), buffer.begin(), buffer.begin() + got);
    }
    return 0;
}

} // namespace simtest
