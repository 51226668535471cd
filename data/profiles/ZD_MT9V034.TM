; PCI Express CMOS camera, 752 x 480 monochrome sensor.
; No timing-generator patterns and no AFE: the sensor driver programs the sensor.
-Sensor = MT9V034
-Mosaic = NONE
-Fields = 1
-Hactive = 752
-Vactive = 480
; Its window registers address the 480 image rows from row 4 (and the columns from 1, where
; a column start of 0 lands): every mode's rows begin there, a window's offset below it.
-VactvStart = 4
-MinGap = 0
-MinGain = 0.0
-MaxGain = 12.0
-GainCnt = 1024
-Frequency = 27000000

; Modes 0 to 2. The sensor bins but cannot skip: its half-size mode bins 2 x 2.
: ModeCnt = 0
: dwCx       = 752 376 752
: dwCy       = 478 238 478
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
; (times the skip) included. The MT9V034's window is at most its 480 rows.
; Heights of the full-height modes, from those 480 rows:
;   modes 0 and 2: Vactive = 480; the camera sends its own line and the first 479 rows; the
;     window's rows and the two dummy rows are the 480: dwCy = 480 - 2 = 478.
;   mode 1 (2 x 2 binning, dwSkpY 2): Vactive = 480 gives 480 / 2 = 240 lines, its own line and
;     239 of them sent; window and two dummy lines: dwCy = 240 - 2 = 238.
: Vactive    = 480 480 480
: VdummyB    = 2 2 2
: HactvStart = 0 0 0
: VactvStart = 0 0 0
: Frequency  = 27000000 27000000 27000000
: DefGain    = 0.0 0.0 0.0
: defBL      = 64 64 64
: ModeCnt = 0
: description = Full frame 752 x 478
: ModeCnt = 1
: description = Binning 2x2
: ModeCnt = 2
: description = Full frame 752 x 478 8-bit
: ModeCnt = 3
