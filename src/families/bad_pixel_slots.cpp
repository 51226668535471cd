/*
 * Corrects the current frame with a bad pixel list, writes the list as text, and stores it on the
 * camera's volume or packed in its EEPROM. A correction takes the caller's list or else the one
 * kept in the handle's runtime, builds a family rule from the frame's mode geometry and hands
 * list, frame view and rule to CorrectFrame. Saving goes through the family's own text writer,
 * reached by ListText. For the ze family the text is only a debug copy: the points themselves go
 * to the EEPROM as 23-bit values behind a two-byte count, and the parser turns them back into
 * text.
 */
#include "families/bad_pixel_slots.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "device/camera_context.h"
#include "device/context_use.h"
#include "device/dev_link.h"
#include "device/device_handle.h"
#include "families/camera_files.h"
#include "families/common_frame_ops.h"
#include "families/family_runtime.h"
#include "image/bad_pixel_list.h"
#include "platform/clock.h"
#include "platform/pal.h"
#include "platform/trace.h"
#include "transport/usb20/usb20_requests.h"
#include "transport/usb20/usb20_transport.h"
#include "w5api/w5status.h"

namespace {

// Bits of a mode's dwRDO word. The 8-bit one counts only together with the raw one: 24 means 8-bit
// samples, 8 alone still means 16-bit samples.
constexpr uint32_t kRdoEightBit = 8;
constexpr uint32_t kRdoRawVariant = 16;
// 655360 bytes. A point line takes at most about 30 characters, so some 20000 points fit; a longer
// list makes the writer report ZA_ERR_BAD_PIXEL_LIST.
constexpr size_t kListTextBytes = 0xA0000;
constexpr uint32_t kEepromListAddress = 256;  // the count; the packed points follow it
constexpr uint32_t kEepromListRefused = 16384; // counts from here on are not a list
constexpr uint32_t kPackedBits = 23;           // 12 bits x, then 11 bits y
// The largest values that 12 and 11 bits hold. The y limit also serves as the mask that takes y
// out of an unpacked point.
constexpr uint32_t kMaxPackedX = 4095, kMaxPackedY = 2047;
constexpr uint32_t kEepromPiece = 16;
constexpr DWORD kEepromByteWriteMs = 5;

// Null for an invalid handle as well as for one without a link, so callers need just one test
// before they touch the runtime.
FamilyRuntime* RuntimeOf(DeviceHandle* h) {
    return IsValidHandle(h) && h->link ? h->link->runtime : nullptr;
}

// Binning factors and field counts pass through here because a mode record may hold 0, and some of
// them are used as divisors.
uint32_t AtLeastOne(int32_t v) {
    return v > 0 ? uint32_t(v) : 1;
}

// The current frame of the field-header layout as the correction addresses it: W samples a
// line (bytes for 8-bit raw samples), rows cut to what the frame block holds.
BplFrame FieldFrameView(const tFLW& frame, const FLD& field, bool plainRows, bool eightBit) {
    // pitch is in bytes: a pitch of 2560 gives 1280 samples of 16 bits or 2560 of 8 bits.
    const uint32_t width = eightBit ? frame.pitch : frame.pitch / 2;
    const uint64_t lineBytes = uint64_t(width) * (eightBit ? 1 : 2);
    uint64_t rows = FrameRows(field);
    // The field's row count may exceed what the block holds; without this cut the correction would
    // write behind the frame's data. A zero pitch skips the division.
    if (lineBytes != 0) rows = std::min(rows, FrameBytes(frame) / lineBytes);
    return BplFrame{frame.data, width, uint32_t(rows), plainRows, eightBit};
}

// What a correction works on: the context, this process's part of the camera, the list.
struct Correction {
    // The caller's list wins; a null one selects the list in the runtime. With neither, list stays
    // null, which Check never dereferences because it tests the runtime first.
    explicit Correction(DeviceHandle* h, const BADPIXELSTATISTICS* list)
        : use(h), runtime(RuntimeOf(h)), list(list ? list : runtime ? &runtime->badPixels : nullptr) {}
    // 0, 20 without context, 11 without list entries or without the frame's data.
    int32_t Check(const void* frame, const void* data) const {
        // This test has to come first: list can be null only when runtime is null.
        if (use.cam == nullptr || runtime == nullptr) return ZA_ERR_NO_CONTEXT;
        return list->entries && frame && data ? ZA_OK : ZA_ERR_INVALID_ARGUMENT;
    }
    // Members are initialised in the order of declaration, and the initialiser of list reads
    // runtime, so runtime must stay ahead of it.
    const ContextUse use;
    FamilyRuntime* const runtime;
    const BADPIXELSTATISTICS* const list;
};

// The common part of the field-header families: the list and the frame, then the family's
// rule made from the frame's current field.
template <class Rule, class MakeRule>
int32_t CorrectFieldFrame(DeviceHandle* h, BADPIXELSTATISTICS* list, BplPlace place, MakeRule make) {
    const Correction c(h, list);
    // A missing runtime gives a null frame here, and Check then reports the missing context rather
    // than the missing frame.
    const tFLW* frame = c.runtime ? c.runtime->field.frame : nullptr;
    if (int32_t status = c.Check(frame, frame ? frame->data : nullptr)) return status;
    // The frame may be dereferenced only from here on, after Check has accepted it.
    const FLD& field = CurrentField(*frame);
    bool eightBit = false;
    // make also sets eightBit, so it has to run before FieldFrameView, which computes the line
    // width from it.
    const Rule rule = make(*c.use.cam, field, eightBit);
    return CorrectFrame(*c.list, FieldFrameView(*frame, field, c.use.cam->frame.bayerFrame, eightBit), place,
                        &rule);
}

// The camera's first mode record for a camera of one mode, else its second: the reference of
// the zf start offsets.
const tMODE& ReferenceMode(const _CAMERA& cam) {
    return cam.profile.Mode[cam.profile.ModeCnt > 1 ? 1 : 0];
}

// The origin a list that covers the active area is moved by in zd and zg: that of the standard
// mode record behind the current raw-variant mode when the raw bank is selected, else that of
// the frame's mode record.
const tMODE& ActiveAreaOrigin(const _CAMERA& cam, const tMODE& frameMode) {
    // With 12 standard modes, current mode 15 gives record 3, while mode 5 gives -7 and falls back
    // to the frame's own record. The signed 64-bit type keeps that negative result visible to the
    // range test.
    const int64_t standard = int64_t(cam.currentMode) - cam.profile.ModeCnt;
    if (cam.rawModes && standard >= 0 && standard < cam.profile.ModeCnt && standard < kModeRecords)
        return cam.profile.Mode[standard];
    return frameMode;
}

// Writes formatted text behind what out holds, never past its size; full once a piece did
// not fit (the text then ends before that piece).
struct TextOut {
    // Whoever fills these in must keep at below size: Add relies on room for at least the
    // terminator.
    char* out;
    size_t size;
    size_t at;
    bool full = false;

