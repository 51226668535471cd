// A umockdev test bed with simulated USB cameras. Programs that use it run
// under umockdev's preload library (see umockdev_preload.h); the test bed may
// live in the program's own process or in a launcher (simcam) that runs it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "usb/usb2_camera.h"
#include "usb/usb3_camera.h"

typedef struct _UMockdevTestbed UMockdevTestbed;

namespace w5sim {

class UsbTestbed {
  public:
    UsbTestbed();
    ~UsbTestbed();
    UsbTestbed(const UsbTestbed&) = delete;
    UsbTestbed& operator=(const UsbTestbed&) = delete;

    // Plugs in a camera; returns its index (0, 1, ...).
    int addUsb3Camera(const Usb3CameraConfig& config);
    int cameraCount() const;
    // Plugs in a USB 2.0 camera; returns its index among the USB 2.0 cameras, or -1 when its
    // profile text holds no firmware or bitstream. It keeps its index across re-enumerations.
    int addUsb2Camera(const Usb2CameraConfig& config);
    uint16_t usb2DeviceId(int camera) const;
    void unplugUsb2(int camera);
    template <typename F> auto withUsb2Camera(int camera, F f) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return f(*usb2Cameras_.at(size_t(camera)));
    }
    // Bus number << 8 | device address, and the device node.
    uint16_t deviceId(int camera) const;
    std::string devicePath(int camera) const;

    // Faults. Each covers that many of the next requests with that bRequest, by either path.
    void failRequests(int camera, uint8_t bRequest, unsigned count = 1); // stall / tunnel status "failed"
    void dropRequests(int camera, uint8_t bRequest, unsigned count = 1); // never answered: the host times out
    // The next tunnel exchange answers `count` times "pending, wait `milliseconds`" before its real answer.
    void pendAnswers(int camera, unsigned count, uint16_t milliseconds);
    // Unplugs the camera when the request after the next `requests` ones arrives (0: the next).
    void unplugAfterRequests(int camera, unsigned requests);
    // Fails the request after the next `requests` ones, whatever its code (0: the next).
    void failAfterRequests(int camera, unsigned requests);
    // Pulls the cable now: pending transfers fail, the device leaves sysfs with a "remove" event.
    void unplug(int camera);
    bool unplugged(int camera) const;
    // Whether a client holds the camera's interface; the claim of a process that has died
    // ends first (umockdev sees a dead client's end a moment after the process is gone).
    bool claimed(int camera);
    // Plugs an unplugged camera in again, with its settings and a new address; returns the
    // index of the camera it now is, or -1 when it is still plugged in.
    int replug(int camera);

    // State, read and changed under the test bed's lock.
    std::vector<uint8_t> flash(int camera, uint32_t address, uint32_t length) const;
    void setFlash(int camera, uint32_t address,
                  std::span<const uint8_t> bytes); // as a programmer would, no erase needed
    std::vector<uint8_t> eeprom(int camera, uint32_t address, uint32_t length) const;
    void setEeprom(int camera, uint32_t address, std::span<const uint8_t> bytes);
    uint16_t fpgaRegister(int camera, unsigned address) const;
    void setFpgaRegister(int camera, unsigned address, uint16_t value);
    uint16_t sensorRegister(int camera, unsigned address) const;
    void setSensorRegister(int camera, unsigned address, uint16_t value);
    std::vector<RequestRecord> requests(int camera) const;
    void clearRequests(int camera);

    // Image stream on 0x81 (usb/usb3_stream.h gives the format). Fields start while the
    // controller streams (request 0xD0, until 0xD1), FPGA register 2 is 91 and register 4 has
    // bit 1 set; closing the controller or register 2 drops the field in progress, clearing
    // register 4 lets it finish. Changes of format and content apply from the next field.
    bool setStreamFormat(int camera, const StreamFormat& format); // false: refused, nothing changed
    void setStreamContent(int camera, StreamContent content);     // Counting or Gradient
    void setStreamGenerator(int camera, LineGenerator generator); // content from the test
    // false for a stream paced at a rate without a positive rate; a switch-on starts the pace's
    // clock. A camera starts paced by its own clock (the period its registers give).
    bool setStreamPace(int camera, StreamPace pace, double fieldsPerSecond = 0);
    void advanceStreamClock(int camera, uint64_t microseconds); // the virtual-time clock
    // Arms one fault; it hits the transfer after the next `afterTransfers` ones that carry data.
    void failStream(int camera, StreamFault fault, unsigned afterTransfers = 0);
    StreamStatus streamStatus(int camera) const;

    // Anything else of a camera's model (flash counters, microcontroller memory, stream switches...).
    template <typename F> auto withCamera(int camera, F f) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return f(*cameras_.at(size_t(camera)));
    }

  private:
    // What a node's ioctl handler is given: the test bed and the port.
    struct Binding {
        UsbTestbed* testbed;
        UsbdevfsPort* port;
    };
    static gboolean onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data);
    static void onClientVanished(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data);
    // A client's submission channel (ready_notice.h) and the thread that answers what comes
    // through it, until the client or the port lets the channel go.
    struct SubmitServer {
        std::thread thread;
        std::atomic<bool> done{false};
    };
    void startSubmitServer(UsbdevfsPort& port, UMockdevIoctlClient* client, int channel); // lock held
    void serveSubmissions(UsbdevfsPort& port, UMockdevIoctlClient* client, int channel, SubmitServer& server);
    static void unplugLocked(void* self, Usb3Camera& camera);
    static void unplugUsb2Locked(void* self, Usb2Camera& camera);
    static void reenumerateLocked(void* self, Usb2Camera& camera);
    // Puts a device on the bus: its sysfs record and its node's ioctl handler.
    void attachPort(UsbdevfsPort& port, const std::string& node, const std::string& record);
    void removeDevice(UsbdevfsPort& port, const std::string& sysfsPath);
    void plugUsb2(Usb2Camera& camera);
    // A camera's stream pacer: a thread that answers the transfers waiting on its stream when
    // their fields fall due, so that each camera streams at its own rate however many run.
    struct Pacer {
        std::condition_variable wake;
        std::thread thread;
    };
    static void wakePacer(void* pacer);
    void runUsb3Pacer(Usb3Camera& camera, Pacer& pacer);
    void runUsb2Pacer(Usb2Camera& camera, Pacer& pacer);
    // Changes a camera's state, then lets the stream answer what it can now.
    template <typename F> void changeCamera(int camera, F f) {
        withCamera(camera, [&](Usb3Camera& c) {
            f(c);
            if (!c.unplugged) cameraStreamUpdate(c);
        });
    }

    UMockdevTestbed* testbed_ = nullptr;
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<Usb3Camera>> cameras_;
    std::vector<std::unique_ptr<Usb2Camera>> usb2Cameras_;
    std::vector<std::pair<UsbdevfsPort*, std::string>> attached_; // every port and its node
    uint8_t nextAddress_[3] = {0, 2, 2}; // per bus: 1 high speed, 2 SuperSpeed
    std::vector<std::unique_ptr<Pacer>> pacers_; // one for each camera plugged in
    std::vector<std::unique_ptr<SubmitServer>> submitServers_;
    bool submitStop_ = false; // the test bed is going: no more servers
    mutable std::condition_variable served_;     // a pacer has finished a transfer it took
    bool pacerStop_ = false;
};

} // namespace w5sim
