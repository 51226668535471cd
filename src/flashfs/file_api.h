// The file API's calls that stay inside the library, and the records its commands take.
#pragma once

#include <atomic>
#include <cstdint>

#include "flashfs/file_manager.h"
#include "flashfs/flash_device.h"
#include "w5api/w5flash.h"

namespace flashfs {

// Initialisation options of IFM_Initialize.
struct InitOptions {
    uint32_t word;
    const SubArrayInfo* subArrays;
    uint32_t count;
};

// Output of IFM_Ioctl commands 10 and 11.
struct FindRecord {
    const void* operations;
    void* context;
    // The position of a search lives in the FindState that the caller holds, not in the volume.
    // MFM_FindNext picks up from its next field, so the state must stay unchanged between calls.
    FindState* state;
    MFM_FILE_INFO* info;
};

// Argument of IFM_Ioctl command 12.
struct UpdateRecord {
    const char* path;
    uint32_t time;
    uint32_t word;
    uint16_t attributes;
    uint8_t info;
    const char* newName;
};

// File API error numbers.
enum Errno : int32_t {
    // The numbers run from 1 to 17 with 3 left out, so a table indexed by them needs a gap there.
    kErrNoEntry = 1,
    kErrBadHandle = 2,
    kErrBusy = 4,
    kErrExists = 5,
    kErrKindMismatch = 6,
    kErrInvalid = 7,
    kErrTooManyOpen = 8,
    kErrNoSpace = 9,
    kErrNoMemory = 10,
    kErrNoVolume = 11,
    kErrDamaged = 12,
    kErrNotMounted = 13,
    kErrGeneral = 14,
    kErrNotSupported = 15,
    kErrNameTooLong = 16,
    kErrNotEmpty = 17,
};

// Both numbers are shared by the whole process, not kept per thread. A single load or store is
// atomic, but the pair is not, so a reader may combine values from two different failures.
extern std::atomic<int32_t> IFM_Errno;
extern std::atomic<int32_t> IFM_ExtendedErrno;

[[nodiscard]] int32_t IFM_Do_Translation(int32_t status);
[[nodiscard]] int32_t IFM_Initialize(const InitOptions* options);
[[nodiscard]] int32_t IFM_Terminate();
[[nodiscard]] int32_t IFM_Lseek(IFM_FILE* file, int32_t offset, int32_t origin);
// Offsets are signed 32-bit values, which is why MFM_Seek and MFM_Truncate refuse an end beyond
// INT32_MAX.
[[nodiscard]] int32_t IFM_Ftell(IFM_FILE* file);
[[nodiscard]] int32_t IFM_Ftruncate(IFM_FILE* file, int32_t length);
[[nodiscard]] int32_t IFM_Stat(const char* path, IFM_STAT* status);
[[nodiscard]] int32_t IFM_Rename(const char* oldPath, const char* newPath);
[[nodiscard]] int32_t IFM_Utime(const char* path, const uint32_t* time);
void IFM_Rewinddir(IFM_DIR* stream);
[[nodiscard]] int32_t IFM_Chmod(const char* path, int32_t mode);
[[nodiscard]] int32_t IFM_Fchmod(IFM_FILE* file, int32_t mode);
[[nodiscard]] int32_t IFM_Fsync(IFM_FILE* file);
const char* IFM_Get_Name_From_Path(const char* path);

} // namespace flashfs
