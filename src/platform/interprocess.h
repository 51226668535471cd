// The process-wide record made at load: the three named mutexes and the processor flags.
#pragma once

#include "w5api/w5types.h"

struct InterProcessData {
    HANDLE InterProcessMutex; // "w5api_InterProcessMutex": locking form of the context lock
    HANDLE InterEnumMutex;    // "w5api_InterEnumMutex": enumeration, open and close
    HANDLE SyncMutex;         // "qv_SyncMutex": high-level interface only
    DWORD processorFlag;      // 0 "GenuineIntel", 1 any other vendor
    DWORD avx2;               // 1 when the processor has AVX2 and the system saves its registers
    DWORD cacheBytes;         // size of the largest cache level the system reports, 0 when unknown
    DWORD coreCacheBytes;     // one core's share of the caches (CacheShare), 0 when unknown
};

InterProcessData* RetInterProcessData();
void DoCPUID(InterProcessData* record);

// One core's share of the caches, from the sizes the system reports (0 or less: none): the level-3
// cache over the logical processors of the package (`sharing`, 0 when unknown: taken as 1), which
// all share it, or else the level-2 cache, a core's own. 0 when neither is known.
DWORD CacheShare(long level3, long level2, unsigned sharing);

// which: 0 the inter-process mutex, nonzero the enumeration mutex. Waits up to 1000 ms.
BOOL LockMultipleProcessAccess(int which);
BOOL unLockMultipleProcessAccess(int which);
