#include "usb/usbdevfs_port.h"

#include "usb/client_memory.h"
#include "usb/ready_notice.h"
#include "usb/usb3_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <linux/usb/ch9.h>
#include <linux/usbdevice_fs.h>

namespace w5sim {
namespace {

// As an xHCI or EHCI host reports them. Scatter-gather lets libusb send a bulk transfer as one
// URB; without it libusb splits transfers into 16 KiB URBs chained by "bulk continuation", whose
// rest the kernel cancels at a short packet, which this port does not model.
constexpr uint32_t kCapabilities = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION |
                                   USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_REAP_AFTER_DISCONNECT |
                                   USBDEVFS_CAP_BULK_SCATTER_GATHER;

void complete(UMockdevIoctlClient* client, long result, int error) {
    umockdev_ioctl_client_complete(client, result, error);
}

// The pointer an ioctl passed (umockdev's argument holds its value).
uintptr_t pointerArgument(UMockdevIoctlClient* client) {
    const UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    gulong address = 0;
    std::memcpy(&address, arg->data, std::min<size_t>(sizeof address, size_t(std::max(arg->data_len, 0))));
    return uintptr_t(address);
}

std::span<uint8_t> bytesOf(usbdevfs_urb& urb) {
    return {reinterpret_cast<uint8_t*>(&urb), sizeof urb};
}
std::span<const uint8_t> bytesOf(const usbdevfs_urb& urb) {
    return {reinterpret_cast<const uint8_t*>(&urb), sizeof urb};
}

// Hands a finished URB back: its status and length into the host's URB, its address through
// the pointer the reaper passed.
void deliver(UMockdevIoctlClient* client, PendingUrb& p) {
    const uintptr_t address = p.address;
    const bool written =
        writeClientMemory(p.process, p.address, bytesOf(p.urb)) &&
        writeClientMemory(p.process, pointerArgument(client), {reinterpret_cast<const uint8_t*>(&address), sizeof address});
    complete(client, written ? 0 : -1, written ? 0 : EFAULT);
}

// Puts an address into a host's pipe (ready_notice.h). The pipe holds 8192 of them, more URBs
// than a host can have finished and not reaped (each is one it submitted); a host that closed
// its end is gone, and its URBs with it.
void sendToPipe(int pipe, ReapedUrb address) {
    [[maybe_unused]] const ssize_t written = write(pipe, &address, sizeof address);
}

// Hands a finished URB to a host with a ready notice: its status and length into the host's URB,
// then its address into the pipe, where the host's reap takes it. False for a host without the
// notice, which reaps through umockdev.
bool handOver(const UsbdevfsPort& port, const PendingUrb& p) {
    auto notice = port.readyNotices.find(p.client);
    if (notice == port.readyNotices.end()) return false;
    if (writeClientMemory(p.process, p.address, bytesOf(p.urb))) sendToPipe(notice->second, p.address);
    return true;
}

void forgetReadyNotice(UsbdevfsPort& port, UMockdevIoctlClient* client) {
    auto notice = port.readyNotices.find(client);
    if (notice != port.readyNotices.end()) {
        close(notice->second);
        port.readyNotices.erase(notice);
    }
    // Its server closes the channel once it sees the end.
    auto channel = port.submitChannels.find(client);
    if (channel != port.submitChannels.end()) {
        shutdown(channel->second, SHUT_RDWR);
        port.submitChannels.erase(channel);
    }
}

void finish(UsbdevfsPort& port, PendingUrb p, int status, int actual) {
    p.urb.status = status;
    p.urb.actual_length = actual;
    auto reaper = std::find(port.blockedReapers.begin(), port.blockedReapers.end(), p.client);
    if (reaper != port.blockedReapers.end()) {
        port.blockedReapers.erase(reaper);
        deliver(p.client, p);
        g_object_unref(p.client); // the reaper's reference
        g_object_unref(p.client); // the URB's
        return;
    }
    if (handOver(port, p)) {
        g_object_unref(p.client); // the URB's
        return;
    }
    UMockdevIoctlClient* client = p.client;
    port.reapable[client].push_back(std::move(p));
}

// Puts received data into the URB's buffer from `offset` on; false when the write fails (the client is gone).
bool putIn(const PendingUrb& p, size_t offset, const uint8_t* data, size_t n) {
    return n == 0 || writeClientMemory(p.process, reinterpret_cast<uintptr_t>(p.urb.buffer) + offset, {data, n});
}

// Completes a bulk IN URB from one queued transfer; too much data overflows the URB as a babble would.
void finishIn(UsbdevfsPort& port, PendingUrb p, const std::vector<uint8_t>& data) {
    int room = p.urb.buffer_length;
    int n = std::min<int>(room, int(data.size()));
    if (!putIn(p, 0, data.data(), size_t(std::max(n, 0)))) {
        finish(port, std::move(p), -ESHUTDOWN, 0);
        return;
    }
    finish(port, std::move(p), int(data.size()) > room ? -EOVERFLOW : 0, n);
}

// The process whose memory a client's requests point into: the one its ready notice named, or
// for a host without the notice's preload the one found holding the URB it submits (resolved
// through umockdev once).
pid_t clientProcess(UsbdevfsPort& port, UMockdevIoctlClient* client) {
    pid_t& known = port.clientProcesses[client];
    if (known != 0) return known;
    UMockdevIoctlData* urb =
        umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, sizeof(usbdevfs_urb), nullptr);
    if (!urb) return 0;
    known = clientProcessOf({urb->data, sizeof(usbdevfs_urb)}, uintptr_t(urb->client_addr));
    g_object_unref(urb);
    return known;
}

bool hasEndpoint(const UsbdevfsPort& port, uint8_t endpoint) {
    return std::find(port.endpoints.begin(), port.endpoints.end(), endpoint) != port.endpoints.end();
}

// Standard requests the kernel would not answer from its cache.
Reply standardRequest(const UsbdevfsPort& port, const SetupPacket& s, std::vector<uint8_t>& in) {
    if (s.bRequest == USB_REQ_GET_DESCRIPTOR && (s.bmRequestType & USB_DIR_IN)) {
        uint8_t type = uint8_t(s.wValue >> 8);
        const std::vector<uint8_t>& d = port.descriptors;
        if (type == USB_DT_DEVICE) {
            in.assign(d.begin(), d.begin() + 18);
            return Reply::Ack;
        }
        if (type == USB_DT_CONFIG && (s.wValue & 0xFF) == 0) {
            in.assign(d.begin() + 18, d.end());
            return Reply::Ack;
        }
        return Reply::Stall;
    }
    if (s.bRequest == USB_REQ_GET_CONFIGURATION) {
        in.assign(1, 1);
        return Reply::Ack;
    }
    if (s.bRequest == USB_REQ_GET_INTERFACE && s.wIndex == 0) {
        in.assign(1, port.alternate);
        return Reply::Ack;
    }
    if (s.bRequest == USB_REQ_GET_STATUS) {
        in.assign(2, 0);
        return Reply::Ack;
    }
    if (s.bRequest == USB_REQ_CLEAR_FEATURE || s.bRequest == USB_REQ_SET_CONFIGURATION) return Reply::Ack;
    return Reply::Stall;
}

void submitControl(UsbdevfsPort& port, PendingUrb p) {
    if (p.buffer.size() < 8) {
        finish(port, std::move(p), -EINVAL, 0);
        return;
    }
    const uint8_t* buf = p.buffer.data();
    SetupPacket s{buf[0], buf[1], uint16_t(buf[2] | buf[3] << 8), uint16_t(buf[4] | buf[5] << 8),
                  uint16_t(buf[6] | buf[7] << 8)};
    uint16_t room = uint16_t(std::min<size_t>(s.wLength, p.buffer.size() - 8));
    std::vector<uint8_t> in;
    bool toHost = s.bmRequestType & USB_DIR_IN;
    std::span<const uint8_t> out =
        toHost ? std::span<const uint8_t>() : std::span<const uint8_t>(buf + 8, room);
    Reply r = (s.bmRequestType & USB_TYPE_MASK) == USB_TYPE_STANDARD
                  ? standardRequest(port, s, in)
                  : port.ops.control(port.ops.self, s, out, in);
    if (port.gone) {
        finish(port, std::move(p), -ESHUTDOWN, 0); // unplugged while it ran
        return;
    }
    if (r == Reply::NoAnswer) {
        port.waiting.push_back(std::move(p));
        return;
    }
    if (r == Reply::Stall) {
        finish(port, std::move(p), -EPIPE, 0);
        return;
    }
    int n = toHost ? std::min<int>(room, int(in.size())) : room;
    if (toHost && !putIn(p, 8, in.data(), size_t(n))) {
        finish(port, std::move(p), -ESHUTDOWN, 0);
        return;
    }
    finish(port, std::move(p), 0, n);
}

void submitBulk(UsbdevfsPort& port, PendingUrb p) {
    const uint8_t endpoint = p.urb.endpoint;
    if (endpoint & USB_DIR_IN) {
        port.waiting.push_back(std::move(p));
        portServeIn(port, endpoint);
        return;
    }
    Reply r = port.ops.bulkOut(port.ops.self, endpoint, p.buffer);
    const int length = p.urb.buffer_length;
    if (port.gone) {
        finish(port, std::move(p), -ESHUTDOWN, 0);
    } else if (r == Reply::NoAnswer) {
        port.waiting.push_back(std::move(p));
    } else {
        finish(port, std::move(p), r == Reply::Stall ? -EPIPE : 0, r == Reply::Stall ? 0 : length);
    }
}

// The model's answer with a length only to a bulk IN transfer that comes next on its endpoint:
// false when it gives none.
bool lengthOnly(UsbdevfsPort& port, const usbdevfs_urb& urb, size_t& length) {
    const uint8_t endpoint = urb.endpoint;
    if (!port.ops.bulkInLength || !(endpoint & USB_DIR_IN) || urb.buffer_length <= 0 ||
        port.halted.count(endpoint) || !port.in[endpoint].empty())
        return false;
    length = 0;
    if (port.ops.bulkInLength(port.ops.self, endpoint, size_t(urb.buffer_length), length) != Reply::Ack)
        return false;
    length = std::min(length, size_t(urb.buffer_length));
    return true;
}

// A bulk IN transfer the model answers with a length only, when nothing is ahead of it.
bool answeredWithoutData(UsbdevfsPort& port, const usbdevfs_urb& urb, size_t& length) {
    return !portWaitsIn(port, urb.endpoint) && lengthOnly(port, urb, length);
}

// The claim holds a reference, so that an owner umockdev has let go of stays a valid object.
void setOwner(UsbdevfsPort& port, UMockdevIoctlClient* client) {
    if (client) g_object_ref(client);
    if (port.interfaceOwner) g_object_unref(port.interfaceOwner);
    port.interfaceOwner = client;
}

// The references the port holds on a client: its claim and its URBs.
unsigned portReferences(UsbdevfsPort& port, UMockdevIoctlClient* client) {
    auto mine = [client](const PendingUrb& p) { return p.client == client; };
    auto reapable = port.reapable.find(client);
    return unsigned(port.interfaceOwner == client) +
           unsigned(std::count_if(port.waiting.begin(), port.waiting.end(), mine)) +
           unsigned(reapable != port.reapable.end() ? reapable->second.size() : 0) +
           unsigned(std::count(port.blockedReapers.begin(), port.blockedReapers.end(), client)) +
           unsigned(
               std::count_if(port.inService.begin(), port.inService.end(), [client](const auto& service) {
                   return service.second.client == client && !service.second.dropped;
               }));
}

SubmitAnswer submitAt(UsbdevfsPort& port, UMockdevIoctlClient* client, uintptr_t address) {
    PendingUrb p{client, clientProcess(port, client), address, {}, {}};
    if (p.process == 0 || !readClientMemory(p.process, p.address, bytesOf(p.urb))) return {-1, EFAULT};
    const usbdevfs_urb& urb = p.urb;
    bool control = urb.type == USBDEVFS_URB_TYPE_CONTROL;
    bool bulk = urb.type == USBDEVFS_URB_TYPE_BULK || urb.type == USBDEVFS_URB_TYPE_INTERRUPT;
    int error = 0;
    if (bulk && port.interfaceOwner != client) portReleaseVanishedOwner(port);
    size_t lengthOnly = 0;
    bool withoutData = false;
    if (!control && !bulk) {
        error = EINVAL;
    } else if (bulk && !hasEndpoint(port, urb.endpoint)) {
        error = ENOENT;
    } else if (bulk && port.interfaceOwner && port.interfaceOwner != client) {
        error = EBUSY;
    } else if (urb.buffer_length < 0) {
        error = EINVAL;
    } else if (bulk && answeredWithoutData(port, urb, lengthOnly)) {
        withoutData = true; // the buffer stays with the host, untouched
    } else if (control || !(urb.endpoint & USB_DIR_IN)) {
        // What the device reads; a bulk IN buffer stays with the host until data is written into it.
        p.buffer.resize(size_t(urb.buffer_length));
        if (!readClientMemory(p.process, reinterpret_cast<uintptr_t>(urb.buffer), p.buffer)) error = EFAULT;
    }
    if (error) return {-1, error};
    if (bulk && port.slowBulkSubmits > 0) {
        --port.slowBulkSubmits;
        std::this_thread::sleep_for(port.slowBulkSubmitTime);
    }
    // A bulk transfer claims the interface implicitly, as the kernel does.
    if (bulk && !port.interfaceOwner) setOwner(port, client);
    // The URB is the port's before the host hears so: it may end first, as a kernel's may.
    g_object_ref(client); // held while the URB is the port's
    if (withoutData) {
        finish(port, std::move(p), 0, int(lengthOnly));
    } else if (control) {
        submitControl(port, std::move(p));
    } else {
        submitBulk(port, std::move(p));
    }
    return {0, 0};
}

void submit(UsbdevfsPort& port, UMockdevIoctlClient* client) {
    // The URB's address first: umockdev's resolve (when the process is still to be found) puts
    // its own copy's address in the argument.
    const SubmitAnswer answer = submitAt(port, client, pointerArgument(client));
    complete(client, answer.result, answer.error);
}

// Returns whether the client still has URBs; delivers the first one when it has.
bool reapOne(UsbdevfsPort& port, UMockdevIoctlClient* client) {
    auto it = port.reapable.find(client);
    if (it == port.reapable.end() || it->second.empty()) return false;
    PendingUrb p = std::move(it->second.front());
    it->second.pop_front();
    deliver(client, p);
    g_object_unref(p.client);
    return true;
}

void discard(UsbdevfsPort& port, UMockdevIoctlClient* client) {
    const uintptr_t address = pointerArgument(client);
    auto it = std::find_if(port.waiting.begin(), port.waiting.end(), [&](const PendingUrb& p) {
        return p.client == client && p.address == address;
    });
    if (it == port.waiting.end()) {
        // One being written into the host's memory ends as cancelled once it is.
        for (auto& [endpoint, service] : port.inService) {
            if (service.client != client || service.address != address || service.discarded) continue;
            service.discarded = true;
            complete(client, 0, 0);
            return;
        }
        complete(client, -1, EINVAL);
        return;
    }
    PendingUrb p = std::move(*it);
    port.waiting.erase(it);
    complete(client, 0, 0);
    finish(port, std::move(p), -ENOENT, 0);
}

template <typename T> bool readArg(UMockdevIoctlClient* client, T& value) {
    UMockdevIoctlData* data =
        umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, sizeof(T), nullptr);
    if (!data) return false;
    std::memcpy(&value, data->data, sizeof(T));
    g_object_unref(data);
    return true;
}

} // namespace

