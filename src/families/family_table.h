// The family function table of one camera in one process: 74 slots, one per operation
// that the low-level calls and the family code call through. Each process builds its own
// from the model code and flags in the camera context, so no process ever calls through
// another's pointers. An empty slot means "not supported" (or the default its caller names).
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "w5api/za.h"

// Declarations are enough, because the slot types use these structs only through pointers and
// references. Files that include the table thus do not depend on the definitions. A slot that took
// one of them by value would need the full type wherever it is called.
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

using DH = DeviceHandle;

// The slots in table order, each with its function type: the table's fields and the slot
// numbers both come from this one list.
#define W5_FAMILY_SLOTS(X)                                                                                   \
    X(LoadTG, int32_t(DH* h, _CAMERA* cam)) /* polled by the camera status thread */                         \
    X(CreateProfile, int32_t(DH* h, _CAMERA* cam, char* text))                                               \
    X(ParseLine, int32_t(_CAMERA* cam, char* line))                                                          \
    X(ParseCCDparams, int32_t(DH* h, _CAMERA* cam, char* text))                                              \
    X(InitHardware, int32_t(DH* h, _CAMERA* cam, char* profileText))                                         \
    X(ResetHardware, int32_t(DH* h, _CAMERA* cam))                                                           \
    X(afeSetGain, int32_t(DH* h, _CAMERA* cam, uint32_t gainCode))                                           \
    X(afeGainInfo,                                                                                           \
      int32_t(DH* h, _CAMERA* cam, float* minDb, float* maxDb, uint32_t* steps, uint32_t* defaultStep))      \
    X(SetLED, int32_t(DH* h, _CAMERA* cam, uint32_t led, uint32_t mode))                                     \
    X(PingTrigger, int32_t(DH* h, _CAMERA* cam))                                                             \
    X(SetSWTriggerValue, int32_t(DH* h, _CAMERA* cam, int32_t level))                                        \
    X(ResetCamera, int32_t(DH* h, _CAMERA* cam))                                                             \
    X(DarkSideInfo, int32_t(DH* h, _CAMERA* cam, tFLW* frame))                                               \
    X(SetExtention, int32_t(DH* h, _CAMERA* cam, uint32_t id, uint32_t value))                               \
    X(GetExtention, int32_t(DH* h, _CAMERA* cam, uint32_t id, uint32_t* value))                              \
    X(SetExtentionDouble, int32_t(DH* h, _CAMERA* cam, uint32_t id, double value))                           \
    X(GetExtentionDouble, int32_t(DH* h, _CAMERA* cam, uint32_t id, double* value))                          \
    X(GetModeDescriptor, int32_t(DH* h, _CAMERA* cam, uint32_t mode, ZAMODE* out))                           \
    X(GetModeDescriptorEx, int32_t(DH* h, _CAMERA* cam, uint32_t mode, ZAMODEX* out))                        \
    X(GetCurrentModeDescriptorEx, int32_t(DH* h, _CAMERA* cam, ZAMODEX* out))                                \
    X(GetModeSkipping,                                                                                       \
      int32_t(DH* h, _CAMERA* cam, uint32_t mode, uint32_t* skipX, uint32_t* skipY, int32_t* differs))       \
    X(SetDefGain, int32_t(DH* h, _CAMERA* cam))                                                              \
    X(SetMode, int32_t(DH* h, _CAMERA* cam, uint32_t exposure, uint32_t mode, ZAMODE* descriptor,            \
                       uint32_t x, uint32_t y, uint32_t width, uint32_t height))                             \
    X(PostFeatureSet, int32_t(DH* h, _CAMERA* cam))                                                          \
    X(SetExposure, int32_t(DH* h, _CAMERA* cam, uint32_t exposure))                                          \
    X(SetOffsetX, int32_t(DH* h, _CAMERA* cam, uint32_t value))                                              \
    X(SetOffsetY, int32_t(DH* h, _CAMERA* cam, uint32_t value))                                              \
    X(SetWidth, int32_t(DH* h, _CAMERA* cam, uint32_t value))                                                \
    X(SetHeight, int32_t(DH* h, _CAMERA* cam, uint32_t value))                                               \
    X(SetGain, int32_t(DH* h, _CAMERA* cam, float gain))                                                     \
    X(SetModeEx, int32_t(DH* h, _CAMERA* cam, SETMODE* request))                                             \
    X(GetModeEx, int32_t(DH* h, _CAMERA* cam, SETMODE* request))                                             \
    X(IsSetModeComplete, int32_t(DH* h, _CAMERA* cam)) /* 1 complete, 0 not yet */                           \
    X(IsReady, int32_t(DH* h, _CAMERA* cam))           /* 1 ready, 0 not */                                  \
    X(UpdateFrameBuffer, int32_t(_CAMERA* cam, tFLW*& frame, FLD* field))                                    \
    X(UpdateBayerFrameBuffer, int32_t(_CAMERA* cam, tFLW*& frame, FLD* field))                               \
    X(ProcessFrame, int32_t(DH* h, _CAMERA* cam))                                                            \
    X(RetrieveBitmapAdv, int32_t(DH* h, _CAMERA* cam, ZAGETBITMAP* bitmap, ZAGETBITMAPOPT* options))         \
    X(RetrieveBitmapDn,                                                                                      \
      int32_t(DH* h, _CAMERA* cam, ZAGETBITMAP* bitmap, ZAGETBITMAPOPT* options, NOISE_PARAMS* noise))       \
    X(Cooler, int32_t(DH* h, _CAMERA* cam)) /* polled by the camera status thread */                         \
    X(SetCooling, int32_t(DH* h, int32_t on, float target))                                                  \
    X(GetTemperature, int32_t(DH* h, uint32_t* value))                                                       \
    X(GetTemperatureEx, int32_t(DH* h, float* housing, float* chip))                                         \
    X(CalibrateTemperature, int32_t(DH* h, float a, float b))                                                \
    X(CalibrateTemperature2P, int32_t(DH* h, float a, float b))                                              \
    X(IsFrameComplete, int32_t(DH* h, _CAMERA* cam)) /* 1 complete, 0 not yet */                             \
    X(RetrieveFrame, int32_t(DH* h, _CAMERA* cam, ZAGETFRAME* frame))                                        \
    X(RetrieveFrameEx, int32_t(DH* h, _CAMERA* cam, ZAGETFRAMEEX* frame))                                    \
    X(RetrieveFrameBayerEx, int32_t(DH* h, _CAMERA* cam, ZAGETFRAMEEX* frame))                               \
    X(RetrieveFramePlaneEx, int32_t(DH* h, _CAMERA* cam, ZAGETFRAMEEX* frame, uint32_t plane))               \
    X(GetRawPixel, int32_t(DH* h, _CAMERA* cam, uint32_t x, uint32_t y, uint16_t* value))                    \
    X(GetRawPixelEx, int32_t(DH* h, _CAMERA* cam, uint32_t x, uint32_t y, uint16_t* value))                  \
    X(GetMeans, /* the handle reaches the frame, which this process keeps */                                 \
      int32_t(DH* h, _CAMERA* cam, uint32_t x, uint32_t y, uint32_t width, uint32_t height, float* means))   \
    X(ParseProfileFFS, int32_t(DH* h, char* name))                                                           \
    X(ParseProfileNFFS, int32_t(DH* h, char* name))                                                          \
    X(ParseBadPixelsListNFFS, int32_t(DH* h, _CAMERA* cam, char* text, uint32_t size)) /* list text */       \
    X(GetFieldInfo, int32_t(DH* h, _CAMERA* cam, FIELDINFO* info))                                           \
    X(CorrectBadPixels, int32_t(DH* h, BADPIXELSTATISTICS* statistics))                                      \
    X(CreateBadPixelsList, /* list text of the camera's list into out (size bytes) */                        \
      int32_t(DH* h, _CAMERA* cam, char* out, uint32_t size, const char* sensor, uint32_t serial))           \
    X(GetTimestamp, int32_t(DH* h, _CAMERA* cam, uint32_t* high, uint32_t* low))                             \
    X(U12_16, int32_t(_CAMERA* cam, FLD*& field, IH* header))                                                \
    X(GetFactoryInfo, int32_t(DH* h, char* a, char* b, char* c, char* d, uint32_t* value))                   \
    X(UpdateFrameBufferShading,                                                                              \
      int32_t(_CAMERA* cam, tFLW*& frame, FLD* field, uint8_t* tableA, uint8_t* tableB))                     \
    X(ReadReg, int32_t(DH* h, _CAMERA* cam, uint32_t address, uint32_t* value))                              \
    X(SetGPIO, int32_t(DH* h, _CAMERA* cam, uint32_t pin, uint32_t mode))                                    \
    X(GetGPIO, int32_t(DH* h, _CAMERA* cam, uint32_t pin, uint32_t* mode, uint32_t* level))                  \
    X(SaveBadPixelsList, int32_t(DH* h, _CAMERA* cam))                                                       \
    X(GetMaxBPLSize, int32_t(DH* h)) /* the number of list entries that fit */                               \
    X(SetLUT, int32_t(DH* h, _CAMERA* cam, LUT* table))                                                      \
    X(SetAcquisitionBufferSize, int32_t(DH* h, _CAMERA* cam, uint32_t bytes))                                \
    X(GetDeviceUserID, int32_t(DH* h, char* buffer, uint32_t* length))                                       \
    X(SetDeviceUserID, int32_t(DH* h, const char* text))                                                     \
    X(WorkerThread, uint32_t(void* h)) /* thread routines */                                                 \
    X(BusSpeedThread, uint32_t(void* h))

