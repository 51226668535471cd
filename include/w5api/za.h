// Low-level camera interface: enumeration, open and close, identification.
// Every call returns a status code of w5status.h (0 success) unless noted.
#pragma once

#include "w5api/w5export.h"
#include "w5api/w5status.h"
#include "w5api/w5types.h"
#include "w5api/za_field.h"

// Name of the virtual camera model: only a count or an open that passes it finds that camera.
#define ZA_VIRTUAL_CAMERA_NAME "VK041XT-R5"

// Lengths of the instance path and user-id texts.
#define ZA_MAX_PATH 4096

// Colour-pipeline parameters, packed: the first double follows the first word directly.
#pragma pack(push, 4)
typedef struct ZAFILTER {
    int32_t outputKind;       // 0..2 colour, 3 grey
    double whiteBalance[3];   // red, green, blue gains
    double colorMatrix[4][4]; // row by row
    double sharpness;
    double luminanceGamma;
    double chromaGamma;
    int32_t outputBits; // bits per channel, 8 or 16
} ZAFILTER;
#pragma pack(pop)

// Frame averaging: what zaAverageFrame stores for the frame updates.
typedef struct ZAAVERAGE {
    uint32_t mode;     // 1: mean of `frames` frames, then hold; any other value: recursive mean
    uint32_t enable;   // 0: off
    uint32_t restart;  // nonzero: start again with the next frame
    uint32_t frames;   // frames to average in mode 1
    uint32_t strength; // percent weight of the newest frame in the recursive mean
} ZAAVERAGE;

// Bad-pixel list: a header and an array of entries, one per defective pixel, closed by a stop
// entry. The array is process memory (malloc), even when the header sits in the camera context.
#define BP_STOP 1     // closes the list
#define BP_CORRECT 2  // the pixel is to be corrected
#define BP_COLUMN 4   // part of a defective column
#define BP_CLUSTER 16 // part of a cluster
#define BP_DARK 32
#define BP_HIGHDPIX 64
#define BP_BRIGHT 128

typedef struct BADPIXEL {
    uint32_t flags;
    uint32_t x, y; // sensor position, the camera's bad-pixel offsets included
    uint32_t n;    // correction pixels in dx, dy
    int32_t dx[8], dy[8];
} BADPIXEL;

typedef struct BADPIXELSTATISTICS {
    uint32_t points_total;
    uint32_t columns_total;
    uint32_t reserved;
    uint32_t clusters_total;
    uint32_t cluster_pixels;
    uint32_t entry_count; // the stop entry included
    char sensor[256];
    char serial[256];
    float vab;
    uint32_t color; // nonzero for a colour sensor
    BADPIXEL* entries;
} BADPIXELSTATISTICS;

// Raw frame block: this 132-byte header, then the field's data exactly as the camera sent it.
// All words little-endian u32.
#define ZA_RAW_SIGNATURE 0xdedababaU
typedef struct _RAWMETADATA {
    uint32_t signature;   // ZA_RAW_SIGNATURE
    uint32_t headerSize;  // 132
    uint32_t version;     // 1
    uint32_t allocated;   // 1: the library allocated the block (zaReleaseRaw frees it)
    uint32_t readout;     // readout control word of the field's mode state
    uint32_t zero[2];
    uint32_t region[4];   // requested region: x, width, y, height
    uint32_t binned[4];   // sensor window in binned pixels
    uint32_t sensor[4];   // sensor window in sensor pixels
    uint32_t timing[14];  // geometry and timing words of the mode; [0] and [3] hold the same word
} _RAWMETADATA;

// The caller's bitmap: request and result of the bitmap calls. The library allocates data
// (and replaces it when the geometry changes); the caller releases it with zaFreeBitmap.
typedef struct ZAGETBITMAP {
    uint8_t* data;
    uint32_t zoom;   // 0 is taken, and stored back, as 1
    uint32_t stride; // pixels per row, width rounded up to a multiple of 4
    uint32_t rows;   // rows allocated
    uint32_t width;
    uint32_t height;
    uint32_t roiX;
    uint32_t roiY;
    uint32_t fieldNumber;
    uint32_t fields;
    uint32_t hFactor; // software binning of the frame's mode
    uint32_t vFactor;
    uint32_t bytesPerPixel;
    double statistics[20];
} ZAGETBITMAP;

typedef struct ZAGETBITMAPOPT {
    uint32_t fullFrame; // nonzero: the whole frame, not the mode's window
    uint32_t rotate;    // interline CCD family only
    uint32_t grey;      // nonzero: a grey bitmap
    uint32_t zoom;      // interline CCD family only
} ZAGETBITMAPOPT;

// Flat-field correction tables, built by zaInitializeShading or zaCalculateShading: each
// (height + 16) rows of width 16-bit entries, from the process heap; a gain of 16384 is 1.0.
typedef struct ZASHADING {
    uint32_t width;
    uint32_t height;
    uint16_t* offset;
    uint16_t* gain;
} ZASHADING;

// Noise parameters of zaRetrieveBitmapDn: not read.
typedef struct NOISE_PARAMS NOISE_PARAMS;

// A camera mode as the mode calls describe it: the first words of its mode record.
typedef struct ZAMODE {
    int32_t dwCx, dwCy; // width and height
    int32_t dwFields;   // 1 progressive, more for interlaced readout
    int32_t dwBinX, dwBinY;
    int32_t zaMosaic; // colour filter: 0 BW, 1 RGGB, 2 CMYG, 3 RGR, 4 BGGR, 5 GRBG, 6 GBRG
    int32_t dwRDO;    // mode flags: 0x8 8-bit samples, 0x10 raw variant, 0x20 has a raw variant
} ZAMODE;

