// The table fillers of the camera families. They form a chain: each calls its parent's
// filler and then places its own functions, or clears slots its cameras lack. The
// functions come from FamilySources: one table per family of the functions it has, so a
// family's filler names which slots are its own and the sources say what fills them.
#pragma once

#include <cstdint>

#include "families/family_table.h"

struct _CAMERA;

struct FamilySources {
    FamilyFunctionTable common{}; // the com_ functions
    FamilyFunctionTable zf{}, zb{}, zj{}, za{}, ze{}, zd{}, zg{};
    FamilyFunctionTable sal{}; // the sensor layer's glue of USB 3.0 cameras
};

// The functions the library has.
extern const FamilySources kFamilySources;

// Each fills table for a camera of its family; cam gives the flags the zg filler reads. 0.
int32_t zf_InitFtbl(FamilyFunctionTable& table, const _CAMERA& cam,
                    const FamilySources& own = kFamilySources);
int32_t zb_InitFtbl(FamilyFunctionTable& table, const _CAMERA& cam,
                    const FamilySources& own = kFamilySources);
int32_t zj_InitFtbl(FamilyFunctionTable& table, const _CAMERA& cam,
                    const FamilySources& own = kFamilySources);
int32_t za_InitFtbl(FamilyFunctionTable& table, const _CAMERA& cam,
                    const FamilySources& own = kFamilySources);
int32_t ze_InitFtbl(FamilyFunctionTable& table, const _CAMERA& cam,
                    const FamilySources& own = kFamilySources);
int32_t zd_InitFtbl(FamilyFunctionTable& table, const _CAMERA& cam,
                    const FamilySources& own = kFamilySources);
int32_t zg_InitFtbl(FamilyFunctionTable& table, const _CAMERA& cam,
                    const FamilySources& own = kFamilySources);
// The virtual camera's supplement: the zg table already is what it needs.
int32_t zh_InitFtbl(FamilyFunctionTable& table, const _CAMERA& cam,
                    const FamilySources& own = kFamilySources);
