/*
 * Puts simulated cameras on a umockdev test bed: each gets a sysfs record and a device node whose
 * ioctls arrive in onIoctl and go to the camera's port. A client that hands over a channel with
 * its ioctl gets a thread of its own that takes its URB submissions from there. Each camera also
 * has a pacer thread, which sleeps until the next field is due or a change wakes it. The ports,
 * cameras and thread lists are shared under mutex_, which the pacers release while they wait.
 * Teardown ends the submission servers first, then the pacers, and only then takes the ports off
 * umockdev.
 */
#include "usb/usb_testbed.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>
#include <umockdev.h>

#include "usb/umockdev_preload.h"

namespace w5sim {
namespace {

using usb3::kEpStream;

// Bus numbers, which also index nextAddress_, so each bus counts its own addresses. A USB 3 camera
// configured without SuperSpeed shares bus 1 with the USB 2.0 cameras.
constexpr uint8_t kSuperSpeedBus = 2, kHighSpeedBus = 1;

// Two lower-case digits a byte with nothing between them, as the record's H: line takes them: the
// bytes 0x12 and 0x01 become "1201".
std::string hex(const std::vector<uint8_t>& bytes) {
    std::string s;
    char two[3];
    for (uint8_t b : bytes) {
        std::snprintf(two, sizeof two, "%02x", b);
        s += two;
    }
    return s;
}

// The sysfs and udev record of a USB device.
std::string deviceRecord(const std::string& sys, uint8_t bus, uint8_t address, const std::string& node,
                         uint16_t vendor, uint16_t product, uint16_t release, bool superSpeed,
                         const std::vector<uint8_t>& descriptors) {
    // The whole record has to fit here, with two characters for each descriptor byte; snprintf
    // cuts off what goes beyond.
    char record[4096];
    // PRODUCT drops leading zeros while the id attributes keep four digits: vendor 0x0123 reads
    // 123 in the one and 0123 in the other.
    std::snprintf(
        record, sizeof record,
        "P: %s\nN: bus/usb/%03u/%03u\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DEVNAME=%s\n"
        "E: BUSNUM=%03u\nE: DEVNUM=%03u\nE: PRODUCT=%x/%x/%x\n"
        "A: busnum=%u\nA: devnum=%u\nA: speed=%s\nA: bConfigurationValue=1\nA: bNumConfigurations=1\n"
        "A: idVendor=%04x\nA: idProduct=%04x\nH: descriptors=%s\n",
        sys.c_str(), bus, address, node.c_str(), bus, address, vendor, product, release, bus, address,
        superSpeed ? "5000" : "480", vendor, product, hex(descriptors).c_str());
    return record;
}

// Node and sysfs path of the device at bus and address.
void devicePaths(uint8_t bus, uint8_t address, std::string& node, std::string& sys) {
    // Bus 2 and address 3 give /dev/bus/usb/002/003 and a sysfs path that ends in usb2/2-2, the
    // port being one below the address. The path comes without "/sys", as the record wants it;
    // callers add that for sysfsPath.
    char n[32], p[96];
    std::snprintf(n, sizeof n, "/dev/bus/usb/%03u/%03u", bus, address);
    std::snprintf(p, sizeof p, "/devices/pci0000:00/0000:00:14.0/usb%u/%u-%u", bus, bus, address - 1);
    node = n;
    sys = p;
}

using Clock = std::chrono::steady_clock;

// When a pacer wakes for a field due at `due`: then, or in a moment when its due time has passed
// while a transfer waits (due while the pacer served: the transfer is not left waiting for
// good). None without a field due, or when one due already goes with the next transfer the
// host submits.
std::optional<Clock::time_point> wakeFor(std::optional<Clock::time_point> due, const UsbdevfsPort& port,
                                         uint8_t endpoint) {
    if (!due || *due > Clock::now()) return due;
    if (!portWaitsIn(port, endpoint)) return std::nullopt;
    // A wait until a time already past would return at once and keep the pacer spinning, so the
    // next try comes a millisecond from now.
    return Clock::now() + std::chrono::milliseconds(1);
}

// Names the calling thread after its camera, so that its time shows per camera.
void nameThread(const char* bus, uint32_t serialNumber) {
    // Linux takes thread names of up to 15 characters and the end mark. The longest one here,
    // "usb3 4294967295", has exactly 15.
    char name[16];
    std::snprintf(name, sizeof name, "%s %u", bus, unsigned(serialNumber));
    pthread_setname_np(pthread_self(), name);
}

// Ends the program, so callers need no way back from a test bed that is only half set up. `error`
// may be null.
[[noreturn]] void fail(const char* what, GError* error) {
    std::fprintf(stderr, "usb test bed: %s: %s\n", what, error ? error->message : "failed");
    std::abort();
}

} // namespace

gboolean UsbTestbed::onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data) {
    auto* b = static_cast<Binding*>(data);
    std::lock_guard<std::mutex> lock(b->testbed->mutex_);
    // The ioctl itself may bring the client's channel, so the port is asked before and after: a
    // server starts only for a channel that was not there before, not again with each later ioctl.
    const int before = portChannelOf(*b->port, client);
    portHandleIoctl(*b->port, client);
    const int channel = portChannelOf(*b->port, client);
    if (channel >= 0 && channel != before) b->testbed->startSubmitServer(*b->port, client, channel);
    return TRUE;
}

