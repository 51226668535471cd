/*
 * Builds a family's function table in layers: a filler first runs its parent's filler, then
 * overwrites the slots where its family differs and clears inherited ones it is not to offer. The
 * paths run zf to zb to zj, zf to za, and zf to ze to zd to zg, so a change in zf's filler can
 * reach the other tables. kFamilySources holds the functions, and TakeSlots copies listed slots
 * from one of its tables under the same slot number. The last write to a slot wins, so the parent
 * call has to come first.
 */
#include "families/family_fillers.h"

#include "device/camera_context.h"
#include "families/bad_pixel_slots.h"
#include "families/bitmap_retrieval.h"
#include "families/common_frame_ops.h"
#include "families/common_mode_ops.h"
#include "families/za/za_afe.h"
#include "families/za/za_modes.h"
#include "families/za/za_profile.h"
#include "families/zb/zb_cooler.h"
#include "families/ze/ze_frame.h"
#include "families/ze/ze_init.h"
#include "families/ze/ze_mode.h"
#include "families/ze/ze_slots.h"
#include "families/ze/ze_update.h"
#include "families/ze/ze_worker.h"
#include "families/zf/zf_bitmap.h"
#include "families/zf/zf_cooler.h"
#include "families/zf/zf_frame.h"
#include "families/zf/zf_init.h"
#include "families/zf/zf_modes.h"
#include "families/zf/zf_profile.h"
#include "families/zf/zf_slots.h"
#include "families/zd/zd_frame.h"
#include "families/za/za_bitmap.h"
#include "families/za/za_frame.h"
#include "families/za/za_init.h"
#include "families/za/za_stream.h"
#include "families/zd/zd_gpio.h"
#include "families/zd/zd_mode.h"
#include "families/zd/zd_slots.h"
#include "families/zd/zd_worker.h"
#include "families/ze/ze_profile.h"
#include "families/zf/zf_unpack.h"
#include "families/zf/zf_update.h"
#include "families/zf/zf_worker.h"
#include "families/zg/zg_extensions.h"
#include "families/zg/zg_frame.h"
#include "families/zg/zg_modes.h"
#include "families/zg/zg_slots.h"
#include "families/zg/zg_worker.h"
#include "families/zj/zj_init.h"
#include "families/zj/zj_modes.h"
#include "sensors/usb30/sal.h"

using enum Slot;

