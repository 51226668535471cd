// Which family drives a camera, from its model code: the family table each process builds,
// and the profile hardware initialisation hands to the family.
#pragma once

#include <cstdint>

#include "families/family_table.h"
#include "model_catalogue.h"

struct DeviceHandle;
struct _CAMERA;

struct FamilyChoice {
    const w5data::ModelCodeRow* row; // null: unknown model code
    const char* fileName;            // profile file in the module directory; null: none chosen
    uint32_t profileId;              // its embedded resource; 0: none
    uint16_t release;                // USB 2.0 cameras: the device release that chose
    char codeFileName[8];            // "<code>.TM", the file name of most models
};

// The family and profile of a model code. USB 2.0 cameras choose by their device release.
FamilyChoice ChooseFamily(const DeviceHandle* h, uint32_t modelCode);

struct FamilySources;
using FamilyFiller = int32_t (*)(FamilyFunctionTable& table, const _CAMERA& cam, const FamilySources& own);
// The filler function a catalogue row names.
FamilyFiller FillerOf(w5data::Filler filler);
// The functions the families' fillers place: the families' own, and the exported calls that
// stand in a slot (za's ParseProfileFFS is the exported profile call).
const FamilySources& LibraryFamilySources();

// Fills table by the filler of the context's model code (left empty for an unknown code
// and for a USB 2.0 camera whose device release chooses no profile).
void BuildFamilyTable(const DeviceHandle* h, const _CAMERA& cam, FamilyFunctionTable& table);
// This process's family table of the handle's camera, rebuilt first when the context no
// longer describes what it was built from; an empty table without a context. The table lives
// in the camera's side-table entry until this process closes the camera; it changes only with
// the context's model code, family or flags, which the open and hardware initialisation write.
const FamilyFunctionTable& FamilyTableOf(DeviceHandle* h);
