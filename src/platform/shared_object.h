// Named POSIX shared-memory objects between processes: opening one under its lock, and telling
// which processes still use it, so that the last of them removes its name. The system drops a
// process's locks with its descriptors, also when it is killed.
#pragma once

#include <cstdint>
#include <fcntl.h>

// Opens the object at path (SharedObjectPath), creating it when it does not exist (existed
// tells which), and takes its lock. An object whose name its last user removed before the lock
// was had is left for the one made after it. An existing object is used only when it is a
// shared-memory object of this user that no other user may write; a symbolic link is never
// followed. -1 on failure, with errno (EBUSY for an object left alone) and a trace line.
int OpenLockedObject(const char* path, bool* existed);

// The object's lock (flock): a wait bounded in time, false when it was not taken.
bool LockObject(int fd);
void UnlockObject(int fd);

// True when the object's name has been removed: it lives on only in the descriptors left.
bool IsObjectRemoved(int fd);

// A record lock (F_RDLCK, F_WRLCK, or F_UNLCK to give it back) on one byte of an object.
struct flock ByteLock(off_t byte, short type);

// Marks this process as a user of the object until it closes its last descriptor of it or
// ends: a read lock on one byte far past any byte that a user locks for itself. Under the
// object's lock.
bool JoinObject(int fd);

// Removes the object's name (one that is already gone counts as removed); false, with errno and
// a trace line, when it cannot be.
bool RemoveObject(const char* path);

// Removes the object's name when no other process uses it and the name is still this
// object's; takes and gives back the object's lock.
void RemoveIfLastUser(int fd, const char* path);

// Opens the object as one of its users (OpenLockedObject, JoinObject); -1 on failure.
int OpenUsedObject(const char* name);
// Closes an object opened by OpenUsedObject; the last of its users removes its name.
void CloseUsedObject(int fd, const char* name);
