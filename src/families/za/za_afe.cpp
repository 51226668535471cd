/*
 * Turns gain, voltage, LED, trigger and reset requests into quadlet register writes made through
 * the handle's ops table. Floating-point settings are first clamped to register codes, and AFE
 * settings are then packed with their register number into one word. Default gain and substrate
 * voltage are also kept in the camera context, and the queries for them answer from there without
 * reading the device. A hardware reset only stops the timing generator and sets flags, which the
 * loaders act on later.
 */
#include "families/za/za_afe.h"

#include <algorithm>

#include "device/camera_context.h"
#include "device/device_handle.h"
#include "families/extension_ids.h"
#include "families/set_mode_lock.h"
#include "families/za/za_registers.h"
#include "w5api/w5status.h"

const std::array<uint32_t, 50> kZaAfe0 = {
    0x00000110, 0x00000010, 0x00000012, 0x00000112, 0x00000114, 0x00000400, 0x00000001, 0x00001002, 0x00000403,
    0x00006404, 0x00000005, 0x00000111, 0x00000013, 0x00000015, 0x00000016, 0x00000117, 0x00000018, 0x00000119,
    0x0000011A, 0x00000F20, 0xFFFFFF21, 0xFFFFFF22, 0xB7CB4A23, 0x0000E425, 0x00000226, 0x00000527, 0x000FFF28,
    0x00000030, 0x10800031, 0x00000035, 0x000FFF36, 0x000FFF37, 0x000FFF38, 0x00000040, 0x00000041, 0x00000142,
    0x00000F43, 0x10000044, 0xFFFFFF45, 0xFFFFFF46, 0x00000050, 0x000FFF51, 0x000FFF52, 0x000FFF53, 0x00100160,
    0x00080161, 0x0036DB62, 0x00002463, 0x00001064, 0x00000014};

namespace {

// One code is 36 / 1024 dB, about 0.035 dB. The top code 1023 therefore gives about 41.96 dB, one
// step short of the maximum.
constexpr float kMinGainDb = 6.0f, kMaxGainDb = 42.0f;
constexpr uint32_t kGainSteps = 1024;
constexpr uint32_t kMaxVsubCode = 255;

// The register number fills the low byte and the value starts at bit 8: value 100 for register 4
// gives 0x6404. reg must stay below 256 or it would mix with the value.
uint32_t AfeWord(uint32_t reg, uint32_t value) {
    return value << 8 | reg;
}

} // namespace

int32_t ZA_WRITE_AFE(DeviceHandle* h, uint32_t word) {
    return h->ops.zaWriteQlet(h, za::kRegAfe, word);
}

uint32_t ZaVsubCode(double volts) {
    const double code = volts * 10 * 218 / 128;
    // Written as a negated comparison so that NaN also gives 0, along with zero and negative
    // volts; converting those to unsigned would be undefined. 10 V gives 170.3, so code 170.
    if (!(code > 0)) return 0;
    return code >= kMaxVsubCode ? kMaxVsubCode : uint32_t(code);
}

int32_t ZA_SET_VSUB(DeviceHandle* h, double volts) {
    return h->ops.zaWriteQlet(h, za::kRegVsub, ZaVsubCode(volts));
}

int32_t za_afeSetGain(DeviceHandle* h, _CAMERA*, uint32_t code) {
    if (code > za::kMaxGainCode) return ZA_ERR_INVALID_ARGUMENT;
    return ZA_WRITE_AFE(h, AfeWord(za::kAfeGain, code));
}

uint32_t ZaGainCode(float db) {
    // The added half makes the later truncation round to nearest. 24 dB gives 512.5 and so code
    // 512; 42 dB gives 1024.5 and is held at 1023.
    const float code = (db - kMinGainDb) * float(kGainSteps) / (kMaxGainDb - kMinGainDb) + 0.5f;
    if (!(code > 0)) return 0;
    return code >= float(za::kMaxGainCode) ? za::kMaxGainCode : uint32_t(code);
}

void ZaHoldGainCode(_CAMERA* cam, uint32_t code) {
    cam->calls.gainCode = code;
    // The inverse of ZaGainCode: code 512 gives 24 dB. Nothing is written to the device here.
    cam->sensor.userGainDb = kMinGainDb + (kMaxGainDb - kMinGainDb) / float(kGainSteps) * float(code);
}

int32_t za_SetGain(DeviceHandle* h, _CAMERA* cam, float db) {
    const uint32_t code = ZaGainCode(db);
    // Stored before the write, so the context holds the requested code whatever status the write
    // returns.
    cam->calls.gainCode = code;
    return za_afeSetGain(h, cam, code);
}