void UsbTestbed::onClientVanished(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data) {
    auto* b = static_cast<Binding*>(data);
    std::lock_guard<std::mutex> lock(b->testbed->mutex_);
    // Only the port is told here. The client's submission server ends by itself once its channel
    // closes, and is joined later by startSubmitServer or the destructor.
    portClientGone(*b->port, client);
}

void UsbTestbed::startSubmitServer(UsbdevfsPort& port, UMockdevIoctlClient* client, int channel) {
    // The caller holds mutex_. Once the destructor has taken the list of servers, nothing would
    // join a new one, and destroying a thread that is still joinable ends the program.
    if (submitStop_) { // the test bed is going: the client submits through umockdev
        portForgetChannel(port, client, channel);
        close(channel);
        return;
    }
    // The servers of clients that have gone are done with.
    for (auto it = submitServers_.begin(); it != submitServers_.end();) {
        // Only finished servers are joined: one still running may need mutex_, which is held here,
        // and the two would wait for each other for good.
        if (!(*it)->done) {
            ++it;
            continue;
        }
        (*it)->thread.join();
        it = submitServers_.erase(it);
    }
    // On the heap, so that the reference the thread keeps stays good while the list grows or loses
    // other entries.
    auto server = std::make_unique<SubmitServer>();
    SubmitServer& s = *server;
    submitServers_.push_back(std::move(server));
    s.thread = std::thread([this, &port, client, channel, &s] { serveSubmissions(port, client, channel, s); });
}

// The server holds the channel open until it has left the port: so no later channel has its
// number while the port may still name it, and the client is only ever compared, never reached,
// once it may have gone.
void UsbTestbed::serveSubmissions(UsbdevfsPort& port, UMockdevIoctlClient* client, int channel,
                                  SubmitServer& server) {
    pthread_setname_np(pthread_self(), "usb submits");
    for (;;) {
        SubmittedUrb address = 0;
        // Waits without mutex_, so an idle client holds up nobody. The socket keeps message
        // bounds: one recv brings one whole address, and 0 bytes mean the other end is closed.
        const ssize_t got = recv(channel, &address, sizeof address, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got != ssize_t(sizeof address)) break; // the client closed its node, or the port let go
        std::optional<SubmitAnswer> answer;
        {
            // Held for the submission alone; the answer goes out after the lock is released.
            std::lock_guard<std::mutex> lock(mutex_);
            answer = portSubmitThrough(port, client, channel, uintptr_t(address));
        }
        // Unanswered, the client sends the submission through umockdev once the channel closes.
        if (!answer || send(channel, &*answer, sizeof *answer, MSG_NOSIGNAL) != ssize_t(sizeof *answer)) break;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        portForgetChannel(port, client, channel);
    }
    close(channel);
    // Comes last, because whoever sees it set may join this thread and destroy `server`.
    server.done = true;
}