    // The attribute lets the compiler check the arguments against the format; it counts from 2
    // because the object itself is argument 1.
    __attribute__((format(printf, 2, 3))) void Add(const char* format, ...) {
        if (full) return;
        va_list args;
        va_start(args, format);
        const int n = std::vsnprintf(out + at, size - at, format, args);
        va_end(args);
        // vsnprintf returns the length it wanted without the terminator. With 6 bytes left, 5
        // characters fit and 6 do not; the cut piece is then removed by putting the terminator
        // back at its start, so the text ends on a whole piece.
        if (n < 0 || size_t(n) >= size - at) {
            out[at] = '\0';
            full = true;
            return;
        }
        at += size_t(n);
    }
};

// The points of a list: their total, then one line per kind each entry carries.
void AddPoints(TextOut& text, const BADPIXELSTATISTICS& list) {
    // A total of 0 leaves out the total line and the points, even when entries exist.
    if (list.points_total == 0) return;
    text.Add("%s : %d\n", "POINTS total", int32_t(list.points_total));
    static constexpr struct {
        uint32_t flag;
        const char* keyword;
    } kKinds[] = {{BP_DARK, "Dark Point at"}, {BP_HIGHDPIX, "HighDPIX Point at"}, {BP_BRIGHT, "Bright Point at"}};
    // An entry flagged both dark and bright gives two lines. The loop runs over entry_count, not
    // points_total, so the number of lines can differ from the total printed above them.
    for (uint32_t i = 0; list.entries && i < list.entry_count && !text.full; ++i)
        for (const auto& kind : kKinds)
            if (list.entries[i].flags & kind.flag)
                text.Add("%s %d, %d\n", kind.keyword, int32_t(list.entries[i].x), int32_t(list.entries[i].y));
}

bool ContainsNoCase(const char* text, const char* part) {
    return strcasestr(text, part) != nullptr;
}

// The sensor text of a hardware number's sensor code (its upper 12 bits); null when unknown.
const char* SensorText(uint32_t hardwareNumber) {
    static constexpr struct {
        uint32_t code;
        const char* text;
    } kSensors[] = {{0x103, "VITA1300"},     {0x240, "CMV4000_LX16_TG"}, {0x252, "ICX-252AQ"},
                    {0x274, "ICX-274"},      {0x282, "ICX-282AQ"},       {0x285, "ICX-285A"},
                    {0x413, "ICX-413"},      {0x456, "ICX-456"},         {0x620, "CMV2000_LX16"},
                    {0x640, "CMV4000_LX16"}, {0xA12, "KAI-11002M"},      {0xA16, "KAI-16000M"},
                    {0xA41, "KAI-4021M"},    {0xB05, "MT9V034"},         {0xB50, "MT9P031"},
                    {0xC03, "CMV300"},       {0xC40, "CMV4000"},         {0xC66, "IBIS4-66"},
                    {0xC85, "TC-285"},       {0xE13, "EV76C560"},        {0xE20, "EV76C570"}};
    // The low 20 bits are ignored: 0x28512345 is looked up as 0x285.
    for (const auto& s : kSensors)
        if (s.code == hardwareNumber >> 20) return s.text;
    return nullptr;
}

// The family's list text of the camera in a fresh zeroed buffer (freed by the caller). 0; 15
// without memory; 12 without a list writer; the writer's failure (the buffer then freed).
int32_t ListText(DeviceHandle* h, _CAMERA* cam, const char* sensor, char*& text) {
    // Cleared before the first return, so the caller may free text whatever the status is.
    text = nullptr;
    FamilyRuntime* runtime = RuntimeOf(h);
    const auto create = runtime ? runtime->family.CreateBadPixelsList : nullptr;
    if (create == nullptr) return ZA_ERR_NOT_SUPPORTED;
    // The writers append behind the text they find in the buffer, so it must start with a zero
    // byte.
    text = static_cast<char*>(std::calloc(1, kListTextBytes));
    if (text == nullptr) return ZA_ERR_NO_MEMORY;
    const int32_t status = create(h, cam, text, uint32_t(kListTextBytes), sensor, cam->deviceId);
    if (status != ZA_OK) {
        std::free(text);
        text = nullptr;
    }
    return status;
}

// The debug copy "/tmp/w5api_<sensor>-SN<serial>.txt". The name is fixed, so it is opened
// without following a link and used only when it is a regular file of this user. 0, or 40.
int32_t WriteHostCopy(const char* sensor, uint32_t serial, const char* text) {
    // Serial 0x1234 appears as SN00001234.
    char path[256];
    std::snprintf(path, sizeof path, "%s%s-SN%08X.txt", "/tmp/w5api_", sensor, serial);
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return ZA_ERR_SENSOR_BUS;
    struct stat st {};
    const size_t length = std::strlen(text);
    bool written = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid();
    // write may take only part of the text, so the loop goes on from what was accepted; an error
    // or a count of 0 ends it as a failure.
    for (size_t done = 0; written && done < length;) {
        const ssize_t n = write(fd, text + done, length - done);
        written = n > 0;
        if (written) done += size_t(n);
    }
    // close comes first in the condition so that the descriptor is released even when writing
    // failed.
    return close(fd) == 0 && written ? ZA_OK : ZA_ERR_SENSOR_BUS;
}

// The EEPROM size the context knows, detected first when it knows none; 0 when unknown.
uint32_t EepromSize(DeviceHandle* h, _CAMERA* cam) {
    // The detector's status is only a go or stop; the size itself is read from the context
    // afterwards. Without a detector an unknown size stays 0.
    if (cam->flash.flashSize == 0 && h->ops.zaDetectEEPROMsize && h->ops.zaDetectEEPROMsize(h) != ZA_OK) return 0;
    return cam->flash.flashSize;
}

// Where EEPROM byte a is: a 2048-byte EEPROM answers as devices 0x50.. by its 256-byte block
// with one address byte, any other as device 0x50 with a 16-bit address.
struct EepromAddress {
    uint8_t device;
    uint16_t reg;
};
// EEPROM byte 258 is register 2 of device 0x51 on the 2048-byte part and register 258 of device
// 0x50 on others. A transfer must ask again for each piece, since the device changes every 256
// bytes on the small part.
EepromAddress EepromAt(uint32_t eepromSize, uint32_t a) {
    if (eepromSize == kSmallEepromSize) return {uint8_t(kI2cEeprom + (a >> 8)), uint16_t(a & 0xFF)};
    return {kI2cEeprom, uint16_t(a)};
}

// Bit i of a packed point list, most significant bit of each byte first.
void SetBit(uint8_t* bytes, uint64_t i) {
    // Bit 9 is mask 0x40 of byte 1. Bits are only ever set, never cleared, so the buffer has to be
    // zeroed beforehand.
    bytes[i / 8] |= uint8_t(0x80u >> (i % 8));
}
bool GetBit(const uint8_t* bytes, uint64_t i) {
    return bytes[i / 8] & (0x80u >> (i % 8));
}

// Point (3, 5) becomes 3 * 2048 + 5 = 6149. Points follow each other without padding, so point 1
// starts at bit 23, the last bit of byte 2. A y above 2047 would spill into the bits of x; the
// caller checks both limits first.
void PackPoint(uint8_t* bytes, uint32_t index, uint32_t x, uint32_t y) {
    const uint32_t value = x << 11 | y;
    for (uint32_t b = 0; b < kPackedBits; ++b)
        if (value >> (kPackedBits - 1 - b) & 1) SetBit(bytes, uint64_t(index) * kPackedBits + b);
}

// The inverse of PackPoint, with both coordinates still in one value: x is value >> 11, y the low
// 11 bits.
uint32_t UnpackPoint(const uint8_t* bytes, uint32_t index) {
    uint32_t value = 0;
    for (uint32_t b = 0; b < kPackedBits; ++b)
        value = value << 1 | uint32_t(GetBit(bytes, uint64_t(index) * kPackedBits + b));
    return value;
}

// Rounds up to whole bytes: 3 points are 69 bits and take 9 bytes.
uint64_t PackedBytes(uint32_t count) {
    return (uint64_t(count) * kPackedBits + 7) / 8;
}

// Entries of the list before its stop entry.
uint32_t ListedEntries(const BADPIXELSTATISTICS& list) {
    // entry_count bounds the search, so a list without a stop entry counts in full.
    if (list.entries == nullptr) return 0;
    uint32_t n = 0;
    while (n < list.entry_count && !(list.entries[n].flags & BP_STOP)) ++n;
    return n;
}

} // namespace

