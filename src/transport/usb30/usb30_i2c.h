// I2C access through a USB 3.0 camera's controller (its EEPROM, temperature sensor).
// Both return 0 for success and 1 for failure and hold the transport lock per request.
#pragma once

#include <cstdint>

struct Usb30Device;

// Sleeps 10 ms per data byte after a successful request: the EEPROM's write time.
int u3WriteI2C(Usb30Device& d, uint8_t device, uint16_t address, uint16_t addressBytes, const uint8_t* data,
               int length);
int u3ReadI2C(Usb30Device& d, uint8_t device, uint16_t address, uint16_t addressBytes, uint8_t* buffer,
              int length);
