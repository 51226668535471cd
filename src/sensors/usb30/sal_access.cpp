// Register access of the sensor layer and the accessors through which the handlers read
// the camera context. Nothing here keeps state of its own.
#include <algorithm>
#include <cmath>

#include "device/camera_context.h"
#include "device/device_handle.h"
#include "sensors/usb30/sal.h"
#include "device/transport_table.h"
#include "transport/transport_calls.h"
#include "transport/usb30/usb30_spi.h"
#include "transport/usb30/usb30_transport.h"

namespace {

// Carries every register access of the sensor layer over SPI and gives the handlers their view of
// the camera context. The register functions pick the bus type, value length and framing, then
// pass through Write or Read, which fold a failed transfer into kSalRegister. The getters read the
// camera's fields on each call and convert units or codes where handlers need another form. The
// Update functions change only those fields, so a handler must program the hardware itself. The
// context's handle and camera must be set before a call that uses them.
constexpr int kFpgaFraming = 255;

// The rows below are indexed directly by the sensor type, so their order must follow the kSal
// sensor constants. A new type needs a row here and a wider bound in both sensor register
// functions.
struct SensorFraming {
    int length;
    int framing;
};

// Value length and framing of each sensor type's registers.
constexpr SensorFraming kSensorFraming[] = {
    {2, kFraming9x16},      // VITA1300
    {2, kFraming7x16},      // EV76C560
    {2, kFraming7x16},      // EV76C570
    {1, kFraming7x8},       // CMV2000, CMV4000
    {1, kFraming7x8Small},  // CMV300
};

_CAMERA& Cam(SAL_ctx_t* ctx) {
    return *ctx->camera;
}
const tXMODE& Current(SAL_ctx_t* ctx) {
    return ctx->camera->sensor.currentMode;
}

// The value goes out low byte first: 0x1234 is sent as 0x34, 0x12. The address is cut to 16 bits.
int32_t Write(SAL_ctx_t* ctx, uint32_t address, int32_t value, int type, int length, int framing) {
    uint8_t buffer[2] = {uint8_t(value), uint8_t(uint32_t(value) >> 8)};
    return WriteSPI(Usb30Of(ctx->handle), uint16_t(address), buffer, length, type, framing) ? kSalRegister
                                                                                            : kSalOk;
}

// On a failed transfer *value is left as it was, so callers set it beforehand if they use it
// regardless of the status.
int32_t Read(SAL_ctx_t* ctx, uint32_t address, uint16_t* value, int type, int length, int framing) {
    uint8_t buffer[2] = {0, 0};
    if (ReadSPI(Usb30Of(ctx->handle), uint16_t(address), buffer, length, type, framing)) return kSalRegister;
    *value = uint16_t(buffer[0] | (length == 2 ? buffer[1] << 8 : 0));
    return kSalOk;
}

} // namespace

// The table is indexed by the status, so its order must follow the kSal statuses: kSalDio (4)
// gives 40 and kSalBusy (6) gives 49. A negative status, kSalNoDownsampling and anything above it
// fall through to 1000.
int32_t ParseSALErrorToAPIError(int32_t salStatus) {
    constexpr int32_t kApi[] = {0, 11, 21, 3, 40, 26, 49};
    return salStatus >= 0 && salStatus < 7 ? kApi[salStatus] : 1000;
}

int32_t SAL_SetFPGARegister(SAL_ctx_t* ctx, uint32_t address, int32_t value) {
    return Write(ctx, address, value, kSpiFpga, 2, kFpgaFraming);
}

int32_t SAL_GetFPGARegister(SAL_ctx_t* ctx, uint32_t address, uint16_t* value) {
    return Read(ctx, address, value, kSpiFpga, 2, kFpgaFraming);
}

int32_t SAL_SetSensorRegister(SAL_ctx_t* ctx, uint32_t address, int32_t value) {
    // The bound keeps the table index in range; an unknown type is refused before anything reaches
    // the bus.
    if (ctx->sensorType > kSalCmv300) return kSalSensorType;
    const SensorFraming& f = kSensorFraming[ctx->sensorType];
    return Write(ctx, address, f.length == 1 ? value & 0xFF : value, kSpiSensor, f.length, f.framing);
}

