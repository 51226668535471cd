; Cooled interline CCD camera, 2048 x 2048 colour sensor.
; Row kinds: '/' pattern declaration, '.' pattern words, '-' camera key,
; ':' mode, AFE and temperature keys; any other first character is a comment.
-Sensor = KAI-4021
-Mosaic = RGGB
-Fields = 1
-Vfield = 0
-Hfield = 0
-Hactive = 2048
-Vactive = 2048
-VactvStart = 4
-MinGap = 4
-NCR = 0
-MinVsub = 8.0
-MaxVsub = 15.0
-MinGain = 3.05
-MaxGain = 24.0
-tHousingMax = 45.0
-AFE = 29970
-kVsub = 17.03125
-GainCnt = 1024
-dwIsoChunkSel = 23
-Frequency = 40000000
-RefFrequency = 20000000
-RR = 1.52	// colour correction, row by row
-RG = -0.38
-RB = -0.14
-GR = -0.21
-GG = 1.43
-GB = -0.22
-BR = -0.05
-BG = -0.47
-BB = 1.52
-WBR = 1.25
-WBG = 1.0
-WBB = 1.65

; Timing-generator patterns
/H1US 4 100
. 0x00100 0x00200 0x00300 0x00400
/SHT 2 50
. 1 2
/RD1 10 2205
. 0x01000 0x01001 0x01002 0x01003 0x01004 0x01005 0x01006 0x01007
. 0x01008 0x0189C
/H10US 4 400
. 0x00100 0x00200 0x00300 0x00400
; Line sweeps: the lines above a window leave the vertical register unread.
/SWP1 2 100
. 0x02001 0x02002
/SWP2 2 200
. 0x02011 0x02012
/SWP4 2 400
. 0x02021 0x02022
/SWP8 2 800
. 0x02031 0x02032

; Modes 0 to 3: full frame, 2 x 2 binning, interlaced, 640 x 480 raw window.
: ModeCnt = 0
: description = Full frame 2048 x 2048; progressive colour
: dwCx      = 2048 1024 2048 640
: dwCy      = 2048 1024 2048 480
: minCy     = 32 16 32 32
: dwFields  = 1 1 2 1
: dwBinX    = 1 2 1 1
: dwBinY    = 1 2 1 1
: swBinX    = 1 1 1 1
: swBinY    = 1 1 1 1
: zaMosaic  = 1 0 1 1
: dwRDO     = 32 1 2 24
: RP_offs   = 0.000002 0.000002 0.000004 0.000002
: TG_Freq   = 40000000 40000000 40000000 40000000
: Hshift    = -1 -1 6 -1
: SynPos    = 0 0 5 0
: HblackL   = 20 10 20 20
: HgapL     = 0 3 0 2
: HgarbL    = 1 1 1 1
: Horigin   = 0 0 30 0
: HgapR     = -1 -1 8 -1
: HgarbR    = 2 2 2 2
: HblackR   = -1 -1 16 -1
: Htotal    = 0 0 2120 0
: Vorigin   = 0 0 16 0
: Hsync0    = 3 3 3 3
: HSSEL     = 0 1 0 0
: FSEL      = 0 1 0 0
: RP0       = H1US H1US H1US H1US
: RP1       = H1US H1US H1US H1US
: RP2       = H1US H1US H1US H1US
: RPF       = H1US H1US H1US H1US
: RD        = RD1 RD1 RD1 RD1
: HSWP      = H1US H1US H1US H1US
: SWP       = SHT SHT SHT SHT
: HW_BinX   = 1 2 1 1
: HW_BinY   = 1 2 1 1
: RD_BinY   = 1 1 1 1
: VblackT   = 8 4 8 8
: Vskip     = 0 0 0 100
: VgapT     = 2 6 2 2
: VgarbT    = 1 1 1 1
: VgapB     = 0 5 2 0
: VblackB   = 8 4 6 8
: VgarbB    = 1 1 1 1
: VdummyB   = 2 0 1 0
: DefVsub   = 11.5 11.5 11.5 11.5
: Vsub[1]   = 11.0 11.0 11.0 11.0
: Vsub[2]   = 10.5 10.5 10.5 10.5
: Vsub[3]   = 10.0 10.0 10.0 10.0
: DefGain   = 6.0 3.0 6.0 6.0
: Gain[1]   = 12.0 9.0 12.0 12.0
: Gain[2]   = 18.0 15.0 18.0 18.0
: Gain[3]   = 24.0 21.0 24.0 24.0
: OBclamp   = 64.0 64.0 64.0 64.0
: Clamp[1]  = 64.0 64.0 64.0 64.0
: Clamp[2]  = 128.0 128.0 128.0 128.0
: Clamp[3]  = 128.0 128.0 128.0 128.0
: DefGainOffs = 0.0 1.5 0.0 0.0
: DOTune    = 0 1 0 0
: HW_MB     = 65536 65536 65536 65536
: MULT[1]   = 131072 131072 131072 131072
: MULT[2]   = 262144 262144 262144 262144
: MULT[3]   = 524288 524288 524288 524288
: HW_Aux    = 0 0x4 0 0
: CH_REV    = 2 2 2 2
: Dac0      = 100 100 100 100
: Dac1      = 200 200 200 200
: Dac2      = 300 300 300 300
: Dac3      = 400 400 400 400
: dsp.LDO   = 2 2 2 2
: dsp.LDN   = 8 4 8 8
: dsp.LBO   = 12 8 12 12
: dsp.LBN   = 4 2 4 4
: dsp.RBO   = -1 0 -1 0
: dsp.RBN   = -1 0 -1 0
: dsp.RDO   = 0 0 0 0
: dsp.RDN   = 0 0 0 0
: dsp.BL0   = 2 1 2 2
: dsp.BL1   = 6 3 6 6
: dsp.BC0   = 1 1 1 1
: dsp.BC1   = 8 4 8 8
: dsp.QTH   = 0.25 0.25 0.25 0.25
: dsp.black_src = 0.5 0.5 0.5 0.5
: dsp.black_mux = 0.0 0.0 0.0 0.0
: dwSkpX    = 0 2 0 0
: dwSkpY    = 0 1 0 0
: Hactive   = 2048 2048 2048 640
: Vactive   = 2048 2048 2048 480
: Frequency = 40000000 40000000 40000000 40000000
: VactvStart = 4 4 4 104
: HactvStart = 0 0 0 704
: defBL     = 100 100 100 100
: BusyDelay = 10 10 10 10
: ModeCnt = 1
: description = Binning 2x2; progressive mono
: ModeCnt = 2
: description = Interlaced 2048 x 2048 / two fields
: ModeCnt = 3
: description = Window 640 x 480 raw 8-bit

