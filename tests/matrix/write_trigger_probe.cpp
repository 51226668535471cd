// The model matrix's write-then-trigger application: the first camera through the exported qv
// calls, acquiring in software-trigger mode, as a user's program drives it: an exposure, gain
// or region write and at once a software trigger, twelve times, each image judged by what it
// shows against the setting in force at its trigger. One line per trigger on standard output,
// "trigger_<n> ok" or "trigger_<n> FAIL <why>", after "open" and "setup" lines as matrix_probe
// prints them.
//   write_trigger_probe [gain=R]   R: the ratio of the light the camera gives at 6 dB more gain
//                                  (default: 6 dB of amplitude, 10^(6/20))
//
// The images are raw 16-bit samples. Light adds to whatever black the samples stand on, so the
// brightness of an image is the spread (standard deviation) of its samples over an area of the
// scene that every window of the run holds: it grows in proportion with exposure and with the
// gain's amplitude and owes nothing to a black level. The region is judged by the image's size
// and by its samples: at the light its settings give, they are the reference image's at the
// window's place, and not those at the place the window left.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "probe_params.h"
#include "probe_report.h"
#include "support/qv_first_camera.h"
#include "support/raw_image.h"
#include "w5api/qv.h"

namespace {

using w5probe::Float;
using w5probe::Int;
using w5probe::Report;
using w5probe::Text;

// A triggered image comes within this on a loaded machine (the checks are of what comes).
constexpr DWORD kImageWaitMs = 30000;
constexpr int kWrites = 12;
// Gain written: the lowest, and 6 dB above it.
constexpr float kGainStepDb = 6.0f;
// The exposure first tried, and the limits of the one the run uses (short: the run is quick).
constexpr int32_t kFirstUs = 1000, kLongestUs = 20000;
// The reference image's brightest sample in the windows is about a sixth of the depth's full
// scale: 6 dB more gain (twice the light) stays far below it. The exposures written are the
// reference's and half of it, both short: a long exposure changes how the interline camera
// exposes (its program stretches a frame's second half, past the next read pulse), which the
// simulated one does not follow, and the table is about when a setting takes effect.
constexpr double kReferenceShare = 1.0 / 6;
// A window edge moves by this: a multiple of every offset step and of a colour mosaic's period,
// and of no period of the scenes: two and a quarter patches of the 64-pixel charts, four and a
// half of the 32-sample texture of the PCI Express cameras' scene.
constexpr int32_t kShift = 144;
// A step of a window's place, which its image must tell from the place itself: a colour
// mosaic's period.
constexpr int32_t kStep = 4;
// The least rows and columns of the area every window holds, where the light is judged.
constexpr int32_t kLeastCommon = 32;
// Brightness within this share of the expected ratio. Exposures are taken as the camera reports
// them; the gain ratio of each sensor comes with its row, as its register takes 6 dB: what is
// left is the rounding of the sensors' finest steps (the MT9J003's 64ths: 127/64 for 6 dB of
// 1.9953, 0.6 %) and of the samples.
constexpr double kRatioTolerance = 0.05;
// An image lies within this of the reference at its window's place, at the light its settings
// give (Mismatch: the rounding of the samples, the light's tolerance), and this many times
// closer to it than to the reference at the place the window left or a step off.
constexpr double kFarthest = 0.2, kCloser = 2;
// The reference's spread over the area every window holds, in samples, for the light to be
// judged well beyond the rounding of the samples.
constexpr double kLeastSpread = 10;

// A window of the sensor.
struct Window {
    int32_t x = 0, y = 0, width = 0, height = 0;
};

// The smallest window that holds both.
Window Bounds(const Window& a, const Window& b) {
    const int32_t x = std::min(a.x, b.x), y = std::min(a.y, b.y);
    return {x, y, std::max(a.x + a.width, b.x + b.width) - x, std::max(a.y + a.height, b.y + b.height) - y};
}

Window Intersection(const Window& a, const Window& b) {
    const int32_t x = std::max(a.x, b.x), y = std::max(a.y, b.y);
    const int32_t right = std::min(a.x + a.width, b.x + b.width),
                  bottom = std::min(a.y + a.height, b.y + b.height);
    return {x, y, std::max(0, right - x), std::max(0, bottom - y)};
}

// The settings in force at a trigger.
struct Settings {
    int32_t exposureUs = 0;
    float gainDb = 0;
    Window window;
};

// The region writes of the run: each moves an edge of the window or changes its size; from W1
// they lead to a window that shares an area with every window before it.
struct RegionWrite {
    const char* name;
    int32_t value;
};

Window After(Window w, const RegionWrite& r) {
    const std::string n = r.name;
    (n == "offsetX" ? w.x : n == "offsetY" ? w.y : n == "width" ? w.width : w.height) = r.value;
    return w;
}

int32_t Down(int32_t v, int32_t step) {
    return step > 0 ? v / step * step : v;
}

class Run {
  public:
    explicit Run(HANDLE h, double gainRatio) : h_(h), gainRatio_(gainRatio) {}

