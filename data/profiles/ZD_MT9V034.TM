; PCI Express CMOS camera, 752 x 480 monochrome sensor.
; No timing-generator patterns and no AFE: the sensor driver programs the sensor.
-Sensor = MT9V034
-Mosaic = NONE
-Fields = 1
-Hactive = 752
-Vactive = 480
-VactvStart = 0
-MinGap = 0
-MinGain = 0.0
-MaxGain = 12.0
-GainCnt = 1024
-Frequency = 27000000

; Modes 0 to 2. The sensor bins but cannot skip: its half-size mode bins 2 x 2.
: ModeCnt = 0
: dwCx       = 752 376 752
: dwCy       = 480 240 480
: dwFields   = 1 1 1
: dwBinX     = 1 2 1
: dwBinY     = 1 2 1
: zaMosaic   = 0 0 0
: dwRDO      = 1 1 9
: HW_BinX    = 1 1 1
: HW_BinY    = 1 1 1
: dwSkpX     = 1 2 1
: dwSkpY     = 1 2 1
: Htotal     = 752 376 752
: Hactive    = 752 752 752
; The sensor reads two dummy rows below the window (VdummyB). A field's first line is the
; camera's own: of the lines it sends, the last picture line is the first dummy row, so the
; window's rows all arrive. Vactive: the rows a mode reads without a window, dummy rows
; (times the skip) included.
: Vactive    = 482 484 482
: VdummyB    = 2 2 2
: HactvStart = 0 0 0
: VactvStart = 0 0 0
: Frequency  = 27000000 27000000 27000000
: DefGain    = 0.0 0.0 0.0
: defBL      = 64 64 64
: ModeCnt = 0
: description = Full frame 752 x 480
: ModeCnt = 1
: description = Binning 2x2
: ModeCnt = 2
: description = Full frame 752 x 480 8-bit
: ModeCnt = 3
