// The zd cameras' FPGA registers (byte offsets of 32-bit registers) and their access through
// the handle's PCI Express bus record. A handle without one (the virtual camera, which keeps
// the zd GPIO slots) answers every access as failed.
#pragma once

#include <cstdint>

#include "device/device_handle.h"

enum : uint32_t {
    kZdRegControl = 40,       // 0xFFFEFFAF at initialisation
    kZdRegInterrupts = 44,    // 0 at initialisation
    kZdRegTrigger = 56,       // software trigger: write 1
    kZdRegRateSelect = 80,    // bit 0 set below 200 frames per second
    kZdRegLutEnable = 100,
    kZdRegIo = 176,           // read: bit 20 busy, bits 16-19 inputs; write: bits 4-7 outputs
    kZdRegLed = 184,
    kZdRegDebounceTime = 192, // T0 bits 0-12, T1 bits 16-28
    kZdRegDebounce = 196,     // enable bit n, polarity bit n + 4, for input n
};
inline constexpr uint32_t kZdBusy = 1u << 20;
inline constexpr uint8_t kZdTemperatureSensor = 73; // I2C device of the board's thermometer

inline bool ZdRead(DeviceHandle* h, uint32_t reg, uint32_t& value) {
    return h->pcieBus.regReadDWORD != nullptr && h->pcieBus.regReadDWORD(h, reg, &value) != 0;
}
inline bool ZdWrite(DeviceHandle* h, uint32_t reg, uint32_t value) {
    return h->pcieBus.regWriteDWORD != nullptr && h->pcieBus.regWriteDWORD(h, reg, value) != 0;
}