// Returns the runtime's own list, not a copy: changes made through the pointer are seen by later
// corrections and saves.
BADPIXELSTATISTICS* CameraBadPixels(DeviceHandle* h) {
    FamilyRuntime* runtime = RuntimeOf(h);
    return runtime ? &runtime->badPixels : nullptr;
}

// Only the entries are freed, and the counts stay. The null pointer is what the other functions
// test, so it must be set here; it also makes a second call harmless.
void ReleaseCameraBadPixels(FamilyRuntime& runtime) {
    std::free(runtime.badPixels.entries);
    runtime.badPixels.entries = nullptr;
}

int32_t za_CorrectBadPixels(DeviceHandle* h, BADPIXELSTATISTICS* list) {
    const Correction c(h, list);
    const tFLWza* frame = c.runtime ? ZaFrame(c.runtime->field.zaFrame) : nullptr;
    if (int32_t status = c.Check(frame, frame ? frame->data : nullptr)) return status;
    _CAMERA* cam = c.use.cam;
    ZAMODE mode{};
    const auto describe = c.runtime->family.GetModeDescriptor;
    // A missing or failing mode descriptor does not stop the correction: it goes on as if lines
    // were not binned.
    if (describe == nullptr || describe(h, cam, cam->currentMode, &mode) != ZA_OK) mode.dwBinY = 1;
    const ZaFrameWords& w = frame->words;
    const BplZaRule rule{w.lineCount, uint32_t(cam->profile.params.Fields), w.partial[0] | w.partial[1],
                         AtLeastOne(mode.dwBinY)};
    return CorrectFrame(*c.list, BplFrame{frame->data, w.lineWidth, w.rows, cam->frame.bayerFrame != 0, false},
                        PlaceZa, &rule);
}

