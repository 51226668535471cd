// The camera model catalogue: our own table of the cameras the library knows. One model
// for every family, sensor and bus the library drives, and the virtual camera's model.
// See data/README.md for how to add a model.
#pragma once

#include <cstdint>

#include "camera_family.h"

namespace w5data {

// Four ASCII characters packed little-endian, as register 0x4830 reports them.
constexpr uint32_t ModelCode(const char (&code)[5]) {
    return uint32_t(uint8_t(code[0])) | uint32_t(uint8_t(code[1])) << 8 | uint32_t(uint8_t(code[2])) << 16 |
           uint32_t(uint8_t(code[3])) << 24;
}

// The bits of a serial number that name its model; the rest number the individual camera.
inline constexpr uint32_t kModelKeyMask = 0x000F00FF;

enum class Bus : uint8_t { Ieee1394, Usb20, Usb30, Pcie };
// The family filler that builds the family function table of a model code's cameras. The
// cooled CCD cameras share one family value but have three fillers (zf, zb and zj).
enum class Filler : uint8_t { Zf, Zb, Zj, Za, Ze, Zd, Zg };
enum class Sensor : uint8_t {
    Ccd,
    MT9P031,
    MT9J003,
    MT9V034,
    VITA1300,
    EV76C560,
    EV76C570,
    CMV2000,
    CMV4000,
    CMV300
};

// A model code: what register 0x4830 reports, the filler and family value of its cameras, the
// sensor behind it, and the resource id of its embedded profile (data/CMakeLists.txt).
// Hardware initialisation looks for "<code>.TM" in the module directory first.
struct ModelCodeRow {
    uint32_t code;
    Bus bus;
    Filler filler;
    FAMILY family; // stored in the context by hardware initialisation
    Sensor sensor;
    uint32_t profileId; // 0: chosen by the USB device release (kUsb20Profiles)
};

// The profiles of the USB 2.0 cameras, chosen by the camera's USB device release: even
// before the controller runs its firmware (the profile carries it), odd once it does; 0xA001
// is a bare controller.
struct ReleaseProfileRow {
    uint16_t release;
    const char* fileName; // in the module directory
    uint32_t profileId;
};
inline constexpr ReleaseProfileRow kUsb20Profiles[] = {
    {7, "ZE_MT9J003.TM", 128},
    {5, "ZEK3.TM", 103},
    {3, "ZEK1.TM", 101},
    {6, "ZE_MT9J003.TM", 128},
    {4, "ZEK3.TM", 103},
    {2, "ZEK1.TM", 101},
    {0xA001, "ZEK3.TM", 103},
};

// A model, found by the key of its serial numbers.
struct ModelRow {
    uint32_t key; // serial number AND kModelKeyMask
    uint32_t modelId;
    const char* name; // at most 15 characters
    bool color;
    bool cooled;
    uint32_t code; // its model code
};

inline constexpr ModelCodeRow kModelCodes[] = {
    {ModelCode("F1ZF"), Bus::Ieee1394, Filler::Zf, FAMILY_ZF, Sensor::Ccd, 4},
    {ModelCode("F1ZB"), Bus::Ieee1394, Filler::Zb, FAMILY_ZF, Sensor::Ccd, 5},
    {ModelCode("F1ZJ"), Bus::Ieee1394, Filler::Zj, FAMILY_ZF, Sensor::Ccd, 6},
    {ModelCode("F1ZA"), Bus::Ieee1394, Filler::Za, FAMILY_ZA, Sensor::Ccd, 113},
    {ModelCode("U2P5"), Bus::Usb20, Filler::Ze, FAMILY_ZE, Sensor::MT9P031, 0},
    {ModelCode("U2J3"), Bus::Usb20, Filler::Ze, FAMILY_ZE, Sensor::MT9J003, 0},
    {ModelCode("PXP5"), Bus::Pcie, Filler::Zd, FAMILY_ZD, Sensor::MT9P031, 114},
    {ModelCode("PXE5"), Bus::Pcie, Filler::Zd, FAMILY_ZD, Sensor::EV76C560, 115},
    {ModelCode("PXV3"), Bus::Pcie, Filler::Zd, FAMILY_ZD, Sensor::MT9V034, 116},
    {ModelCode("U3V1"), Bus::Usb30, Filler::Zg, FAMILY_ZG, Sensor::VITA1300, 133},
    {ModelCode("U3E5"), Bus::Usb30, Filler::Zg, FAMILY_ZG, Sensor::EV76C560, 127},
    {ModelCode("U3E7"), Bus::Usb30, Filler::Zg, FAMILY_ZG, Sensor::EV76C570, 135},
    {ModelCode("U3C2"), Bus::Usb30, Filler::Zg, FAMILY_ZG, Sensor::CMV2000, 130},
    {ModelCode("U3C4"), Bus::Usb30, Filler::Zg, FAMILY_ZG, Sensor::CMV4000, 129},
    {ModelCode("U3C3"), Bus::Usb30, Filler::Zg, FAMILY_ZG, Sensor::CMV300, 131},
};

// The model codes whose cameras run their own cooler from a cooling-parameter file: "<code>.tng"
// in the module directory, or the camera's copy on its flash file system.
inline constexpr uint32_t kCoolingParameterModels[] = {ModelCode("F1ZB"), ModelCode("F1ZJ")};

// The FPGA type codes of the USB 3.0 camera line's two FPGA builds: two ASCII letters, the
// first in the high byte, as FPGA register 127 reports them.
constexpr uint16_t FpgaTypeCode(const char (&code)[3]) {
    return uint16_t(uint8_t(code[0]) << 8 | uint8_t(code[1]));
}
inline constexpr uint16_t kUsb30FpgaTypes[] = {FpgaTypeCode("GM"), FpgaTypeCode("GC")};

inline constexpr ModelRow kModels[] = {
    {0x00010011, 11, "W5-F1-ZF10C", false, true, ModelCode("F1ZF")},
    {0x00010012, 12, "W5-F1-ZB10C", false, true, ModelCode("F1ZB")},
    {0x00010013, 13, "W5-F1-ZJ10C", true, true, ModelCode("F1ZJ")},
    {0x00010014, 14, "W5-F1-ZA10", false, false, ModelCode("F1ZA")},
    {0x00020021, 21, "W5-U2-P5M", false, false, ModelCode("U2P5")},
    {0x00020022, 22, "W5-U2-J3C", true, false, ModelCode("U2J3")},
    {0x00030031, 31, "W5-PX-P5M", false, false, ModelCode("PXP5")},
    {0x00030032, 32, "W5-PX-E5M", false, false, ModelCode("PXE5")},
    {0x00030033, 33, "W5-PX-V3M", false, false, ModelCode("PXV3")},
    {0x00040041, 41, "W5-U3-V1M", false, false, ModelCode("U3V1")},
    {0x00040042, 42, "W5-U3-E5M", false, false, ModelCode("U3E5")},
    {0x00040043, 42, "W5-U3-E5C", true, false, ModelCode("U3E5")},
    {0x00040044, 44, "W5-U3-E7M", false, false, ModelCode("U3E7")},
    {0x00040045, 45, "W5-U3-C2C", true, false, ModelCode("U3C2")},
    {0x00040046, 46, "W5-U3-C4M", false, false, ModelCode("U3C4")},
    {0x00040047, 47, "W5-U3-C3M", false, false, ModelCode("U3C3")},
    // The virtual camera: serial number 81, a USB 3.0 EV76C560 camera without hardware.
    {0x00000051, 51, "VK041XT-R5", false, false, ModelCode("U3E5")},
};

// The ICC profile of each colour camera's model code, a file in the module directory's
// "ICCProfiles/" folder; models without one have no default input profile.
struct ColourProfileRow {
    uint32_t code;
    const char* fileName;
};
inline constexpr ColourProfileRow kColourProfiles[] = {
    {ModelCode("F1ZJ"), "F1ZJ.icc"},
    {ModelCode("U2J3"), "U2J3.icc"},
    {ModelCode("U3E5"), "U3E5.icc"},
    {ModelCode("U3C2"), "U3C2.icc"},
};

// The VITA1300 streams no slower than this many Mbit/s for each 8 bits of a sample: below it
// its clock and row overhead cannot stretch a row further. Its driver refuses a lower limit,
// and the bandwidth parameter publishes it as its minimum.
inline constexpr uint32_t kVita1300LeastMbitPer8Bits = 407;

// The virtual camera's serial number and model code.
inline constexpr uint32_t kVirtualSerialNumber = 81;
inline constexpr uint32_t kVirtualModelCode = ModelCode("U3E5");

} // namespace w5data
