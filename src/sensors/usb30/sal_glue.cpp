// The USB 3.0 sensor operations: a camera mode becomes a new mode-ring entry that the
// handlers bring into the sensor; live setters change one value the same way; stream start
// and stop, sensor enable and disable and the FX3 requests complete the set.
#include <bit>
#include <cmath>
#include <cstring>

#include "device/camera_context.h"
#include "device/device_handle.h"
#include "device/frame_records.h"
#include "device/mode_sequence.h"
#include "platform/pal.h"
#include "platform/trace.h"
#include "sensors/usb30/fpga_registers.h"
#include "sensors/usb30/sal.h"
#include "transport/usb30/usb30_requests.h"
#include "transport/usb30/usb30_transport.h"
#include "w5api/w5status.h"

namespace {

// Carries mode, exposure, gain and window changes into the sensor through the handler table and
// records each accepted change as an entry of the mode ring. A full mode change checks the
// request, builds an entry and hands it to SetMode2Device, which stops the sensor, writes the
// settings and restarts it if it was running. Live setters start from a copy of the previous
// entry, apply their one change and publish the entry once the sensor has taken it. SetModeIndex
// ends both paths: it tells the FPGA the entry's slot and moves the ring on.
constexpr uint8_t kReqStreamStart = 0xD0;
constexpr uint8_t kReqStreamStop = 0xD1;
constexpr uint8_t kReqMcuCommand = 0x90;
constexpr uint16_t kMcuPacketMagic = 0xF30C;
constexpr uint32_t kMcuHeaderBytes = 10;
// The FPGA's frame-period counter holds 2^27 ticks of 10 ns.
constexpr float kLongestFramePeriod = 1.34217728f;

// The ring entry's words this layer keeps in the family words of the mode state.
enum : uint32_t { kWordDirectUpdate = 0, kWordFirstMode = 1, kWordTriggerInverted = 2 };

// Collects mapped handler results; the first failure is the result.
struct Result {
    int32_t value = 0;
    // Returns the status of this one step, while value holds the first failure of the whole
    // sequence. A caller can so branch on a step and still go on with the rest.
    int32_t keep(int32_t salStatus) {
        int32_t mapped = ParseSALErrorToAPIError(salStatus);
        value = FirstFailure(value, mapped);
        return mapped;
    }
};

SAL_ctx_t* Ctx(DeviceHandle* h) {
    return &h->sal;
}

uint32_t Previous(uint32_t m) {
    // Adding the ring size first keeps the unsigned subtraction from wrapping: entry 0 gives the
    // last entry.
    return (m + kModeRingEntries - 1) % kModeRingEntries;
}

// Entry m prepared from entry m - 1: settings a change does not touch carry over.
tXMODE& NextEntry(_CAMERA* cam) {
    // The ring position is not moved here; SetModeIndex does that. An entry that is prepared but
    // not published is therefore overwritten by the next change.
    uint32_t m = cam->modeRingNext % kModeRingEntries;
    cam->modeRing[m] = cam->modeRing[Previous(m)];
    return cam->modeRing[m];
}

uint32_t ClockIndex(const _CAMERA* cam) {
    // Picks the column of the mode's gain, Vsub, clamp and MULT tables; an index of 4 or more
    // falls back to column 0.
    return cam->gainIndex < 4 ? cam->gainIndex : 0;
}

bool IsEv76(const DeviceHandle* h) {
    return h->sal.sensorType == kSalEv76c560 || h->sal.sensorType == kSalEv76c570;
}

// The stop of a live change: EV76 sensors end the acquisition, then every sensor stops its
// stream. The mapped failure, or 0.
int32_t LiveStop(DeviceHandle* h) {
    SalHandlerTable& t = h->salHandlers;
    Result r;
    // If the acquisition cannot be ended, the stream is not stopped either, and the caller goes
    // straight to the restart.
    if (IsEv76(h) && t.StopAcquisition && r.keep(t.StopAcquisition(Ctx(h), 0))) return r.value;
    if (t.StopStreaming) r.keep(t.StopStreaming(Ctx(h)));
    return r.value;
}

// Undoes LiveStop in reverse order, stream first and acquisition second. The acquisition restarts
// only if it was running, so a change made while idle does not start one.
void LiveRestart(DeviceHandle* h, _CAMERA* cam, Result& r) {
    SalHandlerTable& t = h->salHandlers;
    if (t.StartStreaming) r.keep(t.StartStreaming(Ctx(h)));
    if (IsEv76(h) && cam->acquisitionRunning && t.StartAcquisition) r.keep(t.StartAcquisition(Ctx(h)));
}

// A live change reached the sensor: entry becomes the newest and the FPGA learns its slot.
void PublishEntry(DeviceHandle* h, _CAMERA* cam, tXMODE& entry) {
    // The slot number must be in the entry before SetModeIndex runs, since that call puts it in
    // the FPGA register and then advances modeRingNext.
    entry.ringIndex = uint8_t(cam->modeRingNext % kModeRingEntries);
    cam->sensor.currentMode = entry;
    SetModeIndex(h, cam, entry);
}

void StoreTiming(uint32_t& word, float seconds) {
    // Keeps the float's bit pattern, not its value: 0.5 s is stored as 0x3F000000, where a plain
    // conversion would give 0.
    word = std::bit_cast<uint32_t>(seconds);
}

} // namespace

