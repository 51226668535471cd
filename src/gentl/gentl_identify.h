// What the producer tells of a camera from its device number alone (model, interface, colour
// filter), and the PFNC pixel format codes of the high-level image formats.
#pragma once

#include <cstdint>

#include "gentl/gentl_records.h"

namespace gentl {

// Mosaic codes: the colour of the first two pixels of the first line.
enum Mosaic : int32_t {
    kMosaicUnknown = 0,
    kMosaicMono = 1,
    kMosaicRG = 2,
    kMosaicBG = 3,
    kMosaicGR = 4,
    kMosaicGB = 5,
};

// The model name and the id of the interface that lists the camera; "UNKNOWN MODE" and
// "UNKNOWN INTERFACE" for a device number of no known model.
void gentl_identify(uint32_t deviceNumber, Text& model, Text& interfaceId);
int32_t gentl_mosaic(uint32_t deviceNumber);

// PFNC codes.
enum : uint32_t {
    kPfncMono8 = 0x01080001,
    kPfncMono10 = 0x01100003,
    kPfncMono12 = 0x01100005,
    kPfncMono14 = 0x01100025,
    kPfncBayerGR8 = 0x01080008,
    kPfncBayerRG8 = 0x01080009,
    kPfncBayerGB8 = 0x0108000A,
    kPfncBayerBG8 = 0x0108000B,
    kPfncBayerGR10 = 0x0110000C,
    kPfncBayerRG10 = 0x0110000D,
    kPfncBayerGB10 = 0x0110000E,
    kPfncBayerBG10 = 0x0110000F,
    kPfncBayerGR12 = 0x01100010,
    kPfncBayerRG12 = 0x01100011,
    kPfncBayerGB12 = 0x01100012,
    kPfncBayerBG12 = 0x01100013,
    kPfncBGR8 = 0x02180015,
    kPfncBGRa8 = 0x02200017,
    kPfncRGB8_Planar = 0x02180021,
};

// The pixel format a buffer filled with an image of `format` carries; `current` where the
// depth names none.
uint64_t DeliveredPixelFormat(int32_t format, int32_t dataBits, int32_t mosaic, uint64_t current);

// The PixelFormat register's value for the camera's "imgdataformat": 0 with *pfnc written,
// 0 with nothing written (raw 16-bit data of a depth without a code), or 101 for a format
// outside the seven.
int32_t PixelFormatOfSetting(int32_t format, int32_t dataBits, int32_t mosaic, uint32_t* pfnc);

// The bit depth and "imgdataformat" a written PixelFormat selects: 0, or 101 for a code the
// producer does not deliver.
int32_t SettingOfPixelFormat(uint32_t pfnc, int32_t* dataBits, int32_t* format);

} // namespace gentl