void portHandleIoctl(UsbdevfsPort& port, UMockdevIoctlClient* client) {
    gulong request = umockdev_ioctl_client_get_request(client);
    if (request == USBDEVFS_REAPURB || request == USBDEVFS_REAPURBNDELAY) {
        if (reapOne(port, client)) return;
        if (port.gone) {
            complete(client, -1, ENODEV);
        } else if (request == USBDEVFS_REAPURBNDELAY) {
            complete(client, -1, EAGAIN);
        } else {
            g_object_ref(client);
            port.blockedReapers.push_back(client);
        }
        return;
    }
    if (port.gone) {
        complete(client, -1, ENODEV);
        return;
    }
    switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
        UMockdevIoctlData* data =
            umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, sizeof(uint32_t), nullptr);
        if (!data) {
            complete(client, -1, EFAULT);
            break;
        }
        std::memcpy(data->data, &kCapabilities, sizeof kCapabilities);
        complete(client, 0, 0);
        g_object_unref(data);
        break;
    }
    case USBDEVFS_CLAIMINTERFACE: {
        unsigned int interface = 0;
        if (port.interfaceOwner != client) portReleaseVanishedOwner(port);
        if (!readArg(client, interface) || interface != 0) {
            complete(client, -1, interface != 0 ? ENOENT : EFAULT);
        } else if (port.interfaceOwner && port.interfaceOwner != client) {
            complete(client, -1, EBUSY);
        } else {
            setOwner(port, client);
            complete(client, 0, 0);
        }
        break;
    }
    case USBDEVFS_RELEASEINTERFACE: {
        unsigned int interface = 0;
        if (!readArg(client, interface) || interface != 0 || port.interfaceOwner != client) {
            complete(client, -1, EINVAL);
        } else {
            setOwner(port, nullptr);
            complete(client, 0, 0);
        }
        break;
    }
    case USBDEVFS_SETINTERFACE: {
        usbdevfs_setinterface s{};
        bool ok = readArg(client, s) && s.interface == 0 && s.altsetting < port.altSettings;
        if (ok) {
            port.alternate = uint8_t(s.altsetting);
            port.halted.clear(); // a Set Interface resets the halt of the interface's endpoints
        }
        complete(client, ok ? 0 : -1, ok ? 0 : EINVAL);
        break;
    }
    case USBDEVFS_CLEAR_HALT: {
        unsigned int endpoint = 0;
        bool ok = readArg(client, endpoint) && hasEndpoint(port, uint8_t(endpoint));
        if (ok) port.halted.erase(uint8_t(endpoint));
        complete(client, ok ? 0 : -1, ok ? 0 : ENOENT);
        break;
    }
    case USBDEVFS_RESET:
        complete(client, 0, 0);
        break;
    case kReadyNoticeRequest: {
        ReadyNotice notice{};
        const int pipe = readArg(client, notice) ? takeClientDescriptor(notice.process, notice.pipe) : -1;
        if (pipe < 0) {
            complete(client, -1, errno ? errno : EFAULT);
        } else {
            forgetReadyNotice(port, client);
            port.readyNotices[client] = pipe;
            // Without the channel the submissions go through umockdev.
            if (const int channel = notice.submits >= 0 ? takeClientDescriptor(notice.process, notice.submits) : -1;
                channel >= 0)
                port.submitChannels[client] = channel;
            port.clientProcesses[client] = notice.process;
            // What finished before goes the new way, in order.
            if (auto reapable = port.reapable.find(client); reapable != port.reapable.end()) {
                for (PendingUrb& p : reapable->second) {
                    handOver(port, p);
                    g_object_unref(p.client);
                }
                port.reapable.erase(reapable);
            }
            complete(client, 0, 0);
        }
        break;
    }
    case USBDEVFS_SUBMITURB:
        submit(port, client);
        break;
    case USBDEVFS_DISCARDURB:
        discard(port, client);
        break;
    default:
        complete(client, -1, ENOTTY);
        break;
    }
}

