// Recursive mutexes with an owner and a depth, so that a release by a thread that does
// not hold the mutex is refused and timed acquisition follows the platform clock.
// A named mutex is named within the process only, in a table of ten names.
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "platform/handle.h"
#include "platform/trace.h"
#include "platform/wait.h"

namespace {

struct PalMutex {
    PalObject header{HandleKind::Mutex};
    std::mutex mutex;
    std::condition_variable cv;
    std::thread::id owner;
    uint32_t depth = 0;
    uint8_t flag = 0; // named-table slot index + 1; 0 for an unnamed mutex
};

constexpr size_t kNamedSlots = 10;
constexpr size_t kNameMax = 4096;

struct NamedSlot {
    char name[kNameMax + 1];
    PalMutex* mutex;
    uint32_t usage; // the slot is in use while nonzero
};

std::mutex tableLock;
std::array<NamedSlot, kNamedSlots> table{}; // guarded by tableLock

// Takes the mutex for the calling thread when it is free or already the caller's.
bool TryAcquire(PalMutex* m) {
    const std::thread::id self = std::this_thread::get_id();
    if (m->depth != 0 && m->owner != self) return false;
    m->owner = self;
    ++m->depth;
    return true;
}

PalMutex* NewMutex(BOOL initialOwner) {
    auto* m = new (std::nothrow) PalMutex;
    if (!m) {
        errno = ENOMEM;
        return nullptr;
    }
    if (initialOwner) TryAcquire(m);
    return m;
}

} // namespace

HANDLE CreateMutex(void* attributes, BOOL initialOwner, const char* name) {
    if (attributes) W5_TRACE(3, "Unsupported arguments passed to CreateMutex\n");
    if (!name) return NewMutex(initialOwner);

    std::lock_guard guard(tableLock);
    for (NamedSlot& slot : table) {
        if (slot.usage != 0 && std::strncmp(slot.name, name, kNameMax) == 0) {
            ++slot.usage;
            return slot.mutex;
        }
    }
    PalMutex* m = NewMutex(initialOwner);
    if (!m) return nullptr;
    for (size_t i = 0; i < table.size(); ++i) {
        NamedSlot& slot = table[i];
        if (slot.usage != 0) continue;
        slot.usage = 1;
        slot.mutex = m;
        std::strncpy(slot.name, name, kNameMax);
        slot.name[kNameMax] = '\0';
        m->flag = uint8_t(i + 1);
        return m;
    }
    W5_TRACE(3, "Exceeded maximum number of named mutexes!!!\n");
    return m;
}

BOOL ReleaseMutex(HANDLE handle) {
    PalMutex* m = RecordOf<PalMutex>(handle, HandleKind::Mutex);
    if (!m) return 0;
    std::lock_guard guard(m->mutex);
    if (m->depth == 0 || m->owner != std::this_thread::get_id()) {
        errno = EPERM;
        return 0;
    }
    if (--m->depth == 0) {
        m->owner = std::thread::id();
        m->cv.notify_one(); // under the lock: the next owner may close the mutex at once
    }
    return 1;
}

DWORD WaitMutex(PalObject* object, uint64_t deadlineMs) {
    auto* m = reinterpret_cast<PalMutex*>(object);
    return w5clock::WaitUntil(m->mutex, m->cv, deadlineMs, [m] { return TryAcquire(m); }) ? WAIT_OBJECT_0
                                                                                          : WAIT_TIMEOUT;
}

BOOL CloseMutex(PalObject* object) {
    auto* m = reinterpret_cast<PalMutex*>(object);
    if (m->flag != 0) {
        std::lock_guard guard(tableLock);
        NamedSlot& slot = table[m->flag - 1];
        if (--slot.usage != 0) return 1; // other openers still use it
        m->flag = 0;
    }
    delete m;
    return 1;
}
