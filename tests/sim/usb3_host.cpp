/*
 * Speaks the camera's vendor protocol from the host's side. request() and requestIn() choose the
 * path by cam.tunnel: a framed command and its answer over the bulk endpoints, or a plain control
 * transfer. The flash helpers send everything through these two, so they need not know the path;
 * programming and erasing enable writing first and poll the status afterwards. The Camera carries
 * what lasts between calls, its handle and the next tunnel id, and nothing here locks it.
 */
#include "sim/usb3_host.h"

#include <cstring>

namespace simtest {
namespace {

constexpr uint32_t kMagic = 0x55335670;

void put16(std::vector<uint8_t>& v, uint16_t x) {
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
}

uint16_t get16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}

} // namespace

libusb_device_handle* openAt(libusb_context* ctx, uint16_t deviceId) {
    libusb_device** list = nullptr;
    ssize_t n = libusb_get_device_list(ctx, &list);
    libusb_device_handle* h = nullptr;
    for (ssize_t i = 0; i < n; ++i) {
        if (libusb_get_bus_number(list[i]) == deviceId >> 8 &&
            libusb_get_device_address(list[i]) == (deviceId & 0xFF)) {
            if (libusb_open(list[i], &h) != 0) h = nullptr;
            break;
        }
    }
    libusb_free_device_list(list, 1);
    // A handle that cannot claim the interface is closed here, so a null result leaves the caller
    // nothing to release.
    if (h && libusb_claim_interface(h, 0) != 0) {
        libusb_close(h);
        h = nullptr;
    }
    return h;
}

int control(libusb_device_handle* h, uint8_t bRequest, uint16_t wValue, uint16_t wIndex, uint8_t* data,
            uint16_t length, bool toHost, unsigned timeoutMs) {
    uint8_t type = uint8_t(LIBUSB_REQUEST_TYPE_VENDOR) | uint8_t(LIBUSB_RECIPIENT_DEVICE) |
                   (toHost ? uint8_t(LIBUSB_ENDPOINT_IN) : 0);
    return libusb_control_transfer(h, type, bRequest, wValue, wIndex, data, length, timeoutMs);
}

TunnelReply tunnel(Camera& cam, uint16_t direction, uint8_t bRequest, uint16_t wValue, uint16_t wIndex,
                   std::span<const uint8_t> out, uint16_t inLength, unsigned readTimeoutMs) {
    TunnelReply reply;
    uint16_t dataLength = direction == 1 ? inLength : uint16_t(out.size());
    std::vector<uint8_t> cmd(4);
    std::memcpy(cmd.data(), &kMagic, 4);
    put16(cmd, 0);
    put16(cmd, 0x3F);
    // Counts the five words after the id (10 bytes) plus the data. A 64-byte write says 74 and
    // travels as 86 bytes; a 64-byte read also says 74, though its command ends after 22.
    put16(cmd, uint16_t(dataLength + 10));
    reply.id = cam.nextId++;
    put16(cmd, reply.id);
    put16(cmd, direction);
    put16(cmd, bRequest);
    put16(cmd, wValue);
    put16(cmd, wIndex);
    put16(cmd, dataLength);
    if (direction != 1) cmd.insert(cmd.end(), out.begin(), out.end());
    int sent = 0;
    reply.error = libusb_bulk_transfer(cam.handle, 0x02, cmd.data(), int(cmd.size()), &sent, 1000);
    if (reply.error) return reply;
    // One full bulk packet at the camera's speed. Each answer is taken in a single read, so its
    // data can be at most 12 bytes less than this.
    std::vector<uint8_t> buf(cam.superSpeed ? 1024 : 512);
    // Four pending answers in a row end the exchange with error 0, status 0x88 and no data.
    for (int attempt = 0; attempt < 4; ++attempt) {
        int got = 0;
        reply.error =
            libusb_bulk_transfer(cam.handle, 0x82, buf.data(), int(buf.size()), &got, readTimeoutMs);
        if (reply.error) return reply;
        // The length is tested first so that the header fields read are ones that arrived. An
        // answer with another id, such as one left from an exchange that timed out, is an error
        // and is not skipped.
        if (got < 12 || std::memcmp(buf.data(), &kMagic, 4) != 0 || get16(&buf[6]) != 0x3F ||
            get16(&buf[10]) != reply.id) {
            reply.error = LIBUSB_ERROR_IO;
            return reply;
        }
        reply.status = get16(&buf[4]);
        uint16_t length = get16(&buf[8]);
        // In a pending answer the length field holds a wait, not a byte count; it is recorded and
        // not slept on.
        if (reply.status == 0x88) {
            ++reply.pendingAnswers;
            reply.pendingWaits.push_back(length);
            continue;
        }
        // Clipped to what arrived: 20 bytes received with a length of 64 give 8 bytes of data.
        reply.data.assign(buf.begin() + 12, buf.begin() + 12 + std::min<int>(length, got - 12));
        return reply;
    }
    return reply;
}

