#include "ieee1394/ccd_factory_light.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <utility>
#include <vector>

namespace w5sim {
namespace {

struct FactoryModel {
    const char* code;
    const char* profile;
    TgFormat format;
    double clockHz; // 0: the first mode's TG_Freq
};
// The za camera's timing generator runs from its own 24.576 MHz clock.
constexpr FactoryModel kModels[] = {{"F1ZF", "ZF_KAI4021.TM", TgFormat::CooledCcd, 0},
                                    {"F1ZB", "ZB_KAI1003.TM", TgFormat::CooledCcd, 0},
                                    {"F1ZJ", "ZJ_KAI11002.TM", TgFormat::Zj, 0},
                                    {"F1ZA", "ZA_ICX285.tm", TgFormat::Interline, 24576000.0}};

// The cooled cameras flag their read pulses in the program (flag 0x400 of the entry); the
// interline sensor's transfer gate opens 18 us into a read pulse.
constexpr uint32_t kReadoutFlag = 0x400;
constexpr double kInterlineTransferAt = 0.000018;
// The interline camera sends the lines of a read entry whose transition flags hold 0x1000.
constexpr uint32_t kInterlineSend = 0x1000;

struct Pattern {
    std::string name;
    uint32_t code;
    uint32_t period; // clocks
    uint32_t unit;   // of its first word in pattern memory
    uint32_t words;
};
// The cooled cameras' pattern memory: word i of the pattern image at unit 1024 + 2 i.
constexpr uint32_t kPatternUnits = 1024;

} // namespace

std::optional<CcdLight> FactoryCcdLight(const std::string& modelCode, double fullScale) {
    const FactoryModel* model = nullptr;
    for (const FactoryModel& m : kModels)
        if (modelCode == m.code) model = &m;
    if (!model) return std::nullopt;
    std::ifstream text(std::string(W5_SIM_PROFILE_DIR) + "/" + model->profile);
    if (!text) return std::nullopt;
    std::vector<Pattern> patterns;
    uint32_t words = 0; // laid out so far, 32-bit words; addresses count 64-bit units from 256
    double clockHz = model->clockHz;
    double transferOffset = 0; // the first mode's: where in a read pulse the charge moves out
    for (std::string line; std::getline(text, line);) {
        char name[32] = {};
        unsigned count = 0, period = 0;
        double hz = 0, offset = 0;
        if (line[0] == '/' && std::sscanf(line.c_str() + 1, "%31s %u %u", name, &count, &period) == 3) {
            const uint32_t start = 256 + words / 2;
            patterns.push_back({name, model->format == TgFormat::Zj ? start & 0x1FF : start & 0xFF, period,
                                kPatternUnits + 2 * words, count});
            words += count;
        } else if (clockHz == 0 && std::sscanf(line.c_str(), ": TG_Freq = %lf", &hz) == 1) {
            clockHz = hz;
        } else if (transferOffset == 0 && std::sscanf(line.c_str(), ": RP_offs = %lf", &offset) == 1) {
            transferOffset = offset;
        }
    }
    if (clockHz <= 0 || patterns.empty()) return std::nullopt;
    auto codeOf = [&patterns](const char* name) {
        for (const Pattern& p : patterns)
            if (p.name == name) return p.code;
        return 0xFFFFFFFFu;
    };
    CcdLight light;
    light.format = model->format;
    light.fullScale = fullScale;
    light.firstCode = codeOf("H1US");
    light.patterns.seconds = [patterns, clockHz](uint32_t code) {
        for (const Pattern& p : patterns)
            if (p.code == code) return p.period / clockHz;
        return 0.0;
    };
    // Its read patterns move one line of the vertical register to the output; its sweeps "SWPn"
    // move n sensor lines and dump them.
    light.patterns.lines = [patterns, slots = model->format == TgFormat::Zj](uint32_t code) {
        for (const Pattern& p : patterns) {
            if (p.code != code) continue;
            if (p.name.starts_with("RD")) return 1;
            if (p.name.starts_with("SWP")) return -std::atoi(p.name.c_str() + 3);
            return 0;
        }
        return slots ? 1 : 0; // a readout slot the host filled
    };
    switch (model->format) {
    case TgFormat::CooledCcd:
        light.clockHz = clockHz;
        for (const Pattern& p : patterns)
            if (p.name.starts_with("RD")) light.reads.push_back({p.code, p.unit, p.words});
        light.patterns.transfers = [](uint32_t) { return false; };
        light.patterns.transferFlag = kReadoutFlag;
        light.patterns.transferAt = transferOffset;
        light.patterns.countedShutter = true;
        break;
    case TgFormat::Zj: {
        const uint32_t readPulse = codeOf("RP0");
        light.patterns.transfers = [readPulse](uint32_t code) { return code == readPulse; };
        light.patterns.chargeClear = codeOf("SHT");
        light.clockHz = clockHz;
        for (const Pattern& p : patterns)
            if (p.name.starts_with("RD")) light.reads.push_back({p.code, p.unit, p.words});
        light.readSlots = true;
        light.slotUnits = kPatternUnits;
        break;
    }
    case TgFormat::Interline:
        light.patterns.transfers = [patterns](uint32_t code) {
            for (const Pattern& p : patterns)
                if (p.code == code) return p.name.starts_with("RP");
            return false;
        };
        light.patterns.transferAt = kInterlineTransferAt;
        light.patterns.sendFlag = kInterlineSend;
        break;
    }
    return light;
}

} // namespace w5sim
