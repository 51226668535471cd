/*
 * Turns a camera's device number into its model name, interface and colour filter, and translates
 * between the high-level image formats and PFNC pixel format codes. The identification masks the
 * device number to a key, finds the model's row in the catalogue and follows that row's code to
 * the bus. The format functions keep no state: the caller supplies format, bit depth and mosaic,
 * and the mosaic from gentl_mosaic picks the Bayer code. DeliveredPixelFormat builds on
 * PixelFormatOfSetting, and SettingOfPixelFormat goes the other way, so a new format has to be
 * added to all three.
 */
#include "gentl/gentl_identify.h"

#include "gentl/gentl_info.h"
#include "model_catalogue.h"

namespace gentl {

namespace {

// Only the bits under the mask take part in the match, so device numbers that differ elsewhere are
// the same model. Null when no row has the key.
const w5data::ModelRow* FindModel(uint32_t deviceNumber) {
    const uint32_t key = deviceNumber & w5data::kModelKeyMask;
    for (const w5data::ModelRow& row : w5data::kModels)
        if (row.key == key) return &row;
    return nullptr;
}

const w5data::ModelCodeRow* FindCode(uint32_t code) {
    for (const w5data::ModelCodeRow& row : w5data::kModelCodes)
        if (row.code == code) return &row;
    return nullptr;
}

const char* InterfaceOfBus(w5data::Bus bus) {
    switch (bus) {
    case w5data::Bus::Ieee1394: return "IIDC";
    case w5data::Bus::Usb20: return "UVC";
    case w5data::Bus::Usb30: return "USB3";
    case w5data::Bus::Pcie: return "Custom";
    }
    // Reached only by a bus value outside the four cases.
    return "UNKNOWN INTERFACE";
}

// The Bayer code of a colour family at 8, 10 or 12 bits; 0 for another mosaic.
uint32_t Bayer(int32_t mosaic, uint32_t gr, uint32_t rg, uint32_t gb, uint32_t bg) {
    // The codes come in the order GR, RG, GB, BG, that of the PFNC numbers and not of the Mosaic
    // enum. All are uint32_t, so a swapped pair would compile unnoticed.
    switch (mosaic) {
    case kMosaicRG: return rg;
    case kMosaicBG: return bg;
    case kMosaicGR: return gr;
    case kMosaicGB: return gb;
    default: return 0;
    }
}

uint32_t Bayer8(int32_t mosaic) {
    return Bayer(mosaic, kPfncBayerGR8, kPfncBayerRG8, kPfncBayerGB8, kPfncBayerBG8);
}
uint32_t Bayer10(int32_t mosaic) {
    return Bayer(mosaic, kPfncBayerGR10, kPfncBayerRG10, kPfncBayerGB10, kPfncBayerBG10);
}
uint32_t Bayer12(int32_t mosaic) {
    return Bayer(mosaic, kPfncBayerGR12, kPfncBayerRG12, kPfncBayerGB12, kPfncBayerBG12);
}

constexpr int32_t kWrongValue = 101; // the high-level "wrong parameter value"

} // namespace

void gentl_identify(uint32_t deviceNumber, Text& model, Text& interfaceId) {
    const w5data::ModelRow* row = FindModel(deviceNumber);
    const w5data::ModelCodeRow* code = row ? FindCode(row->code) : nullptr;
    // Also taken when the model is known but its code has no row, so name and interface are either
    // both real or both unknown.
    if (!code) {
        SetText(model, "UNKNOWN MODE");
        SetText(interfaceId, "UNKNOWN INTERFACE");
        return;
    }
    SetText(model, row->name);
    SetText(interfaceId, InterfaceOfBus(code->bus));
}

int32_t gentl_mosaic(uint32_t deviceNumber) {
    const w5data::ModelRow* row = FindModel(deviceNumber);
    if (!row) return kMosaicUnknown;
    // Our colour sensors all read out red first (red at even rows and columns).
    return row->color ? kMosaicRG : kMosaicMono;
}

uint64_t DeliveredPixelFormat(int32_t format, int32_t dataBits, int32_t mosaic, uint64_t current) {
    switch (format) {
    // Grey images are grey on a colour camera too: the library demosaics them.
    case 0: return kPfncMono8;
    case 1:
        if (dataBits == 10) return kPfncMono10;
        if (dataBits == 12) return kPfncMono12;
        if (dataBits == 14) return kPfncMono14;
        // Another depth, such as 16, keeps the current code, where PixelFormatOfSetting would
        // write 0.
        return current;
    case 5:
    case 6: {
        // Starts from the current code because format 6 writes nothing at depths other than 10 and
        // 12. At 14 bits, for example, the lower 32 bits of current come back.
        uint32_t pfnc = uint32_t(current);
        PixelFormatOfSetting(format, dataBits, mosaic, &pfnc);
        return pfnc;
    }
    default: {
        uint32_t pfnc = 0;
        // Formats 2 to 4 yield their code; one outside the seven yields 0.
        return PixelFormatOfSetting(format, dataBits, mosaic, &pfnc) == 0 ? pfnc : 0;
    }
    }
}

int32_t PixelFormatOfSetting(int32_t format, int32_t dataBits, int32_t mosaic, uint32_t* pfnc) {
    switch (format) {
    case 0: *pfnc = kPfncMono8; return 0;
    case 1:
        *pfnc = 0;
        if (dataBits == 10) *pfnc = kPfncMono10;
        if (dataBits == 12) *pfnc = kPfncMono12;
        if (dataBits == 14) *pfnc = kPfncMono14;
        return 0;
    case 2: *pfnc = kPfncBGR8; return 0;
    case 3: *pfnc = kPfncBGRa8; return 0;
    case 4: *pfnc = kPfncRGB8_Planar; return 0;
    case 5: *pfnc = Bayer8(mosaic); return 0;
    case 6:
        // With 12 bits and kMosaicRG this gives 0x01100011. A mosaic that is not Bayer writes 0.
        if (dataBits == 10) *pfnc = Bayer10(mosaic);
        else if (dataBits == 12) *pfnc = Bayer12(mosaic);
        return 0;
    default: return kWrongValue;
    }
}

int32_t SettingOfPixelFormat(uint32_t pfnc, int32_t* dataBits, int32_t* format) {
    struct Row {
        uint32_t first, last;
        int32_t bits, format;
    };
    // The Bayer rows rely on the four codes of a depth being consecutive: 0x0110000D lies between
    // GR10 and BG10 and selects 10 bits, format 6, whatever the mosaic.
    static constexpr Row kRows[] = {
        {kPfncMono8, kPfncMono8, 8, 0},           {kPfncBayerGR8, kPfncBayerBG8, 8, 5},
        {kPfncMono10, kPfncMono10, 10, 1},        {kPfncBayerGR10, kPfncBayerBG10, 10, 6},
        {kPfncMono12, kPfncMono12, 12, 1},        {kPfncBayerGR12, kPfncBayerBG12, 12, 6},
        {kPfncMono14, kPfncMono14, 14, 1},        {kPfncBGR8, kPfncBGR8, 8, 2},
        {kPfncBGRa8, kPfncBGRa8, 8, 3},           {kPfncRGB8_Planar, kPfncRGB8_Planar, 8, 4},
    };
    for (const Row& row : kRows) {
        if (pfnc < row.first || pfnc > row.last) continue;
        *dataBits = row.bits;
        *format = row.format;
        return 0;
    }
    // Neither output has been written here.
    return kWrongValue;
}

} // namespace gentl
