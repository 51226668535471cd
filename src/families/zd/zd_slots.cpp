/*
 * Brings up the camera through its FPGA registers and driver defaults, then serves the small
 * requests of the family table. Most slots either keep a value in the camera context, where a
 * later mode request or the acquisition worker picks it up, or access a register through ZdRead
 * and ZdWrite. Sensor-specific work is handed to the handle's sensor operations, which may lack an
 * entry. Initialisation comes first, since it enables the sensor, fills in the defaults and queues
 * the first mode. Some extensions work in pairs: one call selects an input or register, the next
 * acts on it.
 */
#include "families/zd/zd_slots.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "device/camera_context.h"
#include "device/context_use.h"
#include "device/dev_link.h"
#include "device/device_handle.h"
#include "families/family_runtime.h"
#include "families/zd/zd_registers.h"
#include "platform/config_keys.h"
#include "platform/pal.h"
#include "platform/trace.h"
#include "w5api/w5status.h"

namespace {

// The 20 reads have 19 pauses between them, so a camera that stays busy holds the caller for at
// least 190 ms.
constexpr uint32_t kTriggerPolls = 20, kTriggerPollMs = 10;
constexpr uint32_t kLeds = 2;
constexpr uint32_t kMinBufferBytes = 32768000, kBufferReserve = 12288000;
// Byte offsets inside the factory block: the four-byte number at 276 ends where the text starts at
// 280, and the text area ends at 536.
constexpr uint32_t kFactoryBlock = 4096, kFactoryNumberAt = 276, kFactoryTextAt = 280, kFactoryText = 256;
constexpr char kNotSet[] = "Not set";

// Defaults of the first initialisation.
constexpr uint32_t kBandwidthMbit = 800;
constexpr uint32_t kDefaultDataBits = 12;
constexpr uint32_t kInputModes[kGpioPorts] = {4, 2, 8, 8};
constexpr uint32_t kOutputModes[kGpioPorts] = {0, 1, 1, 3};
constexpr uint32_t kFieldBuffers = 4;
// The worker uses this as the distance between chunks in a frame's region, so header and field
// must fit in it together.
constexpr uint32_t kPacketSize = 11657216;
constexpr uint32_t kDmaBufferBytes = 65536000;
constexpr uint32_t kMaxExposureUs = 1000000;
constexpr int32_t kDefaultPacketsPerTransfer = 100;

// Extension identifiers of the register access.
enum : uint32_t { kExtRegisterSelect = 4000, kExtRegisterWrite = 4001, kExtReadSelect = 4002, kExtRegisterRead = 4003 };

// Register 184: each LED's code in four bits (above 7 as 7); code 8 also sets the LED's own
// bit (8 for LED 1, 9 for LED 2).
uint32_t LedState(const uint32_t (&modes)[2]) {
    // Example: modes {8, 2} give 7 | 0x100 for LED 1 and 0x20 for LED 2, together 0x127.
    uint32_t state = 0;
    for (uint32_t i = 0; i < 2; ++i)
        state |= std::min(modes[i], 7u) << (4 * i) | (modes[i] == 8 ? 1u << (8 + i) : 0u);
    return state;
}

// Reduces a switch to 0 or 1, so HDR set with 7 reads back as 1.
bool Flag(uint32_t value) {
    return value != 0;
}

// Read-modify-write of a register whose failures are not reported.
void Update(DeviceHandle* h, uint32_t reg, uint32_t mask, uint32_t bits) {
    // Without a successful read nothing is written, because the bits outside the mask would be
    // lost. Bits outside the mask are ignored.
    uint32_t value = 0;
    if (ZdRead(h, reg, value)) ZdWrite(h, reg, (value & ~mask) | (bits & mask));
}

} // namespace

