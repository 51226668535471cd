// The model matrix's trigger application: the first camera through the exported qv calls, as a
// user's program triggers it, with its input and output lines on simcam's control channel
// (SIMCAM_CONTROL, camera 0). One line per check on standard output, as matrix_probe prints them.
//   trigger_probe [nostamp] [delay] [selectors=S,S,...] [gpo] [strobe=MODE[:LINEUS]]
//   trigger_probe cases    the trigger case table that every bus answers alike (Cases below)
//     nostamp     the camera's fields carry no time stamp
//     delay       the camera takes "trigger_delay", judged on the camera's clock by the strobe
//                 (which needs strobe=MODE:LINEUS)
//     selectors   the "trigger_selector" values the camera's sensor class accepts
//     gpo         the camera takes "gpo_mode": a static level shows on output line 1
//     strobe      "gpo_mode" MODE (-1: none to set) routes the exposure to an output line;
//                 LINEUS, the camera's line time in microseconds: the strobe lasts the exposure
//                 within it
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "probe_report.h"
#include "support/qv_first_camera.h"
#include "support/simcam_control_channel.h"
#include "w5api/qv.h"

namespace {

// A triggered image comes within this; a loaded machine slows the simulated links (the checks
// are of what comes, not how soon).
constexpr DWORD kImageWaitMs = 30000;
// Nothing is to come: the camera waits for a trigger.
constexpr DWORD kQuietBeforeMs = 1000;
constexpr DWORD kQuietAfterMs = 300;
// Host gaps before the triggers: unequal, so that a camera running at its own pace shows.
constexpr int kGapsMs[] = {0, 250, 60, 400, 120};
constexpr int kTriggers = int(std::size(kGapsMs));
// How often and how far apart the output lines are read for the last exposure's pulse.
constexpr int kOutputLooks = 200;
constexpr int kOutputLookMs = 10;
// The trigger delay asked for, in microseconds (the parameter's range ends at 120000).
constexpr int32_t kDelayUs = 100000;

using w5probe::failed;
using w5probe::Report;
using w5probe::Text;

double NowUs() {
    using namespace std::chrono;
    return double(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

using Control = w5test::SimcamControlChannel;

const Control* control = nullptr;
// The images carry the camera's time stamps.
bool stamps = true;

// The camera and what a check needs of an image.
struct Shot {
    QV_RETURN status = -1;
    double stampUs = 0; // the camera's time stamp
    double arrivedUs = 0;
};

Shot Next(HANDLE h, DWORD waitMs) {
    QV_IMG record{};
    record.size = sizeof record;
    Shot shot;
    shot.status = qvGetImage(h, waitMs, &record);
    shot.arrivedUs = NowUs();
    shot.stampUs = double(record.tsSec) * 1e6 + double(record.tsUSec);
    return shot;
}

// Why an image came when none was to, or empty.
std::string Quiet(HANDLE h, DWORD waitMs, const char* when) {
    const Shot shot = Next(h, waitMs);
    if (shot.status == QV_OK) return Text("an image %s", when);
    if (shot.status != QV_TIMEOUT) return Text("status %d %s, not a time-out", shot.status, when);
    return {};
}

std::string Start(HANDLE h) {
    const QV_RETURN status = qvStartAcquisition(h);
    return status == QV_OK ? std::string() : Text("qvStartAcquisition: status %d", status);
}

std::string Set(HANDLE h, const char* name, int32_t value) {
    const QV_RETURN status = qvSetParamInt(h, name, value);
    return status == QV_OK ? std::string() : Text("%s %d: status %d", name, value, status);
}

// One trigger: `fire` sends it and returns the host time, in microseconds, after which the
// camera cannot have acted on it; `settle` what follows its image (a falling edge, say).
struct Trigger {
    std::string (*fire)(HANDLE h, double* sentUs);
    std::string (*settle)(HANDLE h);
};

std::string Ping(HANDLE h, double* sentUs) {
    *sentUs = NowUs();
    return Set(h, "trigger_software", 1);
}

std::string Drive(const char* level) {
    const std::string answer = control->ask(Text("input 0 1 %s", level));
    return answer.rfind("ok", 0) == 0 ? std::string() : Text("input %s: %s", level, answer.c_str());
}

std::string RisingEdge(HANDLE, double* sentUs) {
    *sentUs = NowUs();
    return Drive("high");
}

// Rising edge: the image comes while the line is high; the falling edge brings nothing.
std::string LineLow(HANDLE h) {
    const std::string why = Drive("low");
    return why.empty() ? Quiet(h, kQuietAfterMs, "after the falling edge") : why;
}

// Falling edge: the rising edge brings nothing.
std::string FallingEdge(HANDLE h, double* sentUs) {
    std::string why = Drive("high");
    if (why.empty()) why = Quiet(h, kQuietAfterMs, "after the rising edge");
    *sentUs = NowUs();
    return why.empty() ? Drive("low") : why;
}

std::string Nothing(HANDLE) {
    return {};
}

// Acquisition in the trigger mode set: no image before the first trigger, exactly one after
// each, and each exposed after its trigger: the camera's time stamps lie at least as far apart
// as the last image's arrival and the next trigger (the exposure of an image begins before it
// arrives, the next one's after its trigger).
std::string Triggered(HANDLE h, const Trigger& trigger) {
    std::string why = Set(h, "buffer_policy", 1);
    if (why.empty()) why = Start(h);
    if (why.empty()) why = Quiet(h, kQuietBeforeMs, "before the first trigger");
    std::vector<Shot> shots;
    std::vector<double> sent;
    bool stamped = false;
    for (int k = 0; why.empty() && k < kTriggers; ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kGapsMs[k]));
        double at = 0;
        why = trigger.fire(h, &at);
        if (!why.empty()) break;
        const Shot shot = Next(h, kImageWaitMs);
        if (shot.status != QV_OK) {
            why = Text("trigger %d: status %d", k + 1, shot.status);
            break;
        }
        stamped = stamped || shot.stampUs != 0;
        if (stamps && !shots.empty() &&
            shot.stampUs - shots.back().stampUs < at - shots.back().arrivedUs - 1000)
            why = Text(
                "trigger %d: exposed %.0f us after the last image, which arrived %.0f us before the trigger",
                k + 1, shot.stampUs - shots.back().stampUs, at - shots.back().arrivedUs);
        shots.push_back(shot);
        sent.push_back(at);
        if (why.empty()) why = trigger.settle(h);
        if (why.empty()) why = Quiet(h, kQuietAfterMs, Text("after the image of trigger %d", k + 1).c_str());
    }
    if (why.empty() && stamps && !stamped) why = "the images carry no time stamp";
    qvStopAcquisition(h);
    return why;
}

// Sets the trigger source (acquisition stopped), and the trigger input where the family has one.
std::string Source(HANDLE h, int32_t source) {
    if (source == 1 || source == 2) {
        const QV_RETURN s = qvSetParamInt(h, "gpi_selector", 1);
        if (s != QV_OK && s != QV_NOT_SUPPORTED_PARAM) return Text("gpi_selector 1: status %d", s);
        const QV_RETURN m = qvSetParamInt(h, "gpi_mode", 1);
        if (m != QV_OK && m != QV_NOT_SUPPORTED_PARAM) return Text("gpi_mode 1: status %d", m);
    }
    return Set(h, "trigger_source", source);
}

void Software(HANDLE h) {
    std::string why = Source(h, 3);
    if (why.empty()) why = Triggered(h, {Ping, Nothing});
    Report("software", why);
}

void Line(HANDLE h) {
    if (!control->open()) {
        Report("line_rising", "no control channel");
        Report("line_falling", "no control channel");
        return;
    }
    std::string why = Source(h, 1);
    if (why.empty()) why = Triggered(h, {RisingEdge, LineLow});
    Report("line_rising", why);
    why = Source(h, 2);
    if (why.empty()) why = Triggered(h, {FallingEdge, Nothing});
    Drive("low");
    Report("line_falling", why);
}

// "LINE:LEVEL:PULSES:WIDTH:ROSE" of output line `line`, from the control channel (ROSE: when
// the line last went high, on the camera's clock).
struct Output {
    int level = -1;
    long long pulses = -1, widthUs = -1, roseUs = -1;
};

Output ReadOutput(int line, std::string* why) {
    const std::string answer = control->ask("outputs 0");
    Output out;
    if (answer.rfind("ok", 0) != 0) {
        *why = "outputs: " + answer;
        return out;
    }
    const std::string key = Text(" %d:", line);
    const size_t at = answer.find(key);
    if (at == std::string::npos || std::sscanf(answer.c_str() + at + key.size(), "%d:%lld:%lld:%lld",
                                               &out.level, &out.pulses, &out.widthUs, &out.roseUs) != 4)
        *why = "no output line " + std::to_string(line) + " in \"" + answer + "\"";
    return out;
}

// Output line `line` once it has completed more than `pulses` pulses, read for a bounded time
// (a pulse may end after its image came).
Output PulsedOutput(int line, long long pulses, std::string* why) {
    Output out;
    for (int look = 0; look < kOutputLooks && why->empty(); ++look) {
        if (look > 0) std::this_thread::sleep_for(std::chrono::milliseconds(kOutputLookMs));
        out = ReadOutput(line, why);
        if (out.pulses > pulses) return out;
    }
    if (why->empty()) *why = Text("output line %d never completed pulse %lld", line, pulses + 1);
    return out;
}

// On the camera's clock: from a rising input edge on line 1 (its time, the input command's
// answer) to the strobe's rise on output line 2 (the camera's line record; port 1 is the trigger
// input), with and without the delay. The strobe opens a fixed time into the exposure, so the
// two differ by the delay the camera counts, plus the difference of where each edge fell in the
// line it waited out. With L the line time and D the delay asked for:
//   the camera counts floor(D / L) lines (the delay register takes the quotient), so the
//     counted delay lies in (D - L, D];
//   each edge waits between 0 and L for the line clock, so the two waits differ by (-L, L);
// the strobe moves by D plus a number in (-2L, L). (D = 100000 us, L = 270 us: 370 lines =
// 99900 us counted, moves from 99630 to 100170 us.) The camera's times are whole microseconds:
// 2 us more either side.
constexpr int32_t kStrobeLine = 2;

std::string EdgeToStrobe(HANDLE h, int32_t strobe, int32_t delayUs, double* lagUs) {
    std::string why = Set(h, "gpo_selector", kStrobeLine);
    if (why.empty()) why = Set(h, "gpo_mode", strobe);
    if (why.empty()) why = Source(h, 1);
    if (why.empty()) why = Set(h, "trigger_delay", delayUs);
    if (why.empty()) why = Drive("low");
    if (why.empty()) why = Start(h);
    const Output before = why.empty() ? ReadOutput(kStrobeLine, &why) : Output{};
    long long edgeUs = -1;
    if (why.empty()) {
        const std::string answer = control->ask("input 0 1 high");
        if (std::sscanf(answer.c_str(), "ok %lld", &edgeUs) != 1) why = "input high: " + answer + ", no time";
    }
    if (why.empty()) {
        const Shot shot = Next(h, kImageWaitMs);
        if (shot.status != QV_OK) why = Text("no image for the edge: status %d", shot.status);
    }
    const Output after = why.empty() ? PulsedOutput(kStrobeLine, before.pulses, &why) : Output{};
    if (why.empty() && after.pulses != before.pulses + 1)
        why = Text("the strobe pulsed %lld times for one edge", after.pulses - before.pulses);
    *lagUs = double(after.roseUs - edgeUs);
    qvStopAcquisition(h);
    Drive("low");
    Set(h, "trigger_delay", 0);
    Set(h, "gpo_mode", 0);
    Source(h, 0);
    return why;
}

void DelayOnTheCameraClock(HANDLE h, int32_t strobe, double lineUs) {
    double plain = 0, delayed = 0;
    std::string why =
        strobe >= 0 && lineUs > 0 ? std::string() : "no strobe and line time to judge the delay by";
    if (why.empty()) why = EdgeToStrobe(h, strobe, 0, &plain);
    if (why.empty()) why = EdgeToStrobe(h, strobe, kDelayUs, &delayed);
    const double off = delayed - plain - kDelayUs;
    if (why.empty() && (off < -2 * lineUs - 2 || off > lineUs + 2))
        why = Text("the delay of %d us put the strobe %.0f us later (line time %.1f us)", kDelayUs,
                   delayed - plain, lineUs);
    Report("delay", why);
}

void FreeRun(HANDLE h) {
    std::string why = Source(h, 0);
    if (why.empty()) why = Start(h);
    for (int k = 0; why.empty() && k < 3; ++k) {
        const Shot shot = Next(h, kImageWaitMs);
        if (shot.status != QV_OK) why = Text("image %d: status %d", k + 1, shot.status);
    }
    qvStopAcquisition(h);
    Report("free_run", why);
}

// Selectors 1 and 3, and 4 on the EV76C570 (the only sensor that takes it), take the software
// trigger as a level (a value written); the others as a pulse. Either way the camera takes images only for a
// trigger: at least one per trigger, none before, and it rests after.
void Selector(HANDLE h, int32_t selector) {
    std::string why = Set(h, "trigger_selector", selector);
    if (why.empty()) why = Source(h, 3);
    if (why.empty()) why = Start(h);
    if (why.empty()) why = Quiet(h, kQuietBeforeMs, "before the first trigger");
    const bool level = selector == 1 || selector == 3 || selector == 4;
    for (int k = 0; why.empty() && k < 3; ++k) {
        why = Set(h, "trigger_software", 1);
        if (why.empty() && level) why = Set(h, "trigger_software", 0);
        const Shot shot = why.empty() ? Next(h, kImageWaitMs) : Shot{};
        if (why.empty() && shot.status != QV_OK) why = Text("trigger %d: status %d", k + 1, shot.status);
        // Drain what the trigger brought; then the camera rests.
        for (int more = 0; why.empty() && more < 64 && Next(h, kQuietAfterMs).status == QV_OK; ++more) {
        }
    }
    if (why.empty()) why = Quiet(h, kQuietBeforeMs, "with no trigger");
    qvStopAcquisition(h);
    Set(h, "trigger_source", 0);
    Set(h, "trigger_selector", 0);
    Report(Text("selector_%d", selector).c_str(), why);
}

// A static level written to output 1 shows on the line.
void Levels(HANDLE h) {
    std::string why = Set(h, "gpo_selector", 1);
    for (int32_t level : {1, 0}) {
        if (why.empty()) why = Set(h, "gpo_mode", level);
        if (!why.empty()) break;
        const Output out = ReadOutput(1, &why);
        if (why.empty() && out.level != level) why = Text("gpo_mode %d: the line is at %d", level, out.level);
    }
    Report("gpo_level", why);
}

// In software-trigger mode each exposure drives a pulse on an output line; with the camera's
// line time given, the last pulse lasts the exposure "exposure" reports within a line.
void Strobe(HANDLE h, int32_t mode, double lineUs) {
    std::string why;
    if (mode >= 0) why = Set(h, "gpo_selector", 1);
    if (why.empty() && mode >= 0) why = Set(h, "gpo_mode", mode);
    Output before[2];
    for (int line = 1; line <= 2 && why.empty(); ++line) {
        std::string missing;
        before[line - 1] = ReadOutput(line, &missing);
    }
    if (why.empty()) why = Source(h, 3);
    if (why.empty()) why = Triggered(h, {Ping, Nothing});
    // The last pulse may end after its image came (a readout that outlasts the field's transfer):
    // the lines are read again until they show it, for a bounded time.
    bool followed = false;
    long long widthUs = 0;
    for (int look = 0; look < kOutputLooks && why.empty() && !followed; ++look) {
        if (look > 0) std::this_thread::sleep_for(std::chrono::milliseconds(kOutputLookMs));
        for (int line = 1; line <= 2 && !followed; ++line) {
            std::string missing;
            const Output after = ReadOutput(line, &missing);
            followed = missing.empty() && before[line - 1].pulses >= 0 &&
                       after.pulses - before[line - 1].pulses == kTriggers && after.widthUs > 0;
            widthUs = after.widthUs;
        }
    }
    if (why.empty() && !followed)
        why = Text("no output line pulsed once for each of %d exposures", kTriggers);
    int32_t exposureUs = 0;
    if (why.empty() && lineUs > 0 && qvGetParamInt(h, "exposure", &exposureUs) != QV_OK)
        why = "exposure unread";
    if (why.empty() && lineUs > 0 && std::abs(double(widthUs - exposureUs)) > lineUs)
        why = Text("a strobe of %lld us for an exposure of %d us (line time %.1f us)", widthUs, exposureUs,
                   lineUs);
    Source(h, 0);
    if (mode >= 0) Set(h, "gpo_mode", 0);
    Report("strobe", why);
}

// Input edges, one by one, each followed by what it must bring: an image or none.
std::string Edges(HANDLE h, const std::vector<std::pair<const char*, bool>>& edges) {
    std::string why;
    for (const auto& [level, image] : edges) {
        if (why.empty()) why = Drive(level);
        if (why.empty() && image) {
            const Shot shot = Next(h, kImageWaitMs);
            if (shot.status != QV_OK)
                why = Text("no image when the line went %s: status %d", level, shot.status);
        }
        if (why.empty()) why = Quiet(h, kQuietAfterMs, Text("after the line went %s", level).c_str());
    }
    return why;
}

// Acquisition on trigger source `source` with the line resting at `rest` first; the edges.
void EdgeCase(HANDLE h, const char* name, int32_t source, const char* rest,
              const std::vector<std::pair<const char*, bool>>& edges) {
    std::string why = Drive(rest);
    if (why.empty()) why = Source(h, source);
    if (why.empty()) why = Set(h, "buffer_policy", 1);
    if (why.empty()) why = Start(h);
    if (why.empty()) why = Quiet(h, kQuietAfterMs, "before the first edge");
    if (why.empty()) why = Edges(h, edges);
    qvStopAcquisition(h);
    Report(name, why);
}

// The trigger cases every bus answers alike, in the order that shows what a mode leaves behind:
// - falling edges, the line resting high: a pulse down and up, then one up and down; each gives
//   one image, at its falling edge only;
// - then rising edges, the line resting high: whatever the falling mode left set (an inversion)
//   shows as an image at a falling edge or none at a rising one;
// - the software source with the input still a trigger input: no edge gives an image, a
//   software trigger does;
// - free run again: images come with no trigger.
void Cases(HANDLE h) {
    if (!control->open()) {
        Report("cases", "no control channel");
        return;
    }
    EdgeCase(h, "falling_edges", 2, "high", {{"low", true}, {"high", false}, {"low", true}, {"high", false}});
    EdgeCase(h, "rising_edges", 1, "high", {{"low", false}, {"high", true}, {"low", false}, {"high", true}});
    std::string why = Drive("low");
    if (why.empty()) why = Source(h, 3);
    if (why.empty()) why = Set(h, "buffer_policy", 1);
    if (why.empty()) why = Start(h);
    if (why.empty()) why = Edges(h, {{"high", false}, {"low", false}, {"high", false}, {"low", false}});
    if (why.empty()) why = Set(h, "trigger_software", 1);
    if (why.empty() && Next(h, kImageWaitMs).status != QV_OK) why = "no image for the software trigger";
    if (why.empty()) why = Quiet(h, kQuietAfterMs, "after the software trigger's image");
    qvStopAcquisition(h);
    Report("software_ignores_input", why);
    FreeRun(h);
}

} // namespace

