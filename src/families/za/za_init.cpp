#include "families/za/za_init.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "device/camera_context.h"
#include "device/device_handle.h"
#include "families/family_runtime.h"
#include "families/profile_parser.h"
#include "families/za/za_afe.h"
#include "families/za/za_registers.h"
#include "families/za/za_stream.h"
#include "platform/config_keys.h"
#include "platform/text_rows.h"
#include "w5api/w5status.h"

namespace {

constexpr int kRowBytes = 256; // rows of at most 255 characters
constexpr uint32_t kDefaultPptb = 100;
constexpr uint32_t kMaxExposureUs = 900000000;

// The TG flags of a full reload: the next load stops the timing generator and starts bank 0.
void ArmFullReload(_CAMERA* cam) {
    ZaCameraWords& z = cam->za;
    z.fullReload = 1;
    z.loadedBank = 1;
    std::atomic_ref<uint32_t>(z.dataRecord).store(1);
}

struct PatternImage {
    std::array<uint32_t, kZaImageWords> words{};
    uint32_t count = 0;
};

enum class Load { Done, Stopped, Refused };

// A "/" row: the next directory entry, starting at the image's end. Stopped for a row of fewer
// than two fields; Refused for a full directory or a name longer than the entry holds.
Load DirectoryRow(tTGPATTERNS& tg, const PatternImage& image, const char* rest) {
    char name[kProfileNameBytes] = {};
    int nameEnd = 0;
    int32_t count = 0, period = 0;
    const int fields = std::sscanf(rest, "%15s%n %d %d", name, &nameEnd, &count, &period);
    if (fields >= 1 && rest[nameEnd] != '\0' && rest[nameEnd] != ' ' && rest[nameEnd] != '\t')
        return Load::Refused; // the name goes on past what the entry holds
    if (fields < 2) return Load::Stopped;
    if (tg.count >= uint32_t(kProfileTableEntries) || count < 0) return Load::Refused;
    tTGPAT& entry = tg.dir[tg.count++];
    std::memcpy(entry.name, name, sizeof name);
    entry.start = 256 + image.count / 2;
    entry.count = uint32_t(count);
    entry.period = fields >= 3 ? period : 0;
    return Load::Done;
}

// A "." row: up to eight hexadecimal words onto the image. Refused when they do not fit.
Load WordRow(PatternImage& image, const char* rest) {
    uint32_t w[8];
    const int n = std::sscanf(rest, "%X %X %X %X %X %X %X %X", &w[0], &w[1], &w[2], &w[3], &w[4], &w[5], &w[6], &w[7]);
    if (n <= 0) return Load::Done;
    if (image.count + uint32_t(n) > kZaImageWords) return Load::Refused;
    std::copy_n(w, n, image.words.begin() + image.count);
    image.count += uint32_t(n);
    return Load::Done;
}

// The text's pattern rows into the directory and the pattern RAM. 0, or 22 (nothing written).
int32_t LoadPatterns(DeviceHandle* h, _CAMERA* cam, const char* text) {
    tTGPATTERNS& tg = cam->profile.tg;
    std::memset(tg.dir, 0, sizeof tg.dir);
    tg.count = 0;
    PatternImage image;
    char row[kRowBytes];
    for (const char* at = GetRow(text, row, kRowBytes); at != nullptr; at = GetRow(at, row, kRowBytes)) {
        if (skip_ws(row) == nullptr) continue;
        const Load load = row[0] == '/' ? DirectoryRow(tg, image, row + 1) : row[0] == '.' ? WordRow(image, row + 1) : Load::Done;
        if (load == Load::Stopped) return ZA_OK;
        if (load == Load::Refused) return kProfileBadRow;
    }
    cam->za.tgWords = image.count;
    for (uint32_t i = 0; i < image.count; i += kZaPatternBlockWords) {
        const uint32_t n = std::min(kZaPatternBlockWords, image.count - i);
        static_cast<void>(h->ops.zaWriteBlock(h, za::kTgPatternRam + 2 * i, 4 * n, &image.words[i]));
    }
    return ZA_OK;
}

// The gain code the initial AFE programme leaves in the AFE's gain register (its last word for
// that register).
uint32_t Afe0GainCode() {
    uint32_t code = 0;
    for (uint32_t word : kZaAfe0)
        if ((word & 0xFF) == za::kAfeGain) code = word >> 8;
    return code;
}

} // namespace

int32_t za_InitHardware(DeviceHandle* h, _CAMERA* cam, char* text) {
    static_cast<void>(h->ops.zaWriteQlet(h, za::kRegControl, za::kControlStop));
    int32_t result = ZA_OK;
    if (text != nullptr) {
        const FamilyFunctionTable* family = FamilyOf(h);
        result = family && family->ParseCCDparams ? family->ParseCCDparams(h, cam, text) : ZA_ERR_NOT_SUPPORTED;
    }
    if (result == ZA_OK) {
        for (uint32_t word : kZaAfe0) static_cast<void>(ZA_WRITE_AFE(h, word));
        // The gain reads what the AFE now holds, a value of its range that can be written back.
        ZaHoldGainCode(cam, Afe0GainCode());
        if (text != nullptr) {
            static_cast<void>(h->ops.zaWriteQlet(h, za::kRegControl, za::kControlStop));
            ArmFullReload(cam);
            result = LoadPatterns(h, cam, text);
        }
    }
    if (!cam->za.initialised) {
        cam->packetsPerTransferBlock = cam->packetsPerTransfer =
            uint32_t(GetRegInt(kConfigSection, "PPTB", int32_t(kDefaultPptb), 1));
        cam->doBPC = uint32_t(GetRegInt(kConfigSection, "DoBPC", 0, 1));
        cam->minExposure = 0;
        cam->maxExposure = kMaxExposureUs;
        // The field ring the worker fills; a size set afterwards is kept by every start.
        cam->fieldSlots = kZaFieldSlots;
    }
    // Last: a full reload stays requested whatever the status thread loaded meanwhile.
    ArmFullReload(cam);
    if (result == ZA_OK) cam->za.initialised = 1;
    return result;
}