int32_t zf_CorrectBadPixels(DeviceHandle* h, BADPIXELSTATISTICS* list) {
    return CorrectFieldFrame<BplZfRule>(h, list, PlaceZf, [](const _CAMERA& cam, const FLD& field, bool&) {
        // The geometry comes from the mode record kept with the field, not from cam.currentMode.
        // The lambda leaves eightBit alone, so zf frames are addressed as 16-bit samples.
        const tXMODE& state = field.xmode;
        const tMODE& m = state.mode;
        const tMODE& ref = ReferenceMode(cam);
        // The mode's origin goes into the rule only for a list that covers the active area; for
        // any other list addX and addY are 0.
        const bool active = cam.badPixels.activeArea != 0;
        return BplZfRule{.addX = active ? uint32_t(m.Horigin) : 0,
                         .addY = active ? uint32_t(m.Vorigin) : 0,
                         .hb = AtLeastOne(m.dwBinX),
                         .vb = AtLeastOne(m.dwBinY),
                         .hs = uint32_t(m.HactvStart),
                         .vs = uint32_t(m.VactvStart),
                         .hsRef = uint32_t(ref.HactvStart),
                         .vsRef = uint32_t(ref.VactvStart),
                         .vo = uint32_t(m.Vorigin),
                         .ra = uint32_t(m.VblackT),
                         .rb = uint32_t(m.VgapT),
                         .rc = uint32_t(cam.profile.params.MinGap),
                         .m = AtLeastOne(m.dwFields),
                         .f0 = state.windowY,
                         .modeFlags = uint32_t(m.dwRDO),
                         .colour = m.zaMosaic != 0};
    });
}

