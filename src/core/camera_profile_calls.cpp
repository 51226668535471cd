// A user's profile applied on top of the model profile; the camera's own files: its bad-pixel
// list and profile loaded from the camera (EEPROM, flash outside the file system, flash file
// system) once it is open, and its profile saved to its flash file system.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "core/call_frame.h"
#include "device/camera_context.h"
#include "families/camera_files.h"
#include "platform/clock.h"
#include "platform/text_rows.h"
#include "platform/trace.h"
#include "w5api/za.h"

namespace {

constexpr uint32_t kEepromListTextBytes = 512 * 1024;
constexpr size_t kProfileTextBytes = 0xA0000;
constexpr uint32_t kListSlack = 128;
constexpr uint32_t kProfileSlack = 4;
constexpr int kUserRowBytes = 256;

// The calibration words a user's profile row may set; the first key found in the row decides.
enum class UserKey { GainOffset, DefGain, TCa, TCb, THa, THb, VSUB, None };
constexpr const char* kUserKeys[] = {"GainOffset", "DefGain", "TCa", "TCb", "THa", "THb", "VSUB"};

UserKey FindUserKey(const char* row) {
    for (int k = 0; k < int(UserKey::None); ++k)
        if (std::strstr(row, kUserKeys[k])) return UserKey(k);
    return UserKey::None;
}

// Stores the value after the row's first '=' (blanks and tabs skipped) in the key's word; a row
// without a value changes nothing. True when DefGain was set.
bool StoreUserValue(_CAMERA& cam, UserKey key, const char* row) {
    const char* equals = std::strchr(row, '=');
    const char* value = equals ? skip_ws(equals + 1) : nullptr;
    if (value == nullptr) return false;
    CcdProfileWords& words = cam.ccdProfile;
    if (key == UserKey::GainOffset || key == UserKey::DefGain) {
        int32_t number = 0;
        if (std::sscanf(value, "%d", &number) != 1) return false;
        if (key == UserKey::GainOffset) {
            cam.zf.gainOffset = uint32_t(number);
            return false;
        }
        words.DefGain = number;
        return true;
    }
    float* const floats[] = {&words.TCa, &words.TCb, &words.THa, &words.THb, &words.Vsub};
    (void)std::sscanf(value, "%f", floats[int(key) - int(UserKey::TCa)]);
    return false;
}

// A list text from the camera becomes its list (the list in force stays when it does not
// parse): 0, or 30 (traced).
int32_t ApplyListText(HANDLE handle, const _CAMERA& cam, const char* text) {
    const int32_t status = zaParseBadPixelsList(handle, text, nullptr, int32_t(cam.colorFlag));
    if (status != ZA_OK) {
        W5_TRACE(4, "Error parsing BadPixelList (%d)\n", status);
        return ZA_ERR_BAD_PIXEL_LIST;
    }
    BADPIXELSTATISTICS* list = nullptr;
    (void)zaGetBadPixelsList(handle, &list);
    W5_TRACE(1, "Successfully parsed BPL file, %d total bad pixels\n",
             list && list->entry_count ? int32_t(list->entry_count - 1) : 0);
    return ZA_OK;
}

// The files of the camera's volume: its list, then (but for zg cameras) its own profile. A
// missing file is no error; the first failure is the result.
int32_t ApplyCameraFiles(const CallContext& ctx, const FamilyFunctionTable& family) {
    char path[64];
    std::snprintf(path, sizeof path, "%s/bad_pixel_list.txt", kCameraVolume);
    char* text = nullptr;
    int32_t status = ReadCameraFile(path, kListSlack, text);
    if (status == 1) {
        W5_TRACE(4, "Bad Pixel List file '%s' not found\n", path);
        status = ZA_OK;
    } else if (status == ZA_OK) {
        status = ApplyListText(ctx.h, *ctx.cam, text);
    }
    std::free(text);
    text = nullptr;
    if (ctx.cam->family == FAMILY_ZG || family.ParseProfileFFS == nullptr) return status;
    std::snprintf(path, sizeof path, "%s/%08X.txt", kCameraVolume, ctx.cam->deviceId);
    int32_t profile = ReadCameraFile(path, kProfileSlack, text);
    if (profile == 1) {
        W5_TRACE(4, "Camera profile file '%s' not found\n", path);
        profile = ZA_OK;
    } else if (profile == ZA_OK) {
        profile = family.ParseProfileFFS(ctx.h, text);
        if (profile == ZA_OK) {
            W5_TRACE(1, "Successfully parsed and applied camera profile file\n");
            ctx.cam->cameraFiles.profileApplied = 1;
        } else {
            W5_TRACE(4, "Error parsing camera profile file (%d)\n", profile);
            profile = ZA_ERR_BAD_PIXEL_LIST;
        }
    }
    std::free(text);
    return status != ZA_OK ? status : profile;
}

// A private host copy of the profile text for debugging, named by the camera and the time,
// never one that someone else placed: 0, or 40.
int32_t WriteProfileCopy(uint32_t deviceId, const tm& t, const char* text) {
    char path[128];
    std::snprintf(path, sizeof path, "%s%08X_%04d%02d%02d_%02d%02d%02d_XXXXXX.txt", "/tmp/w5api_", deviceId,
                  t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    const int fd = mkstemps(path, 4);
    if (fd < 0) return ZA_ERR_SENSOR_BUS;
    const size_t length = std::strlen(text);
    size_t done = 0;
    for (ssize_t n = 1; done < length && n > 0; done += n > 0 ? size_t(n) : 0) n = write(fd, text + done, length - done);
    return close(fd) == 0 && done == length ? ZA_OK : ZA_ERR_SENSOR_BUS;
}

} // namespace

int32_t zaParseProfile(HANDLE handle, char* text) {
    return InFrame(handle, kUncheckedCall, [&](const CallContext& ctx) {
        const FamilyFunctionTable& family = ctx.Family();
        int32_t result = ZA_OK;
        char row[kUserRowBytes];
        for (const char* next = text; next && result == ZA_OK;) {
            next = GetRow(next, row, sizeof row);
            if (row[0] != '-') continue;
            const UserKey key = FindUserKey(row);
            if (key == UserKey::None)
                result = CallSlot(family.ParseLine, ZA_OK, ctx.cam, row);
            else if (StoreUserValue(*ctx.cam, key, row) && family.SetDefGain)
                (void)family.SetDefGain(ctx.h, ctx.cam);
        }
        // The hardware takes what was parsed, also after a row that was refused.
        if (family.InitHardware) (void)family.InitHardware(ctx.h, ctx.cam, nullptr);
        if (family.SetDefGain) (void)family.SetDefGain(ctx.h, ctx.cam);
        return result;
    });
}

int32_t zaApplyCameraProfile(HANDLE handle) {
    return InFrame(handle, kLockingCall, [&](const CallContext& ctx) -> int32_t {
        if (ctx.cam->cameraFiles.profileApplied) return ZA_OK;
        const FamilyFunctionTable& family = ctx.Family();
        // Every step runs; the first failure is the result.
        int32_t result = ZA_OK;
        if (family.ParseBadPixelsListNFFS) {
            char* text = static_cast<char*>(std::calloc(1, kEepromListTextBytes));
            if (text == nullptr) return ZA_ERR_NO_MEMORY;
            if (family.ParseBadPixelsListNFFS(ctx.h, ctx.cam, text, kEepromListTextBytes) != ZA_OK)
                result = ZA_ERR_BAD_PIXEL_LIST;
            else if ((result = ApplyListText(handle, *ctx.cam, text)) == ZA_OK)
                ctx.cam->cameraFiles.profileApplied = 1;
            std::free(text);
            if (result != ZA_OK) return result;
        }
        if (family.ParseProfileNFFS) {
            result = family.ParseProfileNFFS(ctx.h, nullptr);
            if (result != ZA_OK) W5_TRACE(4, "Error parsing Profile (%d)\n", result);
        }
        if (family.ParseProfileFFS || ctx.cam->cameraFiles.hasFlashFileSystem) {
            int32_t files = OpenCameraVolume(ctx.h);
            if (files == ZA_OK) {
                files = ApplyCameraFiles(ctx, family);
                CloseCameraVolume();
            }
            if (result == ZA_OK) result = files;
        }
        return result;
    });
}

int32_t zaSaveCameraProfile(HANDLE handle) {
    const auto now = time_t(w5clock::SystemTimeMs() / 1000);
    tm local{};
    localtime_r(&now, &local);
    return InFrame(handle, kLockingCall, [&](const CallContext& ctx) -> int32_t {
        const FamilyFunctionTable& family = ctx.Family();
        if (family.CreateProfile == nullptr) return ZA_ERR_FLASH_FS;
        if (int32_t status = OpenCameraVolume(ctx.h)) return status;
        char* text = static_cast<char*>(std::calloc(1, kProfileTextBytes));
        int32_t result = text ? family.CreateProfile(ctx.h, ctx.cam, text) : ZA_ERR_NO_MEMORY;
        if (text) text[kProfileTextBytes - 1] = '\0';
        // The host copy is for debugging: the camera's file is written without it.
        if (result == ZA_OK && ctx.cam->configIfe &&
            WriteProfileCopy(ctx.cam->deviceId, local, text) != ZA_OK)
            W5_TRACE(4, "Host copy of the camera profile failed\n");
        if (result == ZA_OK) {
            char path[64];
            std::snprintf(path, sizeof path, "%s/%08X.txt", kCameraVolume, ctx.cam->deviceId);
            result = WriteCameraFile(path, text, "Successfully created camera profile file\n");
        }
        std::free(text);
        CloseCameraVolume();
        return result;
    });
}
