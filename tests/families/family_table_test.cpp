// The filled table of every family against the slot matrix: which family's function each
// slot holds after the filler chain. Every family's functions are stood in for by distinct
// fake pointers, so the chain is checked slot by slot whether or not a function exists yet.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <sstream>
#include <string>

#include "core/family_selection.h"
#include "device/camera_context.h"
#include "families/common_mode_ops.h"
#include "families/family_fillers.h"
#include "families/za/za_profile.h"
#include "families/ze/ze_slots.h"
#include "families/zf/zf_cooler.h"
#include "families/zf/zf_frame.h"
#include "families/zf/zf_profile.h"
#include "families/zf/zf_slots.h"
#include "families/zf/zf_unpack.h"

namespace {

// Sources in the order of FamilySources.
enum Source { Com, Zf, Zb, Zj, Za, Ze, Zd, Zg, Sal, Empty };

const char* const kSourceNames[] = {"com", "zf", "zb", "zj", "za", "ze", "zd", "zg", "sal", "-"};

// Slot -> owner per family, columns zf zb zj za ze zd zg.
const char* const kMatrix[kFamilySlots] = {
    "zf zf zj za - zd -",          // 0 LoadTG
    "zf zf zf za - - zg",          // 1 CreateProfile
    "com com com za com com com",  // 2 ParseLine
    "zf zf zf za ze ze ze",        // 3 ParseCCDparams
    "zf zf zj za ze zd zg",        // 4 InitHardware
    "zf zf zf za zf zf zf",        // 5 ResetHardware
    "- - - za - - -",              // 6 afeSetGain
    "com com com za com com com",  // 7 afeGainInfo
    "zf zf zf za ze zd zg",        // 8 SetLED
    "zf zf zf za ze zd zg",        // 9 PingTrigger
    "- - - - - - zg",              // 10 SetSWTriggerValue
    "zf zf zf za ze ze zg",        // 11 ResetCamera
    "zf zf zf zf ze zd zg",        // 12 DarkSideInfo
    "zf zb zb za ze zd zg",        // 13 SetExtention
    "zf zb zb za ze zd zg",        // 14 GetExtention
    "- - - - - - zg",              // 15 SetExtentionDouble
    "- - - - ze ze zg",            // 16 GetExtentionDouble
    "com com com za com com com",  // 17 GetModeDescriptor
    "com com com com com com com", // 18 GetModeDescriptorEx
    "com com com com com com com", // 19 GetCurrentModeDescriptorEx
    "com com com com com com com", // 20 GetModeSkipping
    "- - - za - - -",              // 21 SetDefGain
    "zf zf zj za ze zd zg",        // 22 SetMode
    "- - - - - - -",               // 23 PostFeatureSet
    "- - - - ze zd zg",            // 24 SetExposure
    "- - - - - - zg",              // 25 SetOffsetX
    "- - - - - - zg",              // 26 SetOffsetY
    "- - - - - - zg",              // 27 SetWidth
    "- - - - - - zg",              // 28 SetHeight
    "- - - za - - zg",             // 29 SetGain
    "zf zf zf zf ze zd zg",        // 30 SetModeEx
    "zf zf zf zf zf zf zf",        // 31 GetModeEx
    "com com com com ze com zg",   // 32 IsSetModeComplete
    "zf zf zf zf ze zd -",         // 33 IsReady
    "zf zf zf za ze zd zg",        // 34 UpdateFrameBuffer
    "zf zf zf za ze zd zg",        // 35 UpdateBayerFrameBuffer
    "zf zf zf za ze ze ze",        // 36 ProcessFrame
    "com com com za com com com",  // 37 RetrieveBitmapAdv
    "zf zf zf zf zf zf zf",        // 38 RetrieveBitmapDn
    "zf zb zb zf - - -",           // 39 Cooler
    "zf zf zf zf zf zf zf",        // 40 SetCooling
    "zf zf zf zf zf zf zf",        // 41 GetTemperature
    "zf zb zb zf ze zd zg",        // 42 GetTemperatureEx
    "zf zf zf zf zf zf zf",        // 43 CalibrateTemperature
    "zf zf zf zf zf zf zf",        // 44 CalibrateTemperature2P
    "com com com za com com com",  // 45 IsFrameComplete
    "com com com za com com com",  // 46 RetrieveFrame
    "com com com za com com com",  // 47 RetrieveFrameEx
    "com com com za com com com",  // 48 RetrieveFrameBayerEx
    "com com com za com com com",  // 49 RetrieveFramePlaneEx
    "zf zf zf za zf zf zf",        // 50 GetRawPixel
    "zf zf zf za zf zf zf",        // 51 GetRawPixelEx
    "zf zf zf za zf zf zf",        // 52 GetMeans
    "zf zf zf za - - -",           // 53 ParseProfileFFS
    "- - - - - - zg",              // 54 ParseProfileNFFS
    "- - - - ze - -",              // 55 ParseBadPixelsListNFFS
    "com com com za com com com",  // 56 GetFieldInfo
    "zf zf zf za ze zg zg",        // 57 CorrectBadPixels
    "zf zf zf za ze ze ze",        // 58 CreateBadPixelsList
    "zf zf zf zf zf zd zg",        // 59 GetTimestamp
    "zf zf zf zf ze zd zg",        // 60 U12_16
    "zf zf zf zf ze zd zg",        // 61 GetFactoryInfo
    "zf zf zf za ze ze zg",        // 62 UpdateFrameBufferShading
    "- - - - ze ze ze",            // 63 ReadReg
    "zf zf zf zf ze zd zd",        // 64 SetGPIO
    "zf zf zf zf ze zd zd",        // 65 GetGPIO
    "za za za za ze za za",        // 66 SaveBadPixelsList
    "- - - - ze ze ze",            // 67 GetMaxBPLSize
    "- - - - - zd zg",             // 68 SetLUT
    "- - - - ze zd zg",            // 69 SetAcquisitionBufferSize
    "- - - - - - zg",              // 70 GetDeviceUserID
    "- - - - - - zg",              // 71 SetDeviceUserID
    "zf zf zf za ze zd zg",        // 72 WorkerThread
    "- - - - ze ze zg",            // 73 BusSpeedThread
};

Source SourceNamed(const std::string& name) {
    for (int s = Com; s <= Empty; ++s)
        if (name == kSourceNames[s]) return Source(s);
    ADD_FAILURE() << "unknown source " << name;
    return Empty;
}

// The owner of every slot for the family in column (zf 0 .. zg 6).
std::array<Source, kFamilySlots> Column(int column) {
    std::array<Source, kFamilySlots> owners{};
    for (size_t slot = 0; slot < kFamilySlots; ++slot) {
        std::istringstream row(kMatrix[slot]);
        std::string cell;
        for (int c = 0; c <= column; ++c)
            row >> cell;
        owners[slot] = SourceNamed(cell);
    }
    return owners;
}

SlotPointer Fake(Source source, size_t slot) {
    return reinterpret_cast<SlotPointer>(uintptr_t(0x10000 * (source + 1) + 16 * slot));
}

FamilySources FakeSources() {
    FamilySources sources{};
    FamilyFunctionTable* tables[] = {&sources.common, &sources.zf, &sources.zb, &sources.zj, &sources.za,
                                     &sources.ze,     &sources.zd, &sources.zg, &sources.sal};
    for (int source = Com; source <= Sal; ++source)
        for (size_t slot = 0; slot < kFamilySlots; ++slot)
            SetSlot(*tables[source], Slot(slot), Fake(Source(source), slot));
    return sources;
}

using Filler = int32_t (*)(FamilyFunctionTable&, const _CAMERA&, const FamilySources&);

struct FamilyCase {
    const char* family;
    Filler filler;
    int column;
    bool sensorLayer;
    bool virtualCamera;
};

class FamilyTableMatrix : public ::testing::TestWithParam<FamilyCase> {};

TEST_P(FamilyTableMatrix, EverySlotHoldsTheFunctionOfItsFamily) {
    const FamilyCase& c = GetParam();
    auto cam = std::make_unique<_CAMERA>();
    cam->sensorLayer = c.sensorLayer;
    cam->virtualCamera = c.virtualCamera;
    const FamilySources sources = FakeSources();
    FamilyFunctionTable table{};
    EXPECT_EQ(c.filler(table, *cam, sources), 0);

    std::array<Source, kFamilySlots> owners = Column(c.column);
    if (c.sensorLayer)
        for (Slot slot : {Slot::SetGPIO, Slot::GetGPIO, Slot::SetSWTriggerValue, Slot::PingTrigger})
            owners[size_t(slot)] = Sal;
    for (size_t slot = 0; slot < kFamilySlots; ++slot) {
        SlotPointer expected = owners[slot] == Empty ? nullptr : Fake(owners[slot], slot);
        EXPECT_EQ(SlotAt(table, Slot(slot)), expected)
            << c.family << " slot " << slot << " should be " << kSourceNames[owners[slot]];
    }
}

INSTANTIATE_TEST_SUITE_P(Families, FamilyTableMatrix,
                         ::testing::Values(FamilyCase{"zf", zf_InitFtbl, 0, false, false},
                                           FamilyCase{"zb", zb_InitFtbl, 1, false, false},
                                           FamilyCase{"zj", zj_InitFtbl, 2, false, false},
                                           FamilyCase{"za", za_InitFtbl, 3, false, false},
                                           FamilyCase{"ze", ze_InitFtbl, 4, false, false},
                                           FamilyCase{"zd", zd_InitFtbl, 5, false, false},
                                           FamilyCase{"zg", zg_InitFtbl, 6, false, false},
                                           FamilyCase{"zg_sensor_layer", zg_InitFtbl, 6, true, false},
                                           FamilyCase{"virtual", zg_InitFtbl, 6, false, true}),
                         [](const ::testing::TestParamInfo<FamilyCase>& info) {
                             return std::string(info.param.family);
                         });

// With the functions the library has, the common slots hold the common functions and a
// slot whose family function is not there stays empty.
TEST(FamilyTable, TheLibrarysOwnFunctionsFillTheCommonSlots) {
    auto cam = std::make_unique<_CAMERA>();
    FamilyFunctionTable zf{}, za{}, ze{};
    zf_InitFtbl(zf, *cam);
    za_InitFtbl(za, *cam);
    ze_InitFtbl(ze, *cam);
    EXPECT_EQ(zf.ParseLine, com_ParseLine);
    EXPECT_EQ(zf.GetModeDescriptor, com_GetModeDescriptor);
    EXPECT_EQ(zf.IsSetModeComplete, com_IsSetModeComplete);
    EXPECT_EQ(za.ParseLine, za_ParseLine); // za parses its profile itself
    EXPECT_EQ(za.GetModeDescriptorEx, com_GetModeDescriptorEx);
    EXPECT_EQ(ze.IsSetModeComplete, ze_IsSetModeComplete); // ze answers it itself
    EXPECT_EQ(zf.ReadReg, nullptr);
}

// Every slot the matrix gives to ze, or to zd, holds a function of the library's own once the
// family fills its table: the families are complete.
TEST(FamilyTable, TheZeAndZdFamiliesHaveEveryFunctionOfTheirColumns) {
    auto cam = std::make_unique<_CAMERA>();
    FamilyFunctionTable ze{}, zd{};
    ze_InitFtbl(ze, *cam);
    zd_InitFtbl(zd, *cam);
    const struct {
        const FamilyFunctionTable& table;
        int column;
        Source owner;
    } families[] = {{ze, 4, Ze}, {zd, 5, Zd}};
    for (const auto& f : families) {
        const std::array<Source, kFamilySlots> owners = Column(f.column);
        for (size_t slot = 0; slot < kFamilySlots; ++slot)
            if (owners[slot] == f.owner) {
                EXPECT_NE(SlotAt(f.table, Slot(slot)), nullptr) << kSourceNames[f.owner] << " slot " << slot;
            }
    }
}

// With the library's own functions: each slot of the zf, zb, zj and za columns holds the function
// of the family the matrix names, and none of them is missing.
TEST(FamilyTable, TheCcdFamiliesHaveEveryFunctionOfTheirColumns) {
    const FamilySources& library = LibraryFamilySources();
    const FamilyFunctionTable* sources[] = {&library.common, &library.zf, &library.zb, &library.zj, &library.za,
                                            &library.ze,     &library.zd, &library.zg, &library.sal};
    struct Family {
        const char* name;
        Filler filler;
        int column;
    };
    auto cam = std::make_unique<_CAMERA>();
    for (const Family& f :
         {Family{"zf", zf_InitFtbl, 0}, Family{"zb", zb_InitFtbl, 1}, Family{"zj", zj_InitFtbl, 2},
          Family{"za", za_InitFtbl, 3}}) {
        FamilyFunctionTable table{};
        f.filler(table, *cam, library);
        const std::array<Source, kFamilySlots> owners = Column(f.column);
        for (size_t slot = 0; slot < kFamilySlots; ++slot) {
            if (owners[slot] == Empty) {
                EXPECT_EQ(SlotAt(table, Slot(slot)), nullptr) << f.name << " slot " << slot;
                continue;
            }
            EXPECT_NE(SlotAt(table, Slot(slot)), nullptr) << f.name << " slot " << slot;
            EXPECT_EQ(SlotAt(table, Slot(slot)), SlotAt(*sources[owners[slot]], Slot(slot)))
                << f.name << " slot " << slot << " should be " << kSourceNames[owners[slot]];
        }
    }
}

// The zf functions fill zf's slots and stay in the slots the families below do not replace.
TEST(FamilyTable, TheZfFunctionsAreInheritedWhereNotReplaced) {
    auto cam = std::make_unique<_CAMERA>();
    FamilyFunctionTable zf{}, zb{}, ze{}, zg{};
    zf_InitFtbl(zf, *cam);
    zb_InitFtbl(zb, *cam);
    ze_InitFtbl(ze, *cam);
    zg_InitFtbl(zg, *cam);
    EXPECT_EQ(zf.ResetHardware, zf_ResetHardware);
    EXPECT_EQ(zf.SetLED, zf_SetLED);
    EXPECT_EQ(zf.PingTrigger, zf_PingTrigger);
    EXPECT_EQ(zf.ResetCamera, zf_ResetCamera);
    EXPECT_EQ(zf.SetExtention, zf_SetExtention);
    EXPECT_EQ(zf.GetExtention, zf_GetExtention);
    EXPECT_EQ(zf.IsReady, zf_IsReady);
    EXPECT_EQ(zf.Cooler, zf_Cooler);
    EXPECT_EQ(zf.GetTemperatureEx, zf_GetTemperatureEx);
    EXPECT_EQ(zb.SetCooling, zf_SetCooling);
    EXPECT_EQ(zb.GetTemperature, zf_GetTemperature);
    EXPECT_EQ(zb.CalibrateTemperature2P, zf_CalibrateTemperature2P);
    EXPECT_EQ(ze.ResetHardware, zf_ResetHardware);
    EXPECT_EQ(zg.ResetHardware, zf_ResetHardware);
    EXPECT_EQ(ze.Cooler, nullptr);
    EXPECT_EQ(zb.CreateProfile, zf_CreateProfile);
    EXPECT_EQ(zb.ParseCCDparams, zf_ParseCCDparams);
    EXPECT_EQ(zb.ParseProfileFFS, zf_ParseProfileFFS);
    EXPECT_EQ(zb.GetFactoryInfo, zf_GetFactoryInfo);
    EXPECT_EQ(zb.U12_16, zf_U12_16);
    EXPECT_EQ(zb.GetRawPixelEx, zf_GetRawPixelEx);
    EXPECT_NE(ze.DarkSideInfo, zf_DarkSideInfo); // ze measures its own dark side
    EXPECT_NE(ze.U12_16, zf_U12_16);    // ze unpacks its own stream
    EXPECT_NE(ze.ParseCCDparams, zf_ParseCCDparams);
}

} // namespace
