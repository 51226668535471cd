// Start/stop and reopen cycles through the GenTL producer, on every camera its interfaces
// list: per camera `cycles` acquisition starts and stops on one opened device, then `reopens`
// times close, open, start, stop. Every cycle must deliver frames (two new-buffer events).
// Prints per camera the cycles without frames and where they were, and the process's resident
// memory after the reopen cycles' closes (from the third on), and exits with 1 when any cycle
// had no frames.
// Run it under simcam with the producer's path in W5_GENTL_PRODUCER (bench/README.md):
//   W5_GENTL_PRODUCER=build/release/src/gentl/libw5api_gentl.so tests/isolate build/release/sim/simcam
//     --usb30 serial=262209 --ieee1394 serial=65553,model=F1ZF -- build/release/bench/gentl_cycles 100 25
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gentl_producer.h"
#include "support/resident_memory.h"

namespace {

Producer gentl;

constexpr size_t kBuffers = 4;
constexpr uint64_t kFrameWaitMs = 10000;
constexpr size_t kTextLimit = 1 << 20; // a producer's answer of more is no text

// A text asked for in two steps: the size, then the text.
template <class Call> std::string Text(Call call) {
    size_t size = 0;
    if (call(nullptr, &size) != GC_ERR_SUCCESS || size == 0 || size > kTextLimit) return {};
    std::string text(size, '\0');
    if (call(text.data(), &size) != GC_ERR_SUCCESS) return {};
    return text.substr(0, text.find('\0'));
}

// One acquisition on an open stream: announce, start, two frames, stop, revoke. "" or what failed.
std::string Acquire(DEV_HANDLE device, DS_HANDLE stream) {
    // The payload size from the camera's description (its PayloadSizeReg).
    constexpr uint64_t kPayloadSizeRegister = 0x106600;
    PORT_HANDLE remote = nullptr;
    int32_t payload = 0;
    size_t size = sizeof payload;
    if (gentl.DevGetPort(device, &remote) != GC_ERR_SUCCESS ||
        gentl.GCReadPort(remote, kPayloadSizeRegister, &payload, &size) != GC_ERR_SUCCESS || payload <= 0)
        return "no payload size";
    std::vector<BUFFER_HANDLE> buffers;
    std::string failure;
    for (size_t i = 0; i < kBuffers && failure.empty(); ++i) {
        BUFFER_HANDLE b = nullptr;
        if (gentl.DSAllocAndAnnounceBuffer(stream, size_t(payload), nullptr, &b) != GC_ERR_SUCCESS ||
            gentl.DSQueueBuffer(stream, b) != GC_ERR_SUCCESS)
            failure = "buffer";
        if (b) buffers.push_back(b);
    }
    EVENT_HANDLE event = nullptr;
    if (failure.empty() && gentl.GCRegisterEvent(stream, EVENT_NEW_BUFFER, &event) != GC_ERR_SUCCESS)
        failure = "event";
    if (failure.empty() && gentl.DSStartAcquisition(stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE) != GC_ERR_SUCCESS)
        failure = "start";
    for (int frame = 0; frame < 2 && failure.empty(); ++frame) {
        EVENT_NEW_BUFFER_DATA data{};
        size = sizeof data;
        if (const GC_ERROR e = gentl.EventGetData(event, &data, &size, kFrameWaitMs); e != GC_ERR_SUCCESS)
            failure = "frame " + std::to_string(frame) + " (" + std::to_string(e) + ")";
        else
            (void)gentl.DSQueueBuffer(stream, data.BufferHandle);
    }
    if (gentl.DSStopAcquisition(stream, ACQ_STOP_FLAGS_DEFAULT) != GC_ERR_SUCCESS && failure.empty()) failure = "stop";
    (void)gentl.DSFlushQueue(stream, ACQ_QUEUE_ALL_DISCARD);
    for (BUFFER_HANDLE b : buffers) (void)gentl.DSRevokeBuffer(stream, b, nullptr, nullptr);
    if (event) (void)gentl.GCUnregisterEvent(stream, EVENT_NEW_BUFFER);
    return failure;
}

struct Opened {
    DEV_HANDLE device = nullptr;
    DS_HANDLE stream = nullptr;
};

Opened Open(IF_HANDLE iface, const std::string& id) {
    Opened o;
    if (gentl.IFOpenDevice(iface, id.c_str(), DEVICE_ACCESS_EXCLUSIVE, &o.device) != GC_ERR_SUCCESS) return {};
    const std::string streamId = Text([&](char* b, size_t* s) { return gentl.DevGetDataStreamID(o.device, 0, b, s); });
    if (gentl.DevOpenDataStream(o.device, streamId.c_str(), &o.stream) != GC_ERR_SUCCESS) {
        (void)gentl.DevClose(o.device);
        return {};
    }
    return o;
}

void Close(Opened& o) {
    if (o.stream) (void)gentl.DSClose(o.stream);
    if (o.device) (void)gentl.DevClose(o.device);
    o = {};
}

// The cycles on one camera; the number that failed.
int Cycles(IF_HANDLE iface, const std::string& id, int cycles, int reopens) {
    std::vector<std::string> failures;
    Opened o = Open(iface, id);
    for (int i = 0; i < cycles; ++i) {
        const std::string f = o.stream ? Acquire(o.device, o.stream) : "open";
        if (!f.empty()) failures.push_back("start/stop " + std::to_string(i) + ": " + f);
    }
    Close(o);
    std::vector<double> resident;
    for (int i = 0; i < reopens; ++i) {
        o = Open(iface, id);
        const std::string f = o.stream ? Acquire(o.device, o.stream) : "open";
        if (!f.empty()) failures.push_back("reopen " + std::to_string(i) + ": " + f);
        Close(o);
        resident.push_back(double(ResidentBytes()) / 1e6);
    }
    std::printf("%s: %d start/stop cycles, %d reopen cycles, %zu without frames\n", id.c_str(), cycles, reopens,
                failures.size());
    if (resident.size() >= 3) {
        const auto [low, high] = std::minmax_element(resident.begin() + 2, resident.end());
        std::printf(
            "  resident after the reopen cycles: first %.1f MB, third %.1f MB, last %.1f MB, from the third "
            "on %.1f to %.1f MB\n",
            resident.front(), resident[2], resident.back(), *low, *high);
    }
    for (const std::string& f : failures) std::printf("  %s\n", f.c_str());
    std::fflush(stdout);
    return int(failures.size());
}

} // namespace

