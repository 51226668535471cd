; USB 3.0 CMOS camera, 2048 x 2048 monochrome sensor. No timing-generator
; patterns and no AFE: the sensor layer programs the sensor.
-Sensor = CMV4000
-Mosaic = NONE
-Fields = 1
-Hactive = 2048
-Vactive = 2048
-VactvStart = 0
-MinGap = 0
-MinGain = 0.0
-MaxGain = 12.0
-GainCnt = 1024
-Frequency = 48000000
-WBR = 1.0
-WBG = 1.0
-WBB = 1.0

; Modes 0 to 2: full frame, full frame of 8-bit samples, 1024 x 1024 window. The sensor
; neither skips nor bins.
: ModeCnt = 0
: description = Full frame 2048 x 2048
: dwCx      = 2048 2048 1024
; Image height of each mode, from the chip's rows: the CMV4000 has 2048 rows (0..2047).
; A USB 3.0 field carries no leading line, and no mode adds dummy rows (no VgapT, VblackT,
; VgapB or VblackB), so a mode's height is the rows it reads: the full frames rows
; 0..2047 = 2048; the window 1024 rows of them = 1024.
: dwCy      = 2048 2048 1024
: dwFields  = 1 1 1
: dwBinX    = 1 1 1
: dwBinY    = 1 1 1
: zaMosaic  = 0 0 0
: dwRDO     = 1 9 1
: HW_BinX   = 1 1 1
: HW_BinY   = 1 1 1
: RD_BinY   = 1 1 1
: HblackL   = 0 0 0
: Horigin   = 0 0 0
: HgapR     = 0 0 0
: HblackR   = 0 0 0
: Htotal    = 2048 2048 1024
: dwSkpX    = 1 1 1
: dwSkpY    = 1 1 1
: Hactive   = 2048 2048 1024
: Vactive   = 2048 2048 1024
: HactvStart = 0 0 512
: VactvStart = 0 0 512
: Frequency = 48000000 48000000 48000000
: DefGain   = 0.0 0.0 0.0
: defBL     = 64 64 64
: ModeCnt = 1
: description = Full frame 2048 x 2048 8-bit
: ModeCnt = 2
: description = Window 1024 x 1024
: ModeCnt = 3
