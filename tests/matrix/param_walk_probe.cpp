// The parameter walk: every parameter of docs/qv_parameters.md on the first camera, through the
// exported qv calls only, as a user's program meets them (simcam attaches the camera). The
// document says on which cameras each parameter is read and written, what it answers elsewhere
// and what it answers to a value beyond its range; the walk holds the camera to it:
//   - a value read lies within the range read with ":min" and ":max", and is accepted when it
//     is written back unchanged;
//   - both ends are accepted and read back; one step (":inc") beyond either end and a value of
//     a wrong type are refused with the documented status and change nothing;
//   - on the cameras the document does not list, reads and writes answer its "elsewhere" status;
//   - after the walk the camera still streams.
// Then the changes a user makes while the camera streams (LiveChanges).
// One line per parameter on standard output: "<name> ok", "<name> kept <what>" where a
// documented exception answers as documented, or "<name> FAIL <why>"; then "stream ok|FAIL"
// and "live ok|FAIL".
//   param_walk_probe DOC CAMERA[,CAMERA...]   the names of the document's camera columns that
//                                             this camera answers to ("all" is every camera)
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "probe_report.h"
#include "w5api/qv.h"

namespace {

using w5probe::Text;

constexpr DWORD kImageWaitMs = 30000;

std::string Trim(const std::string& s) {
    const size_t a = s.find_first_not_of(' ');
    const size_t b = s.find_last_not_of(' ');
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

std::vector<std::string> Split(const std::string& s, char by) {
    std::vector<std::string> parts;
    std::istringstream in(s);
    for (std::string part; std::getline(in, part, by);) parts.push_back(Trim(part));
    return parts;
}

// One row of the document's parameter table.
struct Param {
    std::string name, type, access, readOn, writtenOn;
    int32_t elsewhere = QV_NOT_SUPPORTED_PARAM;      // reads
    int32_t elsewhereWrite = QV_NOT_SUPPORTED_PARAM; // writes
    int32_t beyond = QV_WRONG_PARAM_VALUE;
    bool reads() const { return access.find("read") != std::string::npos; }
    bool writes() const { return access.find("write") != std::string::npos; }
    bool number() const { return type != "string"; }
};

std::vector<Param> ReadDocument(const char* path) {
    std::ifstream in(path);
    std::vector<Param> params;
    std::vector<std::string> header;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("| ", 0) != 0) continue;
        std::vector<std::string> cells = Split(line.substr(2, line.size() - 3), '|');
        if (header.empty()) {
            header = cells;
            continue;
        }
        if (cells.size() != header.size() || cells[0].rfind("---", 0) == 0) continue;
        Param p;
        for (size_t i = 0; i < header.size(); ++i) {
            const std::string& h = header[i];
            if (h == "name") p.name = cells[i];
            else if (h == "type") p.type = cells[i];
            else if (h == "access") p.access = cells[i];
            else if (h == "read on") p.readOn = cells[i];
            else if (h == "written on") p.writtenOn = cells[i];
            else if (h == "elsewhere") { // "R" or "R / W" where reads and writes differ
                p.elsewhere = p.elsewhereWrite = std::atoi(cells[i].c_str());
                if (const size_t slash = cells[i].find('/'); slash != std::string::npos)
                    p.elsewhereWrite = std::atoi(cells[i].c_str() + slash + 1);
            }
            else if (h == "beyond the range") p.beyond = std::atoi(cells[i].c_str());
        }
        params.push_back(p);
    }
    return params;
}

std::set<std::string> cameraNames;

// Whether a cell's list of cameras names this one.
bool Listed(const std::string& cell) {
    for (const std::string& name : Split(cell, ','))
        if (name == "all" || cameraNames.count(name)) return true;
    return false;
}

// What the Parts have a parameter answer that the walk would otherwise take for a fault: the
// walk accepts the answer and reports the parameter as kept.
struct Kept {
    const char* name;
    const char* camera; // a camera name of the document, or "all"
    const char* what;   // which step: "write" (every write), "max-beyond" (one above the range),
                        // "range" (the range modifiers), "empty" (an empty text)
    int32_t status;     // the answer the step gives
};