int32_t za_afeGainInfo(DeviceHandle*, _CAMERA* cam, float* minDb, float* maxDb, uint32_t* steps, uint32_t* current) {
    // Checked together first, so a refused call leaves all four outputs untouched.
    if (minDb == nullptr || maxDb == nullptr || steps == nullptr || current == nullptr) return ZA_ERR_INVALID_ARGUMENT;
    *minDb = kMinGainDb;
    *maxDb = kMaxGainDb;
    *steps = kGainSteps;
    *current = uint32_t(cam->ccdProfile.DefGain);
    return ZA_OK;
}

int32_t za_SetDefGain(DeviceHandle* h, _CAMERA* cam) {
    (void)ZA_WRITE_AFE(h, AfeWord(za::kAfeDefaultGain, uint32_t(cam->ccdProfile.DefGain)));
    return ZA_OK;
}

int32_t za_SetLED(DeviceHandle* h, _CAMERA*, uint32_t value, uint32_t) {
    return h->ops.zaWriteQlet(h, za::kRegLed, value);
}

int32_t za_PingTrigger(DeviceHandle* h, _CAMERA* cam) {
    // The bit is added only in the words sent. The context's control word stays as it is, and the
    // second write puts it back in force.
    const uint32_t control = cam->za.controlWord;
    (void)h->ops.zaWriteQlet(h, za::kRegControl, control | za::kControlTrigger);
    return h->ops.zaWriteQlet(h, za::kRegControl, control);
}

int32_t za_ResetCamera(DeviceHandle* h, _CAMERA*) {
    return h->ops.zaWriteQlet(h, za::kRegReset, 0);
}

int32_t za_ResetHardware(DeviceHandle* h, _CAMERA* cam) {
    (void)h->ops.zaWriteQlet(h, za::kRegControl, za::kControlStop);
    // The loaders read the flags under the same mutex.
    const SetModeLock lock(h);
    // By now the stop has already been written; a timeout leaves the timing generator stopped with
    // the reload flags unchanged.
    if (!lock.held()) return ZA_ERR_TIMEOUT;
    ZaCameraWords& z = cam->za;
    z.fullReload = 1;
    z.loadedBank = 1;
    Shared(z.dataRecord).store(1);
    return ZA_OK;
}

int32_t za_SetExtention(DeviceHandle* h, _CAMERA* cam, uint32_t id, uint32_t value) {
    switch (id) {
    case ZA_EXT_VSUB: {
        // The low bits are 16.16 fixed point: 0x000A8000 is 10.5 V, which becomes code 178.
        const float volts = float(value & za::kRawAddressMask) / 65536.0f;
        cam->ccdProfile.Vsub = volts;
        (void)ZA_SET_VSUB(h, volts);
        return ZA_OK;
    }
    case ZA_EXT_GAIN:
        // The code is the AFE's 10-bit register value; a larger one would spill into the
        // register number of the word.
        if (value > za::kMaxGainCode) return ZA_ERR_INVALID_ARGUMENT;
        // Set only after the range check, because za_afeGainInfo reports it as the current step
        // and za_SetDefGain sends it again.
        cam->ccdProfile.DefGain = int32_t(value);
        (void)ZA_WRITE_AFE(h, AfeWord(za::kAfeDefaultGain, value));
        return ZA_OK;
    case ZA_EXT_REG_ACCESS:
    case ZA_EXT_REG_ACCESS2: {
        // The top byte leads a four-byte block whose other bytes are zero: 0x5A001234 sends 5A 00
        // 00 00 to address 0x001234.
        uint8_t bytes[4] = {uint8_t(value >> 24), 0, 0, 0};
        return h->ops.zaWriteBlockRaw(h, za::kRawHigh, value & za::kRawAddressMask, sizeof bytes, bytes);
    }
    default:
        return ZA_ERR_INVALID_ARGUMENT;
    }
}

int32_t za_GetExtention(DeviceHandle* h, _CAMERA* cam, uint32_t id, uint32_t* value) {
    if (value == nullptr) return ZA_ERR_INVALID_ARGUMENT;
    switch (id) {
    case ZA_EXT_VSUB:
        *value = ToFixed16(double(cam->ccdProfile.Vsub));
        return ZA_OK;
    case ZA_EXT_GAIN:
        *value = uint32_t(cam->ccdProfile.DefGain);
        return ZA_OK;
    case ZA_EXT_REG_ACCESS:
    case ZA_EXT_REG_ACCESS2:
        // *value is both input and output: the address is passed by value before the read can
        // overwrite it.
        return h->ops.zaReadBlockRaw(h, za::kRawHigh, *value, sizeof *value, value);
    case ZA_EXT_FW_REGISTER:
        return h->ops.zaReadBlockRaw(h, za::kRawHigh, za::kFirmwareRegister, sizeof *value, value);
    default:
        return ZA_ERR_INVALID_ARGUMENT;
    }
}
