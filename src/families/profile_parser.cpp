// Profile rows: "/" pattern declarations, "." pattern words, "-" camera keys
// and ":" mode, AFE and temperature keys; anything else is a comment.
// Profiles come from files and from camera flash, so every index, count and
// text length is checked before anything is written.
#include "families/profile_parser.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <span>
#include <type_traits>
#include <utility>

#include "platform/text_rows.h"

namespace {

// The kind selects both the reader of a value and the number of bytes it takes in the record, so
// the two have to change together.
enum class Kind : uint8_t { Int, Hex, Real, Name, Text };

// Value ranges a field accepts; divisors must be positive, indexes in range.
enum class Limit : uint8_t { None, Positive, TableIndex, Selector, ModeCount };

// One key of a profile row and where its value goes. The tables are built at compile time through
// make_field, which ties the kind to the member's real type; an entry written by hand would lose
// that check.
struct Field {
    const char* key;
    uint16_t offset; // within the record the table writes
    Kind kind;
    uint8_t count; // elements of an array field, 1 for a scalar
    Limit limit;
};

constexpr int kDescriptionChars = 62;
constexpr int kValuesPerModeRow = 8;
constexpr size_t kMaxRowBytes = kValuesPerModeRow * kProfileNameBytes; // the most one row holds

// This size serves as the spacing of the values in the row buffer, as the length of the copy into
// the record and as the step between array elements.
constexpr size_t value_size(Kind k) {
    switch (k) {
    case Kind::Int:
    case Kind::Hex:
        return 4;
    case Kind::Real:
        return 8;
    case Kind::Name:
        return kProfileNameBytes;
    case Kind::Text:
        return sizeof(tMODE::description);
    }
    return 0;
}

// Checks at compile time that the member's type is what the kind writes.
template <Kind K, Limit L, class M, size_t Offset> consteval Field make_field(const char* key) {
    using E = std::remove_all_extents_t<M>;
    // An offset beyond 16 bits would be cut here, and the assertion below then stops the build.
    constexpr uint16_t offset = Offset;
    static_assert(offset == Offset);
    if constexpr (K == Kind::Name || K == Kind::Text) {
        static_assert(std::is_same_v<M, char[value_size(K)]>);
        return Field{key, offset, K, 1, L};
    } else {
        static_assert(std::rank_v<M> <= 1);
        static_assert(
            std::is_same_v<E, std::conditional_t<K == Kind::Int, int32_t,
                                                 std::conditional_t<K == Kind::Hex, uint32_t, double>>>);
        constexpr size_t n = std::rank_v<M> == 1 ? std::extent_v<M> : 1;
        // A one-dimensional array is filled from a single row, so its elements together must fit
        // the row buffer.
        static_assert(n * value_size(K) <= kMaxRowBytes);
        return Field{key, offset, K, static_cast<uint8_t>(n), L};
    }
}

// The member may be an array element such as CCM[0][1] or Gain[2]. Its decltype is then a
// reference, which is removed so that make_field sees the plain type and treats the entry as a
// scalar.
#define FIELD_L(S, key, member, kind, limit)                                                                 \
    make_field<Kind::kind, Limit::limit, std::remove_reference_t<decltype(std::declval<S&>().member)>,       \
               offsetof(S, member)>(key)
#define FIELD(S, key, member, kind) FIELD_L(S, key, member, kind, None)

#define P(key, member, kind) FIELD(tCCDPARAMS, key, member, kind)
constexpr Field kCameraKeys[] = {
    P("Sensor", Sensor, Name),
    P("Mosaic", Mosaic, Name),
    P("Fields", Fields, Int),
    P("Vfield", Vfield, Int),
    P("Hfield", Hfield, Int),
    P("Hactive", Hactive, Int),
    P("Vactive", Vactive, Int),
    P("VactvStart", VactvStart, Int),
    P("MinGap", MinGap, Int),
    P("NCR", NCR, Int),
    P("MinVsub", MinVsub, Real),
    P("MaxVsub", MaxVsub, Real),
    P("MinGain", MinGain, Real),
    P("MaxGain", MaxGain, Real),
    P("tHousingMax", tHousingMax, Real),
    P("AFE", AFE, Int),
    P("kVsub", kVsub, Real),
    P("GainCnt", GainCnt, Int),
    P("dwIsoChunkSel", dwIsoChunkSel, Int),
    P("Frequency", Frequency, Int),
    P("RefFrequency", RefFrequency, Int),
    P("RR", CCM[0][0], Real),
    P("RG", CCM[0][1], Real),
    P("RB", CCM[0][2], Real),
    P("GR", CCM[1][0], Real),
    P("GG", CCM[1][1], Real),
    P("GB", CCM[1][2], Real),
    P("BR", CCM[2][0], Real),
    P("BG", CCM[2][1], Real),
    P("BB", CCM[2][2], Real),
    P("WBR", WB[0], Real),
    P("WBG", WB[1], Real),
    P("WBB", WB[2], Real),
};
#undef P

// ModeCnt is also the mode cursor: the mode rows that follow write from record ModeCnt on, so its
// place among the rows matters.
constexpr Field kModeCountKey[] = {FIELD_L(tPROFILE, "ModeCnt", ModeCnt, Int, ModeCount)};

// One value per mode record, from the mode cursor on.
#define M(key, member, kind) FIELD(tMODE, key, member, kind)
#define ML(key, member, kind, limit) FIELD_L(tMODE, key, member, kind, limit)
// Some elements have two keys, such as DefGain and Gain[0], or HW_MB and MULT[0]; the row read
// last wins. Positive marks the words that must not be zero, among them dwFields and HW_BinX, by
// which ProfileDeriveModes divides.
constexpr Field kModeKeys[] = {
    M("description", description, Text),
    M("dwCy", dwCy, Int),
    M("minCy", minCy, Int),
    ML("dwFields", dwFields, Int, Positive),
    M("dwBinX", dwBinX, Int),
    M("dwBinY", dwBinY, Int),
    M("swBinX", swBinX, Int),
    M("swBinY", swBinY, Int),
    M("zaMosaic", zaMosaic, Int),
    M("dwRDO", dwRDO, Int),
    M("RP_offs", RP_offs, Real),
    ML("TG_Freq", TG_Freq, Real, Positive),
    M("Hshift", Hshift, Int),
    M("SynPos", SynPos, Int),
    M("HblackL", HblackL, Int),
    M("HgapL", HgapL, Int),
    M("HgarbL", HgarbL, Int),
    M("Horigin", Horigin, Int),
    M("dwCx", dwCx, Int),
    M("HgapR", HgapR, Int),
    M("HgarbR", HgarbR, Int),
    M("HblackR", HblackR, Int),
    M("Htotal", Htotal, Int),
    M("Vorigin", Vorigin, Int),
    M("Hsync0", Hsync0, Int),
    ML("HSSEL", HSSEL, Int, TableIndex),
    ML("FSEL", FSEL, Int, TableIndex),
    M("RP0", RP0, Name),
    M("RP1", RP1, Name),
    M("RP2", RP2, Name),
    M("RPF", RPF, Name),
    M("RD", RD, Name),
    M("HSWP", HSWP, Name),
    M("SWP", SWP, Name),
    ML("HW_BinX", HW_BinX, Int, Positive),
    ML("HW_BinY", HW_BinY, Int, Positive),
    ML("RD_BinY", RD_BinY, Int, Positive),
    M("VblackT", VblackT, Int),
    M("Vskip", Vskip, Int),
    M("VgapT", VgapT, Int),
    M("VgarbT", VgarbT, Int),
    M("VgapB", VgapB, Int),
    M("VblackB", VblackB, Int),
    M("VgarbB", VgarbB, Int),
    M("VdummyB", VdummyB, Int),
    M("DefVsub", Vsub[0], Real),
    M("Vsub[0]", Vsub[0], Real),
    M("Vsub[1]", Vsub[1], Real),
    M("Vsub[2]", Vsub[2], Real),
    M("Vsub[3]", Vsub[3], Real),
    M("DefGain", Gain[0], Real),
    M("Gain[0]", Gain[0], Real),
    M("Gain[1]", Gain[1], Real),
    M("Gain[2]", Gain[2], Real),
    M("Gain[3]", Gain[3], Real),
    M("OBclamp", Clamp[0], Real),
    M("Clamp[0]", Clamp[0], Real),
    M("Clamp[1]", Clamp[1], Real),
    M("Clamp[2]", Clamp[2], Real),
    M("Clamp[3]", Clamp[3], Real),
    M("DefGainOffs", DefGainOffs, Real),
    M("DOTune", DOTune, Int),
    M("HW_MB", MULT[0], Int),
    M("MULT[0]", MULT[0], Int),
    M("MULT[1]", MULT[1], Int),
    M("MULT[2]", MULT[2], Int),
    M("MULT[3]", MULT[3], Int),
    M("HW_Aux", HW_Aux, Hex),
    M("CH_REV", CH_REV, Hex),
    M("Dac0", Dac[0], Int),
    M("Dac1", Dac[1], Int),
    M("Dac2", Dac[2], Int),
    M("Dac3", Dac[3], Int),
    M("dsp.LDO", dsp.LDO, Int),
    M("dsp.LDN", dsp.LDN, Int),
    M("dsp.LBO", dsp.LBO, Int),
    M("dsp.LBN", dsp.LBN, Int),
    M("dsp.RBO", dsp.RBO, Int),
    M("dsp.RBN", dsp.RBN, Int),
    M("dsp.RDO", dsp.RDO, Int),
    M("dsp.RDN", dsp.RDN, Int),
    M("dsp.BL0", dsp.BL0, Int),
    M("dsp.BL1", dsp.BL1, Int),
    M("dsp.BC0", dsp.BC0, Int),
    M("dsp.BC1", dsp.BC1, Int),
    M("dsp.QTH", dsp.QTH, Real),
    M("dsp.black_src", dsp.black_src, Real),
    M("dsp.black_mux", dsp.black_mux, Real),
    M("dwSkpX", dwSkpX, Int),
    M("dwSkpY", dwSkpY, Int),
    M("Hactive", Hactive, Int),
    M("Vactive", Vactive, Int),
    M("Frequency", Frequency, Int),
    M("VactvStart", VactvStart, Int),
    M("HactvStart", HactvStart, Int),
    M("defBL", defBL, Int),
    M("BusyDelay", BusyDelay, Int),
};
#undef M
#undef ML

#define A(key, member, kind) FIELD(tAFEPARAMS, key, member, kind)
// APatCnt, AFldCnt and HScnt are stored like other words, but they also select the Pat, Fld and HS
// records that the following rows write. A profile therefore sets the selector first and the
// values after it.
constexpr Field kAfeKeys[] = {
    A("HCLKMODE", HCLKMODE, Hex),
    A("HBLKMASK", HBLKMASK, Hex),
    A("HL_HBLKE", HL_HBLKE, Hex),
    A("PX0pos", PX0pos, Int),
    A("LVDel", LVDel, Int),
    FIELD_L(tAFEPARAMS, "APatCnt", APatCnt, Int, Selector),
    FIELD_L(tAFEPARAMS, "AFldCnt", AFldCnt, Int, Selector),
    FIELD_L(tAFEPARAMS, "HScnt", HScnt, Int, Selector),
    A("DOutPhase", DOutPhase, Int),
};
#undef A

constexpr Field kAfePatternKeys[] = {
    FIELD(tAFEPAT, "HTO", HTO, Int),
    FIELD(tAFEPAT, "HTE", HTE, Int),
    FIELD(tAFEPAT, "CT", CT, Int),
    FIELD(tAFEPAT, "PT", PT, Int),
};

constexpr Field kAfeFieldKeys[] = {
    FIELD(tAFEFLD, "SCP", SCP, Int),
    FIELD(tAFEFLD, "SEL", SEL, Int),
    FIELD(tAFEFLD, "PBM", PBM, Int),
    FIELD(tAFEFLD, "HSyn0", HSyn0, Int),
};

#define H(key, member) FIELD(tHSSET, key, member, Int)
constexpr Field kHsSetKeys[] = {
    H("H1LOC", H1LOC), H("H2LOC", H2LOC), H("HLLOC", HLLOC), H("RGLOC", RGLOC),
    H("SHLOC", SHLOC), H("HDS", HDS),     H("HS", HS),
};
#undef H

// The index goes into both the key text and the member, so X(2) pairs the key H1LOC[2] with the
// element H1LOC[2].
#define X(k)                                                                                                 \
    FIELD(tHSSETX, "H1LOC[" #k "]", H1LOC[k], Int), FIELD(tHSSETX, "H2LOC[" #k "]", H2LOC[k], Int),          \
        FIELD(tHSSETX, "HLLOC[" #k "]", HLLOC[k], Int), FIELD(tHSSETX, "RGLOC[" #k "]", RGLOC[k], Int),      \
        FIELD(tHSSETX, "SHLOC[" #k "]", SHLOC[k], Int), FIELD(tHSSETX, "HDS[" #k "]", HDS[k], Int)
constexpr Field kHsSetExKeys[] = {X(0), X(1), X(2), X(3), FIELD(tHSSETX, "HS_TG_Freq", HS_TG_Freq, Real)};
#undef X

#define T(key, member) FIELD(tTEMPPARAMS, key, member, Real)
constexpr Field kTemperatureKeys[] = {
    T("TADJ_H", TADJ_H), T("TADJ_C", TADJ_C), T("TADJ_N", TADJ_N), T("TADJ_K", TADJ_K), T("TADJ_T", TADJ_T),
    T("TADJ_G", TADJ_G), T("PTD000", PTD000), T("PTD255", PTD255), T("PTBL_V", PTBL_V), T("PTBL_T", PTBL_T),
};
#undef T
#undef FIELD
#undef FIELD_L

// Where a table's rows write.
enum class Target : uint8_t {
    Params,
    Profile,
    // Here one row spans several records, a value for each mode; the other targets write within a
    // single record.
    Modes,
    Afe,
    AfePattern,
    AfeField,
    // HsSet and HsSetEx are separate arrays that share the selector HScnt.
    HsSet,
    HsSetEx,
    Temperature
};

struct Table {
    std::span<const Field> fields;
    Target target;
};

// The tables are searched in this order and the first matching key takes the row, so a key added
// to two of them would reach just the earlier one.
constexpr Table kColonTables[] = {
    {kModeCountKey, Target::Profile},  {kModeKeys, Target::Modes},
    {kAfeKeys, Target::Afe},           {kAfePatternKeys, Target::AfePattern},
    {kAfeFieldKeys, Target::AfeField}, {kHsSetKeys, Target::HsSet},
    {kHsSetExKeys, Target::HsSetEx},   {kTemperatureKeys, Target::Temperature},
};
constexpr Table kDashTables[] = {{kCameraKeys, Target::Params}};

// Tab to carriage return and the space, whatever the locale. The terminating zero is no blank, so
// skip_space stops at the end of the text.
bool is_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

const char* skip_space(const char* p) {
    while (is_space(*p))
        ++p;
    return p;
}

// Fail means that no value could be read at this place, which simply ends a list of values;
// TooLong makes the whole row an error.
enum class Read { Ok, Fail, TooLong };

// Decimal (sign allowed) and hexadecimal ("0x" allowed) integers and reals as
// scanf reads them, but independent of the locale and failing on overflow.
template <class T> Read read_number(const char*& p, T& out, int base = 10) {
    const char* s = skip_space(p);
    // from_chars takes no plus sign, so it is skipped here. In "+-5" the plus stays and the read
    // fails, instead of passing as -5.
    if (*s == '+' && s[1] != '-') ++s;
    // from_chars does not know the prefix either: "0x1F" is read from "1F" and gives 31, and a
    // bare "0x" fails because no digit is left.
    if (base == 16 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s += 2;
    const char* end = s + std::strlen(s);
    std::from_chars_result r;
    if constexpr (std::is_floating_point_v<T>)
        r = std::from_chars(s, end, out);
    else
        r = std::from_chars(s, end, out, base);
    // On failure neither p nor the output has changed, so the caller can go on from the same
    // position.
    if (r.ec != std::errc{}) return Read::Fail;
    // Reading ends at the first character that is not part of the number: "12abc" gives 12, and
    // the next read fails at "abc".
    p = r.ptr;
    return Read::Ok;
}

// A name: the next run of non-blank characters, at most 15 of them.
Read read_name(const char*& p, char* out) {
    const char* s = skip_space(p);
    size_t n = 0;
    while (s[n] != '\0' && !is_space(s[n]))
        ++n;
    if (n == 0) return Read::Fail;
    // A name needs room for its terminating zero, so one that fills the field is refused rather
    // than cut.
    if (n >= kProfileNameBytes) return Read::TooLong;
    // Clearing the field first supplies the terminator and removes what a longer earlier name left
    // behind.
    std::memset(out, 0, kProfileNameBytes);
    std::memcpy(out, s, n);
    p = s + n;
    return Read::Ok;
}

// A mode description: everything up to the first '/' or ';', leading blanks
// included, cut to 62 characters.
Read read_text(const char*& p, char* out) {
    // Blanks are kept, so a text of nothing but spaces still counts as a value; an empty one does
    // not.
    size_t n = std::strcspn(p, "/;");
    if (n == 0) return Read::Fail;
    if (n > kDescriptionChars) n = kDescriptionChars;
    std::memset(out, 0, sizeof(tMODE::description));
    std::memcpy(out, p, n);
    p += n;
    return Read::Ok;
}

Read read_value(const char*& p, Kind kind, void* out) {
    switch (kind) {
    case Kind::Int:
        // The casts hold because make_field matched the kind to the member type and Values aligns
        // its buffer for the widest number.
        return read_number(p, *static_cast<int32_t*>(out));
    case Kind::Hex:
        return read_number(p, *static_cast<uint32_t*>(out), 16);
    case Kind::Real:
        return read_number(p, *static_cast<double*>(out));
    case Kind::Name:
        return read_name(p, static_cast<char*>(out));
    case Kind::Text:
        return read_text(p, static_cast<char*>(out));
    }
    return Read::Fail;
}

// Values of one row, read before anything is stored.
struct Values {
    int n = 0;
    // The alignment is for the doubles that read_number writes straight into this buffer.
    alignas(8) unsigned char bytes[kMaxRowBytes];
    void* at(const Field& f, int i) { return bytes + i * value_size(f.kind); }
};

// Reads up to max values; TooLong when a name does not fit its field.
Read read_values(const char* p, const Field& f, int max, Values& v) {
    v.n = 0;
    // The first thing that is no value ends the list, so a remark may follow the numbers: "10 12 ;
    // note" gives two values.
    while (v.n < max) {
        Read r = read_value(p, f.kind, v.at(f, v.n));
        if (r == Read::TooLong) return r;
        if (r == Read::Fail) break;
        ++v.n;
    }
    return v.n > 0 ? Read::Ok : Read::Fail;
}

bool within_limit(const Field& f, const void* value) {
    if (f.limit == Limit::None) return true;
    if (f.kind == Kind::Real) {
        double d = *static_cast<const double*>(value);
        // from_chars also accepts "inf" and "nan", so a real with a limit must be finite as well
        // as above zero.
        return std::isfinite(d) && d > 0;
    }
    int32_t i = *static_cast<const int32_t*>(value);
    switch (f.limit) {
    case Limit::Positive:
        return i >= 1;
    case Limit::TableIndex:
        return i >= 0 && i < kProfileTableEntries;
    case Limit::Selector:
        // A selector may be -1, the state reset leaves: no record is chosen yet, and entry returns
        // null for it.
        return i >= -1 && i < kProfileTableEntries;
    case Limit::ModeCount:
        // The full count is allowed, although it leaves no record at the cursor: a mode row after
        // it is refused by target_record.
        return i >= 0 && i <= kModeRecords;
    case Limit::None:
        break;
    }
    return true;
}

// The key, blanks, then '='; returns the position after the '=' or null.
const char* match_key(const char* s, const char* key) {
    size_t n = std::strlen(key);
    // The key is compared as a prefix, and the '=' required below settles the match: the row
    // "HSSEL = 1" does not match the key "HS", because an 'S' follows where the '=' should be.
    if (std::strncmp(s, key, n) != 0) return nullptr;
    s = skip_space(s + n);
    return *s == '=' ? s + 1 : nullptr;
}

// The array's own length is the bound, so the check follows the table when its size changes.
template <class T, size_t N> unsigned char* entry(T (&table)[N], int32_t selector) {
    if (selector < 0 || static_cast<size_t>(selector) >= N) return nullptr;
    return reinterpret_cast<unsigned char*>(&table[selector]);
}

// The record a table's row writes; null when its selector is out of range.
unsigned char* target_record(tPROFILE& prof, Target t) {
    tAFEPARAMS& afe = prof.afe;
    switch (t) {
    case Target::Params:
        return reinterpret_cast<unsigned char*>(&prof.params);
    case Target::Profile:
        // The ModeCnt entry has its offset counted from the start of the profile itself.
        return reinterpret_cast<unsigned char*>(&prof);
    case Target::Modes:
        return entry(prof.Mode, prof.ModeCnt);
    case Target::Afe:
        return reinterpret_cast<unsigned char*>(&afe);
    case Target::AfePattern:
        return entry(afe.Pat, afe.APatCnt);
    case Target::AfeField:
        return entry(afe.Fld, afe.AFldCnt);
    case Target::HsSet:
        return entry(afe.HS, afe.HScnt);
    case Target::HsSetEx:
        return entry(afe.HSX, afe.HScnt);
    case Target::Temperature:
        return reinterpret_cast<unsigned char*>(&prof.temp);
    }
    return nullptr;
}

// Stores one keyed row. Mode keys spread their values over the records from
// the mode cursor on; the other keys fill the elements of their field.
int store(tPROFILE& prof, const Table& table, const Field& f, const char* values, int kept) {
    bool per_mode = table.target == Target::Modes;
    // A description may contain blanks and so takes the whole row for one mode; other mode keys
    // take up to eight values, and the remaining keys as many as their field has elements.
    int max = per_mode ? (f.kind == Kind::Text ? 1 : kValuesPerModeRow) : f.count;
    Values v;
    Read r = read_values(values, f, max, v);
    // A key without a readable value leaves its field unchanged and is no error.
    if (r == Read::Fail) return 0;
    if (r == Read::TooLong) return kProfileBadRow;
    // Values beyond the dialect's cap are dropped before the limit check, so a bad one among them
    // does no harm; a name that is too long has already been refused above.
    v.n = std::min(v.n, kept);
    // Limits, selector and cursor are all checked before the first copy, so a refused row changes
    // nothing.
    for (int i = 0; i < v.n; ++i)
        if (!within_limit(f, v.at(f, i))) return kProfileBadRow;
    unsigned char* record = target_record(prof, table.target);
    if (record == nullptr) return kProfileBadRow;
    // target_record checked just the first record. With the cursor at 3, a row of four values
    // writes records 3 to 6, and the last of them must exist too.
    if (per_mode && prof.ModeCnt + v.n > kModeRecords) return kProfileBadRow;
    size_t size = value_size(f.kind);
    // For a mode key the step leads to the same member of the next record, otherwise to the next
    // element of the same array.
    size_t stride = per_mode ? sizeof(tMODE) : size;
    for (int i = 0; i < v.n; ++i)
        std::memcpy(record + f.offset + i * stride, v.at(f, i), size);
    return 0;
}

bool listed(std::span<const char* const> keys, const char* key) {
    return std::any_of(keys.begin(), keys.end(), [key](const char* k) { return std::strcmp(k, key) == 0; });
}

// The values a dialect keeps of a key's row.
int kept_values(const ProfileDialect& dialect, const char* key) {
    for (const ProfileKeyCap& cap : dialect.capped)
        if (std::strcmp(cap.key, key) == 0) return cap.values;
    // Without a cap the limit is so high that the std::min in store keeps what was read.
    return INT32_MAX;
}

// A row of a key the dialect refuses is skipped whole.
int parse_keyed_row(tPROFILE& prof, const char* s, std::span<const Table> tables,
                    std::span<const char* const> refused, const ProfileDialect& dialect) {
    for (const Table& table : tables)
        for (const Field& f : table.fields)
            if (const char* values = match_key(s, f.key))
                return listed(refused, f.key) ? 0 : store(prof, table, f, values, kept_values(dialect, f.key));
    // A key found in no table is skipped without an error.
    return 0;
}

// The comparison comes first because the unsigned difference would wrap to a huge room if pos lay
// beyond the pool.
uint32_t pool_room(const tTGPATTERNS& tg) {
    return tg.pos < kPatternPoolWords ? kPatternPoolWords - tg.pos : 0;
}

// "/name count period": a new directory entry for the words that follow.
int parse_pattern(tTGPATTERNS& tg, const char* s) {
    tTGPAT pat{};
    int32_t count = 0;
    // Name and count are required; a missing or unreadable period becomes 0.
    if (read_name(s, pat.name) != Read::Ok || read_number(s, count) != Read::Ok) return kProfileBadRow;
    if (read_number(s, pat.period) != Read::Ok) pat.period = 0;
    // The announced words must fit what is left of the pool. The sign is tested before the cast,
    // which would turn a negative count into a large one.
    if (tg.count >= kProfileTableEntries || count < 0 || static_cast<uint32_t>(count) > pool_room(tg))
        return kProfileBadRow;
    // The start counts in pairs of pool words from 256: at write position 10 it is 256 + 5 = 261.
    pat.start = 256 + tg.pos / 2;
    pat.count = static_cast<uint32_t>(count);
    // The entry goes into the directory only after the checks, so a refused declaration uses up no
    // slot.
    tg.dir[tg.count++] = pat;
    return 0;
}

// ". w w w ...": up to eight pattern words at the pool's write position.
int parse_pattern_words(tTGPATTERNS& tg, const char* s) {
    uint32_t words[kValuesPerModeRow];
    uint32_t n = 0;
    // The bound is tested before the read, so a ninth word on the row is never stored past the
    // array.
    while (n < kValuesPerModeRow && read_number(s, words[n], 16) == Read::Ok)
        ++n;
    // The row is stored whole or not at all, and pos moves on only after the copy.
    if (n > pool_room(tg)) return kProfileBadRow;
    std::memcpy(&tg.pool[tg.pos], words, n * sizeof(uint32_t));
    tg.pos += n;
    return 0;
}

void reset(tPROFILE& prof) {
    std::memset(&prof.tg, 0, sizeof(prof.tg));
    // With the selectors at -1, pattern, field and HS rows are refused until a row has set the
    // selector they depend on.
    prof.afe.HScnt = prof.afe.APatCnt = prof.afe.AFldCnt = -1;
    for (tMODE& m : prof.Mode) {
        m.minCy = 32;
        m.swBinX = m.swBinY = 1;
        m.CH_REV = 2;
        // The negative values stand for "not given": ProfileDeriveModes computes Hshift, HgapR and
        // HblackR when it finds them so, while a 0 from the profile is kept for the first two.
        m.HblackR = m.HgapR = m.Hshift = -1;
    }
}

} // namespace

int ProfileParseLine(tPROFILE* prof, char* row) {
    return ProfileParseLineAs(prof, row, ProfileDialect{});
}

int ProfileParseLineAs(tPROFILE* prof, char* row, const ProfileDialect& dialect) {
    // A null row starts a new profile. It sets the words listed in reset and leaves the other
    // fields as the caller prepared them.
    if (row == nullptr) {
        reset(*prof);
        return 0;
    }
    if (row[0] == '\0') return 0;
    // The caller's row is edited in place: tabs become spaces up to the first byte outside ASCII,
    // and what lies behind that byte stays as it is. The row type in row[0] is not touched.
    for (char* p = row + 1; *p != '\0' && (static_cast<unsigned char>(*p) & 0x80) == 0; ++p)
        if (*p == '\t') *p = ' ';
    const char* body = row + 1;
    // Control characters are skipped along with spaces. The cast keeps bytes from 0x80 up out of
    // this test where char is signed, since they would compare as negative.
    while (*body != '\0' && static_cast<unsigned char>(*body) <= ' ')
        ++body;
    switch (row[0]) {
    case '/':
        return parse_pattern(prof->tg, body);
    case '.':
        return parse_pattern_words(prof->tg, body);
    case '-':
        // Camera and colon rows each have their own list of refused keys, while the caps on the
        // number of values apply to both.
        return parse_keyed_row(*prof, body, kDashTables, dialect.refusedCameraKeys, dialect);
    case ':':
        return parse_keyed_row(*prof, body, kColonTables, dialect.refusedKeys, dialect);
    default:
        return 0;
    }
}

int32_t ParseProfileRows(ParseLineSlot parse, _CAMERA* cam, const char* text, int rowBytes, bool stopAtError) {
    // This local constant hides the one of the same name at the top, which sizes the value buffer
    // of a single row; here it is the longest line of text.
    constexpr int kMaxRowBytes = 4096;
    char row[kMaxRowBytes];
    // A size of zero or less, or one above the buffer, falls back to the full 4096 bytes, so
    // GetRow is never given more than row holds.
    const int size = rowBytes > 0 && rowBytes < kMaxRowBytes ? rowBytes : kMaxRowBytes;
    int32_t first = 0;
    // GetRow returns where the following row begins; the loop ends when that is null, and a null
    // text gives 0 without a single call of parse.
    for (const char* next = text; next != nullptr;) {
        next = GetRow(next, row, size);
        if (skip_ws(row) == nullptr) continue;
        const int32_t r = parse(cam, row);
        // The first error is the one returned; later ones do not replace it.
        if (r != 0 && first == 0) first = r;
        // Without stopAtError the remaining rows are still parsed, so the profile holds every row
        // that was accepted even when the result is an error.
        if (r != 0 && stopAtError) break;
    }
    return first;
}
