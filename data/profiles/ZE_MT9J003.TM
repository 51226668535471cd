; USB 2.0 CMOS camera, 3856 x 2764 colour sensor.
; No timing-generator patterns and no AFE: the sensor driver programs the sensor.
-Sensor = MT9J003
-Mosaic = RGGB
-Fields = 1
-Hactive = 3856
-Vactive = 2764
-VactvStart = 0
-MinGap = 0
-MinGain = 0.0
-MaxGain = 12.0
-GainCnt = 1024
-Frequency = 160000000
-WBR = 1.3
-WBG = 1.0
-WBB = 1.7

; Modes 0 to 3.
: ModeCnt = 0
: dwCx       = 3856 1928 1928 3856
: dwCy       = 2764 1382 1382 2764
: dwFields   = 1 1 1 1
: dwBinX     = 1 1 1 1
: dwBinY     = 1 1 1 1
: zaMosaic   = 1 1 1 1
: dwRDO      = 33 1 9 17
: HW_BinX    = 1 1 1 1
: HW_BinY    = 1 1 1 1
: dwSkpX     = 0 2 0 0
: dwSkpY     = 0 2 0 0
: Htotal     = 3856 1928 1928 3856
: Hactive    = 3856 3856 1928 3856
: Vactive    = 2764 2764 1382 2764
: HactvStart = 0 0 964 0
: VactvStart = 0 0 691 0
: Frequency  = 160000000 160000000 160000000 160000000
: DefGain    = 0.0 0.0 0.0 0.0
: defBL      = 64 64 64 64
: ModeCnt = 0
: description = Full frame 3856 x 2764
: ModeCnt = 1
: description = Skipping 2x2
: ModeCnt = 2
: description = Window 1928 x 1382 8-bit
: ModeCnt = 3
: description = Full frame 3856 x 2764 raw
: ModeCnt = 3