int32_t ze_CorrectBadPixels(DeviceHandle* h, BADPIXELSTATISTICS* list) {
    return CorrectFieldFrame<BplZeRule>(h, list, PlaceZe, [](const _CAMERA&, const FLD& field, bool&) {
        // Unlike zf and zg, the active-area setting plays no part here: the rule carries just the
        // binning and the window's y position.
        const tMODE& m = field.xmode.mode;
        return BplZeRule{AtLeastOne(m.dwBinX), AtLeastOne(m.dwBinY), field.xmode.windowY};
    });
}

int32_t zg_CorrectBadPixels(DeviceHandle* h, BADPIXELSTATISTICS* list) {
    return CorrectFieldFrame<BplZgRule>(h, list, PlaceZg, [](const _CAMERA& cam, const FLD& field, bool& eightBit) {
        const tXMODE& state = field.xmode;
        const tMODE& m = state.mode;
        const bool raw = uint32_t(m.dwRDO) & kRdoRawVariant;
        eightBit = raw && (uint32_t(m.dwRDO) & kRdoEightBit);
        uint32_t ox = 0, oy = 0;
        // Only a raw mode looks for the origin of its standard counterpart; other modes use their
        // own record.
        if (cam.badPixels.activeArea) {
            const tMODE& origin = raw ? ActiveAreaOrigin(cam, m) : m;
            ox = uint32_t(origin.Horigin);
            oy = uint32_t(origin.Vorigin);
        }
        // Both divide the start offsets below: a HactvStart of 16 with hb 2 gives wx 8. A factor
        // of 0 in the record must not get that far.
        const uint32_t hb = AtLeastOne(m.dwBinX), vb = AtLeastOne(m.dwBinY);
        return BplZgRule{.raw = raw,
                         .hb = hb,
                         .vb = vb,
                         .ox = ox,
                         .oy = oy,
                         .fx = state.windowX,
                         .f0 = state.windowY,
                         .vo = uint32_t(m.Vorigin),
                         .ra = uint32_t(m.VblackT),
                         .rb = uint32_t(m.VgapT),
                         .rc = uint32_t(cam.profile.params.MinGap),
                         .wx = uint32_t(m.HactvStart) / hb,
                         .wy = uint32_t(m.VactvStart) / vb};
    });
}

