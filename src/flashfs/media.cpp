#include "flashfs/media.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>

#include "flashfs/flash_device.h"
#include "platform/trace.h"

namespace flashfs {
namespace {

constexpr uint32_t kLastEdit = 0xFFFFFFF0; // edits from flash above this are refused
// Header slots kept free for records: a delete or truncate must be writable on a full volume.
constexpr uint32_t kReservedSlots = 2;

uint8_t KindOf(uint8_t type) {
    return type & kKindMask;
}
bool IsFragment(uint8_t type) {
    return KindOf(type) == kKindData || KindOf(type) == kKindInfo;
}
bool Contains(const std::vector<uint32_t>& list, uint32_t value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

uint32_t BlockStart(const Volume& v, uint32_t block) {
    return block << v.blockShift;
}
uint32_t BlockOf(const Volume& v, uint32_t address) {
    return address >> v.blockShift;
}

// ---- programming the volume --------------------------------------------------------------

// Every program and erase whose result counts goes through these two: the first failure puts
// the volume out of use for changes (Volume::failed).
int32_t Failed(Volume& v, int32_t status) {
    if (status != kOk && !v.failed) {
        v.failed = true;
        W5_TRACE(4, "Flash operation failed (0x%X): the volume takes no changes until it is mounted again\n",
                 unsigned(status));
    }
    return status;
}
int32_t Program(Volume& v, const void* data, uint32_t address, uint32_t length) {
    return Failed(v, FLASH_Write(v.device, data, address, length));
}
int32_t EraseBlock(Volume& v, uint32_t address) {
    return Failed(v, FLASH_Erase(v.device, address));
}

// ---- headers on flash -------------------------------------------------------------------

int32_t WriteBlockHeader(Volume& v, uint32_t block, uint16_t source, uint8_t copyStarted, uint8_t copyDone,
                         uint8_t dataValid) {
    BlockHeader h;
    std::memset(&h, 0xFF, sizeof h);
    h.signature = kBlockSignature;
    h.sourceBlock = source;
    h.copyStarted = copyStarted;
    h.copyDone = copyDone;
    h.dataValid = dataValid;
    return Program(v, &h, BlockStart(v, block), sizeof h);
}

// Two phases: the header with both commit bits set, then again with them cleared, so a
// header cut in its first phase reads as uncommitted and never has data.
int32_t WriteHeader(Volume& v, const Header& h) {
    FragmentHeader f{h.id, h.edit, (uint32_t(h.type | kCommitBits) << 24) | (h.size & kMaxFragmentSize), h.offset};
    int32_t status = Program(v, &f, h.address, sizeof f);
    if (status != kOk) return status;
    f.typeSize = (uint32_t(h.type & ~kCommitBits) << 24) | (h.size & kMaxFragmentSize);
    return Program(v, &f, h.address, sizeof f);
}

// Zeroes a block's header, erases it and writes the signature of a clean spare. The
// signature goes first: a header zeroed only in part must never read as a data block.
int32_t CleanSpare(Volume& v, uint32_t block) {
    uint8_t zero[kHeaderSize] = {};
    // An erase follows whatever these give.
    static_cast<void>(FLASH_Write(v.device, zero, BlockStart(v, block), sizeof(uint16_t)));
    static_cast<void>(FLASH_Write(v.device, zero, BlockStart(v, block), sizeof zero));
    int32_t status = EraseBlock(v, BlockStart(v, block));
    if (status != kOk) return status;
    uint16_t signature = kBlockSignature;
    return Program(v, &signature, BlockStart(v, block), sizeof signature);
}

int32_t MarkDataValid(Volume& v, uint32_t block) {
    uint8_t zero = 0;
    return Program(v, &zero, BlockStart(v, block) + offsetof(BlockHeader, dataValid), 1);
}

// ---- resolution of one file --------------------------------------------------------------

struct View {
    std::vector<Piece> pieces;
    uint32_t end = 0;
    bool deleted = false;
    bool valid = false;
    std::vector<uint32_t> uncommitted; // edits whose first fragment has no commit record
    std::vector<uint32_t> rolledBack;  // those of them whose fragments count for nothing
};

// The part of a piece from stream offset b on.
Piece TailOf(Piece p, uint32_t b) {
    p.address += b - p.offset;
    p.size -= b - p.offset;
    p.offset = b;
    return p;
}

// Puts a piece over the stream map, cutting what it covers.
void Overlay(std::map<uint32_t, Piece>& stream, const Piece& p) {
    if (p.size == 0) return;
    uint32_t a = p.offset, b = p.offset + p.size;
    auto it = stream.lower_bound(a);
    if (it != stream.begin()) {
        auto prev = std::prev(it);
        Piece q = prev->second;
        if (q.offset + q.size > a) {
            prev->second.size = a - q.offset;
            if (q.offset + q.size > b) stream[b] = TailOf(q, b);
        }
    }
    it = stream.lower_bound(a);
    while (it != stream.end() && it->first < b) {
        Piece q = it->second;
        it = stream.erase(it);
        if (q.offset + q.size > b) {
            stream[b] = TailOf(q, b);
            break;
        }
    }
    stream[a] = p;
}

void CutAt(std::map<uint32_t, Piece>& stream, uint32_t end) {
    auto it = stream.lower_bound(end);
    stream.erase(it, stream.end());
    if (!stream.empty()) {
        Piece& last = std::prev(stream.end())->second;
        if (last.offset + last.size > end) last.size = end - last.offset;
    }
}

// The one rule by which headers become a file: an edit whose first fragment waits for a
// commit record counts only with it (or while this process still writes it); newer edits
// win where fragments overlap; a truncate record cuts the older data behind its offset, unless
// its edit waits for a commit record that is missing (a replacement cut short); a delete
// record ends the file; the stream must run without a hole from its information.
View Resolve(const FileRecord& f, bool withPending) {
    View view;
    std::vector<uint32_t> commits, firsts;
    for (const Header& h : f.headers) {
        if (KindOf(h.type) == kKindDelete) view.deleted = true;
        if (KindOf(h.type) == kKindCommit) commits.push_back(h.edit);
        if (IsFragment(h.type) && (h.type & kFlagNeedsCommit)) firsts.push_back(h.edit);
    }
    auto committed = [&](uint32_t edit) {
        return !Contains(firsts, edit) || Contains(commits, edit) || (withPending && IsPending(f, edit));
    };
    // A first fragment of a floating commit whose record went with a reclaim is kept alive
    // only by older data: when newer data covers it, it alone is dropped.
    std::vector<const Header*> droppedAlone;
    for (const Header& h : f.headers) {
        if (!IsFragment(h.type) || !(h.type & kFlagNeedsCommit) || committed(h.edit)) continue;
        if (!Contains(view.uncommitted, h.edit)) view.uncommitted.push_back(h.edit);
        bool covered = false;
        if (h.type & kFlagFloating)
            for (const Header& o : f.headers)
                if (&o != &h && IsFragment(o.type) && o.edit >= h.edit && committed(o.edit) &&
                    o.offset < h.offset + uint64_t(h.size) && h.offset < o.offset + uint64_t(o.size))
                    covered = true;
        if (covered)
            droppedAlone.push_back(&h);
        else if (!Contains(view.rolledBack, h.edit))
            view.rolledBack.push_back(h.edit);
    }
    if (view.deleted) return view;

    std::vector<const Header*> events;
    // A replacement still being written cuts the old stream as its commit will.
    std::vector<Header> replacing;
    if (withPending)
        for (const PendingEdit& p : f.pending)
            if (p.replacing) replacing.push_back(Header{f.id, p.edit, kKindTruncate, 0, kInfoSize, 0, 0});
    for (const Header& h : replacing) events.push_back(&h);
    for (const Header& h : f.headers) {
        uint8_t kind = KindOf(h.type);
        // A truncate record counts as soon as it is on flash, unless its edit waits for a
        // commit record: a replacement's truncate goes with the replacement's commit.
        if ((kind == kKindTruncate || kind == kKindTruncateAll) && !Contains(view.uncommitted, h.edit))
            events.push_back(&h);
        if (IsFragment(h.type) && !Contains(view.rolledBack, h.edit) &&
            std::find(droppedAlone.begin(), droppedAlone.end(), &h) == droppedAlone.end())
            events.push_back(&h);
    }
    // By edit; at one edit a truncate goes first, since it cuts only older edits.
    std::stable_sort(events.begin(), events.end(), [](const Header* a, const Header* b) {
        if (a->edit != b->edit) return a->edit < b->edit;
        return !IsFragment(a->type) && IsFragment(b->type);
    });
    std::map<uint32_t, Piece> stream;
    for (const Header* h : events) {
        uint8_t kind = KindOf(h->type);
        if (kind == kKindTruncateAll) stream.clear();
        if (kind == kKindTruncate) CutAt(stream, h->offset);
        if (IsFragment(h->type)) Overlay(stream, Piece{h->offset, h->size, h->data, h->edit, kind});
    }
    uint32_t run = 0;
    bool contiguous = true;
    for (auto& [offset, p] : stream) {
        if (p.offset != run || (p.offset < kInfoSize && p.kind != kKindInfo) ||
            (p.offset >= kInfoSize && p.kind != kKindData))
            contiguous = false;
        run = p.offset + p.size;
        view.pieces.push_back(p);
    }
    view.end = run;
    view.valid = contiguous && run >= kInfoSize;
    return view;
}

// A name that an open can reach: a file stored under any other (a damaged information
// fragment) is dropped at the mount instead of listed and then not found.
bool ValidName(const MFM_FILE_INFO& info) {
    const void* zero = std::memchr(info.name, 0, sizeof info.name);
    return zero != nullptr && zero != info.name && std::strpbrk(info.name, "?*/") == nullptr;
}

int32_t ReadPieces(Volume& v, const std::vector<Piece>& pieces, uint8_t* buffer, uint32_t offset, uint32_t length) {
    auto it = std::upper_bound(pieces.begin(), pieces.end(), offset,
                               [](uint32_t o, const Piece& p) { return o < p.offset; });
    if (it != pieces.begin()) --it;
    while (length > 0 && it != pieces.end()) {
        if (offset < it->offset || offset >= it->offset + it->size) return kBadArgument;
        uint32_t n = std::min(length, it->offset + it->size - offset);
        int32_t status = FLASH_Read(v.device, buffer, it->address + (offset - it->offset), n);
        if (status != kOk) return status;
        buffer += n;
        offset += n;
        length -= n;
        ++it;
    }
    return length == 0 ? kOk : kBadArgument;
}

void TrackHeader(FileRecord& f, const Header& h) {
    f.headers.push_back(h);
    if (KindOf(h.type) != kKindDelete && h.edit != kNoEdit) f.nextEdit = std::max(f.nextEdit, h.edit + 1);
}

// ---- block use and placement -------------------------------------------------------------

uint32_t FreeSlots(const Volume& v, uint32_t block) {
    if (block == v.spare) return 0;
    const BlockUse& u = v.blocks[block];
    int64_t room = int64_t(v.blockSize) - u.dataUsed - int64_t(kHeaderSize) * (1 + u.headerSlots + u.reservedSlots);
    return room > 0 ? uint32_t(room / kHeaderSize) : 0;
}

uint32_t TotalFreeSlots(const Volume& v) {
    uint32_t total = 0;
    for (uint32_t b = 0; b < v.blockCount; ++b) total += FreeSlots(v, b);
    return total;
}

struct Placement {
    uint32_t block = kNoBlock;
    uint32_t size = 0;
};

// The lowest block that takes a fragment (a header, extra slots beside it and at least one
// alignment unit), and how many bytes of remaining go into it, keeping reserve slots free in
// the volume.
Placement PlaceData(const Volume& v, uint32_t remaining, uint32_t reserve, uint32_t extra) {
    const uint32_t overhead = 1 + extra;
    uint32_t total = TotalFreeSlots(v);
    if (total < reserve + overhead + kAlignment / kHeaderSize) return {};
    uint64_t byReserve = uint64_t(total - reserve - overhead) * kHeaderSize / kAlignment * kAlignment;
    for (uint32_t b = 0; b < v.blockCount; ++b) {
        uint32_t slots = FreeSlots(v, b);
        if (slots < overhead + kAlignment / kHeaderSize) continue;
        uint64_t room = std::min<uint64_t>(uint64_t(slots - overhead) * kHeaderSize / kAlignment * kAlignment, byReserve);
        room = std::min<uint64_t>(room, kMaxFragmentSize / kAlignment * kAlignment);
        if (room == 0) continue;
        return {b, uint32_t(std::min<uint64_t>(remaining, room))};
    }
    return {};
}

uint32_t PlaceRecord(const Volume& v, uint32_t except = kNoBlock) {
    for (uint32_t b = 0; b < v.blockCount; ++b)
        if (b != except && FreeSlots(v, b) >= 1) return b;
    return kNoBlock;
}

// Where the first fragment of an edit that waits for a commit record goes, and the block
// whose slot is kept for that record: the fragment's own block, else another one.
struct FirstPlacement {
    Placement data;
    uint32_t commitBlock = kNoBlock;
};
FirstPlacement PlaceFirst(const Volume& v, uint32_t remaining, uint32_t reserve) {
    Placement together = PlaceData(v, remaining, reserve, 1);
    if (together.block != kNoBlock) return {together, together.block};
    Placement apart = PlaceData(v, remaining, reserve + 1, 0);
    uint32_t commit = apart.block == kNoBlock ? kNoBlock : PlaceRecord(v, apart.block);
    return commit == kNoBlock ? FirstPlacement{} : FirstPlacement{apart, commit};
}

// Takes the next header slot of a block and the data space below the last fragment.
Header Allocate(Volume& v, uint32_t block, uint32_t size) {
    BlockUse& u = v.blocks[block];
    Header h{};
    h.address = BlockStart(v, block) + kHeaderSize * (1 + u.headerSlots);
    u.headerSlots += 1;
    u.dataUsed += RoundUp(size, kAlignment);
    h.data = size ? BlockStart(v, block) + v.blockSize - u.dataUsed : BlockStart(v, block);
    h.size = size;
    return h;
}

// ---- reclaim -----------------------------------------------------------------------------

enum class Copy { HeaderOnly, Verbatim, FromStream };

struct CopyItem {
    uint16_t dlt;
    Header header; // address and data filled when written
    Copy how;
    uint32_t source; // verbatim: where the data lies now
};

struct Plan {
    std::vector<CopyItem> items;
    int64_t gain = 0;
    // What of the block no file reads any more: headers, and bytes of fragment data.
    uint32_t obsoleteHeaders = 0;
    uint64_t obsoleteData = 0;
    // Worth a reclaim on request: obsolete data, or headers that fill an alignment unit
    // (one released header alone never counts).
    bool HoldsDirtySpace() const {
        return obsoleteData > 0 || uint64_t(kHeaderSize) * (obsoleteHeaders > 0 ? obsoleteHeaders - 1 : 0) >= kAlignment;
    }
};

// Views of what reclaim may rely on: pending edits left out (they are copied as they are).
std::vector<View> CommittedViews(const Volume& v) {
    std::vector<View> views(v.files.size());
    for (size_t i = 0; i < v.files.size(); ++i)
        if (v.files[i].used) views[i] = Resolve(v.files[i], false);
    return views;
}

bool InBlock(const Volume& v, uint32_t address, uint32_t block) {
    return BlockOf(v, address) == block;
}

// What of a block must go on living in the spare, and what reclaiming it gains.
Plan PlanReclaim(const Volume& v, uint32_t victim, const std::vector<View>& views) {
    Plan plan;
    const BlockUse& use = v.blocks[victim];
    int64_t copied = 0;
    for (size_t i = 0; i < v.files.size(); ++i) {
        const FileRecord& f = v.files[i];
        if (!f.used) continue;
        const View& view = views[i];
        // A file that does not resolve keeps nothing, unless its create is still open here.
        bool keeps = !view.deleted && (view.valid || !f.pending.empty());
        auto elsewhere = [&](auto&& match) {
            for (const Header& o : f.headers)
                if (!InBlock(v, o.address, victim) && match(o)) return true;
            return false;
        };
        std::vector<CopyItem> runs;
        std::vector<Header> mine;
        for (const Header& h : f.headers)
            if (InBlock(v, h.address, victim)) mine.push_back(h);
        std::sort(mine.begin(), mine.end(), [](const Header& a, const Header& b) { return a.address < b.address; });
        for (const Header& h : mine) {
            uint8_t kind = KindOf(h.type);
            CopyItem item{uint16_t(i), h, Copy::HeaderOnly, 0};
            bool keep = false;
            uint64_t liveBytes = h.size; // of a fragment: the bytes its file still reads from it
            if (IsFragment(h.type)) {
                if (IsPending(f, h.edit)) {
                    item.how = Copy::Verbatim;
                    item.source = h.data;
                    keep = true;
                } else {
                    uint32_t first = UINT32_MAX, last = 0, edit = 0;
                    liveBytes = 0;
                    if (keeps)
                        for (const Piece& p : view.pieces)
                            if (p.address >= h.data && p.address < h.data + uint64_t(h.size)) {
                                liveBytes += p.size;
                                first = std::min(first, p.offset);
                                last = std::max(last, p.offset + p.size);
                            }
                    if (first < last) {
                        // The live range of the fragment, as the file reads there now.
                        for (const Piece& p : view.pieces)
                            if (p.offset < last && first < p.offset + p.size) edit = std::max(edit, p.edit);
                        item.how = Copy::FromStream;
                        item.header.offset = first;
                        item.header.size = last - first;
                        item.header.edit = edit;
                        item.header.type = kind | kFlagValid;
                        keep = true;
                    } else if ((h.type & kFlagNeedsCommit) && Contains(view.rolledBack, h.edit) &&
                               elsewhere([&](const Header& o) {
                                   return o.edit == h.edit && KindOf(o.type) != kKindDelete;
                               })) {
                        // The mark that an edit was never committed outlives its other fragments.
                        item.header.size = 0;
                        keep = true;
                    }
                }
            } else if (kind == kKindCommit) {
                keep = elsewhere([&](const Header& o) {
                    return o.edit == h.edit && IsFragment(o.type) && (o.type & kFlagNeedsCommit);
                });
            } else if (kind == kKindDelete) {
                keep = elsewhere([&](const Header& o) { return KindOf(o.type) != kKindDelete; });
            } else if (Contains(view.uncommitted, h.edit) && !IsPending(f, h.edit)) {
                keep = false; // the truncate of a replacement that never got its commit record
            } else {
                keep = elsewhere([&](const Header& o) {
                    return o.edit < h.edit &&
                           (kind == kKindTruncateAll || (IsFragment(o.type) && o.offset + uint64_t(o.size) > h.offset));
                });
            }
            if (!keep) ++plan.obsoleteHeaders;
            if (IsFragment(h.type)) plan.obsoleteData += keep ? h.size - std::min<uint64_t>(liveBytes, h.size) : h.size;
            if (!keep) continue;
            if (item.how == Copy::FromStream && kind == kKindData)
                runs.push_back(item);
            else
                plan.items.push_back(item);
        }
        // Live runs that meet in the stream go over as one fragment: reclaim undoes the
        // fragmentation of small writes instead of keeping every piece in its own unit.
        std::sort(runs.begin(), runs.end(),
                  [](const CopyItem& a, const CopyItem& b) { return a.header.offset < b.header.offset; });
        for (size_t r = 0; r < runs.size(); ++r) {
            CopyItem merged = runs[r];
            uint64_t end = uint64_t(merged.header.offset) + merged.header.size;
            while (r + 1 < runs.size() && runs[r + 1].header.offset <= end) {
                ++r;
                end = std::max<uint64_t>(end, uint64_t(runs[r].header.offset) + runs[r].header.size);
                merged.header.edit = std::max(merged.header.edit, runs[r].header.edit);
            }
            merged.header.size = uint32_t(end - merged.header.offset);
            plan.items.push_back(merged);
        }
    }
    for (const CopyItem& item : plan.items) copied += kHeaderSize + RoundUp(item.header.size, kAlignment);
    // Slots of headers cut in their first phase belong to no file.
    size_t counted = 0;
    for (const FileRecord& f : v.files)
        for (const Header& h : f.headers) counted += InBlock(v, h.address, victim);
    plan.obsoleteHeaders += uint32_t(use.headerSlots - std::min<size_t>(use.headerSlots, counted));
    plan.gain = int64_t(kHeaderSize) * use.headerSlots + use.dataUsed - copied;
    return plan;
}

int32_t CopyData(Volume& v, const CopyItem& item, const std::vector<View>& views, uint32_t destination) {
    std::array<uint8_t, kAlignment> buffer;
    for (uint32_t done = 0; done < item.header.size;) {
        uint32_t n = std::min<uint32_t>(kAlignment, item.header.size - done);
        int32_t status = item.how == Copy::Verbatim
                             ? FLASH_Read(v.device, buffer.data(), item.source + done, n)
                             : ReadPieces(v, views[item.dlt].pieces, buffer.data(), item.header.offset + done, n);
        if (status != kOk) return status;
        // Erased bytes need no programming (the gap of a write beyond the end stays so).
        bool erased = std::all_of(buffer.begin(), buffer.begin() + n, [](uint8_t b) { return b == 0xFF; });
        if (!erased && (status = Program(v, buffer.data(), destination + done, n)) != kOk) return status;
        done += n;
    }
    return kOk;
}

// Copies what lives on into the spare, then makes the victim the new spare. The block header
// steps let a mount after a power loss either drop the partial copy or finish the reclaim.
int32_t ReclaimBlock(Volume& v, uint32_t victim, const Plan& plan, const std::vector<View>& views) {
    uint32_t spare = v.spare;
    int32_t status = kOk;
    if (v.copyToValidate != kNoBlock) {
        if ((status = MarkDataValid(v, v.copyToValidate)) != kOk) return status;
        v.copyToValidate = kNoBlock;
    }
    if (v.spareDirty) {
        if ((status = CleanSpare(v, spare)) != kOk) return status;
        v.spareDirty = false;
    }
    v.spareDirty = true; // until the copy is complete
    if ((status = WriteBlockHeader(v, spare, 0xFFFF, 0x00, 0xFF, 0xFF)) != kOk) return status;
    if ((status = WriteBlockHeader(v, spare, uint16_t(victim), 0x00, 0xFF, 0xFF)) != kOk) return status;
    BlockUse use{0, 0};
    std::vector<CopyItem> written;
    for (CopyItem item : plan.items) {
        Header& h = item.header;
        h.address = BlockStart(v, spare) + kHeaderSize * (1 + use.headerSlots);
        use.headerSlots += 1;
        use.dataUsed += RoundUp(h.size, kAlignment);
        h.data = h.size ? BlockStart(v, spare) + v.blockSize - use.dataUsed : BlockStart(v, spare);
        if ((status = WriteHeader(v, h)) != kOk) return status;
        if (item.how != Copy::HeaderOnly && (status = CopyData(v, item, views, h.data)) != kOk) return status;
        written.push_back(item);
    }
    if ((status = WriteBlockHeader(v, spare, uint16_t(victim), 0x00, 0x00, 0xFF)) != kOk) return status;

    // From here a mount finishes the reclaim: the tables follow the flash now.
    v.spareDirty = false;
    std::vector<bool> touched(v.files.size(), false);
    for (size_t i = 0; i < v.files.size(); ++i) {
        FileRecord& f = v.files[i];
        size_t before = f.headers.size();
        std::erase_if(f.headers, [&](const Header& h) { return InBlock(v, h.address, victim); });
        touched[i] = before != f.headers.size();
    }
    for (const CopyItem& item : written) TrackHeader(v.files[item.dlt], item.header);
    // The commit slots kept in the victim are kept in the spare now.
    use.reservedSlots = v.blocks[victim].reservedSlots;
    for (FileRecord& f : v.files)
        for (PendingEdit& p : f.pending)
            if (p.commitBlock == victim) p.commitBlock = uint16_t(spare);
    v.blocks[spare] = use;
    v.blocks[victim] = BlockUse{0, 0};
    v.spare = uint16_t(victim);
    v.copyToValidate = uint16_t(spare);
    // A file whose headers cannot be read back is reported once the reclaim is complete.
    int32_t resolved = kOk;
    for (size_t i = 0; i < v.files.size(); ++i) {
        if (!touched[i]) continue;
        const int32_t r = ResolveFile(v, uint16_t(i));
        if (resolved == kOk) resolved = r;
        FreeFileIfGone(v, uint16_t(i));
    }
    if ((status = CleanSpare(v, victim)) != kOk) {
        v.spareDirty = true;
        return status;
    }
    if ((status = MarkDataValid(v, spare)) != kOk) return status;
    v.copyToValidate = kNoBlock;
    return resolved;
}

// The block whose reclaim gains most (the lowest of equals); kNoBlock when none gains. The
// gain counts what merging the block's small fragments saves; withObsolete takes only blocks
// with dirty space, so a reclaim on request never rewrites a block for that alone. gains, when
// given, receives what all blocks together gain.
uint32_t SelectVictim(const Volume& v, const std::vector<View>& views, Plan& best, bool withObsolete,
                      int64_t* gains = nullptr) {
    uint32_t victim = kNoBlock;
    if (gains) *gains = 0;
    for (uint32_t b = 0; b < v.blockCount; ++b) {
        if (b == v.spare) continue;
        Plan plan = PlanReclaim(v, b, views);
        if (withObsolete && !plan.HoldsDirtySpace()) continue;
        if (gains && plan.gain > 0) *gains += plan.gain;
        if (plan.gain > 0 && (victim == kNoBlock || plan.gain > best.gain)) {
            victim = b;
            best = std::move(plan);
        }
    }
    return victim;
}

// One reclaim for a write that found no room; media full when the reclaims of all blocks
// together cannot give the volume the header slots it needs (a reclaim copies a whole block:
// never in vain).
int32_t ReclaimForSpace(Volume& v, uint32_t neededSlots) {
    std::vector<View> views = CommittedViews(v);
    Plan plan;
    int64_t gains = 0;
    uint32_t victim = SelectVictim(v, views, plan, false, &gains);
    if (victim == kNoBlock || TotalFreeSlots(v) + uint64_t(gains) / kHeaderSize < neededSlots) return kMediaFull;
    return ReclaimBlock(v, victim, plan, views);
}

// What a write can put into blocks with these free header slots: whole alignment units behind
// one header in each block, with `keep` slots of the volume left over, as placement leaves them.
uint64_t Room(const std::vector<uint32_t>& slots, uint32_t keep) {
    constexpr uint32_t kUnitSlots = kAlignment / kHeaderSize;
    uint64_t units = 0, total = 0, headers = 0;
    for (const uint32_t s : slots) {
        total += s;
        if (s > kUnitSlots) {
            units += (s - 1) / kUnitSlots;
            ++headers;
        }
    }
    if (total < keep + headers) return 0;
    return std::min(units, (total - keep - headers) / kUnitSlots) * kAlignment;
}

// The free header slots of the blocks as they are, or as they are once every block that gains
// by a reclaim has been reclaimed (each reclaim leaves the victim's compacted content behind).
std::vector<uint32_t> SlotsOfBlocks(const Volume& v, bool reclaimed) {
    std::vector<View> views;
    if (reclaimed) views = CommittedViews(v);
    std::vector<uint32_t> slots;
    for (uint32_t b = 0; b < v.blockCount; ++b) {
        if (b == v.spare) continue;
        const int64_t gain = reclaimed ? PlanReclaim(v, b, views).gain : 0;
        slots.push_back(FreeSlots(v, b) + uint32_t(std::max<int64_t>(gain, 0) / kHeaderSize));
    }
    return slots;
}

// What the content of a new file can take: its information comes first (a unit, its header and
// the slot of the commit record its close writes, in the lowest block that holds them), then
// its content behind one header in each block.
uint64_t NewFileRoom(std::vector<uint32_t> slots) {
    constexpr uint32_t kInfoSlots = kAlignment / kHeaderSize + 2;
    auto at = std::find_if(slots.begin(), slots.end(), [](uint32_t s) { return s >= kInfoSlots; });
    if (at == slots.end()) return 0;
    *at -= kInfoSlots;
    return Room(slots, kReservedSlots);
}

// Whether the volume takes a write of `bytes` with `records` header slots beside it for its
// records, reclaiming as it goes.
bool Fits(const Volume& v, uint64_t bytes, uint32_t records) {
    const uint32_t keep = kReservedSlots + records;
    return bytes <= Room(SlotsOfBlocks(v, false), keep) || bytes <= Room(SlotsOfBlocks(v, true), keep);
}

// ---- mount -------------------------------------------------------------------------------

int32_t Geometry(Volume& v, const char* subArray) {
    FlashInfo info{};
    int32_t status = FLASH_Init(subArray, &v.device, &info);
    if (status != kOk) return status;
    uint32_t b = info.blockSize;
    // Whole erase sectors only: a block must be a sector, start on one and the volume end on one.
    bool power = b >= 4 * kAlignment && b <= (1u << 24) && (b & (b - 1)) == 0;
    if (!power || info.start % b != 0 || info.size % b != 0 || info.blockCount < 2 ||
        info.blockCount > kNoBlock) {
        FLASH_Shutdown(v.device);
        return kBadArgument;
    }
    v.blockSize = b;
    v.blockShift = uint32_t(__builtin_ctz(b));
    v.blockCount = info.blockCount;
    return kOk;
}

struct Census {
    uint32_t spare = kNoBlock;
    uint32_t completed = kNoBlock;
    bool pending = false;
};

int32_t BlockCensus(Volume& v, Census& c) {
    bool formatted = false;
    for (uint32_t b = 0; b < v.blockCount; ++b) {
        BlockHeader h;
        int32_t status = FLASH_Read(v.device, &h, BlockStart(v, b), sizeof h);
        if (status != kOk) return status;
        // A genuine header keeps its reserved bytes erased; a zeroed header that an erase
        // left half done may still show the signature.
        bool reservedErased = std::all_of(std::begin(h.reserved), std::end(h.reserved), [](uint8_t x) { return x == 0xFF; });
        if (h.signature == kBlockSignature && reservedErased) {
            if (h.dataValid != 0xFF) {
                formatted = true;
            } else if (h.copyStarted != 0xFF && h.copyDone == 0xFF) {
                if (c.spare != kNoBlock) return kTwoSpares;
                c.spare = b;
                c.pending = true;
            } else if (h.copyStarted != 0xFF) {
                if (h.sourceBlock >= v.blockCount || h.sourceBlock == b) return kDamaged;
                if (c.spare != kNoBlock && c.spare != h.sourceBlock) return kSpareDisagree;
                if (c.completed != kNoBlock) return kSpareDisagree;
                c.spare = h.sourceBlock;
                c.completed = b;
                c.pending = true;
            } else if (h.copyDone != 0xFF) {
                formatted = true;
            } else {
                if (c.spare != kNoBlock && c.spare != b) return kTwoSpares;
                c.spare = b;
            }
            continue;
        }
        if (h.signature != 0xFFFF || !reservedErased) formatted = true;
        if (c.spare == kNoBlock || c.spare == b) {
            c.spare = b;
            c.pending = true;
        } else if (formatted) {
            return kTwoSpares;
        }
    }
    if (!formatted) return kNotFormatted;
    if (c.spare == kNoBlock) return kNoSpare;
    if (c.completed == c.spare) return kDamaged;
    return kOk;
}

int32_t ScanBlock(Volume& v, uint32_t block) {
    uint32_t start = BlockStart(v, block);
    uint32_t dataEnd = v.blockSize;
    uint32_t slot = 0;
    while (kHeaderSize * (slot + 2) <= dataEnd) {
        uint32_t address = start + kHeaderSize * (slot + 1);
        FragmentHeader f;
        int32_t status = FLASH_Read(v.device, &f, address, sizeof f);
        if (status != kOk) return status;
        if (f.id == 0xFFFFFFFF && f.editNum == 0xFFFFFFFF && f.typeSize == 0xFFFFFFFF && f.fileOffset == 0xFFFFFFFF)
            break;
        ++slot;
        uint8_t type = uint8_t(f.typeSize >> 24);
        uint8_t commit = type & kCommitBits;
        if (commit == kCommitBits) continue; // cut in its first phase: no data
        if (commit != 0) {
            // Cut in its second phase: finish it.
            uint32_t word = f.typeSize & ~(uint32_t(kCommitBits) << 24);
            if ((status = Program(v, &word, address + offsetof(FragmentHeader, typeSize), 4)) != kOk)
                return status;
            type &= ~kCommitBits;
        }
        Header h{f.id, f.editNum, type, f.typeSize & kMaxFragmentSize, f.fileOffset, address, start};
        uint8_t kind = KindOf(type);
        bool known = kind >= kKindData && kind <= kKindTruncateAll;
        uint32_t rounded = RoundUp(h.size, kAlignment);
        if (!known || rounded > dataEnd - kHeaderSize * (slot + 1) || h.id == 0xFFFFFFFF) return kDamaged;
        if (kind == kKindInfo && ((h.size != kInfoSize && h.size != 0) || h.offset != 0)) return kDamaged;
        if (IsFragment(type) && uint64_t(h.offset) + h.size > 0xFFFFFFFFull) return kDamaged;
        if (kind != kKindDelete && h.edit >= kLastEdit) return kDamaged;
        dataEnd -= rounded;
        if (h.size) h.data = start + dataEnd;
        uint16_t dlt = FindFile(v, h.id);
        if (dlt == kNoBlock && (status = NewFile(v, h.id, &dlt)) != kOk) return status;
        TrackHeader(v.files[dlt], h);
        if (h.id >= v.nextId) v.nextId = h.id + 1;
    }
    v.blocks[block] = BlockUse{slot, v.blockSize - dataEnd};
    return kOk;
}

} // namespace

// ---- the operations ----------------------------------------------------------------------

uint32_t NameHash(const char* name) {
    static const auto table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i << 24;
            for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
            t[i] = c;
        }
        return t;
    }();
    size_t n = std::strlen(name);
    if (n == 0) return 0;
    auto sbyte = [&](size_t i) { return uint32_t(int32_t(int8_t(name[i]))); };
    if (n <= 3) {
        uint32_t h = uint32_t(uint8_t(name[0])) << 24;
        for (size_t i = 1; i < n; ++i) h = (h + sbyte(i)) | (sbyte(i) << 16);
        return h;
    }
    uint32_t h = (uint32_t(uint8_t(name[0])) << 24) | (sbyte(1) << 16) | (sbyte(2) << 8) | sbyte(3);
    h = ~h;
    for (size_t i = 4; i < n; ++i) h = ((h << 8) | sbyte(i)) ^ table[h >> 24];
    return ~h;
}

