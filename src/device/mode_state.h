// The mode state (tXMODE, published with the field header in w5api/za_field.h): everything
// one mode change put in force. The camera stamps every packet with the mode-ring entry of the
// state it was taken with, and each field header carries a copy, so the state lives in the
// shared camera context (the mode ring) and in the field headers.
#pragma once

#include <cstdint>

#include "device/mode_record.h"

inline constexpr int32_t kEmptyModeEntry = -1;
