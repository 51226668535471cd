// The user id and the factory record in the USB 3.0 camera's I2C EEPROM.
#include <algorithm>
#include <cstring>

#include "device/camera_context.h"
#include "device/context_use.h"
#include "families/zg/zg_extensions.h"
#include "families/zg/zg_usb30_record.h"
#include "transport/usb30/usb30_i2c.h"
#include "transport/usb30/usb30_protocol.h"
#include "w5api/w5status.h"

namespace {

constexpr uint16_t kTwoAddressBytes = 2;
constexpr uint16_t kFactoryAddress = 8;
constexpr size_t kTextBytes = 256; // of each factory text
constexpr const char* kNotSet = "Not set";

#pragma pack(push, 1)
struct FactoryRecord {
    uint8_t unused[20];
    uint32_t number;
    char text[kTextBytes]; // first byte 0xFF: not set
    uint8_t unused2[24];
};
#pragma pack(pop)
static_assert(sizeof(FactoryRecord) == 304 && offsetof(FactoryRecord, text) == 24);

void SetNotSet(char* const (&texts)[4]) {
    for (char* t : texts) std::strcpy(t, kNotSet);
}

} // namespace

// *length: the caller's buffer size in, the text's length out. The text and its zero fill
// (up to the record's 56 characters) stop at the buffer's size: a shorter buffer gets the
// text's start, as the instance-path getters give it, and the whole length tells that it was
// cut. All 56 characters may be in use: no terminator then, the length tells.
int32_t zg_GetDeviceUserID(DeviceHandle* h, char* buffer, uint32_t* length) {
    if (buffer == nullptr || length == nullptr) return ZA_ERR_INVALID_ARGUMENT;
    Usb30Device* d = ZgUsb30(h);
    if (d == nullptr) return ZA_ERR_NOT_SUPPORTED;
    usb30::UserIdRecord record{};
    if (u3ReadI2C(*d, usb30::kI2cEeprom, usb30::kUserIdAddress, kTwoAddressBytes, reinterpret_cast<uint8_t*>(&record),
                  sizeof record))
        return ZA_ERR_READ;
    // A camera whose user id was never written holds an erased record: it has none, which is
    // an empty id, not an invalid record.
    const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
    const bool erased = std::all_of(bytes, bytes + sizeof record, [](uint8_t b) { return b == 0xFF; });
    if (!erased && (record.magic != usb30::kUserIdMagic || record.version != 1)) return ZA_ERR_INVALID_RECORD;
    const size_t n = erased ? 0 : strnlen(record.text, sizeof record.text);
    const size_t room = std::min<size_t>(*length, sizeof record.text);
    std::memset(buffer, 0, room);
    std::memcpy(buffer, record.text, std::min(n, room));
    *length = uint32_t(n);
    return ZA_OK;
}

int32_t zg_SetDeviceUserID(DeviceHandle* h, const char* text) {
    if (text == nullptr) return ZA_ERR_INVALID_ARGUMENT;
    usb30::UserIdRecord record{};
    const size_t n = strnlen(text, sizeof record.text + 1);
    if (n > sizeof record.text) return ZA_ERR_INVALID_ARGUMENT;
    Usb30Device* d = ZgUsb30(h);
    if (d == nullptr) return ZA_ERR_NOT_SUPPORTED;
    record.magic = usb30::kUserIdMagic;
    record.version = 1;
    record.size = sizeof record;
    std::memcpy(record.text, text, n);
    return u3WriteI2C(*d, usb30::kI2cEeprom, usb30::kUserIdAddress, kTwoAddressBytes,
                      reinterpret_cast<const uint8_t*>(&record), sizeof record)
               ? ZA_ERR_WRITE
               : ZA_OK;
}

int32_t zg_GetFactoryInfo(DeviceHandle* h, char* text1, char* text2, char* text3, char* text4, uint32_t* number) {
    char* const texts[4] = {text1, text2, text3, text4};
    const ContextUse use(h);
    _CAMERA* cam = use.cam;
    if (cam == nullptr) return ZA_ERR_NO_CONTEXT;
    int32_t result = ZA_OK;
    if (cam->flash.flashSize == 0) {
        if (h->ops.zaDetectEEPROMsize == nullptr) {
            SetNotSet(texts);
            *number = 0;
            return ZA_ERR_NOT_SUPPORTED;
        }
        result = h->ops.zaDetectEEPROMsize(h);
    }
    SetNotSet(texts);
    Usb30Device* d = ZgUsb30(h);
    if (d == nullptr) return ZA_ERR_NOT_SUPPORTED;
    FactoryRecord record;
    if (u3ReadI2C(*d, usb30::kI2cEeprom, kFactoryAddress, kTwoAddressBytes, reinterpret_cast<uint8_t*>(&record),
                  sizeof record))
        return result;
    // The camera's text may fill all 256 bytes; the caller's copy always ends in a terminator.
    if (uint8_t(record.text[0]) != 0xFF) {
        const size_t n = strnlen(record.text, kTextBytes - 1);
        std::memset(text4, 0, kTextBytes);
        std::memcpy(text4, record.text, n);
    }
    *number = record.number;
    return result;
}
