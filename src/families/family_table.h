// The family function table of one camera in one process: 74 slots, one per operation
// that the low-level calls and the family code call through. Each process builds its own
// from the model code and flags in the camera context, so no process ever calls through
// another's pointers. An empty slot means "not supported" (or the default its caller names).
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "w5api/za.h"

struct DeviceHandle;
struct _CAMERA;
struct tFLW;
struct FLD;
struct IH;
struct ZAGETBITMAP;
struct ZAGETBITMAPOPT;
struct NOISE_PARAMS;
struct BADPIXELSTATISTICS;
struct LUT;

// Family values stored in the camera context.
enum FamilyValue : int32_t {
    kFamilyZa = 0,
    kFamilyZf = 1, // also zb and zj
    kFamilyZe = 2,
    kFamilyZd = 3,
    kFamilyZg = 5,
    kFamilyZc = 6, // never stored; some calls still test for it
};

using DH = DeviceHandle;

struct FamilyFunctionTable {
    int32_t (*LoadTG)(DH* h, _CAMERA* cam); // polled by the camera status thread
    int32_t (*CreateProfile)(DH* h, _CAMERA* cam, char* text);
    int32_t (*ParseLine)(_CAMERA* cam, char* line);
    int32_t (*ParseCCDparams)(DH* h, _CAMERA* cam, char* text);
    int32_t (*InitHardware)(DH* h, _CAMERA* cam, char* profileText);
    int32_t (*ResetHardware)(DH* h, _CAMERA* cam);
    int32_t (*afeSetGain)(DH* h, _CAMERA* cam, uint32_t gainCode);
    int32_t (*afeGainInfo)(DH* h, _CAMERA* cam, float* minDb, float* maxDb, uint32_t* steps,
                           uint32_t* defaultStep);
    int32_t (*SetLED)(DH* h, _CAMERA* cam, uint32_t led, uint32_t mode);
    int32_t (*PingTrigger)(DH* h, _CAMERA* cam);
    int32_t (*SetSWTriggerValue)(DH* h, _CAMERA* cam, int32_t level);
    int32_t (*ResetCamera)(DH* h, _CAMERA* cam);
    int32_t (*DarkSideInfo)(DH* h, _CAMERA* cam, tFLW* frame);
    int32_t (*SetExtention)(DH* h, _CAMERA* cam, uint32_t id, uint32_t value);
    int32_t (*GetExtention)(DH* h, _CAMERA* cam, uint32_t id, uint32_t* value);
    int32_t (*SetExtentionDouble)(DH* h, _CAMERA* cam, uint32_t id, double value);
    int32_t (*GetExtentionDouble)(DH* h, _CAMERA* cam, uint32_t id, double* value);
    int32_t (*GetModeDescriptor)(DH* h, _CAMERA* cam, uint32_t mode, ZAMODE* out);
    int32_t (*GetModeDescriptorEx)(DH* h, _CAMERA* cam, uint32_t mode, ZAMODEX* out);
    int32_t (*GetCurrentModeDescriptorEx)(DH* h, _CAMERA* cam, ZAMODEX* out);
    int32_t (*GetModeSkipping)(DH* h, _CAMERA* cam, uint32_t mode, uint32_t* skipX, uint32_t* skipY,
                               int32_t* differs);
    int32_t (*SetDefGain)(DH* h, _CAMERA* cam);
    int32_t (*SetMode)(DH* h, _CAMERA* cam, uint32_t exposure, uint32_t mode, ZAMODE* descriptor, uint32_t x,
                       uint32_t y, uint32_t width, uint32_t height);
    int32_t (*PostFeatureSet)(DH* h, _CAMERA* cam);
    int32_t (*SetExposure)(DH* h, _CAMERA* cam, uint32_t exposure);
    int32_t (*SetOffsetX)(DH* h, _CAMERA* cam, uint32_t value);
    int32_t (*SetOffsetY)(DH* h, _CAMERA* cam, uint32_t value);
    int32_t (*SetWidth)(DH* h, _CAMERA* cam, uint32_t value);
    int32_t (*SetHeight)(DH* h, _CAMERA* cam, uint32_t value);
    int32_t (*SetGain)(DH* h, _CAMERA* cam, float gain);
    int32_t (*SetModeEx)(DH* h, _CAMERA* cam, SETMODE* request);
    int32_t (*GetModeEx)(DH* h, _CAMERA* cam, SETMODE* request);
    int32_t (*IsSetModeComplete)(DH* h, _CAMERA* cam); // 1 complete, 0 not yet
    int32_t (*IsReady)(DH* h, _CAMERA* cam);           // 1 ready, 0 not
    int32_t (*UpdateFrameBuffer)(_CAMERA* cam, tFLW*& frame, FLD* field);
    int32_t (*UpdateBayerFrameBuffer)(_CAMERA* cam, tFLW*& frame, FLD* field);
    int32_t (*ProcessFrame)(DH* h, _CAMERA* cam);
    int32_t (*RetrieveBitmapAdv)(DH* h, _CAMERA* cam, ZAGETBITMAP* bitmap, ZAGETBITMAPOPT* options);
    int32_t (*RetrieveBitmapDn)(DH* h, _CAMERA* cam, ZAGETBITMAP* bitmap, ZAGETBITMAPOPT* options,
                                NOISE_PARAMS* noise);
    int32_t (*Cooler)(DH* h, _CAMERA* cam); // polled by the camera status thread
    int32_t (*SetCooling)(DH* h, int32_t on, float target);
    int32_t (*GetTemperature)(DH* h, uint32_t* value);
    int32_t (*GetTemperatureEx)(DH* h, float* housing, float* chip);
    int32_t (*CalibrateTemperature)(DH* h, float a, float b);
    int32_t (*CalibrateTemperature2P)(DH* h, float a, float b);
    int32_t (*IsFrameComplete)(DH* h, _CAMERA* cam); // 1 complete, 0 not yet
    int32_t (*RetrieveFrame)(DH* h, _CAMERA* cam, ZAGETFRAME* frame);
    int32_t (*RetrieveFrameEx)(DH* h, _CAMERA* cam, ZAGETFRAMEEX* frame);
    int32_t (*RetrieveFrameBayerEx)(DH* h, _CAMERA* cam, ZAGETFRAMEEX* frame);
    int32_t (*RetrieveFramePlaneEx)(DH* h, _CAMERA* cam, ZAGETFRAMEEX* frame, uint32_t plane);
    int32_t (*GetRawPixel)(DH* h, _CAMERA* cam, uint32_t x, uint32_t y, uint16_t* value);
    int32_t (*GetRawPixelEx)(DH* h, _CAMERA* cam, uint32_t x, uint32_t y, uint16_t* value);
    int32_t (*GetMeans)(_CAMERA* cam, uint32_t x, uint32_t y, uint32_t width, uint32_t height, float* means);
    int32_t (*ParseProfileFFS)(DH* h, char* name);
    int32_t (*ParseProfileNFFS)(DH* h, char* name);
    int32_t (*ParseBadPixelsListNFFS)(DH* h, _CAMERA* cam, char* name);
    int32_t (*GetFieldInfo)(DH* h, _CAMERA* cam, FIELDINFO* info);
    int32_t (*CorrectBadPixels)(DH* h, BADPIXELSTATISTICS* statistics);
    int32_t (*CreateBadPixelsList)(_CAMERA* cam, char* out, char* header, uint32_t size);
    int32_t (*GetTimestamp)(DH* h, _CAMERA* cam, uint32_t* high, uint32_t* low);
    int32_t (*U12_16)(_CAMERA* cam, FLD*& field, IH* header);
    int32_t (*GetFactoryInfo)(DH* h, char* a, char* b, char* c, char* d, uint32_t* value);
    int32_t (*UpdateFrameBufferShading)(_CAMERA* cam, tFLW*& frame, FLD* field, uint8_t* tableA,
                                        uint8_t* tableB);
    int32_t (*ReadReg)(DH* h, _CAMERA* cam, uint32_t address, uint32_t* value);
    int32_t (*SetGPIO)(DH* h, _CAMERA* cam, uint32_t pin, uint32_t mode);
    int32_t (*GetGPIO)(DH* h, _CAMERA* cam, uint32_t pin, uint32_t* mode, uint32_t* level);
    int32_t (*SaveBadPixelsList)(DH* h, _CAMERA* cam);
    int32_t (*GetMaxBPLSize)(DH* h); // the number of list entries that fit
    int32_t (*SetLUT)(DH* h, _CAMERA* cam, LUT* table);
    int32_t (*SetAcquisitionBufferSize)(DH* h, _CAMERA* cam, uint32_t bytes);
    int32_t (*GetDeviceUserID)(DH* h, char* buffer, uint32_t* length);
    int32_t (*SetDeviceUserID)(DH* h, const char* text);
    uint32_t (*WorkerThread)(void* h); // thread routines
    uint32_t (*BusSpeedThread)(void* h);
};