UsbTestbed::UsbTestbed() {
    // umockdev works through a preloaded library, so this comes before the test bed is made.
    requireUmockdevPreload();
    testbed_ = umockdev_testbed_new();
}

UsbTestbed::~UsbTestbed() {
    std::vector<std::unique_ptr<SubmitServer>> servers;
    {
        // Setting the flag and taking the list under one lock leaves no gap for a server to start
        // unseen. The shutdown wakes each recv with an end of stream; closing the channel stays
        // with its server.
        std::lock_guard<std::mutex> lock(mutex_);
        submitStop_ = true;
        for (auto& [port, node] : attached_)
            for (auto& [client, channel] : port->submitChannels)
                shutdown(channel, SHUT_RDWR);
        servers.swap(submitServers_);
    }
    // Joined without mutex_, which each server needs once more to take its channel off the port.
    for (auto& server : servers)
        server->thread.join();
    {
        // The flag changes under the lock so that no pacer can miss it between its check and its
        // wait. The joins come after the release, since a pacer has to get the lock back before it
        // can leave its wait.
        std::lock_guard<std::mutex> lock(mutex_);
        pacerStop_ = true;
        for (auto& pacer : pacers_)
            pacer->wake.notify_all();
    }
    for (auto& pacer : pacers_)
        pacer->thread.join();
    for (auto& [port, node] : attached_) {
        // The ioctl handler goes first: both handlers share one Binding, and disconnecting the
        // second one frees it.
        g_signal_handlers_disconnect_matched(port->handler, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                             reinterpret_cast<gpointer>(onIoctl), nullptr);
        g_signal_handlers_disconnect_matched(port->handler, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                             reinterpret_cast<gpointer>(onClientVanished), nullptr);
        umockdev_testbed_detach_ioctl(testbed_, node.c_str(), nullptr);
        std::lock_guard<std::mutex> lock(mutex_);
        portClear(*port);
        g_clear_object(&port->handler);
    }
    g_object_unref(testbed_);
}

int UsbTestbed::addUsb3Camera(const Usb3CameraConfig& config) {
    // On the heap, since the pacer thread and the port's handler keep references to the camera
    // while the list grows.
    auto camera = std::make_unique<Usb3Camera>();
    Usb3Camera& c = *camera;
    cameraInit(c, config);
    c.owner = this;
    c.unplug = unplugLocked;
    c.streamScheduleChanged = wakePacer;
    // Made before the node is attached: from then on a host can send ioctls, and one that changes
    // the stream's schedule has to find the pacer to wake.
    auto pacer = std::make_unique<Pacer>();
    c.pacer = pacer.get();
    c.bus = config.superSpeed ? kSuperSpeedBus : kHighSpeedBus;
    c.address = nextAddress_[c.bus]++;
    std::string sys;
    devicePaths(c.bus, c.address, c.devicePath, sys);
    c.sysfsPath = "/sys" + sys;
    // The release holds the firmware version in two bytes: 2.5 becomes 0x0205, which PRODUCT shows
    // as 205.
    attachPort(c.port, c.devicePath,
               deviceRecord(sys, c.bus, c.address, c.devicePath, config.vendorId, config.productId,
                            uint16_t(config.firmwareMajor << 8 | config.firmwareMinor), config.superSpeed,
                            c.port.descriptors));

    std::lock_guard<std::mutex> lock(mutex_);
    cameras_.push_back(std::move(camera));
    // The thread stops at its first lock until the camera and its pacer are both in their lists.
    pacer->thread = std::thread([this, &c, p = pacer.get()] { runUsb3Pacer(c, *p); });
    pacers_.push_back(std::move(pacer));
    return int(cameras_.size() - 1);
}

