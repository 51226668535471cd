// The calibration profile in the camera's SPI flash: a sequence of records {u16 length,
// u16 type, payload} in the 4 KB behind the device info page, ended by erased flash. The
// reader runs at every hardware initialisation; the writer rewrites the whole 64 KB sector,
// whose first page is the camera's identity, so it never erases what it could not read.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "device/camera_context.h"
#include "device/context_use.h"
#include "device/device_handle.h"
#include "families/zg/zg_calibration.h"
#include "families/zg/zg_extensions.h"
#include "w5api/w5status.h"

namespace {

constexpr uint32_t kSectorAddress = 0x50000; // the device info page, then the profile
constexpr uint32_t kSectorBytes = 0x10000;
constexpr uint32_t kAreaInSector = 0x1000;
constexpr uint32_t kAreaBytes = 0x1000;
constexpr uint32_t kHeaderBytes = 4;
constexpr uint32_t kPageBytes = 256;
constexpr uint32_t kWrittenSlots = 4;
constexpr uint32_t kBlackLevelStep = 125; // a single-value record's second black level lies this far above

// These numbers are stored in flash, so they must keep their values. ParseArea accepts the
// unbroken run from kRange to kMultipliers; a new type has to extend that run and its upper bound.
// kEnd is what two erased bytes read as.
enum RecordType : uint16_t {
    kRange = 1,
    kTableA = 2,
    kBlackLevelSingle = 3,
    kBlackLevel = 4,
    kLineFit = 5,
    kBlackLevelOld = 6,
    kTableB = 7,
    kBlackLevel2 = 8,
    kMultipliers = 9,
    kEnd = 0xFFFF,
};

#pragma pack(push, 1)
struct RecordHeader {
    uint16_t length; // the header included
    uint16_t type;
};
// The members follow the order of calibFreq[0] to calibFreq[3].
struct RangePayload {
    uint16_t min, max, max16, step;
};
struct BlackLevelPayload {
    uint32_t bl1p, bl2p990ms;
};
struct LineFitPayload {
    uint32_t mask;
    float value[4]; // BL25_offset, BL25_slope, BL48_offset, BL48_slope
};
struct BlackLevel2Payload {
    uint32_t bl1p, bl2pXms, bl2pKpe, bl2pOffs;
};
#pragma pack(pop)
// The structs are copied to and from flash byte for byte, so their sizes are part of the stored
// format.
static_assert(sizeof(RecordHeader) == 4 && sizeof(RangePayload) == 8 && sizeof(BlackLevelPayload) == 8);
static_assert(sizeof(LineFitPayload) == 20 && sizeof(BlackLevel2Payload) == 16);

// The payload's bytes into a zeroed record: never more than either holds.
template <class Payload> Payload Take(const uint8_t* payload, uint32_t bytes) {
    // Members beyond a short payload stay zero. A range record with only 6 payload bytes gets step
    // 0, for example, and then allows no table.
    Payload p{};
    std::memcpy(&p, payload, std::min<size_t>(bytes, sizeof p));
    return p;
}

// The table is sized from the range already in the context, so the range record has to come first;
// without it calibCount is 0 and nothing is copied.
void ReadTable(_CAMERA* cam, uint32_t words, const uint8_t* payload, uint32_t bytes) {
    ZgRebuildTable(cam, words);
    SensorCameraWords& s = cam->sensor;
    // The layout value doubles as the number of 16-bit words in an entry. With 3 words an entry
    // takes 6 bytes, so a 20-byte payload fills at most 3 entries and its last 2 bytes are
    // ignored.
    const uint32_t entryBytes = words * 2;
    // A short record fills what it holds; the rest of the table stays zero.
    const uint32_t entries = std::min(s.calibCount, bytes / entryBytes);
    for (uint32_t i = 0; i < entries; ++i) std::memcpy(s.calibTable[i], payload + i * entryBytes, entryBytes);
}

// A multiplier record carries no slot number. Its slot is the first profile entry whose HS_TG_Freq
// equals a quarter of the record's frequency: 160 goes to the entry with exactly 40. A record that
// matches no entry is dropped, so the profile has to be filled in before the parse.
void ReadMultipliers(_CAMERA* cam, const uint8_t* payload, uint32_t bytes) {
    const ZgClockMultipliers m = Take<ZgClockMultipliers>(payload, bytes);
    const tAFEPARAMS& afe = cam->profile.afe;
    for (int i = 0; i < kProfileTableEntries; ++i) {
        if (afe.HSX[i].HS_TG_Freq == double(m.freq / 4)) {
            cam->zgExt.multipliers[i] = m;
            return;
        }
    }
}

// Relies on ParseArea for the type check, because the default case takes whatever is left as
// multipliers. When a type occurs twice, the later record overwrites the values of the earlier
// one.
void ApplyRecord(_CAMERA* cam, uint16_t type, const uint8_t* payload, uint32_t bytes) {
    SensorCameraWords& s = cam->sensor;
    switch (type) {
    case kRange: {
        const RangePayload r = Take<RangePayload>(payload, bytes);
        s.calibFreq[0] = r.min;
        s.calibFreq[1] = r.max;
        s.calibFreq[2] = r.max16;
        s.calibFreq[3] = r.step;
        // Keeps the current layout but zeroes its entries, so a range record that follows a table
        // record wipes that table's values.
        ZgRebuildTable(cam, cam->zgExt.tableWords);
        break;
    }
    case kTableA:
        ReadTable(cam, kZgTableA, payload, bytes);
        break;
    case kTableB:
        ReadTable(cam, kZgTableB, payload, bytes);
        break;
    case kBlackLevelSingle: {
        // Limited to 4 bytes, as this record's meaning ends with the first level. The second is
        // derived: a stored 100 gives 100 and 225.
        const uint32_t bl1p = Take<BlackLevelPayload>(payload, std::min(bytes, 4u)).bl1p;
        s.darkOffset1088 = uint16_t(bl1p);
        s.darkOffset1089 = uint16_t(bl1p + kBlackLevelStep);
        break;
    }
    // Both types share one payload layout. The writer emits only kBlackLevel, so an old or
    // single-value record comes back in that form when the profile is rewritten.
    case kBlackLevel:
    case kBlackLevelOld: {
        const BlackLevelPayload b = Take<BlackLevelPayload>(payload, bytes);
        s.darkOffset1088 = uint16_t(b.bl1p);
        s.darkOffset1089 = uint16_t(b.bl2p990ms);
        break;
    }
    case kLineFit: {
        const LineFitPayload f = Take<LineFitPayload>(payload, bytes);
        s.calibFloatMask = f.mask;
        std::copy(f.value, f.value + 4, s.calibFloat);
        break;
    }
    case kBlackLevel2: {
        const BlackLevel2Payload b = Take<BlackLevel2Payload>(payload, bytes);
        // The two levels are cut to 16 bits here, while the threshold and the offset are handed on
        // uncut.
        s.darkOffset1150 = uint16_t(b.bl1p);
        s.darkOffset1099 = uint16_t(b.bl2pXms);
        s.exposureThreshold = b.bl2pKpe;
        s.blackLevelOffset = b.bl2pOffs;
        break;
    }
    default: // kMultipliers
        ReadMultipliers(cam, payload, bytes);
        break;
    }
}

// Walks the records of the area (kAreaBytes, plus the header bytes a record starting near its
// end reaches into): 0, or 34 at the first malformed record.
int32_t ParseArea(_CAMERA* cam, const uint8_t* area) {
    // Records before a malformed one have already been applied and stay in force when the error is
    // returned.
    for (uint32_t offset = 0; offset < kAreaBytes;) {
        RecordHeader h;
        // Copied rather than cast, because a record of odd length puts the next header at an odd
        // offset.
        std::memcpy(&h, area + offset, sizeof h);
        if (h.type == kEnd) return ZA_OK;
        // The end mark must be tested before this, since its value lies above kMultipliers. The
        // minimum length keeps the payload size below from wrapping and makes each step move
        // forward. A record may not touch the area's end: at offset 4000 a length of 95 passes and
        // 96 is refused.
        if (offset + h.length >= kAreaBytes || h.type < kRange || h.type > kMultipliers || h.length < kHeaderBytes)
            return ZA_ERR_INVALID_RECORD;
        ApplyRecord(cam, h.type, area + offset + kHeaderBytes, h.length - kHeaderBytes);
        offset += h.length;
    }
    return ZA_OK;
}

// The profile area of the sector copy filled record by record; a record that would reach the
// area's end is left out, so the sequence always ends in erased bytes before it.
class RecordWriter {
  public:
    explicit RecordWriter(uint8_t* area) : area_(area) {
        // Only the copy's profile area is wiped; the rest of the sector goes back to flash as it
        // was read.
        std::memset(area_, 0xFF, kAreaBytes);
    }
    void put(uint16_t type, const void* payload, uint32_t bytes) {
        const uint32_t length = kHeaderBytes + bytes;
        // The same limit as in ParseArea, so what is written can be read back. A record left out
        // does not move at_, and a shorter one after it may still fit.
        if (at_ + length >= kAreaBytes) return;
        const RecordHeader h{uint16_t(length), type};
        std::memcpy(area_ + at_, &h, sizeof h);
        std::memcpy(area_ + at_ + kHeaderBytes, payload, bytes);
        at_ += length;
    }

