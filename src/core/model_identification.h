// Model identification: a serial number's model key names its model in the catalogue.
#pragma once

#include <cstdint>

#include "model_catalogue.h"

struct _CAMERA;

// The catalogue row of a serial number, or null.
const w5data::ModelRow* FindModel(uint32_t serialNumber);
// The catalogue row of a model code, or null.
const w5data::ModelCodeRow* FindModelCode(uint32_t modelCode);
// Whether the context's model code is the interline CCD family's (za).
bool IsInterlineCcd(const _CAMERA& cam);

// Writes model id, name and flags of the context's serial number; 0, or 21 (flags cleared).
[[nodiscard]] int32_t zaIdentifyDevice(_CAMERA* cam);
// The model id of a serial number, 0 when unknown.
uint32_t zaGetModelIDFromSn(uint32_t serialNumber);