int main(int argc, char** argv) {
    const int cycles = argc > 1 ? std::atoi(argv[1]) : 100;
    const int reopens = argc > 2 ? std::atoi(argv[2]) : 25;
    std::string missing;
    if (!gentl.load(&missing)) {
        std::printf("producer not loaded: %s\n", missing.c_str());
        return 1;
    }
    TL_HANDLE system = nullptr;
    if (gentl.GCInitLib() != GC_ERR_SUCCESS || gentl.TLOpen(&system) != GC_ERR_SUCCESS) return 1;
    uint32_t interfaces = 0;
    (void)gentl.TLGetNumInterfaces(system, &interfaces);
    int failed = 0, cameras = 0;
    for (uint32_t i = 0; i < interfaces; ++i) {
        const std::string ifId = Text([&](char* b, size_t* s) { return gentl.TLGetInterfaceID(system, i, b, s); });
        IF_HANDLE iface = nullptr;
        if (gentl.TLOpenInterface(system, ifId.c_str(), &iface) != GC_ERR_SUCCESS) continue;
        bool8_t changed = 0;
        uint32_t devices = 0;
        (void)gentl.IFUpdateDeviceList(iface, &changed, 1000);
        (void)gentl.IFGetNumDevices(iface, &devices);
        for (uint32_t d = 0; d < devices; ++d) {
            const std::string id = Text([&](char* b, size_t* s) { return gentl.IFGetDeviceID(iface, d, b, s); });
            std::printf("interface %s, camera %s\n", ifId.c_str(), id.c_str());
            failed += Cycles(iface, id, cycles, reopens);
            ++cameras;
        }
        (void)gentl.IFClose(iface);
    }
    (void)gentl.TLClose(system);
    (void)gentl.GCCloseLib();
    std::printf("%d cameras, %d cycles without frames\n", cameras, failed);
    return failed || cameras == 0 ? 1 : 0;
}
