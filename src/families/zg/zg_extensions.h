// The USB 3.0 CMOS family's extensions, calibration profile in the camera's SPI flash, user id
// and factory information.
#pragma once

#include <cstdint>

#include "w5api/w5export.h"

struct DeviceHandle;
struct _CAMERA;

// Extensions: 0, 11 for an identifier zg does not answer in that direction, 12 for a register
// extension without a USB 3.0 camera, 45 for a dark offset while not acquiring, or the SPI
// access's result.
int32_t zg_SetExtention(DeviceHandle* h, _CAMERA* cam, uint32_t id, uint32_t value);
int32_t zg_GetExtention(DeviceHandle* h, _CAMERA* cam, uint32_t id, uint32_t* value);
int32_t zg_SetExtentionDouble(DeviceHandle* h, _CAMERA* cam, uint32_t id, double value);
int32_t zg_GetExtentionDouble(DeviceHandle* h, _CAMERA* cam, uint32_t id, double* value);

// Reads the calibration profile from the camera's flash into the context (the text is not
// used). 0; 20 without context; 2 when a flash read failed (the walk goes on where it can);
// 34 for a malformed record sequence (the values read before it stay); 12 without a USB 3.0
// camera.
int32_t zg_ParseProfileNFFS(DeviceHandle* h, char* text);
// Appends the calibration state as text to the caller's text and rewrites the flash profile,
// ending its records with erased bytes. 0; 15 without memory for the sector copy; 2 when the
// sector cannot be read (the flash is left untouched); 3 when the erase or the write fails;
// 12 without a USB 3.0 camera.
int32_t zg_CreateProfile(DeviceHandle* h, _CAMERA* cam, char* text);

// The user id of the camera's EEPROM: at most 56 characters. Get: 0, 34 for a record of
// another magic or version, 11 for null arguments. Set: 11 for a longer text, else the write's
// result.
int32_t zg_GetDeviceUserID(DeviceHandle* h, char* buffer, uint32_t* length);
int32_t zg_SetDeviceUserID(DeviceHandle* h, const char* text);

// Factory information: texts of at least 256 bytes ("Not set" unless the camera has one; the
// fourth carries the factory record's text) and the factory number. 0, 20 without context, 12
// without flash access, or the flash size detection's result.
int32_t zg_GetFactoryInfo(DeviceHandle* h, char* text1, char* text2, char* text3, char* text4, uint32_t* number);
