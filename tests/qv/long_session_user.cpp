// A user's long session with the first camera, through the exported qv calls only; the long
// session test runs it under simcam. Ten images in each output format; exposure and gain changed
// while streaming; a dark frame at exposure 0; a window of half the size and back; five
// software-triggered images and back to free run, the acquisition stopped; then, still stopped,
// gain at its minimum and maximum, the pixel clock, a frame rate of 12 and the offsets written
// with their own values and with refused ones (a wrong type, text, out of range). After all that
// the window keeps changing: twenty window writes while stopped, then writes while streaming,
// each followed by an image. One line per step on standard output, "<step> ok" or
// "<step> FAIL <why>"; the session ends at the first failure (a write that never completes takes
// the library's full completion wait), with status 1.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "matrix/probe_report.h"
#include "support/raw_image.h"
#include "w5api/qv.h"

namespace {

constexpr DWORD kImageWaitMs = 30000;
constexpr int kImagesPerFormat = 10, kTriggers = 5;
// A window edge moves by this: one and a half patches of the cameras' 64-pixel charts, so that
// the scene where the window moves to is not the one it left.
constexpr int32_t kShift = 96;
// How closely a window follows the full image at its place (the same samples, perhaps at
// another brightness), and how little the place it left may resemble it for the move to show.
constexpr double kSame = 0.98, kOther = 0.9;

using w5probe::Text;

HANDLE h = nullptr;

[[noreturn]] void Fail(const std::string& step, const std::string& why) {
    std::printf("%s FAIL %s\n", step.c_str(), why.c_str());
    std::fflush(stdout);
    qvCloseDevice(h);
    std::exit(1);
}

void Ok(const std::string& step) {
    std::printf("%s ok\n", step.c_str());
    std::fflush(stdout);
}

int32_t Int(const char* name) {
    int32_t v = -1;
    qvGetParamInt(h, name, &v);
    return v;
}

void Set(const std::string& step, const char* name, int32_t value) {
    const QV_RETURN status = qvSetParamInt(h, name, value);
    if (status != QV_OK) Fail(step, Text("%s %d: status %d", name, value, status));
}

void SetFloat(const std::string& step, const char* name, float value) {
    const QV_RETURN status = qvSetParamFloat(h, name, value);
    if (status != QV_OK) Fail(step, Text("%s %g: status %d", name, double(value), status));
}

void Start(const std::string& step) {
    const QV_RETURN status = qvStartAcquisition(h);
    if (status != QV_OK) Fail(step, Text("qvStartAcquisition: status %d", status));
}

RawImage Image(const std::string& step) {
    const RawImage image = NextRaw(h, kImageWaitMs);
    if (image.status != QV_OK) Fail(step, Text("qvGetImage: status %d", image.status));
    return image;
}

// A window of the sensor.
struct Window {
    int32_t x, y, width, height;
};

// The image shows the window: its size, and the full image's scene at its place, which the
// place it left (when it moved) does not show.
void Shows(const std::string& step, const RawImage& image, const RawImage& full, const Window& w,
           const Window& left) {
    if (image.format != QV_RAW16 || int32_t(image.width) != w.width || int32_t(image.height) != w.height)
        Fail(step, Text("format %d, %ux%u, not the window's %dx%d", image.format, image.width, image.height,
                        w.width, w.height));
    const Area all{0, 0, image.width, image.height};
    const double here = Likeness(image, all, full, uint32_t(w.x), uint32_t(w.y));
    if (!(here >= kSame))
        Fail(step,
             Text("the image follows the scene at (%d, %d) with a correlation of %.3f", w.x, w.y, here));
    if (w.x == left.x && w.y == left.y) return;
    // The test tells the places apart only where their scenes differ.
    const Area moved{uint32_t(w.x), uint32_t(w.y), image.width, image.height};
    const double before = Likeness(full, moved, full, uint32_t(left.x), uint32_t(left.y));
    if (before >= kOther)
        Fail(step, Text("the scene at (%d, %d) is too like the new place's: a correlation of %.3f", left.x,
                        left.y, before));
}

// One window write: the window it leaves in force.
Window Apply(const std::string& step, Window w, const char* name, int32_t value) {
    Set(step, name, value);
    const std::string n = name;
    (n == "offsetX" ? w.x : n == "offsetY" ? w.y : n == "width" ? w.width : w.height) = value;
    return w;
}

struct Write {
    const char* name;
    int32_t value;
};

} // namespace