// The first-time part repeats on each call until one gets through it with ZA_OK, since only then
// is the initialised flag set. A sensor that cannot be enabled ends the call at once; a profile
// error lets the remaining defaults be set and is returned at the end.
int32_t zd_InitHardware(DeviceHandle* h, _CAMERA* cam, char* profileText) {
    if (h == nullptr || cam == nullptr) return ZA_ERR_NO_CONTEXT;
    if (h->pcieBus.regWriteDWORD == nullptr) return ZA_ERR_NOT_SUPPORTED;
    const FamilyFunctionTable* family = FamilyOf(h);
    const bool first = cam->usb20.hardwareInitialised == 0;
    int32_t result = ZA_OK;
    if (first) {
        ZdWrite(h, kZdRegInterrupts, 0);
        ZdWrite(h, kZdRegControl, 0xFFFEFFAF);
        // The profile has to be parsed before the mode request below, which picks its record from
        // the profile's modes.
        if (family != nullptr && family->ParseCCDparams != nullptr) result = family->ParseCCDparams(h, cam, profileText);
        cam->busSpeedLimit = kBandwidthMbit;
        if (h->sensorOps.EnableSensor != nullptr) {
            if (const int32_t enabled = h->sensorOps.EnableSensor(h, cam); enabled != ZA_OK) return enabled;
        }
        cam->doBPC = uint32_t(ReadConfigValue("DoBPC", 0));
        const int32_t packets = ReadConfigValue("PPTB", kDefaultPacketsPerTransfer);
        // Zero or a negative setting falls back to 100, so the worker never starts with an empty
        // transfer block.
        cam->packetsPerTransferBlock = packets > 0 ? uint32_t(packets) : uint32_t(kDefaultPacketsPerTransfer);
        std::copy(std::begin(kInputModes), std::end(kInputModes), cam->sensor.gpiMode);
        std::copy(std::begin(kOutputModes), std::end(kOutputModes), cam->sensor.gpoMode);
        // Only stored here; zd_SetLED sends both codes with its next write.
        cam->zd.ledMode[0] = 3;
        cam->zd.ledMode[1] = 0;
        cam->pendingCount = 0;
        cam->sensor.hdrSlope1 = 62;
        cam->sensor.hdrSlope2 = 32;
        cam->sensor.kneePoint1 = 60;
        cam->sensor.kneePoint2 = 80;
        cam->sensor.linLog = 1;
        cam->fieldSlots = kFieldBuffers;
        cam->zd.packetSize = kPacketSize;
        cam->zd.dmaBufferSize = kDmaBufferBytes;
        for (int i = 0; i < 3; ++i)
            cam->filter.whiteBalance[i] = cam->defaultWhiteBalance[i];
        cam->minExposure = 0;
        cam->maxExposure = kMaxExposureUs;
        ZdWrite(h, kZdRegLutEnable, 0);
    }
    // Must precede the mode request, as zd_SetMode copies the depth into the queued state. A depth
    // of 0, which the data bits extension accepts, becomes 12 here.
    if (cam->sensor.sensorDataBits == 0) cam->sensor.sensorDataBits = kDefaultDataBits;
    // Requests mode 0 with zero exposure; zd_SetMode takes a zero width and height as the whole
    // mode. It only queues the state, and zd_LoadTG brings it to the sensor later.
    if (first && family != nullptr && family->SetMode != nullptr)
        static_cast<void>(family->SetMode(h, cam, 0, 0, nullptr, 0, 0, 0, 0));
    cam->usb20.lineRepair = 1;
    if (result == ZA_OK) cam->usb20.hardwareInitialised = 1;
    return result;
}

// The result is a state, not a status code: 0 means busy here, not success.
int32_t zd_IsReady(DeviceHandle* h, _CAMERA*) {
    uint32_t io = 0;
    if (!ZdRead(h, kZdRegIo, io)) return 2;
    return (io & kZdBusy) == 0 ? 1 : 0;
}