uint16_t FindFile(const Volume& v, uint32_t id) {
    for (size_t i = 0; i < v.files.size(); ++i)
        if (v.files[i].used && v.files[i].id == id) return uint16_t(i);
    return kNoBlock;
}

int32_t NewFile(Volume& v, uint32_t id, uint16_t* dlt) {
    size_t i = 0;
    while (i < v.files.size() && v.files[i].used) ++i;
    if (i >= kNoBlock) return kNoMemory;
    if (i == v.files.size()) v.files.emplace_back();
    v.files[i] = FileRecord{};
    v.files[i].used = true;
    v.files[i].id = id;
    *dlt = uint16_t(i);
    return kOk;
}

PendingEdit* FindPending(FileRecord& f, uint32_t edit) {
    auto it = std::find_if(f.pending.begin(), f.pending.end(), [&](const PendingEdit& p) { return p.edit == edit; });
    return it == f.pending.end() ? nullptr : &*it;
}

bool IsPending(const FileRecord& f, uint32_t edit) {
    return std::any_of(f.pending.begin(), f.pending.end(), [&](const PendingEdit& p) { return p.edit == edit; });
}

void DropPending(Volume& v, uint16_t dlt, uint32_t edit) {
    FileRecord& f = v.files[dlt];
    if (const PendingEdit* p = FindPending(f, edit); p != nullptr && p->commitBlock != kNoBlock)
        v.blocks[p->commitBlock].reservedSlots -= 1;
    std::erase_if(f.pending, [&](const PendingEdit& p) { return p.edit == edit; });
}

