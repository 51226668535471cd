// The camera and mode state of the hand-worked compiler vectors (zf_compiler_golden.h), for
// the compiler's own tests and for the mode requests and loads that must reproduce them.
#pragma once

#include <cstring>

#include "device/camera_context.h"
#include "zf_patterns.h"

namespace zfgolden {

inline void SetTriple(int32_t (&to)[3], int32_t a, int32_t b, int32_t c) {
    to[0] = a, to[1] = b, to[2] = c;
}

// Profile mode 0 as the vectors use it, with gain index 0 holding the request's values.
inline void SetUpMode(tMODE& m) {
    m.dwCx = 100;
    m.dwCy = 10;
    m.dwFields = 1;
    m.Htotal = 100;
    m.HW_BinX = m.HW_BinY = 1;
    m.RP_offs = 0.0005;
    m.TG_Freq = 1e6;
    std::strcpy(m.RD, "RD");
    std::strcpy(m.HSWP, "HSWP");
    std::strcpy(m.RP0, "RP0");
    m.SynPos = 20;
    m.HW_Aux = 1;
    m.Dac[0] = 0x11, m.Dac[1] = 0x22, m.Dac[2] = 0x33;
    m.Gain[0] = 20;
    m.Vsub[0] = 12.34;
    m.Clamp[0] = 100.7;
    m.MULT[0] = 2;
}

// Camera keys, patterns, AFE tables and stream of the vectors; one mode.
inline void SetUpCamera(_CAMERA& cam) {
    tCCDPARAMS& p = cam.profile.params;
    p.Vfield = 20;
    p.MinGain = 3.05;
    p.MaxGain = 47.3;
    p.MinVsub = 0;
    p.MaxVsub = 20;
    p.kVsub = 10;
    tTGPATTERNS& tg = cam.profile.tg;
    tg.count = 0;
    AddPattern(tg, "H1US", 0x112, 10);
    AddPattern(tg, "H10US", 0x123, 100);
    AddPattern(tg, "RD", 0x134, 1000);
    AddPattern(tg, "HSWP", 0x145, 500);
    AddPattern(tg, "RP0", 0x156, 2000);
    AddPattern(tg, "SWP1", 0x167, 50);
    tAFEPARAMS& afe = cam.profile.afe;
    afe.APatCnt = 1;
    afe.Fld[0].SEL[0] = 2;
    afe.HBLKMASK = 0x0B;
    afe.PX0pos = 5;
    tHSSET& hs = afe.HS[0];
    SetTriple(hs.H1LOC, 5, 40, 1);
    SetTriple(hs.H2LOC, 40, 5, 0);
    SetTriple(hs.HLLOC, 1, 2, 0);
    SetTriple(hs.RGLOC, 3, 9, 1);
    SetTriple(hs.SHLOC, 10, 20, 30);
    for (int i = 0; i < 6; ++i)
        hs.HDS[i] = i + 1;
    SetUpMode(cam.profile.Mode[0]);
    cam.profile.ModeCnt = 1;
    cam.zf.chunkBytes = 1040;
    cam.zf.payload = 1024;
    cam.zf.dataBits = 12;
    cam.packetsPerTransfer = 10;
}

// The request's mode state as a mode request builds it from that camera.
inline void SetUpState(const _CAMERA& cam, tXMODE& s) {
    const tMODE& m = cam.profile.Mode[0];
    s.mode = m;
    s.lines = 10;
    s.exposure = 0.030;
    s.gainDb = m.Gain[0];
    s.vsub = m.Vsub[0];
    s.clamp = m.Clamp[0];
    s.gainMultiplier = uint32_t(m.MULT[0]);
    s.sensorDataBits = cam.zf.dataBits;
    s.zf.resetRequest = 1;
    s.ringIndex = 5;
}

} // namespace zfgolden