// Waits for the busy bit to clear before triggering. zd_LoadTG calls this between the modes of a
// sequence while holding the timing generator mutex, so a longer wait here also delays whoever
// needs that mutex.
int32_t zd_PingTrigger(DeviceHandle* h, _CAMERA*) {
    W5_TRACE(1, "zd_PingTrigger enter\r\n");
    uint32_t io = 0;
    if (!ZdRead(h, kZdRegIo, io)) return ZA_ERR_READ;
    for (uint32_t reads = 1; (io & kZdBusy) != 0; ++reads) {
        if (reads == kTriggerPolls) {
            W5_TRACE(4, "Ping timeout\r\n");
            return ZA_ERR_TRIGGER;
        }
        Sleep(kTriggerPollMs);
        if (!ZdRead(h, kZdRegIo, io)) return ZA_ERR_READ;
    }
    if (!ZdWrite(h, kZdRegTrigger, 1)) {
        W5_TRACE(4, "zd_PingTrigger error\r\n");
        return ZA_ERR_WRITE;
    }
    W5_TRACE(1, "zd_PingTrigger exit\r\n");
    return ZA_OK;
}

int32_t zd_SetLED(DeviceHandle* h, _CAMERA* cam, uint32_t led, uint32_t mode) {
    if (led < 1 || led > kLeds) return ZA_ERR_INVALID_ARGUMENT;
    // Both LEDs share one register, so the word is rebuilt from the stored modes. After a failed
    // write the new mode stays stored and goes out with the next call for either LED.
    cam->zd.ledMode[led - 1] = mode;
    const uint32_t state = LedState(cam->zd.ledMode);
    W5_TRACE(1, "LED state %08X\n", state);
    return ZdWrite(h, kZdRegLed, state) ? ZA_OK : ZA_ERR_WRITE;
}

int32_t zd_GetTemperatureEx(DeviceHandle* h, float* housing, float* chip) {
    const ContextUse use(h);
    if (use.cam == nullptr) return ZA_ERR_NO_CONTEXT;
    uint16_t word = 0;
    // A failed read reads 0 degrees.
    if (h->pcieBus.ReadWordI2C == nullptr || h->pcieBus.ReadWordI2C(h, kZdTemperatureSensor, 0, &word) != 0) word = 0;
    // The reading sits in the upper 12 bits in steps of 1/16 degree: 0x1900 >> 4 is 400, which
    // gives 25.0.
    const float degrees = float(word >> 4) * 0.0625f;
    if (housing != nullptr) *housing = degrees;
    if (chip != nullptr) *chip = degrees;
    W5_TRACE(1, "za40GetTemperatureEx : Thousing=%3.1f, Tchip=%3.1f\n", double(degrees), double(degrees));
    return ZA_OK;
}

int32_t zd_SetAcquisitionBufferSize(DeviceHandle*, _CAMERA* cam, uint32_t bytes) {
    // The upper limit keeps the addition below from wrapping around 32 bits. The smallest accepted
    // size, 32,768,000, is stored as 45,056,000.
    if (bytes < kMinBufferBytes || bytes > UINT32_MAX - kBufferReserve) return ZA_ERR_INVALID_ARGUMENT;
    // The worker copies this when it starts, so a running acquisition keeps its buffer size.
    cam->zd.dmaBufferSize = bytes + kBufferReserve;
    return ZA_OK;
}

int32_t zd_SetLUT(DeviceHandle* h, _CAMERA* cam, LUT* table) {
    if (h->sensorOps.SetLUT == nullptr) return ZA_ERR_NOT_SUPPORTED;
    return h->sensorOps.SetLUT(h, cam, table);
}

int32_t zd_DarkSideInfo(DeviceHandle* h, _CAMERA* cam, tFLW* frame) {
    if (h->sensorOps.DarkSideInfo == nullptr) return ZA_OK;
    return h->sensorOps.DarkSideInfo(h, cam, frame);
}