// The header's extern declaration gives this constant external linkage; without it constexpr would
// make it local to this file and the fillers' default argument would not link elsewhere.
// Designators must follow the declaration order of FamilySources and of the slot list. A field
// left out stays null. This is also where signatures are checked: a function of the wrong type
// does not compile here, whereas the later copying works on untyped pointers. A family's table may
// name another family's function, as zd does with zg_GetTimestamp.
constexpr FamilySources kFamilySources{
    .common = {.ParseLine = com_ParseLine,
               .afeGainInfo = com_afeGainInfo,
               .GetModeDescriptor = com_GetModeDescriptor,
               .GetModeDescriptorEx = com_GetModeDescriptorEx,
               .GetCurrentModeDescriptorEx = com_GetCurrentModeDescriptorEx,
               .GetModeSkipping = com_GetModeSkipping,
               .IsSetModeComplete = com_IsSetModeComplete,
               .RetrieveBitmapAdv = com_RetrieveBitmapAdv,
               .IsFrameComplete = com_IsFrameComplete,
               .RetrieveFrame = com_RetrieveFrame,
               .RetrieveFrameEx = com_RetrieveFrameEx,
               .RetrieveFrameBayerEx = com_RetrieveFrameBayerEx,
               .RetrieveFramePlaneEx = com_RetrieveFramePlaneEx,
               .GetFieldInfo = com_GetFieldInfo},
    .zf = {.LoadTG = zf_LoadTG,
           .CreateProfile = zf_CreateProfile,
           .ParseCCDparams = zf_ParseCCDparams,
           .InitHardware = zf_InitHardware,
           .ResetHardware = zf_ResetHardware,
           .SetLED = zf_SetLED,
           .PingTrigger = zf_PingTrigger,
           .ResetCamera = zf_ResetCamera,
           .DarkSideInfo = zf_DarkSideInfo,
           .SetExtention = zf_SetExtention,
           .GetExtention = zf_GetExtention,
           .SetMode = zf_SetMode,
           .SetModeEx = zf_SetModeEx,
           .GetModeEx = zf_GetModeEx,
           .IsReady = zf_IsReady,
           .UpdateFrameBuffer = zf_UpdateFrameBuffer,
           .UpdateBayerFrameBuffer = zf_UpdateBayerFrameBuffer,
           .ProcessFrame = zf_ProcessFrame,
           .RetrieveBitmapDn = zf_RetrieveBitmapDn,
           .Cooler = zf_Cooler,
           .SetCooling = zf_SetCooling,
           .GetTemperature = zf_GetTemperature,
           .GetTemperatureEx = zf_GetTemperatureEx,
           .CalibrateTemperature = zf_CalibrateTemperature,
           .CalibrateTemperature2P = zf_CalibrateTemperature2P,
           .GetRawPixel = zf_GetRawPixel,
           .GetRawPixelEx = zf_GetRawPixelEx,
           .GetMeans = zf_GetMeans,
           .ParseProfileFFS = zf_ParseProfileFFS,
           .CorrectBadPixels = zf_CorrectBadPixels,
           .CreateBadPixelsList = zf_CreateBadPixelsList,
           .GetTimestamp = zf_GetTimestamp,
           .U12_16 = zf_U12_16,
           .GetFactoryInfo = zf_GetFactoryInfo,
           .UpdateFrameBufferShading = zf_UpdateFrameBufferShading,
           .SetGPIO = zf_SetGPIO,
           .GetGPIO = zf_GetGPIO,
           .WorkerThread = zf_WorkerThread},
    .zb = {.SetExtention = zb_SetExtention,
           .GetExtention = zb_GetExtention,
           .Cooler = zb_Cooler,
           .GetTemperatureEx = zb_GetTemperatureEx},
    .zj = {.LoadTG = zj_LoadTG, .InitHardware = zj_InitHardware, .SetMode = zj_SetMode},
    .za = {.LoadTG = za_LoadTG,
           .CreateProfile = za_CreateProfile,
           .ParseLine = za_ParseLine,
           .ParseCCDparams = za_ParseCCDparams,
           .InitHardware = za_InitHardware,
           .ResetHardware = za_ResetHardware,
           .afeSetGain = za_afeSetGain,
           .afeGainInfo = za_afeGainInfo,
           .SetLED = za_SetLED,
           .PingTrigger = za_PingTrigger,
           .ResetCamera = za_ResetCamera,
           .SetExtention = za_SetExtention,
           .GetExtention = za_GetExtention,
           .GetModeDescriptor = za_GetModeDescriptor,
           .SetDefGain = za_SetDefGain,
           .SetMode = za_SetMode,
           .SetGain = za_SetGain,
           .UpdateFrameBuffer = za_UpdateFrameBuffer,
           .UpdateBayerFrameBuffer = za_UpdateBayerFrameBuffer,
           .ProcessFrame = za_ProcessFrame,
           .RetrieveBitmapAdv = za_RetrieveBitmapAdv,
           .IsFrameComplete = za_IsFrameComplete,
           .RetrieveFrame = za_RetrieveFrame,
           .RetrieveFrameEx = za_RetrieveFrameEx,
           .RetrieveFrameBayerEx = za_RetrieveFrameBayerEx,
           .RetrieveFramePlaneEx = za_RetrieveFramePlaneEx,
           .GetRawPixel = za_GetRawPixel,
           .GetRawPixelEx = za_GetRawPixelEx,
           .GetMeans = za_GetMeans,
           .GetFieldInfo = za_GetFieldInfo,
           .CorrectBadPixels = za_CorrectBadPixels,
           .CreateBadPixelsList = za_CreateBadPixelsList,
           .UpdateFrameBufferShading = za_UpdateFrameBufferShading,
           .SaveBadPixelsList = za_SaveBadPixelsList,
           .WorkerThread = za_WorkerThread},
    .ze = {.ParseCCDparams = ze_ParseCCDparams,
           .InitHardware = ze_InitHardware,
           .SetLED = ze_SetLED,
           .PingTrigger = ze_PingTrigger,
           .ResetCamera = ze_ResetCamera,
           .DarkSideInfo = ze_DarkSideInfo,
           .SetExtention = ze_SetExtention,
           .GetExtention = ze_GetExtention,
           .GetExtentionDouble = ze_GetExtentionDouble,
           .SetMode = ze_SetMode,
           .SetExposure = ze_SetExposure,
           .SetModeEx = ze_SetModeEx,
           .IsSetModeComplete = ze_IsSetModeComplete,
           .IsReady = ze_IsReady,
           .UpdateFrameBuffer = ze_UpdateFrameBuffer,
           .UpdateBayerFrameBuffer = ze_UpdateBayerFrameBuffer,
           .ProcessFrame = ze_ProcessFrame,
           .GetTemperatureEx = ze_GetTemperatureEx,
           .ParseBadPixelsListNFFS = ze_ParseBadPixelsListNFFS,
           .CorrectBadPixels = ze_CorrectBadPixels,
           .CreateBadPixelsList = ze_CreateBadPixelsList,
           .U12_16 = ze_U12_16,
           .GetFactoryInfo = ze_GetFactoryInfo,
           .UpdateFrameBufferShading = ze_UpdateFrameBufferShading,
           .ReadReg = ze_ReadReg,
           .SetGPIO = ze_SetGPIO,
           .GetGPIO = ze_GetGPIO,
           .SaveBadPixelsList = ze_SaveBadPixelsList,
           .GetMaxBPLSize = ze_GetMaxBPLSize,
           .SetAcquisitionBufferSize = ze_SetAcquisitionBufferSize,
           .WorkerThread = ze_WorkerThread,
           .BusSpeedThread = ze_BusSpeedThread},
    .zd = {.LoadTG = zd_LoadTG,
           .InitHardware = zd_InitHardware,
           .SetLED = zd_SetLED,
           .PingTrigger = zd_PingTrigger,
           .DarkSideInfo = zd_DarkSideInfo,
           .SetExtention = zd_SetExtention,
           .GetExtention = zd_GetExtention,
           .SetMode = zd_SetMode,
           .SetExposure = zd_SetExposure,
           .SetModeEx = zd_SetModeEx,
           .IsReady = zd_IsReady,
           .UpdateFrameBuffer = zd_UpdateFrameBuffer,
           .UpdateBayerFrameBuffer = zd_UpdateBayerFrameBuffer,
           .GetTemperatureEx = zd_GetTemperatureEx,
           .GetTimestamp = zg_GetTimestamp,
           .U12_16 = zd_U12_16,
           .GetFactoryInfo = zd_GetFactoryInfo,
           .SetGPIO = zd_SetGPIO,
           .GetGPIO = zd_GetGPIO,
           .SetLUT = zd_SetLUT,
           .SetAcquisitionBufferSize = zd_SetAcquisitionBufferSize,
           .WorkerThread = zd_WorkerThread},
    .zg = {.CreateProfile = zg_CreateProfile,
           .InitHardware = zg_InitHardware,
           .SetLED = zg_SetLED,
           .PingTrigger = zg_PingTrigger,
           .SetSWTriggerValue = zg_SetSWTriggerValue,
           .ResetCamera = zg_ResetCamera,
           .DarkSideInfo = zg_DarkSideInfo,
           .SetExtention = zg_SetExtention,
           .GetExtention = zg_GetExtention,
           .SetExtentionDouble = zg_SetExtentionDouble,
           .GetExtentionDouble = zg_GetExtentionDouble,
           .SetMode = zg_SetMode,
           .SetExposure = zg_SetExposure,
           .SetOffsetX = zg_SetOffsetX,
           .SetOffsetY = zg_SetOffsetY,
           .SetWidth = zg_SetWidth,
           .SetHeight = zg_SetHeight,
           .SetGain = zg_SetGain,
           .SetModeEx = zg_SetModeEx,
           .IsSetModeComplete = zg_IsSetModeComplete,
           .UpdateFrameBuffer = zg_UpdateFrameBuffer,
           .UpdateBayerFrameBuffer = zg_UpdateBayerFrameBuffer,
           .GetTemperatureEx = zg_GetTemperatureEx,
           .ParseProfileNFFS = zg_ParseProfileNFFS,
           .CorrectBadPixels = zg_CorrectBadPixels,
           .GetTimestamp = zg_GetTimestamp,
           .U12_16 = zg_U12_16,
           .GetFactoryInfo = zg_GetFactoryInfo,
           .UpdateFrameBufferShading = zg_UpdateFrameBufferShading,
           .SetLUT = zg_SetLUT,
           .SetAcquisitionBufferSize = zg_SetAcquisitionBufferSize,
           .GetDeviceUserID = zg_GetDeviceUserID,
           .SetDeviceUserID = zg_SetDeviceUserID,
           .WorkerThread = zg_WorkerThread,
           .BusSpeedThread = zg_BusSpeedThread},
    .sal = {.PingTrigger = SAL_W5API_PingTrigger,
            .SetSWTriggerValue = SAL_W5API_SetSWTriggerValue,
            .SetGPIO = SAL_W5API_SetGPIO,
            .GetGPIO = SAL_W5API_GetGPIO},
};

