// The port record of a module: created with the module, serving one embedded description.
#pragma once

#include <cstdint>

#include "gentl/gentl_records.h"

namespace gentl {

// Embedded description objects.
inline constexpr uint32_t kRemoteDeviceXml = 117;
inline constexpr uint32_t kSystemXml = 118;
inline constexpr uint32_t kInterfaceXml = 119;
inline constexpr uint32_t kDeviceXml = 120;
inline constexpr uint32_t kStreamXml = 121;

struct PortValues {
    const char* id;
    const char* vendor;
    const char* model;
    const char* tlType;
    const char* module; // also the port name
};

// A zero-filled port with the common flags and versions, its texts from `values`; the served
// text is not set yet. Null when memory cannot be had.
PortRecord* NewPort(void* owner, const PortValues& values);

// A port serving the whole embedded object `objectId` under the URL's file name.
PortRecord* NewModulePort(void* owner, const PortValues& values, uint32_t objectId, const char* fileName);

// Serves `length` bytes at `xml` (inside the port's data object) under the URL's file name.
void ServeXml(PortRecord& port, const char* xml, uint32_t length, const char* fileName);

void FreePort(PortRecord* port);

} // namespace gentl