bool request(Camera& cam, uint8_t bRequest, uint16_t wValue, uint16_t wIndex, std::span<const uint8_t> out) {
    if (cam.tunnel) {
        TunnelReply r = tunnel(cam, 0, bRequest, wValue, wIndex, out, 0);
        return r.error == 0 && r.status != 0x8A;
    }
    uint8_t zero = 0;
    std::vector<uint8_t> data(out.begin(), out.end());
    // Without data the control path still sends one zero byte, while the tunnel sends a data
    // length of 0.
    if (data.empty()) return control(cam.handle, bRequest, wValue, wIndex, &zero, 1, false) >= 0;
    return control(cam.handle, bRequest, wValue, wIndex, data.data(), uint16_t(data.size()), false) >= 0;
}

bool requestIn(Camera& cam, uint8_t bRequest, uint16_t wValue, uint16_t wIndex, std::vector<uint8_t>& in,
               uint16_t length) {
    if (cam.tunnel) {
        TunnelReply r = tunnel(cam, 1, bRequest, wValue, wIndex, {}, length);
        in = r.data;
        return r.error == 0 && r.status != 0x8A;
    }
    in.assign(length, 0);
    int n = control(cam.handle, bRequest, wValue, wIndex, in.data(), length, true);
    // On failure `in` keeps its full length, so callers must go by the result and not by the size.
    if (n < 0) return false;
    in.resize(size_t(n));
    return true;
}

bool flashCommand(Camera& cam, std::span<const uint8_t> command, std::vector<uint8_t>* in,
                  uint16_t inLength) {
    bool ok = request(cam, 0xBA, 0, 0, {}) && request(cam, 0xB0, 0, 0, command);
    if (ok && in) ok = requestIn(cam, 0xB1, 0, 0, *in, inLength);
    // The deselect stands left of && so that it is sent even after a failed step; swapped, a
    // failure would leave the chip selected.
    return request(cam, 0xB9, 0, 0, {}) && ok;
}

uint8_t flashStatus(Camera& cam) {
    std::vector<uint8_t> in;
    const uint8_t readStatus[] = {0x05};
    return flashCommand(cam, readStatus, &in, 1) && in.size() == 1 ? in[0] : 0xEE;
}

namespace {
int pollUntilReady(Camera& cam) {
    for (int polls = 1; polls <= 300; ++polls) {
        uint8_t s = flashStatus(cam);
        // Must come before the busy test: 0xEE has bit 0 clear and would pass for ready.
        if (s == 0xEE) return -1;
        if (!(s & 1)) return polls;
    }
    return -1;
}
// The address goes high byte first and keeps 24 bits: 0x012345 becomes 01 23 45.
std::vector<uint8_t> withAddress(uint8_t opcode, uint32_t address) {
    return {opcode, uint8_t(address >> 16), uint8_t(address >> 8), uint8_t(address)};
}
} // namespace

int flashProgram(Camera& cam, uint32_t address, std::span<const uint8_t> data) {
    const uint8_t writeEnable[] = {0x06};
    std::vector<uint8_t> cmd = withAddress(0x02, address);
    cmd.insert(cmd.end(), data.begin(), data.end());
    // Write enable needs a select and deselect of its own, as NOR flash latches it on the
    // deselect. The data is not split, so the caller keeps it within one page.
    if (!flashCommand(cam, writeEnable) || !flashCommand(cam, cmd)) return -1;
    return pollUntilReady(cam);
}

int flashEraseSector(Camera& cam, uint32_t address) {
    const uint8_t writeEnable[] = {0x06};
    if (!flashCommand(cam, writeEnable) || !flashCommand(cam, withAddress(0xD8, address))) return -1;
    return pollUntilReady(cam);
}

std::vector<uint8_t> flashReadGeneric(Camera& cam, uint32_t address, uint16_t length) {
    std::vector<uint8_t> in;
    if (!flashCommand(cam, withAddress(0x03, address), &in, length)) in.clear();
    return in;
}

std::vector<uint8_t> flashReadCommand(Camera& cam, uint32_t address, uint16_t length) {
    std::vector<uint8_t> word = withAddress(0x03, address);
    // The length of the command in bits: opcode and address are 4 bytes, 32 bits.
    const uint8_t bits[] = {32, 0, 0, 0};
    word.insert(word.end(), bits, bits + 4);
    std::vector<uint8_t> in;
    if (!request(cam, 0xE4, 0, 0, word) || !requestIn(cam, 0xE6, 0, 0, in, length)) in.clear();
    return in;
}

} // namespace simtest