// Root of the chain, so it has no parent call. It does not reset the table: a slot it does not
// name, such as ReadReg or GetMaxBPLSize, keeps what it held before. Start from a
// default-constructed table, or a table last filled for a ze camera would carry ze's functions
// into a zf one.
int32_t zf_InitFtbl(FamilyFunctionTable& t, const _CAMERA&, const FamilySources& own) {
    // A listed slot whose source field is null becomes null in the table, replacing any earlier
    // function. A new zf function therefore needs both its entry in kFamilySources and its name in
    // this list; with only the first, the table never receives it.
    TakeSlots(t, own.zf,
              {LoadTG,
               CreateProfile,
               ParseCCDparams,
               InitHardware,
               ResetHardware,
               SetLED,
               PingTrigger,
               ResetCamera,
               DarkSideInfo,
               SetExtention,
               GetExtention,
               SetMode,
               SetModeEx,
               GetModeEx,
               IsReady,
               UpdateFrameBuffer,
               UpdateBayerFrameBuffer,
               ProcessFrame,
               RetrieveBitmapDn,
               Cooler,
               SetCooling,
               GetTemperature,
               GetTemperatureEx,
               CalibrateTemperature,
               CalibrateTemperature2P,
               GetRawPixel,
               GetRawPixelEx,
               GetMeans,
               ParseProfileFFS,
               CorrectBadPixels,
               CreateBadPixelsList,
               GetTimestamp,
               U12_16,
               GetFactoryInfo,
               UpdateFrameBufferShading,
               SetGPIO,
               GetGPIO,
               WorkerThread});
    // The operations that work from the profile's mode table or the finished frame start out as
    // the shared com_ versions. Children replace single ones: za brings its own ParseLine, and ze
    // its own IsSetModeComplete.
    TakeSlots(t, own.common,
              {ParseLine, afeGainInfo, GetModeDescriptor, GetModeDescriptorEx, GetCurrentModeDescriptorEx,
               GetModeSkipping, IsSetModeComplete, RetrieveBitmapAdv, IsFrameComplete, RetrieveFrame,
               RetrieveFrameEx, RetrieveFrameBayerEx, RetrieveFramePlaneEx, GetFieldInfo});
    // Borrowed from za: zf's own source table has no SaveBadPixelsList, so taking the slot from
    // own.zf would leave it null.
    TakeSlots(t, own.za, {SaveBadPixelsList});
    // These stay empty for zf and for the children that do not fill them. ze later places its own
    // ParseBadPixelsListNFFS and SetAcquisitionBufferSize, which works only because this clearing
    // runs before ze's list.
    ClearSlots(t, {ParseProfileNFFS, ParseBadPixelsListNFFS, SetAcquisitionBufferSize});
    return 0;
}

