; USB 3.0 CMOS camera, 1280 x 1024 sensor (also the virtual camera). The sensor comes in
; monochrome and colour: the colour filter below counts only on a camera the catalogue
; marks colour.
; No timing-generator patterns and no AFE: the sensor driver programs the sensor.
-Sensor = EV76C560
-Mosaic = RGGB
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
; Image height of each mode, from the chip's rows: the EV76C560 has 1024 rows (0..1023).
; A USB 3.0 field carries no leading line, and no mode adds dummy rows (no VgapT, VblackT,
; VgapB or VblackB), so a mode's height is the rows it reads: full frame rows 0..1023 = 1024;
; 2x2 skipping every second row of 0..1023 = 512; the window rows 256..767 = 512.
: dwCy       = 1024 512 512
: dwFields   = 1 1 1
: dwBinX     = 1 1 1
: dwBinY     = 1 1 1
: zaMosaic   = 1 1 1
: dwRDO      = 1 1 9
: HW_BinX    = 1 1 1
: HW_BinY    = 1 1 1
: dwSkpX     = 1 2 1
: dwSkpY     = 1 2 1
: Htotal     = 1280 640 640
: Hactive    = 1280 1280 640
: Vactive    = 1024 1024 512
: HactvStart = 0 0 320
: VactvStart = 0 0 256
: Frequency  = 114000000 114000000 114000000
: DefGain    = 0.0 0.0 0.0
: defBL      = 64 64 64
: ModeCnt = 0
: description = Full frame 1280 x 1024
: ModeCnt = 1
: description = Skipping 2x2
: ModeCnt = 2
: description = Window 640 x 512 8-bit
: ModeCnt = 3
