; Interline CCD camera on IEEE 1394, 1360 x 1024 monochrome sensor.
; Row kinds: '/' pattern declaration, '.' pattern words, '-' camera key,
; ':' mode, AFE and temperature keys; any other first character is a comment.
-Sensor = ICX285
-Hactive = 1360
-Vactive = 1024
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
-NCR = 1

; The interline CCD family's own keys: the read-out geometry of the sensor.
-Htotal = 640
-Hdummy = 8
-HblackLeft = 16
-HblackRight = 16
-Vtotal = 240
-Fields = 2
-Mosaic = NONE
-Hrecord = 600
-Vrecord = 232
-Horigin = 4
-Vorigin = 4
-BPL_Xoff = 0
-BPL_Yoff = 0
-DefGain = 350

; Timing-generator patterns: name, words, period in clocks of 24.576 MHz.
/H1US 4 25
. 0x00100 0x00200 0x00300 0x00400
/RD1 10 1560
. 0x01000 0x01001 0x01002 0x01003 0x01004 0x01005 0x01006 0x01007
. 0x01008 0x01009
/RD2 2 3120
. 0x01100 0x01101
/H7US 2 172
. 0x00500 0x00501
/SWP1 2 100
. 0x02001 0x02002
/SWP2 2 200
. 0x02011 0x02012
/SWP4 2 400
. 0x02021 0x02022
/SWP8 2 800
. 0x02031 0x02032
/HSWP 2 50
. 0x03001 0x03002
/RP2P 2 500
. 0x04001 0x04002
/RP2M 2 500
. 0x04011 0x04012
/RP1F0 2 500
. 0x04021 0x04022
/RP1F1 2 500
. 0x04031 0x04032
/RP2F0 2 500
. 0x04041 0x04042
/RP2F1 2 500
. 0x04051 0x04052

; Modes 0 to 2: Full frame 1360 x 1024, Binning 2x2, Binning 4x4.
: ModeCnt = 0
: dwCx      = 1360 680 340
: dwCy      = 1024 512 256
: dwFields  = 1 1 1
: dwBinX    = 1 2 4
: dwBinY    = 1 2 4
: zaMosaic  = 0 0 0
: dwRDO     = 1 1 1
: HW_BinX   = 1 2 4
: HW_BinY   = 1 2 4
: TG_Freq   = 40000000 40000000 40000000
: HblackL   = 16 8 4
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
: description = Full frame 1360 x 1024
: ModeCnt = 1
: description = Binning 2x2
: ModeCnt = 2
: description = Binning 4x4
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
