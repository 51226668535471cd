; USB 3.0 CMOS camera, 1600 x 1200 sensor.
; No timing-generator patterns and no AFE: the sensor driver programs the sensor.
-Sensor = EV76C570
-Mosaic = NONE
-Fields = 1
-Hactive = 1600
-Vactive = 1200
-VactvStart = 0
-MinGap = 0
-MinGain = 0.0
-MaxGain = 12.0
-GainCnt = 1024
-Frequency = 114000000

; Modes 0 to 2.
: ModeCnt = 0
: dwCx       = 1600 800 800
; Image height of each mode, from the chip's rows: the EV76C570 has 1200 rows (0..1199).
; A USB 3.0 field carries no leading line, and no mode adds dummy rows (no VgapT, VblackT,
; VgapB or VblackB), so a mode's height is the rows it reads: full frame rows 0..1199 = 1200;
; 2x2 skipping every second row of 0..1199 = 600; the window rows 300..899 = 600.
: dwCy       = 1200 600 600
: dwFields   = 1 1 1
: dwBinX     = 1 1 1
: dwBinY     = 1 1 1
: zaMosaic   = 0 0 0
: dwRDO      = 1 1 9
: HW_BinX    = 1 1 1
: HW_BinY    = 1 1 1
: dwSkpX     = 1 2 1
: dwSkpY     = 1 2 1
: Htotal     = 1600 800 800
: Hactive    = 1600 1600 800
: Vactive    = 1200 1200 600
: HactvStart = 0 0 400
: VactvStart = 0 0 300
: Frequency  = 114000000 114000000 114000000
: DefGain    = 0.0 0.0 0.0
: defBL      = 64 64 64
: ModeCnt = 0
: description = Full frame 1600 x 1200
: ModeCnt = 1
: description = Skipping 2x2
: ModeCnt = 2
: description = Window 800 x 600 8-bit
: ModeCnt = 3
