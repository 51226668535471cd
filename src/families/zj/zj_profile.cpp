/*
 * Resets a camera's profile state, parses the profile text into it and derives the mode geometry
 * the text left open. The calls build on each other: the reset sets marks that the check later
 * reads as unset, the parse fills the mode records and stages the timing patterns in profile.tg,
 * and ArrangePatterns copies those into the base and live work areas. The base area keeps the
 * patterns as given for CopyRD to read, while the live area holds the static ones followed by
 * slots for adjusted readout patterns.
 */
#include "families/zj/zj_profile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "device/camera_context.h"
#include "families/family_runtime.h"
#include "families/mode_ring.h"
#include "families/profile_parser.h"
#include "families/zj/zj_program.h"

namespace {

constexpr int kRowBytes = 256;

// What the zj parser does not take of the common rows.
constexpr const char* kRefusedCameraKeys[] = {"VactvStart", "tHousingMax", "Frequency", "RefFrequency",
                                              "RR",         "RG",          "RB",        "GR",
                                              "GG",         "GB",          "BR",        "BG",
                                              "BB",         "WBR",         "WBG",       "WBB"};
constexpr const char* kRefusedKeys[] = {
    "HgarbL",  "HgarbR",   "Hsync0",   "VgarbT",   "VgarbB",     "DefGainOffs", "DOTune",     "dwSkpX",
    "dwSkpY",  "Hactive",  "Vactive",  "Frequency", "VactvStart", "HactvStart", "defBL",      "BusyDelay",
    "TADJ_G",  "PTBL_V",   "PTBL_T",   "HS_TG_Freq", "H1LOC[0]", "H2LOC[0]",   "HLLOC[0]",   "RGLOC[0]",
    "SHLOC[0]", "HDS[0]",  "H1LOC[1]", "H2LOC[1]", "HLLOC[1]",   "RGLOC[1]",   "SHLOC[1]",   "HDS[1]",
    "H1LOC[2]", "H2LOC[2]", "HLLOC[2]", "RGLOC[2]", "SHLOC[2]",  "HDS[2]",     "H1LOC[3]",   "H2LOC[3]",
    "HLLOC[3]", "RGLOC[3]", "SHLOC[3]", "HDS[3]"};
constexpr ProfileKeyCap kCapped[] = {{"SCP", 8}, {"SEL", 8}};
constexpr ProfileDialect kZjDialect{kRefusedCameraKeys, kRefusedKeys, kCapped};

int32_t ParseZjRow(_CAMERA* cam, char* row) {
    // The family's own camera key; the initialisation sets the word again from the chunk.
    int32_t bytesPerSecond = 0;
    // The blanks in the format match any run of white space, none included, so "-dwBusSpeed=400"
    // and "- dwBusSpeed = 400" both give 400.
    if (row[0] == '-' && std::sscanf(row + 1, " dwBusSpeed =%d", &bytesPerSecond) == 1) {
        cam->zj.bytesPerSecond = uint32_t(bytesPerSecond);
        return 0;
    }
    return ProfileParseLineAs(&cam->profile, row, kZjDialect);
}

// The parsed patterns, staged in the common directory, into the base area (readout patterns
// last) and the static ones into the live area. 0 or 22.
int32_t ArrangePatterns(_CAMERA* cam) {
    const tTGPATTERNS& staged = cam->profile.tg;
    tzjTWORK& base = cam->zj.base;
    tzjTWORK& live = cam->zj.live;
    const int32_t count = int32_t(std::min<uint32_t>(staged.count, kZjDirectoryEntries));
    base.patternCount = 0;
    std::memset(live.dir, 0, sizeof live.dir);
    std::memset(live.image, 0, sizeof live.image);
    int32_t words = 0, statics = 0, staticWords = 0, longestReadout = 0;
    // Pass 0 takes the static patterns and pass 1 the readout ones, so the static words form one
    // block at the front that can be copied to the live area whole.
    for (int pass = 0; pass < 2; ++pass) {
        for (int32_t i = 0; i < count; ++i) {
            const tTGPAT& p = staged.dir[i];
            if (ZjIsReadoutPattern(p.name) != (pass == 1)) continue;
            // A start counts pairs of words from kZjPatternBase: base + 3 is word 6 of the pool.
            // In 64 bits a start below the base turns negative and is caught by the check.
            const int64_t from = (int64_t(p.start) - kZjPatternBase) * 2;
            // Words beyond the pattern memory, or beyond those the text gave, are refused.
            if (from < 0 || from + p.count > staged.pos || words + int64_t(p.count) > kZjImageWords)
                return kProfileBadRow;
            tTGPAT& d = base.dir[base.patternCount++];
            d = p;
            // The passes reorder the patterns, so the start is computed anew from the words
            // already placed.
            d.start = kZjPatternBase + uint32_t(words) / 2;
            std::memcpy(base.image + words, staged.pool + from, p.count * sizeof(uint32_t));
            words += int32_t(p.count);
            if (pass == 0) {
                ++statics;
                staticWords += int32_t(p.count);
            } else {
                longestReadout = std::max(longestReadout, int32_t(p.count));
            }
        }
    }
    live.patternCount = statics;
    live.staticWords = staticWords;
    std::memcpy(live.dir, base.dir, size_t(statics) * sizeof(tTGPAT));
    std::memcpy(live.image, base.image, size_t(staticWords) * sizeof(uint32_t));
    // A slot takes two readout patterns, the previous mode's and the current one's, hence twice
    // the longest: 40 words when the longest has 20.
    live.rdSlotSize = 2 * longestReadout;
    // Without a readout pattern, or without room for a slot, no mode can be loaded.
    if (live.rdSlotSize == 0 || statics + 2 > kZjDirectoryEntries) return kProfileBadRow;
    // The slots share what the static patterns leave, and a rest too short for a slot stays
    // unused: 1010 free words at 40 a slot give 25 slots.
    live.rdSlotCount = (kZjImageWords - staticWords) / live.rdSlotSize;
    if (live.rdSlotCount == 0) return kProfileBadRow;
    // The two entries after the static ones are reserved for the readout variants, which CopyRD
    // names and fills.
    live.patternCount += 2;
    return 0;
}

// Every mode reads out with a readout pattern of the profile.
bool ReadoutPatternsKnown(const _CAMERA* cam) {
    const tzjTWORK& base = cam->zj.base;
    for (int32_t i = 0; i < std::clamp(cam->profile.ModeCnt, 0, kModeRecords); ++i) {
        const int32_t p = ZjFindPattern(base, cam->profile.Mode[i].RD);
        if (p < 0 || !ZjIsReadoutPattern(base.dir[p].name)) return false;
    }
    return true;
}

} // namespace