std::optional<SubmitAnswer> portSubmitThrough(UsbdevfsPort& port, UMockdevIoctlClient* client, int channel,
                                              uintptr_t address) {
    auto known = port.submitChannels.find(client);
    if (known == port.submitChannels.end() || known->second != channel) return std::nullopt;
    if (port.gone) return SubmitAnswer{-1, ENODEV};
    return submitAt(port, client, address);
}

int portChannelOf(const UsbdevfsPort& port, UMockdevIoctlClient* client) {
    auto known = port.submitChannels.find(client);
    return known != port.submitChannels.end() ? known->second : -1;
}

void portForgetChannel(UsbdevfsPort& port, UMockdevIoctlClient* client, int channel) {
    auto known = port.submitChannels.find(client);
    if (known != port.submitChannels.end() && known->second == channel) port.submitChannels.erase(known);
}

void portQueueIn(UsbdevfsPort& port, uint8_t endpoint, std::vector<uint8_t> data) {
    if (port.gone) return;
    port.in[endpoint].push_back(std::move(data));
    portServeIn(port, endpoint);
}

bool portWaitsIn(const UsbdevfsPort& port, uint8_t endpoint) {
    return std::any_of(port.waiting.begin(), port.waiting.end(),
                       [&](const PendingUrb& p) { return p.urb.endpoint == endpoint; });
}