// The extended mode description: ZAMODE followed by the mode's geometry words.
typedef struct ZAMODEX {
    int32_t dwCx, dwCy, dwFields, dwBinX, dwBinY, zaMosaic, dwRDO;
    int32_t minCy, swBinX, swBinY;
    char description[64];
    int32_t Hshift, SynPos, HblackL, HgapL, HgarbL, Horigin, HgapR, HgarbR, HblackR, Htotal, Vtotal;
    int32_t Vskip, VblackT, VgarbT, VgapT, Vorigin;
} ZAMODEX;

// A versioned mode request. Fields after packetsPerBlock are read only when version and size
// admit them: chunkSelect from version 1 and 52 bytes, the trigger words from version 2 and
// 56 bytes, sequenceFlag from version 3.
typedef struct SETMODE {
    uint16_t version;
    uint16_t size;     // bytes, filled by the caller
    uint32_t exposure; // microseconds
    uint32_t mode;
    uint32_t offsetX, offsetY, width, height;
    uint32_t cycle;  // 1: a loaded mode stays queued and the loader cycles through the queue
    uint32_t stage;  // 0 plain, 1 main and 3 preparation mode of a triggered pair
    uint32_t repeat; // low 12 bits go into the timing-generator program
    uint16_t flush;  // 1: drop pending modes and restart the timing generator
    uint16_t reserved;
    uint32_t packetsPerBlock; // 5..100
    uint16_t chunkSelect;     // 0..31
    uint16_t triggerA, triggerB;
    uint16_t sequenceFlag;
} SETMODE;

// The current frame as the frame calls describe it. The data pointer comes first, so on
// 64-bit builds the record is wider than 20 words; its size is sizeof, never a constant.
typedef struct ZAGETFRAME {
    void* data;
    uint32_t x, width, y, height; // window of the frame's mode state
    uint32_t binX, binY, fields;
    uint32_t sensorBits;
    uint32_t mosaic;
    uint32_t flags; // dwRDO
    uint32_t firstColumn;
    uint32_t lineLength; // samples per line
    uint32_t firstLine, totalLines;
    uint32_t binX2;
    uint32_t swBinY;
    uint32_t bitsPerSample;
    uint32_t mosaic2;
    uint32_t fieldNumber; // of the last merged field
} ZAGETFRAME;

typedef struct ZAGETFRAMEEX {
    ZAGETFRAME frame;
    int32_t Horigin, Vorigin; // of the field's mode
} ZAGETFRAMEEX;

// Information on the current field. The caller sets version and size; the library writes
// only the fields that both admit: mode index from version 1 and size 12, the window from
// version 2 and size 20, exposure and gain from version 3 and size 28, the last word from
// version 4 and size 32.
typedef struct FIELDINFO {
    uint16_t version;
    uint16_t size;
    uint32_t fieldNumber;
    uint32_t modeIndex;
    uint16_t windowX, windowY, windowWidth, windowHeight;
    uint32_t exposureUs;
    float gainDb; // above the mode's gain for the current gain index
    uint32_t lastWord;
} FIELDINFO;