const Kept kKept[] = {
    // The USB 2.0 shutter types apply to a triggered exposure only: free running, every write
    // is refused although the reads give the range 1 ... 1.
    {"shutter_type", "USB 2.0", "write", QV_WRONG_PARAM_VALUE},
    // The cooled CCD cameras read their output depth but take no other.
    {"output_bit_depth", "1394 cooled", "write", QV_WRONG_PARAM_VALUE},
    // Packing is refused for 8-bit output before anything else, on every family; the 10-bit
    // output it needs is a USB 3.0 capability some models lack (12).
    {"output_bit_packing", "all", "write", QV_WRONG_PARAM_VALUE},
    {"output_bit_packing", "USB 3.0", "write", QV_NOT_SUPPORTED},
    // Correction needs the camera's bad-pixel list, which the USB 2.0 and PCIe cameras lack.
    {"bpc", "USB 2.0", "write", QV_NOT_SUPPORTED},
    {"bpc", "PCIe", "write", QV_NOT_SUPPORTED},
    // An empty profile name is refused, and no profile is named from the factory.
    {"input_cms_profile", "all", "empty", QV_WRONG_PARAM_VALUE},
    {"output_cms_profile", "all", "empty", QV_WRONG_PARAM_VALUE},
    // Skipping on a camera without skipping modes (its type's range ends at 0) is not offered.
    {"downsampling_type", "all", "max-beyond", QV_NOT_SUPPORTED_PARAM},
    // Colour management needs ICC profiles: named ones, or the camera's default in the module
    // directory (monochrome models have none).
    {"cms", "all", "write", QV_INVALID_INPUT_ICC_PROFILE},
    // The temperatures answer ":value" only.
    {"target_temp", "all", "range", QV_UNKNOWN_PARAM},
    {"chip_temp", "all", "range", QV_UNKNOWN_PARAM},
    {"hous_temp", "all", "range", QV_UNKNOWN_PARAM},
};

const Kept* KeptFor(const Param& p, const char* what, int32_t status) {
    for (const Kept& k : kKept)
        if (p.name == k.name && std::strcmp(what, k.what) == 0 && k.status == status &&
            (std::strcmp(k.camera, "all") == 0 || cameraNames.count(k.camera)))
            return &k;
    return nullptr;
}

QV_PRM_TYPE TypeOf(const Param& p) {
    return p.type == "int" ? PRM_TYPE_INT : p.type == "float" ? PRM_TYPE_FLOAT : PRM_TYPE_STRING;
}

// A parameter's answer to a modifier, as a number.
int32_t Read(HANDLE h, const Param& p, const char* modifier, double* out) {
    const std::string text = p.name + modifier;
    if (TypeOf(p) == PRM_TYPE_INT) {
        int32_t v = 0;
        const int32_t status = qvGetParamInt(h, text.c_str(), &v);
        *out = v;
        return status;
    }
    float v = 0;
    const int32_t status = qvGetParamFloat(h, text.c_str(), &v);
    *out = v;
    return status;
}

int32_t Write(HANDLE h, const Param& p, double value) {
    if (TypeOf(p) == PRM_TYPE_INT) return qvSetParamInt(h, p.name.c_str(), int32_t(std::lround(value)));
    return qvSetParamFloat(h, p.name.c_str(), float(value));
}

// Whether a value read back is the one written: exactly for whole numbers but the exposure,
// which the camera integrates in whole rows or clock steps and reads back as integrated.
bool Same(const Param& p, double a, double b) {
    if (TypeOf(p) == PRM_TYPE_INT && p.name != "exposure") return a == b;
    return std::fabs(a - b) <= 1e-4 * std::max(1.0, std::fabs(a));
}

struct Walk {
    HANDLE h;
    const Param& p;
    std::string failure;
    std::string kept;

    void Fail(const std::string& why) {
        if (failure.empty()) failure = why;
    }
    // A status the step expects, or the documented exception for it.
    bool Expect(const char* step, int32_t status, int32_t expected, const std::string& what) {
        if (status == expected) return true;
        if (const Kept* k = KeptFor(p, step, status)) {
            if (kept.empty()) kept = Text("%s answers %d", k->what, k->status);
            return false;
        }
        Fail(Text("%s: %d, expected %d", what.c_str(), status, expected));
        return false;
    }
    // The value, which a refused write must leave as it was.
    void Unchanged(double before, const std::string& after) {
        double now;
        if (Read(h, p, ":value", &now) != QV_OK) return Fail(Text("no value after %s", after.c_str()));
        if (!Same(p, now, before)) Fail(Text("%s changed the value %g to %g", after.c_str(), before, now));
    }

