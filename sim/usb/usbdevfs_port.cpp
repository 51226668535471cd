#include "usb/usbdevfs_port.h"

#include "usb/client_memory.h"
#include "usb/ready_notice.h"
#include "usb/usb3_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include <sys/ioctl.h>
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

usbdevfs_urb* urbOf(const PendingUrb& p) {
    return reinterpret_cast<usbdevfs_urb*>(p.urb->data);
}
uint8_t* bufferOf(const PendingUrb& p) {
    return p.buffer ? p.buffer->data : nullptr;
}

void complete(UMockdevIoctlClient* client, long result, int error) {
    umockdev_ioctl_client_complete(client, result, error);
}

void release(PendingUrb& p) {
    g_clear_object(&p.buffer);
    g_clear_object(&p.urb);
}

// Hands a finished URB back through the pointer the reaper passed.
void deliver(UMockdevIoctlClient* client, PendingUrb& p) {
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    UMockdevIoctlData* slot = umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), nullptr);
    if (!slot) {
        complete(client, -1, EFAULT);
    } else {
        umockdev_ioctl_data_set_ptr(slot, 0, p.urb);
        complete(client, 0, 0);
        g_object_unref(slot);
    }
    release(p);
}

// Tells a client's host that a URB is ready to reap.
void signalReady(const UsbdevfsPort& port, UMockdevIoctlClient* client) {
    auto notice = port.readyNotices.find(client);
    if (notice == port.readyNotices.end()) return;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(notice->second, &one, sizeof one);
}

void forgetReadyNotice(UsbdevfsPort& port, UMockdevIoctlClient* client) {
    auto notice = port.readyNotices.find(client);
    if (notice == port.readyNotices.end()) return;
    close(notice->second);
    port.readyNotices.erase(notice);
}

void finish(UsbdevfsPort& port, PendingUrb p, int status, int actual) {
    usbdevfs_urb* urb = urbOf(p);
    urb->status = status;
    urb->actual_length = actual;
    auto reaper = std::find(port.blockedReapers.begin(), port.blockedReapers.end(), p.client);
    if (reaper != port.blockedReapers.end()) {
        port.blockedReapers.erase(reaper);
        deliver(p.client, p);
        g_object_unref(p.client); // the reaper's reference
        g_object_unref(p.client); // the URB's
        return;
    }
    port.reapable[p.client].push_back(p);
    signalReady(port, p.client);
}

// Bulk IN transfers from this size on take their data straight into the client's memory.
constexpr int kDirectTransfer = 16384;

// Puts received data into the URB's buffer; false when a direct write fails (the client is gone).
bool putIn(const PendingUrb& p, const uint8_t* data, size_t n) {
    if (n == 0) return true;
    if (p.process != 0)
        return writeClientMemory(p.process, reinterpret_cast<uintptr_t>(urbOf(p)->buffer), {data, n});
    std::memcpy(bufferOf(p), data, n);
    return true;
}

// Completes a bulk IN URB from one queued transfer; too much data overflows the URB as a babble would.
void finishIn(UsbdevfsPort& port, PendingUrb p, const std::vector<uint8_t>& data) {
    int room = urbOf(p)->buffer_length;
    int n = std::min<int>(room, int(data.size()));
    if (!putIn(p, data.data(), size_t(std::max(n, 0)))) {
        finish(port, p, -ESHUTDOWN, 0);
        return;
    }
    finish(port, p, int(data.size()) > room ? -EOVERFLOW : 0, n);
}

// A large bulk IN transfer of a client whose process is found takes the direct path.
pid_t directProcess(UsbdevfsPort& port, UMockdevIoctlClient* client, const PendingUrb& p) {
    const usbdevfs_urb* urb = urbOf(p);
    if (!(urb->endpoint & USB_DIR_IN) || urb->buffer_length < kDirectTransfer) return 0;
    pid_t& known = port.clientProcesses[client];
    known = clientProcessOf({p.urb->data, sizeof(usbdevfs_urb)}, uintptr_t(p.clientAddress), known);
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
    usbdevfs_urb* urb = urbOf(p);
    uint8_t* buf = bufferOf(p);
    if (urb->buffer_length < 8 || !buf) {
        finish(port, p, -EINVAL, 0);
        return;
    }
    SetupPacket s{buf[0], buf[1], uint16_t(buf[2] | buf[3] << 8), uint16_t(buf[4] | buf[5] << 8),
                  uint16_t(buf[6] | buf[7] << 8)};
    uint16_t room = uint16_t(std::min<int>(s.wLength, urb->buffer_length - 8));
    std::vector<uint8_t> in;
    bool toHost = s.bmRequestType & USB_DIR_IN;
    std::span<const uint8_t> out =
        toHost ? std::span<const uint8_t>() : std::span<const uint8_t>(buf + 8, room);
    Reply r = (s.bmRequestType & USB_TYPE_MASK) == USB_TYPE_STANDARD
                  ? standardRequest(port, s, in)
                  : port.ops.control(port.ops.self, s, out, in);
    if (port.gone) {
        finish(port, p, -ESHUTDOWN, 0); // unplugged while it ran
        return;
    }
    if (r == Reply::NoAnswer) {
        port.waiting.push_back(p);
        return;
    }
    if (r == Reply::Stall) {
        finish(port, p, -EPIPE, 0);
        return;
    }
    int n = toHost ? std::min<int>(room, int(in.size())) : room;
    if (toHost && n > 0) std::memcpy(buf + 8, in.data(), size_t(n));
    finish(port, p, 0, n);
}