// A zb table is a zf table with four slots exchanged; the rest, SetCooling and GetTemperature
// among them, still run zf's functions on a zb camera.
int32_t zb_InitFtbl(FamilyFunctionTable& t, const _CAMERA& cam, const FamilySources& own) {
    // Passing own on matters: without it the parent would fall back to kFamilySources, and a
    // caller's own set of sources would fill only part of the table.
    zf_InitFtbl(t, cam, own);
    // Has to follow the parent call, since zf's filler writes these same four slots and would put
    // its own functions back.
    TakeSlots(t, own.zb, {SetExtention, GetExtention, Cooler, GetTemperatureEx});
    return 0;
}

// Third level of the chain. Extension calls, cooler and GetTemperatureEx come from zb, most other
// slots from zf, and only three are zj's own.
int32_t zj_InitFtbl(FamilyFunctionTable& t, const _CAMERA& cam, const FamilySources& own) {
    zb_InitFtbl(t, cam, own);
    // LoadTG and Cooler both remain filled, so NeedsStatusThread holds for a zj table: the loader
    // is zj's, the cooler zb's.
    TakeSlots(t, own.zj, {LoadTG, InitHardware, SetMode});
    return 0;
}

// Replaces most of what zf placed. Still zf's afterwards are, among others, IsReady, SetModeEx,
// GetModeEx, GetTimestamp, U12_16, the GPIO calls and the cooling and temperature group. A change
// to one of those zf functions therefore also changes za cameras. GetModeDescriptor becomes za's,
// while GetModeDescriptorEx stays the com_ version, so the two descriptor calls run different
// code.
int32_t za_InitFtbl(FamilyFunctionTable& t, const _CAMERA& cam, const FamilySources& own) {
    zf_InitFtbl(t, cam, own);
    // Slot ParseProfileFFS of za is the exported profile call.
    TakeSlots(t, own.za,
              {LoadTG,
               CreateProfile,
               ParseLine,
               ParseCCDparams,
               InitHardware,
               ResetHardware,
               afeSetGain,
               afeGainInfo,
               SetLED,
               PingTrigger,
               ResetCamera,
               SetExtention,
               GetExtention,
               GetModeDescriptor,
               SetDefGain,
               SetMode,
               SetGain,
               UpdateFrameBuffer,
               UpdateBayerFrameBuffer,
               ProcessFrame,
               RetrieveBitmapAdv,
               IsFrameComplete,
               RetrieveFrame,
               RetrieveFrameEx,
               RetrieveFrameBayerEx,
               RetrieveFramePlaneEx,
               GetRawPixel,
               GetRawPixelEx,
               GetMeans,
               ParseProfileFFS,
               GetFieldInfo,
               CorrectBadPixels,
               CreateBadPixelsList,
               UpdateFrameBufferShading,
               SaveBadPixelsList,
               WorkerThread});
    // zf's filler leaves both empty already; repeating it keeps them empty for za even if zf gains
    // such functions later.
    ClearSlots(t, {ParseProfileNFFS, ParseBadPixelsListNFFS});
    return 0;
}

