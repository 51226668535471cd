// What runs when the library is loaded into a process and when it is unloaded.
#include <atomic>
#include <cerrno>
#include <sys/resource.h>
#include <unistd.h>

#include "platform/environment.h"
#include "platform/interprocess.h"
#include "platform/pal.h"
#include "platform/shared_data.h"
#include "platform/trace.h"

namespace {

// Both stay null until dll_init succeeds with the mapping, and dll_fini sets them back to null
// once the handle is closed.
HANDLE hData = nullptr;
SharedDataRecord* SharedData = nullptr;

// Lifts the soft limit to the hard one, which needs no privilege: 1024 of 4096 becomes 4096 of
// 4096. A failure is ignored and the old limit stays.
void RaiseOpenFileLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

// The count lies in memory that other processes update too, and dll_fini changes it without
// locking the object here, hence the atomic access. SharedData must not be null.
std::atomic_ref<uint32_t> AttachedCount() {
    return std::atomic_ref<uint32_t>(SharedData->nAttachedProcess);
}

__attribute__((constructor)) void dll_init() {
    ReadEnvironment();
    W5_TRACE(1, "hInstance = 0x%x\r\n", 0);
    W5_TRACE(1, "DLLMain: DLL_PROCESS_ATTACH\r\n");
    RaiseOpenFileLimit();

    hData = CreateStampedMapping(kSharedDataLayout);
    // Saved at once, because the CreateMutex calls below can overwrite errno before the trace
    // reports it.
    const int mappingError = errno;

    InterProcessData* record = RetInterProcessData();
    *record = InterProcessData{};
    record->InterProcessMutex = CreateMutex(nullptr, 0, "w5api_InterProcessMutex");
    record->InterEnumMutex = CreateMutex(nullptr, 0, "w5api_InterEnumMutex");
    record->SyncMutex = CreateMutex(nullptr, 0, "qv_SyncMutex");
    DoCPUID(record);

    // The mutexes and processor flags are already set up by now. SharedData stays null, which
    // makes dll_fini skip the count and the name's removal.
    if (!hData) {
        W5_TRACE(3, "CreateFileMapping failed = 0x%x\r\n", mappingError);
        return;
    }
    SharedData = static_cast<SharedDataRecord*>(MapViewOfFile(hData, 0, 0, 0, 0));
    W5_TRACE(1, "SharedData = %p\r\n", static_cast<void*>(SharedData));
    // Under the object's lock: a new object, or one whose creator died before stamping it.
    if (SharedData->magic == 0) {
        W5_TRACE(1, "Creating process...\r\n");
        *SharedData = SharedDataRecord{kSharedDataMagic, kSharedDataLayoutVersion, uint32_t(getpid()), 0};
    }
    // Joined before the lock is given back, so that this process is on record as a user when
    // another one unloads and looks for users.
    JoinFileMapping(hData);
    // A new record starts at 0, so its creator makes it 1 and a second process 2.
    AttachedCount().fetch_add(1);
    UnlockFileMapping(hData);
}

__attribute__((destructor)) void dll_fini() {
    W5_TRACE(1, "hInstance = 0x%x\r\n", 0);
    W5_TRACE(1, "DLLMain: DLL_PROCESS_DETACH\r\n");
    if (SharedData) {
        W5_TRACE(1, "nAttachedProcess = 0x%x\n", AttachedCount().load());
        AttachedCount().fetch_sub(1);
        // The count misses processes that were killed; the system's record of users does not.
        RemoveFileMappingIfUnused(hData, kSharedDataName);
    }
    InterProcessData* record = RetInterProcessData();
    CloseHandle(record->InterProcessMutex);
    CloseHandle(record->InterEnumMutex);
    CloseHandle(record->SyncMutex);
    *record = InterProcessData{};
    // Closed last, since the removal of the name above still needs the handle.
    CloseHandle(hData);
    hData = nullptr;
    SharedData = nullptr;
}

} // namespace
