// zaInitializeHardware: picks the family from the model code, builds its table, loads the
// profile (a file in the module directory over the embedded one) and hands it to the
// family's InitHardware.
#include "core/hardware_init.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "core/call_frame.h"
#include "device/camera_context.h"
#include "device/device_handle.h"
#include "core/family_selection.h"
#include "core/model_identification.h"
#include "core/camera_status.h"
#include "platform/config_keys.h"
#include "platform/environment.h"
#include "platform/pal.h"
#include "platform/profile_text.h"
#include "platform/trace.h"
#include "w5api/za.h"

namespace {

std::string ModulePath(const char* name) {
    return std::string(ModuleDirectory()) + name;
}

// A camera that went away since the open answers that it is gone (the code of its presence
// check), not that its hardware is unknown.
int32_t UnlessGone(HANDLE handle, int32_t result) {
    const int32_t presence = zaIsDeviceExist(handle);
    return presence != ZA_OK && presence != ZA_ERR_NOT_SUPPORTED ? presence : result;
}

} // namespace

ProfileText LoadProfileText(const FamilyChoice& choice) {
    ProfileText profile{nullptr, ZA_OK};
    if (choice.fileName == nullptr) {
        // A USB 2.0 camera whose release names no profile: without a release at all, an error;
        // any other release gets an empty text (and its family no table).
        if (choice.release == 0) {
            W5_TRACE(4, "ERROR: TM file resource %s was not loaded\r\n", ModulePath("").c_str());
            profile.status = ZA_ERR_NO_PROFILE_CHOSEN;
            return profile;
        }
        profile.text.reset(new (std::nothrow) char[1]{});
        if (!profile.text) profile.status = ZA_ERR_PROFILE;
        return profile;
    }
    profile.text = ReadProfileFile(ModulePath(choice.fileName), profile.status);
    if (profile.text || profile.status != ZA_OK) return profile;
    profile.text = CopyResource(choice.profileId, profile.status);
    return profile;
}

int32_t zaInitializeHardware(HANDLE handle) {
    bool statusThread = false;
    const int32_t result = InFrame(handle, kLockingCall, [&](const CallContext& ctx) -> int32_t {
        _CAMERA* cam = ctx.cam;
        DWORD modelCode = 0;
        if (int32_t status = zaGetModelName(handle, &modelCode)) return UnlessGone(handle, status);
        cam->modelCode = modelCode;
        if (int32_t status = zaIdentifyDevice(cam)) return UnlessGone(handle, status);

        cam->family = FAMILY_ZA;
        FamilyChoice choice = ChooseFamily(ctx.h, modelCode);
        if (choice.row == nullptr) return UnlessGone(handle, ZA_ERR_UNKNOWN_HARDWARE);
        cam->family = choice.row->family;
        const FamilyFunctionTable& family = ctx.Family();
        statusThread = NeedsStatusThread(family);

        ProfileText profile = LoadProfileText(choice);
        if (profile.status != ZA_OK) return profile.status;
        cam->configIfe = uint32_t(ReadConfigValue("ife", 0));
        const int32_t status =
            CallSlot(family.InitHardware, ZA_ERR_NOT_SUPPORTED, ctx.h, cam, profile.text.get());
        return status != ZA_OK ? UnlessGone(handle, status) : ZA_OK;
    });
    // The status thread takes the context itself: start it only once the lock is given back.
    if (result != ZA_OK || !statusThread) return result;
    return InFrame(handle, kUncheckedCall,
                   [&](const CallContext& ctx) { return StartCameraStatus(ctx.h, ctx.cam, 1); });
}