void UsbTestbed::attachPort(UsbdevfsPort& port, const std::string& node, const std::string& record) {
    GError* error = nullptr;
    // The record creates the node, so it has to be there before the handler is attached to it. The
    // signals are connected in between, so that the first ioctl already finds its handler.
    if (!umockdev_testbed_add_from_string(testbed_, record.c_str(), &error)) fail("adding a camera", error);
    port.handler = umockdev_ioctl_base_new();
    // Shared by both signals but freed by the second connection alone, or it would be deleted
    // twice.
    auto* binding = new Binding{this, &port};
    g_signal_connect_data(port.handler, "handle-ioctl", G_CALLBACK(onIoctl), binding, nullptr, GConnectFlags(0));
    g_signal_connect_data(
        port.handler, "client-vanished", G_CALLBACK(onClientVanished), binding,
        [](gpointer data, GClosure*) { delete static_cast<Binding*>(data); }, GConnectFlags(0));
    if (!umockdev_testbed_attach_ioctl(testbed_, node.c_str(), port.handler, &error))
        fail("attaching the camera", error);
    // The entry stays after an unplug and the destructor goes through them all, so a port has to
    // keep its address for as long as the test bed lives.
    attached_.emplace_back(&port, node);
}

// The device leaves sysfs before its transfers end: a kernel holds the device's lock while it
// disconnects it, so that a host woken by a transfer that ended with the unplug never finds the
// device still configured.
void UsbTestbed::removeDevice(UsbdevfsPort& port, const std::string& sysfsPath) {
    // The event goes out while the device is still in sysfs, because umockdev reads its properties
    // from there.
    umockdev_testbed_uevent(testbed_, sysfsPath.c_str(), "remove");
    umockdev_testbed_remove_device(testbed_, sysfsPath.c_str());
    portDisconnect(port);
}

// Serves the first plug and each return after a re-enumeration, each time with a new port, node
// and address. The ids are asked of the camera rather than its config, since they may differ from
// one time to the next.
void UsbTestbed::plugUsb2(Usb2Camera& c) {
    UsbdevfsPort& port = usb2NewPort(c);
    c.unplugged = false;
    c.bus = kHighSpeedBus;
    c.address = nextAddress_[c.bus]++;
    std::string sys;
    devicePaths(c.bus, c.address, c.devicePath, sys);
    c.sysfsPath = "/sys" + sys;
    attachPort(port, c.devicePath,
               deviceRecord(sys, c.bus, c.address, c.devicePath, usb2Vendor(c), usb2Product(c), usb2Release(c),
                            false, port.descriptors));
}

int UsbTestbed::addUsb2Camera(const Usb2CameraConfig& config) {
    auto camera = std::make_unique<Usb2Camera>();
    // A refused config ends here, before anything is attached, and the caller gets -1 instead of
    // an index.
    if (!usb2CameraInit(*camera, config)) return -1;
    camera->owner = this;
    camera->unplug = unplugUsb2Locked;
    camera->reenumerate = reenumerateLocked;
    camera->scheduleChanged = wakePacer;
    auto pacer = std::make_unique<Pacer>();
    camera->pacer = pacer.get();
    plugUsb2(*camera);
    std::lock_guard<std::mutex> lock(mutex_);
    Usb2Camera& c = *camera;
    usb2Cameras_.push_back(std::move(camera));
    pacer->thread = std::thread([this, &c, p = pacer.get()] { runUsb2Pacer(c, *p); });
    pacers_.push_back(std::move(pacer));
    return int(usb2Cameras_.size() - 1);
}

uint16_t UsbTestbed::usb2DeviceId(int camera) const {
    // The bus is the high byte and the address the low one: bus 1 and address 4 give 0x0104.
    return withUsb2Camera(camera, [](Usb2Camera& c) { return uint16_t(c.bus << 8 | c.address); });
}

void UsbTestbed::unplugUsb2(int camera) {
    withUsb2Camera(camera, [&](Usb2Camera& c) { unplugUsb2Locked(this, c); });
}

// The caller holds mutex_. It is static and takes the test bed as a plain pointer so that the
// camera can call it through its `unplug` hook; a second unplug does nothing.
void UsbTestbed::unplugUsb2Locked(void* self, Usb2Camera& c) {
    if (c.unplugged) return;
    c.unplugged = true;
    static_cast<UsbTestbed*>(self)->removeDevice(c.ports.back(), c.sysfsPath);
}