void FreeFileIfGone(Volume& v, uint16_t dlt) {
    FileRecord& f = v.files[dlt];
    if (f.used && f.headers.empty() && f.pending.empty()) f = FileRecord{};
}

int32_t ResolveFile(Volume& v, uint16_t dlt) {
    FileRecord& f = v.files[dlt];
    View view = Resolve(f, true);
    f.pieces = std::move(view.pieces);
    f.totalSize = view.end;
    f.live = false;
    if (!view.valid) return kOk;
    int32_t status = ReadPieces(v, f.pieces, reinterpret_cast<uint8_t*>(&f.info), 0, kInfoSize);
    if (status != kOk) return status;
    f.live = ValidName(f.info);
    return kOk;
}

int32_t ReadStream(Volume& v, uint16_t dlt, uint8_t* buffer, uint32_t offset, uint32_t length) {
    return ReadPieces(v, v.files[dlt].pieces, buffer, offset, length);
}

int32_t WriteRecord(Volume& v, uint16_t dlt, uint8_t kind, uint32_t edit, uint32_t offset) {
    if (v.failed) return kFlashWrite;
    // A commit record takes the slot its edit's first fragment kept for it.
    const PendingEdit* pending = kind == kKindCommit ? FindPending(v.files[dlt], edit) : nullptr;
    uint32_t block = kNoBlock;
    uint8_t type = kind;
    if (pending != nullptr && pending->commitBlock != kNoBlock) {
        block = pending->commitBlock;
        v.blocks[block].reservedSlots -= 1;
        if (pending->floating) type |= kFlagFloating;
    } else {
        block = PlaceRecord(v);
    }
    for (uint32_t tries = 0; block == kNoBlock && tries <= v.blockCount; ++tries) {
        int32_t status = ReclaimForSpace(v, 1);
        if (status != kOk) return status;
        block = PlaceRecord(v);
    }
    if (block == kNoBlock) return kMediaFull;
    Header h = Allocate(v, block, 0);
    FileRecord& f = v.files[dlt];
    h.id = f.id;
    h.edit = edit;
    h.type = type;
    h.offset = offset;
    TrackHeader(f, h); // counted as soon as the slot is taken, as a mount would count it
    int32_t status = WriteHeader(v, h);
    if (kind == kKindCommit) std::erase_if(f.pending, [&](const PendingEdit& p) { return p.edit == edit; });
    const int32_t resolved = ResolveFile(v, dlt);
    return status != kOk ? status : resolved;
}

