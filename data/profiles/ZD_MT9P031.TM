; PCI Express CMOS camera, 2592 x 1944 monochrome sensor.
; No timing-generator patterns and no AFE: the sensor driver programs the sensor.
-Sensor = MT9P031
-Mosaic = NONE
-Fields = 1
-Hactive = 2592
-Vactive = 1944
-VactvStart = 0
-MinGap = 0
-MinGain = 0.0
-MaxGain = 12.0
-GainCnt = 1024
-Frequency = 96000000

; Modes 0 to 2.
: ModeCnt = 0
: dwCx       = 2592 1296 1296
: dwCy       = 1942 970 972
: dwFields   = 1 1 1
: dwBinX     = 1 1 1
: dwBinY     = 1 1 1
: zaMosaic   = 0 0 0
: dwRDO      = 1 1 9
: HW_BinX    = 1 1 1
: HW_BinY    = 1 1 1
: dwSkpX     = 1 2 1
: dwSkpY     = 1 2 1
: Htotal     = 2592 1296 1296
: Hactive    = 2592 2592 1296
; The sensor reads two dummy rows below the window (VdummyB). A field's first line is the
; camera's own: of the lines it sends, the last picture line is the first dummy row, so the
; window's rows all arrive. Vactive: the rows a mode reads without a window, dummy rows
; (times the skip) included.
; The sensor's active rows are its 1944 (-Vactive); a mode reads no more of them.
; Heights of the full-height modes, from those 1944 rows:
;   mode 0: Vactive = 1944; the camera sends its own line and the first 1943 rows; the
;     window's rows and the two dummy rows are the 1944: dwCy = 1944 - 2 = 1942.
;   mode 1 (2 x 2 skipping): Vactive = 1944 gives 1944 / 2 = 972 lines, its own line and 971
;     of them sent; window and two dummy lines: dwCy = 972 - 2 = 970.
: Vactive    = 1944 1944 974
: VdummyB    = 2 2 2
: HactvStart = 0 0 648
: VactvStart = 0 0 486
: Frequency  = 96000000 96000000 96000000
: DefGain    = 0.0 0.0 0.0
: defBL      = 64 64 64
: ModeCnt = 0
: description = Full frame 2592 x 1942
: ModeCnt = 1
: description = Skipping 2x2
: ModeCnt = 2
: description = Window 1296 x 972 8-bit
: ModeCnt = 3
