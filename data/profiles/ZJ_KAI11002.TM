; Cooled CCD camera with its own timing-generator format, 4008 x 2672 colour sensor.
; Row kinds: '/' pattern declaration, '.' pattern words, '-' camera key,
; ':' mode, AFE and temperature keys; any other first character is a comment.
-Sensor = KAI-11002
-Mosaic = RGGB
-Fields = 1
-Hactive = 4008
-Vactive = 2672
-VactvStart = 2
-MinGap = 4
-MinVsub = 8.0
-MaxVsub = 14.0
-MinGain = -3.0
-MaxGain = 18.0
-GainCnt = 1024
-dwIsoChunkSel = 23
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

; Timing-generator patterns
/H1US 4 100
. 0x00100 0x00200 0x00300 0x00400
/RD1 10 2205
. 0x01000 0x01001 0x01002 0x01003 0x01004 0x01005 0x01006 0x01007
. 0x01008 0x01009
/SHT 2 50
. 0x00001 0x00002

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
: TG_Freq   = 40000000 40000000 40000000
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
: HSSEL     = 0 0 0
: FSEL      = 0 0 0
: RD        = RD1 RD1 RD1
: RP0       = H1US H1US H1US
: DefGain   = 0.0 0.0 0.0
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
: SCP = 10 20 30 40 50 60 70 80 90
: HSyn0 = 4 0
: AFldCnt = 1
: SCP = 12
: HSyn0 = 6 0

; Temperature
: TADJ_H = 1.0
: TADJ_C = -1.0
: PTD000 = -40.0
: PTD255 = 60.0
: PTBL_V = 0.1 0.2 0.3 0.4 0.5 0.6
: PTBL_T = 20.0 10.0 0.0 -10.0 -20.0 -30.0
