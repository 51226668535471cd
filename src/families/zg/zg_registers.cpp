#include "families/zg/zg_registers.h"

#include "transport/usb30/usb30_spi.h"

namespace zg {

namespace {
constexpr int kFpgaFraming = 0; // FPGA registers have one framing; the argument is not read
constexpr int kRegisterBytes = 2;
} // namespace

int ReadFpga(Usb30Device& d, uint32_t reg, uint16_t& value) {
    uint8_t bytes[kRegisterBytes] = {};
    if (ReadSPI(d, reg, bytes, kRegisterBytes, kSpiFpga, kFpgaFraming)) return 1;
    value = uint16_t(bytes[0] | bytes[1] << 8);
    return 0;
}

int WriteFpga(Usb30Device& d, uint32_t reg, uint16_t value) {
    const uint8_t bytes[kRegisterBytes] = {uint8_t(value), uint8_t(value >> 8)};
    return WriteSPI(d, reg, bytes, kRegisterBytes, kSpiFpga, kFpgaFraming);
}

} // namespace zg