namespace {

enum class Served { Nothing, Ended, Filled };

// Serves the first transfer waiting on a bulk IN endpoint (lock held): one that ends without the
// model's data (the endpoint halted, data queued) ends here; otherwise the model answers it, and
// Filled hands it over in `taken`, out of the waiting ones.
Served serveFirst(UsbdevfsPort& port, uint8_t endpoint, InTransfer& taken) {
    auto at = std::find_if(port.waiting.begin(), port.waiting.end(),
                           [&](const PendingUrb& p) { return p.urb.endpoint == endpoint; });
    if (at == port.waiting.end()) return Served::Nothing;
    std::deque<std::vector<uint8_t>>& queue = port.in[endpoint];
    if (port.halted.count(endpoint)) {
        PendingUrb p = std::move(*at);
        port.waiting.erase(at);
        finish(port, std::move(p), -EPIPE, 0); // the device answers every token with a stall
        return Served::Ended;
    }
    if (!queue.empty()) {
        PendingUrb p = std::move(*at);
        port.waiting.erase(at);
        const std::vector<uint8_t> queued = std::move(queue.front());
        queue.pop_front();
        finishIn(port, std::move(p), queued);
        return Served::Ended;
    }
    if (!port.ops.bulkIn) return Served::Nothing;
    // The URB stays listed while the model runs: an unplug in there finishes it with the rest.
    std::span<const uint8_t> data;
    const Reply r =
        port.ops.bulkIn(port.ops.self, endpoint, size_t(std::max(at->urb.buffer_length, 0)), data);
    if (port.gone || r == Reply::NoAnswer) return Served::Nothing;
    taken.urb = std::move(*at);
    port.waiting.erase(at);
    taken.data = data;
    taken.status = 0;
    if (r == Reply::Stall) {
        port.halted.insert(endpoint);
        taken.status = -EPIPE;
    } else if (r == Reply::Overflow) {
        taken.status = -EOVERFLOW;
    }
    return Served::Filled;
}

void finishFilled(UsbdevfsPort& port, InTransfer taken, bool written) {
    if (!written) taken.status = -ESHUTDOWN, taken.data = {};
    finish(port, std::move(taken.urb), taken.status, int(taken.data.size()));
}

} // namespace

