/*
 * Turns a text list of sensor defects into an array of entries, finds intact neighbours for them,
 * and overwrites the defective samples of a frame with the mean of those neighbours. The steps
 * share one BADPIXELSTATISTICS and run in order: ParseBadPixelText builds it,
 * EvaluateCorrectionPixels fills in the neighbour offsets, and CorrectFrame applies them. Entries
 * without offsets are skipped, so correcting before evaluating changes nothing. Entries keep
 * sensor coordinates; a Place function passed to CorrectFrame converts them to frame positions for
 * the current readout. The entry array comes from realloc and belongs to the list once parsing
 * succeeds.
 */
#include "image/bad_pixel_list.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "platform/trace.h"

namespace {

// Rows, copies and tokens share this size, so a token cut from a copied row fits its output
// buffer.
constexpr int kRowSize = 256;
// Brackets and commas separate too, so "(12,34)" yields the tokens 12 and 34.
constexpr const char* kSeparators = " \t:,()";

// Token k (from 1) of the line, or false.
bool Token(const char* line, int k, char (&out)[kRowSize]) {
    // strtok_r writes into the string it splits, hence the copy. Text beyond 255 characters is
    // ignored.
    char copy[kRowSize];
    std::strncpy(copy, line, kRowSize - 1);
    copy[kRowSize - 1] = '\0';
    char* save = nullptr;
    int i = 0;
    for (char* t = strtok_r(copy, kSeparators, &save); t; t = strtok_r(nullptr, kSeparators, &save))
        if (++i == k) {
            std::strcpy(out, t);
            return true;
        }
    return false;
}

bool ContainsIgnoringCase(const char* line, const char* word) {
    const size_t n = std::strlen(word);
    for (const char* p = line; *p; ++p)
        if (strncasecmp(p, word, n) == 0) return true;
    return n == 0;
}

// Header is the resting state: a nonzero total leaves it for a section, and the section returns to
// it when its announced items are used up.
enum class State { Header, Columns, ClusterStart, ClusterMembers, Points };

// A state machine fed one row at a time. It has no destructor, so ParseBadPixelText must either
// free the entries or hand them on.
struct Parser {
    BADPIXELSTATISTICS list{};
    BplCameraValues& camera;
    // The array grows geometrically here; the list only ever sees its filled part.
    uint32_t capacity = 0;
    State state = State::Header;
    // Items of the current section still to come. For clusters it counts the headings, not the
    // member pixels.
    uint32_t pending = 0;
    uint32_t headerLines = 0;
    bool ended = false;

    // Capacity goes 64, 128, 256 and so on. A false result means the entry limit or exhausted
    // memory; the entries gathered so far stay valid and still need freeing.
    bool Append(uint32_t flags, int64_t x, int64_t y) {
        if (list.entry_count >= kMaxBplEntries) return false;
        if (list.entry_count == capacity) {
            const uint32_t grown = capacity ? capacity * 2 : 64;
            // The result goes to a separate pointer because a failed realloc leaves the old block
            // allocated; overwriting list.entries with null would lose it.
            auto* p = static_cast<BADPIXEL*>(std::realloc(list.entries, sizeof(BADPIXEL) * grown));
            if (!p) return false;
            list.entries = p;
            capacity = grown;
        }
        BADPIXEL& e = list.entries[list.entry_count++];
        e = BADPIXEL{};
        e.flags = flags;
        // Coordinates wrap like the camera's unsigned words; the users bound them to the frame.
        e.x = static_cast<uint32_t>(x + camera.xOff);
        e.y = static_cast<uint32_t>(y + camera.yOff);
        return true;
    }

    // A "total" line: token 3 into the total, a nonzero total opens its section.
    int32_t Total(const char* row, uint32_t& total, State section) {
        // For "POINTS total: 2" token 3 is 2, so the next two rows go to Point. A zero total stays
        // in Header, since no section rows follow.
        int32_t v;
        if (!get_itok(row, 3, &v)) return ZA_ERR_BAD_PIXEL_LIST;
        total = static_cast<uint32_t>(v);
        ++headerLines;
        if (total != 0) {
            pending = total;
            state = section;
        }
        return 0;
    }