// The slot list gives plain function types, which cannot be written in front of a member name to
// declare a pointer. This alias turns such a type into a pointer type that can. The commas between
// parameters lie inside parentheses, so the preprocessor still sees each type as one macro
// argument.
template <class Function> using SlotFunction = Function*;

// A default-constructed table has all slots null, which means it supports nothing. A caller has to
// test a slot before calling through it, as calling a null function pointer is undefined. Fields
// must come from the slot list only: a member added by hand would shift the byte offsets that
// SlotAt and SetSlot compute, or at least break the size check below.
struct FamilyFunctionTable {
// The entry for ParseLine, for example, becomes a member named ParseLine that points to a function
// taking a _CAMERA pointer and a char pointer and returning int32_t, initially null. Calls through
// a field are therefore fully type checked.
#define W5_FAMILY_FIELD(name, type) SlotFunction<type> name = nullptr;
    // Notes inside the list have to be block comments. Lines are joined at the backslashes before
    // comments are removed, so a line comment would swallow all entries after it.
    W5_FAMILY_SLOTS(W5_FAMILY_FIELD)
#undef W5_FAMILY_FIELD
};

// Slot numbers: the order of the table.
enum class Slot : uint8_t {
// The type argument is dropped and the names count up from 0 in list order: LoadTG is 0,
// CreateProfile 1 and BusSpeedThread 73. Inserting an entry moves the later numbers and the later
// fields together, so the two stay in step as long as everything that includes this header is
// rebuilt. The uint8_t base leaves room for 256 slots.
#define W5_SLOT_NUMBER(name, type) name,
    W5_FAMILY_SLOTS(W5_SLOT_NUMBER)
#undef W5_SLOT_NUMBER
};
// Written by hand, so it has to change together with the list. SlotAt and SetSlot do not check
// against it; they rely on being given a real Slot value.
inline constexpr size_t kFamilySlots = 74;
using SlotPointer = void (*)();
// Slot access by offset needs the fields packed without gaps, one pointer each. With 8-byte
// pointers the table is 74 times 8, or 592 bytes; a 75th entry makes it 600 and stops the build
// until the count is raised.
static_assert(sizeof(FamilyFunctionTable) == kFamilySlots * sizeof(SlotPointer), "one pointer per slot");

