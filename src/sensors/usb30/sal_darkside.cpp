// The black level of a frame estimated from a model per sensor: these sensors deliver no
// usable dark columns. Inputs are the frame's exposure, gain and data format, the camera's
// temperature (read at most every half second of frame time) and calibration values from
// the camera's profile.
#include <algorithm>
#include <cmath>

#include "device/camera_context.h"
#include "device/device_handle.h"
#include "device/frame_records.h"
#include "platform/trace.h"
#include "sensors/usb30/sal.h"

namespace {

constexpr uint64_t kTemperaturePeriodUs = 500000;

// The field the frame merged last: its exposure, gain and time stamp.
const FLD& NewestField(const tFLW& frame) {
    uint32_t slot = frame.currentSlot >= 0 && frame.currentSlot < 3 ? uint32_t(frame.currentSlot) : 0;
    return frame.fields[slot];
}

// The cached temperature, read again through the family when the frame is more than half a
// second newer than the last reading. `traced` prints a new reading at level 1.
float Temperature(DeviceHandle* h, _CAMERA* cam, const FLD& field, bool traced) {
    SensorCameraWords& s = cam->sensor;
    double stamp = field.timeStamp;
    uint64_t now = stamp > 0 && stamp < 1.8e19 ? uint64_t(stamp) : 0;
    bool due = s.temperatureStamp == 0 || now > s.temperatureStamp + kTemperaturePeriodUs;
    if (due && h->familyHooks.readTemperature != nullptr) {
        float first = 0.0f, second = 0.0f;
        if (h->familyHooks.readTemperature(h, &first, &second) == 0) {
            s.temperature = first;
            s.temperatureStamp = now;
            if (traced) W5_TRACE(1, "temp %f \n", double(first));
        }
    }
    return s.temperature;
}

// Writes a level given in units of `unitBits` data bits as the black level of the frame's
// format (12 and 14 bits share the 12-bit scale); other formats keep theirs.
void SetBlackLevel(tFLW& frame, uint64_t level, int unitBits) {
    uint32_t depth = FrameDepth(frame);
    int bits = depth == 8 ? 8 : depth == 10 ? 10 : depth == 12 || depth == 14 ? 12 : 0;
    if (bits == 0) return;
    frame.statistics[0] = double(bits >= unitBits ? level << (bits - unitBits) : level >> (unitBits - bits));
}

} // namespace

int32_t zgDarkSideInfoEV(DeviceHandle*, _CAMERA* cam, tFLW* frame) {
    if (frame == nullptr) return 0;
    const SensorCameraWords& s = cam->sensor;
    // Signed 64-bit: the lines may fall, and offsets times microseconds exceed 32 bits.
    int64_t t = NewestField(*frame).xmode.exposureUs;
    int64_t a = s.exposureThreshold;
    int64_t result;
    if (a == 0) {
        int64_t o88 = s.darkOffset1088, o89 = s.darkOffset1089;
        result = t < 1000 ? o88 : (o88 * 990000 + (o89 - o88) * t - o89 * 1000) / 989000;
    } else {
        int64_t o50 = s.darkOffset1150, o99 = s.darkOffset1099;
        result = t < 1000 ? o50 : t < a ? (a * o50 + (o99 - o50) * t - o99 * 1000) / (a - 1000) : o99;
    }
    SetBlackLevel(*frame, uint64_t(std::max<int64_t>(result, 0)), 10);
    return 0;
}