bool SalUpdateFrameRate(DeviceHandle* h, _CAMERA* cam) {
    float fps = 1.0f, fpsMax = 1.0f;
    if (!h->salHandlers.GetFPS) return false;
    h->salHandlers.GetFPS(Ctx(h), &fps, &fpsMax);
    // A rate of zero has no period; the words keep the last one.
    if (!(fps > 0.0f) || !(fpsMax > 0.0f)) return false;
    // Words 0 and 2 take the shortest period, words 1 and 3 the current one. At 25 fps with 50
    // possible they hold 0.02 s and 0.04 s.
    StoreTiming(cam->modeTiming[0], 1.0f / fpsMax);
    StoreTiming(cam->modeTiming[2], 1.0f / fpsMax);
    StoreTiming(cam->modeTimingMax[0], 1.0f / fpsMax);
    StoreTiming(cam->modeTimingMax[2], 1.0f / fpsMax);
    StoreTiming(cam->modeTiming[1], 1.0f / fps);
    StoreTiming(cam->modeTiming[3], 1.0f / fps);
    // With a fixed rate the period may be stretched up to the counter's limit and the requested
    // rate stays as asked. Otherwise the requested rate follows what the sensor delivers.
    if (SAL_GetActualTimingMode(&h->sal) == 1) {
        StoreTiming(cam->modeTimingMax[1], kLongestFramePeriod);
        StoreTiming(cam->modeTimingMax[3], kLongestFramePeriod);
    } else {
        StoreTiming(cam->modeTimingMax[1], 1.0f / fps);
        StoreTiming(cam->modeTimingMax[3], 1.0f / fps);
        SharedRate(cam->requestedFps).store(fps);
    }
    // True when the sensor runs below its maximum rate; SAL_ZG_W5API_SetExposure then programs the
    // trigger and timing registers again.
    return fps != fpsMax;
}

// Turns a window in output pixels into sensor coordinates and line counts. It reads the skip
// factors and blanking from entry.mode, so the mode record must be in the entry before the call.
void SAL_UpdateImageResolutionDesc(_CAMERA* cam, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                                   tXMODE& entry) {
    cam->roiX = x;
    cam->roiY = y;
    cam->roiWidth = width;
    cam->roiHeight = height;
    entry.windowX = x;
    entry.windowWidth = width;
    entry.windowY = y;
    entry.windowHeight = height;
    const tMODE& m = entry.mode;
    // A skip of zero or less counts as 1, which also keeps the divisions at the end from dividing
    // by zero.
    uint32_t bx = m.skipX > 0 ? uint32_t(m.skipX) : 1, by = m.skipY > 0 ? uint32_t(m.skipY) : 1;
    // With skipX 2, x 100 becomes sensor column 200. A raw width of 640 spans 1280 sensor columns,
    // and firstColumn and columns come back as 100 and 640.
    uint32_t sx = x * bx, sy = y * by, sw, sh;
    if (uint32_t(m.dwRDO) & kRdoRaw) {
        sw = width * bx;
        sh = height * by;
        entry.totalLines = height;
        entry.mode.Vtotal = m.dwCy;
    } else {
        // Other readouts also carry the black and gap columns. With 16 of them in total, a width
        // of 640 and skip 2 give 1312 sensor columns and 656 columns to read.
        sw = bx * (width + uint32_t(m.HblackL + m.HgapL + m.HgapR + m.HblackR));
        sh = by * (height + uint32_t(m.VgapB + m.VblackB + m.VblackT + m.VgapT));
        entry.totalLines =
            height + uint32_t(std::max(m.VgapB, cam->profile.params.MinGap) + m.VblackB + m.Vorigin);
    }
    entry.sensorWidth = sw;
    entry.sensorHeight = sh;
    entry.firstColumn = sx / bx;
    entry.columns = sw / bx;
    entry.firstLine = sy / by;
    entry.lines = sh / by;
}

