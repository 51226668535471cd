// The FPGA's 16-bit registers of a zg camera (its device record: zg_usb30_record.h).
#pragma once

#include <cstdint>

struct Usb30Device;

namespace zg {

// FPGA registers the family writes itself.
inline constexpr uint32_t kRegDeviceState = 2;
inline constexpr uint32_t kRegTrigger = 4; // 1: one software trigger pulse; 2 / 0: trigger level
inline constexpr uint32_t kRegLed = 7;
inline constexpr uint32_t kRegFpgaType = 127;

// 0 on success, 1 on failure (value untouched).
[[nodiscard]] int ReadFpga(Usb30Device& d, uint32_t reg, uint16_t& value);
[[nodiscard]] int WriteFpga(Usb30Device& d, uint32_t reg, uint16_t value);

} // namespace zg