// Identifiers of the extension calls: settings that only some camera families have. A family
// that does not answer an identifier in that direction gives 11.
typedef enum ZA_EXTENSION {
    ZA_EXT_VSUB = 1000,
    ZA_EXT_GAIN = 1001,
    ZA_EXT_GAIN_OFFSET = 1002,
    ZA_EXT_REG_ACCESS = 1003,
    ZA_EXT_REG_ACCESS2 = 1004,
    ZA_EXT_DATA_BITS = 1005,
    ZA_EXT_GAIN_INDEX = 1006,
    ZA_EXT_FW_REGISTER = 1007,
    ZA_EXT_FRAME_OVERLAP = 1008,
    ZA_EXT_LUT_ENABLE = 1009,
    ZA_EXT_LINLOG = 1012,
    ZA_EXT_VERTICAL_FLIP = 1013,
    ZA_EXT_HORIZONTAL_FLIP = 1014,
    ZA_EXT_COOLER_PARAM_0 = 1015,
    ZA_EXT_COOLER_PARAM_1 = 1016,
    ZA_EXT_COOLER_PARAM_2 = 1017,
    ZA_EXT_COOLER_PARAM_3 = 1018,
    ZA_EXT_COOLER_PARAM_4 = 1019,
    ZA_EXT_COOLER_PARAM_5 = 1020,
    ZA_EXT_COOLER_PARAM_6 = 1021,
    ZA_EXT_COOLER_PARAM_7 = 1022,
    ZA_EXT_COOLER_PARAM_8 = 1023,
    ZA_EXT_COOLER_PARAM_9 = 1024,
    ZA_EXT_COOLER_PARAM_10 = 1025,
    ZA_EXT_COOLER_PARAM_11 = 1026,
    ZA_EXT_COOLER_PARAM_12 = 1027,
    ZA_EXT_COOLER_PARAM_13 = 1028,
    ZA_EXT_COOLER_PARAM_14 = 1029,
    ZA_EXT_COOLER_PARAM_15 = 1030,
    ZA_EXT_COOLER_PARAM_16 = 1031,
    ZA_EXT_COOLER_PARAM_17 = 1032,
    ZA_EXT_COOLER_PARAM_18 = 1033,
    ZA_EXT_COOLER_PARAM_19 = 1034,
    ZA_EXT_COOLER_PARAM_20 = 1035,
    ZA_EXT_COOLER_PARAM_21 = 1036,
    ZA_EXT_TEMPERATURE_0 = 1037,
    ZA_EXT_TEMPERATURE_1 = 1038,
    ZA_EXT_TEMPERATURE_2 = 1039,
    ZA_EXT_TEMPERATURE_3 = 1040,
    ZA_EXT_TEMPERATURE_4 = 1041,
    ZA_EXT_TEMPERATURE_5 = 1042,
    ZA_EXT_TEMPERATURE_6 = 1043,
    ZA_EXT_TEMPERATURE_7 = 1044,
    ZA_EXT_RAW_MODES = 1046,
    ZA_EXT_DEBOUNCE_INPUT = 1047,
    ZA_EXT_DEBOUNCE_ENABLE = 1048,
    ZA_EXT_DEBOUNCE_T0 = 1049,
    ZA_EXT_DEBOUNCE_T1 = 1050,
    ZA_EXT_DEBOUNCE_POLARITY = 1051,
    ZA_EXT_RECENT_FRAME = 1052,
    ZA_EXT_BORDER_0 = 1053,
    ZA_EXT_BORDER_1 = 1054,
    ZA_EXT_BORDER_2 = 1055,
    ZA_EXT_BORDER_3 = 1056,
    ZA_EXT_BORDER_4 = 1057,
    ZA_EXT_BORDER_5 = 1058,
    ZA_EXT_BORDER_6 = 1059,
    ZA_EXT_BORDER_7 = 1060,
    ZA_EXT_BORDER_ENABLE = 1061,
    ZA_EXT_HDR = 1070,
    ZA_EXT_HDR_T1 = 1071,
    ZA_EXT_HDR_T2 = 1072,
    ZA_EXT_HDR_KNEEPOINT1 = 1074,
    ZA_EXT_HDR_KNEEPOINT2 = 1075,
    ZA_EXT_PIXEL_CLOCK = 1079,
    ZA_EXT_CALIB_FREQ_MIN = 1080,
    ZA_EXT_CALIB_FREQ_MAX = 1081,
    ZA_EXT_CALIB_FREQ_MAX16 = 1082,
    ZA_EXT_CALIB_FREQ_STEP = 1083,
    ZA_EXT_CALIB_FREQ = 1085,
    ZA_EXT_CALIB_VALUE_A = 1086,
    ZA_EXT_CALIB_VALUE_B = 1087,
    ZA_EXT_CALIB_OFFSET_0 = 1088,
    ZA_EXT_CALIB_OFFSET_1 = 1089,
    ZA_EXT_CALIB_OFFSET_2 = 1150,
    ZA_EXT_CALIB_OFFSET_3 = 1099,
    ZA_EXT_CALIB_OFFSET_4 = 1094,
    ZA_EXT_CALIB_FLOAT_0 = 1090,
    ZA_EXT_CALIB_FLOAT_1 = 1091,
    ZA_EXT_CALIB_FLOAT_2 = 1092,
    ZA_EXT_CALIB_FLOAT_3 = 1093,
    ZA_EXT_BPL_ACTIVE_AREA = 1095,
    ZA_EXT_DARK_OFFSET_X = 1096,
    ZA_EXT_DARK_OFFSET_Y = 1097,
    ZA_EXT_BL_OFFSET = 1098,
    ZA_EXT_DIRECT_UPDATE = 1100,
    ZA_EXT_MODE_LIST = 1101,
    ZA_EXT_SYS_REGISTER = 1102,
    ZA_EXT_ON_USB2 = 1103,
    ZA_EXT_CALIB8_VALUE_A = 1203,
    ZA_EXT_CALIB8_VALUE_B = 1204,
    ZA_EXT_CALIB8_VALUE_C = 1205,
    ZA_EXT_CALIB_FREQ_STEP8 = 1206,
    ZA_EXT_CALIB_FREQ8 = 1207,
    ZA_EXT_HS_SET = 1299,
    ZA_EXT_H1LOC_0 = 1300,
    ZA_EXT_H1LOC_1 = 1301,
    ZA_EXT_H1LOC_2 = 1302,
    ZA_EXT_H2LOC_0 = 1303,
    ZA_EXT_H2LOC_1 = 1304,
    ZA_EXT_H2LOC_2 = 1305,
    ZA_EXT_HLLOC_0 = 1306,
    ZA_EXT_HLLOC_1 = 1307,
    ZA_EXT_HLLOC_2 = 1308,
    ZA_EXT_RGLOC_0 = 1309,
    ZA_EXT_RGLOC_1 = 1310,
    ZA_EXT_RGLOC_2 = 1311,
    ZA_EXT_SHLOC_0 = 1312,
    ZA_EXT_SHLOC_1 = 1313,
    ZA_EXT_SHLOC_2 = 1314,
    ZA_EXT_CAPABILITY_0 = 1323,
    ZA_EXT_CAPABILITY_1 = 1324,
    ZA_EXT_CAPABILITY_2 = 1325,
    ZA_EXT_CAPABILITY_3 = 1326,
    ZA_EXT_DOUT_PHASE_0 = 1327,
    ZA_EXT_DOUT_PHASE_1 = 1328,
    ZA_EXT_HDS_0 = 1329,
    ZA_EXT_HDS_1 = 1330,
    ZA_EXT_HDS_2 = 1331,
    ZA_EXT_HDS_3 = 1332,
    ZA_EXT_HDS_4 = 1333,
    ZA_EXT_HDS_5 = 1334,
    ZA_EXT_SYNC_POS = 1340,
    ZA_EXT_REG_SELECT = 4000,
    ZA_EXT_REG_VALUE = 4001,
    ZA_EXT_REG_READ_SELECT = 4002,
    ZA_EXT_REG_READ_VALUE = 4003,
} ZA_EXTENSION;

