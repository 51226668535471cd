// The producer's handle tree: every GenTL handle is the address of one of these records, linked
// downwards from the one system record. Handles are never trusted: GetModuleType walks the tree
// and tells what an address is before any call uses it.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "gentl/gentl_api.h"
#include "w5api/qv.h"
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
struct EventQueue;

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
    int32_t paramsLocked; // what the consumer last wrote to TLParamsLocked (0 or 1)
    int32_t triggerActivation, triggerSource, colourMatrixSelector, lineFormat;
    int32_t balanceRatioSelector; // 0 red, 1 green, 2 blue
    float cachedTemperature;
    int32_t gainSelector;
    int32_t dataBits;
    int32_t mosaic;
};

// A new-buffer event queue, registered on a data stream or on one buffer. The acquisition
// thread appends (under the stream's lock, then the queue's), the consumer removes.
struct EventQueue {
    std::mutex lock;
    HANDLE event; // auto-reset: one signal per appended entry
    void* owner;
    ModuleType ownerType; // Stream or Buffer
    int32_t eventType;
    uint64_t fired;
    size_t queued;
    size_t first;   // slot of the oldest entry
    uint32_t waiters; // EventGetData calls waiting now
    uint32_t kills;   // of those, the ones an EventKill ends
    std::array<EVENT_NEW_BUFFER_DATA, kSlots> entries;
};

struct BufferRecord {
    StreamRecord* stream;
    EventQueue* event;
    void* memory;
    size_t size;
    void* userPointer;
    uint64_t timestamp; // milliseconds of the platform clock
    bool8_t newData, isQueued, isAcquiring, isIncomplete;
    Text tlType;
    size_t sizeFilled, width, height, xOffset, yOffset, xPadding, yPadding;
    uint64_t frameId;
    bool8_t imagePresent;
    size_t imageOffset, payloadType;
    uint64_t pixelFormat, pixelFormatNamespace;
    size_t deliveredImageHeight, deliveredChunkPayloadSize;
    uint64_t chunkLayoutId;
    Text fileName;
    bool8_t callerMemory; // the consumer's memory (announced), else the producer's
    bool8_t input;        // in the input pool
    bool8_t output;       // filled, awaiting delivery
    QV_IMG image;         // the image that filled it last
};

struct StreamRecord {
    DeviceRecord* parent;
    PortRecord* port;
    std::array<BufferRecord*, kSlots> buffers;
    EventQueue* event;
    Text id;
    uint64_t numDelivered, numUnderrun;
    size_t numAnnounced, numQueued, numAwaitDelivery;
    uint64_t numStarted;
    size_t payloadSize;
    std::atomic<bool> grabbing;
    bool8_t definesPayloadSize;
    Text tlType;
    uint64_t framesToAcquire;
    std::atomic<bool> stop;
    HANDLE thread; // the acquisition thread, until it is joined
    DWORD threadId;
    // The slots, the buffers' flags and fields and the counters: shared with the thread.
    std::mutex lock;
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