    // The first matching branch wins. Recognised rows are counted at the end, except the totals,
    // which Total counts itself, and DoBPCauto, which is not counted.
    int32_t Header(const char* row) {
        char tok[kRowSize];
        if (str_match(row, "Kodak KAI-") || str_match(row, "SONY ICX-") || str_match(row, "MICRON") ||
            str_match(row, "TOLBANE") || str_match(row, "#")) {
            if (!Token(row, 2, tok)) return ZA_ERR_BAD_PIXEL_LIST;
            std::strcpy(list.sensor, tok);
        } else if (str_match(row, "Image Sensor Solutions") || str_match(row, "Eastman Kodak Co.")) {
        } else if (str_match(row, "Active area")) {
            camera.activeArea = 1;
        } else if (str_match(row, "Serial Number")) {
            if (!Token(row, 3, tok)) return ZA_ERR_BAD_PIXEL_LIST;
            std::strcpy(list.serial, tok);
        } else if (str_match(row, "VAB")) {
            char* end = nullptr;
            if (!Token(row, 2, tok)) return ZA_ERR_BAD_PIXEL_LIST;
            // An end pointer still at the start means no number was read; text after a valid
            // number is tolerated.
            const float v = std::strtof(tok, &end);
            if (end == tok) return ZA_ERR_BAD_PIXEL_LIST;
            list.vab = v;
        } else if (str_match(row, "COLUMNS total")) {
            return Total(row, list.columns_total, State::Columns);
        } else if (str_match(row, "CLUSTERS total")) {
            return Total(row, list.clusters_total, State::ClusterStart);
        } else if (str_match(row, "POINTS total")) {
            return Total(row, list.points_total, State::Points);
        } else if (str_match(row, "DoBPCauto")) {
            int32_t v;
            if (get_itok(row, 2, &v)) camera.doBPC = static_cast<uint32_t>(v);
            return 0;
        } else {
            // An unknown row is an error until four header rows have been counted. After that it
            // ends the list quietly, so trailing text does no harm.
            if (headerLines < 4) return ZA_ERR_BAD_PIXEL_LIST;
            ended = true;
            return 0;
        }
        ++headerLines;
        return 0;
    }

    int32_t Point(const char* row) {
        uint32_t flags;
        if (str_match(row, "Dark Point at"))
            flags = BP_DARK;
        else if (str_match(row, "HighDPIX Point at"))
            flags = BP_HIGHDPIX;
        else if (str_match(row, "Bright Point at"))
            flags = BP_BRIGHT;
        else
            return ZA_ERR_BAD_PIXEL_LIST;
        // In "Dark Point at (12, 34)" the three words are tokens 1 to 3, which puts x at 4 and y
        // at 5.
        int32_t x, y;
        if (!get_itok(row, 4, &x) || !get_itok(row, 5, &y)) return ZA_ERR_BAD_PIXEL_LIST;
        if (!Append(flags | BP_CORRECT, x, y)) return ZA_ERR_BAD_PIXEL_LIST_REALLOC;
        // The count is at least 1 here, because Total enters the section only for a nonzero total.
        if (--pending == 0) state = State::Header;
        return 0;
    }

    int32_t Row(const char* row) {
        switch (state) {
        case State::Header:
            return Header(row);
        case State::Columns: {
            int32_t x;
            if (!str_match(row, "Column at") || !get_itok(row, 3, &x)) return ZA_ERR_BAD_PIXEL_LIST;
            // A column too tall for the list is refused before anything is allocated for it.
            if (uint64_t{list.entry_count} + camera.columnHeight > kMaxBplEntries)
                return ZA_ERR_BAD_PIXEL_LIST_REALLOC;
            // One column row expands into an entry per sensor row: a height of 480 gives 480
            // entries with y from 0 to 479.
            for (uint32_t r = 0; r < camera.columnHeight; ++r)
                if (!Append(BP_COLUMN | BP_CORRECT, x, r)) return ZA_ERR_BAD_PIXEL_LIST_REALLOC;
            if (--pending == 0) state = State::Header;
            return 0;
        }
        // Only the first heading is read here; later ones arrive while members are being read.
        case State::ClusterStart:
            if (!str_match(row, "Cluster at")) return ZA_ERR_BAD_PIXEL_LIST;
            --pending;
            state = State::ClusterMembers;
            return 0;
        // A cluster does not announce its size, so a row that is not a pair of integers ends it.
        // With two clusters announced, the first heading leaves pending at 1 and the second at 0;
        // the next row that is no pair closes the section.
        case State::ClusterMembers: {
            int32_t x, y;
            if (get_itok(row, 1, &x) && get_itok(row, 2, &y)) {
                if (!Append(BP_CLUSTER | BP_CORRECT, x, y)) return ZA_ERR_BAD_PIXEL_LIST_REALLOC;
                ++list.cluster_pixels;
                return 0;
            }
            if (pending > 0) {
                if (!str_match(row, "Cluster at")) return ZA_ERR_BAD_PIXEL_LIST;
                --pending;
                return 0;
            }
            // The row that closed the section already belongs to the header, so it is handled at
            // once instead of being lost.
            state = State::Header;
            return Header(row);
        }
        case State::Points:
            return Point(row);
        }
        return 0;
    }
};

bool Blank(const char* row) {
    return row[std::strspn(row, " \t")] == '\0';
}

} // namespace

