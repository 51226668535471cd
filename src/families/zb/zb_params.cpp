#include "families/zb/zb_params.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "device/camera_context.h"
#include "families/camera_files.h"
#include "model_catalogue.h"
#include "platform/environment.h"
#include "platform/pal.h"
#include "platform/text_rows.h"
#include "platform/trace.h"
#include "w5api/w5flash.h"
#include "w5api/w5status.h"

const int16_t kZbDefaultSets[kZbSets][kZbParameters] = {
    {2000, 110, 3200, 36, 0, 2047, 2047, 3600, 1000, 86, 1750},
    {3000, 90, 2000, 0, 0, 900, 1600, 3600, 1000, 86, 1750},
};

namespace {

constexpr int kRowBytes = 256;
constexpr int kItemBytes = 400; // one printed value; "%f" of the largest double fits
// The eleventh key is "FMAX" in the host file and "TMAX" in the flash text.
constexpr const char* kHostKeys[kZbParameters] = {"TTP",   "TKF", "TKP", "TKI", "TKD", "TMAX0",
                                                  "TMAX1", "FTP", "FKP", "FKF", "FMAX"};
constexpr const char* kFlashKeys[kZbParameters] = {"TTP",   "TKF", "TKP", "TKI", "TKD", "TMAX0",
                                                   "TMAX1", "FTP", "FKP", "FKF", "TMAX"};
constexpr const char* kSetPrefixes[kZbSets] = {"XC_", "XH_"};
constexpr const char* kHostSections[kZbSets] = {"Camera", "Cooler"};
constexpr const char* kOffsetsKey = "TADJ=";

// The file name of a model with a cooling-parameter file; empty for other models. The name
// comes from our table, never from what the camera reports.
std::string FileName(uint32_t modelCode) {
    for (uint32_t code : w5data::kCoolingParameterModels)
        if (code == modelCode) {
            const char name[] = {char(code), char(code >> 8), char(code >> 16), char(code >> 24), '\0'};
            return std::string(name) + ".tng";
        }
    return {};
}

// Up to eight numbers into the offsets, as far as they convert; the count converted.
int ScanOffsets(const char* text, double (&offsets)[kZbOffsets]) {
    int n = 0;
    for (const char* p = text; n < kZbOffsets; ++n) {
        char* end = nullptr;
        const double v = std::strtod(p, &end);
        if (end == p) break;
        offsets[n] = v;
        p = end;
    }
    return n;
}

// The flash text: the offsets in one line, then one line per parameter of each set.
std::string FlashText(const ZbCameraWords& z) {
    std::string text = kOffsetsKey;
    char item[kItemBytes];
    for (int i = 0; i < kZbOffsets; ++i) {
        std::snprintf(item, sizeof item, i ? " %f" : "%f", z.offsets[i]);
        text += item;
    }
    text += "\n";
    for (int set = 0; set < kZbSets; ++set)
        for (int i = 0; i < kZbParameters; ++i) {
            // Printed unsigned; read back through the 16-bit truncation it gives the same bits.
            std::snprintf(item, sizeof item, "%s%s=%d\n", kSetPrefixes[set], kFlashKeys[i], int(uint16_t(z.sets[set][i])));
            text += item;
        }
    return text;
}

int32_t FromHostFile(DeviceHandle* h, _CAMERA* cam, const char* path, const std::string& flashPath) {
    ZbCameraWords& z = cam->zb;
    const auto serial = int32_t(GetPrivateProfileInt("Settings", "SerialNumber", 0, path));
    if (serial != 0 && uint32_t(serial) != cam->deviceId) return ZA_ERR_UNKNOWN_HARDWARE;
    char key[32], row[kRowBytes];
    std::snprintf(key, sizeof key, "TADJ_%08X", cam->deviceId);
    if (GetPrivateProfileString("TADJ", key, "", row, sizeof row, path) > 0 && ScanOffsets(row, z.offsets) == 0)
        std::fill(std::begin(z.offsets), std::end(z.offsets), 0.0);
    // The general sections first, then the camera's own sections over them key by key.
    for (int set = 0; set < kZbSets; ++set)
        for (int i = 0; i < kZbParameters; ++i)
            z.sets[set][i] = int16_t(GetPrivateProfileInt(kHostSections[set], kHostKeys[i], kZbDefaultSets[set][i], path));
    for (int set = 0; set < kZbSets; ++set) {
        char section[32];
        std::snprintf(section, sizeof section, "%s_%08X", kHostSections[set], cam->deviceId);
        for (int i = 0; i < kZbParameters; ++i)
            z.sets[set][i] = int16_t(GetPrivateProfileInt(section, kHostKeys[i], z.sets[set][i], path));
    }

    // The camera keeps a copy for hosts without the file; one it already has stays.
    if (OpenCameraVolume(h) != ZA_OK) return ZA_OK;
    if (IFM_FILE* existing = IFM_Open(flashPath.c_str(), IFM_O_RDONLY, 0)) {
        (void)IFM_Close(existing);
    } else {
        (void)WriteCameraFile(flashPath.c_str(), FlashText(z).c_str(), "Cooling parameters copied to the camera\n");
    }
    CloseCameraVolume();
    return ZA_OK;
}

// One row of the flash text: the offsets, or one parameter; anything else is passed over.
void FlashRow(ZbCameraWords& z, const char* row) {
    if (std::strncmp(row, kOffsetsKey, std::strlen(kOffsetsKey)) == 0) {
        ScanOffsets(row + std::strlen(kOffsetsKey), z.offsets);
        return;
    }
    for (int set = 0; set < kZbSets; ++set) {
        const size_t prefix = std::strlen(kSetPrefixes[set]);
        if (std::strncmp(row, kSetPrefixes[set], prefix) != 0) continue;
        const char* name = row + prefix;
        const char* equals = std::strchr(name, '=');
        if (equals == nullptr) return;
        for (int i = 0; i < kZbParameters; ++i)
            if (size_t(equals - name) == std::strlen(kFlashKeys[i]) &&
                std::strncmp(name, kFlashKeys[i], size_t(equals - name)) == 0) {
                char* end = nullptr;
                const long v = std::strtol(equals + 1, &end, 10);
                if (end != equals + 1) z.sets[set][i] = int16_t(v);
                return;
            }
    }
}

int32_t FromFlash(DeviceHandle* h, _CAMERA* cam, const std::string& flashPath) {
    ZbCameraWords& z = cam->zb;
    std::fill(std::begin(z.offsets), std::end(z.offsets), 0.0);
    std::memcpy(z.sets, kZbDefaultSets, sizeof z.sets);
    if (OpenCameraVolume(h) != ZA_OK) return ZA_ERR_FLASH_FS;
    char* text = nullptr;
    int32_t status = ReadCameraFile(flashPath.c_str(), 0, text);
    if (status == 1) {
        W5_TRACE(4, "X calibration file '%s' not found\n", flashPath.c_str());
        status = ZA_ERR_FLASH_FS;
    }
    if (status == ZA_OK) {
        char row[kRowBytes];
        for (const char* p = GetRow(text, row, kRowBytes); p != nullptr; p = GetRow(p, row, kRowBytes))
            if (const char* start = skip_ws(row)) FlashRow(z, start);
        std::free(text);
    }
    CloseCameraVolume();
    return status;
}

} // namespace

int32_t zb_SetCoolingParams(DeviceHandle* h, _CAMERA* cam) {
    const std::string name = FileName(cam->modelCode);
    if (name.empty()) return ZA_OK;
    char flashPath[32];
    std::snprintf(flashPath, sizeof flashPath, "%s/%08X.tng", kCameraVolume, cam->deviceId);
    const std::string hostPath = std::string(ModuleDirectory()) + name;
    if (std::FILE* file = std::fopen(hostPath.c_str(), "r")) {
        std::fclose(file);
        return FromHostFile(h, cam, hostPath.c_str(), flashPath);
    }
    return FromFlash(h, cam, flashPath);
}