  private:
    uint8_t* area_;
    uint32_t at_ = 0;
};

// Appends formatted text at the end of the caller's text.
class TextWriter {
  public:
    // The text must already be a terminated string, as writing goes on from its terminator.
    explicit TextWriter(char* text) : end_(text + std::strlen(text)) {}
    void line(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        va_list args;
        va_start(args, format);
        end_ += std::max(0, std::vsprintf(end_, format, args));
        va_end(args);
    }

  private:
    char* end_;
};

// Packs the entries without gaps, in the form ReadTable expects: 5 entries of 3 words make a
// payload of 30 bytes. The type has to match the layout in tableWords.
void WriteTable(RecordWriter& records, TextWriter& text, const _CAMERA* cam, uint16_t type) {
    const SensorCameraWords& s = cam->sensor;
    const uint32_t words = cam->zgExt.tableWords;
    std::vector<uint8_t> payload(s.calibCount * words * 2);
    for (uint32_t i = 0; i < s.calibCount; ++i) {
        const uint16_t* e = s.calibTable[i];
        std::memcpy(payload.data() + i * words * 2, e, words * 2);
        if (words == kZgTableA)
            text.line("%d %d %d\n", e[0], e[1], e[2]);
        else
            text.line("%d %d %d %d\n", e[0], e[1], e[2], e[3]);
    }
    records.put(type, payload.data(), uint32_t(payload.size()));
}

void WriteRecords(RecordWriter& records, TextWriter& text, const _CAMERA* cam) {
    const SensorCameraWords& s = cam->sensor;
    const uint16_t* f = s.calibFreq;
    // The range goes first because ReadTable sizes the table from it. The test is the one
    // ZgTableEntries makes before it counts entries.
    if (f[0] < f[1] && f[3] != 0) {
        const RangePayload r{f[0], f[1], f[2], f[3]};
        records.put(kRange, &r, sizeof r);
        const char* names[] = {"freq_min", "freq_max", "freq_max_16bit", "freq_step"};
        for (int i = 0; i < 4; ++i) text.line(": %s= %d\n", names[i], f[i]);
    }
    // The context holds one layout at a time, so at most one of these two records is written.
    if (s.calibCount != 0 && cam->zgExt.tableWords == kZgTableA) WriteTable(records, text, cam, kTableA);
    if (s.calibCount != 0 && cam->zgExt.tableWords == kZgTableB) WriteTable(records, text, cam, kTableB);
    // Zero stands for a level that was not set; a pair with one zero is not written at all.
    if (s.darkOffset1088 != 0 && s.darkOffset1089 != 0) {
        const BlackLevelPayload b{s.darkOffset1088, s.darkOffset1089};
        records.put(kBlackLevel, &b, sizeof b);
        text.line("bl_1p=%d\n", b.bl1p);
        text.line("bl_2p_990ms=%d\n", b.bl2p990ms);
    }
    // blackLevelOffset is not part of the test, so an offset of 0 is stored like any other value.
    if (s.darkOffset1150 != 0 && s.darkOffset1099 != 0 && s.exposureThreshold != 0) {
        const BlackLevel2Payload b{s.darkOffset1150, s.darkOffset1099, s.exposureThreshold, s.blackLevelOffset};
        records.put(kBlackLevel2, &b, sizeof b);
        text.line("bl_1p=%d\n", b.bl1p);
        text.line("bl_2p_xms=%d\n", b.bl2pXms);
        text.line("bl_2p_kpe=%d\n", b.bl2pKpe);
        text.line("bl_2p_offs=%d\n", b.bl2pOffs);
    }
    // 15 means bits 0 to 3 are set, one for each of the four values; a partly filled set is not
    // stored.
    if (s.calibFloatMask == 15) {
        LineFitPayload p{s.calibFloatMask, {}};
        std::copy(s.calibFloat, s.calibFloat + 4, p.value);
        records.put(kLineFit, &p, sizeof p);
        const char* names[] = {"BL25_offset", "BL25_slope", "BL48_offset", "BL48_slope"};
        for (int i = 0; i < 4; ++i) text.line("%s=%f\n", names[i], double(p.value[i]));
    }
    static constexpr const char* kMultiplierNames[] = {
        "MULT_LB",   "MULT_RB",   "MULT_LT",          "MULT_RT",          "OFFSET_LB",        "OFFSET_RB",
        "OFFSET_LT", "OFFSET_RT", "VGA_GAIN_MULT_LB", "VGA_GAIN_MULT_RB", "VGA_GAIN_MULT_LT", "VGA_GAIN_MULT_RT"};
    // These records are written whatever the slots hold. The slot number appears only in the text,
    // because ReadMultipliers finds the slot again by frequency.
    for (uint32_t slot = 0; slot < kWrittenSlots; ++slot) {
        const ZgClockMultipliers& m = cam->zgExt.multipliers[slot];
        records.put(kMultipliers, &m, sizeof m);
        for (int i = 0; i < 12; ++i) text.line("%s[%u]=%f\n", kMultiplierNames[i], slot, double(m.value[i]));
        text.line("Freq[%u]=%u\n", slot, m.freq);
    }
}

// Programs the sector copy after its erase: pages still erased need no program.
int32_t ProgramSector(DeviceHandle* h, uint8_t* sector) {
    for (uint32_t page = 0; page < kSectorBytes; page += kPageBytes) {
        const uint8_t* p = sector + page;
        if (std::all_of(p, p + kPageBytes, [](uint8_t b) { return b == 0xFF; })) continue;
        // The first failed page ends the loop, and the pages after it are not programmed.
        if (h->ops.zaWriteEEPROM(h, kSectorAddress + page, kPageBytes, sector + page) != ZA_OK) return ZA_ERR_WRITE;
    }
    return ZA_OK;
}

// Checked before any flash access, so the sector is not erased when there is no operation to write
// it back.
bool HasFlash(const DeviceHandle* h) {
    return h->ops.zaReadEEPROM != nullptr && h->ops.zaWriteEEPROM != nullptr && h->ops.zaEraseEEPROM != nullptr;
}

} // namespace

