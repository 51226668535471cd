; Cooled CCD camera with the firmware cooler, 1024 x 1024 monochrome sensor.
; Row kinds: '/' pattern declaration, '.' pattern words, '-' camera key,
; ':' mode, AFE and temperature keys; any other first character is a comment.
-Sensor = KAI-1003
-Mosaic = NONE
-Fields = 1
-Hactive = 1024
-Vactive = 1024
-VactvStart = 2
-MinGap = 4
-MinVsub = 8.0
-MaxVsub = 14.0
-MinGain = 3.05
-MaxGain = 18.0
-GainCnt = 1024
-dwIsoChunkSel = 23
-Frequency = 40000000
-RefFrequency = 20000000
-tHousingMax = 40.0
-kVsub = 16.5

; Timing-generator patterns
/H1US 4 100
. 0x00100 0x00200 0x00300 0x00400
/RD1 10 2205
. 0x01000 0x01001 0x01002 0x01003 0x01004 0x01005 0x01006 0x01007
. 0x01008 0x01009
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

; Modes 0 to 2: Full frame 1024 x 1024, Binning 2x2, Interlaced full frame.
: ModeCnt = 0
: dwCx      = 1024 512 1024
: dwCy      = 1024 512 1024
: dwFields  = 1 1 2
: dwBinX    = 1 2 1
: dwBinY    = 1 2 1
: zaMosaic  = 0 0 0
: dwRDO     = 1 1 2
: HW_BinX   = 1 2 1
: HW_BinY   = 1 2 1
: TG_Freq   = 40000000 40000000 40000000
: HblackL   = 20 10 20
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
: DefGain   = 3.05 3.05 3.05
: Vsub[0]   = 11.0 11.0 11.0
: OBclamp   = 64.0 64.0 64.0
: dsp.LDO   = 2 2 2
: dsp.LDN   = 8 8 8
: ModeCnt = 0
: description = Full frame 1024 x 1024
: ModeCnt = 1
: description = Binning 2x2
: ModeCnt = 2
: description = Interlaced full frame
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