int32_t WriteStream(Volume& v, uint16_t dlt, const uint8_t* data, uint32_t offset, uint32_t length, uint8_t kind,
                    Commit commit, uint32_t* written, uint32_t edit) {
    *written = 0;
    if (v.failed) return kFlashWrite;
    FileRecord& file = v.files[dlt];
    const bool continuing = edit != kNoEdit;
    if (continuing && (commit != Commit::Later || FindPending(file, edit) == nullptr)) return kBadArgument;
    uint32_t gap = 0;
    if (offset > file.totalSize && kind == kKindData) {
        gap = offset - file.totalSize;
        offset = file.totalSize;
    }
    if (uint64_t(offset) + gap + length > 0xFFFFFFF0ull) return kBadArgument;
    uint32_t remaining = gap + length;
    if (remaining == 0) return kOk;
    // The first fragment of an edit that waits for a commit record keeps a slot for it.
    auto needsSlot = [&] {
        const PendingEdit* p = FindPending(v.files[dlt], edit);
        return p != nullptr && p->commitBlock == kNoBlock;
    };
    if (!Fits(v, remaining, commit != Commit::None && (!continuing || needsSlot()) ? 1 : 0)) return kMediaFull;
    if (!continuing) {
        edit = file.nextEdit++;
        if (commit != Commit::None) file.pending.push_back(PendingEdit{edit});
    }
    bool placed = false;
    int32_t status = kOk;
    while (remaining > 0) {
        const bool withCommit = needsSlot();
        auto search = [&] {
            return withCommit ? PlaceFirst(v, remaining, kReservedSlots)
                              : FirstPlacement{PlaceData(v, remaining, kReservedSlots, 0)};
        };
        FirstPlacement at = search();
        for (uint32_t tries = 0; at.data.block == kNoBlock && tries <= v.blockCount; ++tries) {
            if ((status = ReclaimForSpace(v, kReservedSlots + (withCommit ? 2 : 1) + kAlignment / kHeaderSize)) != kOk)
                break;
            at = search();
        }
        if (at.data.block == kNoBlock) {
            if (status == kOk) status = kMediaFull;
            break;
        }
        uint8_t flags = kFlagValid;
        if (withCommit) {
            PendingEdit& p = *FindPending(v.files[dlt], edit);
            p.commitBlock = uint16_t(at.commitBlock);
            p.floating = at.commitBlock != at.data.block;
            v.blocks[at.commitBlock].reservedSlots += 1;
            flags = p.floating ? kFlagNeedsCommit | kFlagFloating : kFlagNeedsCommit;
        }
        const Placement place = at.data;
        Header h = Allocate(v, place.block, place.size);
        h.id = v.files[dlt].id;
        h.edit = edit;
        h.type = kind | flags;
        h.offset = offset;
        TrackHeader(v.files[dlt], h);
        if ((status = WriteHeader(v, h)) != kOk) break;
        uint32_t skip = std::min(gap, place.size);
        if (place.size > skip && (status = Program(v, data, h.data + skip, place.size - skip)) != kOk)
            break;
        data += place.size - skip;
        *written += place.size - skip;
        gap -= skip;
        offset += place.size;
        remaining -= place.size;
        placed = true;
    }
    if (commit == Commit::Now) {
        // Nothing of the caller's bytes went in (or, for an extension, not all of it): the edit
        // stays uncommitted and counts for nothing.
        bool wentIn = length > 0 ? *written > 0 : remaining == 0;
        if (wentIn && (status == kOk || status == kMediaFull)) {
            int32_t committed = WriteRecord(v, dlt, kKindCommit, edit, 0xFFFFFFFF);
            if (committed != kOk) status = committed;
        }
        DropPending(v, dlt, edit);
    }
    if (commit == Commit::Later && !continuing && !placed) DropPending(v, dlt, edit);
    const int32_t resolved = ResolveFile(v, dlt);
    return status != kOk ? status : resolved;
}