int32_t SAL_ZG_W5API_SetMode(DeviceHandle* h, _CAMERA* cam, uint32_t exposureUs, uint32_t mode, uint32_t x,
                             uint32_t y, uint32_t width, uint32_t height, uint32_t) {
    const tPROFILE& p = cam->profile;
    // A mode count outside 1 to kModeRecords is taken as 0, so the check below refuses each mode
    // before a record is read.
    uint32_t count = p.ModeCnt > 0 && p.ModeCnt <= kModeRecords ? uint32_t(p.ModeCnt) : 0;
    uint32_t limit = cam->rawModes ? 2 * count : count;
    if (mode >= limit || mode >= uint32_t(kModeRecords)) return ZA_ERR_INVALID_ARGUMENT;
    // Zero passes for width and height, and stands for the mode's full extent further down.
    if ((x | y | width | height) & 1 || width % 4 != 0) return ZA_ERR_INVALID_ARGUMENT;
    uint32_t record = mode;
    // The second bank's record, where the profile has one.
    if ((uint32_t(p.Mode[mode].dwRDO) & kRdoHasAlt) && cam->rawModes && mode + count < uint32_t(kModeRecords))
        record = mode + count;
    const tMODE& m = p.Mode[record];
    uint32_t cx = m.dwCx > 0 ? uint32_t(m.dwCx) : 0, cy = m.dwCy > 0 ? uint32_t(m.dwCy) : 0;
    // Width and height are compared first, so the subtractions cannot wrap below zero. With cx
    // 1280 and width 1280 the only x left is 0.
    if (width > cx || height > cy || x > cx - width || y > cy - height) return ZA_ERR_INVALID_ARGUMENT;

    SensorCameraWords& s = cam->sensor;
    uint32_t slot = cam->modeRingNext % kModeRingEntries;
    cam->currentMode = mode;
    tXMODE& entry = NextEntry(cam);
    bool eightBit = uint32_t(m.dwRDO) & kRdo8Bit;
    // Samples are recorded with 12 bits at most, so a 14-bit sensor gives 12 here while
    // sensorDataBits below keeps 14.
    entry.bitsPerSample = eightBit ? 8 : std::min<uint32_t>(s.sensorDataBits, 12);
    entry.familyWords[kWordDirectUpdate] = 0;
    entry.mode = m;
    if (width == 0) width = cx;
    if (height == 0) height = cy;
    s.bitsPerPixel = eightBit ? 8 : 16;
    entry.modeIndex = mode;
    entry.exposureUs = exposureUs;
    uint32_t c = ClockIndex(cam);
    entry.gainDb = m.Gain[c] + s.userGainDb;
    entry.vsub = m.Vsub[c];
    entry.clamp = m.Clamp[c];
    entry.gainMultiplier = uint32_t(m.MULT[c]);
    entry.trigger = s.triggerMode;
    entry.familyWords[kWordTriggerInverted] = s.triggerInverted;

    // Has to follow the copy of the mode record and the replacement of zero sizes, as it works
    // from both.
    SAL_UpdateImageResolutionDesc(cam, x, y, width, height, entry);
    W5_TRACE(1, "VS %d HS %d\n", entry.mode.VactvStart, entry.mode.HactvStart);

    entry.sensorDataBits = eightBit ? 8 : s.sensorDataBits;
    entry.ringIndex = uint8_t(slot);
    entry.sequence = NextModeSequence(cam); // the newest change: the worker tells its fields by it
    // The first-mode mark moves from the camera to this entry and is then cleared, so later modes
    // do not carry it.
    entry.familyWords[kWordFirstMode] = s.firstMode;
    s.firstMode = 0;
    s.newModePending = 1;
    W5_TRACE(1, "SetMode modeIDLast %d\n", 1);
    s.originX = uint32_t(entry.mode.Horigin);
    s.originY = uint32_t(entry.mode.Vorigin);

    // The event is reset before the mode goes to the device, so a signal raised for the new mode
    // cannot be wiped afterwards.
    if (h->familyHooks.resetNewModeEvent != nullptr) h->familyHooks.resetNewModeEvent(h);
    s.currentMode = entry;
    // The first mode has no predecessor in the ring, so it stands as its own previous mode.
    s.previousMode = entry.familyWords[kWordFirstMode] ? s.currentMode : cam->modeRing[Previous(slot)];

    if (h->sensorOps.SetMode2Device == nullptr) return ZA_ERR_NOT_SUPPORTED;
    return h->sensorOps.SetMode2Device(h, cam, entry);
}