// The controller drops off the bus and comes back at a new address as what it runs now.
void UsbTestbed::reenumerateLocked(void* self, Usb2Camera& c) {
    auto* bed = static_cast<UsbTestbed*>(self);
    // Both steps belong under one hold of mutex_: a pacer that saw the camera unplugged in between
    // would end, and nothing starts it again.
    unplugUsb2Locked(self, c);
    bed->plugUsb2(c);
}

int UsbTestbed::cameraCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Unplugged cameras keep their place and count too: one camera, unplugged and replugged, makes
    // 2.
    return int(cameras_.size());
}

uint16_t UsbTestbed::deviceId(int camera) const {
    return withCamera(camera, [](Usb3Camera& c) { return uint16_t(c.bus << 8 | c.address); });
}

std::string UsbTestbed::devicePath(int camera) const {
    return withCamera(camera, [](Usb3Camera& c) { return c.devicePath; });
}

void UsbTestbed::failRequests(int camera, uint8_t bRequest, unsigned count) {
    // The last value alone tells a failing request from a dropped one. Entries add to those
    // already there, so several request codes can be armed at once.
    withCamera(camera, [&](Usb3Camera& c) { c.faults.byCode.push_back({bRequest, count, false}); });
}

void UsbTestbed::dropRequests(int camera, uint8_t bRequest, unsigned count) {
    withCamera(camera, [&](Usb3Camera& c) { c.faults.byCode.push_back({bRequest, count, true}); });
}

void UsbTestbed::pendAnswers(int camera, unsigned count, uint16_t milliseconds) {
    withCamera(camera, [&](Usb3Camera& c) {
        c.pendingAnswers = count;
        c.pendingMilliseconds = milliseconds;
    });
}

void UsbTestbed::unplugAfterRequests(int camera, unsigned requests) {
    withCamera(camera, [&](Usb3Camera& c) { c.faults.unplugAfter = long(requests); });
}

void UsbTestbed::failAfterRequests(int camera, unsigned requests) {
    // A count of 0 is an armed fault as well: the control channel's pendingFaults takes anything
    // from 0 up as pending.
    withCamera(camera, [&](Usb3Camera& c) { c.faults.failAfter = long(requests); });
}

// Returns the index of a new camera with the same config, or -1 while the old one is plugged in.
// The old index goes on naming the unplugged camera, with its memory and request log.
int UsbTestbed::replug(int camera) {
    std::optional<Usb3CameraConfig> config = withCamera(
        camera, [](Usb3Camera& c) { return c.unplugged ? std::optional(c.config) : std::nullopt; });
    return config ? addUsb3Camera(*config) : -1;
}

void UsbTestbed::unplug(int camera) {
    withCamera(camera, [&](Usb3Camera& c) { unplugLocked(this, c); });
}

bool UsbTestbed::unplugged(int camera) const {
    return withCamera(camera, [](Usb3Camera& c) { return c.unplugged; });
}

bool UsbTestbed::claimed(int camera) {
    return withCamera(camera, [](Usb3Camera& c) {
        // A claim left behind by a program that has gone is dropped first, so it does not count as
        // one.
        portReleaseVanishedOwner(c.port);
        return c.port.interfaceOwner != nullptr;
    });
}

void UsbTestbed::unplugLocked(void* self, Usb3Camera& c) {
    if (c.unplugged) return;
    c.unplugged = true;
    static_cast<UsbTestbed*>(self)->removeDevice(c.port, c.sysfsPath);
}

std::vector<uint8_t> UsbTestbed::flash(int camera, uint32_t address, uint32_t length) const {
    return withCamera(camera, [&](Usb3Camera& c) {
        const auto& m = c.flash.memory;
        std::vector<uint8_t> out;
        // Reading stops at the end of the memory: with 16 bytes, 8 asked for from address 12 give
        // 4, and from address 16 none.
        for (uint32_t i = 0; i < length && address + i < m.size(); ++i)
            out.push_back(m[address + i]);
        return out;
    });
}