// Slot numbers: the order of the table above.
enum class Slot : uint8_t {
    LoadTG,
    CreateProfile,
    ParseLine,
    ParseCCDparams,
    InitHardware,
    ResetHardware,
    afeSetGain,
    afeGainInfo,
    SetLED,
    PingTrigger,
    SetSWTriggerValue,
    ResetCamera,
    DarkSideInfo,
    SetExtention,
    GetExtention,
    SetExtentionDouble,
    GetExtentionDouble,
    GetModeDescriptor,
    GetModeDescriptorEx,
    GetCurrentModeDescriptorEx,
    GetModeSkipping,
    SetDefGain,
    SetMode,
    PostFeatureSet,
    SetExposure,
    SetOffsetX,
    SetOffsetY,
    SetWidth,
    SetHeight,
    SetGain,
    SetModeEx,
    GetModeEx,
    IsSetModeComplete,
    IsReady,
    UpdateFrameBuffer,
    UpdateBayerFrameBuffer,
    ProcessFrame,
    RetrieveBitmapAdv,
    RetrieveBitmapDn,
    Cooler,
    SetCooling,
    GetTemperature,
    GetTemperatureEx,
    CalibrateTemperature,
    CalibrateTemperature2P,
    IsFrameComplete,
    RetrieveFrame,
    RetrieveFrameEx,
    RetrieveFrameBayerEx,
    RetrieveFramePlaneEx,
    GetRawPixel,
    GetRawPixelEx,
    GetMeans,
    ParseProfileFFS,
    ParseProfileNFFS,
    ParseBadPixelsListNFFS,
    GetFieldInfo,
    CorrectBadPixels,
    CreateBadPixelsList,
    GetTimestamp,
    U12_16,
    GetFactoryInfo,
    UpdateFrameBufferShading,
    ReadReg,
    SetGPIO,
    GetGPIO,
    SaveBadPixelsList,
    GetMaxBPLSize,
    SetLUT,
    SetAcquisitionBufferSize,
    GetDeviceUserID,
    SetDeviceUserID,
    WorkerThread,
    BusSpeedThread,
};
inline constexpr size_t kFamilySlots = 74;
using SlotPointer = void (*)();
static_assert(sizeof(FamilyFunctionTable) == kFamilySlots * sizeof(SlotPointer), "one pointer per slot");

