#include "ieee1394/fire_factory.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "ieee1394/ccd_factory_light.h"
#include "ieee1394/ccd_scene.h"
#include "ieee1394/za_camera.h"

namespace w5sim {
namespace {

// The cooled CCD models' sensors: the lines they read per field, dark and gap lines included
// (the host keeps the lines of its window and drops the rest of the field), and their masked
// columns at the left and lines at the top. A line of a binning mode takes binX sensor lines
// and binX columns per sample.
struct CcdModel {
    const char* code;
    uint32_t linesPerField;
    uint32_t darkColumns, darkLines;
    bool colour;
};
constexpr CcdModel kCcdModels[] = {
    {"F1ZF", 2080, 20, 8, false}, {"F1ZB", 1048, 20, 4, false}, {"F1ZJ", 2688, 24, 4, true}};

// The za model: 640-pixel lines, 240 lines a field, two fields a frame, three lines of each
// field above the picture (its program reads them before sweeping to the window); its masked
// columns are the first 24 and the last 16 of a line. Its AFE's gain code (register 1) spans 6
// to 42 dB in 1024 steps. It keeps its timing generator's time.
constexpr ZaCameraModel kZaModel{640, 240, 2, 3, true};
constexpr uint32_t kZaDarkLeft = 24, kZaDarkRight = 16;
constexpr double kZaLowestDb = 6.0, kZaDbPerCode = 36.0 / 1023.0;
constexpr uint64_t kZfStatusBlock = 0xFFFF00FF0024ull;
constexpr uint8_t kZfReady[] = {0x50}; // status byte 0: ready bits 4 and 6, no program queued
// The seconds of light after which a sensor pixel shows the chart's own values: at the 10 ms
// a program typically asks for, the brightest patch fills about half the range.
constexpr double kFullScaleSeconds = 0.004;

// Eight patch colours: red, green, blue, yellow, cyan, magenta and two greys, at most 0.2 of
// full scale, so that 12 dB more gain still fits.
constexpr ChartColour kPatches[] = {{0.20, 0.03, 0.03}, {0.03, 0.20, 0.03}, {0.03, 0.03, 0.20},
                                    {0.18, 0.18, 0.03}, {0.03, 0.18, 0.18}, {0.18, 0.03, 0.18},
                                    {0.05, 0.05, 0.05}, {0.15, 0.15, 0.15}};

uint16_t FullScale(double fraction, uint32_t bits) {
    const double top = double((1u << bits) - 1);
    return uint16_t(std::clamp(fraction * top + 0.5, 0.0, top));
}

// What a cooled CCD model reads of the chart, a line at a time (a scene for the field source).
// A line depends only on the kinds of sensor lines it takes: masked, or which patch row and
// which mosaic row of the chart. Each kind of line is worked out once for a readout and copied
// after, as a field of the largest sensor holds 11 million samples that go out at the bus's pace.
class CcdChart {
  public:
    explicit CcdChart(const CcdModel& model) : m_(model) {}

    void operator()(uint32_t, uint32_t line, const CcdReadout& r, std::span<uint16_t> samples) {
        if (!readout_ || readout_->bits != r.bits || readout_->lineWidth != r.lineWidth ||
            readout_->gainDb != r.gainDb || readout_->binX != r.binX) {
            lines_.clear();
            readout_ = r;
        }
        std::vector<uint32_t> kinds{line < m_.darkLines ? 0 : 1 + 2 * (line / kChartPatch) + (line & 1)};
        for (uint32_t i = 1; i < r.binX && kinds[0] != 0; ++i)
            kinds.push_back(1 + 2 * ((line + i) / kChartPatch) + ((line + i) & 1));
        auto [kept, made] = lines_.try_emplace(std::move(kinds));
        if (made) kept->second = Line(line, r, samples.size());
        std::copy_n(kept->second.begin(), std::min(samples.size(), kept->second.size()), samples.begin());
    }

  private:
    std::vector<uint16_t> Line(uint32_t y, const CcdReadout& r, size_t width) const {
        std::vector<uint16_t> samples(width);
        const double gain = AfeGainFactor(r.gainDb, ccd::kCoarseDb[0]);
        for (uint32_t column = 0; column < width; ++column) {
            const uint32_t x = column * r.binX;
            if (x < m_.darkColumns || y < m_.darkLines) {
                samples[column] = FullScale(kPedestal, r.bits);
                continue;
            }
            double sum = 0; // a binned sample takes the mean of its sensor pixels
            for (uint32_t i = 0; i < r.binX; ++i)
                for (uint32_t j = 0; j < r.binX; ++j) sum += ChartSample(y + i, x + j, m_.colour);
            samples[column] = FullScale(kPedestal + sum / (r.binX * r.binX) * gain, r.bits);
        }
        return samples;
    }

    CcdModel m_;
    std::optional<CcdReadout> readout_;                           // of the lines kept
    std::map<std::vector<uint32_t>, std::vector<uint16_t>> lines_; // by the kinds of lines taken
};

} // namespace

ChartColour ChartPatch(uint32_t line, uint32_t column) {
    const uint32_t px = column / kChartPatch, py = line / kChartPatch;
    return kPatches[(px + 3 * py) % std::size(kPatches)];
}

double ChartSample(uint32_t line, uint32_t column, bool colour) {
    const ChartColour c = ChartPatch(line, column);
    if (!colour) return (c.red + c.green + c.blue) / 3;
    // RGGB: red on even lines at even columns, blue on odd lines at odd columns.
    if ((line & 1) == 0 && (column & 1) == 0) return c.red;
    if ((line & 1) == 1 && (column & 1) == 1) return c.blue;
    return c.green;
}

double AfeGainFactor(double gainDb, double lowestDb) {
    // Asked for every sample, with the gain of the field: the last answer is kept.
    thread_local double lastDb = 0, lastLowest = 0, lastFactor = 1;
    if (gainDb != lastDb || lowestDb != lastLowest) {
        lastDb = gainDb;
        lastLowest = lowestDb;
        lastFactor = std::pow(10.0, (gainDb - lowestDb) / 20.0);
    }
    return lastFactor;
}

int AttachFactoryCamera(FireCameraConfig config) {
    config.freeRun = true;
    if (config.modelCode == "F1ZA") config.packetSize = zacam::kPacketBytes; // the za camera's packet
    FireBus& bus = FireBus::instance();
    const int port = bus.addCamera(config);
    if (config.modelCode == "F1ZA") {
        ZaCamera camera(port, kZaModel, [](uint32_t line, uint32_t column, uint32_t gainCode) {
            if (column < kZaDarkLeft || column >= kZaModel.lineLength - kZaDarkRight) return FullScale(kPedestal, 12);
            const double gain = AfeGainFactor(kZaLowestDb + gainCode * kZaDbPerCode, kZaLowestDb);
            return FullScale(kPedestal + ChartSample(line, column, false) * gain, 12);
        });
        if (auto light = FactoryCcdLight(config.modelCode, kFullScaleSeconds)) camera.setLight(*light);
        return port;
    }
    // The zf camera's status block (its register model is plain memory) reports it ready with
    // no program queued, as the zb and zj cameras' own blocks do.
    if (config.modelCode == "F1ZF") bus.setSpace(port, kZfStatusBlock, kZfReady);
    for (const CcdModel& m : kCcdModels)
        if (config.modelCode == m.code) {
            bus.setCcdScene(port, m.linesPerField, CcdChart(m), true); // the chart stands still
            if (auto light = FactoryCcdLight(config.modelCode, kFullScaleSeconds)) bus.setCcdLight(port, *light);
        }
    return port;
}

} // namespace w5sim
