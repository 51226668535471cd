// Ports of the IEEE 1394 transport: set-up and tear-down, the event thread, per-thread handles.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "device/device_handle.h"
#include "platform/pal.h"
#include "platform/trace.h"
#include "transport/ieee1394/fire_device.h"

namespace {

constexpr DWORD kLoopCallMs = 5000;
constexpr DWORD kThreadEndMs = 5000;

// A call waiting for the event thread; guarded by FirePort::callMutex.
struct LoopCall {
    int (*call)(raw1394handle_t, void*);
    void* arg;
    int result;
    bool taken; // the event thread has started it
};

struct FirePort {
    raw1394handle_t loop; // firehandle: null while the port is unused
    HANDLE thread;        // fire_thread
    HANDLE lock;          // fire_lock
    uint32_t usage;       // fire_usage
    int wake;             // wakes the event thread for a call or its end
    bool quit;
    std::mutex callMutex;
    LoopCall* pending;
    HANDLE callDone; // auto-reset
    std::mutex posterMutex; // one call at a time per port
};

FirePort g_ports[kFirePorts];
std::mutex g_portTable; // opens and closes of ports
pthread_key_t g_keys[kFirePorts];
pthread_once_t g_keysOnce = PTHREAD_ONCE_INIT;

void Wake(FirePort& p) {
    const uint64_t one = 1;
    if (write(p.wake, &one, sizeof one) != sizeof one) W5_TRACE(4, "Firewire wake failed %d\n", errno);
}

// Runs the call posted to the port, if any.
void RunPending(FirePort& p) {
    LoopCall* call = nullptr;
    {
        std::lock_guard guard(p.callMutex);
        call = p.pending;
        if (call == nullptr) return;
        call->taken = true;
        p.pending = nullptr;
    }
    call->result = call->call(p.loop, call->arg);
    SetEvent(p.callDone);
}

// process_fire: the port's event loop. Isochronous packets arrive through
// raw1394_loop_iterate; posted calls and the request to end through the wake descriptor.
DWORD ProcessFire(void* arg) {
    FirePort& p = *static_cast<FirePort*>(arg);
    for (;;) {
        pollfd fds[2] = {{p.wake, POLLIN, 0}, {raw1394_get_fd(p.loop), POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents & POLLIN) {
            uint64_t count = 0;
            if (read(p.wake, &count, sizeof count) < 0 && errno != EAGAIN) break;
            {
                std::lock_guard guard(p.callMutex);
                if (p.quit) return 0;
            }
            RunPending(p);
        }
        if ((fds[1].revents & POLLIN) && raw1394_loop_iterate(p.loop) == -1) break;
    }
    W5_TRACE(4, "Firewire events processing thread ended abnormally!\n");
    return 1;
}

void FireExtinguisher(void* handle) {
    raw1394_destroy_handle(static_cast<raw1394handle_t>(handle));
}

void MakeFireKeys() {
    for (pthread_key_t& key : g_keys)
        if (pthread_key_create(&key, FireExtinguisher) != 0) std::abort();
}

// Gives back what a port set-up made, leaving the port unused.
void ReleasePort(FirePort& p) {
    if (p.thread) {
        {
            std::lock_guard guard(p.callMutex);
            p.quit = true;
        }
        Wake(p);
        // A thread that does not end keeps the handle it runs on.
        if (WaitForSingleObject(p.thread, kThreadEndMs) != WAIT_OBJECT_0) {
            W5_TRACE(4, "Firewire events processing thread does not end\n");
            p.loop = nullptr;
        }
        CloseHandle(p.thread);
    }
    if (p.loop) raw1394_destroy_handle(p.loop);
    if (p.lock) CloseHandle(p.lock);
    if (p.callDone) CloseHandle(p.callDone);
    if (p.wake >= 0) close(p.wake);
    p.loop = nullptr;
    p.thread = p.lock = p.callDone = nullptr;
    p.wake = -1;
    p.quit = false;
    p.pending = nullptr;
}

bool SetUpPort(FirePort& p, uint32_t port) {
    p.wake = -1;
    p.loop = raw1394_new_handle_on_port(int(port));
    if (p.loop == nullptr) return false;
    raw1394_busreset_notify(p.loop, RAW1394_NOTIFY_OFF);
    p.wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    p.lock = CreateMutex(nullptr, 0, nullptr);
    p.callDone = CreateEvent(nullptr, 0, 0, nullptr);
    if (p.wake >= 0 && p.lock && p.callDone) p.thread = CreateThread(nullptr, 0, ProcessFire, &p, 0, nullptr);
    if (p.thread == nullptr) {
        ReleasePort(p);
        return false;
    }
    return true;
}

} // namespace

Fire1394Device& FireOf(DeviceHandle* h) {
    return *static_cast<Fire1394Device*>(h->record);
}

void* OpenDevice1394(uint32_t argument) {
    const uint32_t port = argument & 0xFFFF;
    if (port >= kFirePorts) return INVALID_HANDLE_VALUE;
    std::lock_guard table(g_portTable);
    FirePort& p = g_ports[port];
    if (p.loop == nullptr && !SetUpPort(p, port)) return INVALID_HANDLE_VALUE;
    auto* d = static_cast<Fire1394Device*>(GlobalAlloc(GMEM_ZEROINIT, sizeof(Fire1394Device)));
    if (d == nullptr) {
        if (p.usage == 0) ReleasePort(p);
        return INVALID_HANDLE_VALUE;
    }
    ++p.usage;
    d->port = port;
    d->lock = p.lock;
    std::snprintf(d->path, sizeof d->path, "/dev/fw%u", port);
    if (raw1394handle_t bus = FireThreadHandle(port)) d->generation = raw1394_get_generation(bus);
    return d;
}

int32_t CloseDevice1394(void* record) {
    if (record == INVALID_HANDLE_VALUE || record == nullptr) return 0;
    auto* d = static_cast<Fire1394Device*>(record);
    const uint32_t port = d->port;
    d->port = kFireClosedPort;
    if (port < kFirePorts) {
        std::lock_guard table(g_portTable);
        FirePort& p = g_ports[port];
        if (p.usage > 0 && --p.usage == 0) ReleasePort(p);
    }
    d->lock = nullptr;
    std::free(d);
    return 0;
}

raw1394handle_t FireThreadHandle(uint32_t port) {
    if (port >= kFirePorts) return nullptr;
    pthread_once(&g_keysOnce, MakeFireKeys);
    auto handle = static_cast<raw1394handle_t>(pthread_getspecific(g_keys[port]));
    if (handle == nullptr) {
        handle = raw1394_new_handle_on_port(int(port));
        if (handle == nullptr) {
            W5_TRACE(4, "Firewire: no handle on port %u: %d\n", port, errno);
            return nullptr;
        }
        pthread_setspecific(g_keys[port], handle);
    }
    return handle;
}

raw1394handle_t FireLiveHandle(DeviceHandle* h) {
    const Fire1394Device& d = FireOf(h);
    raw1394handle_t bus = FireThreadHandle(d.port);
    return bus != nullptr && raw1394_get_generation(bus) == d.generation ? bus : nullptr;
}

raw1394handle_t FireLoopHandle(uint32_t port) {
    return port < kFirePorts ? g_ports[port].loop : nullptr;
}

int FireRunOnLoop(uint32_t port, int (*call)(raw1394handle_t, void*), void* arg) {
    if (port >= kFirePorts || g_ports[port].thread == nullptr) return -1;
    FirePort& p = g_ports[port];
    std::lock_guard poster(p.posterMutex);
    LoopCall c{call, arg, -1, false};
    {
        std::lock_guard guard(p.callMutex);
        p.pending = &c;
    }
    Wake(p);
    if (WaitForSingleObject(p.callDone, kLoopCallMs) == WAIT_OBJECT_0) return c.result;
    {
        std::lock_guard guard(p.callMutex);
        if (!c.taken) {
            p.pending = nullptr;
            return -1;
        }
    }
    // Started but slow: the call uses `c`, so it must end before this frame does.
    while (WaitForSingleObject(p.callDone, kLoopCallMs) != WAIT_OBJECT_0) {
    }
    return c.result;
}