void portServeIn(UsbdevfsPort& port, uint8_t endpoint) {
    if (port.inService.count(endpoint)) return;
    if (port.ops.servedByModel && port.ops.servedByModel(port.ops.self, endpoint)) return;
    for (;;) {
        InTransfer taken;
        const Served served = serveFirst(port, endpoint, taken);
        if (served == Served::Nothing) return;
        if (served != Served::Filled) continue;
        const bool written = portWriteTaken(taken);
        finishFilled(port, std::move(taken), written);
    }
}

void portServeInWithoutData(UsbdevfsPort& port, uint8_t endpoint) {
    if (port.inService.count(endpoint)) return;
    for (;;) {
        auto at = std::find_if(port.waiting.begin(), port.waiting.end(),
                               [&](const PendingUrb& p) { return p.urb.endpoint == endpoint; });
        size_t length = 0;
        if (at == port.waiting.end() || port.gone || !lengthOnly(port, at->urb, length)) return;
        PendingUrb p = std::move(*at);
        port.waiting.erase(at);
        finish(port, std::move(p), 0, int(length)); // the buffer stays with the host, untouched
    }
}

bool portTakeIn(UsbdevfsPort& port, uint8_t endpoint, InTransfer& taken) {
    if (port.inService.count(endpoint)) return false;
    for (;;) {
        const Served served = serveFirst(port, endpoint, taken);
        if (served == Served::Nothing) return false;
        if (served == Served::Filled) {
            port.inService[endpoint] = InService{taken.urb.client, taken.urb.address};
            return true;
        }
    }
}