    void Number() {
        const bool readHere = p.reads() && Listed(p.readOn);
        const bool writeHere = p.writes() && Listed(p.writtenOn);
        double value = 0, min = 0, max = 0, inc = 0;
        bool ranged = true; // the parameter reports its range
        if (p.reads()) {
            const int32_t status = Read(h, p, ":value", &value);
            if (!readHere) {
                Expect("read", status, p.elsewhere, "read here");
            } else if (Expect("read", status, QV_OK, "read")) {
                const int32_t a = Read(h, p, ":min", &min), b = Read(h, p, ":max", &max),
                              c = Read(h, p, ":inc", &inc);
                if (Expect("range", a, QV_OK, ":min") && Expect("range", b, QV_OK, ":max") &&
                    Expect("range", c, QV_OK, ":inc")) {
                    if (value < min || value > max) Fail(Text("value %g outside %g ... %g", value, min, max));
                } else {
                    ranged = false; // the value alone is walked
                    min = max = value;
                }
            }
        } else {
            double ignored;
            Expect("read", Read(h, p, ":value", &ignored), p.name == "write_file_ffs" ? QV_NOT_SUPPORTED_PARAM
                                                                                       : QV_NOT_SUPPORTED_PARAM_INFO,
                   "read of a write-only parameter");
        }
        if (!p.writes()) {
            const int32_t readOnly = p.name.rfind("sensor_", 0) == 0 ? QV_NOT_SUPPORTED_PARAM : QV_READ_ONLY_PARAM;
            Expect("write", Write(h, p, value), readOnly, "write of a read-only parameter");
            return;
        }
        if (!readHere) { // write-only, or written where it is not read
            if (!writeHere) Expect("write", Write(h, p, value), p.elsewhereWrite, "write here");
            return;
        }
        if (!writeHere) {
            Expect("write", Write(h, p, value), p.elsewhereWrite, "write here");
            Unchanged(value, "a write here");
            return;
        }
        if (!Expect("write", Write(h, p, value), QV_OK, Text("writing back %g", value))) return;
        for (double end : {min, max}) {
            if (!Expect("write", Write(h, p, end), QV_OK, Text("end %g", end))) continue;
            double now;
            if (Read(h, p, ":value", &now) != QV_OK || !Same(p, now, end) || now < min || now > max)
                Fail(Text("end %.9g reads back %.9g", end, now));
        }
        Write(h, p, value);
        const double step = inc > 0 ? inc : 1;
        if (!ranged) return;
        const bool integer = TypeOf(p) == PRM_TYPE_INT;
        for (double beyond : {min - step, max + step}) {
            if (integer && (beyond < INT32_MIN || beyond > INT32_MAX)) continue;
            double before;
            Read(h, p, ":value", &before);
            const char* step = beyond < min ? "min-beyond" : "max-beyond";
            if (Expect(step, Write(h, p, beyond), p.beyond, Text("%g beyond the range", beyond)))
                Unchanged(before, Text("the refused %g", beyond));
            Write(h, p, value);
        }
        // A type that is none of int, float and string.
        double before;
        Read(h, p, ":value", &before);
        int32_t raw = int32_t(value);
        Expect("type", qvSetParam(h, p.name.c_str(), &raw, 4, QV_PRM_TYPE(7)), QV_INVALID_ARG, "a wrong type");
        Unchanged(before, "the wrong type");
        Write(h, p, value);
    }

