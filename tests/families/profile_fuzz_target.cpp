// Fuzz entry for the profile parser: runs a text through the parser the way
// the families do (model profile, then a per-camera profile on top) and traps
// when a table bound does not hold afterwards. Built into the unit tests with
// a deterministic mutator, and as a libFuzzer target with clang (W5_LIBFUZZER).
#include "families/profile_parser.h"
#include "profile_text.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

void require(bool ok) {
    if (!ok) __builtin_trap();
}

bool terminated(const char* s, size_t size) {
    return std::memchr(s, '\0', size) != nullptr;
}

void check_bounds(const tPROFILE& p) {
    require(p.ModeCnt >= 0 && p.ModeCnt <= kModeRecords);
    require(p.tg.count <= kProfileTableEntries && p.tg.pos <= kPatternPoolWords);
    for (uint32_t i = 0; i < p.tg.count; ++i) {
        const tTGPAT& pat = p.tg.dir[i];
        require(terminated(pat.name, sizeof pat.name));
        require(pat.start >= 256 && 2 * (pat.start - 256) + pat.count <= kPatternPoolWords);
    }
    for (int32_t sel : {p.afe.HScnt, p.afe.APatCnt, p.afe.AFldCnt})
        require(sel >= -1 && sel < kProfileTableEntries);
    require(terminated(p.params.Sensor, kProfileNameBytes) && terminated(p.params.Mosaic, kProfileNameBytes));
    for (const tMODE& m : p.Mode) {
        require(terminated(m.description, sizeof m.description));
        for (const char* name : {m.RP0, m.RP1, m.RP2, m.RPF, m.RD, m.HSWP, m.SWP})
            require(terminated(name, kProfileNameBytes));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const bool color = size % 2 == 1;
    auto prof = NewProfile();
    ParseProfileText(*prof, text.c_str(), false);
    check_bounds(*prof);
    ProfileDeriveModes(prof.get(), color, false);
    check_bounds(*prof);

    // The same text again as a per-camera profile: no reset, values on top.
    char row[256];
    for (const char* t = text.c_str(); (t = GetRow(t, row, sizeof row)) != nullptr;)
        if (skip_ws(row) != nullptr) ProfileParseLine(prof.get(), row);
    ProfileDeriveModes(prof.get(), color, true);
    check_bounds(*prof);
    return 0;
}
