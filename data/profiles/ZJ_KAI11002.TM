; Cooled CCD camera with its own timing-generator format, 4008 x 2672 colour sensor.
; Row kinds: '/' pattern declaration, '.' pattern words, '-' camera key,
; ':' mode, AFE and temperature keys; any other first character is a comment.
; The timing generator runs at 20 MHz: pattern periods are in its clocks.
-Sensor = KAI-11002
-Mosaic = RGGB
-Fields = 1
-Hactive = 4008
-Vactive = 2672
-VactvStart = 2
-MinGap = 4
-NCR = 1
-MinVsub = 8.0
-MaxVsub = 14.0
-MinGain = 3.05
-MaxGain = 18.0
-AFE = 29970
-kVsub = 17.0
-GainCnt = 3
-dwIsoChunkSel = 0
-Frequency = 40000000
-RefFrequency = 20000000
-tHousingMax = 40.0
-RR = 1.40
-RG = -0.30
-RB = -0.10
-GR = -0.20
-GG = 1.40
-GB = -0.20
-BR = -0.05
-BG = -0.40
-BB = 1.45
-WBR = 1.2
-WBG = 1.0
-WBB = 1.6

; Timing-generator patterns; the readout patterns (names beginning with RD) end with 0xFFFFF.
/H1US 2 20
. 0x00010 0x00013
/H10US 2 200
. 0x00020 0x000C7
/SHT 2 40
. 0x00030 0x00027
/SWP1 2 100
. 0x00040 0x00063
/HSWP 4 400
. 0x00050 0x00051 0x00052 0x0018F
/RP0 4 600
. 0x00060 0x00061 0x00062 0x00257
/RD1 6 2200
. 0x01000 0x01001 0x01002 0x01003 0x00897 0xFFFFF
/RD2 6 1100
. 0x02000 0x02001 0x02002 0x02003 0x0044B 0xFFFFF

; Modes 0 to 2: Full frame 4008 x 2672; colour, Binning 2x2; mono, Window 1024 x 768 raw.
: ModeCnt = 0
: dwCx      = 4008 2004 1024
: dwCy      = 2672 1336 768
: dwFields  = 1 1 1
: dwBinX    = 1 2 1
: dwBinY    = 1 2 1
: zaMosaic  = 1 0 1
: dwRDO     = 1 1 17
: HW_BinX   = 1 2 1
: HW_BinY   = 1 2 1
: RD_BinY   = 1 1 1
: TG_Freq   = 20000000 20000000 20000000
: HblackL   = 24 12 24
: HgapL     = 0 0 0
: Horigin   = 0 0 0
: HgapR     = -1 -1 -1
: HblackR   = -1 -1 -1
: Htotal    = 0 0 0
: VblackT   = 4 4 4
: VgapT     = 2 2 2
: Vorigin   = 0 0 0
: VgapB     = 2 2 2
: VblackB   = 4 4 4
: Vskip     = 0 0 0
: HSSEL     = 0 0 0
: FSEL      = 0 0 1
: RD        = RD1 RD2 RD1
: RP0       = RP0 RP0 RP0
: DefGain   = 10.0 10.0 10.0
: Vsub[0]   = 11.0 11.0 11.0
: OBclamp   = 64.0 64.0 64.0
: dsp.LDO   = 2 2 2
: dsp.LDN   = 8 8 8
: ModeCnt = 0
: description = Full frame 4008 x 2672; colour
: ModeCnt = 1
: description = Binning 2x2; mono
: ModeCnt = 2
: description = Window 1024 x 768 raw
: ModeCnt = 3

; AFE
: HCLKMODE = 1
: PX0pos = 2
: LVDel = 3
: HScnt = 0
: H1LOC = 0 32 0
: H2LOC = 32 0 0
: RGLOC = 0 8 1
: SHLOC = 40 50 0
: HS = 0 0
: HScnt = 1
: H1LOC = 0 16 0
: HS = 1 0
: APatCnt = 0
: HTO = 1 2 3 4 5 6
: CT = 7 8 9
: PT = 16 17
: AFldCnt = 0
: SCP = 10 20 30 40 50 60 70 80
: HSyn0 = 4 0
: AFldCnt = 1
: SCP = 12
: HSyn0 = 6 0

; Temperature
: TADJ_H = 1.0
: TADJ_C = -1.0
: PTD000 = -40.0
: PTD255 = 60.0
