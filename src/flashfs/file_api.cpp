// The POSIX-like file API: finds the volume by the first component of a path and calls the
// volume's operation in its table; failures are reported as -1, null or 0 with an error
// number.
#include "flashfs/file_api.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/clock.h"

using namespace flashfs;

namespace flashfs {

// One number shared by all threads. A successful call does not reset it, so it has a meaning only
// right after a failure.
std::atomic<int32_t> IFM_Errno{0};
// The raw status behind the last translated error. Errors set directly through Fail leave it as it
// was, so it can belong to an earlier failure.
std::atomic<int32_t> IFM_ExtendedErrno{0};

} // namespace flashfs

// An open file and a directory stream: the volume's operations table and context travel
// with them, so a handle is checked against the volume table before use.
struct VolumeOps;
struct IFM_FILE {
    // The media manager's own file number; V_MFM_Open takes 0 as a failure, so an open file does
    // not carry it.
    int32_t number;
    const VolumeOps* ops;
    Volume* context;
};

// What a directory stream must remember between two reads.
struct SearchHolder {
    FindState state;
    // Kept because a rewind starts the search again from the path; 256 bytes hold the longest
    // accepted path of 255 characters and its terminator.
    char path[256];
    MFM_FILE_INFO info;
    // True when the next read must begin with MFM_FindFirst: after opening and after a rewind.
    bool restart;
};

// The stream owns its entry and its search; V_MFM_Closedir frees both together with the stream.
struct IFM_DIR {
    IFM_DIRENT* entry;
    SearchHolder* search;
    const VolumeOps* ops;
    Volume* context;
};

// The operations that a volume supplies to the file API. V_MFM_API fills this table by position,
// so a member added or moved here needs the same change there.
struct VolumeOps {
    int32_t (*Open)(Volume* v, const char* path, int32_t flags, int32_t mode);
    int32_t (*Close)(Volume* v, int32_t file);
    int32_t (*Read)(Volume* v, int32_t file, void* buffer, int32_t count);
    int32_t (*Write)(Volume* v, int32_t file, const void* data, int32_t count);
    int32_t (*Fsync)(Volume* v, int32_t file);
    int32_t (*Mkdir)(Volume* v, const char* path, int32_t mode);
    int32_t (*Rmdir)(Volume* v, const char* path);
    int32_t (*Lseek)(Volume* v, int32_t file, int32_t offset, int32_t origin);
    int32_t (*Ftell)(Volume* v, int32_t file);
    int32_t (*Ftruncate)(Volume* v, int32_t file, int32_t length);
    int32_t (*Stat)(Volume* v, const char* path, IFM_STAT* status);
    int32_t (*Fstat)(Volume* v, int32_t file, IFM_STAT* status);
    int32_t (*Chmod)(Volume* v, const char* path, int32_t mode);
    int32_t (*Fchmod)(Volume* v, int32_t file, int32_t mode);
    int32_t (*Unlink)(Volume* v, const char* path);
    int32_t (*Rename)(Volume* v, const char* oldPath, const char* newPath);
    IFM_DIR* (*Opendir)(Volume* v, const char* path);
    IFM_DIRENT* (*Readdir)(Volume* v, IFM_DIR* stream);
    void (*Rewinddir)(Volume* v, IFM_DIR* stream);
    int32_t (*Closedir)(Volume* v, IFM_DIR* stream);
    int32_t (*Utime)(Volume* v, const char* path, const uint32_t* time);
    // Answers 1 for success and 0 for failure, unlike the other integer operations, which report
    // failure as -1.
    int32_t (*Ioctl)(Volume* v, void* argument, int32_t argumentSize, void* output, int32_t outputSize,
                     void* extraOutput, int32_t command);
    void (*ContextInit)(Volume* v);
};