; Record 4: the raw variant of mode 0 (mode 0 has flag 0x20).
: ModeCnt = 4
: description = Full frame raw
: dwCx = 2048
: dwCy = 2048
: dwFields = 1
: dwBinX = 1
: dwBinY = 1
: zaMosaic = 1
: dwRDO = 16
: dwSkpX = 3
: HW_BinX = 1
: ModeCnt = 4		// number of modes

; AFE
: HCLKMODE = 0x24
: HBLKMASK = 0x1F
: HL_HBLKE = 0x10
: PX0pos = 2
: LVDel = 3
: DOutPhase = 10 20 30
: HScnt = 0
: H1LOC = 0 32 0
: H2LOC = 32 0 0
: HLLOC = 0 32 0
: RGLOC = 0 8 1
: SHLOC = 40 50 0
: HDS = 1 1 1 1 1 1
: HS = 1 0
: H1LOC[0] = 0 32 0
: H2LOC[0] = 32 0 0
: HLLOC[0] = 0 32 0
: RGLOC[0] = 0 8 1
: SHLOC[0] = 40 50 0
: HDS[0] = 1 1 1 1 1 1
: H1LOC[1] = 0 16 0
: H2LOC[1] = 16 0 0
: HLLOC[1] = 0 16 0
: RGLOC[1] = 0 4 1
: SHLOC[1] = 20 25 0
: HDS[1] = 2 2 2 2 2 2
: H1LOC[2] = 0 8 0
: H2LOC[2] = 8 0 0
: HLLOC[2] = 0 8 0
: RGLOC[2] = 0 2 1
: SHLOC[2] = 10 12 0
: HDS[2] = 3 3 3 3 3 3
: H1LOC[3] = 0 4 0
: H2LOC[3] = 4 0 0
: HLLOC[3] = 0 4 0
: RGLOC[3] = 0 1 1
: SHLOC[3] = 5 6 0
: HDS[3] = 4 4 4 4 4 4
: HS_TG_Freq = 40000000
: HScnt = 1
: H1LOC = 0 64 0
: H2LOC = 64 0 0
: HLLOC = 0 64 0
: RGLOC = 0 16 1
: SHLOC = 80 100 0
: HDS = 2 2 2 2 2 2
: HS = 0 0
: APatCnt = 0
: HTO = 1 2 3 4 5 6
: HTE = 7 8 9 10 11 12
: CT = 13 14 15
: PT = 16 17
: AFldCnt = 0
: SCP = 1 2 3 4 5 6 7 8 9
: SEL = 0 1 2 3 4 5 6 7 8
: PBM = 10 11 12 13 14 15
: HSyn0 = 10 0
: AFldCnt = 1
: SCP = 9 8 7 6 5 4 3 2 1
: SEL = 8 7 6 5 4 3 2 1 0
: PBM = 15 14 13 12 11 10
: HSyn0 = 7 0

; Temperature calibration
: TADJ_H = 0.5
: TADJ_C = -1.0
: TADJ_N = 0.0
: TADJ_K = 1.02
: TADJ_T = 30.0
: TADJ_G = 0.8
: PTD000 = -55.0
: PTD255 = 70.0
: PTBL_V = 0.0 50.0 100.0 150.0 200.0 250.0
: PTBL_T = -2.3 -2.0 5.9 11.9 16.1 19.1
