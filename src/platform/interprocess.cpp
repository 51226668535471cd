#include "platform/interprocess.h"

#include <cpuid.h>
#include <cstring>

#include "platform/pal.h"
#include "platform/trace.h"

namespace {

InterProcessData interProcessData{};

HANDLE LockTarget(int which) {
    return which == 0 ? interProcessData.InterProcessMutex : interProcessData.InterEnumMutex;
}

const char* LockName(int which) {
    return which == 0 ? "inter process" : "enum";
}

} // namespace

InterProcessData* RetInterProcessData() {
    return &interProcessData;
}

void DoCPUID(InterProcessData* record) {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    char vendor[12] = {};
    if (__get_cpuid(0, &eax, &ebx, &ecx, &edx)) {
        std::memcpy(vendor, &ebx, 4);
        std::memcpy(vendor + 4, &edx, 4);
        std::memcpy(vendor + 8, &ecx, 4);
    }
    record->processorFlag = std::memcmp(vendor, "GenuineIntel", sizeof vendor) == 0 ? 0 : 1;
}

BOOL LockMultipleProcessAccess(int which) {
    W5_TRACE(0, "LockMultipleProcessAccess\n");
    HANDLE mutex = LockTarget(which);
    if (!mutex) {
        W5_TRACE(3, "LockMultipleProcessAccess %s mutex doesn't exist\n", LockName(which));
        return 0;
    }
    // Only a wait that got the mutex counts: the caller releases what it was given.
    return WaitForSingleObject(mutex, 1000) == WAIT_OBJECT_0;
}

BOOL unLockMultipleProcessAccess(int which) {
    W5_TRACE(0, "unLockMultipleProcessAccess\n");
    HANDLE mutex = LockTarget(which);
    if (!mutex) {
        W5_TRACE(3, "unLockMultipleProcessAccess %s mutex doesn't exist\n", LockName(which));
        return 0;
    }
    ReleaseMutex(mutex);
    return 1;
}