// Each word of the keyword must occur somewhere in the line, in any order, in any case and even
// inside a longer word. "POINTS total" therefore matches "Total points: 5" as well.
bool str_match(const char* line, const char* keyword) {
    char copy[kRowSize];
    std::strncpy(copy, keyword, kRowSize - 1);
    copy[kRowSize - 1] = '\0';
    char* save = nullptr;
    for (char* w = strtok_r(copy, kSeparators, &save); w; w = strtok_r(nullptr, kSeparators, &save))
        if (!ContainsIgnoringCase(line, w)) return false;
    return true;
}

// The output is written only on success, so a caller's earlier value survives a missing or
// unreadable token.
bool get_itok(const char* line, int k, int32_t* out) {
    char tok[kRowSize];
    if (!Token(line, k, tok)) return false;
    // "%d": an optional sign, then digits; values beyond 32 bits are refused, not wrapped.
    const char* digits = tok + (tok[0] == '+' || tok[0] == '-');
    // strtoll returns 0 for text without a number, so the first digit is checked beforehand.
    // Trailing characters are accepted: "12px" reads as 12.
    if (*digits < '0' || *digits > '9') return false;
    errno = 0;
    const long long v = std::strtoll(tok, nullptr, 10);
    if (errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return false;
    *out = static_cast<int32_t>(v);
    return true;
}

// On failure the entries are freed and list keeps its old contents, though camera may already have
// changed. On success list is overwritten without freeing what it held, so earlier entries must be
// released beforehand.
int32_t ParseBadPixelText(const char* text, BADPIXELSTATISTICS& list, uint32_t color, BplCameraValues& camera,
                          BplRowReader getRow) {
    camera.activeArea = 0;
    Parser p{.camera = camera};
    p.list.color = color;
    char row[kRowSize];
    int32_t status = 0;
    for (const char* at = text; at && !p.ended && status == 0;) {
        // A null return means there is no further row, and the buffer is then not parsed. Blank
        // rows are dropped here, so they neither count as header rows nor end a cluster.
        at = getRow(at, row, kRowSize);
        if (at && !Blank(row)) status = p.Row(row);
    }
    // The closing stop entry tells CorrectFrame where to end, and it is included in entry_count.
    if (status == 0 && !p.Append(BP_STOP, 0, 0)) {
        // Without room for the stop entry the list has no entries at all.
        std::free(p.list.entries);
        p.list.entries = nullptr;
        p.list.entry_count = 0;
    }
    if (status != 0) {
        std::free(p.list.entries);
        return status;
    }
    list = p.list;
    return 0;
}

// Offsets count cells of the scaled map: x = 10 with scale 2 and dx = -2 looks at cell 3. The
// signed 64-bit sum makes a cell left of the edge negative instead of wrapping. Cells outside the
// map or marked defective are passed over.
void AddCorrPix(const int16_t* map, BADPIXEL& entry, int32_t dx, int32_t dy, uint32_t d, uint32_t W, uint32_t H) {
    const int64_t c = int64_t{entry.x / d} + dx, r = int64_t{entry.y / d} + dy;
    if (c < 0 || r < 0 || c >= W || r >= H || entry.n >= 8) return;
    if (map[r * W + c] == 255) return;
    entry.dx[entry.n] = dx;
    entry.dy[entry.n] = dy;
    ++entry.n;
}

// Works in two passes over a map of the mode's cells. All defects must be marked before any
// neighbour is chosen, since a neighbour may itself be listed further down.
int32_t EvaluateCorrectionPixels(BADPIXELSTATISTICS& list, uint32_t color, const BplModeGeometry& mode) {
    if (list.points_total == 0 || !list.entries) return 0;
    const uint32_t W = mode.width, H = mode.height, d = mode.scale ? mode.scale : 1;
    // The cell count must fit the address space of a 32-bit process as well.
    if (uint64_t{W} * H > SIZE_MAX / sizeof(int16_t)) return ZA_ERR_NO_MEMORY;
    // At least one cell is requested, because calloc may return null for zero bytes and that would
    // look like exhausted memory.
    auto* map = static_cast<int16_t*>(std::calloc(std::max<size_t>(size_t{W} * H, 1), sizeof(int16_t)));
    if (!map) return ZA_ERR_NO_MEMORY;
    for (uint32_t i = 0; i < list.entry_count; ++i) {
        const BADPIXEL& e = list.entries[i];
        // The comparisons with the origin come first, as the unsigned subtractions after them
        // would otherwise wrap.
        if (e.x >= mode.originX && e.y >= mode.originY && e.x - mode.originX < W && e.y - mode.originY < H)
            map[size_t{(e.y - mode.originY) / d} * W + (e.x - mode.originX) / d] = 255;
    }
    // In a colour mosaic the nearest sample of the same colour is two cells away, in monochrome
    // one.
    const int32_t s = color ? 2 : 1;
    uint32_t without = 0;
    for (uint32_t i = 0; i < list.entry_count; ++i) {
        // The shift to the mode's origin is done on a copy; only the count and the offsets go
        // back, so the list keeps its sensor coordinates.
        BADPIXEL e = list.entries[i];
        // Candidates are looked up in the map with the same origin the marks were placed with.
        e.x -= mode.originX;
        e.y -= mode.originY;
        e.n = 0;
        AddCorrPix(map, e, s, 0, d, W, H);
        AddCorrPix(map, e, -s, 0, d, W, H);
        AddCorrPix(map, e, 0, s, d, W, H);
        AddCorrPix(map, e, 0, -s, d, W, H);
        BADPIXEL& out = list.entries[i];
        out.n = e.n;
        std::memcpy(out.dx, e.dx, sizeof out.dx);
        std::memcpy(out.dy, e.dy, sizeof out.dy);
        // An entry with a single neighbour is reported too, but it keeps that neighbour and
        // CorrectFrame still uses it.
        if (out.n < 2) {
            W5_TRACE(0, "ERROR: pixel %dx%d has no correction pixel!\n", out.x, out.y);
            ++without;
        }
    }
    if (without) W5_TRACE(0, "ERROR: %d pixels in list without any correction!\n", without);
    std::free(map);
    return 0;
}

namespace {

// Without plainRows a row holds its even columns in the first half and its odd ones in the second:
// at width 8, column 4 is at index 2 and column 5 at 4 + 2 = 6.
size_t SampleIndex(const BplFrame& f, uint32_t c, uint32_t r) {
    const size_t line = size_t{r} * f.width;
    if (f.plainRows) return line + c;
    return line + ((c & 1) ? f.width / 2 : 0) + c / 2;
}

uint32_t Sample(const BplFrame& f, size_t i) {
    return f.eightBit ? static_cast<const uint8_t*>(f.data)[i] : static_cast<const uint16_t*>(f.data)[i];
}

} // namespace

// Corrects the frame in place. The offsets are applied after place has converted the position, so
// they count frame samples.
int32_t CorrectFrame(const BADPIXELSTATISTICS& list, const BplFrame& frame, BplPlace place, const void* rule) {
    if (!list.entries || !frame.data) return ZA_ERR_INVALID_ARGUMENT;
    for (uint32_t i = 0; i < list.entry_count; ++i) {
        const BADPIXEL& e = list.entries[i];
        if (e.flags & BP_STOP) break;
        uint32_t c, r;
        if (!(e.flags & BP_CORRECT) || e.n == 0) continue;
        place(rule, e.x, e.y, &c, &r);
        // The Place functions calculate in unsigned numbers, so a position before the frame's
        // start wraps to a huge value and is dropped here with those past the end.
        if (c >= frame.width || r >= frame.height) continue;
        // Eight 16-bit samples add up to at most 524280, well within 32 bits. The mean is rounded
        // down: 43 / 4 gives 10.
        uint32_t sum = 0, count = 0;
        for (uint32_t k = 0; k < e.n && k < 8; ++k) {
            const int64_t nc = int64_t{c} + e.dx[k], nr = int64_t{r} + e.dy[k];
            if (nc < 0 || nr < 0 || nc >= frame.width || nr >= frame.height) continue;
            sum += Sample(frame, SampleIndex(frame, static_cast<uint32_t>(nc), static_cast<uint32_t>(nr)));
            ++count;
        }
        // With no neighbour inside the frame the sample stays as it is, and the division by zero
        // is avoided.
        if (count == 0) continue;
        const size_t at = SampleIndex(frame, c, r);
        if (frame.eightBit)
            static_cast<uint8_t*>(frame.data)[at] = static_cast<uint8_t>(sum / count);
        else
            static_cast<uint16_t*>(frame.data)[at] = static_cast<uint16_t>(sum / count);
    }
    return 0;
}

namespace {

// Moves a position to the parity of the sensor coordinate (same colour of the mosaic).
uint32_t ToParity(uint32_t v, uint32_t of) {
    // An odd coordinate moves an even position up and an even coordinate moves an odd one down: 6
    // for coordinate 3 becomes 7, 7 for coordinate 2 becomes 6.
    if ((of & 1) && !(v & 1)) return v + 1;
    if (!(of & 1) && (v & 1)) return v - 1;
    return v;
}

// A zero divisor leaves the value undivided, so an unset binning factor acts like 1.
uint32_t Div(uint32_t a, uint32_t b) {
    return b ? a / b : a;
}

} // namespace

void PlaceZa(const void* rule, uint32_t x, uint32_t y, uint32_t* c, uint32_t* r) {
    const auto& z = *static_cast<const BplZaRule*>(rule);
    uint32_t row = y;
    // The line count is rounded down to even first, so 5 lines and 2 fields take off 8 rows and
    // the row's parity is kept.
    if (z.partial) row -= (z.lineCount & ~1u) * z.fields;
    *c = x;
    *r = ToParity(Div(row, z.binY), y);
}

void PlaceZe(const void* rule, uint32_t x, uint32_t y, uint32_t* c, uint32_t* r) {
    // firstLine is subtracted after the division, so it counts binned rows.
    const auto& z = *static_cast<const BplZeRule*>(rule);
    *c = Div(x, z.binX);
    *r = Div(y, z.binY) - z.firstLine;
}

void PlaceZf(const void* rule, uint32_t x, uint32_t y, uint32_t* c, uint32_t* r) {
    const auto& z = *static_cast<const BplZfRule*>(rule);
    const uint32_t xs = x + z.addX, ys = y + z.addY;
    const uint32_t k = (z.modeFlags & 2) ? 4 : 3;
    // With hb = 1 the term in k vanishes. With hb = 2, k = 3 and a shifted column of 103 the
    // result is (103 - 3) / 2 = 50, which the colour branch moves to 51 if xs is odd.
    const uint32_t col = Div(xs + z.hsRef - z.hs - (z.hb - 1) * k, z.hb);
    const uint32_t skipped = z.ra + std::max(z.rb, z.rc);
    // Parity follows the shifted coordinates xs and ys, and f0 is subtracted only after the row
    // has been adjusted to it.
    if (z.colour) {
        *c = ToParity(col, xs);
        *r = ToParity(Div(ys + (z.vsRef - z.vs) * z.m, z.vb) + z.vo - skipped, ys) - z.f0;
    } else {
        *c = col;
        *r = Div(ys + z.vsRef - z.vs, z.vb) + z.vo - skipped - z.f0;
    }
}

void PlaceZg(const void* rule, uint32_t x, uint32_t y, uint32_t* c, uint32_t* r) {
    // Unsigned steps may dip below zero on the way and still come out right: 3 - 5 + 4 gives 2.
    // Only a final result below zero stays wrapped, and CorrectFrame drops it.
    const auto& z = *static_cast<const BplZgRule*>(rule);
    if (z.raw) {
        *c = Div(x, z.hb) - z.wx + z.ox - z.fx;
        *r = Div(y, z.vb) - z.wy - z.f0 + z.oy;
    } else {
        *c = Div(x, z.hb) + z.ox - z.fx;
        *r = Div(y, z.vb) + z.vo - z.ra - std::max(z.rb, z.rc) - z.f0 + z.oy;
    }
}