int32_t zd_SetExtention(DeviceHandle* h, _CAMERA* cam, uint32_t id, uint32_t value) {
    SensorCameraWords& s = cam->sensor;
    ZgExtensionWords& x = cam->zgExt;
    if (id >= ZA_EXT_BORDER_0 && id <= ZA_EXT_BORDER_7) {
        x.border[id - ZA_EXT_BORDER_0] = value;
        return ZA_OK;
    }
    const uint32_t input = cam->zd.debounceInput;
    switch (id) {
    case ZA_EXT_DATA_BITS:
        // Another depth is ignored yet still answered with ZA_OK. An accepted one reaches the
        // sensor with the next mode request, not at once.
        if (value == 0 || value == 8 || value == 10 || value == 12 || value == 14) s.sensorDataBits = value;
        return ZA_OK;
    case ZA_EXT_FRAME_OVERLAP: x.frameOverlap = Flag(value); return ZA_OK;
    case ZA_EXT_VERTICAL_FLIP: s.verticalFlip = Flag(value); return ZA_OK;
    case ZA_EXT_HORIZONTAL_FLIP: s.horizontalFlip = Flag(value); return ZA_OK;
    case ZA_EXT_RAW_MODES: cam->rawModes = Flag(value); return ZA_OK;
    case ZA_EXT_RECENT_FRAME: cam->recentFrame = Flag(value); return ZA_OK;
    case ZA_EXT_BORDER_ENABLE: x.borderEnable = Flag(value); return ZA_OK;
    case ZA_EXT_HDR: s.hdrEnable = Flag(value); return ZA_OK;
    // Kept in eight bits: 300 is stored, and read back, as 44.
    case ZA_EXT_HDR_T1: s.hdrSlope1 = uint8_t(value); return ZA_OK;
    case ZA_EXT_HDR_T2: s.hdrSlope2 = uint8_t(value); return ZA_OK;
    case ZA_EXT_HDR_KNEEPOINT1: s.kneePoint1 = uint16_t(value); return ZA_OK;
    case ZA_EXT_HDR_KNEEPOINT2: s.kneePoint2 = uint16_t(value); return ZA_OK;
    case ZA_EXT_LINLOG: s.linLog = uint16_t(value); return ZA_OK;
    case ZA_EXT_LUT_ENABLE:
        // Only switches the table on or off; its contents go through zd_SetLUT.
        ZdWrite(h, kZdRegLutEnable, Flag(value));
        cam->zd.lutEnable = Flag(value);
        return ZA_OK;
    // Selects the input for later enable and polarity calls, so it has to be sent before them. The
    // two debounce times do not depend on it.
    case ZA_EXT_DEBOUNCE_INPUT: cam->zd.debounceInput = value; return ZA_OK;
    case ZA_EXT_DEBOUNCE_ENABLE:
    case ZA_EXT_DEBOUNCE_POLARITY: {
        // One bit per input: enables in bits 0-3, polarities in bits 4-7.
        if (input > 31) return ZA_OK;
        // For input 2 the enable is bit 2 (0x04) and the polarity bit 6 (0x40).
        const uint32_t bit = 1u << ((input + (id == ZA_EXT_DEBOUNCE_POLARITY ? 4 : 0)) & 31);
        Update(h, kZdRegDebounce, bit, value != 0 ? bit : 0);
        return ZA_OK;
    }
    case ZA_EXT_DEBOUNCE_T0: Update(h, kZdRegDebounceTime, 0x1FFF, value & 0x1FFF); return ZA_OK;
    // Masking before the shift keeps 13 bits: 0x2005 is written as 0x00050000. T0 in the lower
    // half stays as it was.
    case ZA_EXT_DEBOUNCE_T1: Update(h, kZdRegDebounceTime, 0x1FFF0000, (value & 0x1FFF) << 16); return ZA_OK;
    // Raw register access takes two calls: 4000 stores the offset and 4001 writes to it. Reading
    // has its own offset, set by 4002 and used by 4003 in zd_GetExtention, so the two do not
    // disturb each other.
    case kExtRegisterSelect: cam->zd.registerWrite = value; return ZA_OK;
    case kExtRegisterWrite: ZdWrite(h, cam->zd.registerWrite, value); return ZA_OK;
    case kExtReadSelect: cam->zd.registerRead = value; return ZA_OK;
    default: return ZA_ERR_INVALID_ARGUMENT;
    }
}

