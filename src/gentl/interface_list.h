// The four interfaces of the system module and the device list of an interface.
#pragma once

#include <cstdint>

#include "gentl/gentl_records.h"

namespace gentl {

inline constexpr uint32_t kInterfaceCount = 4;

// The id text of interface `index` (0 "IIDC", 1 "UVC", 2 "Custom", 3 "USB3"), null beyond.
const char* InterfaceId(uint32_t index);
bool IsInterfaceId(const char* id);
// The INTERFACE_INFO_* answer for an id text; an empty text where there is none.
const char* InterfaceInfoText(const char* id, int32_t command);

// The listed device whose ID text is `id`, or null.
DeviceRecord* FindDevice(InterfaceRecord& iface, const char* id);

// Closes the camera behind a listed device, if open, and frees the record with its ports.
void DropDevice(DeviceRecord* device);

} // namespace gentl