    // The settings before the table, the reference image and the writes: empty, or why not.
    std::string SetUp() {
        W_ = Int(h_, "width");
        H_ = Int(h_, "height");
        const int32_t least = Int(h_, "exposure:min"), most = Int(h_, "exposure:max");
        gainLow_ = Float(h_, "gain:min");
        if (!(Float(h_, "gain:max") >= gainLow_ + kGainStepDb)) return "the gain range is narrower than 6 dB";
        const int32_t bits = std::min(Int(h_, "sensor_bit_depth"), 12);
        if (bits < 8) return Text("sensor_bit_depth %d", bits);
        const Window w1 = PlanWindows();
        if (common_.width < kLeastCommon || common_.height < kLeastCommon) return "the windows share no area";

        for (auto [name, value] :
             {std::pair<const char*, int32_t>{"imgdataformat", QV_RAW16}, {"trigger_source", 3}})
            if (QV_RETURN s = qvSetParamInt(h_, name, value)) return Text("%s %d: status %d", name, value, s);
        if (QV_RETURN s = qvSetParamFloat(h_, "gain", gainLow_)) return Text("gain: status %d", s);
        const int32_t first = std::clamp(kFirstUs, least, most);
        if (QV_RETURN s = qvSetParamInt(h_, "exposure", first))
            return Text("exposure %d: status %d", first, s);
        // The reference reaches from the sensor's first row and column to the far edges of what the
        // windows show between them, no further (a large sensor's whole frame takes long): only
        // its size is written, so it is no window a wrong offset could place.
        shown_ = {0, 0, union_.x + union_.width, union_.y + union_.height};
        if (std::string why = Move({0, 0, W_, H_}, shown_); !why.empty()) return why;
        if (QV_RETURN s = qvStartAcquisition(h_)) return Text("qvStartAcquisition: status %d", s);

        // The exposure that puts the brightest sample at the reference's share.
        const RawImage probe = Triggered();
        if (probe.status != QV_OK || probe.samples.empty())
            return Text("first image: status %d", probe.status);
        if (int32_t(probe.width) != shown_.width || int32_t(probe.height) != shown_.height)
            return Text("first image: %ux%u", probe.width, probe.height);
        uint32_t top = 1;
        for (int32_t y = union_.y; y < union_.y + union_.height; ++y)
            for (int32_t x = union_.x; x < union_.x + union_.width; ++x)
                top = std::max(top, probe.At(uint32_t(x), uint32_t(y)));
        const double full = double((1u << bits) - 1);
        const int32_t base =
            std::clamp(int32_t(first * full * kReferenceShare / top), least, std::min(most, kLongestUs));
        if (QV_RETURN s = qvSetParamInt(h_, "exposure", base)) return Text("exposure %d: status %d", base, s);
        // Two triggers: the first image may belong to the setting before (the table judges
        // writes, this is no write the table judges).
        Triggered();
        reference_ = Triggered();
        if (reference_.status != QV_OK || int32_t(reference_.width) != shown_.width ||
            int32_t(reference_.height) != shown_.height)
            return Text("reference image: status %d, %ux%u", reference_.status, reference_.width,
                        reference_.height);

        // The light's reference: an image of W1 at the same settings. A sensor whose row time
        // follows the window's size may realise the exposure a little otherwise in another window.
        if (std::string why = Move(shown_, w1); !why.empty()) return why;
        now_ = {Int(h_, "exposure"), gainLow_, w1};
        Triggered();
        const RawImage inFirst = Triggered();
        if (inFirst.status != QV_OK || int32_t(inFirst.width) != w1.width ||
            int32_t(inFirst.height) != w1.height)
            return Text("image of the first window: status %d, %ux%u", inFirst.status, inFirst.width,
                        inFirst.height);
        base_ = now_.exposureUs;
        spread_ = Spread(inFirst, Local(common_, w1));
        if (!(spread_ > kLeastSpread))
            return Text("the scene is too flat to judge: a spread of %.1f", spread_);
        return {};
    }