// Look-up table block of zaSetLUT.
#pragma pack(push, 2)
typedef struct LUT {
    uint16_t version; // 1
    uint16_t size;    // 4108, the whole block
    uint8_t table[4096];
    uint16_t first, last; // entries first..last are written
    uint32_t useDefault;  // nonzero: a linear ramp above the mode's black level instead of the table
} LUT;
#pragma pack(pop)

// Trigger request of zaSetTriggerEx. mode: bits 0-3 the source (0 free run .. 4), bit 4 the
// edge flag.
typedef struct ZATRIGGER {
    uint32_t reserved;
    uint32_t mode;
    uint16_t inverted;
    uint16_t applyNow; // nonzero: the mode in force is set again so the trigger takes effect
} ZATRIGGER;

// Pin codes of zaSetGPIO: 0 output low, 1 output high, 3, 5, 6, 7 output signals, 2 and 4
// trigger inputs, 8 input off (9 to 14 on USB 2.0 CMOS cameras only). LED codes 0 to 8.
typedef uint32_t GPIO;
typedef uint32_t LED;

// Enumeration, open and close.
W5API int32_t zaGetNumberDevices(const char* name, DWORD* count);
W5API int32_t zaGetNumberDevicesWithoutEnumeration(const char* name, DWORD* count);
W5API int32_t zaInitialize(const char* name, DWORD deviceId, HANDLE* handle);
W5API int32_t zaUninitialize(HANDLE handle);

// The device table of the last count, by index.
W5API int32_t zaGetDevice(DWORD index, DWORD* deviceId);
W5API int32_t zaGetDeviceInstancePathById(DWORD index, char* buffer, DWORD length);
W5API int32_t zaGetDeviceUserIDById(DWORD index, char* buffer, DWORD length);
// Transport number: 1 IEEE 1394, 2 USB 2.0, 3 PCI Express, 4 virtual, 5 USB 3.0.
W5API int32_t zaGetModelFamilyById(DWORD index, DWORD* transportNumber);

// Ownership probe: 1 for the handle -1, 52 when another live process owns the camera, else 0.
W5API int32_t zaCheckPrivileges(HANDLE handle);

// Identification, versions and user id.
W5API int32_t zaGetDLLVersion(DWORD* version);
W5API int32_t zaGetSYSVersion(HANDLE handle, DWORD* version);
W5API int32_t zaGetFWVersion(HANDLE handle, DWORD* version);
W5API int32_t zaGetModelName(HANDLE handle, DWORD* modelCode);
W5API int32_t zaGetHWN2(HANDLE handle, DWORD* hardwareNumber);
W5API int32_t zaGetSerialNumber(HANDLE handle, DWORD* serialNumber);
W5API int32_t zaGetDeviceInstancePath(HANDLE handle, char* buffer, DWORD length);
W5API int32_t zaGetVersion(HANDLE handle, DWORD type, DWORD* version);
W5API int32_t zaGetDeviceName(HANDLE handle, char* buffer, DWORD size);
W5API int32_t zaGetDeviceNameBySerialNumber(DWORD serialNumber, char* buffer, DWORD size);
W5API int32_t zaGetModelFamily(HANDLE handle, DWORD* family);
// *length: the buffer's size in bytes in, the user id's length (at most 56) out; a buffer
// shorter than the id gets its start, without a terminator.
W5API int32_t zaGetDeviceUserID(HANDLE handle, char* buffer, DWORD* length);
W5API int32_t zaSetDeviceUserID(HANDLE handle, const char* text);
W5API int32_t zaReadReg(HANDLE handle, DWORD address, DWORD* value);
// 0 while the device is present, nonzero when it is gone.
W5API int32_t zaIsDeviceExist(HANDLE handle);

// Hardware initialisation: family, profile and the family's set-up of the camera.
W5API int32_t zaInitializeHardware(HANDLE handle);
W5API int32_t zaResetHardware(HANDLE handle);

// Modes. The descriptor calls and getters need no ownership; calls that return a value as
// their result return 20 without a camera context.
W5API int32_t zaGetModeDescriptor(HANDLE handle, DWORD mode, ZAMODE* descriptor);
// "<mode>: <width>x<height><p|i> <filter>" and " 8bpp", " (RAW)" marks; copies at most 128 bytes.
W5API int32_t zaGetModeDescriptorString(HANDLE handle, DWORD mode, char* buffer, DWORD length);
W5API int32_t zaGetModeDescriptorEx(HANDLE handle, DWORD mode, ZAMODEX* descriptor);
W5API int32_t zaGetCurrentModeDescriptorEx(HANDLE handle, ZAMODEX* descriptor);
W5API int32_t zaIsCooledCamera(HANDLE handle);
W5API int32_t zaIsColorCamera(HANDLE handle);
// differs may be null.
W5API int32_t zaGetModeSkipping(HANDLE handle, DWORD mode, DWORD* skipX, DWORD* skipY, int32_t* differs);
// The window must lie inside the mode (11 otherwise). A camera whose modes the library loads
// in the background (the IEEE 1394 and PCI Express cameras) answers 3 when it is gone, 56
// when that loading has stopped.
W5API int32_t zaSetMode(HANDLE handle, DWORD exposure, DWORD mode, DWORD offsetX, DWORD offsetY, DWORD width,
                        DWORD height);
