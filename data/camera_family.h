// The camera families as the library numbers them: the value hardware initialisation stores in
// the camera context, zaGetModelFamily reports and the high-level state keeps. Every layer
// uses this one numbering; the catalogue gives each model code's (model_catalogue.h).
#pragma once

#include <cstdint>

enum FAMILY : int32_t {
    FAMILY_ZA = 0,   // interline CCD cameras on IEEE 1394 (the za family)
    FAMILY_ZF = 1,   // cooled CCD cameras on IEEE 1394 (the zf, zb and zj families)
    FAMILY_ZE = 2,   // USB 2.0 CMOS cameras
    FAMILY_ZD = 3,   // PCI Express CMOS cameras
    FAMILY_NONE = 4, // the device table's virtual-camera entries
    FAMILY_ZG = 5,   // USB 3.0 CMOS cameras and the virtual camera
    FAMILY_ZC = 6,   // USB 3.0 CCD cameras: never stored; some calls still test for it
};
