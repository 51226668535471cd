// The camera flash file system: its POSIX-like file API (IFM_...) and the calls that bind
// it to a camera (zafs...). Paths are a volume name ("zaf1"), a slash and the path inside
// the volume. Failures give -1, null or 0 with an error number that IFM_Ioctl command 6
// reports.
#pragma once

#include <stdint.h>

#include "w5api/w5export.h"

typedef struct IFM_FILE IFM_FILE; // an open file
typedef struct IFM_DIR IFM_DIR;   // a directory stream

// Status record of IFM_Fstat.
typedef struct IFM_STAT {
    uint32_t reserved; // 0
    uint32_t time;     // modification time, seconds since 1970
    uint32_t size;     // file size in bytes
    uint16_t attributes; // 0x200: directory
    uint8_t info;        // the file information's byte at offset 10
} IFM_STAT;

// Directory entry record, filled by IFM_Opendir and each IFM_Readdir.
typedef struct IFM_DIRENT {
    uint32_t attributes;
    uint32_t reserved1;
    uint32_t size;
    uint32_t time;
    uint32_t time2;
    uint32_t reserved2;
    uint32_t nameLength;
    char name[33];
} IFM_DIRENT;

// Open flags.
enum {
    IFM_O_RDONLY = 1,
    IFM_O_WRONLY = 2,
    IFM_O_RDWR = 4,
    IFM_O_APPEND = 8,
    IFM_O_CREAT = 16,
    IFM_O_EXCL = 32,
    IFM_O_TRUNC = 64,
};

W5API IFM_FILE* IFM_Open(const char* path, int32_t flags, int32_t mode);
W5API int32_t IFM_Close(IFM_FILE* file);
W5API int32_t IFM_Read(IFM_FILE* file, void* buffer, int32_t count);
W5API int32_t IFM_Write(IFM_FILE* file, const void* data, int32_t count);
W5API int32_t IFM_Fstat(IFM_FILE* file, IFM_STAT* status);
W5API int32_t IFM_Mkdir(const char* path, int32_t mode);
W5API int32_t IFM_Rmdir(const char* path);
W5API int32_t IFM_Unlink(const char* path);
W5API IFM_DIR* IFM_Opendir(const char* path);
W5API IFM_DIRENT* IFM_Readdir(IFM_DIR* stream);
W5API int32_t IFM_Closedir(IFM_DIR* stream);
W5API int32_t IFM_Ioctl(void* argument, int32_t argumentSize, void* output, int32_t outputSize, void* extraOutput,
                        int32_t command);

W5API int32_t zafsInit(void* handle);
W5API int32_t zafsMount(const char* volume);
W5API int32_t zafsUnmount(const char* volume);
W5API int32_t zafsStat(const char* volume, void* record, int32_t recordSize);
W5API int32_t zafsFormat(const char* volume);
W5API int32_t zafsClose(void);

// A camera's flash operations as the file system calls them: 0 on success.
typedef int32_t (*ZAFS_READ)(void* handle, uint32_t address, uint32_t length, uint8_t* buffer);
typedef int32_t (*ZAFS_WRITE)(void* handle, uint32_t address, uint32_t length, uint8_t* data);
typedef int32_t (*ZAFS_ERASE)(void* handle, uint32_t address, uint32_t length);

// The binding below zafsInit, for a flash the caller brings: the device handle and the
// device, start and size of the three sub-arrays (the reserved area, "zaf1", "zaf2") in nine
// words; the flash operations and the erase unit; and their removal.
W5API void zafsSetConfig(void* handle, const uint32_t words[9]);
W5API void zafsSetFunctions(ZAFS_READ read, ZAFS_WRITE write, ZAFS_ERASE erase, uint32_t blockSize);
W5API void zafsNULLFunctions(void);
