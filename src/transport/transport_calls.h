// Calls over the transport function table of a device handle (device/transport_table.h).
#pragma once

#include <cstdint>

#include "device/transport_table.h"

// Reads an emulated register through the handle's table; 12 when the transport has no reader.
[[nodiscard]] int32_t TransportReadQlet(DeviceHandle* h, uint32_t address, uint32_t* value);