namespace {

constexpr size_t kPathMax = 255;

// Returns -1 so that a caller can record the error and leave in one statement.
int32_t Fail(int32_t error) {
    IFM_Errno = error;
    return -1;
}

// Takes a raw media manager status, not one of the kErr numbers: the translation also stores its
// argument as the extended error.
int32_t Failed(int32_t status) {
    return Fail(IFM_Do_Translation(status));
}

// ---- the media manager's adapters --------------------------------------------------------

int32_t V_MFM_Open(Volume* v, const char* path, int32_t flags, int32_t mode) {
    if (v == nullptr) return Fail(kErrInvalid);
    int32_t file = MFM_Open(*v, path, uint32_t(flags), uint16_t(mode));
    // MFM_Open has no status result: 0 means failure, and the reason has to be fetched from the
    // volume's lastError.
    return file != 0 ? file : Failed(v->lastError);
}

int32_t V_MFM_Close(Volume* v, int32_t file) {
    if (v == nullptr) return Fail(kErrInvalid);
    int32_t status = MFM_Close(*v, file);
    return status == kOk ? 0 : Failed(status);
}

int32_t V_MFM_Read(Volume* v, int32_t file, void* buffer, int32_t count) {
    if (v == nullptr) return Fail(kErrInvalid);
    // Refused before the cast to unsigned, where -1 would become a request for 4294967295 bytes.
    if (count < 0) return Fail(kErrInvalid);
    uint32_t read = 0;
    int32_t status = MFM_Read(*v, buffer, &read, uint32_t(count), file);
    return status == kOk ? int32_t(read) : Failed(status);
}

int32_t V_MFM_Write(Volume* v, int32_t file, const void* data, int32_t count) {
    if (v == nullptr) return Fail(kErrInvalid);
    if (count < 0) return Fail(kErrInvalid);
    uint32_t written = 0;
    int32_t status = MFM_Write(*v, data, &written, uint32_t(count), file);
    // A medium that fills up part way counts as a short write: with 60 of 100 bytes stored the
    // result is 60, and only IFM_ExtendedErrno shows kMediaFull. If nothing was stored, the call
    // fails.
    if (status == kOk || (status == kMediaFull && written > 0)) {
        if (status != kOk) IFM_ExtendedErrno = status;
        return int32_t(written);
    }
    return Failed(status);
}

int32_t V_MFM_Fsync(Volume* v, int32_t) {
    // Fails in both cases; only the error number depends on the volume pointer.
    return v ? Fail(kErrNotSupported) : Fail(kErrInvalid);
}

int32_t V_MFM_Mkdir(Volume* v, const char* path, int32_t mode) {
    if (v == nullptr) return Fail(kErrInvalid);
    // The top flag bit makes this open create a directory; the non-zero result serves only as a
    // sign of success.
    if (MFM_Open(*v, path, 0x80000000u, uint16_t(mode)) != 0) return 0;
    // The manager answers the root with kInvalidName. Since the root is already there, the caller
    // gets kErrExists instead, and the extended error is not updated on this path.
    if (v->lastError == kInvalidName && path && std::strcmp(path, "/") == 0) return Fail(kErrExists);
    return Failed(v->lastError);
}

int32_t V_MFM_Rmdir(Volume* v, const char* path) {
    if (v == nullptr) return Fail(kErrInvalid);
    // The last argument selects what may be deleted: true here for a directory, false in
    // V_MFM_Unlink.
    int32_t status = MFM_Delete(*v, path, true);
    // The root cannot be removed; its kInvalidName is reported as kErrBusy.
    if (status == kInvalidName && path && std::strcmp(path, "/") == 0) return Fail(kErrBusy);
    return status == kOk ? 0 : Failed(status);
}

int32_t V_MFM_Lseek(Volume* v, int32_t file, int32_t offset, int32_t origin) {
    if (v == nullptr) return Fail(kErrInvalid);
    int32_t position = MFM_Seek(*v, file, offset, origin);
    // Position 0 is a valid result, so only a negative one sends the code to lastError.
    return position >= 0 ? position : Failed(v->lastError);
}

int32_t V_MFM_Ftell(Volume* v, int32_t file) {
    if (v == nullptr) return Fail(kErrInvalid);
    int32_t position = MFM_Tell(*v, file);
    return position >= 0 ? position : Failed(v->lastError);
}

int32_t V_MFM_Ftruncate(Volume* v, int32_t file, int32_t length) {
    if (v == nullptr || length < 0) return Fail(kErrInvalid);
    int32_t status = MFM_Truncate(*v, file, uint32_t(length));
    return status == kOk ? 0 : Failed(status);
}

// Shared by the two status calls so that both fill the same members. It writes through `out`
// without a test; IFM_Stat and IFM_Fstat refuse null beforehand.
void ToStatus(const FileStatus& s, IFM_STAT* out) {
    *out = IFM_STAT{0, s.time, s.size, s.attributes, s.info};
}

int32_t V_MFM_Stat(Volume* v, const char* path, IFM_STAT* out) {
    if (v == nullptr) return Fail(kErrInvalid);
    FileStatus s{};
    int32_t status = MFM_Stat(*v, path, &s);
    if (status != kOk) return Failed(status);
    ToStatus(s, out);
    return 0;
}

int32_t V_MFM_Fstat(Volume* v, int32_t file, IFM_STAT* out) {
    if (v == nullptr) return Fail(kErrInvalid);
    FileStatus s{};
    int32_t status = MFM_FileStat(*v, file, &s);
    if (status != kOk) return Failed(status);
    ToStatus(s, out);
    return 0;
}

// IFM_Chmod and IFM_Fchmod give the same answer themselves and do not come through the table.
int32_t V_MFM_Chmod(Volume*, const char*, int32_t) {
    return Fail(kErrNotSupported);
}

int32_t V_MFM_Fchmod(Volume*, int32_t, int32_t) {
    return Fail(kErrNotSupported);
}

int32_t V_MFM_Unlink(Volume* v, const char* path) {
    if (v == nullptr) return Fail(kErrInvalid);
    int32_t status = MFM_Delete(*v, path, false);
    return status == kOk ? 0 : Failed(status);
}

int32_t V_MFM_Rename(Volume* v, const char* oldPath, const char* newPath) {
    if (v == nullptr) return Fail(kErrInvalid);
    // Both paths are relative to this one volume; IFM_Rename has already refused a pair on
    // different volumes.
    int32_t status = MFM_Move(*v, oldPath, newPath);
    return status == kOk ? 0 : Failed(status);
}

// Clears the entry first, because a stream reuses it for each read and a shorter name would
// otherwise be followed by the rest of a longer one. The single stored time goes into both time
// members.
void FillEntry(IFM_DIRENT* entry, const MFM_FILE_INFO& info, uint32_t size) {
    *entry = IFM_DIRENT{};
    entry->attributes = info.attributes;
    entry->size = size;
    entry->time = info.time;
    entry->time2 = info.time;
    // Bounded, so a name that fills its array without a terminator is cut to one byte less than
    // the array.
    entry->nameLength = uint32_t(strnlen(info.name, sizeof info.name - 1));
    std::memcpy(entry->name, info.name, entry->nameLength);
}

// Runs the first search at once, so that a path that cannot be searched fails here and not at the
// first read.
IFM_DIR* V_MFM_Opendir(Volume* v, const char* path) {
    if (v == nullptr || path == nullptr) {
        IFM_Errno = kErrInvalid;
        return nullptr;
    }
    auto* holder = new (std::nothrow) SearchHolder{};
    auto* stream = new (std::nothrow) IFM_DIR{};
    auto* entry = new (std::nothrow) IFM_DIRENT{};
    int32_t status = kOk;
    uint32_t size = 0;
    if (holder && stream && entry) {
        // The holder starts out zeroed and its last byte is not written, so the copied path stays
        // terminated.
        std::strncpy(holder->path, path, sizeof holder->path - 1);
        status = MFM_FindFirst(*v, holder->path, &holder->info, &holder->state, &size);
        if (status == kOk) {
            FillEntry(entry, holder->info, size);
            // The entry just found has not been handed to the caller yet. Repeating MFM_FindFirst
            // at the first read delivers it; going on with MFM_FindNext would skip it.
            holder->restart = true;
            *stream = IFM_DIR{entry, holder, nullptr, v};
            return stream;
        }
        IFM_Errno = IFM_Do_Translation(status);
    } else {
        IFM_Errno = kErrNoMemory;
    }
    // Reached only on failure. Deleting null does nothing, so no case is needed for an allocation
    // that partly succeeded.
    delete holder;
    delete stream;
    delete entry;
    return nullptr;
}

// The returned entry belongs to the stream: the next successful read overwrites it and closing
// frees it, so a caller must copy what it wants to keep. Null stands for any unsuccessful search,
// with the translated status in IFM_Errno.
IFM_DIRENT* V_MFM_Readdir(Volume* v, IFM_DIR* stream) {
    if (v == nullptr || stream->search == nullptr || stream->entry == nullptr) {
        IFM_Errno = kErrNoEntry;
        return nullptr;
    }
    SearchHolder& h = *stream->search;
    uint32_t size = 0;
    int32_t status = h.restart ? MFM_FindFirst(*v, h.path, &h.info, &h.state, &size)
                               : MFM_FindNext(*v, &h.info, &h.state, &size);
    // Cleared before the status is tested, so after a failed first search the next read goes on
    // with MFM_FindNext unless the stream is rewound.
    h.restart = false;
    if (status != kOk) {
        IFM_Errno = IFM_Do_Translation(status);
        return nullptr;
    }
    FillEntry(stream->entry, h.info, size);
    return stream->entry;
}

// Only sets the mark; the search itself, and any error from it, comes with the next read.
void V_MFM_Rewinddir(Volume*, IFM_DIR* stream) {
    if (stream->search) stream->search->restart = true;
}

int32_t V_MFM_Closedir(Volume*, IFM_DIR* stream) {
    // Must be worked out before the deletes. An incomplete stream is freed as well, but is
    // reported with -1.
    bool whole = stream->search && stream->entry;
    delete stream->search;
    delete stream->entry;
    delete stream;
    return whole ? 0 : Fail(kErrNoEntry);
}

// MFM_UpdateInfo takes a whole record, so the current attributes, parent and info are read first
// and sent back along with the new time.
int32_t V_MFM_Utime(Volume* v, const char* path, const uint32_t* time) {
    if (v == nullptr || path == nullptr) return Fail(kErrInvalid);
    FileStatus s{};
    int32_t status = MFM_Stat(*v, path, &s);
    if (status != kOk) return Failed(status);
    MFM_FILE_INFO info;
    // Members that are not assigned below reach the manager as all ones instead of as leftovers of
    // the stack.
    std::memset(&info, 0xFF, sizeof info);
    const char* name = IFM_Get_Name_From_Path(path);
    // Checked before strcpy, which has no bound of its own and writes into a fixed array.
    if (std::strlen(name) > kNameMax) return Fail(kErrNameTooLong);
    std::strcpy(info.name, name);
    // A null time means now. The clock counts milliseconds and the record seconds, so 5999 ms
    // becomes 5.
    info.time = time ? *time : uint32_t(w5clock::SystemTimeMs() / 1000);
    info.parent = s.parent;
    info.attributes = s.attributes;
    info.info = s.info;
    status = MFM_UpdateInfo(*v, path, &info);
    return status == kOk ? 0 : Failed(status);
}

// Carries out the commands that IFM_Ioctl passes on. Bad arguments return 0 at once with their own
// error; media manager results are gathered in `status` and translated together at the end.
int32_t V_MFM_Ioctl(Volume* v, void* argument, int32_t argumentSize, void* output, int32_t outputSize,
                    void* extraOutput, int32_t command) {
    if (v == nullptr) {
        IFM_Errno = kErrInvalid;
        return 0;
    }
    int32_t status = kOk;
    switch (command) {
    case 0:
        status = MFM_Reclaim(*v);
        break;
    case 1: {
        // Twelve bytes are the three 32-bit values copied out below; the size written goes through
        // extraOutput.
        if (output == nullptr || extraOutput == nullptr || outputSize < 12) {
            IFM_Errno = kErrInvalid;
            return 0;
        }
        uint32_t values[3];
        status = MFM_Statistics(*v, &values[0], &values[1], &values[2]);
        std::memcpy(output, values, sizeof values);
        *static_cast<int32_t*>(extraOutput) = 12;
        break;
    }
    case 2:
        status = MFM_Terminate(*v);
        break;
    case 7:
    case 8: {
        auto* mount = static_cast<const MountRecord*>(argument);
        // The whole record is required for both commands, though formatting uses only its volume
        // name while mounting gets all of it.
        if (mount == nullptr || argumentSize < int32_t(sizeof(MountRecord)) || mount->volume == nullptr) {
            IFM_Errno = kErrInvalid;
            return 0;
        }
        status = command == 7 ? MFM_Format(*v, mount->volume) : MFM_Init(*v, mount);
        break;
    }
    case 10:
    case 11: {
        auto* out = static_cast<FindRecord*>(output);
        // The caller supplies the storage for the search state and for the result, so both
        // pointers must be set before a search begins or goes on.
        if (out == nullptr || outputSize < int32_t(sizeof(FindRecord)) || out->state == nullptr ||
            out->info == nullptr) {
            IFM_Errno = kErrInvalid;
            return 0;
        }
        if (command == 10) {
            status = MFM_FindFirst(*v, static_cast<const char*>(argument), out->info, out->state, nullptr);
        } else {
            auto* in = static_cast<const FindRecord*>(argument);
            if (in == nullptr || argumentSize < int32_t(sizeof(FindRecord)) || in->state == nullptr) {
                IFM_Errno = kErrInvalid;
                return 0;
            }
            // The two records may keep their states apart: the position is then copied and the
            // search advances in the output state, leaving the input state where it was. With a
            // shared state there is nothing to copy.
            if (in->state != out->state) *out->state = *in->state;
            status = MFM_FindNext(*v, out->info, out->state, nullptr);
        }
        break;
    }
    case 12: {
        auto* update = static_cast<const UpdateRecord*>(argument);
        if (update == nullptr || argumentSize < int32_t(sizeof(UpdateRecord)) || update->path == nullptr ||
            update->newName == nullptr) {
            IFM_Errno = kErrInvalid;
            return 0;
        }
        // A name of exactly kNameMax characters is still accepted.
        if (std::strlen(update->newName) > kNameMax) {
            IFM_Errno = kErrNameTooLong;
            return 0;
        }
        MFM_FILE_INFO info;
        // Unlike in V_MFM_Utime, the parent is not looked up here and stays all ones.
        std::memset(&info, 0xFF, sizeof info);
        info.time = update->time;
        info.attributes = update->attributes;
        info.info = update->info;
        std::strcpy(info.name, update->newName);
        status = MFM_UpdateInfo(*v, update->path, &info);
        break;
    }
    default:
        // Commands 4, 5 and 9, which IFM_Ioctl passes on, end here too.
        IFM_Errno = kErrNotSupported;
        return 0;
    }
    if (status != kOk) {
        IFM_Errno = IFM_Do_Translation(status);
        return 0;
    }
    return 1;
}

// Makes a context usable for the first time; IFM_Initialize calls it once per volume, since a
// later call would wipe the state of a mounted one.
void V_MFM_ContextInit(Volume* v) {
    MediaClear(*v);
    v->flags = 0;
    v->lastError = 0;
}

// The order must match VolumeOps exactly. Operations of the same signature, such as V_MFM_Close
// and V_MFM_Fsync, could change places without a compile error.
constexpr VolumeOps V_MFM_API = {
    V_MFM_Open,   V_MFM_Close,   V_MFM_Read,    V_MFM_Write,    V_MFM_Fsync,   V_MFM_Mkdir,
    V_MFM_Rmdir,  V_MFM_Lseek,   V_MFM_Ftell,   V_MFM_Ftruncate, V_MFM_Stat,   V_MFM_Fstat,
    V_MFM_Chmod,  V_MFM_Fchmod,  V_MFM_Unlink,  V_MFM_Rename,   V_MFM_Opendir, V_MFM_Readdir,
    V_MFM_Rewinddir, V_MFM_Closedir, V_MFM_Utime, V_MFM_Ioctl,  V_MFM_ContextInit,
};

// ---- volumes -----------------------------------------------------------------------------

struct VolumeRow {
    const char* name;
    const VolumeOps* ops;
    Volume* context;
};

// Static storage, so the context pointers kept in handles and streams stay valid as long as the
// program runs.
Volume gContexts[2];
// Both rows use the same operations table, so only the context tells the two volumes apart when a
// handle is checked.
VolumeRow IFM_VolumeLT[2] = {
    {"zaf1", &V_MFM_API, &gContexts[0]},
    {"zaf2", &V_MFM_API, &gContexts[1]},
};
// Set by the first successful IFM_Initialize and not reset by IFM_Terminate.
std::atomic<bool> gContextsReady{false};

// The volume named by the first component of a path, and the rest of the path from its
// slash on.
const VolumeRow* FindVolume(const char* path, const char** rest) {
    // Each null return below has already set IFM_Errno, so callers simply pass the failure on.
    if (path == nullptr || *path == '\0') {
        IFM_Errno = kErrNoVolume;
        return nullptr;
    }
    // The limit covers the whole path, including the volume name and leading slashes.
    if (std::strlen(path) > kPathMax) {
        IFM_Errno = kErrNameTooLong;
        return nullptr;
    }
    while (*path == '/') ++path;
    // Leading slashes are gone by now: "//zaf1/a/b" gives n = 4 and the rest "/a/b", while "zaf1"
    // alone gives an empty rest. The rest points into the caller's string and lives only as long
    // as that.
    const char* slash = std::strchr(path, '/');
    size_t n = slash ? size_t(slash - path) : std::strlen(path);
    for (const VolumeRow& row : IFM_VolumeLT) {
        // The lengths must agree as well, or "zaf" would match "zaf1" by its first three
        // characters.
        if (std::strlen(row.name) == n && std::strncmp(row.name, path, n) == 0) {
            *rest = slash ? slash : "";
            return &row;
        }
    }
    IFM_Errno = kErrNoVolume;
    return nullptr;
}

// A volume named whole (the commands that take a volume name).
const VolumeRow* NamedVolume(const char* name) {
    if (name == nullptr || *name == '\0') {
        IFM_Errno = kErrNoVolume;
        return nullptr;
    }
    // Stops counting after 256 characters, so an overlong name is not scanned to its end.
    if (strnlen(name, kPathMax + 1) > kPathMax) {
        IFM_Errno = kErrNameTooLong;
        return nullptr;
    }
    // No slashes are skipped here, so "/zaf1" is not found although FindVolume would accept it.
    for (const VolumeRow& row : IFM_VolumeLT)
        if (std::strcmp(row.name, name) == 0) return &row;
    IFM_Errno = kErrNoVolume;
    return nullptr;
}

// A handle is valid when its operations and context together equal one row of the volume table.
// The check reads through the pointer, so null and the all-ones pointer are sorted out first.
bool ValidHandle(const IFM_FILE* file) {
    if (file == nullptr || file == reinterpret_cast<const IFM_FILE*>(intptr_t{-1})) return false;
    for (const VolumeRow& row : IFM_VolumeLT)
        if (file->ops == row.ops && file->context == row.context) return true;
    return false;
}

// A stream whose operations are still null matches no row, so it counts as valid only after
// IFM_Opendir has completed it.
bool ValidStream(const IFM_DIR* stream) {
    if (stream == nullptr) return false;
    for (const VolumeRow& row : IFM_VolumeLT)
        if (stream->ops == row.ops && stream->context == row.context) return true;
    return false;
}

} // namespace