W5API int32_t zaSetModeEx(HANDLE handle, SETMODE* request);
W5API int32_t zaGetModeEx(HANDLE handle, SETMODE* request);
// 1 when the last mode change is in effect (or the family cannot tell), else 0.
W5API int32_t zaIsSetModeComplete(HANDLE handle);
W5API int32_t zaIsReady(HANDLE handle);

// Exposure (microseconds) and window of the mode in force; the setters wait until the
// family has taken the change (10 when it never does; 3 or 56 at once as zaSetMode when it
// cannot).
W5API int32_t zaSetExposure(HANDLE handle, DWORD exposure);
W5API int32_t zaGetExposure(HANDLE handle);
W5API int32_t zaGetMinExposure(HANDLE handle);
W5API int32_t zaGetMaxExposure(HANDLE handle);
W5API int32_t zaSetOffsetX(HANDLE handle, DWORD offsetX);
W5API int32_t zaSetOffsetY(HANDLE handle, DWORD offsetY);
W5API int32_t zaSetWidth(HANDLE handle, DWORD width);
W5API int32_t zaSetHeight(HANDLE handle, DWORD height);

// Timing of the mode in force: the fourth word is the frame period in seconds (a float).
W5API int32_t zaGetModeTiming(HANDLE handle, DWORD* a, DWORD* b, DWORD* c, DWORD* period);
W5API int32_t zaGetModeTimingMaximum(HANDLE handle, DWORD* a, DWORD* b, DWORD* c, DWORD* longestPeriod);
// Pixel clock in Hz as the result.
W5API int32_t zaGetPixelClock(HANDLE handle);
// Frame rate (CMOS families only): between 1 / longest period and 1 / period.
W5API int32_t zaSetFPS(HANDLE handle, float fps);
W5API int32_t zaGetFPS(HANDLE handle, float* fps);

// Acquisition: the family's worker thread turns the camera's stream into fields. An IEEE 1394
// or PCI Express camera that is gone answers 1 at once.
W5API int32_t zaStartAcquisition(HANDLE handle);
// The worker's final result (10 when it did not end in time).
W5API int32_t zaStopAcquisition(HANDLE handle);
// 1 while acquiring, else 0.
W5API int32_t zaIsAcquisition(HANDLE handle);

// Bus-speed measurement (Mbit/s).
// Exported under their C++ names (and their plain names).
W5API_EXPORT int32_t zaStartBusSpeed(HANDLE handle);
W5API_EXPORT int32_t zaStopBusSpeed(HANDLE handle);
W5API int32_t zaGetAvailableBusSpeed(HANDLE handle, DWORD* mbits, DWORD* errors);
W5API int32_t zaGetBusSpeed(HANDLE handle, DWORD* mbits);
W5API int32_t zaSetBusSpeed(HANDLE handle, DWORD mbits);
W5API int32_t zaTuneBusSpeed(HANDLE handle, DWORD* mbits, DWORD* errors, DWORD milliseconds);

// The queue of finished fields. A field handed out (w5api/za_field.h) stays valid until the
// next zaAcquireField or zaWaitForFieldEx; its pixels belong to the ring.
W5API int32_t zaIsFieldReady(HANDLE handle);
W5API int32_t zaWaitForField(HANDLE handle, DWORD timeoutMs);
W5API int32_t zaGetFieldInfo(HANDLE handle, FIELDINFO* info);
W5API int32_t zaWaitForFieldEx(HANDLE handle, DWORD timeoutMs, FIELDINFO* info);
// Snapshot input: type 0 with the trigger inversion off, 1 with it on.
W5API int32_t zaWaitForEvent(HANDLE handle, int32_t type, DWORD timeoutMs);
W5API int32_t zaWaitForNewMode(HANDLE handle, DWORD timeoutMs);
W5API int32_t zaAcquireField(HANDLE handle, struct FLD** field);
W5API int32_t zaResetFieldBuffersQueue(HANDLE handle);
W5API int32_t zaSetNumberFieldBuffers(HANDLE handle, DWORD count);
W5API int32_t zaGetNumberFieldBuffers(HANDLE handle, DWORD* count);
W5API int32_t zaSetAcquisitionBufferSize(HANDLE handle, DWORD bytes);
W5API int32_t zaGetPacketSize(HANDLE handle, DWORD* bytes);
W5API int32_t zaEnableDataPacking(HANDLE handle, DWORD enable);

