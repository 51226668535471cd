// The media manager's file operations on a mounted volume (names, open files, reads and
// writes, directories, search) and its volume operations (mount, unmount, format,
// reclaim, statistics), with the adapters that the file API calls through the volume
// operations table.
#pragma once

#include <cstdint>

#include "flashfs/flash_format.h"
#include "flashfs/media.h"

namespace flashfs {

struct MountOptions {
    uint16_t openLimit;
    uint8_t option;
    uint32_t unused;
};

struct MountRecord {
    const char* volume; // the sub-array name
    const MountOptions* options;
};

// Status of a file as the media manager gives it.
struct FileStatus {
    uint32_t size;
    uint32_t time;
    uint32_t parent;
    uint16_t attributes;
    uint8_t info;
};

// A search through one directory; owned by the caller.
struct FindState {
    uint32_t directory;
    uint16_t index;
    uint16_t next;
    char pattern[kNameMax + 1];
};
static_assert(sizeof(FindState) == 44);

[[nodiscard]] int32_t MFM_Open(Volume& v, const char* path, uint32_t flags, uint16_t mode);
[[nodiscard]] int32_t MFM_Close(Volume& v, int32_t file);
[[nodiscard]] int32_t MFM_Read(Volume& v, void* buffer, uint32_t* read, uint32_t count, int32_t file);
[[nodiscard]] int32_t MFM_Write(Volume& v, const void* data, uint32_t* written, uint32_t count, int32_t file);
[[nodiscard]] int32_t MFM_Seek(Volume& v, int32_t file, int32_t offset, int32_t origin);
[[nodiscard]] int32_t MFM_Tell(Volume& v, int32_t file);
[[nodiscard]] int32_t MFM_Truncate(Volume& v, int32_t file, uint32_t length);
[[nodiscard]] int32_t MFM_FileStat(Volume& v, int32_t file, FileStatus* status);
[[nodiscard]] int32_t MFM_Stat(Volume& v, const char* path, FileStatus* status);
[[nodiscard]] int32_t MFM_Delete(Volume& v, const char* path, bool directory);
[[nodiscard]] int32_t MFM_Move(Volume& v, const char* oldPath, const char* newPath);
[[nodiscard]] int32_t MFM_UpdateInfo(Volume& v, const char* path, const MFM_FILE_INFO* info);
[[nodiscard]] int32_t MFM_FindFirst(Volume& v, const char* pattern, MFM_FILE_INFO* info, FindState* state, uint32_t* size);
[[nodiscard]] int32_t MFM_FindNext(Volume& v, MFM_FILE_INFO* info, FindState* state, uint32_t* size);

[[nodiscard]] int32_t MFM_Init(Volume& v, const MountRecord* mount);
[[nodiscard]] int32_t MFM_Terminate(Volume& v);
[[nodiscard]] int32_t MFM_Format(Volume& v, const char* subArray);
[[nodiscard]] int32_t MFM_Reclaim(Volume& v);
[[nodiscard]] int32_t MFM_Statistics(Volume& v, uint32_t* freeBytes, uint32_t* dirtyBytes, uint32_t* usedBytes);

} // namespace flashfs