void zj_InitCCDparams(DeviceHandle* h, _CAMERA* cam) {
    if (h != nullptr && h->link != nullptr && h->link->runtime != nullptr)
        ClearPendingModes(cam, h->link->runtime->pending);
    tPROFILE& prof = cam->profile;
    tCCDPARAMS& params = prof.params;
    prof.ModeCnt = 0;
    params.GainCnt = 0;
    std::memset(prof.Mode, 0, sizeof prof.Mode);
    // One call clears three work areas, which relies on them lying one after another from base on.
    std::memset(&cam->zj.base, 0, 3 * sizeof(tzjTWORK));
    // The sequence number is carried over the clearing of the ring, so a new profile does not
    // restart it.
    const int32_t sequence = cam->modeSequence;
    ClearModeRing(cam);
    cam->modeSequence = sequence;
    params.dwIsoChunkSel = params.NCR = params.MinGap = 0;
    cam->zf.gainOffset = 0;
    cam->zj.bytesPerSecond = 0;
    params.kVsub = 17.0, params.MinVsub = 5.0, params.MaxVsub = 15.0;
    params.MinGain = 3.05, params.MaxGain = 47.3;
    tAFEPARAMS& afe = prof.afe;
    afe.HCLKMODE = afe.HBLKMASK = afe.HL_HBLKE = 0;
    afe.PX0pos = afe.LVDel = 0;
    std::memset(afe.DOutPhase, 0, sizeof afe.DOutPhase);
    // These start at -1 like the index of a last entry; zj_ParseCCDparams adds one to APatCnt and
    // AFldCnt after the text, which turns them into counts.
    afe.HScnt = afe.APatCnt = afe.AFldCnt = -1;
    std::memset(afe.HS, 0, sizeof afe.HS);
    std::memset(afe.Pat, 0, sizeof afe.Pat);
    std::memset(afe.Fld, 0, sizeof afe.Fld);
    tTEMPPARAMS& t = prof.temp;
    t.TADJ_H = t.TADJ_C = t.TADJ_N = t.TADJ_K = t.TADJ_T = t.PTD000 = t.PTD255 = 0;
    // In Hshift and HgapR -1 stands for not given, so zj_CheckCCDparams keeps a 0 that the profile
    // asks for.
    for (tMODE& m : prof.Mode) {
        m.minCy = 32;
        m.swBinX = m.swBinY = 1;
        m.CH_REV = 2;
        m.Hshift = m.HgapR = m.HblackR = -1;
        std::strcpy(m.HSWP, "HSWP");
        std::strcpy(m.SWP, "SWP1");
    }
}

int32_t zj_ParseCCDparams(DeviceHandle*, _CAMERA* cam, const char* text) {
    tPROFILE& prof = cam->profile;
    std::memset(&prof.tg, 0, sizeof prof.tg); // the pattern rows' staging
    // A null text counts as an empty one, and ArrangePatterns then refuses it for want of a
    // readout pattern.
    int32_t result = text != nullptr ? ParseProfileRows(ParseZjRow, cam, text, kRowBytes, true) : 0;
    if (result == 0) {
        ++prof.afe.APatCnt;
        ++prof.afe.AFldCnt;
        result = ArrangePatterns(cam);
    }
    if (result == 0 && !ReadoutPatternsKnown(cam)) result = kProfileBadRow;
    std::memset(&prof.tg, 0, sizeof prof.tg);
    return result;
}