    void String() {
        const bool readHere = p.reads() && Listed(p.readOn);
        const bool writeHere = p.writes() && Listed(p.writtenOn);
        char text[4096] = {};
        if (p.reads()) {
            const int32_t status = qvGetParamString(h, p.name.c_str(), text, sizeof text - 1);
            if (!Expect("read", status, readHere ? QV_OK : p.elsewhere, readHere ? "read" : "read here")) return;
        }
        if (!p.writes()) {
            Expect("write", qvSetParamString(h, p.name.c_str(), "x", 2), QV_READ_ONLY_PARAM,
                   "write of a read-only parameter");
            return;
        }
        if (!writeHere) {
            Expect("write", qvSetParamString(h, p.name.c_str(), text, uint32_t(std::strlen(text) + 1)), p.elsewhereWrite,
                   "write here");
            return;
        }
        if (!p.reads()) return; // the flash file write: the file checks write and read it back
        const std::string before = text;
        Expect(before.empty() ? "empty" : "write",
               qvSetParamString(h, p.name.c_str(), before.c_str(), uint32_t(before.size() + 1)), QV_OK,
               "writing back \"" + before + "\"");
        int32_t number = 1;
        Expect("type", qvSetParam(h, p.name.c_str(), &number, 4, PRM_TYPE_INT), QV_WRONG_PARAM_TYPE, "an int");
        char after[4096] = {};
        qvGetParamString(h, p.name.c_str(), after, sizeof after - 1);
        if (before != after) Fail("the refused int changed the text to \"" + std::string(after) + "\"");
    }
};

// Three images after the walk, the camera left as the walk found it.
std::string Streams(HANDLE h) {
    QV_RETURN status = qvStartAcquisition(h);
    for (int i = 0; i < 3 && status == QV_OK; ++i) {
        QV_IMG record{};
        record.size = sizeof record;
        status = qvGetImage(h, kImageWaitMs, &record);
    }
    qvStopAcquisition(h);
    return status == QV_OK ? std::string() : Text("status %d", status);
}

// One image of the running acquisition: its status, size and mean 8-bit sample.
struct Shot {
    QV_RETURN status = -1;
    uint32_t width = 0, height = 0;
    double mean = 0;
};

Shot Take(HANDLE h) {
    Shot shot;
    QV_IMG record{};
    record.size = sizeof record;
    shot.status = qvGetImage(h, kImageWaitMs, &record);
    if (shot.status != QV_OK) return shot;
    shot.width = record.width;
    shot.height = record.height;
    const auto* bytes = static_cast<const uint8_t*>(record.bp);
    const uint32_t row = record.width + record.padding_x;
    double sum = 0;
    for (uint32_t y = 0; y < record.height; ++y)
        for (uint32_t x = 0; x < record.width; ++x) sum += bytes[size_t(y) * row + x];
    shot.mean = record.width && record.height ? sum / (double(record.width) * record.height) : 0;
    return shot;
}

int32_t Int(HANDLE h, const char* name) {
    int32_t v = -1;
    qvGetParamInt(h, name, &v);
    return v;
}