// Parent of zd and, through it, of zg, so a slot added here shows up in both unless they replace
// or clear it.
int32_t ze_InitFtbl(FamilyFunctionTable& t, const _CAMERA& cam, const FamilySources& own) {
    // Supplies what ze has no version of, such as ResetHardware, GetModeEx, GetMeans, GetRawPixel
    // and the com_ frame retrieval.
    zf_InitFtbl(t, cam, own);
    // IsSetModeComplete replaces the com_ version and SaveBadPixelsList the one zf borrowed from
    // za. zd undoes both choices, so changing either here affects ze tables only.
    TakeSlots(t, own.ze,
              {ParseCCDparams,
               InitHardware,
               SetLED,
               PingTrigger,
               ResetCamera,
               DarkSideInfo,
               SetExtention,
               GetExtention,
               GetExtentionDouble,
               SetMode,
               SetExposure,
               SetModeEx,
               IsSetModeComplete,
               IsReady,
               UpdateFrameBuffer,
               UpdateBayerFrameBuffer,
               ProcessFrame,
               GetTemperatureEx,
               ParseBadPixelsListNFFS,
               CorrectBadPixels,
               CreateBadPixelsList,
               U12_16,
               GetFactoryInfo,
               UpdateFrameBufferShading,
               ReadReg,
               SetGPIO,
               GetGPIO,
               SaveBadPixelsList,
               GetMaxBPLSize,
               SetAcquisitionBufferSize,
               WorkerThread,
               BusSpeedThread});
    // zf filled the first four, and without this a ze camera would run zf's loader, profile and
    // cooler code. With LoadTG and Cooler both null, NeedsStatusThread is false for ze.
    ClearSlots(t, {LoadTG, CreateProfile, Cooler, ParseProfileFFS, ParseProfileNFFS});
    return 0;
}