void submitBulk(UsbdevfsPort& port, PendingUrb p) {
    usbdevfs_urb* urb = urbOf(p);
    if (urb->endpoint & USB_DIR_IN) {
        port.waiting.push_back(p);
        portServeIn(port, urb->endpoint);
        return;
    }
    std::span<const uint8_t> data(bufferOf(p), size_t(std::max(urb->buffer_length, 0)));
    Reply r = port.ops.bulkOut(port.ops.self, urb->endpoint, data);
    if (port.gone) {
        finish(port, p, -ESHUTDOWN, 0);
    } else if (r == Reply::NoAnswer) {
        port.waiting.push_back(p);
    } else {
        finish(port, p, r == Reply::Stall ? -EPIPE : 0, r == Reply::Stall ? 0 : urb->buffer_length);
    }
}

// A bulk IN transfer the model answers with a length only, when nothing is ahead of it.
bool answeredWithoutData(UsbdevfsPort& port, const usbdevfs_urb& urb, size_t& length) {
    const uint8_t endpoint = urb.endpoint;
    if (!port.ops.bulkInLength || !(endpoint & USB_DIR_IN) || urb.buffer_length <= 0 ||
        port.halted.count(endpoint) || !port.in[endpoint].empty())
        return false;
    for (const PendingUrb& w : port.waiting)
        if (urbOf(w)->endpoint == endpoint) return false;
    length = 0;
    if (port.ops.bulkInLength(port.ops.self, endpoint, size_t(urb.buffer_length), length) != Reply::Ack)
        return false;
    length = std::min(length, size_t(urb.buffer_length));
    return true;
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
           unsigned(std::count(port.blockedReapers.begin(), port.blockedReapers.end(), client));
}

void submit(UsbdevfsPort& port, UMockdevIoctlClient* client) {
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    PendingUrb p{client, umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr), nullptr, 0};
    if (!p.urb) {
        complete(client, -1, EFAULT);
        return;
    }
    p.clientAddress = p.urb->client_addr;
    usbdevfs_urb* urb = urbOf(p);
    bool control = urb->type == USBDEVFS_URB_TYPE_CONTROL;
    bool bulk = urb->type == USBDEVFS_URB_TYPE_BULK || urb->type == USBDEVFS_URB_TYPE_INTERRUPT;
    int error = 0;
    if (bulk && port.interfaceOwner != client) portReleaseVanishedOwner(port);
    size_t lengthOnly = 0;
    bool withoutData = false;
    if (!control && !bulk) {
        error = EINVAL;
    } else if (bulk && !hasEndpoint(port, urb->endpoint)) {
        error = ENOENT;
    } else if (bulk && port.interfaceOwner && port.interfaceOwner != client) {
        error = EBUSY;
    } else if (urb->buffer_length < 0) {
        error = EINVAL;
    } else if (bulk && answeredWithoutData(port, *urb, lengthOnly)) {
        withoutData = true; // the buffer stays with the host, untouched
    } else if (bulk && (p.process = directProcess(port, client, p)) != 0) {
        // the buffer stays with the host until the data is written into it
    } else if (urb->buffer_length > 0) {
        p.buffer = umockdev_ioctl_data_resolve(p.urb, offsetof(usbdevfs_urb, buffer),
                                               size_t(urb->buffer_length), nullptr);
        if (!p.buffer) error = EFAULT;
    }
    if (error) {
        release(p);
        complete(client, -1, error);
        return;
    }
    // A bulk transfer claims the interface implicitly, as the kernel does.
    if (bulk && !port.interfaceOwner) setOwner(port, client);
    // The URB keeps the status and length the host gave it until it completes: umockdev writes
    // a URB back only where it differs from what the host submitted, so an "in progress" here
    // would outlive a completion that ends with the submitted values (a control transfer
    // without data).
    complete(client, 0, 0);
    g_object_ref(client); // held while the URB is the port's
    if (withoutData) {
        finish(port, p, 0, int(lengthOnly));
    } else if (control) {
        submitControl(port, p);
    } else {
        submitBulk(port, p);
    }
}

