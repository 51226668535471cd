#include "platform/interprocess.h"

#include <algorithm>
#include <cpuid.h>
#include <cstring>
#include <unistd.h>

#include "platform/pal.h"
#include "platform/trace.h"

namespace {

InterProcessData interProcessData{};

// The mutex a lock call names; traces the call, and a mutex that is missing.
HANDLE LockTarget(int which, const char* call) {
    W5_TRACE(0, "%s\n", call);
    HANDLE mutex = which == 0 ? interProcessData.InterProcessMutex : interProcessData.InterEnumMutex;
    if (!mutex) W5_TRACE(3, "%s %s mutex doesn't exist\n", call, which == 0 ? "inter process" : "enum");
    return mutex;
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
    const unsigned maxLeaf = eax;

    // Logical processors per package, where the processor counts them (the HTT flag).
    unsigned sharing = 0;
    constexpr unsigned kHtt = 1u << 28;
    if (maxLeaf >= 1 && __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (edx & kHtt)) sharing = (ebx >> 16) & 0xFF;
    const long level3 = sysconf(_SC_LEVEL3_CACHE_SIZE), level2 = sysconf(_SC_LEVEL2_CACHE_SIZE);
    const long largest = level3 > 0 ? level3 : level2;
    record->cacheBytes = largest > 0 ? static_cast<DWORD>(std::min<unsigned long>(largest, 0xFFFFFFFFu)) : 0;
    record->coreCacheBytes = CacheShare(level3, level2, sharing);

    // AVX2 counts only when the system saves the 256-bit registers across task switches (XCR0
    // bits 1 and 2), which it announces through OSXSAVE.
    record->avx2 = 0;
    if (maxLeaf < 7 || !__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return;
    if (!(ecx & bit_OSXSAVE) || !(ecx & bit_AVX)) return;
    unsigned xcr0 = 0, xcr0High = 0;
    __asm__ volatile("xgetbv" : "=a"(xcr0), "=d"(xcr0High) : "c"(0));
    if ((xcr0 & 6) != 6) return;
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) && (ebx & bit_AVX2)) record->avx2 = 1;
}

DWORD CacheShare(long level3, long level2, unsigned sharing) {
    const long share = level3 > 0 ? level3 / std::max(sharing, 1u) : level2;
    return share > 0 ? static_cast<DWORD>(std::min<unsigned long>(share, 0xFFFFFFFFu)) : 0;
}

BOOL LockMultipleProcessAccess(int which) {
    HANDLE mutex = LockTarget(which, "LockMultipleProcessAccess");
    // Only a wait that got the mutex counts: the caller releases what it was given.
    return mutex && WaitForSingleObject(mutex, 1000) == WAIT_OBJECT_0;
}

BOOL unLockMultipleProcessAccess(int which) {
    HANDLE mutex = LockTarget(which, "unLockMultipleProcessAccess");
    if (!mutex) return 0;
    ReleaseMutex(mutex);
    return 1;
}
