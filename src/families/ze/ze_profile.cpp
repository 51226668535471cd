#include "families/ze/ze_profile.h"

#include "device/camera_context.h"
#include "families/block_stream.h"
#include "families/common_mode_ops.h"
#include "families/family_runtime.h"
#include "families/profile_parser.h"
#include "transport/streaming_glue.h"
#include "w5api/w5status.h"

namespace {
constexpr int kRowBytes = 4096; // a row keeps up to 4095 characters
} // namespace

int32_t ze_ParseCCDparams(DeviceHandle* h, _CAMERA* cam, char* text) {
    const FamilyFunctionTable* family = FamilyOf(h);
    const ParseLineSlot parse = family != nullptr ? family->ParseLine : nullptr;
    if (parse == nullptr) return ZA_ERR_NOT_SUPPORTED;
    (void)parse(cam, nullptr);
    // A refused row changes nothing; the derivation below finds what it leaves missing.
    if (text != nullptr) (void)ParseProfileRows(parse, cam, text, kRowBytes, false);
    uint32_t chunk = 0;
    if (int32_t r = zaGetStreamingChunkSize(h, &chunk)) return r;
    // The camera scrambles the rest of a field's first chunk behind the header.
    cam->usb20.scramblePrefix = chunk > kBlockHeaderBytes ? chunk - kBlockHeaderBytes : 0;
    return com_CheckCCDparams(h, cam, false);
}
