/*
 * Carries out path and handle operations on a flash Volume. Paths are resolved through an
 * in-memory name table sorted by hash, open files live in slots of v.open, and the edits and their
 * commit records go through the flash layer. Positions and sizes count from the start of a file's
 * stream, whose first kInfoSize bytes hold its information, so callers get them with that amount
 * taken off. Public calls hold the volume's lock. A change to a name reaches flash before the name
 * table follows. A created file is committed by MFM_Close, a replacement there or at an earlier
 * overlapping write or truncate.
 */
#include "flashfs/file_manager.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "flashfs/flash_device.h"
#include "platform/clock.h"

namespace flashfs {
namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

// Compared as a whole value in MFM_Open. Combined with another bit it is no longer a directory
// request, and MapFlags then refuses it.
constexpr uint32_t kMakeDirectory = 0x80000000u;
// FindState keeps table positions in 16 bits. With 65534 entries the last index is 65533 and the
// next one 65534, so both fit.
constexpr uint16_t kNameTableLimit = 65534;

// What a path walk answers, by operation.
struct WalkErrors {
    // Callers report a failed walk with different codes. Only these two cases vary: a path part
    // that exists but is a file gives kNotFound in each walk.
    int32_t tooLong;
    int32_t missing;
};
constexpr WalkErrors kOpenWalk{kNotFound, kNotFound};
constexpr WalkErrors kStatWalk{kBadArgument, kBadArgument};
constexpr WalkErrors kUpdateWalk{kPathNotFound, kPathNotFound};
constexpr WalkErrors kMoveWalk{kPathTooLong, kNotFound};

// A path that ends in a slash gives an empty last part, which CheckName then refuses. A path
// without a slash is its own last part.
const char* LastPart(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// Refusing '?' and '*' keeps stored names apart from search patterns, and refusing '/' keeps them
// apart from paths. A name of exactly kNameMax characters is still accepted.
int32_t CheckName(const char* name) {
    size_t n = std::strlen(name);
    if (n == 0) return kInvalidName;
    if (n > kNameMax) return kNameTooLong;
    return std::strpbrk(name, "?*/") ? kInvalidName : kOk;
}

bool Mounted(const Volume& v) {
    return (v.flags & kVolumeMounted) != 0;
}

uint32_t Now() {
    return uint32_t(w5clock::SystemTimeMs() / 1000);
}

bool IsDirectory(const FileRecord& f) {
    return (f.info.attributes & kDirectoryAttribute) != 0;
}

// The range of name-table entries with this hash.
std::pair<size_t, size_t> HashRange(const Volume& v, uint32_t hash) {
    // The binary searches rely on v.names being sorted by hash. For an unknown hash both ends are
    // equal and mark the place where it would be inserted.
    auto lo = std::lower_bound(v.names.begin(), v.names.end(), hash,
                               [](const NameEntry& e, uint32_t h) { return e.hash < h; });
    auto hi = std::upper_bound(v.names.begin(), v.names.end(), hash,
                               [](uint32_t h, const NameEntry& e) { return h < e.hash; });
    return {size_t(lo - v.names.begin()), size_t(hi - v.names.begin())};
}

int32_t Lookup(const Volume& v, const char* name, uint32_t parent, uint16_t* dlt) {
    auto [lo, hi] = HashRange(v, NameHash(name));
    for (size_t i = lo; i < hi; ++i) {
        const NameEntry& e = v.names[i];
        // Different names can share a hash, and the same name can exist in several directories, so
        // parent and text are both compared. Comparing kNameMax + 1 characters takes in the
        // terminator, so "ab" does not match "abc".
        if (e.parent == parent && std::strncmp(v.files[e.dlt].info.name, name, kNameMax + 1) == 0) {
            *dlt = e.dlt;
            return kOk;
        }
    }
    return kNotFound;
}

// Duplicates are not checked here; callers look the name up first. The entry goes behind those
// with the same hash, which keeps the table sorted. Later entries shift, so indexes and iterators
// taken earlier no longer hold.
int32_t InsertName(Volume& v, const char* name, uint16_t dlt, uint32_t parent) {
    if (v.names.size() >= kNameTableLimit) return kNameTableFull;
    uint32_t hash = NameHash(name);
    auto at = HashRange(v, hash).second;
    v.names.insert(v.names.begin() + ptrdiff_t(at), NameEntry{hash, parent, dlt});
    return kOk;
}

// The search goes by dlt and not by name, so it still finds the old entry after the file's
// information was rewritten with a new name. A file without an entry is left alone, which
// DropCreate relies on when the insert itself failed.
void DeleteName(Volume& v, uint16_t dlt) {
    auto it = std::find_if(v.names.begin(), v.names.end(), [&](const NameEntry& e) { return e.dlt == dlt; });
    if (it != v.names.end()) v.names.erase(it);
}

// The table is sorted by hash and not by parent, so this reads through it until a child turns up.
bool HasChildren(const Volume& v, uint32_t directory) {
    return std::any_of(v.names.begin(), v.names.end(), [&](const NameEntry& e) { return e.parent == directory; });
}

// Walks the directories before the last part of the path; their file id is the result.
int32_t Walk(const Volume& v, const char* path, WalkErrors errors, uint32_t* directory) {
    // For "/a//b.txt" the walk skips the first slash, looks up "a" under the root, skips the
    // second slash and stops at "b.txt", which the caller handles. A path without a slash stays in
    // the root directory.
    uint32_t dir = kRootId;
    const char* last = LastPart(path);
    const char* p = path;
    while (p < last) {
        while (*p == '/') ++p;
        if (p >= last) break;
        // A slash is certain to be found: p lies before the last part, and that part follows a
        // slash.
        const char* end = std::strchr(p, '/');
        size_t n = size_t(end - p);
        if (n > kNameMax) return errors.tooLong;
        // The zero fill supplies the terminator that memcpy does not copy, also for a part of full
        // length.
        char component[kNameMax + 1] = {};
        std::memcpy(component, p, n);
        uint16_t dlt;
        if (Lookup(v, component, dir, &dlt) != kOk) return errors.missing;
        if (!IsDirectory(v.files[dlt])) return kNotFound;
        dir = v.files[dlt].id;
        p = end + 1;
    }
    *directory = dir;
    return kOk;
}

// A handle is the slot index plus one, so 0 can mean failure. Slots that are free or only reserved
// by a running MFM_Open count as not open.
OpenFile* Entry(Volume& v, int32_t file) {
    if (file < 1 || size_t(file) > v.open.size()) return nullptr;
    OpenFile& e = v.open[size_t(file - 1)];
    return e.mode > kModeReserved ? &e : nullptr;
}

// Callers pass kModeWrite to look for other writers, or 0xFF to find an open of whatever mode. The
// slot given as except is passed over.
bool OpenElsewhere(const Volume& v, uint16_t dlt, uint8_t bits, const OpenFile* except) {
    return std::any_of(v.open.begin(), v.open.end(), [&](const OpenFile& e) {
        return &e != except && e.mode > kModeReserved && e.dlt == dlt && (e.mode & bits);
    });
}

MFM_FILE_INFO NewInfo(const char* name, uint32_t parent, uint16_t attributes, uint8_t info) {
    MFM_FILE_INFO i;
    // Bytes that are not set below stay 0xFF, the state of erased flash.
    std::memset(&i, 0xFF, sizeof i);
    i.time = Now();
    i.parent = parent;
    i.attributes = attributes;
    i.info = info;
    // The copy has no bound of its own, so the name must already have passed the length check.
    std::memcpy(i.name, name, std::strlen(name) + 1);
    return i;
}

// A new file information, committed at once unless the create commits it at close.
int32_t WriteInfo(Volume& v, uint16_t dlt, const MFM_FILE_INFO& info, bool keepPending) {
    uint32_t written = 0;
    // The information sits at offset 0 of the file's stream, ahead of the content.
    int32_t status = WriteStream(v, dlt, reinterpret_cast<const uint8_t*>(&info), 0, kInfoSize, kKindInfo,
                                 keepPending ? Commit::Later : Commit::Now, &written);
    // A short write can come back with kOk. It is turned into an error here, so half an
    // information block does not pass for a whole one.
    return status == kOk && written != kInfoSize ? kMediaFull : status;
}

// Open flags the media manager accepts, with the mode of an existing file and of a new one.
bool MapFlags(uint32_t flags, uint8_t* existing, uint8_t* created) {
    if (flags == 1) {
        *existing = kModeRead;
        *created = 0;
        return true;
    }
    uint32_t base = flags & 7, rest = flags & ~7u;
    // Base values other than 2 and 4 are refused, and so is 32 without 16, since it only has
    // meaning for an open that may create.
    if ((base != 2 && base != 4) || (rest & ~0x78u) || ((rest & 32) && !(rest & 16))) return false;
    *existing = base == 2 ? kModeWrite | kModeExisting : kModeRead | kModeWrite | kModeExisting;
    *created = (rest & 16) ? (base == 2 ? kModeWrite | kModeCreated : kModeRead | kModeWrite | kModeCreated) : 0;
    return true;
}

bool Matches(const char* pattern, const char* name) {
    if (*pattern == '\0') return *name == '\0';
    if (*pattern == '*') {
        while (pattern[1] == '*') ++pattern;
        // The star is tried against each tail of the name, the empty one included, so "a*" matches
        // "a". For "*.c" and "a.c" the first tail fails at 'a' and the second, ".c", matches.
        for (const char* n = name;; ++n) {
            if (Matches(pattern + 1, n)) return true;
            if (*n == '\0') return false;
        }
    }
    if (*name == '\0') return false;
    return (*pattern == '?' || *pattern == *name) && Matches(pattern + 1, name + 1);
}

// Results come in name-table order, which follows the hashes and not the alphabet. The size is
// optional and leaves out the information block.
int32_t FindFrom(Volume& v, MFM_FILE_INFO* info, FindState* state, uint32_t* size, size_t from) {
    for (size_t i = from; i < v.names.size(); ++i) {
        const NameEntry& e = v.names[i];
        if (e.parent != state->directory) continue;
        const FileRecord& f = v.files[e.dlt];
        if (!Matches(state->pattern, f.info.name)) continue;
        *info = f.info;
        if (size) *size = f.totalSize - kInfoSize;
        // Both positions are kept, and the next call starts one past this match, so it does not
        // return the same entry again.
        state->index = uint16_t(i);
        state->next = uint16_t(i + 1);
        return kOk;
    }
    state->index = 0;
    state->next = 1;
    return kNotFound;
}

void FillStatus(const FileRecord& f, FileStatus* status) {
    *status = FileStatus{f.totalSize - kInfoSize, f.info.time, f.info.parent, f.info.attributes, f.info.info};
}

// A create that will never be committed: the file is gone, as after a power loss before the
// create's close.
void DropCreate(Volume& v, uint16_t dlt) {
    while (!v.files[dlt].pending.empty()) DropPending(v, dlt, v.files[dlt].pending.front().edit);
    static_cast<void>(ResolveFile(v, dlt)); // the failure that led here is the one reported
    DeleteName(v, dlt);
    // The record goes last, because until DeleteName has run a name entry may still refer to it by
    // dlt.
    FreeFileIfGone(v, dlt);
}

// The end of a replacing open: the truncate record of its edit when the file had content, then,
// when the edit wrote anything, its commit record. Until that record is on flash the old
// content counts, also for the next mount; without it the replacement counts for nothing.
int32_t CommitReplacement(Volume& v, OpenFile& e) {
    // The open stops being a replacing one before a step can fail, so neither a later write nor
    // the close commits this edit a second time.
    const uint32_t edit = std::exchange(e.replaceEdit, kNoEdit);
    const PendingEdit* p = FindPending(v.files[e.dlt], edit);
    // This is read before the records are written, since p points into the pending list that the
    // calls below may change.
    const bool wrote = p != nullptr && p->commitBlock != kNoBlock;
    // After a failed flash operation no change is acknowledged, not even one that needs no record.
    int32_t status = v.failed ? kFlashWrite : kOk;
    // The cut removes the old content behind the information block. It comes before the commit
    // record, as that record is what makes the new content count.
    if (status == kOk && e.replaceCuts) status = WriteRecord(v, e.dlt, kKindTruncate, edit, kInfoSize);
    if (status == kOk && wrote) status = WriteRecord(v, e.dlt, kKindCommit, edit, 0xFFFFFFFF);
    // The pending entry goes on failure too. The file is then resolved from what is committed, and
    // the first error is the one returned.
    DropPending(v, e.dlt, edit);
    const int32_t resolved = ResolveFile(v, e.dlt);
    return status != kOk ? status : resolved;
}

// A write through an open that replaces its file, or the first through one that created it,
// failed: what the open began counts for nothing, and the file stays as it was before the open
// (a create goes at the close). The open takes no further writes.
void Abandon(Volume& v, OpenFile& e) {
    if (e.replaceEdit != kNoEdit) {
        DropPending(v, e.dlt, std::exchange(e.replaceEdit, kNoEdit));
        static_cast<void>(ResolveFile(v, e.dlt)); // the write's failure is the one reported
    }
    // From here on MFM_Write and MFM_Truncate answer kNotOpen, while the handle stays valid for
    // the other calls until it is closed.
    e.abandoned = true;
}

// The name goes only once the delete record is on flash: a refused delete changes nothing.
int32_t Remove(Volume& v, uint16_t dlt) {
    const int32_t status = WriteRecord(v, dlt, kKindDelete, 0xFFFFFFFF, 0xFFFFFFFF);
    if (status == kOk) DeleteName(v, dlt);
    return status;
}

} // namespace

// Returns a handle above zero, or 0 with the reason in v.lastError. A new directory gives 1 as a
// plain success value, not as a handle, since it takes no slot.
int32_t MFM_Open(Volume& v, const char* path, uint32_t flags, uint16_t mode) {
    Guard guard(v.lock);
    v.lastError = kOk;
    // Failures after the reservation must pass the entry, so that its slot becomes free again.
    auto fail = [&](int32_t status, OpenFile* entry) {
        if (entry) entry->mode = 0;
        v.lastError = status;
        return 0;
    };
    if (!Mounted(v)) return fail(kNotMounted, nullptr);
    if (path == nullptr) return fail(kBadArgument, nullptr);
    const char* name = LastPart(path);
    int32_t status = CheckName(name);
    if (status != kOk) return fail(status, nullptr);
    bool directory = flags == kMakeDirectory;
    uint8_t existingMode = 0, createdMode = 0;
    if (!directory && !MapFlags(flags, &existingMode, &createdMode)) return fail(kBadArgument, nullptr);
    OpenFile* entry = nullptr;
    if (!directory) {
        auto it = std::find_if(v.open.begin(), v.open.end(), [](const OpenFile& e) { return e.mode == 0; });
        if (it == v.open.end()) return fail(kTooManyOpen, nullptr);
        entry = &*it;
        entry->mode = kModeReserved;
    }
    uint32_t dir;
    if ((status = Walk(v, path, kOpenWalk, &dir)) != kOk) return fail(status, entry);
    uint16_t dlt;
    status = Lookup(v, name, dir, &dlt);
    if (status == kOk) {
        FileRecord& f = v.files[dlt];
        // Flag 32 together with 16 asks for a file that does not exist yet, so finding one is an
        // error.
        if (directory || IsDirectory(f) || ((flags & 16) && (flags & 32))) return fail(kExists, entry);
        // A file has at most one writer at a time. Opens for reading alone skip this test and may
        // share the file with it.
        if (flags != 1 && OpenElsewhere(v, dlt, kModeWrite, entry)) return fail(kFileOpen, entry);
        // Truncating flags replace the content as one edit: the open shows the file empty, the
        // writes add to the replacing edit, and the close commits it. Until then the old content
        // stays on flash and counts at the next mount, whenever power goes.
        uint32_t replaceEdit = kNoEdit;
        // Taken before the replacing edit is added, because resolving the file then makes it look
        // empty and totalSize no longer tells whether there was old content to cut.
        const bool cuts = f.totalSize > kInfoSize;
        if (flags & 64) {
            replaceEdit = f.nextEdit++;
            f.pending.push_back(PendingEdit{replaceEdit, kNoBlock, false, true});
            if ((status = ResolveFile(v, dlt)) != kOk) {
                DropPending(v, dlt, replaceEdit);
                static_cast<void>(ResolveFile(v, dlt)); // the read failure above is the one reported
                return fail(status, entry);
            }
        }
        *entry = OpenFile{existingMode, dlt, (flags & 8) ? v.files[dlt].totalSize : kInfoSize, 0, replaceEdit, cuts};
        return int32_t(entry - v.open.data()) + 1;
    }
    if (status != kNotFound) return fail(status, entry);
    if (!directory && createdMode == 0) return fail(kNotFound, entry);
    if ((status = NewFile(v, v.nextId, &dlt)) != kOk) return fail(status, entry);
    // The id is used up as soon as the record exists, even when the create fails later.
    v.nextId++;
    // The directory bit follows from the operation, so a caller's mode cannot turn a file into a
    // directory or the reverse.
    uint16_t attributes = directory ? uint16_t(mode | kDirectoryAttribute) : uint16_t(mode & ~kDirectoryAttribute);
    // A directory has no close to commit it, so its information is committed at once. That of a
    // file stays pending until MFM_Close.
    status = WriteInfo(v, dlt, NewInfo(name, dir, attributes, 0xFF), !directory);
    if (status == kOk) status = InsertName(v, name, dlt, dir);
    if (status != kOk) {
        DropCreate(v, dlt);
        return fail(status, entry);
    }
    if (directory) return 1;
    *entry = OpenFile{createdMode, dlt, kInfoSize, v.files[dlt].pending.front().edit};
    return int32_t(entry - v.open.data()) + 1;
}

// Once the handle is found valid, its slot is freed whatever the status, so a close that failed
// cannot be repeated.
int32_t MFM_Close(Volume& v, int32_t file) {
    Guard guard(v.lock);
    if (!Mounted(v)) return kNotMounted;
    OpenFile* e = Entry(v, file);
    if (e == nullptr) return kNotOpen;
    int32_t status = kOk;
    if (e->abandoned) {
        // An abandoned replacement needs no work here, as Abandon has already dropped its edit. An
        // abandoned create still has its name and record to remove.
        if (e->mode & kModeCreated) DropCreate(v, e->dlt);
    } else if (e->replaceEdit != kNoEdit) {
        status = CommitReplacement(v, *e);
    } else if (e->mode & kModeCreated) {
        // The create's information fragment waits for this commit record.
        status = WriteRecord(v, e->dlt, kKindCommit, e->createEdit, 0xFFFFFFFF);
        DropPending(v, e->dlt, e->createEdit); // refused: the create counts for nothing
    }
    *e = OpenFile{};
    return status;
}

int32_t MFM_Read(Volume& v, void* buffer, uint32_t* read, uint32_t count, int32_t file) {
    Guard guard(v.lock);
    *read = 0;
    if (!Mounted(v)) return kNotMounted;
    if (buffer == nullptr) return kBadArgument;
    OpenFile* e = Entry(v, file);
    if (e == nullptr || !(e->mode & kModeRead)) return kNotOpen;
    uint32_t total = v.files[e->dlt].totalSize;
    // The position may lie beyond the end after a seek or a truncate. Reading there succeeds with
    // zero bytes.
    if (e->position >= total) return kOk;
    // With 10 content bytes and a position 7 bytes into them, a request for 8 is cut to 3.
    uint32_t n = std::min(count, total - e->position);
    int32_t status = ReadStream(v, e->dlt, static_cast<uint8_t*>(buffer), e->position, n);
    if (status != kOk) return status;
    e->position += n;
    *read = n;
    return kOk;
}

int32_t MFM_Write(Volume& v, const void* data, uint32_t* written, uint32_t count, int32_t file) {
    Guard guard(v.lock);
    *written = 0;
    if (!Mounted(v)) return kNotMounted;
    if (data == nullptr) return kBadArgument;
    OpenFile* e = Entry(v, file);
    if (e == nullptr || !(e->mode & kModeWrite) || e->abandoned) return kNotOpen;
    if (count == 0) return kOk;
    // A write back into what the replacing open wrote commits the replacement first: the write
    // is then an edit of its own, as an edit never overlaps itself.
    int32_t status = kOk;
    // A position below totalSize means that the write overlaps bytes of the replacement. Plain
    // appending stays within the same edit and skips this commit.
    if (e->replaceEdit != kNoEdit && e->position < v.files[e->dlt].totalSize &&
        (status = CommitReplacement(v, *e)) != kOk)
        return status;
    // Read after the possible commit above, which clears replaceEdit. Such a write then goes on as
    // one to an existing file and is committed on its own.
    const bool replacing = e->replaceEdit != kNoEdit;
    const Commit commit = replacing ? Commit::Later : (e->mode & kModeExisting) ? Commit::Now : Commit::None;
    status = WriteStream(v, e->dlt, static_cast<const uint8_t*>(data), e->position, count, kKindData, commit,
                         written, e->replaceEdit);
    // A replacement is given up on whichever write fails. A created file is given up only if
    // nothing has been written to it yet; otherwise it keeps what was stored.
    if (status != kOk && (replacing || ((e->mode & kModeCreated) && !e->wrote && *written == 0))) {
        Abandon(v, *e);
        *written = 0;
        return status;
    }
    // A failed write that stored part of its data still moves the position by that part, so the
    // caller can go on from there.
    e->position += *written;
    e->wrote = e->wrote || *written > 0;
    return status;
}

int32_t MFM_Seek(Volume& v, int32_t file, int32_t offset, int32_t origin) {
    Guard guard(v.lock);
    if (!Mounted(v)) {
        v.lastError = kNotMounted;
        return -1;
    }
    OpenFile* e = Entry(v, file);
    if (e == nullptr) {
        v.lastError = kNotOpen;
        return -1;
    }
    if (origin == 1 && offset == 0) return int32_t(e->position - kInfoSize);
    // The sum is made in 64 bits so that large offsets cannot wrap. With 10 content bytes, origin
    // 2 and offset -4 give position 6. An unknown origin yields 0, which the range check refuses.
    int64_t target = origin == 0   ? int64_t(offset) + kInfoSize
                     : origin == 1 ? int64_t(offset) + e->position
                     : origin == 2 ? int64_t(offset) + v.files[e->dlt].totalSize
                                   : 0;
    // A target before the content would reach into the information block. One past the current end
    // is accepted.
    if (target < kInfoSize || target > int64_t(INT32_MAX)) {
        v.lastError = kBadArgument;
        return -1;
    }
    e->position = uint32_t(target);
    return int32_t(target - kInfoSize);
}

int32_t MFM_Tell(Volume& v, int32_t file) {
    Guard guard(v.lock);
    OpenFile* e = Mounted(v) ? Entry(v, file) : nullptr;
    if (e == nullptr) {
        v.lastError = Mounted(v) ? kNotOpen : kNotMounted;
        return -1;
    }
    return int32_t(e->position - kInfoSize);
}

int32_t MFM_Truncate(Volume& v, int32_t file, uint32_t length) {
    Guard guard(v.lock);
    if (!Mounted(v)) return kNotMounted;
    OpenFile* e = Entry(v, file);
    if (e == nullptr || !(e->mode & kModeWrite) || e->abandoned) return kNotOpen;
    // The addition is widened first, since a length near the 32-bit maximum would wrap to a small
    // end and pass.
    if (uint64_t(length) + kInfoSize > INT32_MAX) return kBadArgument;
    // A length set through a replacing open applies to the replacement, committed first.
    if (e->replaceEdit != kNoEdit) {
        if (int32_t status = CommitReplacement(v, *e); status != kOk) return status;
    }
    FileRecord& f = v.files[e->dlt];
    uint32_t end = length + kInfoSize;
    // Shrinking takes one record with an edit number of its own. The handle's position is not
    // moved, even if it now lies past the end.
    if (end < f.totalSize) return WriteRecord(v, e->dlt, kKindTruncate, f.nextEdit++, end);
    if (end == f.totalSize) return kOk;
    // Longer: blank bytes that are never programmed.
    uint32_t written = 0;
    return WriteStream(v, e->dlt, nullptr, end, 0, kKindData, (e->mode & kModeExisting) ? Commit::Now : Commit::None,
                       &written);
}

int32_t MFM_FileStat(Volume& v, int32_t file, FileStatus* status) {
    Guard guard(v.lock);
    if (!Mounted(v)) return kNotMounted;
    if (status == nullptr) return kBadArgument;
    OpenFile* e = Entry(v, file);
    if (e == nullptr) return kNotOpen;
    // The status comes from the record shared by all opens of the file, so it includes changes
    // that are not committed yet.
    FillStatus(v.files[e->dlt], status);
    return kOk;
}

int32_t MFM_Stat(Volume& v, const char* path, FileStatus* status) {
    Guard guard(v.lock);
    if (!Mounted(v)) return kNotMounted;
    if (status == nullptr || path == nullptr) return kBadArgument;
    uint32_t dir;
    uint16_t dlt;
    // A missing directory in the path gives kBadArgument, whereas a missing last part gives
    // kNotFound.
    int32_t result = Walk(v, path, kStatWalk, &dir);
    if (result == kOk) result = Lookup(v, LastPart(path), dir, &dlt);
    if (result == kOk) FillStatus(v.files[dlt], status);
    return result;
}

int32_t MFM_Delete(Volume& v, const char* path, bool directory) {
    Guard guard(v.lock);
    if (!Mounted(v)) return kNotMounted;
    if (path == nullptr) return kBadArgument;
    const char* name = LastPart(path);
    int32_t status = CheckName(name);
    if (status != kOk) return status;
    uint32_t dir;
    uint16_t dlt;
    if ((status = Walk(v, path, kStatWalk, &dir)) != kOk) return status;
    if ((status = Lookup(v, name, dir, &dlt)) != kOk) return status;
    const FileRecord& f = v.files[dlt];
    // Deleting a file as a directory, or a directory as a file, is answered as if the name did not
    // exist.
    if (IsDirectory(f) != directory) return kNotFound;
    if (directory && HasChildren(v, f.id)) return kDirectoryNotEmpty;
    // An open for reading blocks the delete as well, since its slot refers to the file by dlt.
    if (OpenElsewhere(v, dlt, 0xFF, nullptr)) return kFileOpen;
    return Remove(v, dlt);
}

int32_t MFM_Move(Volume& v, const char* oldPath, const char* newPath) {
    Guard guard(v.lock);
    if (!Mounted(v)) return kNotMounted;
    if (oldPath == nullptr || newPath == nullptr) return kBadArgument;
    const char* newName = LastPart(newPath);
    int32_t status = CheckName(newName);
    if (status != kOk) return status;
    uint32_t oldDir, newDir;
    if ((status = Walk(v, oldPath, kMoveWalk, &oldDir)) != kOk) return status;
    size_t oldLength = std::strlen(oldPath);
    if (std::strcmp(oldPath, newPath) == 0) return kOk;
    // A directory cannot move below itself. From "/a" to "/a/b" the character after the shared
    // prefix is a slash and the move is refused; "/ab" passes.
    if (std::strncmp(newPath, oldPath, oldLength) == 0 && newPath[oldLength] == '/') return kBadArgument;
    if ((status = Walk(v, newPath, kMoveWalk, &newDir)) != kOk) return status;
    uint16_t dlt, target;
    if (Lookup(v, LastPart(oldPath), oldDir, &dlt) != kOk) return kNotFound;
    if (OpenElsewhere(v, dlt, 0xFF, nullptr)) return kFileOpen;
    if (Lookup(v, newName, newDir, &target) == kOk) {
        // Differently spelled paths, such as "/a" and "//a", can lead to the same file, and then
        // there is nothing to move.
        if (target == dlt) return kOk;
        if (IsDirectory(v.files[target]) != IsDirectory(v.files[dlt])) return kKindMismatch;
        // An existing file is not overwritten. The one target that gives way is an empty
        // directory, and only to another directory.
        if (!IsDirectory(v.files[target]) || HasChildren(v, v.files[target].id)) return kExists;
        if ((status = Remove(v, target)) != kOk) return status;
    }
    const FileRecord& f = v.files[dlt];
    MFM_FILE_INFO info = NewInfo(newName, newDir, f.info.attributes, f.info.info);
    // The new information goes to flash while the table still holds the old name, so a failed
    // write leaves the file reachable under it.
    if ((status = WriteInfo(v, dlt, info, false)) != kOk) return status;
    DeleteName(v, dlt);
    // Deleting the old entry first makes room, so this insert does not fail even when the table
    // was full.
    return InsertName(v, newName, dlt, newDir);
}

int32_t MFM_UpdateInfo(Volume& v, const char* path, const MFM_FILE_INFO* update) {
    Guard guard(v.lock);
    if (!Mounted(v)) return kNotMounted;
    if (path == nullptr || update == nullptr) return kBadArgument;
    const char* name = LastPart(path);
    int32_t status = CheckName(name);
    if (status != kOk) return status;
    uint32_t dir;
    if ((status = Walk(v, path, kUpdateWalk, &dir)) != kOk) return status;
    char newName[kNameMax + 1] = {};
    // The name in the update must end within its array. Without a terminator there it is refused
    // before it is copied.
    const void* end = std::memchr(update->name, 0, sizeof update->name);
    if (end == nullptr) return kNameTooLong;
    std::memcpy(newName, update->name, size_t(static_cast<const char*>(end) - update->name) + 1);
    bool renamed = std::strcmp(newName, name) != 0;
    uint16_t dlt, other;
    if (renamed) {
        if ((status = CheckName(newName)) != kOk) return status;
        // A rename through this call replaces nothing, not even an empty directory.
        if (Lookup(v, newName, dir, &other) == kOk) return kExists;
    }
    if (Lookup(v, name, dir, &dlt) != kOk) return kNotFound;
    if (OpenElsewhere(v, dlt, 0xFF, nullptr)) return kFileOpen;
    // Whether the file is a directory is taken from its record, whatever the update says.
    uint16_t attributes = IsDirectory(v.files[dlt]) ? uint16_t(update->attributes | kDirectoryAttribute)
                                                    : uint16_t(update->attributes & ~kDirectoryAttribute);
    MFM_FILE_INFO info = NewInfo(newName, dir, attributes, update->info);
    // NewInfo has stamped the current time, and the caller's time takes its place here. MFM_Move
    // keeps the stamp.
    info.time = update->time;
    if ((status = WriteInfo(v, dlt, info, false)) != kOk) return status;
    if (!renamed) return kOk;
    DeleteName(v, dlt);
    return InsertName(v, newName, dlt, dir);
}

int32_t MFM_FindFirst(Volume& v, const char* pattern, MFM_FILE_INFO* info, FindState* state, uint32_t* size) {
    Guard guard(v.lock);
    if (!Mounted(v)) return kNotMounted;
    if (pattern == nullptr || info == nullptr || state == nullptr) return kBadArgument;
    if (*pattern == '\0') return kBadArgument;
    const char* last = LastPart(pattern);
    // This check comes before strcpy, which has no bound of its own.
    if (std::strlen(last) > kNameMax) return kNameTooLong;
    std::memset(state, 0, sizeof *state);
    std::strcpy(state->pattern, last);
    // Wildcards work in the last part alone. Directory parts are looked up literally, and as
    // CheckName keeps '*' and '?' out of names, a pattern there finds nothing.
    int32_t status = Walk(v, pattern, kMoveWalk, &state->directory);
    if (status != kOk) return status;
    return FindFrom(v, info, state, size, 0);
}

int32_t MFM_FindNext(Volume& v, MFM_FILE_INFO* info, FindState* state, uint32_t* size) {
    Guard guard(v.lock);
    if (!Mounted(v)) return kNotMounted;
    if (info == nullptr || state == nullptr) return kBadArgument;
    // The state was in the caller's hands, so the terminator is set again before the pattern is
    // matched.
    state->pattern[kNameMax] = '\0';
    return FindFrom(v, info, state, size, state->next);
}

int32_t MFM_Init(Volume& v, const MountRecord* mount) {
    Guard guard(v.lock);
    // A repeated call succeeds without mounting again, and its mount record is not looked at.
    if (v.flags & kVolumeMounted) {
        v.flags |= kVolumeMountedOnce;
        return kOk;
    }
    if (mount == nullptr || mount->options == nullptr || mount->options->openLimit == 0 ||
        mount->volume == nullptr)
        return kBadArgument;
    v.openLimit = mount->options->openLimit;
    v.option = mount->options->option;
    int32_t status = MediaMount(v, mount->volume, v.openLimit);
    if (status != kOk) return status;
    // The name table is rebuilt from the live file records. Ids up to kRootId are left out, as the
    // root is reached by its fixed id and not by a name.
    for (size_t i = 0; i < v.files.size() && status == kOk; ++i) {
        const FileRecord& f = v.files[i];
        if (f.used && f.live && f.id > kRootId) status = InsertName(v, f.info.name, uint16_t(i), f.info.parent);
    }
    // A table that could not be filled undoes the mount. The flags are not set yet, so the volume
    // still counts as unmounted.
    if (status != kOk) {
        MediaClear(v);
        FLASH_Shutdown(v.device);
        return status;
    }
    v.flags = kVolumeMountedOnce | kVolumeMounted;
    return kOk;
}

int32_t MFM_Terminate(Volume& v) {
    Guard guard(v.lock);
    if (!Mounted(v)) return kOk;
    // Files created by an open that is still open get their commit record now; the volume is
    // released whatever they give, and the first failure is reported.
    int32_t status = kOk;
    for (size_t i = 0; i < v.open.size(); ++i) {
        // Opens that only read have nothing to commit, so they are not closed one by one.
        if (!(v.open[i].mode & kModeWrite)) continue;
        // MFM_Close takes the same lock again, which works because the mutex is recursive.
        const int32_t closed = MFM_Close(v, int32_t(i + 1));
        if (status == kOk) status = closed;
    }
    MediaClear(v);
    FLASH_Shutdown(v.device);
    v.flags = 0;
    return status;
}

int32_t MFM_Format(Volume& v, const char* subArray) {
    Guard guard(v.lock);
    // Either flag blocks formatting, not just the mounted one. MFM_Terminate clears both.
    if (v.flags != 0) return kFormatMounted;
    return MediaFormat(v, subArray);
}

int32_t MFM_Reclaim(Volume& v) {
    Guard guard(v.lock);
    return Mounted(v) ? ReclaimOnRequest(v) : kNotMounted;
}

int32_t MFM_Statistics(Volume& v, uint32_t* freeBytes, uint32_t* dirtyBytes, uint32_t* usedBytes) {
    Guard guard(v.lock);
    *freeBytes = *dirtyBytes = *usedBytes = 0;
    if (!Mounted(v)) return kNotMounted;
    // The outputs were zeroed before the mount check, so a caller that gets kNotMounted sees zeros
    // and not leftover values.
    Statistics(v, *freeBytes, *dirtyBytes, *usedBytes);
    return kOk;
}

} // namespace flashfs