int32_t zg_ParseProfileNFFS(DeviceHandle* h, char*) {
    const ContextUse use(h);
    _CAMERA* cam = use.cam;
    if (cam == nullptr) return ZA_ERR_NO_CONTEXT;
    // The tables come back only behind a range record.
    cam->sensor.calibFreq[1] = 0;
    // Done before the flash is touched, so a failed read leaves no table from an earlier run. The
    // black levels, line fit and multipliers are not reset and keep their values until a record
    // replaces them.
    ZgRebuildTable(cam, kZgNoTable);
    if (h->ops.zaReadEEPROM == nullptr) return ZA_ERR_NOT_SUPPORTED;
    uint8_t area[kAreaBytes + kHeaderBytes];
    if (h->ops.zaReadEEPROM(h, kSectorAddress + kAreaInSector, sizeof area, area) != ZA_OK) return ZA_ERR_READ;
    return ParseArea(cam, area);
}

int32_t zg_CreateProfile(DeviceHandle* h, _CAMERA* cam, char* text) {
    if (!HasFlash(h)) return ZA_ERR_NOT_SUPPORTED;
    uint8_t* sector = static_cast<uint8_t*>(std::malloc(kSectorBytes));
    if (sector == nullptr) return ZA_ERR_NO_MEMORY;
    int32_t result = h->ops.zaReadEEPROM(h, kSectorAddress, kSectorBytes, sector);
    if (result == ZA_OK) {
        // Filled before the erase, so nothing but the erase itself stands between the old sector
        // and its programming.
        RecordWriter records(sector + kAreaInSector);
        TextWriter lines(text);
        WriteRecords(records, lines, cam);
        result = h->ops.zaEraseEEPROM(h, kSectorAddress, kSectorBytes) != ZA_OK ? ZA_ERR_WRITE
                                                                             : ProgramSector(h, sector);
    }
    std::free(sector);
    return result;
}
