/*
 * Serves bitmap retrieval, profile parsing and temperature reading for a camera's handle. Profile
 * parsing passes DeriveModes along, which checks every mode before it changes one, then fills in
 * binning, origins and totals and widens the field size the modes share. The temperature comes
 * from a series of microcontroller commands, the last reply being converted to degrees.
 */
#include "families/zc/zc_calls.h"

#include <algorithm>
#include <cmath>

#include "device/camera_context.h"
#include "device/context_use.h"
#include "device/device_handle.h"
#include "device/mode_record.h"
#include "device/profile.h"
#include "families/bitmap_retrieval.h"
#include "families/zf/zf_profile.h"
#include "platform/trace.h"
#include "sensors/usb30/sal.h"
#include "w5api/w5status.h"

namespace {

constexpr int32_t kProfileRefused = 22;

int32_t word(int64_t v) {
    return static_cast<int32_t>(v);
}

// True when DeriveMode's divisors are non-zero and FSEL is a valid table index. With ModeCnt too
// large already the first mode fails, so the checking loop stops before it can pass kModeRecords.
bool Derivable(const tPROFILE& p, const tMODE& m) {
    return m.dwFields >= 1 && m.HW_BinX != 0 && int64_t{m.HW_BinY} * m.RD_BinY != 0 && m.FSEL >= 0 &&
           m.FSEL < kProfileTableEntries && p.ModeCnt <= kModeRecords;
}

void DeriveMode(tPROFILE& p, tMODE& m, bool colour) {
    if (!colour) m.zaMosaic = 0;
    // Software binning is what the hardware leaves over: dwBinY 8 with HW_BinY 2 and RD_BinY 2
    // gives 2.
    m.swBinX = word(int64_t{m.dwBinX} / m.HW_BinX);
    m.swBinY = word(int64_t{m.dwBinY} / (int64_t{m.HW_BinY} * m.RD_BinY));
    m.Horigin = word(int64_t{m.HblackL} + m.HgapL + m.HgarbL);
    if ((m.HW_Aux & kAuxSkipNotBin) == 0 && m.zaMosaic != 0) m.HW_Aux |= kAuxColorBin;
    // A non-zero Hsync0 of the mode wins over the field entry's HSyn0; with both zero SynPos keeps
    // its value.
    if (p.afe.Fld[m.FSEL].HSyn0[0] != 0) m.SynPos = p.afe.Fld[m.FSEL].HSyn0[0];
    if (m.Hsync0 != 0) m.SynPos = m.Hsync0;
    m.dsp.RBO = word(int64_t{m.dwCx} + m.HblackL + m.HgapL + m.HgarbL + m.HgapR + m.HgarbR);
    m.dsp.RBN = std::min(m.HblackR, 4);
    m.Htotal = word(int64_t{m.dsp.RBO} + m.HblackR);
    m.Vorigin = word(int64_t{m.VblackT} + m.VgarbT + m.VgapT);
    m.Vtotal = word(int64_t{m.dwCy} + m.VgapB + m.VgarbB + m.VblackB + m.Vorigin);
    tCCDPARAMS& c = p.params;
    c.Hfield = std::max(c.Hfield, m.Htotal);
    // Rounded up, so 1001 lines in 2 fields need 501 each; the maximum keeps the need of the
    // largest mode, whatever their order.
    c.Vfield = word(std::max<int64_t>(c.Vfield, (int64_t{m.Vtotal} + m.dwFields - 1) / m.dwFields));
    m.skipX = std::max(m.dwSkpX, m.dwBinX);
    m.skipY = std::max(m.dwSkpY, m.dwBinY);
}

int32_t DeriveModes(DeviceHandle*, _CAMERA* cam) {
    tPROFILE& p = cam->profile;
    const int32_t count = std::max(p.ModeCnt, 0);
    for (int32_t i = 0; i < count; ++i)
        if (!Derivable(p, p.Mode[i])) return kProfileRefused;
    for (int32_t i = 0; i < count; ++i)
        DeriveMode(p, p.Mode[i], cam->colorFlag != 0);
    return ZA_OK;
}

// One microcontroller command 14 with the four parameter words; the reply's word 4, 0 when
// the command was not answered.
uint16_t TemperatureCommand(DeviceHandle* h, const uint16_t (&parameters)[4]) {
    constexpr uint32_t kPacketBytes = 18, kReplyBytes = 4096;
    uint8_t packet[kPacketBytes] = {};
    for (int i = 0; i < 4; ++i) {
        // Low byte first; the four words fill bytes 10 to 17, the end of the packet.
        packet[10 + 2 * i] = uint8_t(parameters[i]);
        packet[11 + 2 * i] = uint8_t(parameters[i] >> 8);
    }
    uint8_t reply[kReplyBytes] = {};
    (void)SAL_FX3_MCU_SendCommand(h, 14, reply, kReplyBytes, packet, kPacketBytes);
    return uint16_t(reply[8] | reply[9] << 8);
}

} // namespace

int32_t zc_RetrieveBitmapAdv(void* h, _CAMERA* cam, ZAGETBITMAP* bitmap, ZAGETBITMAPOPT* options) {
    if (h == nullptr || cam == nullptr || bitmap == nullptr || options == nullptr) return ZA_ERR_INVALID_ARGUMENT;
    return RetrieveCameraBitmap(static_cast<DeviceHandle*>(h), cam, bitmap, *options, true);
}

int32_t zc_ParseProfileFFS(void* h, char* text) {
    return ParseOwnProfile(static_cast<DeviceHandle*>(h), text, DeriveModes);
}

double ZcTemperatureOfReading(uint16_t r) {
    // The bridge ratio gives the platinum sensor's resistance over its 0 degree value (R);
    // the Callendar-Van Dusen relation of IEC 60751 above 0 degrees, solved for T.
    const double a = r * 7.8125e-6;
    // A reading of 0 gives R = 1.1 and about 25.7 degrees. For 16-bit readings a stays below 0.52,
    // so the divisor stays positive and the root real.
    const double R = (1 + a) * 2420000.0 / ((1 - a) * 2200.0) / 1000.0;
    return (std::sqrt(1.527480889e-5 + 2.31e-6 * (1 - R)) - 0.0039083) / -1.155e-6;
}

int32_t zc_GetTemperatureEx(void* handle, float* housing, float* chip) {
    auto* h = static_cast<DeviceHandle*>(handle);
    const ContextUse use(h);
    if (use.cam == nullptr) return ZA_ERR_NO_CONTEXT;
    if (housing == nullptr || chip == nullptr) return ZA_ERR_INVALID_ARGUMENT;
    uint16_t r = TemperatureCommand(h, {144, 1, 0xABE8, 0});
    // Bit 15 of the reply ends the polling; the limit of ten tries bounds the wait, and the
    // reading is then fetched either way.
    for (int i = 0; i < 10; ++i) {
        r = TemperatureCommand(h, {144, 1, 0, 1});
        if (r & 0x8000) break;
    }
    r = TemperatureCommand(h, {144, 0, 0, 1});
    const float t = float(ZcTemperatureOfReading(r));
    *housing = *chip = t;
    W5_TRACE(1, "za40GetTemperatureEx : Thousing=%3.1f, Tchip=%3.1f\n", double(t), double(t));
    return ZA_OK;
}
