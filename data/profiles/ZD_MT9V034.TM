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

; Modes 0 to 2.
: ModeCnt = 0
: dwCx       = 752 376 376
: dwCy       = 480 240 240
: dwFields   = 1 1 1
: dwBinX     = 1 1 1
: dwBinY     = 1 1 1
: zaMosaic   = 0 0 0
: dwRDO      = 1 1 9
: HW_BinX    = 1 1 1
: HW_BinY    = 1 1 1
: dwSkpX     = 1 2 1
: dwSkpY     = 1 2 1
: Htotal     = 752 376 376
: Hactive    = 752 752 376
: Vactive    = 480 480 240
: HactvStart = 0 0 188
: VactvStart = 0 0 120
: Frequency  = 27000000 27000000 27000000
: DefGain    = 0.0 0.0 0.0
: defBL      = 64 64 64
: ModeCnt = 0
: description = Full frame 752 x 480
: ModeCnt = 1
: description = Skipping 2x2
: ModeCnt = 2
: description = Window 376 x 240 8-bit
: ModeCnt = 3