int32_t zj_CheckCCDparams(DeviceHandle*, _CAMERA* cam) {
    tPROFILE& prof = cam->profile;
    tCCDPARAMS& c = prof.params;
    const int32_t modes = std::clamp(prof.ModeCnt, 0, kModeRecords);
    // Divisors and table indexes come from the profile: a mode that has none is refused whole.
    for (int32_t i = 0; i < modes; ++i) {
        const tMODE& m = prof.Mode[i];
        if (m.HW_BinX < 1 || m.HW_BinY < 1 || m.RD_BinY < 1 || m.dwFields < 1) return kProfileBadRow;
        if (m.HSSEL < 0 || m.HSSEL >= kProfileTableEntries || m.FSEL < 0 || m.FSEL >= kProfileTableEntries)
            return kProfileBadRow;
    }
    // The refusals are finished for the whole table before this point, so a refused profile leaves
    // no mode half derived. Below, later steps use values settled by earlier ones, so their order
    // matters.
    const int64_t gap = c.MinGap;
    for (int32_t i = 0; i < modes; ++i) {
        tMODE& m = prof.Mode[i];
        if (cam->colorFlag == 0) m.zaMosaic = 0;
        m.swBinX = m.dwBinX / m.HW_BinX;
        m.swBinY = int32_t(m.dwBinY / (int64_t(m.HW_BinY) * m.RD_BinY));
        if ((m.HW_Aux & kAuxSkipNotBin) == 0 && m.zaMosaic != 0) m.HW_Aux |= kAuxColorBin;
        m.HW_Aux |= uint32_t(prof.afe.HS[m.HSSEL].HS[0]);
        if (m.Hshift < 0) m.Hshift = int32_t(m.HW_BinX * gap);
        if (m.Horigin <= 0) m.Horigin = int32_t(m.HblackL + (m.HgapL > 0 ? m.HgapL : gap));
        // A given Horigin wins over a given gap: the gap is worked out again from it, so the two
        // agree.
        m.HgapL = int32_t(int64_t(m.Horigin) - m.HblackL);
        if (m.SynPos == 0) {
            const int64_t t = (m.HW_Aux & kAuxColorBin) ? 1 : 0;
            // With Hshift 20, HSyn0 100, Horigin 30, t 0 and a binning of 2 this is 123 - 2 * 33 =
            // 57. At a binning of 1 the t + 3 terms cancel out.
            m.SynPos = int32_t(m.Hshift + prof.afe.Fld[m.FSEL].HSyn0[0] + t + 3 - m.HW_BinX * (m.Horigin + t + 3));
        }
        // The right gap covers the active pixels the image leaves over, at least MinGap, rounded
        // up to an even number: 7 becomes 8.
        if (m.HgapR < 0)
            m.HgapR = int32_t((std::max(gap, (int64_t(c.Hactive) - m.Hshift) / m.HW_BinX - m.dwCx) + 1) & ~1ll);
        // HblackR may still be -1 here and then loses to the gap. Htotal is rounded up to a
        // multiple of 4, so s = 1413 gives 1416, and an unset HblackR takes the 3 pixels of
        // padding.
        const int64_t s = int64_t(m.Horigin) + m.dwCx + std::max(m.HgapR, m.HblackR);
        if (m.Htotal <= 0) m.Htotal = int32_t((s + 3) & ~3ll);
        if (m.HblackR <= 0) m.HblackR = int32_t(m.Htotal - s);
        if (m.dsp.RBO < 0) m.dsp.RBO = int32_t(s);
        if (m.dsp.RBN < 0) m.dsp.RBN = std::min(m.HblackR, 4);
        if (m.Vorigin <= 0) m.Vorigin = int32_t(std::max<int64_t>(m.VgapT, gap) + m.VblackT);
        const int64_t vtotal =
            int64_t(m.dwCy) + m.VblackB + m.VdummyB + std::max<int64_t>(m.VgapB, gap) + m.Vorigin;
        // Unlike Htotal, this replaces whatever the profile gave.
        m.Vtotal = int32_t(vtotal);
        c.Hfield = std::max(c.Hfield, m.Htotal);
        // Hfield and Vfield end as the largest over the modes. Lines per field are rounded up:
        // 1043 lines in 2 fields make 522.
        c.Vfield = int32_t(std::max<int64_t>(c.Vfield, (vtotal + m.dwFields - 1) / m.dwFields));
        // The model's gain and substrate voltage, which a per-camera profile without a gain
        // offset of its own restores (its derivation is the common one): unsaved, the camera's
        // own profile file would drop every mode to 0 dB and 0 V.
        m.savedGain = m.Gain[0];
        m.savedVsub = m.Vsub[0];
    }
    return 0;
}
