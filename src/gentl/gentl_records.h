// The producer's handle tree: every GenTL handle is the address of one of these records, linked
// downwards from the one system record. Handles are never trusted: GetModuleType walks the tree
// and tells what an address is before any call uses it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "gentl/gentl_api.h"
#include "w5api/w5types.h"

namespace gentl {

inline constexpr size_t kSlots = 256;
inline constexpr size_t kTextSize = 256;
using Text = char[kTextSize];

// The camera handle of a device that is not open: the high-level interface's "no device".
inline const HANDLE kNoCamera = W5_NO_DEVICE;

enum class ModuleType : int32_t {
    System = 1,
    Interface = 2,
    Device = 3,
    RemotePort = 4,
    Stream = 5,
    Buffer = 6,
    Event = 7,
    None = 1000,
};

// The port every module carries: its identity texts, access flags and the GenApi description
// it serves from memory.
struct PortRecord {
    void* owner; // record of the module that owns the port
    Text id, vendor, model, tlType, module;
    bool8_t littleEndian, bigEndian, accessRead, accessWrite, accessNA, accessNI;
    Text version;
    Text portName;
    const char* dataObject; // start of the embedded description object
    const char* xml;        // start of the served text
    uint32_t xmlLength;
    Text url;
    int32_t schemaMajor, schemaMinor, fileMajor, fileMinor, fileSubminor;
};

struct InterfaceRecord;
struct DeviceRecord;
struct StreamRecord;
struct BufferRecord;
struct EventQueue; // a new-buffer event queue; the handle tree only compares its address

struct SystemRecord {
    PortRecord* port;
    int32_t interfaceSelector;
    std::array<InterfaceRecord*, kSlots> interfaces;
};

struct InterfaceRecord {
    std::array<DeviceRecord*, kSlots> devices;
    PortRecord* port;
    int32_t deviceSelector;
    Text id;
    Text displayName;
    Text tlType;
};

struct DeviceRecord {
    InterfaceRecord* parent;
    std::array<StreamRecord*, kSlots> streams;
    PortRecord* devicePort;
    int32_t streamSelector;
    PortRecord* remotePort;
    Text id, vendor, model, tlType, displayName;
    int32_t accessStatus;
    HANDLE camera = kNoCamera;
    uint32_t deviceNumber;
    int32_t open;
    // Feature state of the register map and the acquisition thread.
    int32_t exposureMode, acquisitionMode;
    int32_t sensorWidth, sensorHeight;
    int32_t temperatureSelector, lineInverter, lineMode;
    int32_t imageTimeoutMs;
    int32_t triggerActivation, triggerSource, colourMatrixSelector, lineFormat;
    float cachedTemperature;
    int32_t gainSelector;
    int32_t dataBits;
    int32_t mosaic;
};

// The parts of the stream and buffer records the handle tree walks.
struct StreamRecord {
    DeviceRecord* parent;
    PortRecord* port;
    std::array<BufferRecord*, kSlots> buffers;
    EventQueue* event;
};

struct BufferRecord {
    StreamRecord* stream;
    EventQueue* event;
};

// The library state, one per process.
struct LibHandle {
    SystemRecord* system;
    int32_t lastError;
    bool initialised;
    void* module; // handle of the embedded-data lookup
};
extern LibHandle Lib_Handle;

// Records `status` as the library's last error and returns it.
GC_ERROR RecordError(GC_ERROR status);

// What an address is in the current tree; the first match of a walk from the top wins.
ModuleType GetModuleType(const void* handle);

} // namespace gentl