void UsbTestbed::setFlash(int camera, uint32_t address, std::span<const uint8_t> bytes) {
    withCamera(camera, [&](Usb3Camera& c) {
        // Bytes that would land past the end are ignored; the memory never grows.
        for (size_t i = 0; i < bytes.size() && address + i < c.flash.memory.size(); ++i)
            c.flash.memory[address + i] = bytes[i];
    });
}

std::vector<uint8_t> UsbTestbed::eeprom(int camera, uint32_t address, uint32_t length) const {
    return withCamera(camera, [&](Usb3Camera& c) {
        std::vector<uint8_t> out;
        for (uint32_t i = 0; i < length && address + i < c.eeprom.size(); ++i)
            out.push_back(c.eeprom[address + i]);
        return out;
    });
}

void UsbTestbed::setEeprom(int camera, uint32_t address, std::span<const uint8_t> bytes) {
    withCamera(camera, [&](Usb3Camera& c) {
        for (size_t i = 0; i < bytes.size() && address + i < c.eeprom.size(); ++i)
            c.eeprom[address + i] = bytes[i];
    });
}

uint16_t UsbTestbed::fpgaRegister(int camera, unsigned address) const {
    return withCamera(camera, [&](Usb3Camera& c) { return c.fpga.at(address); });
}

void UsbTestbed::setFpgaRegister(int camera, unsigned address, uint16_t value) {
    changeCamera(camera, [&](Usb3Camera& c) { c.fpga.at(address) = value; });
}

uint16_t UsbTestbed::sensorRegister(int camera, unsigned address) const {
    return withCamera(camera, [&](Usb3Camera& c) { return c.sensor.at(address); });
}

void UsbTestbed::setSensorRegister(int camera, unsigned address, uint16_t value) {
    withCamera(camera, [&](Usb3Camera& c) { c.sensor.at(address) = value; });
}

bool UsbTestbed::setStreamFormat(int camera, const StreamFormat& format) {
    // A bad format is refused before the camera is touched, so the stream keeps the one it had.
    if (!streamFormatValid(format)) return false;
    changeCamera(camera, [&](Usb3Camera& c) { c.stream.format = format; });
    return true;
}

void UsbTestbed::setStreamContent(int camera, StreamContent content) {
    changeCamera(camera, [&](Usb3Camera& c) {
        c.stream.content = content;
        // Goes up even when the same content is set again.
        ++c.stream.pictureId;
    });
}

void UsbTestbed::setStreamGenerator(int camera, LineGenerator generator) {
    changeCamera(camera, [&](Usb3Camera& c) {
        // Moved out of the parameter, so this callback can run only once.
        c.stream.generator = std::move(generator);
        c.stream.content = StreamContent::Generator;
        c.stream.stillPicture = false; // the test's lines may change from field to field
        ++c.stream.pictureId;
    });
}

bool UsbTestbed::setStreamPace(int camera, StreamPace pace, double fieldsPerSecond) {
    const bool rateGiven = pace == StreamPace::VirtualTime || pace == StreamPace::RealTime;
    // Written as a negated comparison so that NaN is refused along with 0 and negative rates. The
    // other paces take any rate: CameraClock with 0 is accepted, RealTime with 0 is not.
    if (rateGiven && !(fieldsPerSecond > 0)) return false;
    changeCamera(camera, [&](Usb3Camera& c) {
        c.stream.pace = pace;
        c.stream.fieldsPerSecond = fieldsPerSecond;
        streamRestartPace(c.stream);
        // The pacer may be asleep until a time worked out for the old pace, or without any, so it
        // has to look again.
        wakePacer(c.pacer);
    });
    return true;
}

void UsbTestbed::advanceStreamClock(int camera, uint64_t microseconds) {
    changeCamera(camera, [&](Usb3Camera& c) { c.stream.virtualMicros += microseconds; });
}

void UsbTestbed::failStream(int camera, StreamFault fault, unsigned afterTransfers) {
    changeCamera(camera, [&](Usb3Camera& c) { c.stream.fault = Usb3Stream::Fault{fault, afterTransfers}; });
}

