// The camera context's words of the camera's own files (its profile and bad-pixel list kept in
// the camera). Plain shared data.
#pragma once

#include <cstdint>

struct CameraFileWords {
    uint32_t profileApplied;     // a list from the EEPROM or the camera's own profile file was applied
    uint32_t hasFlashFileSystem; // set by the hardware initialisation of families whose cameras have one
};
static_assert(sizeof(CameraFileWords) == 8);