// Frames: a field handed out by zaAcquireField merged into the current frame, which the frame
// calls describe and the two stages of the pixel pipeline turn into bitmaps. Every call takes
// the camera's lock, except the parameter setters (zaSetupFilter, zaGetFilter, zaSetupCE).
// zaUpdateFrame: the update's result; when it succeeded and automatic bad-pixel correction is
// on, the correction's result. Averaging (zaAverageFrame) follows a successful update.
W5API int32_t zaUpdateFrame(HANDLE handle, struct FLD* field);
// The field's samples kept in sensor order (no split lines); no bad-pixel correction.
W5API int32_t zaUpdateBayerFrame(HANDLE handle, struct FLD* field);
// The update with a flat-field correction; 11 for tables that do not cover the frame.
W5API int32_t zaUpdateFrameShading(HANDLE handle, struct FLD* field, ZASHADING* shading);
W5API int32_t zaAverageFrame(HANDLE handle, ZAAVERAGE* average);
// 1 when every field of the current frame is in, else 0.
W5API int32_t zaIsFrameComplete(HANDLE handle);
// 36 before the first frame update.
W5API int32_t zaRetrieveFrame(HANDLE handle, ZAGETFRAME* frame);
W5API int32_t zaRetrieveFrameEx(HANDLE handle, ZAGETFRAMEEX* frame);
W5API int32_t zaRetrieveFrameType(HANDLE handle, DWORD* type);
W5API int32_t zaRetrieveFrameBayerEx(HANDLE handle, ZAGETFRAMEEX* frame);
// One colour plane (0 red, 1 green of the red line, 2 green of the blue line, 3 blue).
W5API int32_t zaRetrieveFramePlaneEx(HANDLE handle, ZAGETFRAMEEX* frame, DWORD plane);
// Means of the four colour-filter phases over a window of the current frame.
W5API int32_t zaGetMeans(HANDLE handle, DWORD x, DWORD y, DWORD width, DWORD height, float* means);
W5API int32_t zaGetBlackLevel(HANDLE handle, DWORD* level);
W5API int32_t zaGetRawPixel(HANDLE handle, DWORD x, DWORD y, uint16_t* value);
W5API int32_t zaGetRawPixelEx(HANDLE handle, DWORD x, DWORD y, uint16_t* value);
// Frame stage: the current frame into the camera's intermediate image.
W5API int32_t zaProcessFrame(HANDLE handle);
W5API int32_t zaSetupFilter(HANDLE handle, const ZAFILTER* filter);
W5API int32_t zaGetFilter(HANDLE handle, ZAFILTER* filter);
// Black and white level of the frame stage, each limited to 16383.
W5API int32_t zaSetupCE(HANDLE handle, DWORD low, DWORD high);
// 0 BGRA, 1 packed BGR, 2 planar BGR; 11 above 2.
W5API int32_t zaSetBitmapFormat(HANDLE handle, DWORD layout);
// Bitmap stage: the intermediate image into the caller's bitmap; 36 before the frame stage ran.
W5API int32_t zaRetrieveBitmapAdv(HANDLE handle, ZAGETBITMAP* bitmap, ZAGETBITMAPOPT* options);
W5API int32_t zaRetrieveBitmapDn(HANDLE handle, ZAGETBITMAP* bitmap, ZAGETBITMAPOPT* options, NOISE_PARAMS* noise);
// 1 when the current frame lost no packet; 0 when it lost some or there is none.
W5API int32_t zaIsBufferOK(HANDLE handle);
// Frees a bitmap's data and clears the pointer; the handle is not used.
W5API int32_t zaFreeBitmap(HANDLE handle, uint8_t** data);
// The model's default white balance and colour matrix into the colour-pipeline parameters.
W5API int32_t zaApplyDefaultWhiteBalance(HANDLE handle);
W5API int32_t zaApplyDefaultColorCorrectionMatrix(HANDLE handle);

// Flat-field correction tables. Both free the record's old tables first; 11 for a width or
// height of 0 or beyond the largest frame the camera's modes give (the camera's hardware must
// be initialised), 15 without memory (both pointers then null). zaInitializeShading fills them with the two values;
// zaCalculateShading from a dark and an evenly lit frame of width x height samples (both even):
// 27 when a colour group's bright level is above 4000, 28 below 256.
W5API int32_t zaInitializeShading(HANDLE handle, ZASHADING* shading, DWORD width, DWORD height, DWORD offset,
                                  DWORD gain);
W5API int32_t zaCalculateShading(HANDLE handle, ZASHADING* shading, DWORD width, DWORD height,
                                 const uint16_t* dark, const uint16_t* flat);

// Colour management: one ICC transform per camera in this process, from the input profile
// (null: the model's profile in the module's "ICCProfiles/" folder) to the output profile (null:
// "OUTPUT.icm" there; the built-in sRGB profile when that does not open), applied in place to
// 4-byte BGRA bitmaps. use_table selects the table worker (64 MiB), else the interpolating one.
// zaInitCMS: 0; 11 intent above 3; 51 a transform exists; 47 or 48 input or output profile
// missing; 21 (transform made) when the model has no profile name of its own.
W5API int32_t zaInitCMS(HANDLE handle, const char* inputProfile, const char* outputProfile, DWORD intent,
                        DWORD useTable);
W5API int32_t zaUninitCMS(HANDLE handle);
// 0 (nothing done without a transform); 11 for a bitmap that is not 4 bytes per pixel.
W5API int32_t zaApplyPCS(HANDLE handle, struct ZAGETBITMAP* bitmap);

// Raw frame blocks of USB 3.0 cameras. zaRetrieveRaw: the current field (timeout 0) or the
// next one behind its 132-byte header, into *block (null: a block the library allocates, freed
// by zaReleaseRaw) when it holds *size bytes; any other camera, a field that does not come or
// a block too small leave *block alone and give 0. zaReleaseRaw: 36 null, 38 no signature.
// zaSetRawData: the block's mode state into the virtual playback camera's current field; 36,
// 38, 12 for any other camera.
W5API int32_t zaRetrieveRaw(HANDLE handle, DWORD timeoutMs, _RAWMETADATA** block, DWORD* size);
W5API int32_t zaReleaseRaw(_RAWMETADATA* block);
W5API int32_t zaSetRawData(HANDLE handle, _RAWMETADATA* block);

// Gain: the code (0 .. steps of zaGetGainInfo) or the gain in dB above the mode's own.
// zaSetGainVal only stores; zaSetGainAsync also applies and waits like the mode setters.
W5API int32_t zaSetGain(HANDLE handle, uint16_t code);
W5API int32_t zaGetGain(HANDLE handle, uint16_t* code);
W5API int32_t zaGetGainInfo(HANDLE handle, float* minDb, float* maxDb, DWORD* steps, DWORD* offsetStep);
W5API int32_t zaSetGainVal(HANDLE handle, float db);
W5API int32_t zaSetGainAsync(HANDLE handle, float db);
W5API int32_t zaGetGainVal(HANDLE handle, float* db);