// The changes a user makes while the camera streams 8-bit grey images: each one the camera takes
// shows in the images that follow (fields already on their way may not show it yet), and one it
// refuses answers its status; either way the images keep coming.
// `checked` lists the changes made.
std::string LiveChanges(HANDLE h, std::string* checked) {
    constexpr int kSettle = 8; // images a change may take to show
    std::string failure;
    const auto fail = [&](const std::string& why) {
        if (failure.empty()) failure = why;
    };
    qvSetParamInt(h, "imgdataformat", QV_MONO8);
    // Dim to start with, so that more light is not lost in saturation.
    const int32_t least = Int(h, "exposure:min"), longest = Int(h, "exposure:max");
    const int32_t dim = std::clamp(2000, least, longest);
    qvSetParamInt(h, "exposure", dim);
    if (QV_RETURN status = qvStartAcquisition(h)) return Text("start: %d", status);
    Shot before = Take(h);
    if (before.status != QV_OK) fail(Text("first image: %d", before.status));
    // The first image that meets the test within the settling images; a stopped stream fails.
    const auto until = [&](const char* change, auto shows) {
        *checked += std::string(" ") + change;
        for (int i = 0; i < kSettle; ++i) {
            const Shot shot = Take(h);
            if (shot.status != QV_OK) return fail(Text("%s: image %d answers %d", change, i, shot.status));
            if (shows(shot)) return;
        }
        fail(Text("%s: not shown in %d images", change, kSettle));
    };
    // Four times the exposure: brighter (a scene dark at the shorter one).
    const int32_t bright = std::min(longest, dim * 4);
    if (failure.empty() && bright > dim && before.mean > 2 && before.mean < 50) {
        const QV_RETURN status = qvSetParamInt(h, "exposure", bright);
        if (status != QV_OK) fail(Text("exposure %d while streaming: %d", bright, status));
        else until("exposure", [&](const Shot& s) { return s.mean > before.mean * 1.5; });
        before = Take(h);
    }
    // The highest gain: brighter again (gain multiplies).
    float gainMin = 0, gainMax = 0;
    qvGetParamFloat(h, "gain:min", &gainMin);
    qvGetParamFloat(h, "gain:max", &gainMax);
    if (failure.empty() && gainMax >= gainMin + 3 && before.mean > 2 && before.mean < 100) {
        const QV_RETURN status = qvSetParamFloat(h, "gain", gainMax);
        if (status != QV_OK) fail(Text("gain %g while streaming: %d", gainMax, status));
        else until("gain", [&](const Shot& s) { return s.mean > before.mean * 1.2; });
        qvSetParamFloat(h, "gain", gainMin);
    }
    // Half the height, then the window lower down: taken or refused, the images come; once taken
    // they have the new size.
    const int32_t height = Int(h, "height"), step = std::max(2, Int(h, "height:inc"));
    const int32_t half = height / 2 / step * step;
    if (failure.empty() && half >= Int(h, "height:min")) {
        const QV_RETURN status = qvSetParamInt(h, "height", half);
        if (status == QV_OK) until("height", [&](const Shot& s) { return int32_t(s.height) == half; });
        else if (*checked += Text(" height(%d)", status); Take(h).status != QV_OK)
            fail(Text("height refused (%d) and the stream stopped", status));
        if (status == QV_OK && failure.empty()) {
            const QV_RETURN moved = qvSetParamInt(h, "offsetY", Int(h, "offsetY:max"));
            *checked += Text(" offsetY(%d)", moved);
            if (Take(h).status != QV_OK) fail(Text("offsetY (%d) stopped the stream", moved));
        }
    }
    // A trigger source cannot change while acquiring: 41, and the images come on.
    if (failure.empty()) {
        const QV_RETURN status = qvSetParamInt(h, "trigger_source", 3);
        *checked += " trigger_source";
        if (status != QV_ACQUISITION_ALREADY_UP) fail(Text("trigger_source while streaming: %d", status));
        else if (Shot shot = Take(h); shot.status != QV_OK) fail(Text("after trigger_source: %d", shot.status));
    }
    qvStopAcquisition(h);
    return failure;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: param_walk_probe DOC CAMERA[,CAMERA...]\n");
        return 2;
    }
    for (const std::string& name : Split(argv[2], ',')) cameraNames.insert(name);
    const std::vector<Param> params = ReadDocument(argv[1]);
    // The bus is not measured: a loaded machine measures a USB 2.0 link below the camera's
    // minimum, and the open then fails.
    qvSetParamInt(W5_NO_DEVICE, "auto_bandwidth_calculation", 0);
    DWORD count = 0;
    for (int i = 0; i < 10 && count == 0; ++i) qvGetNumberDevices(&count);
    HANDLE h = W5_NO_DEVICE;
    if (count == 0 || qvOpenDevice(0, &h) != QV_OK) {
        std::printf("open FAIL no camera\n");
        return 1;
    }
    bool failed = params.empty();
    for (const Param& p : params) {
        Walk walk{h, p, {}, {}};
        if (p.number()) walk.Number();
        else walk.String();
        if (!walk.failure.empty()) std::printf("%s FAIL %s\n", p.name.c_str(), walk.failure.c_str());
        else if (!walk.kept.empty()) std::printf("%s kept %s\n", p.name.c_str(), walk.kept.c_str());
        else std::printf("%s ok\n", p.name.c_str());
        std::fflush(stdout);
        failed = failed || !walk.failure.empty();
    }
    const std::string stream = Streams(h);
    std::printf("stream %s\n", stream.empty() ? "ok" : ("FAIL " + stream).c_str());
    std::string checked;
    const std::string live = LiveChanges(h, &checked);
    std::printf("live %s\n", (live.empty() ? "ok" + checked : "FAIL " + live).c_str());
    qvCloseDevice(h);
    return failed || !stream.empty() || !live.empty();
}
