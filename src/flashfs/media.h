// The media manager of one volume: the tables rebuilt from the flash at every mount (files
// and their fragments, block use, names, open files) and the operations that keep flash and
// tables in step: fragment writes with their commit records, reclaim into the spare block,
// and the recovery of whatever a power loss interrupted.
//
// Every table is derived from the headers on flash by one rule (ResolveFile): the mount and
// the running volume read a file the same way, so what a power loss leaves is what the next
// mount finds. A volume is used under its one lock; nothing here takes another.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "flashfs/flash_format.h"
#include "flashfs/param_cache.h"

namespace flashfs {

// A fragment header as the media manager keeps it.
struct Header {
    uint32_t id;
    uint32_t edit;
    uint8_t type; // kind and flags, commit bits clear
    uint32_t size;
    uint32_t offset;
    uint32_t address; // volume address of the header
    uint32_t data;    // volume address of its data (the block start for records)
};

inline constexpr uint32_t kNoEdit = 0xFFFFFFFF;

// A run of a file's stream and where its bytes lie.
struct Piece {
    uint32_t offset;
    uint32_t size;
    uint32_t address;
    uint32_t edit;
    uint8_t kind;
};

// An edit whose first fragment waits for its commit record, and the header slot kept for that
// record: in the first fragment's block, or (floating) in another, both then flagged 0x04.
// A replacing edit takes the whole stream after the information: its truncate record (same
// edit number, end 48) goes to flash just before its commit record and counts only with it.
struct PendingEdit {
    uint32_t edit;
    uint16_t commitBlock = kNoBlock; // none until the first fragment is placed
    bool floating = false;
    bool replacing = false;
};

// One entry of the data link table: a file id and everything of it on flash.
struct FileRecord {
    bool used = false;
    uint32_t id = 0;
    std::vector<Header> headers;   // every header of the id on flash
    std::vector<PendingEdit> pending; // edits begun here whose commit record is not on flash yet
    std::vector<Piece> pieces;     // the stream as it reads now
    uint32_t totalSize = 0;
    uint32_t nextEdit = 0;
    bool live = false; // a file or directory with its information
    MFM_FILE_INFO info{};
};

struct BlockUse {
    uint32_t headerSlots;       // 16-byte slots after the block header, half-written ones included
    uint32_t dataUsed;          // bytes taken from the block's end
    uint32_t reservedSlots = 0; // slots kept for the commit records of pending edits
};

struct NameEntry {
    uint32_t hash;
    uint32_t parent;
    uint16_t dlt;
};

struct OpenFile {
    uint8_t mode; // 0 free
    uint16_t dlt;
    uint32_t position;   // stream offset
    uint32_t createEdit; // the information edit that the close of a create commits
    uint32_t replaceEdit = kNoEdit; // the replacing edit that the close commits
    bool replaceCuts = false;       // ... with a truncate record: the file had content
    bool wrote = false;             // bytes went through this open
    bool abandoned = false;         // a write failed: the create or replacement counts for nothing
};

// Open-file modes.
enum : uint8_t {
    kModeReserved = 0x04,
    kModeRead = 0x08,
    kModeWrite = 0x10,
    kModeExisting = 0x20, // every write commits itself
    kModeCreated = 0x40,  // the create commits at close
};

// Flags word of a volume.
enum : uint16_t {
    kVolumeMountedOnce = 0x01,
    kVolumeMounted = 0x02,
};

struct Volume {
    std::recursive_mutex lock;
    uint16_t flags = 0;
    int32_t lastError = 0;
    uint16_t openLimit = 0;
    uint8_t option = 0;
    uint32_t device = 0;
    uint32_t blockSize = 0;
    uint32_t blockShift = 0;
    uint32_t blockCount = 0;
    uint16_t spare = kNoBlock;
    bool spareDirty = false;          // a failed reclaim left bytes in the spare
    // A program or erase failed: what it left on flash is unknown (a header slot half
    // programmed or still erased ends the block's header list for a mount), so nothing more
    // is written, and no change acknowledged, until the volume is mounted again.
    bool failed = false;
    uint16_t copyToValidate = kNoBlock; // a completed copy whose data-valid byte is not yet written
    std::vector<BlockUse> blocks;
    std::vector<FileRecord> files;
    std::vector<NameEntry> names;
    std::vector<OpenFile> open;
    uint32_t nextId = kFirstFileId;
    ParamCache params; // the system files' entries
};

[[nodiscard]] int32_t MediaFormat(Volume& v, const char* subArray);
// Geometry, block census, header scan, file resolution, names, then the completion of an
// interrupted reclaim.
[[nodiscard]] int32_t MediaMount(Volume& v, const char* subArray, uint16_t openLimit);
void MediaClear(Volume& v);

// The file's stream, length and information from its headers (pending edits count as done).
[[nodiscard]] int32_t ResolveFile(Volume& v, uint16_t dlt);
// How the edit of a write becomes durable.
enum class Commit {
    None,  // every fragment counts as soon as it is written
    Now,   // the first fragment waits for a commit record, written at the end of the write
    Later, // the first fragment waits for a commit record that the caller writes later
};
// Writes length bytes at a stream offset as fragments of one new edit, or further fragments of
// the pending edit `edit` (its first fragment and commit slot come with its first bytes); a
// write beyond the end covers the gap. A write the volume cannot take, reclaiming as it goes,
// is refused with media full before anything is written.
[[nodiscard]] int32_t WriteStream(Volume& v, uint16_t dlt, const uint8_t* data, uint32_t offset, uint32_t length,
                                  uint8_t kind, Commit commit, uint32_t* written, uint32_t edit = kNoEdit);
// A commit, delete or truncate record.
[[nodiscard]] int32_t WriteRecord(Volume& v, uint16_t dlt, uint8_t kind, uint32_t edit, uint32_t offset);
[[nodiscard]] int32_t ReadStream(Volume& v, uint16_t dlt, uint8_t* buffer, uint32_t offset, uint32_t length);
// Reclaims the block with the most to gain; 0 and nothing done when no block has any.
[[nodiscard]] int32_t ReclaimOnRequest(Volume& v);
// The volume's space, as the zafs statistics and the qv sizes report it: used, the bytes of
// the files' streams (each file's content and its 48-byte information); dirty, the bytes a
// reclaim regains; free, the most a new file's content can take, reclaiming as it goes (one
// byte more is refused; replacing a file's content takes at least as much, its information
// being on flash already). Writing n new bytes takes at least n from free and adds n to used;
// a delete gives them back.
void Statistics(Volume& v, uint32_t& freeBytes, uint32_t& dirtyBytes, uint32_t& usedBytes);

// The entry of a file id, or a new one for it.
uint16_t FindFile(const Volume& v, uint32_t id);
[[nodiscard]] int32_t NewFile(Volume& v, uint32_t id, uint16_t* dlt);
void FreeFileIfGone(Volume& v, uint16_t dlt);
bool IsPending(const FileRecord& f, uint32_t edit);
PendingEdit* FindPending(FileRecord& f, uint32_t edit);
// The edit will get no commit record: it counts for nothing and its commit slot is free again.
void DropPending(Volume& v, uint16_t dlt, uint32_t edit);

uint32_t NameHash(const char* name);

} // namespace flashfs