int32_t zd_GetExtention(DeviceHandle* h, _CAMERA* cam, uint32_t id, uint32_t* value) {
    if (value == nullptr) return ZA_ERR_INVALID_ARGUMENT;
    const SensorCameraWords& s = cam->sensor;
    switch (id) {
    case ZA_EXT_HDR: *value = s.hdrEnable; return ZA_OK;
    case ZA_EXT_HDR_T1: *value = s.hdrSlope1; return ZA_OK;
    case ZA_EXT_HDR_T2: *value = s.hdrSlope2; return ZA_OK;
    case ZA_EXT_HDR_KNEEPOINT1: *value = s.kneePoint1; return ZA_OK;
    case ZA_EXT_HDR_KNEEPOINT2: *value = s.kneePoint2; return ZA_OK;
    // A failed read gives 0 with ZA_OK, so the caller cannot tell it from a register that holds 0.
    case kExtRegisterRead: {
        uint32_t read = 0;
        *value = ZdRead(h, cam->zd.registerRead, read) ? read : 0;
        return ZA_OK;
    }
    default: return ZA_ERR_INVALID_ARGUMENT;
    }
}

// Each text may be null. Text 4 needs room for 256 bytes, because the whole area is cleared before
// the copy; the others need 8 for "Not set" and its terminator.
int32_t zd_GetFactoryInfo(DeviceHandle* h, char* text1, char* text2, char* text3, char* text4, uint32_t* number) {
    char* const texts[4] = {text1, text2, text3, text4};
    auto notSet = [&] {
        for (char* t : texts)
            if (t != nullptr) std::strcpy(t, kNotSet);
    };
    const ContextUse use(h);
    _CAMERA* cam = use.cam;
    if (cam == nullptr) return ZA_ERR_NO_CONTEXT;
    // Size 0 makes the detection run before the read. Its result is dropped: the read is tried
    // regardless and decides what the caller gets.
    if (cam->flash.flashSize == 0) {
        if (h->ops.zaDetectEEPROMsize == nullptr) {
            notSet();
            if (number != nullptr) *number = 0;
            return ZA_ERR_NOT_SUPPORTED;
        }
        static_cast<void>(h->ops.zaDetectEEPROMsize(h));
    }
    // Filled in before the read, so a failure leaves defined texts behind; the number is then left
    // untouched.
    notSet();
    std::vector<uint8_t> block(kFactoryBlock);
    const int32_t read = h->ops.zaReadEEPROM != nullptr
                             ? h->ops.zaReadEEPROM(h, cam->flash.factoryInfoAddress, kFactoryBlock, block.data())
                             : ZA_ERR_NOT_SUPPORTED;
    if (read != ZA_OK) return read;
    // The text may fill all 256 bytes; the caller's copy always ends in a terminator.
    const char* text = reinterpret_cast<const char*>(block.data() + kFactoryTextAt);
    if (text4 != nullptr && block[kFactoryTextAt] != 0xFF) {
        // Stops at 255 characters so that the last cleared byte remains as terminator; a text
        // filling all 256 loses its final character.
        const size_t n = strnlen(text, kFactoryText - 1);
        std::memset(text4, 0, kFactoryText);
        std::memcpy(text4, text, n);
    }
    if (number != nullptr) std::memcpy(number, block.data() + kFactoryNumberAt, sizeof *number);
    return ZA_OK;
}
