// High-level camera interface: open a camera by index or identity, set and read named
// parameters, acquire images into QV_IMG records. Every call returns a QV_RETURN status:
// the low-level codes of w5status.h pass through unchanged, the high-level layer adds its
// own from 100.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "w5api/w5export.h"
#include "w5api/w5types.h"

typedef void* LPVOID;

// Status of every qv call (an int).
typedef int32_t QV_RETURN;

enum {
    QV_OK = 0,
    QV_INVALID_HANDLE = 1,
    QV_READREG = 2,
    QV_WRITEREG = 3,
    QV_FREE_RESOURCES = 4,
    QV_FREE_CHANNEL = 5,
    QV_FREE_BANDWIDTH = 6,
    QV_READBLK = 7,
    QV_WRITEBLK = 8,
    QV_NO_IMAGE = 9,
    QV_TIMEOUT = 10,
    QV_INVALID_ARG = 11,
    QV_NOT_SUPPORTED = 12,
    QV_ISOCH_ATTACH_BUFFERS = 13,
    QV_GET_OVERLAPPED_RESULT = 14,
    QV_MEMORY_ALLOCATION = 15,
    QV_DLLCONTEXTISNULL = 16,
    QV_DLLCONTEXTISNONZERO = 17,
    QV_DLLCONTEXTEXIST = 18,
    QV_TOOMANYDEVICES = 19,
    QV_ERRORCAMCONTEXT = 20,
    QV_UNKNOWN_HARDWARE = 21,
    QV_INVALID_TM_FILE = 22,
    QV_INVALID_TM_TAG = 23,
    QV_INCOMPLETE_TM = 24,
    QV_BUS_RESET_FAILED = 25,
    QV_NOT_IMPLEMENTED = 26,
    QV_SHADING_TOOBRIGHT = 27,
    QV_SHADING_TOODARK = 28,
    QV_TOO_LOW_GAIN = 29,
    QV_INVALID_BPL = 30,
    QV_BPL_REALLOC = 31,
    QV_INVALID_PIXEL_LIST = 32,
    QV_INVALID_FFS = 33,
    QV_INVALID_PROFILE = 34,
    QV_INVALID_CALIBRATION = 35,
    QV_INVALID_BUFFER = 36,
    QV_INVALID_DATA = 38,
    QV_TGBUSY = 39,
    QV_IO_WRONG = 40,
    QV_ACQUISITION_ALREADY_UP = 41,
    QV_OLD_DRIVER_VERSION = 42,
    QV_GET_LAST_ERROR = 43,
    QV_CANT_PROCESS = 44,
    QV_ACQUISITION_STOPED = 45,
    QV_ACQUISITION_STOPED_WERR = 46,
    QV_INVALID_INPUT_ICC_PROFILE = 47,
    QV_INVALID_OUTPUT_ICC_PROFILE = 48,
    QV_DEVICE_NOT_READY = 49,
    QV_SHADING_TOOCONTRAST = 50,
    QV_ALREADY_INITIALIZED = 51,
    QV_NOT_ENOUGH_PRIVILEGES = 52,
    QV_NOT_COMPATIBLE_DRIVER = 53,
    QV_TM_INVALID_RESOURCE = 54,
    QV_DEVICE_HAS_BEEN_RESETED = 55,
    QV_NO_DEVICES_FOUND = 56,
    QV_RESOURCE_OR_FUNCTION_LOCKED = 57,
    QV_BUFFER_SIZE_TOO_SMALL = 58,

    QV_UNKNOWN_PARAM = 100,            // name not recognised, or a null name
    QV_WRONG_PARAM_VALUE = 101,        // out of range, text that does not parse, null value
    QV_WRONG_PARAM_TYPE = 103,         // the value type is not accepted
    QV_WRONG_PARAM_SIZE = 104,         // wrong value size, or the output buffer is too small
    QV_BUFFER_TOO_SMALL = 105,         // the caller's image buffer is too small (copy policy)
    QV_NOT_SUPPORTED_PARAM = 106,      // not for this camera family, model or capability
    QV_NOT_SUPPORTED_PARAM_INFO = 107, // modifier not supported
    QV_NOT_SUPPORTED_DATA_FORMAT = 108,
    QV_READ_ONLY_PARAM = 109,
    QV_BANDWIDTH_NOT_SUPPORTED = 111, // never returned
    QV_INVALID_FFS_FILE_NAME = 112,   // never returned
};

// Value type of a parameter: what the caller passes, and on reads also what it gets.
// A caller may pass any 32-bit value where a type is asked for (the calls refuse the others
// with a status): in C++ the type is a 32-bit enumeration, so that every such value is one.
#ifdef __cplusplus
#define QV_ENUM_BASE : int32_t
#else
#define QV_ENUM_BASE
#endif
typedef enum QV_PRM_TYPE QV_ENUM_BASE {
    PRM_TYPE_INT = 0,    // 32-bit signed integer, size 4
    PRM_TYPE_FLOAT = 1,  // 32-bit float, size 4
    PRM_TYPE_STRING = 2, // text; the size is the buffer's
} QV_PRM_TYPE;

// Image formats: the values of "imgdataformat" and of QV_IMG.frm.
typedef enum QV_DATA_FORMAT QV_ENUM_BASE {
    QV_MONO8 = 0,      // 1 byte per pixel
    QV_MONO16 = 1,     // 2
    QV_RGB24 = 2,      // 3: blue, green, red
    QV_RGB32 = 3,      // 4: blue, green, red, a fourth byte
    QV_RGB_PLANAR = 4, // 3: three planes
    QV_RAW8 = 5,       // 1: sensor data
    QV_RAW16 = 6,      // 2: sensor data in 16-bit containers
} QV_DATA_FORMAT;

