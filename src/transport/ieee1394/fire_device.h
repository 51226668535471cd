// The IEEE 1394 transport: one event thread, one lock and one event-loop handle per port
// (ports 0-15, one camera per port at node 0), and one device record per open. Bus
// transactions run on the calling thread's own libraw1394 handle; isochronous reception
// runs on the port's event-loop handle, and every call on that handle runs on the port's
// event thread (libraw1394 handles are not thread-safe).
#pragma once

#include <cstddef>
#include <cstdint>

#include <libraw1394/raw1394.h>

#include "w5api/w5types.h"

struct DeviceHandle;
struct _CAMERA;

inline constexpr uint32_t kFirePorts = 16;
inline constexpr size_t kFirePathLength = 4096;
inline constexpr uint32_t kFireClosedPort = 0xFFFFFFFF;

// Bus addresses (48 bits, computed in 64).
inline constexpr uint16_t kFireCameraNode = 0xFFC0; // local bus, node 0
inline constexpr uint64_t kFireRegisterSpace = 0xFFFFF0008000ull;
inline constexpr uint16_t kFireFlashHigh = 0xFFFF; // flash address = low part
inline constexpr uint32_t kFireLargestBlock = 128;

struct Fire1394Device {
    uint32_t port; // kFireClosedPort once closed
    HANDLE lock;   // the port's transport lock
    char path[kFirePathLength];
    uint32_t generation; // the bus generation the camera was opened in
};

// The record of the camera on the port in the low 16 bits of `port`, or INVALID_HANDLE_VALUE
// when that is 16 or more or the port cannot be set up.
void* OpenDevice1394(uint32_t port);
// Slot CloseDevice: 0; the port's last record tears the port down.
int32_t CloseDevice1394(void* record);
DeviceHandle* D1394_InitFtbl(DeviceHandle* h);

Fire1394Device& FireOf(DeviceHandle* h);
// The calling thread's handle for the port, opened on first use; null when none can be opened.
raw1394handle_t FireThreadHandle(uint32_t port);
// The calling thread's handle for the camera of h; null when none can be opened or when the
// bus was reset since the open: the camera may have left, and a node 0 that answers now is a
// new node to this record, without the settings it was given.
raw1394handle_t FireLiveHandle(DeviceHandle* h);
// Runs call(loop handle, arg) on the port's event thread and gives its result; -1 when the
// port has no event thread or it did not take the call within 5 seconds.
int FireRunOnLoop(uint32_t port, int (*call)(raw1394handle_t, void*), void* arg);
// The port's event-loop handle, for reads that need no thread of their own; null when unused.
raw1394handle_t FireLoopHandle(uint32_t port);