bool portWriteTaken(const InTransfer& taken) {
    return putIn(taken.urb, 0, taken.data.data(), taken.data.size());
}

void portFinishTaken(UsbdevfsPort& port, uint8_t endpoint, InTransfer taken, bool written) {
    const InService s = port.inService.at(endpoint);
    port.inService.erase(endpoint);
    if (s.dropped) {
        g_object_unref(taken.urb.client); // the URB's reference, as the client's other URBs lost theirs
        return;
    }
    if (s.discarded) {
        finish(port, std::move(taken.urb), -ENOENT, 0);
    } else if (port.gone) {
        finish(port, std::move(taken.urb), -ESHUTDOWN, 0); // as every transfer pending at the unplug
    } else {
        finishFilled(port, std::move(taken), written);
    }
}

void portDisconnect(UsbdevfsPort& port) {
    if (port.gone) return;
    port.gone = true;
    port.in.clear();
    while (!port.waiting.empty()) {
        PendingUrb p = std::move(port.waiting.front());
        port.waiting.pop_front();
        finish(port, std::move(p), -ESHUTDOWN, 0);
    }
    for (UMockdevIoctlClient* reaper : port.blockedReapers) {
        complete(reaper, -1, ENODEV);
        g_object_unref(reaper);
    }
    port.blockedReapers.clear();
    // Every host looks again, and finds the device gone.
    for (const auto& [client, pipe] : port.readyNotices)
        sendToPipe(pipe, kReapAtTheTestBed);
}

