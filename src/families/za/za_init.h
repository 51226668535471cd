// Hardware initialisation of a za camera: the timing generator stopped, the profile parsed,
// the initial AFE programme, the timing generator's pattern RAM and directory loaded from the
// profile, the family's configuration values, and a full program reload armed.
#pragma once

#include <cstdint>

struct DeviceHandle;
struct _CAMERA;

inline constexpr uint32_t kZaImageWords = 512; // the pattern RAM
inline constexpr uint32_t kZaPatternBlockWords = 16;

// The family's InitHardware slot. text null: the AFE programme again and a full reload, the
// patterns and configuration kept. 0; the profile parser's 23 or 24; 22 for pattern rows
// beyond the directory or the pattern RAM or a name longer than 15 characters (nothing then
// reaches the pattern RAM).
[[nodiscard]] int32_t za_InitHardware(DeviceHandle* h, _CAMERA* cam, char* text);