// Trigger, software trigger, digital I/O, LEDs and flash mode. zaSetTrigger and zaSetTriggerEx
// accept a mode whose low four bits are at most 4, except the plain value 2 (11); the next
// mode set applies them, or zaSetTriggerEx at once when asked to.
W5API int32_t zaSetTrigger(HANDLE handle, DWORD mode, DWORD inverted);
W5API int32_t zaSetTriggerEx(HANDLE handle, ZATRIGGER* trigger);
W5API int32_t zaGetTrigger(HANDLE handle, DWORD* source, DWORD* inverted);
W5API int32_t zaSetSWTriggerValue(HANDLE handle, int32_t value);
W5API int32_t zaPingTrigger(HANDLE handle);
// pin counts from 1; zaGetGPIO answers input code × 65536 + output code and the pin's level
// (pin 0xFFFFFFFF: the input levels of the current frame).
W5API int32_t zaSetGPIO(HANDLE handle, DWORD pin, GPIO code);
W5API int32_t zaGetGPIO(HANDLE handle, DWORD pin, DWORD* codeWord, DWORD* level);
W5API int32_t zaSetLED(HANDLE handle, DWORD led, LED code);
W5API int32_t zaSetFlashMode(HANDLE handle, DWORD mode);
W5API int32_t zaGetFlashMode(HANDLE handle, DWORD* mode);
W5API int32_t zaSetLUT(HANDLE handle, LUT* table);
W5API int32_t zaResetCamera(HANDLE handle);

// Extensions: 32-bit values (16.16 fixed point for voltages and gains) or doubles.
W5API int32_t zaSetExtention(HANDLE handle, ZA_EXTENSION id, DWORD value);
W5API int32_t zaGetExtention(HANDLE handle, ZA_EXTENSION id, DWORD* value);
W5API int32_t zaSetExtentionDouble(HANDLE handle, ZA_EXTENSION id, double value);
W5API int32_t zaGetExtentionDouble(HANDLE handle, ZA_EXTENSION id, double* value);

// Factory information: four texts of at least 256 bytes each and the factory number; "Empty"
// and 0 where the camera has none to give.
W5API int32_t zaGetFactoryInfo(HANDLE handle, char* text1, char* text2, char* text3, char* text4, DWORD* number);
// Time stamp of the current frame.
W5API int32_t zaGetTimestamp(HANDLE handle, DWORD* seconds, DWORD* microseconds);

// Cooling and temperatures (degrees Celsius).
W5API int32_t zaSetCooling(HANDLE handle, int32_t on, float target);
W5API int32_t zaGetTemperature(HANDLE handle, DWORD* value);
W5API int32_t zaGetTemperatureEx(HANDLE handle, float* housing, float* chip);
W5API int32_t zaCalibrateTemperature(HANDLE handle, float a, float b);
W5API int32_t zaCalibrateTemperature2P(HANDLE handle, float a, float b);

// Bad pixels: corrects the current frame with the list (12 while every frame update already
// corrects it); the number of list entries the camera can store.
W5API int32_t zaCorrectBadPixels(HANDLE handle, BADPIXELSTATISTICS* list);
W5API int32_t zaGetMaxBPLSize(HANDLE handle, DWORD* entries);

// Bad-pixel lists. A null list means the camera's own, which lives in this process (its
// entries are this process's memory) until it is replaced, released or the camera is closed.
// zaParseBadPixelsList: a list text (null: an empty list) into the list, then its correction
// pixels for the mode in force; 30 a format error, 31 a list too long, both leaving the list as
// it was; on success a caller's list gets a new entry array without its old one being freed.
// zaEvaluateCorrectionPixels: the correction pixels of every entry for the mode in force (color:
// nonzero for a colour sensor). zaReleaseBadPixelsList: frees the entries, totals stay.
// zaSetBadPixelsList: a copy of the list (null: none) becomes the camera's own. zaGetBadPixelsList:
// the camera's own list. zaSaveBadPixelsList: the camera's own list into the camera; 12 when its
// family cannot store one.
W5API int32_t zaParseBadPixelsList(HANDLE handle, const char* text, BADPIXELSTATISTICS* list, int32_t color);
W5API int32_t zaEvaluateCorrectionPixels(HANDLE handle, BADPIXELSTATISTICS* list, int32_t color);
W5API int32_t zaReleaseBadPixelsList(HANDLE handle, BADPIXELSTATISTICS* list);
W5API int32_t zaSetBadPixelsList(HANDLE handle, const BADPIXELSTATISTICS* list);
W5API int32_t zaGetBadPixelsList(HANDLE handle, BADPIXELSTATISTICS** list);
W5API int32_t zaSaveBadPixelsList(HANDLE handle);

// A user's profile text on top of the model profile: its "-" rows with the keys GainOffset, DefGain,
// TCa, TCb, THa, THb and VSUB set those calibration words, any other "-" row goes to the family's
// row parser; the hardware is then initialised again with what was parsed. 20 without a camera
// context, else the first row parser failure (the rows after it are not read), else 0.
W5API int32_t zaParseProfile(HANDLE handle, char* text);

