; USB 3.0 CMOS camera, 640 x 480 sensor.
; No timing-generator patterns and no AFE: the sensor driver programs the sensor.
-Sensor = CMV300
-Mosaic = NONE
-Fields = 1
-Hactive = 640
-Vactive = 480
-VactvStart = 0
-MinGap = 0
-MinGain = 0.0
-MaxGain = 12.0
-GainCnt = 1024
-Frequency = 48000000

; Modes 0 to 2. The sensor neither skips nor bins.
: ModeCnt = 0
: dwCx       = 640 640 320
; Image height of each mode, from the chip's rows: the CMV300 has 488 rows (0..487).
; A USB 3.0 field carries no leading line, and no mode adds dummy rows (no VgapT, VblackT,
; VgapB or VblackB), so a mode's height is the rows it reads: the full frames rows
; 0..479 = 480 (the chip's last 8 rows unread); the window 240 rows of them = 240.
: dwCy       = 480 480 240
: dwFields   = 1 1 1
: dwBinX     = 1 1 1
: dwBinY     = 1 1 1
: zaMosaic   = 0 0 0
: dwRDO      = 1 9 9
: HW_BinX    = 1 1 1
: HW_BinY    = 1 1 1
: dwSkpX     = 1 1 1
: dwSkpY     = 1 1 1
: Htotal     = 640 640 320
: Hactive    = 640 640 320
: Vactive    = 480 480 240
: HactvStart = 0 0 160
: VactvStart = 0 0 120
: Frequency  = 48000000 48000000 48000000
: DefGain    = 0.0 0.0 0.0
: defBL      = 64 64 64
: ModeCnt = 0
: description = Full frame 640 x 480
: ModeCnt = 1
: description = Full frame 640 x 480 8-bit
: ModeCnt = 2
: description = Window 320 x 240 8-bit
: ModeCnt = 3