// Writes a complete entry to the sensor. A failing step does not end the sequence: the later ones
// still run, the entry is still announced to the FPGA, and the first failure is returned.
int32_t SAL_ZG_W5API_SetMode2Device(DeviceHandle* h, _CAMERA* cam, tXMODE& entry) {
    SalHandlerTable& t = h->salHandlers;
    SAL_ctx_t* ctx = Ctx(h);
    Result r;
    if (t.StopAcquisition) r.keep(t.StopAcquisition(ctx, 0));
    if (t.StopStreaming) r.keep(t.StopStreaming(ctx));
    if (t.SetOffsetX) r.keep(t.SetOffsetX(ctx, entry.firstColumn));
    if (t.SetOffsetY) r.keep(t.SetOffsetY(ctx, entry.firstLine));
    if (t.SetWidth) r.keep(t.SetWidth(ctx, entry.columns));
    if (t.SetHeight) r.keep(t.SetHeight(ctx, entry.lines));
    if (t.SetDataRate_Bps) r.keep(t.SetDataRate_Bps(ctx, 1, SAL_GetCameraBandwidth(ctx)));
    if (t.SetSensorSpecificStuff) r.keep(t.SetSensorSpecificStuff(ctx));
    if (t.SetDownsampling) {
        const uint8_t factors[4] = {uint8_t(entry.mode.dwBinX), uint8_t(entry.mode.dwBinY),
                                    uint8_t(entry.mode.dwSkpX), uint8_t(entry.mode.dwSkpY)};
        r.keep(t.SetDownsampling(ctx, factors));
    }
    if (t.SetExposure && r.keep(t.SetExposure(ctx, entry.exposureUs)) == 0) {
        W5_TRACE(1, "Exposure before %d now %d\n", int(entry.exposureUs), int(cam->exposure));
        // The handler leaves the exposure it could really set in cam->exposure, in microseconds.
        // The entry records that instead of the request, once in seconds and once in microseconds.
        entry.exposure = cam->exposure / 1000000.0;
        entry.exposureUs = cam->exposure;
    }
    // The handler takes a linear factor, the entry holds decibels: 20 dB becomes 10.0 and 0 dB
    // becomes 1.0.
    if (t.SetGain) r.keep(t.SetGain(ctx, float(std::pow(10.0, entry.gainDb / 20.0))));
    if (t.SetDefaultBlackShift) r.keep(t.SetDefaultBlackShift(ctx));
    Sleep(10);
    // Besides the output this sets up the trigger registers again, so it comes before the restart.
    r.value = FirstFailure(r.value, SalReapplyOutput(h, cam, 0));
    SetModeIndex(h, cam, entry);
    // Comes after window and exposure are set, because the rate is asked of the handler and should
    // reflect both.
    SalUpdateFrameRate(h, cam);
    if (cam->acquisitionRunning) {
        if (t.StartStreaming) t.StartStreaming(ctx);
        if (cam->acquisitionRunning && t.StartAcquisition) r.keep(t.StartAcquisition(ctx));
    }
    W5_TRACE(1, "SetMode2Device_end\n");
    return r.value;
}