StreamStatus UsbTestbed::streamStatus(int camera) const {
    // The wait below has to release the lock, because the pacer needs it to finish the transfer
    // and notify served_.
    std::unique_lock<std::mutex> lock(mutex_);
    Usb3Camera& c = *cameras_.at(size_t(camera));
    // A transfer on its way into the host's memory counts once it is there.
    served_.wait(lock, [&] { return c.port.inService.count(kEpStream) == 0; });
    const Usb3Stream& s = c.stream;
    return StreamStatus{s.acquiring,       s.flowing,       c.port.halted.count(kEpStream) > 0,
                        s.nextFieldNumber, s.fieldsStarted, s.fieldsSent,
                        s.transfers};
}

void UsbTestbed::wakePacer(void* pacer) {
    // The cameras know their pacer only as a plain pointer; a null one is ignored.
    if (pacer) static_cast<Pacer*>(pacer)->wake.notify_all();
}

void UsbTestbed::runUsb3Pacer(Usb3Camera& c, Pacer& pacer) {
    nameThread("usb3", c.config.serialNumber);
    std::unique_lock<std::mutex> lock(mutex_);
    // An unplug ends the loop at the next wake-up. A replugged camera gets a pacer of its own.
    while (!pacerStop_ && !c.unplugged) {
        std::optional<Clock::time_point> next;
        // During a bus test, transfers are served without data and a wake-up is set only while one
        // waits. The two paces that follow a clock hand out fields here; with any other pace the
        // thread sleeps until it is notified.
        const StreamPace pace = c.stream.pace;
        if (cameraBusTesting(c)) {
            portServeInWithoutData(c.port, kEpStream);
            if (portWaitsIn(c.port, kEpStream)) next = c.busTestDue;
        } else if (pace == StreamPace::RealTime || pace == StreamPace::CameraClock) {
            cameraStreamSwitches(c);
            InTransfer taken;
            while (portTakeIn(c.port, kEpStream, taken)) {
                // Written into the host's memory without the test bed's lock: the other cameras'
                // streams and every host's requests go on meanwhile.
                lock.unlock();
                const bool written = portWriteTaken(taken);
                // The camera may have been unplugged or given another pace meanwhile, so nothing
                // read before the unlock is relied on for this transfer.
                lock.lock();
                portFinishTaken(c.port, kEpStream, std::move(taken), written);
                served_.notify_all();
            }
            // Worked out after the loop, since the transfers just served can move the due time.
            next = wakeFor(streamNextDue(c.stream), c.port, kEpStream);
        }
        // The lock is held from working out `next` until the wait releases it, so a change made in
        // between cannot be missed. A wake-up without cause just goes round once more.
        if (next) {
            pacer.wake.wait_until(lock, *next);
        } else {
            pacer.wake.wait(lock);
        }
    }
}

// A USB 2.0 camera in a trigger mode: a field falls due when its exposure ends.
void UsbTestbed::runUsb2Pacer(Usb2Camera& c, Pacer& pacer) {
    nameThread("usb2", c.config.serialNumber);
    std::unique_lock<std::mutex> lock(mutex_);
    while (!pacerStop_ && !c.unplugged) {
        usb2StreamUpdate(c);
        // The port is looked up anew on each pass, because a re-enumeration puts a new one at the
        // back.
        const std::optional<Clock::time_point> next =
            c.ports.empty() ? std::nullopt : wakeFor(usb2NextDue(c), c.ports.back(), usb2::kEpVideo);
        if (next) {
            pacer.wake.wait_until(lock, *next);
        } else {
            pacer.wake.wait(lock);
        }
    }
}

std::vector<RequestRecord> UsbTestbed::requests(int camera) const {
    // A copy, so the caller's list stays as it is while further requests come in.
    return withCamera(camera, [](Usb3Camera& c) { return c.requests; });
}

void UsbTestbed::clearRequests(int camera) {
    withCamera(camera, [](Usb3Camera& c) { c.requests.clear(); });
}

} // namespace w5sim