#define W5_SLOT_AT(name)                                                                                     \
    static_assert(offsetof(FamilyFunctionTable, name) == size_t(Slot::name) * sizeof(SlotPointer))
W5_SLOT_AT(LoadTG);
W5_SLOT_AT(ParseLine);
W5_SLOT_AT(afeGainInfo);
W5_SLOT_AT(GetModeSkipping);
W5_SLOT_AT(SetMode);
W5_SLOT_AT(IsSetModeComplete);
W5_SLOT_AT(Cooler);
W5_SLOT_AT(GetTemperatureEx);
W5_SLOT_AT(RetrieveFramePlaneEx);
W5_SLOT_AT(GetFieldInfo);
W5_SLOT_AT(U12_16);
W5_SLOT_AT(ReadReg);
W5_SLOT_AT(SaveBadPixelsList);
W5_SLOT_AT(SetDeviceUserID);
W5_SLOT_AT(BusSpeedThread);
#undef W5_SLOT_AT

// Slot access by number, for the fillers' lists and the capability tests.
SlotPointer SlotAt(const FamilyFunctionTable& table, Slot slot);
void SetSlot(FamilyFunctionTable& table, Slot slot, SlotPointer function);
// Writes the listed slots of from into table; clears the listed slots.
void TakeSlots(FamilyFunctionTable& table, const FamilyFunctionTable& from,
               std::initializer_list<Slot> slots);
void ClearSlots(FamilyFunctionTable& table, std::initializer_list<Slot> slots);

// The family relies on the camera status thread (timing-generator loader or cooler).
inline bool NeedsStatusThread(const FamilyFunctionTable& table) {
    return table.LoadTG != nullptr || table.Cooler != nullptr;
}
