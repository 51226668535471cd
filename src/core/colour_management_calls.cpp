// The colour-management calls: a camera's ICC transform, made from its profiles and applied
// to finished BGRA bitmaps in place. The transform holds heap memory of this process, so it
// lives in the camera's side-table entry and goes with the camera's clean-up.
#include <array>
#include <cstdio>

#include "core/call_frame.h"
#include "device/camera_context.h"
#include "device/dev_link.h"
#include "image/colour_transform.h"
#include "model_catalogue.h"
#include "platform/environment.h"
#include "w5api/za.h"

namespace {

constexpr DWORD kMaxIntent = 3;

using ProfilePath = std::array<char, 4096>;

// The module's ICC folder and a file in it; null when the path does not fit.
const char* InIccFolder(ProfilePath& path, const char* fileName) {
    const int n = std::snprintf(path.data(), path.size(), "%sICCProfiles/%s", ModuleDirectory(), fileName);
    return n > 0 && static_cast<size_t>(n) < path.size() ? path.data() : nullptr;
}

const char* ColourProfileName(uint32_t modelCode) {
    for (const w5data::ColourProfileRow& row : w5data::kColourProfiles)
        if (row.code == modelCode) return row.fileName;
    return nullptr;
}

} // namespace

int32_t zaInitCMS(HANDLE handle, const char* inputProfile, const char* outputProfile, DWORD intent,
                  DWORD useTable) {
    return InFrame(handle, kFrameCall, intent <= kMaxIntent, [&](const CallContext& ctx) -> int32_t {
        ColourTransform& transform = *ctx.h->link->colour;
        if (transform.transform) return ZA_ERR_TRANSFORM_EXISTS;
        // Without a profile name of its own the model can still take the caller's profile.
        const char* name = ColourProfileName(ctx.cam->modelCode);
        ProfilePath defaultInput{}, defaultOutput{};
        const char* input = inputProfile ? inputProfile : name ? InIccFolder(defaultInput, name) : nullptr;
        const char* output = outputProfile ? outputProfile : InIccFolder(defaultOutput, "OUTPUT.icm");
        const int32_t made = CreateColourTransform(transform, input, output, useTable != 0);
        if (made != ZA_OK) return made;
        return name ? ZA_OK : ZA_ERR_UNKNOWN_HARDWARE;
    });
}

int32_t zaUninitCMS(HANDLE handle) {
    return InFrame(handle, kFrameCall, [&](const CallContext& ctx) -> int32_t {
        DeleteColourTransform(*ctx.h->link->colour);
        return ZA_OK;
    });
}

int32_t zaApplyPCS(HANDLE handle, ZAGETBITMAP* bitmap) {
    return InFrame(handle, kFrameCall, [&](const CallContext& ctx) -> int32_t {
        return ApplyColourTransform(*ctx.h->link->colour, bitmap);
    });
}
