/*
 * Forwards a register read to the handle's table; h is dereferenced unchecked, so it must not be
 * null.
 */
#include "transport/transport_calls.h"

#include "device/device_handle.h"
#include "w5api/w5status.h"

int32_t TransportReadQlet(DeviceHandle* h, uint32_t address, uint32_t* value) {
    if (h->ops.zaReadQlet == nullptr) return ZA_ERR_NOT_SUPPORTED;
    return h->ops.zaReadQlet(h, address, value);
}
