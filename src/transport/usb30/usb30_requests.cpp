#include "transport/usb30/usb30_requests.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <span>

#include "platform/trace.h"
#include "transport/usb/usb_device_lock.h"
#include "transport/usb30/usb30_device.h"
#include "transport/usb30/usb30_protocol.h"

using namespace usb30;

namespace {

constexpr unsigned kTimeoutMs = 1000;
constexpr int kAnswerReads = 4;

// Request id of the next tunnel command, shared by all cameras of the process.
std::atomic<uint16_t> req_id{0};

size_t TunnelLimit(const Usb30Device& d) {
    return d.notSuperSpeed ? kTunnelLimitHighSpeed : kTunnelLimitSuperSpeed;
}

// Data bytes that a command may carry, or ask for: an answer is read as one packet of the
// bus, so a longer one would come back cut short, its rest left for the next exchange.
size_t DataLimit(const Usb30Device& d, uint16_t direction) {
    return direction == kDeviceToHost ? MaxPacketSize(d) - sizeof(TunnelAnswer) : TunnelLimit(d);
}

bool Opened(const Usb30Device& d) {
    if (d.usb != NoUsbHandle() && d.usb != nullptr) return true;
    W5_TRACE(4, "VrReq: no opened device!\r\n");
    return false;
}

bool DataPresent(const void* data, int length) {
    if (length == 0 || data != nullptr) return true;
    W5_TRACE(4, "VrReq: length is non-zero with NULL buffer!\r\n");
    return false;
}

// Where the data of a final answer goes.
struct AnswerSink {
    uint8_t* buffer;
    size_t size;
    bool onlyWhole; // copy nothing unless the whole answer fits
};

// Sends one command and reads its answers. True when the camera answered "done" (or, in the
// last read, "pending").
bool Exchange(Usb30Device& d, uint8_t bRequest, uint16_t wValue, uint16_t wIndex, uint16_t direction,
              std::span<const uint8_t> out, uint16_t wLength, AnswerSink sink) {
    std::array<uint8_t, sizeof(TunnelCommand) + kTunnelLimitSuperSpeed> packet{};
    const uint16_t id = req_id.load();
    TunnelCommand command{kTunnelMagic, 0,         kTunnelTag, uint16_t(wLength + kTunnelRequestBlock),
                          id,           direction, bRequest,   wValue,
                          wIndex,       wLength};
    std::memcpy(packet.data(), &command, sizeof command);
    std::copy(out.begin(), out.end(), packet.begin() + sizeof command);
    int sent = 0;
    int result = libusb_bulk_transfer(d.usb, kEpTunnelOut, packet.data(), int(sizeof command + out.size()),
                                      &sent, kTimeoutMs);
    if (result == LIBUSB_ERROR_TIMEOUT) {
        W5_TRACE(3, "u3VrReq write timeout\n");
        return false;
    }
    if (result != LIBUSB_SUCCESS) {
        W5_TRACE(3, "u3VrReq couldn't write command\n");
        return false;
    }

    std::array<uint8_t, kMaxPacketSuperSpeed> answer;
    const int answerSize = int(MaxPacketSize(d));
    unsigned waitMs = kTimeoutMs;
    bool ok = false;
    for (int read = 0; read < kAnswerReads; ++read) {
        int received = 0;
        result = libusb_bulk_transfer(d.usb, kEpTunnelIn, answer.data(), answerSize, &received, waitMs);
        if (result == LIBUSB_ERROR_TIMEOUT) {
            W5_TRACE(3, "u3VrReq timeout\n");
            ok = false;
            waitMs = kTimeoutMs;
            continue;
        }
        if (result != LIBUSB_SUCCESS) {
            W5_TRACE(3, "u3VrReq coudn't read ack\n");
            ok = false;
            continue;
        }
        TunnelAnswer a{};
        if (size_t(received) >= sizeof a) std::memcpy(&a, answer.data(), sizeof a);
        if (a.magic != kTunnelMagic || a.id != id || a.tag != kTunnelTag) {
            W5_TRACE(3, "VRN u3VrReq bad ack %d!=%d %d!=%d %d!=%d\n", int(a.magic), int(kTunnelMagic), a.id,
                     id, a.tag, kTunnelTag);
            ok = false;
            waitMs = kTimeoutMs;
            continue;
        }
        if (a.status == kAnswerPending) {
            W5_TRACE(3, "u3VrReq received pending %dms\n", a.length);
            ok = true;
            waitMs = std::max<unsigned>(a.length, 1); // 0 would wait for ever
            continue;
        }
        if (a.status == kAnswerFailed) return false;
        // Only the bytes that arrived, and never more than the caller's buffer.
        size_t n = std::min<size_t>(a.length, size_t(received) - sizeof a);
        if (sink.buffer != nullptr && !(sink.onlyWhole && n > sink.size))
            std::memcpy(sink.buffer, answer.data() + sizeof a, std::min(n, sink.size));
        return true;
    }
    return ok;
}

// The length check, the lock and the request id around one exchange.
int Tunnel(Usb30Device& d, uint8_t bRequest, uint16_t wValue, uint16_t wIndex, uint16_t direction,
           std::span<const uint8_t> out, uint16_t wLength, AnswerSink sink, bool lock) {
    if (wLength > DataLimit(d, direction) || !Opened(d)) return 1;
    UsbDeviceLock guard(d.lock, lock);
    if (guard.failed()) return 1;
    bool ok = Exchange(d, bRequest, wValue, wIndex, direction, out, wLength, sink);
    ++req_id;
    return ok ? 0 : 1;
}

} // namespace