int32_t SAL_GetSensorRegister(SAL_ctx_t* ctx, uint32_t address, uint16_t* value) {
    if (ctx->sensorType > kSalCmv300) return kSalSensorType;
    const SensorFraming& f = kSensorFraming[ctx->sensorType];
    return Read(ctx, address, value, kSpiSensor, f.length, f.framing);
}

// Writing 0x1234 with n = 2 puts 0x34 in register first and 0x12 in first + 1. A failure does not
// end the loop: the remaining bytes are still written and the earliest error is returned. n must
// not exceed 4, because a 32-bit value cannot be shifted by 32 or more.
int32_t SalSetSensorBytes(SAL_ctx_t* ctx, uint32_t first, uint32_t n, uint32_t value) {
    int32_t result = kSalOk;
    for (uint32_t i = 0; i < n; ++i)
        result = FirstFailure(result, SAL_SetSensorRegister(ctx, first + i, int32_t((value >> (8 * i)) & 0xFF)));
    return result;
}

uint32_t SAL_GetClockFrequency(SAL_ctx_t* ctx) {
    return Cam(ctx).pixelClockMHz;
}
void SAL_SetClockFrequency(SAL_ctx_t* ctx, uint32_t mhz) {
    Cam(ctx).pixelClockMHz = mhz;
}
uint32_t SAL_GetIsAcqusitionRunning(SAL_ctx_t* ctx) {
    return Cam(ctx).acquisitionRunning ? 1 : 0;
}
// Folds the camera's modes into the handlers' codes: 1 and 2 become 1, 4 becomes 3, and everything
// else, including unknown values, becomes 0.
uint32_t SAL_GetActualTriggerMode(SAL_ctx_t* ctx) {
    uint32_t mode = Cam(ctx).sensor.triggerMode;
    return mode == 1 || mode == 2 ? 1 : mode == 4 ? 3 : 0;
}
uint32_t SAL_GetActualTriggerInverted(SAL_ctx_t* ctx) {
    return Cam(ctx).sensor.triggerInverted ? 1 : 0;
}
uint32_t SAL_GetActualInputIsInverted(SAL_ctx_t* ctx) {
    return Cam(ctx).sensor.inputInverted ? 1 : 0;
}
// The trigger selector, timing mode and burst count are the high-level state's own words:
// their parameters store them there and re-apply the mode.
uint32_t SAL_GetActualTriggerSelector(SAL_ctx_t* ctx) {
    // Held as signed so that a negative selector fails the range test and becomes 0.
    const int32_t s = Cam(ctx).qv.trigger_selector;
    return s >= 1 && s <= 4 ? uint32_t(s) : 0;
}
uint32_t SAL_GetActualTimingMode(SAL_ctx_t* ctx) {
    return Cam(ctx).qv.acq_timing_mode == 1 ? 1 : 0;
}
uint32_t SAL_GetAcqFramePeriodNanoSec(SAL_ctx_t* ctx) {
    // 0: no period, for a rate that is not positive (checked before the division) or so high
    // that less than a nanosecond is left; a period past 32 bits is cut to the longest.
    float fps = SharedRate(Cam(ctx).requestedFps).load();
    // Written as a negation so that a NaN rate also ends here; fps <= 0 would let it through.
    if (!(fps > 0.0f)) return 0;
    // 30 frames per second give 33333333 ns. One frame in ten seconds would need 10000000000 ns
    // and is cut to UINT32_MAX.
    double period = 1000000000.0 / double(fps);
    return period >= 4294967295.0 ? UINT32_MAX : uint32_t(period);
}
uint32_t SAL_GetBurstCount(SAL_ctx_t* ctx) {
    // Clamped before the cast, since -1 would otherwise turn into 4294967295 frames.
    return uint32_t(std::max(Cam(ctx).qv.frame_burst_count, 0));
}
uint32_t SAL_GetHDRenable(SAL_ctx_t* ctx) {
    return Cam(ctx).sensor.hdrEnable;
}
uint32_t SAL_GetVerticalFlip(SAL_ctx_t* ctx) {
    return Cam(ctx).sensor.verticalFlip;
}
uint32_t SAL_GetHorizontalFlip(SAL_ctx_t* ctx) {
    return Cam(ctx).sensor.horizontalFlip;
}
uint16_t SAL_GetLinLog(SAL_ctx_t* ctx) {
    return Cam(ctx).sensor.linLog;
}
// The knee points are narrowed to their low 8 bits to fit the output structure.
void SAL_GetHDRparameters(SAL_ctx_t* ctx, SalHdrParameters* out) {
    const SensorCameraWords& s = Cam(ctx).sensor;
    *out = {2, s.hdrSlope1, uint8_t(s.kneePoint1), s.hdrSlope2, uint8_t(s.kneePoint2)};
}
uint32_t SAL_GetOffsetX(SAL_ctx_t* ctx) {
    return Current(ctx).firstColumn;
}
uint32_t SAL_GetWidth(SAL_ctx_t* ctx) {
    return Current(ctx).columns;
}
uint32_t SAL_GetOffsetY(SAL_ctx_t* ctx) {
    return Current(ctx).firstLine;
}
uint32_t SAL_GetHeight(SAL_ctx_t* ctx) {
    return Current(ctx).lines;
}
// Changes the cached mode only, which SAL_GetWidth then reports. The value is not checked against
// the maximum, and the other window updates behave the same way.
int32_t SAL_UpdateWidth(SAL_ctx_t* ctx, uint32_t value) {
    Cam(ctx).sensor.currentMode.columns = value;
    return kSalOk;
}
int32_t SAL_UpdateHeight(SAL_ctx_t* ctx, uint32_t value) {
    Cam(ctx).sensor.currentMode.lines = value;
    return kSalOk;
}
int32_t SAL_UpdateOffsetX(SAL_ctx_t* ctx, uint32_t value) {
    Cam(ctx).sensor.currentMode.firstColumn = value;
    return kSalOk;
}
int32_t SAL_UpdateOffsetY(SAL_ctx_t* ctx, uint32_t value) {
    Cam(ctx).sensor.currentMode.firstLine = value;
    return kSalOk;
}
// The limits follow the current mode's totals, so they can change when the mode entry does.
uint32_t SAL_GetWidthMax(SAL_ctx_t* ctx) {
    return uint32_t(Current(ctx).mode.Htotal);
}
uint32_t SAL_GetHeightMax(SAL_ctx_t* ctx) {
    return uint32_t(Current(ctx).mode.Vtotal);
}
uint32_t SAL_GetBitsPerPixel(SAL_ctx_t* ctx) {
    return Cam(ctx).sensor.bitsPerPixel;
}
uint32_t SAL_GetPixelResolution(SAL_ctx_t* ctx) {
    return Cam(ctx).sensor.sensorDataBits;
}
uint32_t SAL_GetHorizontalDownsampling(SAL_ctx_t* ctx) {
    return uint32_t(Current(ctx).mode.skipX);
}
uint32_t SAL_GetVerticalDownsampling(SAL_ctx_t* ctx) {
    return uint32_t(Current(ctx).mode.skipY);
}
uint32_t SAL_GetExposureTime(SAL_ctx_t* ctx) {
    return Cam(ctx).exposure;
}
int32_t SAL_UpdateExposureTime(SAL_ctx_t* ctx, uint32_t us, uint32_t least, uint32_t longest) {
    Cam(ctx).exposure = us;
    Cam(ctx).minExposure = least;
    Cam(ctx).maxExposure = longest;
    return kSalOk;
}
float SAL_GetGain(SAL_ctx_t* ctx) {
    // Turns decibels into a linear amplitude factor: 0 dB gives 1, 20 dB gives 10.
    return float(std::pow(10.0, Current(ctx).gainDb / 20.0));
}
uint32_t SAL_GetIsColor(SAL_ctx_t* ctx) {
    return Cam(ctx).colorFlag ? 1 : 0;
}
uint32_t SAL_GetCameraCapability(SAL_ctx_t* ctx, uint32_t bit) {
    // Shifting a 32-bit word by 32 or more is undefined, so such bits read as 0; the update below
    // ignores them and still answers kSalOk.
    return bit < 32 ? (Cam(ctx).sensor.capability >> bit) & 1 : 0;
}
int32_t SAL_UpdateCameraCapability(SAL_ctx_t* ctx, uint32_t bit) {
    if (bit < 32) Cam(ctx).sensor.capability |= 1u << bit;
    return kSalOk;
}
// The update can only set bits, so this is how a capability gets withdrawn before the set is built
// again.
void SAL_ResetCameraCapability(SAL_ctx_t* ctx) {
    Cam(ctx).sensor.capability = 0;
}
uint32_t SAL_GetCameraPacking(SAL_ctx_t* ctx) {
    return Cam(ctx).dataPacking ? 1 : 0;
}
uint32_t SAL_GetCameraBandwidth(SAL_ctx_t* ctx) {
    // One Mbit/s is 125000 bytes per second. The product is formed in 64 bits because limits from
    // 34360 up exceed 32 bits; those are capped instead of wrapping to a small limit.
    uint64_t bytes = uint64_t(Cam(ctx).busSpeedLimit) * 125000u;
    return bytes > UINT32_MAX ? UINT32_MAX : uint32_t(bytes);
}
uint32_t SAL_IsBandwidthLimitEnabled(SAL_ctx_t*) {
    return 1;
}

