// The family function table of one camera in one process. Each process builds its own
// from the family value in the camera context, so no process ever calls through
// another's pointers. Only the slots that the calls built so far use are listed; the
// family framework adds the rest.
#pragma once

#include <cstdint>

struct DeviceHandle;
struct _CAMERA;

// Family values stored in the camera context.
enum FamilyValue : int32_t {
    kFamilyZa = 0,
    kFamilyZf = 1, // also zb and zj
    kFamilyZe = 2,
    kFamilyZd = 3,
    kFamilyZg = 5,
};

struct FamilyFunctionTable {
    int32_t (*LoadTG)(DeviceHandle* h, _CAMERA* cam); // polled by the camera status thread
    int32_t (*Cooler)(DeviceHandle* h, _CAMERA* cam); // polled by the camera status thread
    int32_t (*GetExtention)(DeviceHandle* h, _CAMERA* cam, uint32_t id, uint32_t* value);
    int32_t (*ReadReg)(DeviceHandle* h, _CAMERA* cam, uint32_t address, uint32_t* value);
    int32_t (*GetDeviceUserID)(DeviceHandle* h, char* buffer, uint32_t* length);
    int32_t (*SetDeviceUserID)(DeviceHandle* h, const char* text);
};