int main() {
    DWORD count = 0;
    QV_RETURN status = qvGetNumberDevices(&count);
    if (status == QV_OK && count == 0) status = QV_NO_DEVICES_FOUND;
    if (status == QV_OK) status = qvOpenDevice(0, &h);
    if (status != QV_OK) {
        std::printf("open FAIL status %d\n", status);
        return 1;
    }
    const int32_t W = Int("width"), H = Int("height");
    const Window full{0, 0, W, H};

    for (int32_t format = QV_MONO8; format <= QV_RAW16; ++format) {
        const std::string step = "format_" + std::to_string(format);
        Set(step, "imgdataformat", format);
        Start(step);
        for (int i = 0; i < kImagesPerFormat; ++i) {
            QV_IMG record{};
            record.size = sizeof record;
            if ((status = qvGetImage(h, kImageWaitMs, &record)) != QV_OK)
                Fail(step, Text("image %d: status %d", i, status));
            if (record.frm != format) Fail(step, Text("image %d has format %d", i, record.frm));
        }
        qvStopAcquisition(h);
        Ok(step);
    }

    // Raw samples from here on, which the window checks compare.
    Start("exposure_gain");
    float gainMin = 0, gainMax = 0;
    qvGetParamFloat(h, "gain:min", &gainMin);
    qvGetParamFloat(h, "gain:max", &gainMax);
    for (int32_t us : {20000, 5000}) {
        Set("exposure_gain", "exposure", us);
        Image("exposure_gain");
    }
    for (float db : {gainMax, gainMin}) {
        SetFloat("exposure_gain", "gain", db);
        Image("exposure_gain");
    }
    Ok("exposure_gain");
    Set("dark", "exposure", 0);
    Image("dark");
    // Dim enough that the highest gain below does not saturate the scene.
    Set("dark", "exposure", 2000);
    Ok("dark");

    // The scene the windows are judged by, at the full size.
    const RawImage reference = Image("half");
    Shows("half", reference, reference, full, full);
    const Window half{0, 0, W / 2 / 4 * 4, H / 2 / 2 * 2};
    Window now = Apply("half", full, "width", half.width);
    now = Apply("half", now, "height", half.height);
    Shows("half", Image("half"), reference, now, now);
    now = Apply("half", now, "width", W);
    now = Apply("half", now, "height", H);
    Shows("half", Image("half"), reference, now, now);
    Ok("half");
    qvStopAcquisition(h);

    Set("triggered", "trigger_source", 3);
    Start("triggered");
    for (int i = 0; i < kTriggers; ++i) {
        Set("triggered", "trigger_software", 1);
        Image("triggered");
    }
    qvStopAcquisition(h);
    Set("triggered", "trigger_source", 0);
    Ok("triggered");

    SetFloat("stopped", "gain", gainMin);
    SetFloat("stopped", "gain", gainMax);
    Set("stopped", "sensor_pixel_clock_freq_index", Int("sensor_pixel_clock_freq_index"));
    const QV_RETURN rate = qvSetParamFloat(h, "framerate", 12.0f); // the 1394 cameras run at the mode's rate
    Set("stopped", "offsetX", 0);
    Set("stopped", "offsetY", 0);
    int32_t seven = 7;
    const QV_RETURN refused[] = {qvSetParam(h, "offsetX", &seven, sizeof seven, QV_PRM_TYPE(7)),
                                 qvSetParamString(h, "offsetY", "abc", 4), qvSetParamInt(h, "offsetX", W),
                                 qvSetParamInt(h, "offsetY", -2)};
    for (QV_RETURN r : refused)
        if (r == QV_OK) Fail("stopped", "a refused offset was taken");
    if (Int("offsetX") != 0 || Int("offsetY") != 0) Fail("stopped", "a refused offset changed the window");
    std::printf("stopped ok (framerate: status %d)\n", rate);

    // Two rounds of a window half the size moved by the shift and back to the full size, then
    // once more into the moved window: twenty writes, each taken.
    const std::vector<Write> round = {
        {"width", half.width}, {"height", half.height}, {"offsetX", kShift}, {"offsetY", kShift},
        {"offsetX", 0},        {"offsetY", 0},          {"width", W},        {"height", H}};
    for (int r = 0; r < 2; ++r)
        for (const Write& w : round)
            now = Apply("stopped_windows", now, w.name, w.value);
    for (size_t i = 0; i < 4; ++i)
        now = Apply("stopped_windows", now, round[i].name, round[i].value);
    Start("stopped_windows");
    Shows("stopped_windows", Image("stopped_windows"), reference, now, full);
    Ok("stopped_windows");

    // While streaming, each write shows in the image that follows it.
    const std::vector<Write> streaming = {{"offsetX", 0},      {"offsetY", 0},        {"width", W},
                                          {"height", H},       {"width", half.width}, {"height", half.height},
                                          {"offsetY", kShift}, {"offsetX", kShift}};
    for (const Write& w : streaming) {
        const Window left = now;
        now = Apply("streaming_windows", now, w.name, w.value);
        Shows("streaming_windows", Image("streaming_windows"), reference, now, left);
    }
    Ok("streaming_windows");
    qvStopAcquisition(h);
    qvCloseDevice(h);
    return 0;
}