// --- Per-sensor accessors -------------------------------------------------------------------

uint32_t SAL_ZG_EV76C560_GetHwRevision(SAL_ctx_t* ctx) {
    uint32_t value = 0;
    // A failed read answers 0, which callers cannot tell from a revision of 0.
    return TransportReadQlet(ctx->handle, kRegHardwareRevision, &value) == 0 ? value : 0;
}
uint32_t SAL_ZG_EV76C560_ActiveOffsetX(SAL_ctx_t* ctx) {
    return uint32_t(Current(ctx).mode.HactvStart);
}
uint32_t SAL_ZG_EV76C560_ActiveOffsetY(SAL_ctx_t* ctx) {
    return uint32_t(Current(ctx).mode.VactvStart);
}
uint32_t SAL_ZG_EV76C560_GetBLoffset(SAL_ctx_t* ctx) {
    return Cam(ctx).sensor.blackLevelOffset & 0x7F;
}
uint32_t SAL_ZG_EV76C560_isVostel(SAL_ctx_t* ctx) {
    return Cam(ctx).modelId == 114 ? 1 : 0;
}
// Needs all three values, as the exposure threshold is used together with both offsets; one
// missing value gives 0.
uint32_t SAL_ZG_EV76C560_SupportCalibOffset(SAL_ctx_t* ctx) {
    const SensorCameraWords& s = Cam(ctx).sensor;
    return s.darkOffset1150 != 0 && s.darkOffset1099 != 0 && s.exposureThreshold != 0;
}
// One nonzero value is enough here, unlike the check above.
uint32_t SAL_ZG_EV76C560_isAnyCalib(SAL_ctx_t* ctx) {
    const SensorCameraWords& s = Cam(ctx).sensor;
    return s.darkOffset1088 != 0 || s.darkOffset1089 != 0 || s.darkOffset1150 != 0 || s.darkOffset1099 != 0 ||
           s.exposureThreshold != 0 || s.blackLevelOffset != 0;
}