int32_t SetModeIndex(DeviceHandle* h, _CAMERA* cam, tXMODE& entry) {
    SAL_ctx_t* ctx = Ctx(h);
    uint32_t format = 0, code = 0;
    uint32_t bits = cam->sensor.sensorDataBits;
    // The mode's 8-bit flag wins over the sensor's depth, so a 12-bit sensor in such a mode is
    // announced with format 8 and code 17.
    if (uint32_t(entry.mode.dwRDO) & kRdo8Bit) {
        format = 8, code = 17;
    } else if (bits == 8) {
        format = 8, code = 1;
    } else if (bits == 10) {
        bool packed = SAL_GetCameraPacking(ctx);
        format = packed ? 26 : 10, code = packed ? 34 : 2;
    } else if (bits == 12 || bits == 14) {
        format = 12, code = 3;
    }
    // Slot in the high byte, format in the low one: slot 3 with packed 10-bit data gives 3 * 256 +
    // 26, 0x031A. A depth without a format writes 0, without the slot.
    uint32_t reg8 = format == 0 ? 0 : uint32_t(entry.ringIndex) << 8 | format;
    SAL_SetFPGARegister(ctx, kFpgaRingSlot, int32_t(reg8));
    SAL_SetFPGARegister(ctx, kFpgaDataCode, int32_t(code));
    cam->modeRingNext = (cam->modeRingNext + 1) % kModeRingEntries;
    return 0;
}

namespace {

// The live exposure and gain changes share their stop, record and restart.
template <typename Apply> int32_t LiveValue(DeviceHandle* h, _CAMERA* cam, Apply apply) {
    // A direct update changes the value while the stream runs, so both the stop and the restart
    // are left out.
    bool direct = cam->sensor.directUpdate != 0;
    Result r;
    if (!direct) r.value = LiveStop(h);
    if (r.value == 0) apply(r);
    // Runs after a failed stop or a refused value too, so that a failed change does not leave the
    // stream stopped.
    if (!direct) LiveRestart(h, cam, r);
    return r.value;
}

// Live geometry: one value of the requested region replaced and the matching handler.
enum class Geometry { X, Y, Width, Height };

int32_t LiveGeometry(DeviceHandle* h, _CAMERA* cam, Geometry g, uint32_t value) {
    bool horizontal = g == Geometry::X || g == Geometry::Width;
    // Offsets may be zero, sizes may not. Width must be a multiple of 4, the others even: a width
    // of 642 is refused, an offset of 642 passes this test.
    if ((g == Geometry::Width && (value == 0 || value % 4 != 0)) || (g == Geometry::Height && value == 0) ||
        value % 2 != 0)
        return ZA_ERR_INVALID_ARGUMENT;
    // No window reaches past the mode's extent; refused before the region changes.
    const tMODE& current = cam->sensor.currentMode.mode;
    // A negative total counts as 0, since the cast would otherwise turn it into a huge limit.
    if (value > uint32_t(std::max(horizontal ? current.Htotal : current.Vtotal, 0)))
        return ZA_ERR_INVALID_ARGUMENT;
    SalHandlerTable& t = h->salHandlers;
    Result r;
    r.value = LiveStop(h);
    if (r.value == 0) {
        tXMODE& entry = NextEntry(cam);
        entry.familyWords[kWordDirectUpdate] = 0;
        // The order matches the Geometry enumerators, because g is used as the index.
        uint32_t region[4] = {cam->roiX, cam->roiY, cam->roiWidth, cam->roiHeight};
        uint32_t previous = region[int(g)];
        region[int(g)] = value;
        // Writes the new region into the camera at once, which is why a refusal further down has
        // to put the old values back.
        SAL_UpdateImageResolutionDesc(cam, region[0], region[1], region[2], region[3], entry);
        int32_t (*handler)(SAL_ctx_t*, uint32_t) = nullptr;
        uint32_t argument = 0;
        switch (g) {
        case Geometry::X:
            handler = t.SetOffsetX, argument = entry.firstColumn;
            break;
        case Geometry::Y:
            handler = t.SetOffsetY, argument = entry.firstLine;
            break;
        case Geometry::Width:
            handler = t.SetWidth, argument = entry.columns;
            break;
        case Geometry::Height:
            handler = t.SetHeight, argument = entry.lines;
            break;
        }
        // A sensor without the handler counts as having accepted the value, so the entry is still
        // published.
        if (handler == nullptr || r.keep(handler(Ctx(h), argument)) == 0) {
            // The window may have moved the row time or the clock, and with them the exposure
            // the sensor could set: the record of the frames to come says which one it is.
            entry.exposure = cam->exposure / 1000000.0;
            entry.exposureUs = cam->exposure;
            PublishEntry(h, cam, entry);
            if (g == Geometry::Width || g == Geometry::Height) SalUpdateFrameRate(h, cam);
        } else {
            // A refused value leaves the requested region as the sensor has it.
            region[int(g)] = previous;
            // The entry was not published, so its slot is used again by the next change and only
            // the camera's region needs restoring.
            cam->roiX = region[0], cam->roiY = region[1], cam->roiWidth = region[2], cam->roiHeight = region[3];
        }
    }
    LiveRestart(h, cam, r);
    return r.value;
}

} // namespace