// An image of qvGetImage, owned by the caller. size tells the library which fields the
// caller's record has; the thresholds below name them (a pointer makes them differ between
// 32-bit and 64-bit builds).
typedef struct QV_IMG {
    DWORD size;     // bytes of the caller's record; below QV_IMG_SIZE_MIN the call fails with 11
    LPVOID bp;      // in (copy policy): the caller's buffer or NULL; out: the image data
    DWORD bp_size;  // in (copy policy): size of the caller's buffer; out: set when the library allocates
    int32_t frm;    // QV_DATA_FORMAT of the image
    DWORD width;    // pixels (row stride in pixels when size is below QV_IMG_SIZE_PADDING)
    DWORD height;   // rows
    DWORD nframe;   // frame counter
    DWORD tsSec;    // time stamp, seconds
    DWORD tsUSec;   // time stamp, microseconds
    DWORD GPI_level;   // levels of the digital inputs
    DWORD black_level; // black level of the frame
    DWORD padding_x;   // bytes at the end of each row beyond the width (converted images)
} QV_IMG;

// The smallest record: size through nframe.
#define QV_IMG_SIZE_MIN offsetof(QV_IMG, tsSec)
// From this size on: tsSec, tsUSec and GPI_level.
#define QV_IMG_SIZE_TIMESTAMP offsetof(QV_IMG, black_level)
// From this size on: black_level.
#define QV_IMG_SIZE_BLACK_LEVEL offsetof(QV_IMG, padding_x)
// From this size on: padding_x; the whole record.
#define QV_IMG_SIZE_PADDING sizeof(QV_IMG)

// Counting, open and close. A failed open stores W5_NO_DEVICE (-1), which qvCloseDevice
// accepts and ignores. qvOpenDeviceBy selector: 0 "device_inst_path", 1 "device_sn",
// 2 "device_user_id"; the text is compared with the information as text, so a serial number
// is written as the text of "device_sn": eight upper-case hexadecimal digits ("00040042" for
// the camera whose "device_sn" reads 262210 as an integer).
W5API QV_RETURN qvGetNumberDevices(DWORD* count);
W5API QV_RETURN qvOpenDevice(DWORD index, HANDLE* handle);
W5API QV_RETURN qvOpenDeviceBy(DWORD selector, const char* text, HANDLE* handle);
W5API QV_RETURN qvCloseDevice(HANDLE handle);

// Acquisition and images.
W5API QV_RETURN qvStartAcquisition(HANDLE handle);
W5API QV_RETURN qvStopAcquisition(HANDLE handle);
W5API QV_RETURN qvGetImage(HANDLE handle, DWORD timeoutMs, QV_IMG* image);

// Named parameters: "name" or "name:modifier" (":value", ":min", ":max", ":inc").
W5API QV_RETURN qvSetParam(HANDLE handle, const char* name, void* value, DWORD size, QV_PRM_TYPE type);
W5API QV_RETURN qvGetParam(HANDLE handle, const char* name, void* value, DWORD* size, QV_PRM_TYPE* type);
W5API QV_RETURN qvSetParamInt(HANDLE handle, const char* name, int32_t value);
W5API QV_RETURN qvSetParamFloat(HANDLE handle, const char* name, float value);
W5API QV_RETURN qvSetParamString(HANDLE handle, const char* name, const char* text, DWORD size);
W5API QV_RETURN qvGetParamInt(HANDLE handle, const char* name, int32_t* value);
W5API QV_RETURN qvGetParamFloat(HANDLE handle, const char* name, float* value);
W5API QV_RETURN qvGetParamString(HANDLE handle, const char* name, char* buffer, DWORD size);

// Identification of a counted camera without opening it.
W5API QV_RETURN qvGetDeviceInfo(DWORD index, const char* name, void* value, DWORD* size, QV_PRM_TYPE* type);
W5API QV_RETURN qvGetDeviceInfoInt(DWORD index, const char* name, int32_t* value);
W5API QV_RETURN qvGetDeviceInfoString(DWORD index, const char* name, char* buffer, DWORD size);

#ifdef __cplusplus
// Files in the camera's own flash (volume "zaf1"). Exported under C++ names.
// qvWriteFileFFS writes `data` as NUL-terminated text: its length up to the NUL counts, and
// `size` is not used. It replaces any file of that name in one step: whenever the application
// or the power dies, the file holds its old content or the new one. Text longer than the free
// bytes is refused (40) and changes nothing. The cost of that guarantee: the old content keeps
// its room until the new one is written, so a replacement needs room for both at once (a file
// of more than about half the free bytes cannot be replaced by one of its own size). Writing an
// empty text first frees the old content's room, without the guarantee in between.
W5API_EXPORT QV_RETURN qvWriteFileFFS(HANDLE handle, char* name, char* data, int size);
W5API_EXPORT QV_RETURN qvReadFileFFS(HANDLE handle, char* name, char* buffer, DWORD* size);
// Free: the most bytes one write can still store (a new file also needs room for its name).
// Used: the bytes of the files, with 48 bytes of information each.
W5API_EXPORT QV_RETURN qvGetFreeFFSSize(HANDLE handle, int* bytes);
W5API_EXPORT QV_RETURN qvGetUsedFFSSize(HANDLE handle, int* bytes);
#endif