// The words are stored as minimum, maximum, 16-bit maximum and step; SalCalibEntry relies on the
// same positions.
void SAL_CMV2000_GetCalibFreq(SAL_ctx_t* ctx, SalCalibFreq* out) {
    const uint16_t* f = Cam(ctx).sensor.calibFreq;
    *out = {f[0], f[1], f[2], f[3]};
}
void SAL_CMV300_GetCalibFreq(SAL_ctx_t* ctx, SalCalibFreq* out) {
    SAL_CMV2000_GetCalibFreq(ctx, out);
}

const uint16_t* SalCalibEntry(SAL_ctx_t* ctx, uint32_t clockMHz) {
    const SensorCameraWords& s = Cam(ctx).sensor;
    uint32_t minimum = s.calibFreq[0], maximum = s.calibFreq[1], step = s.calibFreq[3];
    // A table from the profile is trusted only as far as it reaches.
    if (maximum == 0 || s.calibCount == 0 || step == 0 || clockMHz < minimum || clockMHz > maximum) return nullptr;
    // The checks above rule out a zero step and a clock below the minimum, so this neither divides
    // by zero nor wraps. Clocks between steps round down: minimum 10, step 5 and clock 23 give
    // index 2.
    uint32_t index = (clockMHz - minimum) / step;
    // The count comes with the table, so the index is held to the array's capacity as well.
    if (index >= s.calibCount || index >= kCalibEntries) return nullptr;
    return s.calibTable[index];
}