int32_t SAL_ZG_W5API_SetExposure(DeviceHandle* h, _CAMERA* cam, uint32_t us) {
    SalHandlerTable& t = h->salHandlers;
    return LiveValue(h, cam, [&](Result& r) {
        // Stays -1 when the sensor has neither handler; no entry is published then.
        int32_t last = -1;
        if (t.SetExposure) last = r.keep(t.SetExposure(Ctx(h), us));
        if (t.SetDefaultBlackShift) last = r.keep(t.SetDefaultBlackShift(Ctx(h)));
        if (last == 0) {
            tXMODE& entry = NextEntry(cam);
            entry.exposure = cam->exposure / 1000000.0;
            entry.exposureUs = cam->exposure;
            entry.familyWords[kWordDirectUpdate] = cam->sensor.directUpdate;
            PublishEntry(h, cam, entry);
        }
        // The exposure now limits the frame rate: the frame-period registers follow.
        if (SalUpdateFrameRate(h, cam) && t.SetTriggerMode) r.keep(t.SetTriggerMode(Ctx(h)));
    });
}

int32_t SAL_ZG_W5API_SetGain(DeviceHandle* h, _CAMERA* cam, float db) {
    SalHandlerTable& t = h->salHandlers;
    return LiveValue(h, cam, [&](Result& r) {
        // A refused gain leaves the lambda before an entry is made, and LiveValue still restarts
        // the stream.
        if (t.SetGain && r.keep(t.SetGain(Ctx(h), float(std::pow(10.0, double(db) / 20.0)))) != 0) return;
        tXMODE& entry = NextEntry(cam);
        // The recorded gain comes from userGainDb, not from db, so the two agree only if
        // userGainDb already holds the new gain when this is called.
        entry.gainDb = entry.mode.Gain[ClockIndex(cam)] + cam->sensor.userGainDb;
        entry.familyWords[kWordDirectUpdate] = cam->sensor.directUpdate;
        PublishEntry(h, cam, entry);
    });
}

int32_t SAL_ZG_W5API_SetWidth(DeviceHandle* h, _CAMERA* cam, uint32_t value) {
    return LiveGeometry(h, cam, Geometry::Width, value);
}
int32_t SAL_ZG_W5API_SetHeight(DeviceHandle* h, _CAMERA* cam, uint32_t value) {
    return LiveGeometry(h, cam, Geometry::Height, value);
}
int32_t SAL_ZG_W5API_SetOffsetX(DeviceHandle* h, _CAMERA* cam, uint32_t value) {
    return LiveGeometry(h, cam, Geometry::X, value);
}
int32_t SAL_ZG_W5API_SetOffsetY(DeviceHandle* h, _CAMERA* cam, uint32_t value) {
    return LiveGeometry(h, cam, Geometry::Y, value);
}

int32_t SAL_ZG_W5API_StartVideoStream(DeviceHandle* h, int32_t, _CAMERA*) {
    SalHandlerTable& t = h->salHandlers;
    if (!t.StartStreaming) return 1;
    W5_TRACE(1, "StartVideoStream\n");
    Result r;
    // The trigger registers are written before stream and acquisition start, so that the first
    // frame already follows the trigger setup.
    if (t.SetTriggerMode) r.keep(t.SetTriggerMode(Ctx(h)));
    r.keep(t.StartStreaming(Ctx(h)));
    if (t.StartAcquisition) r.keep(t.StartAcquisition(Ctx(h)));
    return r.value;
}

