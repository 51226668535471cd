// Named shared memory: POSIX shared-memory objects in the library's namespace.
#include <cerrno>
#include <cstdio>
#include <new>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/environment.h"
#include "platform/handle.h"
#include "platform/process_state.h"
#include "platform/shared_object.h"
#include "platform/trace.h"

namespace {

struct PalMapping {
    PalObject header{HandleKind::FileMapping};
    int descriptor = -1;
    void* address = nullptr;
    uint32_t length = 0;
};

constexpr size_t kMaxPath = 254;
// Objects of another layout removed by one create: each one means that another process made
// an object of another layout in between.
constexpr int kRemakeTries = 10;

std::string ObjectPath(const char* name) {
    std::string path = SharedObjectPath(name);
    if (path.size() > kMaxPath) path.resize(kMaxPath);
    return path;
}

// Gives the object its size when it has none yet (its creator may have died before sizing
// it); an object of another size is refused, not trusted. Under the object's lock.
bool SizeObject(int fd, uint32_t size) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return false;
    if (uint64_t(st.st_size) == size || (st.st_size == 0 && ftruncate(fd, off_t(size)) == 0)) return true;
    if (st.st_size != 0) errno = EINVAL;
    return false;
}

// Maps the object's size bytes into a new handle; closes the descriptor on failure.
HANDLE MapDescriptor(int fd, uint32_t size) {
    void* address = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    auto* mapping = address != MAP_FAILED ? new (std::nothrow) PalMapping : nullptr;
    if (!mapping) {
        const int error = address == MAP_FAILED ? errno : ENOMEM;
        if (address != MAP_FAILED) munmap(address, size);
        close(fd);
        errno = error;
        return nullptr;
    }
    mapping->descriptor = fd;
    mapping->address = address;
    mapping->length = size;
    return mapping;
}

// Closes a descriptor that failed a step, keeping the step's error.
void CloseFailed(int fd) {
    const int error = errno;
    close(fd);
    errno = error;
}

// What an existing object holds. Every stamped layout keeps its head at the object's start and
// is larger than the head: an object no larger (the first builds' 12-byte data object: the
// magic, its count of processes and a zero word) has neither a layout nor an owner word.
struct Found {
    uint64_t size = 0;
    bool hasHead = false;
    SharedObjectHead head{};
};

Found Examine(int fd) {
    Found found;
    struct stat st {};
    if (fstat(fd, &st) != 0) return found;
    found.size = uint64_t(st.st_size);
    found.hasHead =
        found.size > sizeof found.head && pread(fd, &found.head, sizeof found.head, 0) == sizeof found.head;
    return found;
}

enum class Layout { Expected, Stale, Owned };

// An empty object (new, or its creator died before sizing it) and an object of the expected
// size whose head is all zero (its creator died before stamping it) take the expected layout.
// An object of another one is stale when no live process owns it: its owner's id names no
// process, or this one (an earlier process of the same id). Under the object's lock.
Layout LayoutOf(const Found& found, const SharedObjectLayout& expected) {
    if (found.size == 0) return Layout::Expected;
    const SharedObjectHead& head = found.head;
    const bool unstamped = head.magic == 0 && head.layoutVersion == 0;
    const bool expectedHead =
        unstamped || (head.magic == expected.magic && head.layoutVersion == expected.layoutVersion);
    if (found.hasHead && found.size == expected.size && expectedHead) return Layout::Expected;
    const uint32_t owner = found.hasHead ? head.ownerProcessId : 0;
    if (owner != 0 && owner != uint32_t(getpid()) && OwnerIsAlive(owner)) return Layout::Owned;
    return Layout::Stale;
}

// What the object is, for the trace lines; a layout only from a layout word.
std::string Described(const Found& found, const SharedObjectLayout& expected) {
    char text[128];
    const auto size = static_cast<unsigned long long>(found.size);
    if (!found.hasHead)
        std::snprintf(text, sizeof text, "of another build (%llu bytes, no layout word)", size);
    else if (found.head.magic != expected.magic)
        std::snprintf(text, sizeof text, "of another kind (magic %08X, %llu bytes)", found.head.magic, size);
    else if (found.head.layoutVersion != expected.layoutVersion)
        std::snprintf(text, sizeof text, "of another build (layout %u)", found.head.layoutVersion);
    else
        std::snprintf(text, sizeof text, "of this build's layout %u but %llu bytes, not %u",
                      expected.layoutVersion, size, expected.size);
    return text;
}

int DescriptorOf(HANDLE handle) {
    PalMapping* mapping = RecordOf<PalMapping>(handle, HandleKind::FileMapping);
    return mapping ? mapping->descriptor : -1;
}

} // namespace