namespace flashfs {

// Stores the raw status before mapping it. Several statuses share one error number, for example
// 0xF005 and 0xF009 both give kErrNoEntry, and only the extended error still tells them apart.
int32_t IFM_Do_Translation(int32_t status) {
    IFM_ExtendedErrno = status;
    switch (status) {
    case 0xEF02: case 0xF005: case 0xF009: case 0xF00C: case 0xF00F:
        return kErrNoEntry;
    case 0xF006: case 0xF00B:
        return kErrBadHandle;
    case 0xF000:
        return 3;
    case 0xF007:
        return kErrBusy;
    case 0xF004:
        return kErrExists;
    case 0xF012:
        return kErrKindMismatch;
    case 2: case 0xF00A: case 0xF00E: case 0xF01B:
        return kErrInvalid;
    case 0xF01C:
        return kErrTooManyOpen;
    case 0xBA02:
        return kErrNoSpace;
    case 3:
        return kErrNoMemory;
    case 0xBA00: case 0xBA03: case 0xEF03: case 0xEF04: case 0xEF05: case 0xEF0A: case 0xF026:
        return kErrDamaged;
    case 0xF01A:
        return kErrNotMounted;
    case 10: case 11:
        return kErrNameTooLong;
    case 0xF001:
        return kErrNotEmpty;
    case 0xF01D:
        return 18;
    default:
        // A status without a case of its own; Ioctl command 6 can still deliver its raw value.
        return kErrGeneral;
    }
}

int32_t IFM_Initialize(const InitOptions* options) {
    if (options == nullptr) return Fail(kErrInvalid);
    // The driver comes first: if it fails, the contexts stay unprepared and a later call can try
    // again.
    if (FLASH_DriverInit(options->subArrays, options->count) != kOk) return Fail(kErrGeneral);
    // The exchange lets exactly one caller see false, even when two arrive together, so the
    // contexts are prepared once and a repeated call leaves them as they are.
    if (!gContextsReady.exchange(true))
        for (const VolumeRow& row : IFM_VolumeLT) row.ops->ContextInit(row.context);
    return 0;
}

// Stops only the flash driver. The volume contexts and open handles are not touched; a single
// volume is terminated through Ioctl command 2.
int32_t IFM_Terminate() {
    return FLASH_DriverShutdown() == kOk ? 0 : Fail(kErrGeneral);
}

int32_t IFM_Lseek(IFM_FILE* file, int32_t offset, int32_t origin) {
    if (!ValidHandle(file)) return Fail(kErrBadHandle);
    return file->ops->Lseek(file->context, file->number, offset, origin);
}

int32_t IFM_Ftell(IFM_FILE* file) {
    if (!ValidHandle(file)) return Fail(kErrBadHandle);
    return file->ops->Ftell(file->context, file->number);
}

int32_t IFM_Ftruncate(IFM_FILE* file, int32_t length) {
    if (!ValidHandle(file)) return Fail(kErrBadHandle);
    return file->ops->Ftruncate(file->context, file->number, length);
}

int32_t IFM_Stat(const char* path, IFM_STAT* status) {
    if (path == nullptr) return Fail(kErrNoVolume);
    if (status == nullptr) return Fail(kErrInvalid);
    const char* rest;
    const VolumeRow* row = FindVolume(path, &rest);
    return row ? row->ops->Stat(row->context, rest, status) : -1;
}

// The old path is resolved first, so its error is the one reported when both paths are bad.
int32_t IFM_Rename(const char* oldPath, const char* newPath) {
    const char *oldRest, *newRest;
    const VolumeRow* from = FindVolume(oldPath, &oldRest);
    if (from == nullptr) return -1;
    const VolumeRow* to = FindVolume(newPath, &newRest);
    if (to == nullptr) return -1;
    // Rows can be compared by address because both lookups return elements of the same table.
    // MFM_Move works on one volume, so a move between two is refused.
    if (from != to) return Fail(kErrInvalid);
    return from->ops->Rename(from->context, oldRest, newRest);
}

int32_t IFM_Utime(const char* path, const uint32_t* time) {
    const char* rest;
    const VolumeRow* row = FindVolume(path, &rest);
    return row ? row->ops->Utime(row->context, rest, time) : -1;
}

// Has no result, so IFM_Errno is the only sign of a bad stream.
void IFM_Rewinddir(IFM_DIR* stream) {
    if (!ValidStream(stream)) {
        IFM_Errno = kErrBadHandle;
        return;
    }
    stream->ops->Rewinddir(stream->context, stream);
}

// Answers without looking at its arguments, as do IFM_Fchmod and IFM_Fsync: even a bad handle
// gives kErrNotSupported there.
int32_t IFM_Chmod(const char*, int32_t) {
    return Fail(kErrNotSupported);
}

int32_t IFM_Fchmod(IFM_FILE*, int32_t) {
    return Fail(kErrNotSupported);
}

int32_t IFM_Fsync(IFM_FILE*) {
    return Fail(kErrNotSupported);
}

// Returns a pointer into the given path: "/a/b" gives "b", and a path ending in a slash gives an
// empty name. The path must not be null.
const char* IFM_Get_Name_From_Path(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

} // namespace flashfs

IFM_FILE* IFM_Open(const char* path, int32_t flags, int32_t mode) {
    const char* rest;
    const VolumeRow* row = FindVolume(path, &rest);
    if (row == nullptr) return nullptr;
    int32_t number = row->ops->Open(row->context, rest, flags, mode & 0xFFFF);
    // The volume's open has already set the error number.
    if (number < 0) return nullptr;
    auto* file = new (std::nothrow) IFM_FILE{number, row->ops, row->context};
    if (file == nullptr) {
        // Closes the file again, as nobody would hold its number any more. The error is set
        // afterwards because a failing close would put its own number there.
        row->ops->Close(row->context, number);
        IFM_Errno = kErrNoMemory;
    }
    return file;
}

int32_t IFM_Close(IFM_FILE* file) {
    // Once past this check the handle is gone, even when the result is -1.
    if (!ValidHandle(file)) return Fail(kErrBadHandle);
    // The volume frees the open file whatever its close answers (a commit record that did
    // not reach the flash): a handle kept for a retry would only leak.
    int32_t result = file->ops->Close(file->context, file->number) != 0 ? -1 : 0;
    *file = IFM_FILE{};
    delete file;
    return result;
}

int32_t IFM_Read(IFM_FILE* file, void* buffer, int32_t count) {
    if (!ValidHandle(file)) return Fail(kErrBadHandle);
    return file->ops->Read(file->context, file->number, buffer, count);
}

// The result can be smaller than `count` when the medium fills up.
int32_t IFM_Write(IFM_FILE* file, const void* data, int32_t count) {
    if (!ValidHandle(file)) return Fail(kErrBadHandle);
    return file->ops->Write(file->context, file->number, data, count);
}

int32_t IFM_Fstat(IFM_FILE* file, IFM_STAT* status) {
    if (status == nullptr) return Fail(kErrInvalid);
    if (!ValidHandle(file)) return Fail(kErrBadHandle);
    return file->ops->Fstat(file->context, file->number, status);
}

// The volume sees only what follows its name: "zaf1/a" becomes "/a", and "zaf1/" becomes "/", the
// root.
int32_t IFM_Mkdir(const char* path, int32_t mode) {
    const char* rest;
    const VolumeRow* row = FindVolume(path, &rest);
    return row ? row->ops->Mkdir(row->context, rest, mode) : -1;
}

int32_t IFM_Rmdir(const char* path) {
    const char* rest;
    const VolumeRow* row = FindVolume(path, &rest);
    return row ? row->ops->Rmdir(row->context, rest) : -1;
}

int32_t IFM_Unlink(const char* path) {
    const char* rest;
    const VolumeRow* row = FindVolume(path, &rest);
    return row ? row->ops->Unlink(row->context, rest) : -1;
}

IFM_DIR* IFM_Opendir(const char* path) {
    const char* rest;
    const VolumeRow* row = FindVolume(path, &rest);
    if (row == nullptr) return nullptr;
    IFM_DIR* stream = row->ops->Opendir(row->context, rest);
    // V_MFM_Opendir leaves the operations null, and without them ValidStream would refuse the
    // stream at its first read.
    if (stream) stream->ops = row->ops;
    return stream;
}

IFM_DIRENT* IFM_Readdir(IFM_DIR* stream) {
    if (!ValidStream(stream)) {
        IFM_Errno = kErrBadHandle;
        return nullptr;
    }
    return stream->ops->Readdir(stream->context, stream);
}

// Once the stream passes the check it is freed, whatever the result.
int32_t IFM_Closedir(IFM_DIR* stream) {
    if (!ValidStream(stream)) return Fail(kErrBadHandle);
    return stream->ops->Closedir(stream->context, stream);
}

// Checks the arguments of a command, finds its volume and passes the command on; 1 means success
// and 0 failure. Only the low byte of the command counts, so 0x107 acts as 7.
int32_t IFM_Ioctl(void* argument, int32_t argumentSize, void* output, int32_t outputSize, void* extraOutput,
                  int32_t command) {
    const VolumeRow* row = nullptr;
    switch (uint8_t(command)) {
    case 0:
    case 1:
    case 2:
        // For these commands the argument is the volume's name. It has done its work once the row
        // is found, so the volume gets null in its place.
        if ((row = NamedVolume(static_cast<const char*>(argument))) == nullptr) return 0;
        return row->ops->Ioctl(row->context, nullptr, 0, output, outputSize, extraOutput, uint8_t(command));
    case 4:
        if (argumentSize == 0 || (row = NamedVolume(static_cast<const char*>(argument))) == nullptr) {
            // NamedVolume reports its own errors; only a size of 0, which skips the lookup, still
            // needs one here.
            if (argumentSize == 0) IFM_Errno = kErrInvalid;
            return 0;
        }
        return row->ops->Ioctl(row->context, nullptr, 0, nullptr, 0, nullptr, 4);
    case 5:
    case 9: {
        // The argument is the open file itself, and the volume comes from its handle instead of
        // from a name.
        auto* file = static_cast<IFM_FILE*>(argument);
        if (argumentSize < 4 || !ValidHandle(file)) {
            IFM_Errno = argumentSize < 4 ? kErrInvalid : kErrBadHandle;
            return 0;
        }
        return file->ops->Ioctl(file->context, nullptr, 0, nullptr, 0, nullptr, uint8_t(command));
    }
    case 6: {
        if (output == nullptr || outputSize < 4) {
            IFM_Errno = kErrInvalid;
            return 0;
        }
        // Both numbers are read without being reset. An output of 4 to 7 bytes gets only the
        // first, one of 8 or more gets both.
        int32_t values[2] = {IFM_Errno, IFM_ExtendedErrno};
        std::memcpy(output, values, outputSize >= 8 ? 8 : 4);
        return 1;
    }
    case 7:
    case 8: {
        auto* mount = static_cast<const MountRecord*>(argument);
        // The size must match exactly here, while the find and update records may also be larger.
        if (mount == nullptr || argumentSize != int32_t(sizeof(MountRecord))) {
            IFM_Errno = kErrInvalid;
            return 0;
        }
        if ((row = NamedVolume(mount->volume)) == nullptr) return 0;
        return row->ops->Ioctl(row->context, argument, argumentSize, output, outputSize, extraOutput,
                               uint8_t(command));
    }
    case 10: {
        const char* rest;
        auto* out = static_cast<FindRecord*>(output);
        if (out == nullptr || outputSize < int32_t(sizeof(FindRecord))) {
            IFM_Errno = kErrInvalid;
            return 0;
        }
        if ((row = FindVolume(static_cast<const char*>(argument), &rest)) == nullptr) return 0;
        // Command 11 comes without a path, so the record itself has to remember the volume. Both
        // members are written before the search runs, whether or not it finds anything.
        out->operations = row->ops;
        out->context = row->context;
        return row->ops->Ioctl(row->context, const_cast<char*>(rest), 0, output, outputSize, extraOutput, 10);
    }
    case 11: {
        auto* in = static_cast<const FindRecord*>(argument);
        if (in == nullptr || argumentSize < int32_t(sizeof(FindRecord))) {
            IFM_Errno = kErrInvalid;
            return 0;
        }
        // The record's two pointers are only compared with the table, and the call goes through
        // the matching row. Without a match `row` stays null.
        for (const VolumeRow& r : IFM_VolumeLT)
            if (in->operations == r.ops && in->context == r.context) row = &r;
        if (row == nullptr) {
            IFM_Errno = kErrBadHandle;
            return 0;
        }
        return row->ops->Ioctl(row->context, argument, argumentSize, output, outputSize, extraOutput, 11);
    }
    case 12: {
        auto* update = static_cast<UpdateRecord*>(argument);
        const char* rest;
        if (update == nullptr || argumentSize < int32_t(sizeof(UpdateRecord))) {
            IFM_Errno = kErrInvalid;
            return 0;
        }
        if ((row = FindVolume(update->path, &rest)) == nullptr) return 0;
        // Works on a copy, so the caller's record keeps its full path while the volume gets the
        // part after its name.
        UpdateRecord inside = *update;
        inside.path = rest;
        return row->ops->Ioctl(row->context, &inside, int32_t(sizeof inside), output, outputSize, extraOutput, 12);
    }
    case 3:
    // These two are refused as invalid, whereas unknown commands are reported as unsupported.
    case 13:
        IFM_Errno = kErrInvalid;
        return 0;
    default:
        IFM_Errno = kErrNotSupported;
        return 0;
    }
}