int main(int argc, char** argv) {
    bool delay = false, gpo = false, cases = false;
    int32_t strobe = -2; // -2: no strobe check
    double lineUs = 0;   // the camera's line time; 0: not given
    std::vector<int32_t> selectors;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "cases") {
            cases = true;
        } else if (arg == "nostamp") {
            stamps = false;
        } else if (arg == "delay") {
            delay = true;
        } else if (arg == "gpo") {
            gpo = true;
        } else if (arg.rfind("strobe=", 0) == 0) {
            char* rest = nullptr;
            strobe = int32_t(std::strtol(arg.c_str() + 7, &rest, 10));
            if (*rest == ':') lineUs = std::strtod(rest + 1, nullptr);
        } else if (arg.rfind("selectors=", 0) == 0) {
            std::istringstream list(arg.substr(10));
            for (std::string value; std::getline(list, value, ',');)
                selectors.push_back(int32_t(std::strtol(value.c_str(), nullptr, 10)));
        } else {
            std::fprintf(stderr, "trigger_probe: unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    Control channel;
    control = &channel;
    HANDLE h = nullptr;
    const QV_RETURN status = w5test::OpenFirstCamera(&h);
    Report("open", status == QV_OK ? "" : Text("status %d", status));
    if (status != QV_OK) return 1;
    if (cases) {
        Cases(h);
        qvCloseDevice(h);
        return failed ? 1 : 0;
    }
    Software(h);
    Line(h);
    if (delay) DelayOnTheCameraClock(h, strobe, lineUs);
    for (int32_t selector : selectors)
        Selector(h, selector);
    if (gpo) Levels(h);
    if (strobe > -2) Strobe(h, strobe, lineUs);
    FreeRun(h);
    qvCloseDevice(h);
    return failed ? 1 : 0;
}
