// Open/close cycles of the one camera simcam attaches, through the GenTL producer as a consumer
// drives it: the producer loaded by path (W5_GENTL_PRODUCER), the system and the camera's
// interface opened once, then per cycle the device and its stream opened, four buffers of the
// producer announced and queued, an acquisition started until one new-buffer event, stopped,
// the buffers revoked, stream and device closed. After each cycle one line:
//   cycle <n> frames <delivered> resident <bytes>
// with the process's resident memory read from /proc/self/statm; "done" at the end, or
// "failed <what>" when the camera cannot be found. The first line says whether the resident
// memory is the process's own: "resident measured", or "resident unmeasured" under the address
// sanitiser, whose quarantine holds freed blocks back.
//   simcam <camera> -- gentl_cycle_probe <cycles>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gentl_producer.h"
#include "support/resident_memory.h"

namespace {

Producer gentl;

constexpr size_t kBuffers = 4;
// One frame comes within a field's time once the stream runs; this bounds a camera that
// sends none.
constexpr uint64_t kFrameWaitMs = 10000;

// PayloadSizeReg of every camera's description: the bytes one delivered image takes.
constexpr uint64_t kPayloadSizeRegister = 0x106600;

// A text the producer answers in two steps: the size, then the text.
template <class Call> std::string Text(Call call) {
    size_t size = 0;
    if (call(nullptr, &size) != GC_ERR_SUCCESS || size == 0 || size > 4096) return {};
    std::string text(size, '\0');
    if (call(text.data(), &size) != GC_ERR_SUCCESS) return {};
    return text.substr(0, text.find('\0'));
}

// One acquisition on the open stream; the images delivered (0 or 1).
int Acquire(DEV_HANDLE device, DS_HANDLE stream) {
    PORT_HANDLE remote = nullptr;
    int32_t payload = 0;
    size_t size = sizeof payload;
    if (gentl.DevGetPort(device, &remote) != GC_ERR_SUCCESS ||
        gentl.GCReadPort(remote, kPayloadSizeRegister, &payload, &size) != GC_ERR_SUCCESS || payload <= 0)
        return 0;
    std::vector<BUFFER_HANDLE> buffers;
    for (size_t i = 0; i < kBuffers; ++i) {
        BUFFER_HANDLE b = nullptr;
        if (gentl.DSAllocAndAnnounceBuffer(stream, size_t(payload), nullptr, &b) != GC_ERR_SUCCESS) break;
        buffers.push_back(b);
        (void)gentl.DSQueueBuffer(stream, b);
    }
    EVENT_HANDLE event = nullptr;
    int frames = 0;
    if (gentl.GCRegisterEvent(stream, EVENT_NEW_BUFFER, &event) == GC_ERR_SUCCESS &&
        gentl.DSStartAcquisition(stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE) == GC_ERR_SUCCESS) {
        EVENT_NEW_BUFFER_DATA data{};
        size = sizeof data;
        if (gentl.EventGetData(event, &data, &size, kFrameWaitMs) == GC_ERR_SUCCESS) frames = 1;
        (void)gentl.DSStopAcquisition(stream, ACQ_STOP_FLAGS_DEFAULT);
    }
    (void)gentl.DSFlushQueue(stream, ACQ_QUEUE_ALL_DISCARD);
    for (BUFFER_HANDLE b : buffers)
        (void)gentl.DSRevokeBuffer(stream, b, nullptr, nullptr);
    if (event) (void)gentl.GCUnregisterEvent(stream, EVENT_NEW_BUFFER);
    return frames;
}

// One cycle: open, acquire, close; the images delivered.
int Cycle(IF_HANDLE iface, const std::string& id) {
    DEV_HANDLE device = nullptr;
    if (gentl.IFOpenDevice(iface, id.c_str(), DEVICE_ACCESS_EXCLUSIVE, &device) != GC_ERR_SUCCESS) return 0;
    const std::string streamId =
        Text([&](char* b, size_t* s) { return gentl.DevGetDataStreamID(device, 0, b, s); });
    DS_HANDLE stream = nullptr;
    int frames = 0;
    if (gentl.DevOpenDataStream(device, streamId.c_str(), &stream) == GC_ERR_SUCCESS) {
        frames = Acquire(device, stream);
        (void)gentl.DSClose(stream);
    }
    (void)gentl.DevClose(device);
    return frames;
}

} // namespace

int main(int argc, char** argv) {
    const int cycles = argc > 1 ? std::atoi(argv[1]) : 30;
    std::printf("resident %s\n", ResidentMeasured() ? "measured" : "unmeasured");
    std::string missing;
    TL_HANDLE system = nullptr;
    if (!gentl.load(&missing) || gentl.GCInitLib() != GC_ERR_SUCCESS ||
        gentl.TLOpen(&system) != GC_ERR_SUCCESS) {
        std::printf("failed producer %s\n", missing.c_str());
        return 1;
    }
    uint32_t interfaces = 0;
    (void)gentl.TLGetNumInterfaces(system, &interfaces);
    IF_HANDLE iface = nullptr;
    std::string id;
    for (uint32_t i = 0; i < interfaces && id.empty(); ++i) {
        const std::string ifId =
            Text([&](char* b, size_t* s) { return gentl.TLGetInterfaceID(system, i, b, s); });
        if (gentl.TLOpenInterface(system, ifId.c_str(), &iface) != GC_ERR_SUCCESS) continue;
        bool8_t changed = 0;
        uint32_t devices = 0;
        (void)gentl.IFUpdateDeviceList(iface, &changed, 1000);
        (void)gentl.IFGetNumDevices(iface, &devices);
        if (devices > 0) id = Text([&](char* b, size_t* s) { return gentl.IFGetDeviceID(iface, 0, b, s); });
        if (id.empty()) (void)gentl.IFClose(iface);
    }
    if (id.empty()) {
        std::printf("failed no camera\n");
        return 1;
    }
    for (int n = 0; n < cycles; ++n) {
        const int frames = Cycle(iface, id);
        std::printf("cycle %d frames %d resident %llu\n", n, frames, (unsigned long long)ResidentBytes());
        std::fflush(stdout);
    }
    (void)gentl.IFClose(iface);
    (void)gentl.TLClose(system);
    (void)gentl.GCCloseLib();
    std::printf("done\n");
    return 0;
}
