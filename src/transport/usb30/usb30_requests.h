// Vendor requests to a USB 3.0 camera, as control transfers or through the bulk tunnel.
// All return 0 for success and 1 for failure. `out` true means host to device; `lock`
// true holds the device's transport lock for the whole exchange (callers that hold it
// already pass false).
#pragma once

#include <cstdint>

struct Usb30Device;

// Through the tunnel when the camera took it at open, else as a control transfer.
int u3VrReq(Usb30Device& d, uint8_t bRequest, uint16_t wValue, uint16_t wIndex, void* data, int length,
            bool out, bool lock);
// A control transfer; with no data one zero byte is sent or read.
int u3VrReqControl(Usb30Device& d, uint8_t bRequest, uint16_t wValue, uint16_t wIndex, void* data, int length,
                   bool out, bool lock);
// A tunnel exchange in one direction.
int u3VrReqBulk(Usb30Device& d, uint8_t bRequest, uint16_t wValue, uint16_t wIndex, void* data, int length,
                bool out, bool lock);
// A tunnel exchange with data both ways; the answer is copied only when it fits inSize.
int u3VrReqBulkBid(Usb30Device& d, uint8_t bRequest, uint16_t wValue, uint16_t wIndex, const void* outData,
                   uint32_t outLength, void* in, int inSize, bool lock);
// Reads and drops whatever waits on the tunnel's answer endpoint (answers to commands of a
// process that died in the middle of an exchange); returns how many packets it dropped.
int u3DrainAnswers(Usb30Device& d);