void portReleaseVanishedOwner(UsbdevfsPort& port) {
    // A client that died in the middle of a request can stay "connected" while umockdev has let
    // go of it: then only the port's own references hold it.
    UMockdevIoctlClient* owner = port.interfaceOwner;
    if (owner && (!umockdev_ioctl_client_get_connected(owner) ||
                  g_atomic_int_get(&G_OBJECT(owner)->ref_count) <= int(portReferences(port, owner))))
        portClientGone(port, owner);
}

void portClientGone(UsbdevfsPort& port, UMockdevIoctlClient* client) {
    auto drop = [&](std::deque<PendingUrb>& urbs) {
        for (auto it = urbs.begin(); it != urbs.end();) {
            if (it->client != client) {
                ++it;
                continue;
            }
            g_object_unref(it->client);
            it = urbs.erase(it);
        }
    };
    drop(port.waiting);
    for (auto& [endpoint, service] : port.inService)
        if (service.client == client) service.dropped = true; // its reference goes when it is finished
    auto reapable = port.reapable.find(client);
    if (reapable != port.reapable.end()) {
        drop(reapable->second);
        port.reapable.erase(reapable);
    }
    auto reaper = std::find(port.blockedReapers.begin(), port.blockedReapers.end(), client);
    if (reaper != port.blockedReapers.end()) {
        port.blockedReapers.erase(reaper);
        g_object_unref(client);
    }
    if (port.interfaceOwner == client) setOwner(port, nullptr);
    port.clientProcesses.erase(client);
    forgetReadyNotice(port, client);
}

void portClear(UsbdevfsPort& port) {
    for (UMockdevIoctlClient* reaper : port.blockedReapers)
        complete(reaper, -1, ENODEV);
    std::vector<UMockdevIoctlClient*> clients;
    for (const PendingUrb& p : port.waiting)
        clients.push_back(p.client);
    for (auto& [client, urbs] : port.reapable)
        clients.push_back(client);
    for (UMockdevIoctlClient* c : port.blockedReapers)
        clients.push_back(c);
    if (port.interfaceOwner) clients.push_back(port.interfaceOwner);
    for (UMockdevIoctlClient* c : clients)
        portClientGone(port, c);
}

Reply streamStepReply(StreamStep step) {
    switch (step) {
    case StreamStep::Data:
        return Reply::Ack;
    case StreamStep::Stall:
        return Reply::Stall;
    case StreamStep::Overflow:
        return Reply::Overflow;
    case StreamStep::Unplug:
    case StreamStep::Wait:
        break;
    }
    return Reply::NoAnswer;
}

} // namespace w5sim