// Keeps from ze, among others, ParseCCDparams, ResetCamera, ProcessFrame, ReadReg, GetMaxBPLSize
// and BusSpeedThread. The three single-slot lists further down take functions from other tables
// where neither ze's nor zd's own is wanted.
int32_t zd_InitFtbl(FamilyFunctionTable& t, const _CAMERA& cam, const FamilySources& own) {
    ze_InitFtbl(t, cam, own);
    // LoadTG is filled again after ze's filler cleared it, which makes NeedsStatusThread true for
    // zd although Cooler stays empty.
    TakeSlots(t, own.zd,
              {LoadTG,
               InitHardware,
               SetLED,
               PingTrigger,
               DarkSideInfo,
               SetExtention,
               GetExtention,
               SetMode,
               SetExposure,
               SetModeEx,
               IsReady,
               UpdateFrameBuffer,
               UpdateBayerFrameBuffer,
               GetTemperatureEx,
               GetTimestamp,
               U12_16,
               GetFactoryInfo,
               SetGPIO,
               GetGPIO,
               SetLUT,
               SetAcquisitionBufferSize,
               WorkerThread});
    // Goes back to the shared completion test, because the ze filler has put ze_IsSetModeComplete
    // in this slot.
    TakeSlots(t, own.common, {IsSetModeComplete});
    // zd's source table has no CorrectBadPixels; without this line the slot would keep ze's
    // function.
    TakeSlots(t, own.zg, {CorrectBadPixels});
    // Returns the slot to za's function, as zf had it before ze's filler wrote its own.
    TakeSlots(t, own.za, {SaveBadPixelsList});
    // Of these five, only ParseBadPixelsListNFFS arrives filled, from ze. The other four are null
    // already and are listed so that zd does not depend on what ze clears.
    ClearSlots(t, {CreateProfile, Cooler, ParseProfileFFS, ParseProfileNFFS, ParseBadPixelsListNFFS});
    return 0;
}

// End of the longest chain: four fillers have written to the table by the time it is done, and
// this one alone reads the camera. Its result depends on sensorLayer, so a table built before that
// flag changes has to be built again.
int32_t zg_InitFtbl(FamilyFunctionTable& t, const _CAMERA& cam, const FamilySources& own) {
    zd_InitFtbl(t, cam, own);
    // CreateProfile and ParseProfileNFFS were cleared by zd and are filled again here, so this
    // list has to come after the parent call. SetSWTriggerValue and PingTrigger are left out on
    // purpose of the list, as their source depends on the camera.
    TakeSlots(t, own.zg,
              {CreateProfile,
               InitHardware,
               SetLED,
               ResetCamera,
               DarkSideInfo,
               SetExtention,
               GetExtention,
               SetExtentionDouble,
               GetExtentionDouble,
               SetMode,
               SetExposure,
               SetOffsetX,
               SetOffsetY,
               SetWidth,
               SetHeight,
               SetGain,
               SetModeEx,
               IsSetModeComplete,
               UpdateFrameBuffer,
               UpdateBayerFrameBuffer,
               GetTemperatureEx,
               ParseProfileNFFS,
               CorrectBadPixels,
               GetTimestamp,
               U12_16,
               GetFactoryInfo,
               UpdateFrameBufferShading,
               SetLUT,
               SetAcquisitionBufferSize,
               GetDeviceUserID,
               SetDeviceUserID,
               WorkerThread,
               BusSpeedThread});
    // zd has already placed za's function; naming it again keeps the slot the same for zg if zd
    // changes its choice.
    TakeSlots(t, own.za, {SaveBadPixelsList});
    // LoadTG and IsReady come filled from zd, ParseBadPixelsListNFFS empty. Clearing LoadTG makes
    // NeedsStatusThread false for zg, unlike its parent. Code that calls IsReady through the table
    // has to expect null here.
    ClearSlots(t, {LoadTG, IsReady, Cooler, ParseProfileFFS, ParseBadPixelsListNFFS});
    // Both branches must fill SetSWTriggerValue, since no parent does, and PingTrigger, which
    // would otherwise stay zd's. The GPIO pair differs: with a sensor layer it comes from own.sal,
    // without one it remains zd_SetGPIO and zd_GetGPIO. This has to run after zd's filler, which
    // writes PingTrigger and the GPIO slots itself.
    if (cam.sensorLayer)
        TakeSlots(t, own.sal, {SetGPIO, GetGPIO, SetSWTriggerValue, PingTrigger});
    else
        TakeSlots(t, own.zg, {SetSWTriggerValue, PingTrigger});
    // Comes last so that the supplement would start from the finished zg table, sensor layer
    // choice included.
    if (cam.virtualCamera) zh_InitFtbl(t, cam, own);
    return 0;
}

// Writes nothing, so an empty table given to it directly stays empty; a virtual camera gets its
// functions by going through zg_InitFtbl.
int32_t zh_InitFtbl(FamilyFunctionTable&, const _CAMERA&, const FamilySources&) {
    return 0;
}
