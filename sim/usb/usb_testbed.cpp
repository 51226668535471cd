#include "usb/usb_testbed.h"

#include <cstdio>
#include <cstdlib>
#include <optional>

#include <umockdev.h>

#include "usb/umockdev_preload.h"

namespace w5sim {
namespace {

using usb3::kEpStream;

constexpr uint8_t kSuperSpeedBus = 2, kHighSpeedBus = 1;

struct Binding {
    std::mutex* mutex;
    Usb3Camera* camera;
};

gboolean onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data) {
    auto* b = static_cast<Binding*>(data);
    std::lock_guard<std::mutex> lock(*b->mutex);
    portHandleIoctl(b->camera->port, client);
    return TRUE;
}

void onClientVanished(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data) {
    auto* b = static_cast<Binding*>(data);
    std::lock_guard<std::mutex> lock(*b->mutex);
    portClientGone(b->camera->port, client);
}

std::string hex(const std::vector<uint8_t>& bytes) {
    std::string s;
    char two[3];
    for (uint8_t b : bytes) {
        std::snprintf(two, sizeof two, "%02x", b);
        s += two;
    }
    return s;
}

[[noreturn]] void fail(const char* what, GError* error) {
    std::fprintf(stderr, "usb test bed: %s: %s\n", what, error ? error->message : "failed");
    std::abort();
}

} // namespace

UsbTestbed::UsbTestbed() {
    requireUmockdevPreload();
    testbed_ = umockdev_testbed_new();
}

UsbTestbed::~UsbTestbed() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pacerStop_ = true;
    }
    pacerWake_.notify_all();
    if (pacer_.joinable()) pacer_.join();
    for (auto& c : cameras_) {
        if (c->port.handler) {
            g_signal_handlers_disconnect_matched(c->port.handler, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                                 reinterpret_cast<gpointer>(onIoctl), nullptr);
            g_signal_handlers_disconnect_matched(c->port.handler, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                                 reinterpret_cast<gpointer>(onClientVanished), nullptr);
            umockdev_testbed_detach_ioctl(testbed_, c->devicePath.c_str(), nullptr);
        }
        std::lock_guard<std::mutex> lock(mutex_);
        portClear(c->port);
        g_clear_object(&c->port.handler);
    }
    g_object_unref(testbed_);
}

int UsbTestbed::addUsb3Camera(const Usb3CameraConfig& config) {
    auto camera = std::make_unique<Usb3Camera>();
    Usb3Camera& c = *camera;
    cameraInit(c, config);
    c.owner = this;
    c.unplug = unplugLocked;
    c.streamScheduleChanged = wakePacer;
    c.bus = config.superSpeed ? kSuperSpeedBus : kHighSpeedBus;
    c.address = nextAddress_[c.bus]++;
    char node[32], sys[96];
    std::snprintf(node, sizeof node, "/dev/bus/usb/%03u/%03u", c.bus, c.address);
    std::snprintf(sys, sizeof sys, "/devices/pci0000:00/0000:00:14.0/usb%u/%u-%u", c.bus, c.bus,
                  c.address - 1);
    c.devicePath = node;
    c.sysfsPath = std::string("/sys") + sys;

    char record[4096];
    std::snprintf(
        record, sizeof record,
        "P: %s\nN: bus/usb/%03u/%03u\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DEVNAME=%s\n"
        "E: BUSNUM=%03u\nE: DEVNUM=%03u\nE: PRODUCT=%x/%x/%x\n"
        "A: busnum=%u\nA: devnum=%u\nA: speed=%s\nA: bConfigurationValue=1\nA: bNumConfigurations=1\n"
        "A: idVendor=%04x\nA: idProduct=%04x\nH: descriptors=%s\n",
        sys, c.bus, c.address, node, c.bus, c.address, config.vendorId, config.productId,
        config.firmwareMajor << 8 | config.firmwareMinor, c.bus, c.address,
        config.superSpeed ? "5000" : "480", config.vendorId, config.productId,
        hex(c.port.descriptors).c_str());
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(testbed_, record, &error)) fail("adding a camera", error);

    c.port.handler = umockdev_ioctl_base_new();
    auto* binding = new Binding{&mutex_, &c};
    g_signal_connect_data(c.port.handler, "handle-ioctl", G_CALLBACK(onIoctl), binding, nullptr,
                          GConnectFlags(0));
    g_signal_connect_data(
        c.port.handler, "client-vanished", G_CALLBACK(onClientVanished), binding,
        [](gpointer data, GClosure*) { delete static_cast<Binding*>(data); }, GConnectFlags(0));
    if (!umockdev_testbed_attach_ioctl(testbed_, node, c.port.handler, &error))
        fail("attaching the camera", error);

    std::lock_guard<std::mutex> lock(mutex_);
    cameras_.push_back(std::move(camera));
    return int(cameras_.size() - 1);
}