int32_t ReclaimOnRequest(Volume& v) {
    if (v.failed) return kFlashWrite;
    std::vector<View> views = CommittedViews(v);
    Plan plan;
    uint32_t victim = SelectVictim(v, views, plan, true);
    return victim == kNoBlock ? kOk : ReclaimBlock(v, victim, plan, views);
}

void Statistics(Volume& v, uint32_t& freeBytes, uint32_t& dirtyBytes, uint32_t& usedBytes) {
    freeBytes = dirtyBytes = usedBytes = 0;
    std::vector<View> views = CommittedViews(v);
    uint64_t live = 0;
    for (const FileRecord& f : v.files)
        if (f.used && f.live)
            for (const Piece& p : f.pieces) live += p.size;
    uint64_t dirty = 0;
    for (uint32_t b = 0; b < v.blockCount; ++b) {
        if (b == v.spare) continue;
        Plan plan = PlanReclaim(v, b, views);
        if (plan.gain > 0) dirty += uint64_t(plan.gain);
    }
    const uint64_t free = NewFileRoom(SlotsOfBlocks(v, true));
    freeBytes = uint32_t(std::min<uint64_t>(free, UINT32_MAX));
    dirtyBytes = uint32_t(std::min<uint64_t>(dirty, UINT32_MAX));
    usedBytes = uint32_t(std::min<uint64_t>(live, UINT32_MAX));
}

