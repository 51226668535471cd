// Programming the auxiliary microcontrollers behind a USB 3.0 camera's controller: one on
// the Silicon Labs C2 interface and an STM32F4. Each operation is one request sequence under
// the transport lock; 0 for success, 1 for failure. `start` non-zero sends the "enter
// programming access" request first.
#pragma once

#include <cstdint>

struct Usb30Device;

int ReadC2I(Usb30Device& d, uint32_t address, uint8_t* buffer, uint32_t length, int start);
int WriteC2I(Usb30Device& d, uint32_t address, const uint8_t* data, uint32_t length, int start);
int SectorEraseC2I(Usb30Device& d, uint32_t sector);
int PageEraseSTM32F4XX(Usb30Device& d, uint32_t address, int start);
int GlobalEraseSTM32F4XX(Usb30Device& d);
int ResetStartSTM32F4XX(Usb30Device& d);
int WriteSTM32F4XX(Usb30Device& d, uint32_t address, const uint8_t* data, uint32_t length, int start);
int ReadSTM32F4XX(Usb30Device& d, uint32_t address, uint8_t* buffer, uint32_t length, int start);