int UsbTestbed::cameraCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return int(cameras_.size());
}

uint16_t UsbTestbed::deviceId(int camera) const {
    return withCamera(camera, [](Usb3Camera& c) { return uint16_t(c.bus << 8 | c.address); });
}

std::string UsbTestbed::devicePath(int camera) const {
    return withCamera(camera, [](Usb3Camera& c) { return c.devicePath; });
}

void UsbTestbed::failRequests(int camera, uint8_t bRequest, unsigned count) {
    withCamera(camera, [&](Usb3Camera& c) { c.faults.push_back({bRequest, count, false}); });
}

void UsbTestbed::dropRequests(int camera, uint8_t bRequest, unsigned count) {
    withCamera(camera, [&](Usb3Camera& c) { c.faults.push_back({bRequest, count, true}); });
}

void UsbTestbed::pendAnswers(int camera, unsigned count, uint16_t milliseconds) {
    withCamera(camera, [&](Usb3Camera& c) {
        c.pendingAnswers = count;
        c.pendingMilliseconds = milliseconds;
    });
}

void UsbTestbed::unplugAfterRequests(int camera, unsigned requests) {
    withCamera(camera, [&](Usb3Camera& c) { c.unplugAfterRequests = long(requests); });
}

void UsbTestbed::failAfterRequests(int camera, unsigned requests) {
    withCamera(camera, [&](Usb3Camera& c) { c.failAfterRequests = long(requests); });
}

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

void UsbTestbed::unplugLocked(void* self, Usb3Camera& c) {
    if (c.unplugged) return;
    auto* bed = static_cast<UsbTestbed*>(self);
    c.unplugged = true;
    portDisconnect(c.port);
    umockdev_testbed_uevent(bed->testbed_, c.sysfsPath.c_str(), "remove");
    umockdev_testbed_remove_device(bed->testbed_, c.sysfsPath.c_str());
}

std::vector<uint8_t> UsbTestbed::flash(int camera, uint32_t address, uint32_t length) const {
    return withCamera(camera, [&](Usb3Camera& c) {
        const auto& m = c.flash.memory;
        std::vector<uint8_t> out;
        for (uint32_t i = 0; i < length && address + i < m.size(); ++i)
            out.push_back(m[address + i]);
        return out;
    });
}

void UsbTestbed::setFlash(int camera, uint32_t address, std::span<const uint8_t> bytes) {
    withCamera(camera, [&](Usb3Camera& c) {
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
    if (!streamFormatValid(format)) return false;
    changeCamera(camera, [&](Usb3Camera& c) { c.stream.format = format; });
    return true;
}

void UsbTestbed::setStreamContent(int camera, StreamContent content) {
    changeCamera(camera, [&](Usb3Camera& c) { c.stream.content = content; });
}

void UsbTestbed::setStreamGenerator(int camera, LineGenerator generator) {
    changeCamera(camera, [&](Usb3Camera& c) {
        c.stream.generator = std::move(generator);
        c.stream.content = StreamContent::Generator;
    });
}

bool UsbTestbed::setStreamPace(int camera, StreamPace pace, double fieldsPerSecond) {
    if (pace != StreamPace::HostReads && !(fieldsPerSecond > 0)) return false;
    changeCamera(camera, [&](Usb3Camera& c) {
        c.stream.pace = pace;
        c.stream.fieldsPerSecond = fieldsPerSecond;
        streamRestartPace(c.stream);
        if (pace == StreamPace::RealTime && !pacer_.joinable()) pacer_ = std::thread([this] { runPacer(); });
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
    return withCamera(camera, [](Usb3Camera& c) {
        const Usb3Stream& s = c.stream;
        return StreamStatus{s.acquiring,       s.flowing,       c.port.halted.count(kEpStream) > 0,
                            s.nextFieldNumber, s.fieldsStarted, s.fieldsSent,
                            s.transfers};
    });
}

void UsbTestbed::wakePacer(void* self) {
    static_cast<UsbTestbed*>(self)->pacerWake_.notify_all();
}

void UsbTestbed::runPacer() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!pacerStop_) {
        std::optional<std::chrono::steady_clock::time_point> next;
        for (auto& c : cameras_) {
            if (c->unplugged || c->stream.pace != StreamPace::RealTime) continue;
            cameraStreamUpdate(*c);
            auto due = streamNextDue(c->stream);
            if (due && (!next || *due < *next)) next = due;
        }
        if (next) {
            pacerWake_.wait_until(lock, *next);
        } else {
            pacerWake_.wait(lock);
        }
    }
}

std::vector<RequestRecord> UsbTestbed::requests(int camera) const {
    return withCamera(camera, [](Usb3Camera& c) { return c.requests; });
}

void UsbTestbed::clearRequests(int camera) {
    withCamera(camera, [](Usb3Camera& c) { c.requests.clear(); });
}

} // namespace w5sim