// Slot access by number, for the fillers' lists and the capability tests.
SlotPointer SlotAt(const FamilyFunctionTable& table, Slot slot);
// The signature is lost in SlotPointer, so the compiler cannot notice a function that does not fit
// the slot. It would later be called through the field's type, which is undefined behaviour.
// TakeSlots keeps types right by copying between equal slot numbers. A SlotPointer itself is good
// for carrying and null tests, not for calling.
void SetSlot(FamilyFunctionTable& table, Slot slot, SlotPointer function);
// Writes the listed slots of from into table; clears the listed slots.
void TakeSlots(FamilyFunctionTable& table, const FamilyFunctionTable& from,
               std::initializer_list<Slot> slots);
// Slots not listed keep their functions. Since the last write wins, clearing has to follow the
// parent's filler to remove an inherited function, and a child may fill the slot again afterwards.
void ClearSlots(FamilyFunctionTable& table, std::initializer_list<Slot> slots);

// The family relies on the camera status thread (timing-generator loader or cooler).
inline bool NeedsStatusThread(const FamilyFunctionTable& table) {
    // Meaningful only once the whole filler chain has run, since children change both slots. A zf
    // table has both and gives true; ze clears both and gives false; zd puts LoadTG back and gives
    // true; zg clears it again and gives false. An unfilled table also gives false.
    return table.LoadTG != nullptr || table.Cooler != nullptr;
}