int32_t ze_CreateBadPixelsList(DeviceHandle* h, _CAMERA* cam, char* out, uint32_t size, const char* sensor,
                               uint32_t serial) {
    const BADPIXELSTATISTICS* list = CameraBadPixels(h);
    if (out == nullptr || size == 0 || list == nullptr || cam == nullptr || sensor == nullptr)
        return ZA_ERR_INVALID_ARGUMENT;
    // Appends behind text already in out. Limiting the search to size - 1 keeps at below size even
    // when the caller's buffer has no terminator.
    TextOut text{out, size, strnlen(out, size - 1)};
    const auto now = time_t(w5clock::SystemTimeMs() / 1000);
    tm local{};
    localtime_r(&now, &local);
    text.Add("#Pixel correction list\n");
    text.Add("#Camera chip %s\n", sensor);
    text.Add("%s %d.%.2d.%.2d %.2d:%02d:%.2d\n", "#List created", local.tm_year + 1900, local.tm_mon + 1,
             local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    text.Add("%s %08X\n", "Serial Number", serial);
    // Here both cases leave a line, the negative one with a leading '#'; the zf text simply omits
    // the line when the list is not for the active area.
    if (cam->badPixels.activeArea)
        text.Add("%s\n", "Active area");
    else
        text.Add("#Not Active area\n");
    AddPoints(text, *list);
    // On this error out still holds a terminated text that ends at the last piece that fitted.
    return text.full ? ZA_ERR_BAD_PIXEL_LIST : ZA_OK;
}

int32_t zf_CreateBadPixelsList(DeviceHandle* h, _CAMERA* cam, char* out, uint32_t size, const char* sensor,
                               uint32_t serial) {
    const BADPIXELSTATISTICS* list = CameraBadPixels(h);
    if (out == nullptr || size == 0 || list == nullptr || cam == nullptr || sensor == nullptr)
        return ZA_ERR_INVALID_ARGUMENT;
    // The sensor name must contain one of the two prefixes, in any letter case. Any other name is
    // refused before anything is written to out.
    const char* maker = ContainsNoCase(sensor, "KAI-") ? "Kodak" : ContainsNoCase(sensor, "ICX-") ? "SONY" : nullptr;
    if (maker == nullptr) return ZA_ERR_BAD_PIXEL_LIST;
    TextOut text{out, size, strnlen(out, size - 1)};
    text.Add("%s %s CCD Image Sensor\n", maker, sensor);
    // Decimal here, whereas the ze text prints the serial as eight hexadecimal digits.
    text.Add("%s %d\n", "Serial Number", int32_t(serial));
    if (cam->badPixels.activeArea) text.Add("%s\n", "Active area");
    AddPoints(text, *list);
    return text.full ? ZA_ERR_BAD_PIXEL_LIST : ZA_OK;
}

int32_t za_CreateBadPixelsList(DeviceHandle* h, _CAMERA* cam, char* out, uint32_t size, const char* sensor,
                               uint32_t serial) {
    return zf_CreateBadPixelsList(h, cam, out, size, sensor, serial);
}

int32_t za_SaveBadPixelsList(DeviceHandle* h, _CAMERA* cam) {
    // This is the only direct return, because the volume is not open yet. Each later step runs
    // only while status is ZA_OK, so every path reaches the free and the closing of the volume.
    if (int32_t status = OpenCameraVolume(h)) return status;
    uint32_t hardwareNumber = 0;
    int32_t status = h->ops.zaReadQlet ? h->ops.zaReadQlet(h, kRegHardwareNumber, &hardwareNumber) : ZA_ERR_NOT_SUPPORTED;
    // After a failed read the number is still 0, which is not in the table; the read's own error
    // is kept because status is already set.
    const char* sensor = SensorText(hardwareNumber);
    if (status == ZA_OK && sensor == nullptr) status = ZA_ERR_UNKNOWN_HARDWARE;
    char* text = nullptr;
    if (status == ZA_OK) status = ListText(h, cam, sensor, text);
    // A failed debug copy ends the save before the camera file is written; ze_SaveBadPixelsList
    // ignores that failure instead.
    if (status == ZA_OK && cam->configIfe) status = WriteHostCopy(sensor, cam->deviceId, text);
    if (status == ZA_OK) {
        char path[64];
        std::snprintf(path, sizeof path, "%s/bad_pixel_list.txt", kCameraVolume);
        status = WriteCameraFile(path, text, "Successfully created camera bpl file\n");
    }
    std::free(text);
    CloseCameraVolume();
    return status;
}

// For 2048 bytes: 16384 bits less 2064 for the 256 bytes in front and the count leave 14320, or
// 622 points of 23 bits. Sizes up to 258 bytes give 0, and the test keeps the unsigned subtraction
// from wrapping. The cap of 16383 matches the parser, which refuses higher counts.
uint32_t EepromListCapacity(uint32_t bytes) {
    const uint64_t bits = uint64_t(bytes) * 8;
    constexpr uint64_t kHeaderBits = (kEepromListAddress + 2) * 8;
    if (bits <= kHeaderBits) return 0;
    return uint32_t(std::min<uint64_t>((bits - kHeaderBits) / kPackedBits, kEepromListRefused - 1));
}

int32_t ze_GetMaxBPLSize(DeviceHandle* h) {
    const ContextUse use(h);
    if (use.cam == nullptr) return 0;
    const uint32_t capacity = EepromListCapacity(EepromSize(h, use.cam));
    // Reports two points fewer than the capacity, 620 for 2048 bytes. The result is a count, not a
    // status, so a missing context or an unknown size gives 0.
    return capacity > 2 ? int32_t(capacity - 2) : 0;
}

int32_t ze_SaveBadPixelsList(DeviceHandle* h, _CAMERA* cam) {
    BADPIXELSTATISTICS* list = CameraBadPixels(h);
    if (list == nullptr || cam == nullptr) return ZA_ERR_NO_CONTEXT;
    if (h->kind != kKindUsb20) return ZA_ERR_NOT_SUPPORTED; // the EEPROM is reached over USB 2.0 I2C
    const uint32_t size = EepromSize(h, cam);
    if (size == 0) return ZA_ERR_NOT_SUPPORTED;
    // This shortens the total in the camera's own list, not in a copy, so the lower value remains
    // after the save.
    list->points_total = std::min(list->points_total, EepromListCapacity(size));
    if (cam->configIfe) {
        char* text = nullptr;
        const int32_t status = ListText(h, cam, "MICRON", text);
        // Only lack of memory ends the save here. Without a list writer, or when it fails, text is
        // null and the EEPROM is still written.
        if (status == ZA_ERR_NO_MEMORY) return status;
        if (text) (void)WriteHostCopy("MICRON", cam->deviceId, text); // a debug copy only
        std::free(text);
    }
    // A ze list holds single points only; the count never reaches past the array.
    const uint32_t count = std::min(list->points_total, ListedEntries(*list));
    // All points are checked before the first write, so a coordinate too large for its bits leaves
    // the EEPROM as it was.
    for (uint32_t i = 0; i < count; ++i)
        if (list->entries[i].x > kMaxPackedX || list->entries[i].y > kMaxPackedY) return ZA_ERR_INVALID_ARGUMENT;
    const uint64_t packed = PackedBytes(count);
    // Layout: the count with its high byte first, then the points. Three points make 2 + 9 = 11
    // bytes.
    auto* image = static_cast<uint8_t*>(std::calloc(1, size_t(2 + packed)));
    if (image == nullptr) return ZA_ERR_NO_MEMORY;
    image[0] = uint8_t(count >> 8);
    image[1] = uint8_t(count);
    for (uint32_t i = 0; i < count; ++i)
        PackPoint(image + 2, i, list->entries[i].x, list->entries[i].y);
    Usb20Device& device = Usb20Of(h);
    int32_t status = ZA_OK;
    for (uint64_t i = 0; i < 2 + packed && status == ZA_OK; ++i) {
        // The pause comes before each single-byte write and gives the EEPROM time to finish the
        // previous one; 11 bytes take at least 55 ms.
        Sleep(kEepromByteWriteMs);
        const EepromAddress at = EepromAt(size, kEepromListAddress + uint32_t(i));
        // The first failure ends the loop; the bytes sent before it stay written.
        if (u2WriteI2C(device, at.device, at.reg, image + i, 1) != 0) status = ZA_ERR_WRITE;
    }
    std::free(image);
    if (status == ZA_OK) W5_TRACE(4, "Successfully created camera bpl file\n");
    return status;
}

// Reads the EEPROM list and writes it to out as text, starting at the beginning of out and not
// behind existing text as the list writers do.
int32_t ze_ParseBadPixelsListNFFS(DeviceHandle* h, _CAMERA* cam, char* out, uint32_t size) {
    if (out == nullptr || size == 0 || cam == nullptr || !IsValidHandle(h)) return ZA_ERR_INVALID_ARGUMENT;
    if (h->kind != kKindUsb20) return ZA_ERR_NOT_SUPPORTED; // the EEPROM is reached over USB 2.0 I2C
    if (cam->flash.flashSize == 0 && h->ops.zaDetectEEPROMsize == nullptr) return ZA_ERR_NOT_SUPPORTED;
    const uint32_t eeprom = EepromSize(h, cam);
    Usb20Device& device = Usb20Of(h);
    uint32_t count = 0;
    if (eeprom == kSmallEepromSize || eeprom == kLargeEepromSize) {
        const EepromAddress at = EepromAt(eeprom, kEepromListAddress);
        // Read only for the two known sizes; with any other the count stays 0 and is refused
        // below. So is 65535, the 0xFFFF of an erased EEPROM, and the 0 stored for an empty list.
        count = ReadWordI2C(device, at.device, at.reg);
    }
    W5_TRACE(1, "ZE: number of bp (%d)\n", int32_t(count));
    // A count the EEPROM cannot hold is not a list: its points would be read from beyond the end.
    if (count == 0 || count >= kEepromListRefused || count > EepromListCapacity(eeprom)) return ZA_ERR_BAD_PIXEL_LIST;
    // Three points give 69 / 8 + 1 = 9 bytes. When the bits fill whole bytes this is one more than
    // needed: 24 instead of 23 for 8 points. The count limit above keeps the product within 32
    // bits.
    const uint32_t bytes = count * kPackedBits / 8 + 1;
    auto* packed = static_cast<uint8_t*>(std::calloc(1, bytes));
    if (packed == nullptr) return ZA_ERR_NO_MEMORY;
    uint32_t done = 0;
    bool failed = false;
    while (done < bytes && !failed) {
        // Whole pieces of 16, then single bytes: 40 bytes are read as 16, 16 and eight times 1, so
        // no read runs past the buffer.
        const uint32_t n = bytes - done >= kEepromPiece ? kEepromPiece : 1;
        const EepromAddress at = EepromAt(eeprom, kEepromListAddress + 2 + done);
        failed = VrReq(device, kReqI2cRead, at.device, at.reg, packed + done, int(n), false) != 0;
        done += n;
    }
    if (failed) {
        W5_TRACE(1, "ZE: read EEPROM error\n");
        std::free(packed);
        return ZA_ERR_READ;
    }
    W5_TRACE(4, "BPL parsed\n");
    uint32_t hardwareNumber = 0;
    // The number only selects the sensor name in the first line, so a failed read is not an error
    // and gives the default name.
    if (h->ops.zaReadQlet && h->ops.zaReadQlet(h, kRegHardwareNumber, &hardwareNumber) != ZA_OK) hardwareNumber = 0;
    TextOut text{out, size, 0};
    text.Add("MICRON %s CMOS Image Sensor\n", hardwareNumber >> 20 == 0x931 ? "MT9P031" : "MT9J003");
    text.Add("Serial Number %08X\n", cam->deviceId);
    text.Add("POINTS total : %d\n", int32_t(count));
    // The packed form keeps no flags, so points saved as dark or bright come back as HighDPIX
    // ones. The value 6149 prints as "3, 5".
    for (uint32_t i = 0; i < count && !text.full; ++i) {
        const uint32_t value = UnpackPoint(packed, i);
        text.Add("HighDPIX Point at %d, %d\n", int32_t(value >> 11), int32_t(value & kMaxPackedY));
    }
    std::free(packed);
    return text.full ? ZA_ERR_BAD_PIXEL_LIST : ZA_OK;
}
