// The mode words a profile leaves unset, derived from the others. The words
// are outside input: sums and products are taken in 64 bits and stored back
// as 32-bit words, so no profile value makes the arithmetic undefined.
#include "families/profile_parser.h"

#include <algorithm>

namespace {

// Keeps the low 32 bits, so a result out of range wraps around instead of being refused.
int32_t word(int64_t v) {
    return static_cast<int32_t>(v);
}

// Compared as unsigned words, a negative value counts as the larger: of -1 and 2 the result is -1.
int32_t larger_unsigned(int32_t a, int32_t b) {
    return static_cast<uint32_t>(a) >= static_cast<uint32_t>(b) ? a : b;
}

void derive_skips(tMODE& m) {
    m.skipX = larger_unsigned(m.dwBinX, m.dwSkpX);
    m.skipY = larger_unsigned(m.dwBinY, m.dwSkpY);
}

bool in_table(int32_t index) {
    return index >= 0 && index < kProfileTableEntries;
}

// Everything the derivation of mode i divides by or indexes with.
bool derivable(const tPROFILE& prof, int i) {
    const tMODE& m = prof.Mode[i];
    if (m.dwFields < 1 || !in_table(m.HSSEL) || !in_table(m.FSEL)) return false;
    // HW_BinX is a divisor just where HgapR has to be derived, so a zero is accepted when the
    // profile gives HgapR.
    if (m.HgapR < 0 && m.HW_BinX < 1) return false;
    // The alternate of mode i lies ModeCnt records further on and has to exist as well.
    return (m.dwRDO & kRdoHasAlt) == 0 || i + prof.ModeCnt < kModeRecords;
}

// Gain and substrate voltage of a per-camera profile go on top of the model's.
void apply_gain_offsets(tMODE& m, bool apply_offsets) {
    // The pass without offsets saves the gain and substrate voltage that the pass with offsets
    // puts back, unless DOTune is set: then DefGainOffs is added to the gain in place.
    if (apply_offsets && m.DOTune != 0) {
        m.Gain[0] += m.DefGainOffs;
    } else if (apply_offsets) {
        m.Gain[0] = m.savedGain;
        m.Vsub[0] = m.savedVsub;
    } else {
        m.savedGain = m.Gain[0];
        m.savedVsub = m.Vsub[0];
    }
}

void derive_mode(tPROFILE& prof, tMODE& m, bool color) {
    tCCDPARAMS& c = prof.params;
    const int64_t min_gap = c.MinGap;
    const int64_t bin_x = m.HW_BinX;

    if (!color) m.zaMosaic = 0;
    m.swBinX = m.swBinY = 1;

    uint32_t flags = m.HW_Aux;
    if ((flags & kAuxSkipNotBin) == 0 && m.zaMosaic != 0) flags |= kAuxColorBin;
    flags |= static_cast<uint32_t>(prof.afe.HS[m.HSSEL].HS[0]);
    m.HW_Aux = flags;

    // The order of the steps matters from here on: Hshift feeds SynPos and HgapR, Horigin feeds
    // SynPos, and both Horigin and HgapR go into the line total.
    if (m.Hshift < 0) m.Hshift = word(min_gap * bin_x);
    if (m.Horigin <= 0) m.Horigin = word(int64_t{m.HblackL} + (m.HgapL > 0 ? m.HgapL : min_gap));
    if (m.SynPos == 0) {
        const int64_t t = (flags & kAuxColorBin) != 0 ? 1 : 0;
        m.SynPos =
            word(int64_t{m.Hshift} + prof.afe.Fld[m.FSEL].HSyn0[0] + t + 3 - bin_x * (m.Horigin + t + 3));
    }
    if (m.HgapR < 0) {
        const int64_t q = (int64_t{c.Hactive} - m.Hshift) / bin_x - m.dwCx + 1;
        // The gap is rounded up to an even number. With Hactive 1000, Hshift 8, binning 2 and dwCx
        // 490, q is 496 - 490 + 1 = 7, which becomes 8 if MinGap is no larger.
        m.HgapR = word((std::max(min_gap, q) + 1) & ~int64_t{1});
    }
    const int64_t v = int64_t{m.HgapR} + m.Horigin + m.dwCx;
    // A multiple of four that is 2 to 5 above v: 1000 gives 1004 and 1003 gives 1008.
    if (m.Htotal <= 0) m.Htotal = word((v + 5) & ~int64_t{3});
    if (m.HblackR <= 0) m.HblackR = word(m.Htotal - v);
    if (m.dsp.RBO < 0) m.dsp.RBO = word(v);
    if (m.dsp.RBN < 0) m.dsp.RBN = std::min(m.HblackR, 4);
    if (m.Vorigin <= 0) m.Vorigin = word(std::max<int64_t>(m.VgapT, min_gap) + m.VblackT);

    // A raw mode has no borders or gaps, so the values derived above are dropped and the totals
    // equal the image size.
    if ((m.dwRDO & kRdoRaw) != 0) {
        m.Vorigin = m.Horigin = m.HblackL = m.HblackR = m.VblackT = m.VblackB = 0;
        m.HgapL = m.HgapR = m.VgapT = m.VgapB = 0;
        m.Htotal = m.dwCx;
        m.Vtotal = m.dwCy;
    } else {
        m.Vtotal = word(int64_t{m.dwCy} + std::max<int64_t>(m.VgapB, min_gap) + m.VblackB + m.VdummyB +
                        m.Vorigin + 3);
        m.HgapL = word(int64_t{m.Horigin} - m.HblackL);
    }

    const int64_t fields = m.dwFields;
    // Vfield and Hfield grow to the largest need among the modes. Here the lines per field are
    // rounded up and one is added: 1000 lines in 3 fields give 334 + 1 = 335.
    c.Vfield = word(std::max<int64_t>(c.Vfield, (m.Vtotal + fields - 1) / fields + 1));
    c.Hfield = std::max(c.Hfield, m.Htotal);
}

} // namespace

int ProfileDeriveModes(tPROFILE* prof, bool color, bool apply_offsets) {
    const int count = prof->ModeCnt;
    if (count <= 0) return 0;
    if (count > kModeRecords) return kProfileBadRow;
    // Every mode is checked before the first one is changed, so a refused profile stays as it was.
    for (int i = 0; i < count; ++i)
        if (!derivable(*prof, i)) return kProfileBadRow;
    for (int i = 0; i < count; ++i) {
        tMODE& m = prof->Mode[i];
        derive_mode(*prof, m, color);
        apply_gain_offsets(m, apply_offsets);
        derive_skips(m);
        // The alternate record gets its skip words and nothing else from this derivation.
        if ((m.dwRDO & kRdoHasAlt) != 0) derive_skips(prof->Mode[i + count]);
    }
    return 0;
}
