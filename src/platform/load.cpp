// What runs when the library is loaded into a process and when it is unloaded.
#include <atomic>
#include <cerrno>
#include <sys/mman.h>
#include <sys/resource.h>

#include "platform/environment.h"
#include "platform/interprocess.h"
#include "platform/pal.h"
#include "platform/shared_data.h"
#include "platform/trace.h"

namespace {

HANDLE hData = nullptr;
SharedDataRecord* SharedData = nullptr;

void RaiseOpenFileLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

std::atomic_ref<uint32_t> AttachedCount() {
    return std::atomic_ref<uint32_t>(SharedData->nAttachedProcess);
}

__attribute__((constructor)) void dll_init() {
    ReadEnvironment();
    W5_TRACE(1, "hInstance = 0x%x\r\n", 0);
    W5_TRACE(1, "DLLMain: DLL_PROCESS_ATTACH\r\n");
    RaiseOpenFileLimit();

    hData = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(SharedDataRecord),
                              kSharedDataName);
    const bool existed = errno == ERROR_ALREADY_EXISTS;
    const int mappingError = errno;

    InterProcessData* record = RetInterProcessData();
    *record = InterProcessData{};
    record->InterProcessMutex = CreateMutex(nullptr, 0, "w5api_InterProcessMutex");
    record->InterEnumMutex = CreateMutex(nullptr, 0, "w5api_InterEnumMutex");
    record->SyncMutex = CreateMutex(nullptr, 0, "qv_SyncMutex");
    DoCPUID(record);

    if (!hData) {
        W5_TRACE(3, "CreateFileMapping failed = 0x%x\r\n", mappingError);
        return;
    }
    SharedData = static_cast<SharedDataRecord*>(MapViewOfFile(hData, 0, 0, 0, 0));
    if (!SharedData) {
        W5_TRACE(3, "Error mapping SharedData = 0x%x\r\n", errno);
        return;
    }
    W5_TRACE(1, "SharedData = %p\r\n", static_cast<void*>(SharedData));
    // An object stamped by another build is refused, not counted in; 0 is a creator that has
    // not stamped it yet.
    const uint32_t magic = std::atomic_ref<uint32_t>(SharedData->magic).load();
    if (existed && magic != 0 && magic != kSharedDataMagic) {
        W5_TRACE(3, "SharedData has another layout (magic 0x%x)\r\n", magic);
        CloseHandle(hData);
        hData = nullptr;
        SharedData = nullptr;
        return;
    }
    if (!existed) {
        // The new object is zero-filled; only the first word is set, so that a process
        // attaching meanwhile does not lose its count.
        W5_TRACE(1, "Creating process...\r\n");
        std::atomic_ref<uint32_t>(SharedData->magic).store(kSharedDataMagic);
    }
    AttachedCount().fetch_add(1);
}

__attribute__((destructor)) void dll_fini() {
    W5_TRACE(1, "hInstance = 0x%x\r\n", 0);
    W5_TRACE(1, "DLLMain: DLL_PROCESS_DETACH\r\n");
    if (SharedData) {
        W5_TRACE(1, "nAttachedProcess = 0x%x\n", AttachedCount().load());
        if (AttachedCount().fetch_sub(1) == 1) shm_unlink(SharedObjectPath(kSharedDataName).c_str());
    }
    InterProcessData* record = RetInterProcessData();
    CloseHandle(record->InterProcessMutex);
    CloseHandle(record->InterEnumMutex);
    CloseHandle(record->SyncMutex);
    *record = InterProcessData{};
    CloseHandle(hData);
    hData = nullptr;
    SharedData = nullptr;
}

} // namespace
