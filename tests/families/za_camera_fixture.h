// A za camera for the family's unit tests: a zeroed camera context, a device handle whose
// transport records every register, block and raw write in order and answers raw reads from
// a word map, and the camera's timing-generator mutex and set-mode event.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "device/camera_context.h"
#include "device/dev_link.h"
#include "device/device_handle.h"
#include "platform/pal.h"
#include "w5api/w5status.h"

namespace zatest {

enum class Kind { Qlet, Block, Raw };

struct Write {
    Kind kind;
    uint32_t address;
    std::vector<uint8_t> bytes; // a quadlet's value as four little-endian bytes
    uint32_t Word(size_t i = 0) const {
        uint32_t w = 0;
        std::memcpy(&w, bytes.data() + 4 * i, sizeof w);
        return w;
    }
    bool operator==(const Write&) const = default;
};

inline Write Qlet(uint32_t address, uint32_t value) {
    std::vector<uint8_t> bytes(4);
    std::memcpy(bytes.data(), &value, 4);
    return {Kind::Qlet, address, bytes};
}

struct Recorder {
    std::vector<Write> writes;
    std::map<uint32_t, uint32_t> rawWords; // raw address -> word a read answers
    std::vector<uint32_t> rawReads;        // addresses read
    int32_t failWrite = 0;                 // the n-th write from now fails with 3 (1: the next)
};

inline Recorder& RecorderOf(DeviceHandle* h) {
    return *static_cast<Recorder*>(h->record);
}

inline int32_t Record(DeviceHandle* h, Kind kind, uint32_t address, uint32_t length, const void* data) {
    Recorder& r = RecorderOf(h);
    const auto* bytes = static_cast<const uint8_t*>(data);
    r.writes.push_back({kind, address, std::vector<uint8_t>(bytes, bytes + length)});
    return r.failWrite > 0 && --r.failWrite == 0 ? ZA_ERR_WRITE : ZA_OK;
}

inline int32_t WriteQlet(DeviceHandle* h, uint32_t address, uint32_t value) {
    return Record(h, Kind::Qlet, address, 4, &value);
}
inline int32_t WriteBlock(DeviceHandle* h, uint32_t address, uint32_t length, void* data) {
    return Record(h, Kind::Block, address, length, data);
}
inline int32_t WriteBlockRaw(DeviceHandle* h, uint16_t high, uint32_t address, uint32_t length, void* data) {
    return high == 0xFFFF ? Record(h, Kind::Raw, address, length, data) : ZA_ERR_BLOCK_WRITE;
}
inline int32_t ReadBlockRaw(DeviceHandle* h, uint16_t high, uint32_t address, uint32_t length, void* buffer) {
    Recorder& r = RecorderOf(h);
    r.rawReads.push_back(address);
    const auto word = r.rawWords.find(address);
    if (high != 0xFFFF || length != 4 || word == r.rawWords.end()) return ZA_ERR_BLOCK_READ;
    std::memcpy(buffer, &word->second, 4);
    return ZA_OK;
}

class Camera {
  public:
    Camera() : cam(std::make_unique<_CAMERA>()), h(std::make_unique<DeviceHandle>()) {
        h->record = &rec;
        h->ops.zaWriteQlet = WriteQlet;
        h->ops.zaWriteBlock = WriteBlock;
        h->ops.zaWriteBlockRaw = WriteBlockRaw;
        h->ops.zaReadBlockRaw = ReadBlockRaw;
        h->camera = cam.get();
        h->link = &link;
        link.camera = cam.get();
        link.locks.timingGeneratorMutex = CreateMutex(nullptr, 0, nullptr);
        link.locks.setModeEvent = CreateEvent(nullptr, 1, 0, nullptr);
    }
    ~Camera() {
        CloseHandle(link.locks.timingGeneratorMutex);
        CloseHandle(link.locks.setModeEvent);
    }
    Camera(const Camera&) = delete;
    Camera& operator=(const Camera&) = delete;

    std::unique_ptr<_CAMERA> cam;
    std::unique_ptr<DeviceHandle> h;
    DevLinkEntry link{};
    Recorder rec;
};

} // namespace zatest
