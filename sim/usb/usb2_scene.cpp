#include "usb/usb2_scene.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "mt9p031_chip.h"
#include "row_numbers.h"
#include "sensor_window.h"
#include "usb/usb2_camera.h"
#include "usb/usb3_scene.h"

namespace w5sim {
namespace {

using namespace usb2;

uint16_t reg(const Usb2Camera& c, uint16_t address) {
    auto at = c.sensor.find(address);
    return at == c.sensor.end() ? 0 : at->second;
}

unsigned bitsOf(uint16_t format) {
    return format == 0 ? 8 : format == 1 ? 10 : 12;
}

// MT9P031 (its array in mt9p031_chip.h): its PLL is fed with 24 MHz, and its black level lies
// 168 above zero on the 12-bit scale.
constexpr double kP031InputMHz = 24;
constexpr double kP031Pedestal = 168;

void mt9p031(const Usb2Camera& c, Usb2Picture& p) {
    p.pedestal = kP031Pedestal;
    takeMt9p031Readout(mt9p031Readout([&](uint16_t address) { return reg(c, address); }, kP031InputMHz), p);
}

// MT9J003: 16-bit register addresses.
enum : uint16_t {
    kJ003PixelDivider = 0x0300,
    kJ003SystemDivider = 0x0302,
    kJ003PreDivider = 0x0304,
    kJ003Multiplier = 0x0306,
    kJ003CoarseIntegration = 0x3012,
    kJ003FineIntegration = 0x3014,
    kJ003LineLength = 0x300C,
    kJ003Gain = 0x305E,
    kJ003ReadMode = 0x3040,
    kJ003XStart = 0x0344,
    kJ003YStart = 0x0346,
    kJ003XEnd = 0x0348,
    kJ003YEnd = 0x034A,
    kJ003XOutput = 0x034C,
    kJ003YOutput = 0x034E,
    kJ003DataPedestal = 0x301E,
};
// The board feeds the sensor's PLL 120 MHz.
constexpr double kJ003InputMHz = 120;
// Its array, from the datasheet: 3856 x 2764 active pixels, which the address registers count
// from 0. The chip reads the rows (columns) from the start address to the end address, as many
// as the output size asks for and no further than its array: a window past row 2763 or column
// 3855 puts out fewer lines or shorter ones.
constexpr uint32_t kJ003Columns = 3856, kJ003Rows = 2764;

double j003PixelMHz(const Usb2Camera& c) {
    const double pre = reg(c, kJ003PreDivider), sys = reg(c, kJ003SystemDivider), pix = reg(c, kJ003PixelDivider);
    const double m = reg(c, kJ003Multiplier);
    return pre == 0 || sys == 0 || pix == 0 || m == 0 ? kJ003InputMHz : kJ003InputMHz * m / pre / sys / pix;
}

// Bits 0-6 the initial gain in 64ths, bits 7, 8, 10 and 11 a stage of 2 each, bits 12-15 the
// digital gain.
double j003Gain(uint16_t v) {
    return (v & 0x7F) / 64.0 * double(1u << std::popcount(unsigned(v & 0xD80))) * ((v >> 12) & 0xF);
}

void mt9j003(const Usb2Camera& c, Usb2Picture& p) {
    p.colour = true;
    p.pedestal = reg(c, kJ003DataPedestal); // added to every sample, on the 12-bit scale
    const uint16_t mode = reg(c, kJ003ReadMode);
    // Odd increments 1, 3, 5, 7: every, every other, ... pair; bit 10 bins the left-out ones.
    p.stepX = (((mode >> 6) & 7) + 1) / 2, p.stepY = ((mode & 0x3F) + 1) / 2;
    p.stepX = std::max(p.stepX, 1u), p.stepY = std::max(p.stepY, 1u);
    if (mode & 0x400) p.binX = p.stepX, p.binY = p.stepY;
    p.x0 = reg(c, kJ003XStart), p.y0 = reg(c, kJ003YStart);
    p.arrayWidth = kJ003Columns, p.arrayHeight = kJ003Rows;
    const uint32_t columnsEnd = std::min(reg(c, kJ003XEnd) + 1u, kJ003Columns);
    const uint32_t rowsEnd = std::min(reg(c, kJ003YEnd) + 1u, kJ003Rows);
    p.width = samplesBefore(columnsEnd, p.x0, reg(c, kJ003XOutput), p.stepX, true);
    p.height = samplesBefore(rowsEnd, p.y0, reg(c, kJ003YOutput), p.stepY, true);
    const double clocks = double(reg(c, kJ003CoarseIntegration)) * reg(c, kJ003LineLength) + reg(c, kJ003FineIntegration);
    p.exposureUs = clocks / j003PixelMHz(c);
    p.gain = j003Gain(reg(c, kJ003Gain));
}

} // namespace

bool usb2Picture(const Usb2Camera& c, Usb2Picture& out) {
    Usb2Picture p;
    p.bitsPerSample = bitsOf(c.fpga[kFpgaOutputFormat]);
    p.rowNumbers = c.config.rowNumbers;
    if (c.config.board == Usb2Board::Mt9j003)
        mt9j003(c, p);
    else
        mt9p031(c, p);
    if (p.width == 0 || p.height == 0) return false;
    out = p;
    return true;
}

void usb2PictureLine(const Usb2Picture& p, uint32_t line, std::span<uint16_t> samples) {
    const double full = double((1u << p.bitsPerSample) - 1);
    const double scale = p.exposureUs * p.gain * kSceneResponse * full;
    const double pedestal = p.pedestal * full / 4095;
    // Both sensors are mosaic ones: they read pairs of columns and rows.
    const uint32_t y = sensorAt(p.y0, line, p.stepY, true);
    for (uint32_t i = 0; i < samples.size(); ++i) {
        const uint32_t x = sensorAt(p.x0, i, p.stepX, true);
        if (p.rowNumbers) {
            samples[i] = rowNumberSample(y, x, p.bitsPerSample);
            continue;
        }
        double sum = 0;
        for (uint32_t by = 0; by < p.binY; ++by)
            for (uint32_t bx = 0; bx < p.binX; ++bx) {
                const uint32_t ax = x + 2 * bx, ay = y + 2 * by;
                if (ax < p.darkColumns || ay < p.darkRows) continue;
                const uint32_t sx = ax - p.darkColumns, sy = ay - p.darkRows;
                if (sx >= p.arrayWidth || sy >= p.arrayHeight) continue; // outside the array: dark
                const Rgb rgb = sceneRadiance(sx, sy, p.arrayWidth, p.arrayHeight);
                // RGGB at sensor coordinates: red at even row and column, blue at odd ones.
                const unsigned channel = (sy & 1) == 0 ? ((sx & 1) == 0 ? 0 : 1) : ((sx & 1) == 0 ? 1 : 2);
                sum += p.colour ? rgb[channel] : (rgb[0] + rgb[1] + rgb[2]) / 3;
            }
        const double value = sum / (p.binX * p.binY);
        samples[i] = uint16_t(std::clamp(std::floor(pedestal + value * scale), 0.0, full));
    }
}

void usb2FpgaLine(unsigned bitsPerSample, std::span<uint16_t> samples) {
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = i % 2 == 0 ? uint16_t((1u << bitsPerSample) - 1) : 0;
}

void usb2SceneApply(Usb2Camera& c) {
    Usb2Picture p;
    if (!c.config.scene || !usb2Picture(c, p)) return;
    StreamFormat f = c.stream.format;
    f.width = p.width, f.height = p.height, f.bitsPerSample = p.bitsPerSample, f.packed = true;
    if (!streamFormatValid(f)) return;
    c.stream.format = f;
    // The same registers draw the same picture: the stream sends the field it has encoded
    // again, under the next field's header, instead of drawing the whole array anew.
    if (c.stream.stillPicture && c.stream.content == StreamContent::Generator && c.picture == p) return;
    c.picture = p;
    c.stream.content = StreamContent::Generator;
    // The FPGA sends as many lines as the sensor puts out, its own line first, then the sensor's
    // rows as they come: line k + 1 is row k of the window, and the window's last row is never
    // sent.
    c.stream.generator = [p](uint32_t, uint32_t line, std::span<uint16_t> samples) {
        if (line == 0)
            usb2FpgaLine(p.bitsPerSample, samples);
        else
            usb2PictureLine(p, line - 1, samples);
    };
    c.stream.stillPicture = true;
    ++c.stream.pictureId;
}

} // namespace w5sim
