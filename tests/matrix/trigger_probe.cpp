// The model matrix's trigger application: the first camera through the exported qv calls, as a
// user's program triggers it, with its input and output lines on simcam's control channel
// (SIMCAM_CONTROL, camera 0). One line per check on standard output, as matrix_probe prints them.
//   trigger_probe [nostamp] [delay] [selectors=S,S,...] [gpo] [strobe=MODE]
//     nostamp     the camera's fields carry no time stamp
//     delay       the camera takes "trigger_delay"
//     selectors   the "trigger_selector" values the camera's sensor class accepts
//     gpo         the camera takes "gpo_mode": a static level shows on output line 1
//     strobe      "gpo_mode" MODE (-1: none to set) routes the exposure to an output line
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "probe_report.h"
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

std::string Nothing(HANDLE) { return {}; }

// Acquisition in the trigger mode set: no image before the first trigger, exactly one after
// each, and each exposed after its trigger: the camera's time stamps lie at least as far apart
// as the last image's arrival and the next trigger (the exposure of an image begins before it
// arrives, the next one's after its trigger). The least trigger-to-image time goes to `leastUs`.
std::string Triggered(HANDLE h, const Trigger& trigger, double* leastUs = nullptr) {
    std::string why = Set(h, "buffer_policy", 1);
    if (why.empty()) why = Start(h);
    if (why.empty()) why = Quiet(h, kQuietBeforeMs, "before the first trigger");
    std::vector<Shot> shots;
    std::vector<double> sent;
    double least = 1e18;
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
        least = std::min(least, shot.arrivedUs - at);
        stamped = stamped || shot.stampUs != 0;
        if (stamps && !shots.empty() && shot.stampUs - shots.back().stampUs < at - shots.back().arrivedUs - 1000)
            why = Text("trigger %d: exposed %.0f us after the last image, which arrived %.0f us before the trigger",
                       k + 1, shot.stampUs - shots.back().stampUs, at - shots.back().arrivedUs);
        shots.push_back(shot);
        sent.push_back(at);
        if (why.empty()) why = trigger.settle(h);
        if (why.empty()) why = Quiet(h, kQuietAfterMs, Text("after the image of trigger %d", k + 1).c_str());
    }
    if (why.empty() && stamps && !stamped) why = "the images carry no time stamp";
    qvStopAcquisition(h);
    if (leastUs) *leastUs = least;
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

// The least trigger-to-image time grows by the delay: never less (the exposure cannot begin
// before trigger + delay), and not by much more than the delay (generous: the host measures
// what the camera's clock would show to a line).
void Delay(HANDLE h) {
    double plain = 0, delayed = 0;
    std::string why = Source(h, 3);
    if (why.empty()) why = Set(h, "trigger_delay", 0);
    if (why.empty()) why = Triggered(h, {Ping, Nothing}, &plain);
    if (why.empty()) why = Set(h, "trigger_delay", kDelayUs);
    if (why.empty()) why = Triggered(h, {Ping, Nothing}, &delayed);
    if (why.empty() && delayed < kDelayUs)
        why = Text("an image %.0f us after its trigger with a delay of %d us", delayed, kDelayUs);
    if (why.empty() && delayed - plain > kDelayUs + 250000)
        why = Text("the delay of %d us made the images %.0f us later", kDelayUs, delayed - plain);
    Set(h, "trigger_delay", 0);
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
// trigger as a level (a value written); the others as a pulse. Either way the camera takes images only for a trigger: at least one per trigger, none
// before, and it rests after.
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

// "LINE:LEVEL:PULSES:WIDTH" of output line `line`, from the control channel.
struct Output {
    int level = -1;
    long pulses = -1, widthUs = -1;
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
    if (at == std::string::npos ||
        std::sscanf(answer.c_str() + at + key.size(), "%d:%ld:%ld", &out.level, &out.pulses, &out.widthUs) != 3)
        *why = "no output line " + std::to_string(line) + " in \"" + answer + "\"";
    return out;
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

// In software-trigger mode each exposure drives a pulse on an output line.
void Strobe(HANDLE h, int32_t mode) {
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
    for (int look = 0; look < kOutputLooks && why.empty() && !followed; ++look) {
        if (look > 0) std::this_thread::sleep_for(std::chrono::milliseconds(kOutputLookMs));
        for (int line = 1; line <= 2 && !followed; ++line) {
            std::string missing;
            const Output after = ReadOutput(line, &missing);
            followed = missing.empty() && before[line - 1].pulses >= 0 &&
                       after.pulses - before[line - 1].pulses == kTriggers && after.widthUs > 0;
        }
    }
    if (why.empty() && !followed) why = Text("no output line pulsed once for each of %d exposures", kTriggers);
    Source(h, 0);
    if (mode >= 0) Set(h, "gpo_mode", 0);
    Report("strobe", why);
}

} // namespace

int main(int argc, char** argv) {
    bool delay = false, gpo = false;
    int32_t strobe = -2; // -2: no strobe check
    std::vector<int32_t> selectors;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "nostamp") {
            stamps = false;
        } else if (arg == "delay") {
            delay = true;
        } else if (arg == "gpo") {
            gpo = true;
        } else if (arg.rfind("strobe=", 0) == 0) {
            strobe = int32_t(std::strtol(arg.c_str() + 7, nullptr, 10));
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
    DWORD count = 0;
    QV_RETURN status = qvGetNumberDevices(&count);
    if (status == QV_OK && count == 0) status = QV_NO_DEVICES_FOUND;
    if (status == QV_OK) status = qvOpenDevice(0, &h);
    Report("open", status == QV_OK ? "" : Text("status %d", status));
    if (status != QV_OK) return 1;
    Software(h);
    Line(h);
    if (delay) Delay(h);
    for (int32_t selector : selectors) Selector(h, selector);
    if (gpo) Levels(h);
    if (strobe > -2) Strobe(h, strobe);
    FreeRun(h);
    qvCloseDevice(h);
    return failed ? 1 : 0;
}
