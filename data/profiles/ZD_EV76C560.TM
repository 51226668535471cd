; PCI Express CMOS camera, 1280 x 1024 monochrome sensor.
; No timing-generator patterns and no AFE: the sensor driver programs the sensor.
-Sensor = EV76C560
-Mosaic = NONE
-Fields = 1
-Hactive = 1280
-Vactive = 1024
-VactvStart = 0
-MinGap = 0
-MinGain = 0.0
-MaxGain = 12.0
-GainCnt = 1024
-Frequency = 114000000

; Modes 0 to 2.
: ModeCnt = 0
: dwCx       = 1280 640 640
: dwCy       = 1022 510 512
: dwFields   = 1 1 1
: dwBinX     = 1 1 1
: dwBinY     = 1 1 1
: zaMosaic   = 0 0 0
: dwRDO      = 1 1 9
: HW_BinX    = 1 1 1
: HW_BinY    = 1 1 1
: dwSkpX     = 1 2 1
: dwSkpY     = 1 2 1
: Htotal     = 1280 640 640
: Hactive    = 1280 1280 640
; The sensor reads two dummy rows below the window (VdummyB). A field's first line is the
; camera's own: of the lines it sends, the last picture line is the first dummy row, so the
; window's rows all arrive. Vactive: the rows a mode reads without a window, dummy rows
; (times the skip) included.
; The sensor's active rows are its 1024 (-Vactive); a mode reads no more of them.
; Heights of the full-height modes, from those 1024 rows:
;   mode 0: Vactive = 1024; the camera sends its own line and the first 1023 rows; the
;     window's rows and the two dummy rows are the 1024: dwCy = 1024 - 2 = 1022.
;   mode 1 (2 x 2 skipping): Vactive = 1024 gives 1024 / 2 = 512 lines, its own line and 511
;     of them sent; window and two dummy lines: dwCy = 512 - 2 = 510.
: Vactive    = 1024 1024 514
: VdummyB    = 2 2 2
: HactvStart = 0 0 320
: VactvStart = 0 0 256
: Frequency  = 114000000 114000000 114000000
: DefGain    = 0.0 0.0 0.0
: defBL      = 64 64 64
: ModeCnt = 0
: description = Full frame 1280 x 1022
: ModeCnt = 1
: description = Skipping 2x2
: ModeCnt = 2
: description = Window 640 x 512 8-bit
: ModeCnt = 3