int32_t zgDarkSideInfoCMV2(DeviceHandle* h, _CAMERA* cam, tFLW* frame) {
    if (frame == nullptr) return 0;
    const SensorCameraWords& s = cam->sensor;
    const FLD& field = NewestField(*frame);
    bool calibrated = (s.calibFloatMask & 15) == 15;
    float k[4] = {0, 0, 0, 0};
    if (calibrated) std::copy(s.calibFloat, s.calibFloat + 4, k);
    double g = field.xmode.gainDb;
    float factor = g <= -0.75 ? -1.5f : g < 0.6 ? 0.0f : g < 2 ? 1.33f : g < 3.5 ? 2.5f : g < 5.2 ? 2.8f : 5.6f;
    float temp = Temperature(h, cam, field, true);
    float u = temp - 40.0f;
    float l25 = u * u * u * 52.0f / 10000.0f - 457.0f * u * u / 10000.0f + 83.0f * u / 100.0f + 3.0f;
    float l48 = u * u * u * 59.0f / 10000.0f - 326.0f * u * u / 10000.0f + 551.0f * u / 1000.0f + 1.0f;
    W5_TRACE(1, "bl2e5_f25 %f bl2e5_f48 %f \n", double(l25), double(l48));
    float v = float(field.xmode.exposure);
    float b25 = ((2.0f + l25) / 200000.0f + k[1]) * 1000000.0f * v + (k[0] - 2.0f);
    float b48 = ((l48 + 5.0f) / 200000.0f + k[3]) * 1000000.0f * v + (k[2] - 5.0f);
    W5_TRACE(1, "blf25 %f blf48 %f \n", double(b25), double(b48));
    uint32_t f = cam->pixelClockMHz;
    float b = f > 24 ? b25 * (48.0f - float(f)) / 23.0f + b48 * (float(f) - 25.0f) / 23.0f
                     : b25 + 3.0f * float((25 - f) / 20);
    float d = factor / 3.0f * (temp - 39.0f) * v * 1000000.0f / 200000.0f + b;
    // A temperature the family could not read (NaN) gives 0, as any estimate below 0 does.
    d = d > 0.0f ? std::min(d, 255.0f) : 0.0f;
    W5_TRACE(1, "bltef %f bltefg %f freq %d exp %f us gain %f\n", double(b), double(d), int(f), double(v) * 1000000.0,
             g);
    SetBlackLevel(*frame, uint64_t(d), 8);
    return 0;
}

int32_t zgDarkSideInfoVITA1300(DeviceHandle* h, _CAMERA* cam, tFLW* frame) {
    if (frame == nullptr) return 0;
    const FLD& field = NewestField(*frame);
    double t = Temperature(h, cam, field, false);
    double v = field.xmode.exposure;
    switch (FrameDepth(*frame)) {
    case 8:
        frame->statistics[0] = v * std::pow(2.0, (t - 45) / 5.3) / 1000000 + 8.36 - 0.043 * t;
        break;
    case 10:
        frame->statistics[0] = v * std::pow(2.0, (t - 40) / 5.3) / 100000 / 3.5 + 33.4 - 0.15 * t;
        break;
    case 12:
    case 14:
        frame->statistics[0] = v * std::pow(2.0, (t - 40) / 5.3) / 100000 + 130 - 0.6 * t;
        break;
    default:
        break;
    }
    return 0;
}

int32_t zgDarkSideInfoCMV300(DeviceHandle* h, _CAMERA* cam, tFLW* frame) {
    if (frame == nullptr) return 0;
    const FLD& field = NewestField(*frame);
    double g = field.xmode.gainDb;
    constexpr double kBelow[] = {-0.75, 0.7, 1.93, 3.52, 5.26, 6.71};
    int step = 0;
    if (g > -2.5) {
        step = 1;
        for (double limit : kBelow) {
            if (g < limit) break;
            ++step;
        }
    }
    double t = Temperature(h, cam, field, true);
    double v = field.xmode.exposure, x = v * 1000000;
    double k, o, m;
    if (step > 3) {
        k = 63.2 * step + 16.35;
        o = x > 1500 ? -30 : -35;
        m = x > 1500 ? 3.2 * std::log(x) + 9 : 20;
    } else {
        k = 34.41 * step + 137.06;
        o = x > 1500 ? 6.5 * std::log(x) - 13.5 : 8;
        m = x > 1500 ? 1.5 * std::log(x) + 5 : 10;
    }
    double a = o + m * step + v * 3.03 * k * std::exp((t - 24) * 0.1313) / 10;
    SetBlackLevel(*frame, a > 0 ? (a < 4294967295.0 ? uint64_t(a) : UINT32_MAX) : 0, 12);
    return 0;
}

int32_t zgPreProcess(DeviceHandle*, _CAMERA*) {
    return 1;
}