    // Write k (1 to 12) and its trigger: empty, or why the image does not show the settings.
    // Writes come in rounds of three, exposure, gain and region, each setting changed from what
    // the round before left: the even rounds halve the exposure and raise the gain.
    std::string Write(int k) {
        const int kind = (k - 1) % 3, round = (k - 1) / 3;
        const bool even = round % 2 == 0;
        Settings next = now_;
        std::string what;
        QV_RETURN status = QV_OK;
        if (kind == 0) {
            const int32_t us = even ? base_ / 2 : base_;
            what = Text("exposure %d", us);
            status = qvSetParamInt(h_, "exposure", us);
        } else if (kind == 1) {
            next.gainDb = even ? gainLow_ + kGainStepDb : gainLow_;
            what = Text("gain %.2f", double(next.gainDb));
            status = qvSetParamFloat(h_, "gain", next.gainDb);
        } else {
            const RegionWrite& r = writes_[size_t(round)];
            what = Text("%s %d", r.name, r.value);
            status = qvSetParamInt(h_, r.name, r.value);
            next.window = After(now_.window, r);
        }
        if (status != QV_OK) return what + Text(": status %d", status);
        // The exposure the camera applies, which a window may change too (its row time).
        next.exposureUs = Int(h_, "exposure");
        const Settings before = now_;
        now_ = next;
        const RawImage image = Triggered();
        if (image.status != QV_OK) return what + Text(", then a trigger: status %d", image.status);
        const std::string why = Shows(image, before);
        return why.empty() ? why : what + why;
    }

    void Stop() {
        qvStopAcquisition(h_);
        qvSetParamInt(h_, "trigger_source", 0);
    }

  private:
    // The windows: W1 a quarter of the height and half the width; the writes move its top and
    // left edges in by the shift and shrink it, keeping its bottom and right edges, so that the
    // moved window lies inside the first. A camera that reads whole rows only keeps its width:
    // its window grows back and returns to W1. Sets the writes, the area every window holds and
    // the area any window shows; returns W1.
    Window PlanWindows() {
        const int32_t xStep = Int(h_, "offsetX:inc"), wStep = std::max(Int(h_, "width:inc"), 1);
        const int32_t hMin = std::max(Int(h_, "height:min"), 2);
        const int32_t h1 = std::max(Down(H_ / 4, 4), kShift + std::max(2 * hMin, kLeastCommon)),
                      h2 = h1 - kShift;
        Window w1{0, Down(H_ / 8, 4), W_, h1};
        if (xStep > 0) {
            w1 = {Down(W_ / 8, std::max(4, xStep)), w1.y, Down(W_ / 2, wStep), h1};
            writes_ = {{"offsetY", w1.y + kShift},
                       {"height", h2},
                       {"offsetX", w1.x + kShift},
                       {"width", w1.width - kShift}};
        } else {
            writes_ = {{"offsetY", w1.y + kShift}, {"height", h2}, {"height", h1}, {"offsetY", w1.y}};
        }
        common_ = union_ = w1;
        Window w = w1;
        for (const RegionWrite& r : writes_) {
            w = After(w, r);
            common_ = Intersection(common_, w);
            union_ = Bounds(union_, w);
        }
        return w1;
    }

    // Sets window `to` in place of `from`, each edge written in an order the range of the next
    // write allows: sizes that shrink, the offsets, sizes that grow.
    std::string Move(const Window& from, const Window& to) {
        std::vector<RegionWrite> writes;
        if (to.width < from.width) writes.push_back({"width", to.width});
        if (to.height < from.height) writes.push_back({"height", to.height});
        if (to.x != from.x) writes.push_back({"offsetX", to.x});
        if (to.y != from.y) writes.push_back({"offsetY", to.y});
        if (to.width > from.width) writes.push_back({"width", to.width});
        if (to.height > from.height) writes.push_back({"height", to.height});
        for (const RegionWrite& r : writes)
            if (QV_RETURN s = qvSetParamInt(h_, r.name, r.value))
                return Text("%s %d: status %d", r.name, r.value, s);
        return {};
    }

    RawImage Triggered() {
        if (QV_RETURN s = qvSetParamInt(h_, "trigger_software", 1)) {
            RawImage none;
            none.status = s;
            return none;
        }
        return NextRaw(h_, kImageWaitMs);
    }

    // The area of the image of window w that shows `area` of the sensor.
    static Area Local(const Window& area, const Window& w) {
        return {uint32_t(area.x - w.x), uint32_t(area.y - w.y), uint32_t(area.width), uint32_t(area.height)};
    }

