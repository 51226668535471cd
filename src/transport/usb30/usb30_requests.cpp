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
// Answers to other commands that one exchange reads past: those a process that died in the
// middle of an exchange left behind, and late ones to this process's commands that timed out.
constexpr int kStaleAnswers = 64;
// How long the answer endpoint may stay silent before nothing more is left in it.
constexpr unsigned kDrainWaitMs = 50;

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

// Sends a command and the data it carries. False when the transfer failed.
bool SendCommand(Usb30Device& d, const TunnelCommand& command, std::span<const uint8_t> out) {
    std::array<uint8_t, sizeof(TunnelCommand) + kTunnelLimitSuperSpeed> packet{};
    std::memcpy(packet.data(), &command, sizeof command);
    std::copy(out.begin(), out.end(), packet.begin() + sizeof command);
    int sent = 0;
    const int result = libusb_bulk_transfer(d.usb, kEpTunnelOut, packet.data(),
                                            int(sizeof command + out.size()), &sent, kTimeoutMs);
    if (result == LIBUSB_ERROR_TIMEOUT) {
        W5_TRACE(3, "u3VrReq write timeout\n");
        return false;
    }
    if (result != LIBUSB_SUCCESS) {
        W5_TRACE(3, "u3VrReq couldn't write command\n");
        return false;
    }
    return true;
}

// What one read of the answer endpoint brought.
enum class Answer {
    Lost,    // nothing, or nothing that reads as an answer: read again
    Stale,   // an answer to another command: read again, without counting it as an attempt
    Pending, // the camera is still at it: read again after the time it named
    Failed,
    Done, // its data, as far as it fits, is in the sink
};

// Reads one answer to command id within waitMs, and sets the wait of the next read.
Answer ReadAnswer(Usb30Device& d, uint16_t id, AnswerSink sink, unsigned& waitMs) {
    std::array<uint8_t, kMaxPacketSuperSpeed> answer;
    int received = 0;
    const int result =
        libusb_bulk_transfer(d.usb, kEpTunnelIn, answer.data(), int(MaxPacketSize(d)), &received, waitMs);
    if (result == LIBUSB_ERROR_TIMEOUT) {
        W5_TRACE(3, "u3VrReq timeout\n");
        waitMs = kTimeoutMs;
        return Answer::Lost;
    }
    if (result != LIBUSB_SUCCESS) {
        W5_TRACE(3, "u3VrReq coudn't read ack\n");
        return Answer::Lost;
    }
    TunnelAnswer a{};
    if (size_t(received) >= sizeof a) std::memcpy(&a, answer.data(), sizeof a);
    if (a.magic != kTunnelMagic || a.id != id || a.tag != kTunnelTag) {
        W5_TRACE(3, "VRN u3VrReq bad ack %d!=%d %d!=%d %d!=%d\n", int(a.magic), int(kTunnelMagic), a.id, id,
                 a.tag, kTunnelTag);
        waitMs = kTimeoutMs;
        return a.magic == kTunnelMagic && a.tag == kTunnelTag ? Answer::Stale : Answer::Lost;
    }
    if (a.status == kAnswerPending) {
        W5_TRACE(3, "u3VrReq received pending %dms\n", a.length);
        waitMs = std::max<unsigned>(a.length, 1); // 0 would wait for ever
        return Answer::Pending;
    }
    if (a.status == kAnswerFailed) return Answer::Failed;
    // Only the bytes that arrived, and never more than the caller's buffer.
    const size_t n = std::min<size_t>(a.length, size_t(received) - sizeof a);
    if (sink.buffer != nullptr && !(sink.onlyWhole && n > sink.size))
        std::memcpy(sink.buffer, answer.data() + sizeof a, std::min(n, sink.size));
    return Answer::Done;
}

// Sends one command and reads its answers. True when the camera answered "done" (or, in the
// last read, "pending").
bool Exchange(Usb30Device& d, uint8_t bRequest, uint16_t wValue, uint16_t wIndex, uint16_t direction,
              std::span<const uint8_t> out, uint16_t wLength, AnswerSink sink) {
    const uint16_t id = req_id.load();
    const TunnelCommand command{kTunnelMagic, 0,         kTunnelTag, uint16_t(wLength + kTunnelRequestBlock),
                                id,           direction, bRequest,   wValue,
                                wIndex,       wLength};
    if (!SendCommand(d, command, out)) return false;
    unsigned waitMs = kTimeoutMs;
    Answer last = Answer::Lost;
    int stale = 0;
    for (int read = 0; read < kAnswerReads && last != Answer::Done && last != Answer::Failed;) {
        last = ReadAnswer(d, id, sink, waitMs);
        if (last != Answer::Stale || ++stale > kStaleAnswers) ++read;
    }
    return last == Answer::Done || last == Answer::Pending;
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

int u3DrainAnswers(Usb30Device& d) {
    if (!Opened(d)) return 0;
    UsbDeviceLock guard(d.lock, true);
    if (guard.failed()) return 0;
    std::array<uint8_t, kMaxPacketSuperSpeed> answer;
    int drained = 0;
    for (; drained < kStaleAnswers; ++drained) {
        int received = 0;
        if (libusb_bulk_transfer(d.usb, kEpTunnelIn, answer.data(), int(MaxPacketSize(d)), &received,
                                 kDrainWaitMs) != LIBUSB_SUCCESS)
            break;
    }
    if (drained > 0) W5_TRACE(3, "u3VrReq %d stale answers drained\n", drained);
    return drained;
}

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
