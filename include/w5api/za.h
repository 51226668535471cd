// Low-level camera interface: enumeration, open and close, identification.
// Every call returns a status code of w5status.h (0 success) unless noted.
#pragma once

#include "w5api/w5export.h"
#include "w5api/w5status.h"
#include "w5api/w5types.h"

// Name of the virtual camera model: only a count or an open that passes it finds that camera.
#define ZA_VIRTUAL_CAMERA_NAME "VK041XT-R5"

// Lengths of the instance path and user-id texts.
#define ZA_MAX_PATH 4096

// Colour-pipeline parameters, packed: the first double follows the first word directly.
#pragma pack(push, 4)
typedef struct ZAFILTER {
    int32_t outputKind;       // 0..2 colour, 3 grey
    double whiteBalance[3];   // red, green, blue gains
    double colorMatrix[4][4]; // row by row
    double sharpness;
    double luminanceGamma;
    double chromaGamma;
    int32_t outputBits; // bits per channel, 8 or 16
} ZAFILTER;
#pragma pack(pop)

// Information on the current field. The caller sets version and size; the library writes
// only the fields that both admit: mode index from version 1 and size 12, the window from
// version 2 and size 20, exposure and gain from version 3 and size 28, the last word from
// version 4 and size 32.
typedef struct FIELDINFO {
    uint16_t version;
    uint16_t size;
    uint32_t fieldNumber;
    uint32_t modeIndex;
    uint16_t windowX, windowY, windowWidth, windowHeight;
    uint32_t exposureUs;
    float gainDb; // above the mode's gain for the current gain index
    uint32_t lastWord;
} FIELDINFO;

// Enumeration, open and close.
W5API int32_t zaGetNumberDevices(const char* name, DWORD* count);
W5API int32_t zaGetNumberDevicesWithoutEnumeration(const char* name, DWORD* count);
W5API int32_t zaInitialize(const char* name, DWORD deviceId, HANDLE* handle);
W5API int32_t zaUninitialize(HANDLE handle);

// The device table of the last count, by index.
W5API int32_t zaGetDevice(DWORD index, DWORD* deviceId);
W5API int32_t zaGetDeviceInstancePathById(DWORD index, char* buffer, DWORD length);
W5API int32_t zaGetDeviceUserIDById(DWORD index, char* buffer, DWORD length);
// Transport number: 1 IEEE 1394, 2 USB 2.0, 3 PCI Express, 4 virtual, 5 USB 3.0.
W5API int32_t zaGetModelFamilyById(DWORD index, DWORD* transportNumber);

// Ownership probe: 1 for the handle -1, 52 when another live process owns the camera, else 0.
W5API int32_t zaCheckPrivileges(HANDLE handle);

// Identification, versions and user id.
W5API int32_t zaGetDLLVersion(DWORD* version);
W5API int32_t zaGetSYSVersion(HANDLE handle, DWORD* version);
W5API int32_t zaGetFWVersion(HANDLE handle, DWORD* version);
W5API int32_t zaGetModelName(HANDLE handle, DWORD* modelCode);
W5API int32_t zaGetHWN2(HANDLE handle, DWORD* hardwareNumber);
W5API int32_t zaGetSerialNumber(HANDLE handle, DWORD* serialNumber);
W5API int32_t zaGetDeviceInstancePath(HANDLE handle, char* buffer, DWORD length);
W5API int32_t zaGetVersion(HANDLE handle, DWORD type, DWORD* version);
W5API int32_t zaGetDeviceName(HANDLE handle, char* buffer, DWORD size);
W5API int32_t zaGetDeviceNameBySerialNumber(DWORD serialNumber, char* buffer, DWORD size);
W5API int32_t zaGetModelFamily(HANDLE handle, DWORD* family);
W5API int32_t zaGetDeviceUserID(HANDLE handle, char* buffer, DWORD* length);
W5API int32_t zaSetDeviceUserID(HANDLE handle, const char* text);
W5API int32_t zaReadReg(HANDLE handle, DWORD address, DWORD* value);
// 0 while the device is present, nonzero when it is gone.
W5API int32_t zaIsDeviceExist(HANDLE handle);