int32_t MediaFormat(Volume& v, const char* subArray) {
    int32_t status = Geometry(v, subArray);
    if (status != kOk) return status;
    for (uint32_t b = 0; b < v.blockCount && status == kOk; ++b) {
        status = EraseBlock(v, BlockStart(v, b));
        if (status != kOk) break;
        if (b + 1 < v.blockCount) {
            status = WriteBlockHeader(v, b, uint16_t(b), 0x00, 0x00, 0x00);
        } else {
            uint16_t signature = kBlockSignature;
            status = Program(v, &signature, BlockStart(v, b), sizeof signature);
        }
    }
    FLASH_Shutdown(v.device);
    return status;
}

void MediaClear(Volume& v) {
    v.blocks.clear();
    v.files.clear();
    v.names.clear();
    v.open.clear();
    v.spare = kNoBlock;
    v.spareDirty = false;
    v.failed = false;
    v.copyToValidate = kNoBlock;
    v.nextId = kFirstFileId;
    PCM_Clear(v.params);
}

int32_t MediaMount(Volume& v, const char* subArray, uint16_t openLimit) {
    MediaClear(v);
    int32_t status = Geometry(v, subArray);
    if (status != kOk) return status;
    v.blocks.assign(v.blockCount, BlockUse{0, 0});
    Census census;
    status = BlockCensus(v, census);
    if (status == kOk) {
        v.spare = uint16_t(census.spare);
        // The block the completion erases is the spare: its partial copy is never read.
        for (uint32_t b = 0; b < v.blockCount && status == kOk; ++b)
            if (b != v.spare) status = ScanBlock(v, b);
    }
    for (size_t i = 0; i < v.files.size() && status == kOk; ++i) status = ResolveFile(v, uint16_t(i));
    // Every system file that the headers still hold goes into the parameter cache.
    if (status == kOk) status = PCM_Init(v.params, false);
    for (size_t i = 0; i < v.files.size() && status == kOk; ++i)
        if (v.files[i].used && v.files[i].id < kSystemIds && !v.files[i].pieces.empty())
            status = PCM_SetLink(v.params, v.files[i].id, uint16_t(i));
    if (status == kOk && census.pending) {
        status = CleanSpare(v, census.spare);
        if (status == kOk && census.completed != kNoBlock) status = MarkDataValid(v, census.completed);
    }
    if (status == kOk) v.open.assign(openLimit, OpenFile{});
    if (status != kOk) {
        MediaClear(v);
        FLASH_Shutdown(v.device);
    }
    return status;
}

} // namespace flashfs