// The camera's own files. zaApplyCameraProfile: its bad-pixel list and profile from the camera
// (EEPROM, flash, flash file system); 0 also when it has none; 30 a list or profile that does not
// parse (the list in force stays), 33 its file system unusable, 15 no memory; the first failure
// is the result. zaSaveCameraProfile: its profile text into its flash file system; 33 without a
// profile writer or file system, 40 when the file cannot be written.
W5API int32_t zaApplyCameraProfile(HANDLE handle);
W5API int32_t zaSaveCameraProfile(HANDLE handle);

// The za40 compatibility set. Forwarders answer as their za call does.
W5API int32_t za40GetNumberDevices(const char* name, DWORD* count);
W5API int32_t za40GetDevice(DWORD index, DWORD* deviceId);
W5API int32_t za40GetDLLVersion(DWORD* version);
W5API int32_t za40GetFWVersion(HANDLE handle, DWORD* version);
W5API int32_t za40GetSYSVersion(HANDLE handle, DWORD* version);
W5API int32_t za40GetModelName(HANDLE handle, DWORD* modelCode);
W5API int32_t za40GetHWN2(HANDLE handle, DWORD* hardwareNumber);
W5API int32_t za40GetSerialNumber(HANDLE handle, DWORD* serialNumber);
W5API int32_t za40IsDeviceExist(HANDLE handle);
W5API int32_t za40Initialize(const char* name, DWORD deviceId, HANDLE* handle);
W5API int32_t za40Uninitialize(HANDLE handle);
// Raw register and block access through the transport; 12 where it has none. The high
// address of the raw block calls is 16 bits wide.
W5API int32_t za40ReadQlet(HANDLE handle, DWORD address, DWORD* value);
W5API int32_t za40WriteQlet(HANDLE handle, DWORD address, DWORD value);
W5API int32_t za40ReadBlockRaw(HANDLE handle, DWORD addressHigh, DWORD address, DWORD length, void* buffer);
W5API int32_t za40WriteBlockRaw(HANDLE handle, DWORD addressHigh, DWORD address, DWORD length, void* data);
W5API int32_t za40ReadBlock(HANDLE handle, DWORD address, DWORD length, void* buffer);
W5API int32_t za40WriteBlock(HANDLE handle, DWORD address, DWORD length, void* data);
// Retired calls: they take any arguments and answer 12.
#ifdef __cplusplus
#define ZA40_ANY_ARGUMENTS ...
#else
#define ZA40_ANY_ARGUMENTS
#endif
W5API int32_t za40BusReset(ZA40_ANY_ARGUMENTS);
W5API int32_t za40StartImageAcquisition(ZA40_ANY_ARGUMENTS);
W5API int32_t za40StartImageShooting(ZA40_ANY_ARGUMENTS);
W5API int32_t za40AcquireImage(ZA40_ANY_ARGUMENTS);
W5API int32_t za40AcquireFirstImage(ZA40_ANY_ARGUMENTS);
W5API int32_t za40IsImageReady(ZA40_ANY_ARGUMENTS);
W5API int32_t za40WaitForImage(ZA40_ANY_ARGUMENTS);
W5API int32_t za40GetLastTimeStamp(ZA40_ANY_ARGUMENTS);
W5API int32_t za40StartImageStreaming(ZA40_ANY_ARGUMENTS);
W5API int32_t za40GetStreamingChunkSize(ZA40_ANY_ARGUMENTS);
W5API int32_t za40StartImageCapture(ZA40_ANY_ARGUMENTS);
W5API int32_t za40CaptureImage(ZA40_ANY_ARGUMENTS);
W5API int32_t za40GetModeCount(ZA40_ANY_ARGUMENTS);
W5API int32_t za40SetMode(ZA40_ANY_ARGUMENTS);
W5API int32_t za40SetModeEx(ZA40_ANY_ARGUMENTS);
W5API int32_t za40GetMode(ZA40_ANY_ARGUMENTS);
W5API int32_t za40SetExposure(ZA40_ANY_ARGUMENTS);
W5API int32_t za40GetExposure(ZA40_ANY_ARGUMENTS);
W5API int32_t za40SetTemperature(ZA40_ANY_ARGUMENTS);
W5API int32_t za40GetTemperature(ZA40_ANY_ARGUMENTS);
W5API int32_t za40GetCurrTemp(ZA40_ANY_ARGUMENTS);
W5API int32_t za40SetOffset(ZA40_ANY_ARGUMENTS);
W5API int32_t za40GetOffset(ZA40_ANY_ARGUMENTS);
W5API int32_t za40SetGain(ZA40_ANY_ARGUMENTS);
W5API int32_t za40GetGain(ZA40_ANY_ARGUMENTS);
W5API int32_t za40SetSerialNumber(ZA40_ANY_ARGUMENTS);
W5API int32_t za40GetModeExtension(ZA40_ANY_ARGUMENTS);
W5API int32_t za40GetModeShooting(ZA40_ANY_ARGUMENTS);
W5API int32_t za40EnableTrigger(ZA40_ANY_ARGUMENTS);
W5API int32_t za40SetTrigger(ZA40_ANY_ARGUMENTS);
W5API int32_t za40GetTrigger(ZA40_ANY_ARGUMENTS);
W5API int32_t za40PingTrigger(ZA40_ANY_ARGUMENTS);
W5API int32_t za40IsBufferOK(ZA40_ANY_ARGUMENTS);
W5API int32_t za40GetResolution(ZA40_ANY_ARGUMENTS);
W5API int32_t za40StopImageCapture(ZA40_ANY_ARGUMENTS);
W5API int32_t za40StopImageStreaming(ZA40_ANY_ARGUMENTS);
W5API int32_t za40StopImageAcquisition(ZA40_ANY_ARGUMENTS);