int32_t SAL_ZG_W5API_StopVideoStream(DeviceHandle* h) {
    SalHandlerTable& t = h->salHandlers;
    // Both handlers are required up front, so that the sensor is not left half stopped; their own
    // results are not passed on.
    if (!t.StopStreaming || !t.StopAcquisition) return 1;
    t.StopAcquisition(Ctx(h), 0);
    t.StopStreaming(Ctx(h));
    return 0;
}

int32_t SAL_ZG_W5API_EnableSensor(DeviceHandle* h, _CAMERA*) {
    W5_TRACE(1, "Enable sensor\n");
    if (!h->salHandlers.EnableSensor) return 1;
    return h->salHandlers.EnableSensor(Ctx(h)) ? ZA_ERR_TRIGGER : 0;
}

int32_t SAL_ZG_W5API_DisableSensor(DeviceHandle* h) {
    W5_TRACE(1, "DisableSensor\n");
    // This operation resets the sensor. The handler named DisableSensor is called by
    // SAL_ZG_W5API_DisableDevice instead.
    if (h->salHandlers.ResetSensor) h->salHandlers.ResetSensor(Ctx(h));
    return 1;
}

int32_t SAL_ZG_W5API_DisableDevice(DeviceHandle* h) {
    W5_TRACE(1, "DisableDevice\n");
    if (h->salHandlers.DisableSensor) h->salHandlers.DisableSensor(Ctx(h));
    return 1;
}

// A fallback that SAL_w5API_InitFtbl installs first; the init functions of the known sensors
// replace it with their own.
int32_t SAL_ZG_W5API_DarkSideInfo(DeviceHandle*, _CAMERA*, tFLW* frame) {
    if (frame != nullptr) frame->statistics[0] = 0.0;
    return 0;
}

int32_t SAL_ZG_W5API_SetLUT(DeviceHandle*, _CAMERA*, LUT*) {
    return ZA_ERR_SENSOR_UNSUPPORTED;
}

int32_t SAL_FX3StartStreaming(SAL_ctx_t* ctx) {
    return u3VrReq(Usb30Of(ctx->handle), kReqStreamStart, 0, 0, nullptr, 0, true, true) ? kSalRegister : kSalOk;
}

int32_t SAL_FX3StopStreaming(SAL_ctx_t* ctx) {
    return u3VrReq(Usb30Of(ctx->handle), kReqStreamStop, 0, 0, nullptr, 0, true, true) ? kSalRegister : kSalOk;
}

int32_t SAL_ZG_NeedEndOfFrame(SAL_ctx_t*) {
    return 0;
}

int32_t SAL_WaitForEndOfFrame(SAL_ctx_t*, int32_t) {
    return 0;
}

// Builds the header inside the caller's packet: the first ten bytes are overwritten, so a payload
// starts at byte 10 and packetLength counts the header as well.
int32_t SAL_FX3_MCU_SendCommand(DeviceHandle* h, uint16_t command, uint8_t* response, uint32_t responseLength,
                                uint8_t* packet, uint32_t packetLength) {
    // Only a USB 3.0 camera has the microcontroller; the header takes the first five words of
    // the caller's packet: a shorter one cannot hold it.
    if (h == nullptr || h->kind != kKindUsb30 || h->record == nullptr || packet == nullptr || packetLength < kMcuHeaderBytes || (response == nullptr && responseLength != 0)) return 1;
    const uint16_t header[5] = {kMcuPacketMagic, uint16_t(packetLength), 0, command, 0};
    for (int i = 0; i < 5; ++i) {
        // Low byte first whatever the host's byte order: 0xF30C goes out as 0x0C, 0xF3.
        packet[2 * i] = uint8_t(header[i]);
        packet[2 * i + 1] = uint8_t(header[i] >> 8);
    }
    return u3VrReqBulkBid(Usb30Of(h), kReqMcuCommand, 0, 0, packet, packetLength, response, int(responseLength),
                          true);
}
