// Trigger, digital I/O, bandwidth and buffer parameters.
#include <algorithm>
#include <array>
#include <cstring>

#include "device/qv_device_setup.h"
#include "platform/trace.h"
#include "qv/param_access.h"
#include "qv/qv_settings.h"
#include "qv/qv_state.h"
#include "qv/sensor_class.h"
#include "w5api/za.h"

namespace {

// Serves reads and writes of named integer parameters for triggering, pins, LEDs, debounce, bus
// speed and buffers. The table at the end pairs a name with a getter, which reports a value with
// its range and step through AnswerInt, and, where writing is possible, with a setter that carries
// the value to the camera, to the shared device record or to both. Pins and LEDs are addressed
// indirectly: a selector is written first, and later mode, level and debounce calls act on the
// entry it names. Buffer limits are computed from the transport size and the frame in force, so a
// change to either moves the ranges of the parameters that depend on it.
constexpr int32_t kTriggerSoftware = 3;
constexpr int32_t kMaxTriggerDelay = 120000;
constexpr int32_t kMaxDebounceTime = 8191;
constexpr int32_t kMaxBurstCount = 65535;
constexpr int32_t kMinQueue = 3, kMaxQueue = 128;
constexpr int32_t kMaxLedMode = 8;
constexpr DWORD kMeasureMs = 1000;
constexpr int32_t kPcieMinAcqBuffer = 32768000, kPcieMaxAcqBuffer = 1073741824, kPcieAcqBufferStep = 4096;

// Parameter value of "gpi_mode" and "gpo_mode" → the families' pin code, and back.
constexpr std::array<uint32_t, 2> kGpiCode = {8, 4};
// The inverse of GPO_LUT: mode 6 is sent as code 9, and GPO_LUT[9] gives 6 again. The two tables
// must change together, or a mode written would read back as another one.
constexpr std::array<uint32_t, 12> kGpoCode = {0, 1, 3, 5, 6, 7, 9, 10, 11, 12, 13, 14};
constexpr std::array<int32_t, 13> GPI_LUT = {0, 0, 2, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr std::array<int32_t, 15> GPO_LUT = {0, 1, 0, 2, 0, 3, 4, 5, 0, 6, 7, 8, 9, 10, 11};

template <size_t N> int32_t LookUp(const std::array<int32_t, N>& table, uint32_t code) {
    // A code beyond the table reads as mode 0, as do the codes inside it that match no mode, such
    // as output code 2 or 4.
    return code < N ? table[code] : 0;
}

// The selected input, output or LED of the per-selector tables. The selectors are kept in
// their ranges by their setters; the shared record is checked again before it indexes.
int32_t* Slot(int32_t (&table)[16], int32_t selector) {
    // Null stands for an index outside the 16 entries; the callers turn it into QV_INVALID_ARG
    // before they touch the table.
    return selector >= 0 && selector < 16 ? &table[selector] : nullptr;
}

int64_t FrameBytes(const QV_DEVICE_SETUP* s) {
    // Width and height come from one snapshot, so they belong to the same settings. The product
    // starts as int64_t, so a large frame does not overflow 32 bits on the way.
    const QvSettings now = ReadSettings(*s);
    return int64_t{GetBytesPP(s)} * uint32_t(now.width) * uint32_t(now.height);
}

// a / b for the buffer ranges; an empty frame leaves the range empty.
int32_t Quotient(int64_t a, int64_t b) {
    if (b <= 0) return 0;
    return int32_t(std::min<int64_t>(a / b, INT32_MAX));
}

// Saturates rather than wraps: with a transport size of 1048576, 2048 times that is 2147483648,
// one more than int32_t holds, and the range ends at 2147483647 instead of turning negative.
int32_t Clamp(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// The call's status is not passed on; p starts at 0, and SetTransportBufferSize reads 0 as "no
// packet size known".
DWORD PacketSize(HANDLE handle) {
    DWORD p = 0;
    zaGetPacketSize(handle, &p);
    return p;
}

// --- trigger ---

int32_t GetTriggerSource(const ParamRead& r) { return AnswerInt(r, r.setup->trigger_source, 0, 3, 1); }

int32_t SetTriggerSource(const ParamWrite& w) {
    int32_t v;
    if (int32_t status = ReadIntIn(w, 0, 3, &v)) return status;
    if (int32_t status = zaCheckPrivileges(w.handle)) return status;
    // Checked before zaSetTrigger, so a refused change leaves both the camera and the record as
    // they were.
    if (w.setup->acquiring) {
        QV_TRACE(4, w.handle, "qvSetParam trigger source can't be changed when acquisition is active\n");
        return QV_ACQUISITION_ALREADY_UP;
    }
    // Indexed by the source, which the range check above keeps within 0 to 3. Sources 1 and 2
    // share mode 1 and differ only in the last argument of zaSetTrigger: source 2 passes 1, source
    // 1 passes 0.
    static constexpr DWORD kMode[] = {3, 1, 1, 4};
    if (int32_t status = zaSetTrigger(w.handle, kMode[v], v == 2 ? 1 : 0)) return status;
    return KeepAndRestore(w.setup->trigger_source, v, [&] { return ModeReapply(w.handle, w.setup); });
}

int32_t GetTriggerSelector(const ParamRead& r) {
    const bool usb30 = r.setup->family == FAMILY_ZG;
    // Outside FAMILY_ZG the reported range shrinks to the single value 0. Within it the top is 3,
    // or 4 with the Ev76c570 class.
    const int32_t max = usb30 ? (SensorClassOf(r.setup) == SensorClass::Ev76c570 ? 4 : 3) : 0;
    return AnswerInt(r, r.setup->trigger_selector, 0, max, 1);
}

// Tells which selectors a camera cannot take, for values already limited to 0 to 4. FAMILY_ZC
// takes them all, and families other than it and FAMILY_ZG take 0 only. In FAMILY_ZG the sensor
// class decides: Ev76c560 is left with 0, 2 and 3, Ev76c570 with 0, 2, 3 and 4, and a class not
// listed refuses even 0.
bool SelectorRefused(const QV_DEVICE_SETUP* s, int32_t v) {
    if (s->family == FAMILY_ZC) return false;
    if (s->family != FAMILY_ZG) return v != 0;
    switch (SensorClassOf(s)) {
    case SensorClass::Cmv:
    case SensorClass::Vita:
        return v == 4;
    case SensorClass::Ev76c560:
        return v == 1 || v == 4;
    case SensorClass::Ev76c570:
        return v == 1;
    default:
        return true;
    }
}

int32_t SetTriggerSelector(const ParamWrite& w) {
    int32_t v;
    if (int32_t status = ReadIntIn(w, 0, 4, &v)) return status;
    if (int32_t status = zaCheckPrivileges(w.handle)) return status;
    // Comes after the privilege check, so a caller without privileges gets that status even for a
    // selector the camera would refuse.
    if (SelectorRefused(w.setup, v)) return QV_NOT_SUPPORTED;
    return KeepAndRestore(w.setup->trigger_selector, v, [&] { return ModeReapply(w.handle, w.setup); });
}

// The timing words the USB 3.0 sensor layer reads when it programs a mode.
int32_t SetSensorTimingWord(const ParamWrite& w, int32_t& field, int32_t max) {
    int32_t v;
    if (int32_t status = ReadIntIn(w, 0, max, &v)) return status;
    if (int32_t status = zaCheckPrivileges(w.handle)) return status;
    // A FAMILY_ZG camera whose sensor class is None is refused before the field is touched. The
    // other families pass this test and go on to the mode reapply.
    if (w.setup->family == FAMILY_ZG && SensorClassOf(w.setup) == SensorClass::None) return QV_NOT_SUPPORTED;
    return KeepAndRestore(field, v, [&] { return ModeReapply(w.handle, w.setup); });
}

int32_t GetAcqTimingMode(const ParamRead& r) { return AnswerInt(r, r.setup->acq_timing_mode, 0, 1, 1); }
int32_t SetAcqTimingMode(const ParamWrite& w) { return SetSensorTimingWord(w, w.setup->acq_timing_mode, 1); }

int32_t GetBurstCount(const ParamRead& r) { return AnswerInt(r, r.setup->frame_burst_count, 1, kMaxBurstCount, 1); }
int32_t SetBurstCount(const ParamWrite& w) { return SetSensorTimingWord(w, w.setup->frame_burst_count, INT32_MAX); }

int32_t GetTriggerSoftware(const ParamRead& r) { return AnswerInt(r, r.setup->trigger_software_value, 0, 1, 1); }

int32_t SetTriggerSoftware(const ParamWrite& w) {
    int32_t v;
    // Read without a range check, because the value matters to the camera only on the level path
    // below; on the pulse path it is merely recorded.
    if (int32_t status = ReadInt(w, &v)) return status;
    const QV_DEVICE_SETUP* s = w.setup;
    // Selector 4 (taken by the EV76C570 only) is a level too: a pulse could raise it but never
    // let it fall.
    const bool levelSelector = s->trigger_selector == 1 || s->trigger_selector == 3 || s->trigger_selector == 4;
    // Both conditions are needed for the value to count. With selector 1 and source 3, writing 0
    // sets the level to 0; with selector 0, or any other source, writing 0 still sends a pulse
    // through zaPingTrigger.
    const bool valueTrigger = levelSelector && s->trigger_source == kTriggerSoftware;
    const int32_t status = valueTrigger ? zaSetSWTriggerValue(w.handle, v) : zaPingTrigger(w.handle);
    // Recorded only on success, so a read gives the last value the camera layer accepted.
    if (status == 0) w.setup->trigger_software_value = v;
    return status;
}

int32_t GetTriggerDelay(const ParamRead& r) {
    if (r.setup->family != FAMILY_ZE) return QV_NOT_SUPPORTED_PARAM;
    // 0, no delay, is a delay the setter takes.
    return AnswerInt(r, r.setup->trigger_delay, 0, kMaxTriggerDelay, 1);
}

int32_t SetTriggerDelay(const ParamWrite& w) {
    if (w.setup->family != FAMILY_ZE) return QV_NOT_SUPPORTED_PARAM;
    int32_t v;
    if (int32_t status = ReadInt(w, &v)) return status;
    if (!InRange(v, 0, kMaxTriggerDelay)) return QV_INVALID_ARG;
    QV_DEVICE_SETUP* s = w.setup;
    // The delay is not an argument of zaSetMode. The call sets the mode again with the exposure,
    // mode and window in force, all taken from one snapshot so that they match each other.
    return KeepAndRestore(s->trigger_delay, v, [&] {
        const QvSettings now = ReadSettings(*s);
        return zaSetMode(w.handle, DWORD(now.exposure), DWORD(now.mode), DWORD(now.offset_x), DWORD(now.offset_y),
                         DWORD(now.width), DWORD(now.height));
    });
}

// --- digital inputs, outputs and LEDs ---

bool NoInputs(int32_t family) { return FamilyIn(family, {FAMILY_ZA, FAMILY_ZF}); }

// The number of selectable pins, used as the upper bound for inputs and outputs alike: 1 for
// FAMILY_ZF and FAMILY_ZG, 2 for FAMILY_ZC, 4 for the rest. Selectors start at 1 and index the
// 16-entry tables directly, so entry 0 is not reached through them. Callers turn FAMILY_ZA away
// first, since here it would get 4.
int32_t SelectorMax(int32_t family) {
    if (FamilyIn(family, {FAMILY_ZF, FAMILY_ZG})) return 1;
    return family == FAMILY_ZC ? 2 : 4;
}

int32_t GetGpiSelector(const ParamRead& r) {
    if (r.setup->family == FAMILY_ZA) return QV_NOT_SUPPORTED_PARAM;
    return AnswerInt(r, r.setup->gpi_selector, 1, SelectorMax(r.setup->family), 1);
}

// Changes the record only; no camera call is made. The new selector takes effect with the next
// mode, level or debounce access, which reads it from the record.
int32_t SetSelector(const ParamWrite& w, int32_t& field) {
    int32_t v;
    if (int32_t status = ReadInt(w, &v)) return status;
    if (!InRange(v, 1, SelectorMax(w.setup->family))) return QV_INVALID_ARG;
    field = v;
    return QV_OK;
}

int32_t SetGpiSelector(const ParamWrite& w) {
    if (NoInputs(w.setup->family)) return QV_NOT_SUPPORTED_PARAM;
    return SetSelector(w, w.setup->gpi_selector);
}

int32_t GetGpoSelector(const ParamRead& r) {
    if (r.setup->family == FAMILY_ZA) return QV_NOT_SUPPORTED_PARAM;
    return AnswerInt(r, r.setup->gpo_selector, 1, SelectorMax(r.setup->family), 1);
}

int32_t SetGpoSelector(const ParamWrite& w) {
    if (w.setup->family == FAMILY_ZA) return QV_NOT_SUPPORTED_PARAM;
    return SetSelector(w, w.setup->gpo_selector);
}

// The pin's mode word: input code in the high 16 bits, output code in the low 16.
int32_t ReadPinCodes(const ParamRead& r, int32_t selector, DWORD* word) {
    *word = 0;
    // The null last argument leaves the pin's level out of the request. GetGpiLevel does the
    // reverse and passes null for the mode word.
    return zaGetGPIO(r.handle, DWORD(selector), word, nullptr);
}

// Asks the camera rather than trusting the record, then refreshes the record's entry with what it
// found. A mode word of 0x00040000 gives input code 4 after the shift, which GPI_LUT turns into
// mode 1.
int32_t GetGpiMode(const ParamRead& r) {
    if (NoInputs(r.setup->family)) return QV_NOT_SUPPORTED_PARAM;
    int32_t* slot = Slot(r.setup->gpi_mode, r.setup->gpi_selector);
    if (slot == nullptr) return QV_INVALID_ARG;
    DWORD word;
    if (int32_t status = ReadPinCodes(r, r.setup->gpi_selector, &word)) return status;
    *slot = LookUp(GPI_LUT, word >> 16);
    return AnswerInt(r, *slot, 0, 1, 1);
}

int32_t SetGpiMode(const ParamWrite& w) {
    if (NoInputs(w.setup->family)) return QV_NOT_SUPPORTED_PARAM;
    int32_t v;
    if (int32_t status = ReadIntIn(w, 0, 1, &v)) return status;
    int32_t* slot = Slot(w.setup->gpi_mode, w.setup->gpi_selector);
    if (slot == nullptr) return QV_INVALID_ARG;
    // The pin is programmed before the record changes, so a failure here leaves the stored mode as
    // it was. Mode 0 is sent as code 8 and mode 1 as code 4.
    if (int32_t status = zaSetGPIO(w.handle, DWORD(w.setup->gpi_selector), kGpiCode[v])) return status;
    return KeepAndRestore(*slot, v, [&] { return ModeReapply(w.handle, w.setup); });
}

int32_t GetGpiLevel(const ParamRead& r) {
    if (NoInputs(r.setup->family)) return QV_NOT_SUPPORTED_PARAM;
    DWORD level = 0;
    if (int32_t status = zaGetGPIO(r.handle, DWORD(r.setup->gpi_selector), nullptr, &level)) return status;
    return AnswerInt(r, int32_t(level), 0, 1, 1);
}

// The highest output mode of the family, for reads and writes alike: the USB 2.0 cameras have
// the inverted pairs 10 and 11 of their own, the USB 3.0 cameras the modes up to 9.
int32_t GpoModeMax(int32_t family) {
    if (family == FAMILY_ZE) return 11;
    return FamilyIn(family, {FAMILY_ZG, FAMILY_ZC}) ? 9 : 5;
}

// The lowest: the cooled CCD cameras' output always carries a signal (their pin takes the
// signal codes 3, 5, 6 and 7 only), so it has no static level to offer.
int32_t GpoModeMin(int32_t family) { return family == FAMILY_ZF ? 2 : 0; }

// Like GetGpiMode, it reads the pin and updates the stored entry, but from the low half of the
// word: 0x00040009 gives output code 9, hence mode 6. The refreshed entry is also what SetGpoMode
// later consults to tell whether a signal was routed.
int32_t GetGpoMode(const ParamRead& r) {
    if (r.setup->family == FAMILY_ZA) return QV_NOT_SUPPORTED_PARAM;
    int32_t* slot = Slot(r.setup->gpo_mode, r.setup->gpo_selector);
    if (slot == nullptr) return QV_INVALID_ARG;
    DWORD word;
    if (int32_t status = ReadPinCodes(r, r.setup->gpo_selector, &word)) return status;
    *slot = LookUp(GPO_LUT, word & 0xFFFF);
    return AnswerInt(r, *slot, GpoModeMin(r.setup->family), GpoModeMax(r.setup->family), 1);
}

int32_t SetGpoMode(const ParamWrite& w) {
    const int32_t family = w.setup->family;
    if (family == FAMILY_ZA) return QV_NOT_SUPPORTED_PARAM;
    int32_t v;
    if (int32_t status = ReadInt(w, &v)) return status;
    // Must come before kGpoCode is indexed: the highest value that passes in any family is 11, the
    // last of its 12 entries.
    if (!InRange(v, GpoModeMin(family), GpoModeMax(family))) return QV_WRONG_PARAM_VALUE;
    int32_t* slot = Slot(w.setup->gpo_mode, w.setup->gpo_selector);
    if (slot == nullptr) return QV_INVALID_ARG;
    if (int32_t status = zaSetGPIO(w.handle, DWORD(w.setup->gpo_selector), kGpoCode[v])) return status;
    // A static level needs a new mode only when a signal was routed to the output before.
    const bool wasSignal = *slot != 0 && *slot != 1;
    // Going from 0 to 1 skips the reapply; going from 5 to 0, or to any mode from 2 up, needs it.
    // The old mode has to be read from the slot before the new one is stored, or wasSignal would
    // describe the new mode.
    if (v >= 2 || wasSignal)
        if (int32_t status = ModeReapply(w.handle, w.setup)) return status;
    *slot = v;
    return QV_OK;
}

bool NoLeds(int32_t family) { return FamilyIn(family, {FAMILY_ZA, FAMILY_ZF, FAMILY_ZE}); }

// The upper bound is the LED count of the family, 2 for FAMILY_ZD and 3 for FAMILY_ZG. A family
// that has neither a count here nor an entry in NoLeds answers QV_UNKNOWN_HARDWARE.
int32_t GetLedSelector(const ParamRead& r) {
    const int32_t family = r.setup->family;
    if (NoLeds(family)) return QV_NOT_SUPPORTED_PARAM;
    if (family == FAMILY_ZD) return AnswerInt(r, r.setup->led_selector, 1, 2, 1);
    if (family == FAMILY_ZG) return AnswerInt(r, r.setup->led_selector, 1, 3, 1);
    return QV_UNKNOWN_HARDWARE;
}

int32_t SetLedSelector(const ParamWrite& w) {
    const int32_t family = w.setup->family;
    if (NoLeds(family)) return QV_NOT_SUPPORTED_PARAM;
    int32_t v;
    if (int32_t status = ReadInt(w, &v)) return status;
    // Other families have no LED count; the mode table bounds them.
    const int32_t max = family == FAMILY_ZD ? 2 : family == FAMILY_ZG ? 3 : 15;
    if (!InRange(v, 1, max)) return QV_INVALID_ARG;
    w.setup->led_selector = v;
    return QV_OK;
}

// Answered from the record without asking the camera, so it gives the mode last stored for the
// selected LED.
int32_t GetLedMode(const ParamRead& r) {
    if (r.setup->family != FAMILY_ZD) return QV_NOT_SUPPORTED_PARAM;
    int32_t* slot = Slot(r.setup->led_mode, r.setup->led_selector);
    if (slot == nullptr) return QV_INVALID_ARG;
    // LED 1 of these cameras cannot be switched off (the setter refuses 0 for it).
    return AnswerInt(r, *slot, r.setup->led_selector == 1 ? 1 : 0, kMaxLedMode, 1);
}

int32_t SetLedMode(const ParamWrite& w) {
    if (NoLeds(w.setup->family)) return QV_NOT_SUPPORTED_PARAM;
    int32_t v;
    if (int32_t status = ReadIntIn(w, 0, kMaxLedMode, &v)) return status;
    // The refusal depends on the selector: 0 is accepted for LED 2 but not for LED 1, which
    // matches the lower bound GetLedMode reports.
    if (w.setup->family == FAMILY_ZD && v == 0 && w.setup->led_selector == 1) return QV_WRONG_PARAM_VALUE;
    int32_t* slot = Slot(w.setup->led_mode, w.setup->led_selector);
    if (slot == nullptr) return QV_INVALID_ARG;
    *slot = v;
    return zaSetLED(w.handle, DWORD(w.setup->led_selector), LED(v));
}

// --- debounce ---

int32_t GetDebounceEnable(const ParamRead& r) {
    int32_t* slot = Slot(r.setup->dbnc_enable, r.setup->gpi_selector);
    if (slot == nullptr) return QV_INVALID_ARG;
    return AnswerInt(r, *slot, 0, 1, 1);
}

int32_t GetDebouncePolarity(const ParamRead& r) {
    int32_t* slot = Slot(r.setup->dbnc_polarity, r.setup->gpi_selector);
    if (slot == nullptr) return QV_INVALID_ARG;
    return AnswerInt(r, *slot, 0, 1, 1);
}

// The selected input's debounce flag through its extension.
int32_t SetDebounceFlag(const ParamWrite& w, int32_t (&table)[16], ZA_EXTENSION id) {
    int32_t v;
    if (int32_t status = ReadIntIn(w, 0, 1, &v)) return status;
    int32_t* slot = Slot(table, w.setup->gpi_selector);
    if (slot == nullptr) return QV_INVALID_ARG;
    // The input has to be chosen first: the extension that follows carries only the flag's value
    // and no input number, so in the reverse order the flag would go to whichever input was chosen
    // before.
    zaSetExtention(w.handle, ZA_EXT_DEBOUNCE_INPUT, DWORD(w.setup->gpi_selector));
    zaSetExtention(w.handle, id, DWORD(v));
    *slot = v;
    return QV_OK;
}

int32_t SetDebounceEnable(const ParamWrite& w) {
    return SetDebounceFlag(w, w.setup->dbnc_enable, ZA_EXT_DEBOUNCE_ENABLE);
}
int32_t SetDebouncePolarity(const ParamWrite& w) {
    return SetDebounceFlag(w, w.setup->dbnc_polarity, ZA_EXT_DEBOUNCE_POLARITY);
}

// Unlike the flags, each debounce time is a single field of the record and not a table by input,
// so no input is chosen before the extension is set.
int32_t SetDebounceTime(const ParamWrite& w, int32_t& field, ZA_EXTENSION id) {
    int32_t v;
    if (int32_t status = ReadIntIn(w, 0, kMaxDebounceTime, &v)) return status;
    zaSetExtention(w.handle, id, DWORD(v));
    field = v;
    return QV_OK;
}

int32_t GetDebounceT0(const ParamRead& r) { return AnswerInt(r, r.setup->dbnc_t0, 0, kMaxDebounceTime, 1); }
int32_t SetDebounceT0(const ParamWrite& w) { return SetDebounceTime(w, w.setup->dbnc_t0, ZA_EXT_DEBOUNCE_T0); }
int32_t GetDebounceT1(const ParamRead& r) { return AnswerInt(r, r.setup->dbnc_t1, 0, kMaxDebounceTime, 1); }
int32_t SetDebounceT1(const ParamWrite& w) { return SetDebounceTime(w, w.setup->dbnc_t1, ZA_EXT_DEBOUNCE_T1); }

// --- bandwidth ---

int32_t GetAvailableBandwidth(const ParamRead& r) {
    QV_DEVICE_SETUP* s = r.setup;
    // Only modifier 0 starts a measurement; other modifiers report the range or the last result
    // without occupying the bus.
    if (ReadModifier(r.modifier) == 0) {
        // mbits goes in holding the current limit and comes back holding the measured figure,
        // which is why it is stored only when the call succeeds.
        DWORD mbits = s->bandwidth_limit, errors = 0;
        const int32_t status = zaTuneBusSpeed(r.handle, &mbits, &errors, kMeasureMs);
        // A running acquisition is not treated as an error: the measurement is skipped and the
        // previous figure is answered. Any other failure ends the read.
        if (status == 0) s->bandwidth_measured = mbits;
        else if (status != QV_ACQUISITION_ALREADY_UP) return status;
    }
    // A bus measured above the bandwidth the open assumed still reads within the range.
    const uint32_t max = std::max(s->bandwidth_max, s->bandwidth_measured);
    return AnswerInt(r, Clamp(s->bandwidth_measured), 0, Clamp(max), 1);
}

int32_t GetLimitBandwidth(const ParamRead& r) {
    const QV_DEVICE_SETUP* s = r.setup;
    return AnswerInt(r, Clamp(s->bandwidth_limit), Clamp(s->bandwidth_min), Clamp(s->bandwidth_max), 1);
}

int32_t SetLimitBandwidth(const ParamWrite& w) {
    int32_t v;
    if (int32_t status = ReadInt(w, &v)) return status;
    QV_DEVICE_SETUP* s = w.setup;
    // Compared in 64 bits, so that a bound above INT32_MAX keeps its value instead of becoming
    // negative.
    if (v < 0 || !InRange(int64_t{v}, int64_t{s->bandwidth_min}, int64_t{s->bandwidth_max}))
        return QV_WRONG_PARAM_VALUE;
    // The bus speed is set first, then the mode is reapplied, and the record is written last.
    // bandwidth_limit therefore changes only when both calls succeeded.
    if (int32_t status = zaSetBusSpeed(w.handle, DWORD(v))) return status;
    if (int32_t status = ModeReapply(w.handle, s)) return status;
    s->bandwidth_limit = uint32_t(v);
    return QV_OK;
}

// --- buffers ---

int32_t GetBufferPolicy(const ParamRead& r) { return AnswerInt(r, r.setup->buffer_policy, 0, 1, 1); }

int32_t SetBufferPolicy(const ParamWrite& w) {
    return SetIntIn(w, 0, 1, w.setup->buffer_policy);
}

} // namespace

// The smallest acquisition buffer: the larger of a few transport buffers (8 for FAMILY_ZE,
// otherwise 2) and three whole frames. For FAMILY_ZE with a transport size of 524288, eight
// transfers take 4194304 bytes. A 1280 by 1024 frame at one byte per pixel needs 3932160 for
// three, so the transfers decide; at two bytes it needs 7864320 and the frames do.
int32_t LeastAcquisitionBuffer(const QV_DEVICE_SETUP* s) {
    const int64_t t = uint32_t(s->transport_buffer_size), f = FrameBytes(s);
    return Clamp(std::max((s->family == FAMILY_ZE ? 8 : 2) * t, 3 * f));
}

namespace {

// For the three USB families the range moves with the record: the minimum follows the frame and
// the transport size, and the step is one transport buffer. FAMILY_ZD has fixed limits that depend
// on neither.
int32_t GetAcqBufferSize(const ParamRead& r) {
    const QV_DEVICE_SETUP* s = r.setup;
    const int64_t t = uint32_t(s->transport_buffer_size);
    switch (s->family) {
    case FAMILY_ZE:
        return AnswerInt(r, s->acq_buffer_size, LeastAcquisitionBuffer(s), Clamp(2048 * t), Clamp(t));
    case FAMILY_ZG:
    case FAMILY_ZC:
        return AnswerInt(r, s->acq_buffer_size, LeastAcquisitionBuffer(s), Clamp(1024 * t), Clamp(t));
    case FAMILY_ZD:
        return AnswerInt(r, s->acq_buffer_size, kPcieMinAcqBuffer, kPcieMaxAcqBuffer, kPcieAcqBufferStep);
    default:
        return QV_NOT_SUPPORTED_PARAM;
    }
}

int32_t SetAcqBufferSize(const ParamWrite& w) {
    if (FamilyIn(w.setup->family, {FAMILY_ZA, FAMILY_ZF})) return QV_NOT_SUPPORTED_PARAM;
    int32_t v;
    if (int32_t status = ReadInt(w, &v)) return status;
    if (v < 0) return QV_WRONG_PARAM_VALUE;
    // Only a negative size is turned away beforehand, as the cast to DWORD would make it a huge
    // one. For the rest the call's status decides, and the record follows only on success.
    const int32_t status = zaSetAcquisitionBufferSize(w.handle, DWORD(v));
    if (status == 0) w.setup->acq_buffer_size = v;
    return status;
}

// The range is 64 to 1024 packets in steps of one packet: a packet size of 1024 gives 65536 to
// 1048576.
int32_t GetTransportBufferSize(const ParamRead& r) {
    if (!FamilyIn(r.setup->family, {FAMILY_ZE, FAMILY_ZG, FAMILY_ZC})) return QV_NOT_SUPPORTED_PARAM;
    const int64_t p = PacketSize(r.handle);
    return AnswerInt(r, r.setup->transport_buffer_size, Clamp(64 * p), Clamp(1024 * p), Clamp(p));
}

int32_t SetTransportBufferSize(const ParamWrite& w) {
    const int32_t family = w.setup->family;
    if (FamilyIn(family, {FAMILY_ZA, FAMILY_ZF, FAMILY_ZD})) return QV_NOT_SUPPORTED_PARAM;
    // Tested before the value is even read, so during acquisition every write gets this answer,
    // whether its value would fit or not.
    if (isAcquisitionIsUp(w.handle)) return QV_ACQUISITION_ALREADY_UP;
    int32_t v;
    if (int32_t status = ReadInt(w, &v)) return status;
    const int64_t p = PacketSize(w.handle);
    // Without a packet size no transfer size fits (and the quotient cannot be made).
    const bool fits = family == FAMILY_ZC ? v == 0 : p > 0 && InRange(int64_t{v}, 64 * p, 1024 * p);
    if (!fits) return QV_WRONG_PARAM_VALUE;
    SETMODE request{};
    request.size = sizeof request;
    request.mode = uint32_t(ReadSettings(*w.setup).mode);
    // Rounds up to whole packets: 100000 bytes at 1024 per packet become 98 packets, which hold
    // 100352. The sum is made in 64 bits because p is int64_t. The test on p avoids a division by
    // zero for FAMILY_ZC, whose only accepted size, 0, passes without a packet size.
    request.packetsPerBlock = p > 0 ? uint32_t((v + p - 1) / p) : 0;
    const int32_t status = zaSetModeEx(w.handle, &request);
    // The record keeps the size as asked, not rounded to packets. LeastAcquisitionBuffer,
    // GetAcqBufferSize and QueueMax work from this field, so their limits move with it.
    if (status == 0) w.setup->transport_buffer_size = v;
    return status;
}

// The most field buffers the camera takes: the read's maximum is the write's bound (the
// acquisition buffer's share, which the read reported, refused the queue the camera had).
int32_t QueueMax(const QV_DEVICE_SETUP* s) {
    if (FamilyIn(s->family, {FAMILY_ZA, FAMILY_ZF, FAMILY_ZD})) return kMaxQueue;
    const int64_t t = uint32_t(s->transport_buffer_size), f = FrameBytes(s);
    // Frames that fit into the largest acquisition buffer, rounded down. With a transport size of
    // 524288 and frames of 1310720 bytes, FAMILY_ZE gets 819 and the others 409. An empty frame
    // gives 0, which is below kMinQueue, so SetQueueSize then refuses every value.
    return s->family == FAMILY_ZE ? Quotient(t * 2048, f) : Quotient(t * 1024, f);
}

int32_t GetQueueSize(const ParamRead& r) {
    const QV_DEVICE_SETUP* s = r.setup;
    if (FamilyIn(s->family, {FAMILY_ZA, FAMILY_ZF, FAMILY_ZD, FAMILY_ZE, FAMILY_ZG, FAMILY_ZC}))
        return AnswerInt(r, s->buffers_queue_size, kMinQueue, QueueMax(s), 1);
    return QV_NOT_SUPPORTED_PARAM;
}

int32_t SetQueueSize(const ParamWrite& w) {
    int32_t v;
    if (int32_t status = ReadInt(w, &v)) return status;
    if (isAcquisitionIsUp(w.handle)) return QV_ACQUISITION_ALREADY_UP;
    const QV_DEVICE_SETUP* s = w.setup;
    // The upper bound is worked out at the time of the write, so a queue size accepted for a small
    // window may be refused after the window grows.
    if (!InRange(v, kMinQueue, QueueMax(s))) return QV_WRONG_PARAM_VALUE;
    const int32_t status = zaSetNumberFieldBuffers(w.handle, DWORD(v));
    if (status == 0) w.setup->buffers_queue_size = v;
    return status;
}

int32_t GetRecentFrame(const ParamRead& r) { return AnswerInt(r, r.setup->recent_frame, 0, 1, 1); }

int32_t SetRecentFrame(const ParamWrite& w) {
    if (FamilyIn(w.setup->family, {FAMILY_ZA, FAMILY_ZF, FAMILY_ZE})) return QV_NOT_SUPPORTED_PARAM;
    int32_t v;
    if (int32_t status = ReadIntIn(w, 0, 1, &v)) return status;
    w.setup->recent_frame = v;
    return zaSetExtention(w.handle, ZA_EXT_RECENT_FRAME, DWORD(v));
}

// Each row holds the name, the type, the getter and the setter, with null for a parameter that can
// only be read, and in some rows a status of its own. Names are what callers ask by, so they must
// stay unique and unchanged.
constexpr ParamRow kRows[] = {
    {"trigger_source", PRM_TYPE_INT, GetTriggerSource, SetTriggerSource},
    {"trigger_selector", PRM_TYPE_INT, GetTriggerSelector, SetTriggerSelector},
    {"acq_timing_mode", PRM_TYPE_INT, GetAcqTimingMode, SetAcqTimingMode},
    {"acq_frame_burst_count", PRM_TYPE_INT, GetBurstCount, SetBurstCount},
    {"trigger_software", PRM_TYPE_INT, GetTriggerSoftware, SetTriggerSoftware},
    // The selectors and the trigger delay answer 11 outside their range.
    {"trigger_delay", PRM_TYPE_INT, GetTriggerDelay, SetTriggerDelay, QV_INVALID_ARG},
    // Read on the cooled CCD cameras, which have no input to select (106).
    {"gpi_selector", PRM_TYPE_INT, GetGpiSelector, SetGpiSelector, 0},
    {"gpi_mode", PRM_TYPE_INT, GetGpiMode, SetGpiMode},
    {"gpi_level", PRM_TYPE_INT, GetGpiLevel, nullptr},
    {"gpo_selector", PRM_TYPE_INT, GetGpoSelector, SetGpoSelector, QV_INVALID_ARG},
    {"gpo_mode", PRM_TYPE_INT, GetGpoMode, SetGpoMode},
    {"led_selector", PRM_TYPE_INT, GetLedSelector, SetLedSelector, QV_INVALID_ARG},
    {"led_mode", PRM_TYPE_INT, GetLedMode, SetLedMode},
    {"dbnc_en", PRM_TYPE_INT, GetDebounceEnable, SetDebounceEnable},
    {"dbnc_pol", PRM_TYPE_INT, GetDebouncePolarity, SetDebouncePolarity},
    {"dbnc_t0", PRM_TYPE_INT, GetDebounceT0, SetDebounceT0},
    {"dbnc_t1", PRM_TYPE_INT, GetDebounceT1, SetDebounceT1},
    {"available_bandwidth", PRM_TYPE_INT, GetAvailableBandwidth, nullptr},
    {"limit_bandwidth", PRM_TYPE_INT, GetLimitBandwidth, SetLimitBandwidth},
    {"buffer_policy", PRM_TYPE_INT, GetBufferPolicy, SetBufferPolicy},
    {"acq_buffer_size", PRM_TYPE_INT, GetAcqBufferSize, SetAcqBufferSize},
    {"acq_transport_buffer_size", PRM_TYPE_INT, GetTransportBufferSize, SetTransportBufferSize},
    {"buffers_queue_size", PRM_TYPE_INT, GetQueueSize, SetQueueSize},
    // Read everywhere, written on the PCI Express and USB 3.0 cameras only (else 106).
    {"recent_frame", PRM_TYPE_INT, GetRecentFrame, SetRecentFrame, 0},
};

} // namespace

// kRows itself has internal linkage; this span is how other code reaches it. It takes its length
// from the array, so a new row needs no count to be updated.
const std::span<const ParamRow> kTriggerIoParams{kRows};