    // The light of the settings relative to the reference's: exposure in proportion, gain by
    // the row's ratio for 6 dB.
    double ExpectedRatio(const Settings& s) const {
        const double gain = s.gainDb > gainLow_ + kGainStepDb / 2 ? gainRatio_ : 1.0;
        return double(s.exposureUs) / base_ * gain;
    }

    // Why the image does not show the settings in force (now_), or empty; `before` were the
    // settings in force at the trigger before.
    std::string Shows(const RawImage& image, const Settings& before) const {
        const Window& w = now_.window;
        if (image.format != QV_RAW16 || int32_t(image.width) != w.width || int32_t(image.height) != w.height)
            return Text(": format %d, %ux%u, the window %dx%d", image.format, image.width, image.height,
                        w.width, w.height);
        // How far the image lies from the reference at the window's place, at the light the settings
        // give, against how far it lies from the reference at the place the window left and at
        // the places a step off in each direction.
        const Area all{0, 0, image.width, image.height};
        const double expected = ExpectedRatio(now_);
        const auto from = [&](int32_t x, int32_t y) {
            return Mismatch(image, all, reference_, uint32_t(x), uint32_t(y), expected);
        };
        const double here = from(w.x, w.y);
        if (!(here >= 0 && here <= kFarthest))
            return Text(": the image is not the scene at (%d, %d): it lies %.4f from it", w.x, w.y, here);
        const Window& left = before.window;
        std::vector<std::pair<int32_t, int32_t>> others = {
            {w.x - kStep, w.y}, {w.x + kStep, w.y}, {w.x, w.y - kStep}, {w.x, w.y + kStep}};
        if (left.x != w.x || left.y != w.y) others.emplace_back(left.x, left.y);
        const Area place = Local(w, {});
        for (const auto& [x, y] : others) {
            if (x < 0 || y < 0 || x + w.width > shown_.width || y + w.height > shown_.height)
                continue; // the reference does not show it
            // Only where the scene differs from the window's own can the image tell it apart.
            const double differs = Mismatch(reference_, place, reference_, uint32_t(x), uint32_t(y), 1.0);
            if (!(differs >= 2 * kCloser * here)) continue;
            const double there = from(x, y);
            if (!(here * kCloser <= there))
                return Text(": the image lies about as far from the scene at (%d, %d), %.4f, as from that at "
                            "(%d, %d), %.4f",
                            w.x, w.y, here, x, y, there);
        }
        const double ratio = Spread(image, Local(common_, w)) / spread_;
        if (std::fabs(ratio / expected - 1) > kRatioTolerance)
            return Text(": light %.3f of the reference's, %.3f expected (%.3f for the settings before)",
                        ratio, expected, ExpectedRatio(before));
        return {};
    }

    HANDLE h_;
    double gainRatio_;
    int32_t W_ = 0, H_ = 0;
    float gainLow_ = 0;
    int32_t base_ = 0;
    RawImage reference_; // of shown_, at the base exposure and the lowest gain
    double spread_ = 0;  // that of the first window's image at the base settings, over the common area
    Window common_;      // the area every window of the run holds
    Window union_;       // the area the windows show between them
    Window shown_;       // the reference's: from the sensor's origin to the far edges of union_
    std::vector<RegionWrite> writes_;
    Settings now_;
};

} // namespace

int main(int argc, char** argv) {
    double gainRatio = std::pow(10.0, kGainStepDb / 20.0);
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("gain=", 0) == 0) {
            gainRatio = std::strtod(arg.c_str() + 5, nullptr);
        } else {
            std::fprintf(stderr, "write_trigger_probe: unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    // The bus is not measured: a loaded machine measures a USB 2.0 link below the camera's
    // minimum, and the open then fails.
    qvSetParamInt(W5_NO_DEVICE, "auto_bandwidth_calculation", 0);
    HANDLE h = nullptr;
    const QV_RETURN status = w5test::OpenFirstCamera(&h);
    Report("open", status == QV_OK ? "" : Text("status %d", status));
    if (status != QV_OK) return 1;
    Run run(h, gainRatio);
    const std::string setup = run.SetUp();
    Report("setup", setup);
    for (int k = 1; k <= kWrites && setup.empty(); ++k)
        Report(Text("trigger_%d", k).c_str(), run.Write(k));
    run.Stop();
    qvCloseDevice(h);
    return w5probe::failed ? 1 : 0;
}
