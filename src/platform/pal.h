// Win32-style platform layer over POSIX: handles, events, mutexes, threads,
// waits, memory, time, embedded data, private-profile files and file mappings.
// Results follow Win32: a handle or null; 1 or 0; waits give 0, 258 or -1.
#pragma once

#include <cstddef>
#include <cstdint>

#include "w5api/w5types.h"

using HMODULE = void*;
using LPTHREAD_START_ROUTINE = DWORD (*)(void*);

inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_TIMEOUT = 258;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFF; // -1
inline constexpr DWORD INFINITE = 0xFFFFFFFF;
inline constexpr DWORD STILL_ACTIVE = 259;
inline constexpr DWORD GMEM_ZEROINIT = 0x40;
inline constexpr DWORD MEM_COMMIT = 0x1000;
inline constexpr DWORD MEM_RESERVE = 0x2000;
inline constexpr DWORD PAGE_READWRITE = 4;
inline constexpr int ERROR_ALREADY_EXISTS = 183;
inline const HANDLE INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(intptr_t{-1});

// Memory: 16-byte aligned heap blocks, released with free().
void* GlobalAlloc(DWORD flags, DWORD size);
void* VirtualAlloc(void* address, DWORD size, DWORD allocationType, DWORD protection);

// Synchronisation objects and threads.
HANDLE CreateMutex(void* attributes, BOOL initialOwner, const char* name);
HANDLE CreateEvent(void* attributes, BOOL manualReset, BOOL initialState, const char* name);
HANDLE CreateThread(void* attributes, DWORD stackSize, LPTHREAD_START_ROUTINE start, void* parameter,
                    DWORD creationFlags, DWORD* threadId);
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
BOOL ReleaseMutex(HANDLE mutex);
BOOL CloseHandle(HANDLE handle);
int GetThreadPriority(HANDLE thread);
BOOL SetThreadPriority(HANDLE thread, int priority);
BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode);

// Time (through the replaceable clock, see clock.h).
DWORD timeGetTime();
void Sleep(DWORD milliseconds);

// Embedded data objects, looked up by resource id.
BOOL GetModuleHandleEx(DWORD flags, const void* address, HMODULE* module);
DWORD SizeofResource(HMODULE module, DWORD id);
const void* LoadResource(HMODULE module, DWORD id);

// Private-profile (INI) files.
int GetPrivateProfileInt(const char* section, const char* key, int defaultValue, const char* file);
DWORD GetPrivateProfileString(const char* section, const char* key, const char* defaultValue, char* out,
                              DWORD size, const char* file);

// Named shared memory.
HANDLE CreateFileMapping(HANDLE file, void* attributes, DWORD protection, DWORD sizeHigh, DWORD size,
                         const char* name);
void* MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, DWORD bytes);
// The object's lock between processes (released by the system when its holder dies). The wait
// is bounded: FALSE when the lock was not taken.
BOOL LockFileMapping(HANDLE mapping);
BOOL UnlockFileMapping(HANDLE mapping);
// TRUE when the object's name has been removed: it lives on only in the mappings left.
BOOL IsFileMappingRemoved(HANDLE mapping);

// The head of every shared object the library stamps with its layout: it stays in place
// whatever the layout, so that any build can tell whose an object is.
struct SharedObjectHead {
    uint32_t magic;
    uint32_t layoutVersion;
    uint32_t ownerProcessId; // 0 = no owner
};
static_assert(sizeof(SharedObjectHead) == 12);

// The layout a caller expects of a stamped object.
struct SharedObjectLayout {
    const char* name;
    uint32_t size;
    uint32_t magic;
    uint32_t layoutVersion;
};

// Creates or opens and maps the object as CreateFileMapping does, and keeps its lock
// (UnlockFileMapping gives it back). The object is new, unstamped (a head of zeros: its creator
// died before stamping it) or of the layout asked for. One of another size, magic or version
// (another build's) is removed and made anew when its owner has ended; one whose owner lives is
// refused (null, errno EBUSY), with a trace line naming the object, its owner and both layouts.
HANDLE CreateStampedMapping(const SharedObjectLayout& layout);
// Marks this process as a user of the object while it has the mapping. Under the object's lock.
BOOL JoinFileMapping(HANDLE mapping);
// Removes the object's name when no other process has joined it and the name is still its own.
void RemoveFileMappingIfUnused(HANDLE mapping, const char* name);