int u3VrReq(Usb30Device& d, uint8_t bRequest, uint16_t wValue, uint16_t wIndex, void* data, int length,
            bool out, bool lock) {
    if (d.bulkCommands) return u3VrReqBulk(d, bRequest, wValue, wIndex, data, length, out, lock);
    return u3VrReqControl(d, bRequest, wValue, wIndex, data, length, out, lock);
}

int u3VrReqControl(Usb30Device& d, uint8_t bRequest, uint16_t wValue, uint16_t wIndex, void* data, int length,
                   bool out, bool lock) {
    if (length < 0 || length > 0xFFFF || !DataPresent(data, length) || !Opened(d)) return 1;
    UsbDeviceLock guard(d.lock, lock);
    if (guard.failed()) return 1;
    uint8_t zero = 0;
    auto* bytes = static_cast<uint8_t*>(data);
    if (bytes == nullptr) {
        bytes = &zero;
        length = 1;
    }
    const uint8_t type = uint8_t(LIBUSB_REQUEST_TYPE_VENDOR) | uint8_t(LIBUSB_RECIPIENT_DEVICE) |
                         uint8_t(out ? LIBUSB_ENDPOINT_OUT : LIBUSB_ENDPOINT_IN);
    int result =
        libusb_control_transfer(d.usb, type, bRequest, wValue, wIndex, bytes, uint16_t(length), kTimeoutMs);
    return result < 0 ? 1 : 0;
}

int u3VrReqBulk(Usb30Device& d, uint8_t bRequest, uint16_t wValue, uint16_t wIndex, void* data, int length,
                bool out, bool lock) {
    if (length < 0 || length > 0xFFFF || !DataPresent(data, length)) return 1;
    auto* bytes = static_cast<uint8_t*>(data);
    if (out) {
        std::span<const uint8_t> payload(bytes, bytes ? size_t(length) : 0);
        return Tunnel(d, bRequest, wValue, wIndex, kHostToDevice, payload, uint16_t(length), {}, lock);
    }
    return Tunnel(d, bRequest, wValue, wIndex, kDeviceToHost, {}, uint16_t(length),
                  {bytes, size_t(length), false}, lock);
}

int u3VrReqBulkBid(Usb30Device& d, uint8_t bRequest, uint16_t wValue, uint16_t wIndex, const void* outData,
                   uint32_t outLength, void* in, int inSize, bool lock) {
    if (outLength > 0xFFFF || inSize < 0 || !DataPresent(outData, int(outLength != 0)) ||
        !DataPresent(in, inSize))
        return 1;
    std::span<const uint8_t> payload(static_cast<const uint8_t*>(outData), outData ? outLength : 0);
    return Tunnel(d, bRequest, wValue, wIndex, kBothWays, payload, uint16_t(outLength),
                  {static_cast<uint8_t*>(in), size_t(inSize), true}, lock);
}
