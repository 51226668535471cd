/*
 * Turns the zj camera's register operations into transport calls. Block transfers OR a window base
 * from the zj constants into the address and go out raw under one high word, while AFE words, bits
 * and fields reuse the zf command writers. No state is kept here, and the status of the underlying
 * call is handed back unchanged.
 */
#include "families/zj/zj_registers.h"

#include "device/device_handle.h"
#include "families/zf/zf_registers.h"
#include "families/zf/zf_slots.h"

namespace {

int32_t Write(DeviceHandle* h, uint32_t address, uint32_t length, const void* buffer) {
    // The transport sends the bytes as they are; it takes them through a mutable pointer.
    return h->ops.zaWriteBlockRaw(h, zf::kRawHigh, address, length, const_cast<void*>(buffer));
}

} // namespace

int32_t xAFE_Write(DeviceHandle* h, const uint8_t word[5]) {
    return zf_AFE_Write(h, nullptr, word);
}

int32_t xBit_Write(DeviceHandle* h, uint32_t bit, uint32_t value) {
    return zf::WriteBitCommand(h, uint8_t(bit), (value & 1) != 0);
}

int32_t xB4_Write(DeviceHandle* h, uint32_t field, uint32_t value) {
    // Field 2 with value 5 gives 0x05 | 0x10 | 0x40 = 0x55.
    return zf::WriteCommandByte(h, uint8_t((value & 0x0F) | 0x10 | (field << 5)));
}

int32_t xM51_Read(DeviceHandle* h, uint32_t address, uint32_t length, void* buffer) {
    return h->ops.zaReadBlockRaw(h, zf::kRawHigh, zj::kM51 | address, length, buffer);
}

int32_t xM51_Write(DeviceHandle* h, uint32_t address, uint32_t length, const void* buffer) {
    return Write(h, zj::kM51 | address, length, buffer);
}

int32_t xX51_Write(DeviceHandle* h, uint32_t address, uint32_t length, const void* buffer) {
    return Write(h, zj::kX51 | address, length, buffer);
}

int32_t xFRAM_Write(DeviceHandle* h, uint32_t page, uint32_t offset, uint32_t length, const void* buffer) {
    // Page 6 at offset 0x80 gives 0x860080; an offset of 0x10000 or more would run into the page
    // bits.
    return Write(h, (page << 16) | zj::kFram | offset, length, buffer);
}

int32_t xFR18_Write(DeviceHandle* h, uint32_t page, uint32_t offset, uint32_t length, const void* buffer) {
    return Write(h, (page << 16) | zj::kFr18 | offset, length, buffer);
}
