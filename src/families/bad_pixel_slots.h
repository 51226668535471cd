// The families' bad-pixel slots: correction of the current frame by each family's placement
// rule, the list text of the USB 2.0 CMOS family, and the two ways a camera stores its list
// (a text file on its flash file system, or packed into the EEPROM of a USB 2.0 CMOS camera).
// The image layer does the parsing and the correction itself (image/bad_pixel_list.h).
#pragma once

#include <cstdint>

struct DeviceHandle;
struct FamilyRuntime;
struct _CAMERA;
struct BADPIXELSTATISTICS;

// The camera's own list in this process; null for a handle without a camera.
BADPIXELSTATISTICS* CameraBadPixels(DeviceHandle* h);
// Frees the entries of the camera's own list (the camera leaves this process).
void ReleaseCameraBadPixels(FamilyRuntime& runtime);

// Slot CorrectBadPixels: the listed pixels of the current frame (list null: the camera's own)
// replaced by the mean of their correction pixels. 0; 20 without context; 11 without list
// entries, frame or frame data.
[[nodiscard]] int32_t za_CorrectBadPixels(DeviceHandle* h, BADPIXELSTATISTICS* list);
[[nodiscard]] int32_t zf_CorrectBadPixels(DeviceHandle* h, BADPIXELSTATISTICS* list);
[[nodiscard]] int32_t ze_CorrectBadPixels(DeviceHandle* h, BADPIXELSTATISTICS* list);
[[nodiscard]] int32_t zg_CorrectBadPixels(DeviceHandle* h, BADPIXELSTATISTICS* list);

// Slot CreateBadPixelsList: the camera's list as text, appended to the string in out (size
// bytes in all). 0; 30 when the text does not fit.
[[nodiscard]] int32_t ze_CreateBadPixelsList(DeviceHandle* h, _CAMERA* cam, char* out, uint32_t size,
                                             const char* sensor, uint32_t serial);
// Slot CreateBadPixelsList of the CCD families: the header names the sensor's maker ("Kodak"
// for KAI-, "SONY" for ICX- sensors, any case) and the serial number in decimal. 0; 30 for
// another sensor (nothing appended) or a text that does not fit; 11 for a null argument.
[[nodiscard]] int32_t zf_CreateBadPixelsList(DeviceHandle* h, _CAMERA* cam, char* out, uint32_t size,
                                             const char* sensor, uint32_t serial);
// The za family's slot: its cameras' list is the same CCD text.
[[nodiscard]] int32_t za_CreateBadPixelsList(DeviceHandle* h, _CAMERA* cam, char* out, uint32_t size,
                                             const char* sensor, uint32_t serial);

// Slot SaveBadPixelsList, flash file system: the list text as "bad_pixel_list.txt" of volume
// "zaf1". 0; 33 flash file system unusable; 21 unknown sensor; 12 no list writer; 15 no memory;
// 30 list text too long; 40 host copy or flash file failed.
[[nodiscard]] int32_t za_SaveBadPixelsList(DeviceHandle* h, _CAMERA* cam);
// Slot SaveBadPixelsList, EEPROM: the list's points packed 23 bits each behind a 16-bit count
// at EEPROM address 256, cut to what the EEPROM holds. 0; 3 on the first failed write (the
// EEPROM stays partly written); 12 unknown EEPROM size; 11 a point beyond 12-bit x or 11-bit y.
[[nodiscard]] int32_t ze_SaveBadPixelsList(DeviceHandle* h, _CAMERA* cam);
// Slot GetMaxBPLSize: the number of points the EEPROM holds, less two.
[[nodiscard]] int32_t ze_GetMaxBPLSize(DeviceHandle* h);
// Slot ParseBadPixelsListNFFS: the EEPROM list as list text into text (size bytes). 0; 12
// unknown EEPROM size; 30 a count of 0 or of 16384 and more, or a text too long; 2 a failed read.
[[nodiscard]] int32_t ze_ParseBadPixelsListNFFS(DeviceHandle* h, _CAMERA* cam, char* text, uint32_t size);

// Points an EEPROM of `bytes` bytes holds behind the count: (8 bytes - 2064) / 23, below the
// count 16384 that the reader refuses.
uint32_t EepromListCapacity(uint32_t bytes);
