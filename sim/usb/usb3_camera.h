// The simulated USB 3.0 camera: its FX3 controller answering vendor requests
// (as control transfers and, from firmware 2.7 on, through the request
// tunnel), the SPI devices behind it (NOR flash, FPGA, sensor), its I2C
// devices (EEPROM, temperature sensor) and its auxiliary microcontrollers.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "flash/factory_volume.h"
#include "usb/bulk_link.h"
#include "usb/request_faults.h"
#include "usb/spi_nor_flash.h"
#include "usb/usb3_protocol.h"
#include "usb/usb3_scene.h"
#include "usb/usb3_sensor_model.h"
#include "usb/usb3_stream.h"
#include "usb/usb3_trigger.h"
#include "usb/usbdevfs_port.h"

namespace w5sim {

struct Usb3CameraConfig {
    uint16_t vendorId = usb3::kMakerVendorId;
    uint16_t productId = usb3::kProductCamera;
    uint8_t firmwareMajor = 2;
    uint8_t firmwareMinor = 7;
    bool superSpeed = true;
    uint32_t serialNumber = 1234;
    std::string modelCode = "ZG03"; // four characters, stored as they read
    uint32_t hardwareNumber = 1;
    uint16_t hardwareRevision = 1;
    uint32_t infoPageVersion = 1; // 0 leaves the device info page erased
    bool flashDescriptor = true;  // false leaves it erased
    uint32_t flashSize = 8 * 1024 * 1024;
    uint32_t factoryInfoAddress = 0x60000;
    uint32_t mirrorTestAddress = 0x70000;
    // The flash file system volume: four sectors after the first MB (the rest of the chip holds
    // the controller's firmware and the FPGA's bitstreams). Every file call mounts it, and a
    // mount reads the header of every sector through the request tunnel: a 7 MB volume took
    // over a second per call on the simulated bus and hours to fill.
    uint32_t fileSystemStart = 0x100000;
    uint32_t fileSystemSize = 0x40000;
    FactoryFlash fileSystem = FactoryFlash::Formatted; // the volume as the factory left it
    std::string userId;           // empty: no user id record
    int sensorFraming = 0;        // 0: 7-bit/16-bit, 1 and 3: 7-bit/8-bit, 2: 9-bit/16-bit; a
                                  // model code with a known sensor sets its own
    unsigned readyAfterPolls = 0; // ready reads that answer "not ready" first
    double temperature = 25.0;    // degrees Celsius at the temperature sensor
    bool colour = false;          // the sensor sees the scene through an RGGB mosaic
};

// A request as the controller receives it, by either path.
struct RequestRecord {
    uint8_t bRequest;
    uint16_t wValue;
    uint16_t wIndex;
    uint16_t length; // data bytes sent or asked for
    bool toHost;
    bool tunnel;
};

enum class Chip { None, Flash, Fpga, Sensor };

enum class McuTarget { None, C2, Stm32 };

struct Usb3Camera {
    Usb3CameraConfig config;
    UsbdevfsPort port;
    std::string sysfsPath;
    std::string devicePath; // /dev/bus/usb/BBB/DDD
    uint8_t bus = 0;
    uint8_t address = 0;
    bool unplugged = false;

    // Controller.
    unsigned readyPolls = 0;
    unsigned initRequests = 0;
    unsigned cameraResets = 0;
    bool dataStreaming = false;
    BulkLink busTestLink; // the bus test since the data stream started
    std::chrono::steady_clock::time_point busTestDue{}; // the link has carried the first transfer waiting
    std::vector<uint8_t> busTestBytes; // what the bus test sends: the controller's fill byte
    unsigned busyBusTests = 0; // the next bus tests run on a busy link (kBusyBulkMbps)
    bool busyBusTest = false;  // this one does
    bool videoStreaming = false; // between requests 0xD0 and 0xD1
    std::array<uint8_t, 8> loadedCommand{};
    bool commandLoaded = false;
    Chip selected = Chip::None;
    std::vector<RequestRecord> requests;

    // SPI devices.
    SpiNorFlash flash;
    std::array<uint16_t, 128> fpga{};
    std::array<uint16_t, 512> sensor{};
    SensorModel model; // what the FPGA and the sensor answer, and the write log
    Usb3TriggerUnit trigger; // when the sensor exposes, and the output line
    std::vector<uint8_t> selectedBytes; // written to the FPGA or sensor since its select
    size_t selectedReadOffset = 0;
    std::vector<uint8_t> rawStreamWritten;
    uint8_t rawStatus = 0;

    // Image stream on 0x81, and the light on the scene it shows (red, green, blue).
    Usb3Stream stream;
    std::array<double, 3> sceneLight = {1, 1, 1};
    SceneSettings picture; // what the stream's still picture shows

    // I2C devices.
    std::vector<uint8_t> eeprom;

    // Microcontrollers.
    McuTarget mcuTarget = McuTarget::None;
    bool mcuProgramming = false;
    uint32_t mcuAddress = 0;
    std::vector<uint8_t> c2Memory;
    std::vector<uint8_t> stmMemory;
    unsigned stmResets = 0;

    RequestFaults faults; // on demand
    unsigned pendingAnswers = 0; // tunnel answers that say "pending" before the next real one
    uint16_t pendingMilliseconds = 0;
    void (*unplug)(void* owner, Usb3Camera& camera) = nullptr;
    // A real-time paced field may fall due at another time: wakes the camera's stream pacer.
    void (*streamScheduleChanged)(void* pacer) = nullptr;
    void* owner = nullptr;
    void* pacer = nullptr;
};

void cameraInit(Usb3Camera& camera, const Usb3CameraConfig& config);
// Device descriptor followed by the configuration, as sysfs "descriptors" holds them.
std::vector<uint8_t> cameraDescriptors(const Usb3CameraConfig& config);
std::vector<uint8_t> cameraEndpoints();
UsbDeviceOps cameraOps(Usb3Camera& camera);
// Applies the stream switches (request 0xD0/0xD1, FPGA registers 2 and 4) and answers the
// transfers waiting on 0x81 that can be answered now. Call after changing the camera's state.
void cameraStreamUpdate(Usb3Camera& camera);
// The same without answering the transfers (the stream's pacer answers them).
void cameraStreamSwitches(Usb3Camera& camera);
// The bus test runs: the data stream without fields, whose transfers the pacer answers at
// link rate (busTestDue).
bool cameraBusTesting(const Usb3Camera& camera);

} // namespace w5sim