HANDLE CreateFileMapping(HANDLE file, void* attributes, DWORD protection, DWORD sizeHigh, DWORD size,
                         const char* name) {
    if (file != INVALID_HANDLE_VALUE || attributes || protection != PAGE_READWRITE || sizeHigh != 0)
        W5_TRACE(3, "Unsupported arguments passed to CreateFileMapping\n");
    if (!name) {
        errno = EINVAL;
        return nullptr;
    }
    const std::string path = ObjectPath(name);
    bool existed = false;
    const int fd = OpenLockedObject(path.c_str(), &existed);
    if (fd < 0) return nullptr;
    if (!SizeObject(fd, size)) {
        if (!existed) shm_unlink(path.c_str());
        CloseFailed(fd); // drops the lock
        return nullptr;
    }
    UnlockObject(fd);
    HANDLE mapping = MapDescriptor(fd, size);
    // Callers tell a new object from an existing one by errno after the call.
    if (mapping) errno = existed ? ERROR_ALREADY_EXISTS : 0;
    return mapping;
}

HANDLE CreateStampedMapping(const SharedObjectLayout& layout) {
    const std::string path = ObjectPath(layout.name);
    for (int tries = 0; tries < kRemakeTries; ++tries) {
        bool existed = false;
        const int fd = OpenLockedObject(path.c_str(), &existed);
        if (fd < 0) return nullptr;
        const Found found = Examine(fd);
        const Layout kind = LayoutOf(found, layout);
        // The object's name and what it is, for the trace lines.
        const std::string what = kind == Layout::Expected ? "" : path + " " + Described(found, layout);
        if (kind == Layout::Owned) {
            W5_TRACE(3,
                     "Shared object %s is in use by its owner, process %u: this build (layout %u) leaves it "
                     "alone\r\n",
                     what.c_str(), found.head.ownerProcessId, layout.layoutVersion);
            close(fd);
            errno = EBUSY;
            return nullptr;
        }
        if (kind == Layout::Stale) {
            // Processes that still map it keep their copy; the next open makes a new one.
            if (!RemoveObject(path.c_str())) {
                W5_TRACE(3,
                         "Shared object %s has no live owner but stays: this build (layout %u) leaves it "
                         "alone\r\n",
                         what.c_str(), layout.layoutVersion);
                CloseFailed(fd);
                return nullptr;
            }
            W5_TRACE(3, "Shared object %s has no live owner: made anew with layout %u\r\n", what.c_str(),
                     layout.layoutVersion);
            close(fd);
            continue;
        }
        if (!SizeObject(fd, layout.size)) {
            CloseFailed(fd);
            return nullptr;
        }
        HANDLE mapping = MapDescriptor(fd, layout.size);
        if (mapping) errno = existed ? ERROR_ALREADY_EXISTS : 0;
        return mapping;
    }
    W5_TRACE(3, "Shared object %s was made anew by another build at each of %d tries\r\n", path.c_str(),
             kRemakeTries);
    errno = EAGAIN;
    return nullptr;
}

void* MapViewOfFile(HANDLE handle, DWORD access, DWORD offsetHigh, DWORD offsetLow, DWORD bytes) {
    PalMapping* mapping = RecordOf<PalMapping>(handle, HandleKind::FileMapping);
    if (!mapping) return nullptr;
    if (access || offsetHigh || offsetLow || bytes)
        W5_TRACE(3, "Unsupported arguments passed to MapViewOfFile\n");
    return mapping->address;
}

BOOL LockFileMapping(HANDLE mapping) {
    const int fd = DescriptorOf(mapping);
    return fd >= 0 && LockObject(fd);
}

BOOL UnlockFileMapping(HANDLE mapping) {
    const int fd = DescriptorOf(mapping);
    if (fd < 0) return 0;
    UnlockObject(fd);
    return 1;
}

BOOL IsFileMappingRemoved(HANDLE mapping) {
    const int fd = DescriptorOf(mapping);
    return fd >= 0 && IsObjectRemoved(fd);
}

BOOL JoinFileMapping(HANDLE mapping) {
    const int fd = DescriptorOf(mapping);
    return fd >= 0 && JoinObject(fd);
}

void RemoveFileMappingIfUnused(HANDLE mapping, const char* name) {
    const int fd = DescriptorOf(mapping);
    if (fd >= 0) RemoveIfLastUser(fd, ObjectPath(name).c_str());
}

BOOL CloseFileMapping(PalObject* object) {
    auto* mapping = reinterpret_cast<PalMapping*>(object);
    munmap(mapping->address, mapping->length);
    close(mapping->descriptor);
    delete mapping;
    return 1;
}
