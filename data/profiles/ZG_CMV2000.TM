; USB 3.0 CMOS camera, 2048 x 1088 colour sensor.
; No timing-generator patterns and no AFE: the sensor driver programs the sensor.
-Sensor = CMV2000
-Mosaic = RGGB
-Fields = 1
-Hactive = 2048
-Vactive = 1088
-VactvStart = 0
-MinGap = 0
-MinGain = 0.0
-MaxGain = 12.0
-GainCnt = 1024
-Frequency = 48000000
-WBR = 1.3
-WBG = 1.0
-WBB = 1.7

; Modes 0 to 2 and the raw record of mode 0 (3). The sensor neither skips nor bins.
: ModeCnt = 0
: dwCx       = 2048 2048 1024 2048
; Image height of each mode, from the chip's rows: the CMV2000 has 1088 rows (0..1087).
; A USB 3.0 field carries no leading line, and no mode adds dummy rows (no VgapT, VblackT,
; VgapB or VblackB), so a mode's height is the rows it reads: the full frames (and the raw
; record) rows 0..1087 = 1088; the window 544 rows of them = 544.
: dwCy       = 1088 1088 544 1088
: dwFields   = 1 1 1 1
: dwBinX     = 1 1 1 1
: dwBinY     = 1 1 1 1
: zaMosaic   = 1 1 1 1
: dwRDO      = 33 9 9 17
: HW_BinX    = 1 1 1 1
: HW_BinY    = 1 1 1 1
: dwSkpX     = 1 1 1 1
: dwSkpY     = 1 1 1 1
: Htotal     = 2048 2048 1024 2048
: Hactive    = 2048 2048 1024 2048
: Vactive    = 1088 1088 544 1088
: HactvStart = 0 0 512 0
: VactvStart = 0 0 272 0
: Frequency  = 48000000 48000000 48000000 48000000
: DefGain    = 0.0 0.0 0.0 0.0
: defBL      = 64 64 64 64
: ModeCnt = 0
: description = Full frame 2048 x 1088
: ModeCnt = 1
: description = Full frame 2048 x 1088 8-bit
: ModeCnt = 2
: description = Window 1024 x 544 8-bit
: ModeCnt = 3
: description = Full frame 2048 x 1088 raw
: ModeCnt = 3