// Returns whether the client still has URBs; delivers the first one when it has.
bool reapOne(UsbdevfsPort& port, UMockdevIoctlClient* client) {
    auto it = port.reapable.find(client);
    if (it == port.reapable.end() || it->second.empty()) return false;
    PendingUrb p = it->second.front();
    it->second.pop_front();
    deliver(client, p);
    g_object_unref(p.client);
    return true;
}

void discard(UsbdevfsPort& port, UMockdevIoctlClient* client) {
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    gulong address = 0;
    std::memcpy(&address, arg->data, std::min<size_t>(sizeof address, size_t(arg->data_len)));
    auto it = std::find_if(port.waiting.begin(), port.waiting.end(), [&](const PendingUrb& p) {
        return p.client == client && p.clientAddress == address;
    });
    if (it == port.waiting.end()) {
        complete(client, -1, EINVAL);
        return;
    }
    PendingUrb p = *it;
    port.waiting.erase(it);
    complete(client, 0, 0);
    finish(port, p, -ENOENT, 0);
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
        if (ok) port.alternate = uint8_t(s.altsetting);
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
        const int eventFd = readArg(client, notice) ? takeClientDescriptor(notice.process, notice.eventFd) : -1;
        if (eventFd < 0) {
            complete(client, -1, errno ? errno : EFAULT);
        } else {
            forgetReadyNotice(port, client);
            port.readyNotices[client] = eventFd;
            if (port.reapable.count(client) && !port.reapable[client].empty()) signalReady(port, client);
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

void portQueueIn(UsbdevfsPort& port, uint8_t endpoint, std::vector<uint8_t> data) {
    if (port.gone) return;
    port.in[endpoint].push_back(std::move(data));
    portServeIn(port, endpoint);
}

void portServeIn(UsbdevfsPort& port, uint8_t endpoint) {
    std::deque<std::vector<uint8_t>>& queue = port.in[endpoint];
    for (size_t i = 0; i < port.waiting.size();) {
        PendingUrb p = port.waiting[i];
        usbdevfs_urb* urb = urbOf(p);
        if (urb->endpoint != endpoint) {
            ++i;
            continue;
        }
        int status = 0;
        size_t length = 0;
        std::optional<std::vector<uint8_t>> queued;
        if (port.halted.count(endpoint)) {
            status = -EPIPE; // the device answers every token with a stall
        } else if (!queue.empty()) {
            queued = std::move(queue.front());
            queue.pop_front();
        } else if (port.ops.bulkIn) {
            // The URB stays listed while the model runs: an unplug in there finishes it with the rest.
            const size_t room = size_t(std::max(urb->buffer_length, 0));
            if (p.process != 0 && port.staging.size() < room) port.staging.resize(room);
            std::span<uint8_t> buffer(p.process != 0 ? port.staging.data() : bufferOf(p), room);
            Reply r = port.ops.bulkIn(port.ops.self, endpoint, buffer, length);
            if (port.gone || r == Reply::NoAnswer) return;
            if (p.process != 0 && !putIn(p, port.staging.data(), length)) status = -ESHUTDOWN, length = 0;
            if (r == Reply::Stall) {
                port.halted.insert(endpoint);
                status = -EPIPE;
            } else if (r == Reply::Overflow) {
                status = -EOVERFLOW;
            }
        } else {
            return;
        }
        port.waiting.erase(port.waiting.begin() + std::ptrdiff_t(i));
        if (queued) {
            finishIn(port, p, *queued);
        } else {
            finish(port, p, status, int(length));
        }
    }
}

void portDisconnect(UsbdevfsPort& port) {
    if (port.gone) return;
    port.gone = true;
    port.in.clear();
    while (!port.waiting.empty()) {
        PendingUrb p = port.waiting.front();
        port.waiting.pop_front();
        finish(port, p, -ESHUTDOWN, 0);
    }
    for (UMockdevIoctlClient* reaper : port.blockedReapers) {
        complete(reaper, -1, ENODEV);
        g_object_unref(reaper);
    }
    port.blockedReapers.clear();
    // Every host looks again, and finds the device gone.
    for (const auto& [client, eventFd] : port.readyNotices)
        signalReady(port, client);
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
            release(*it);
            g_object_unref(it->client);
            it = urbs.erase(it);
        }
    };
    drop(port.waiting);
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
