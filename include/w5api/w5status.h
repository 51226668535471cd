// Status codes of the low-level interface: one table for the whole library.
// Every za call returns one of these as a signed 32-bit value; 0 is success.
#pragma once

enum {
    ZA_OK = 0,
    ZA_ERR_INVALID_HANDLE = 1,      // handle is -1, index beyond the device table, or device gone
    ZA_ERR_READ = 2,                // register, SPI or EEPROM read failed
    ZA_ERR_WRITE = 3,               // register, SPI or EEPROM write failed
    ZA_ERR_RESOURCES = 4,           // transport resources could not be allocated
    ZA_ERR_CHANNEL = 5,             // isochronous channel could not be allocated or freed
    ZA_ERR_BLOCK_READ = 7,          // block read failed or longer than 128 bytes
    ZA_ERR_BLOCK_WRITE = 8,         // block write failed or longer than 128 bytes
    ZA_ERR_NO_IMAGE = 9,            // no field or image
    ZA_ERR_TIMEOUT = 10,            // a wait ended without its event
    ZA_ERR_INVALID_ARGUMENT = 11,   // null pointer, bad length, selector or index out of range
    ZA_ERR_NOT_SUPPORTED = 12,      // empty family or transport slot
    ZA_ERR_TRANSFER = 13,           // transfer or DMA chain could not be set up
    ZA_ERR_NO_MEMORY = 15,          // out of memory, mapping or lock creation failed
    ZA_ERR_CONTEXT = 16,            // camera context could not be created or opened
    ZA_ERR_CONTEXT_DAMAGED = 17,    // handle damaged while attaching a context
    ZA_ERR_TOO_MANY_DEVICES = 19,   // the table of mapped contexts is full
    ZA_ERR_NO_CONTEXT = 20,         // invalid handle or no camera context
    ZA_ERR_UNKNOWN_HARDWARE = 21,   // unknown model code, sensor, FPGA or serial number
    ZA_ERR_PROFILE = 22,            // camera profile could not be read
    ZA_ERR_PROFILE_KEY = 23,        // required interline CCD profile key missing
    ZA_ERR_CCD_PARAMS = 24,         // interline CCD parameters incomplete
    ZA_ERR_SENSOR_UNSUPPORTED = 26, // the sensor layer does not support the operation
    ZA_ERR_SHADING_HIGH = 27,       // flat-field level above 4000
    ZA_ERR_SHADING_LOW = 28,        // flat-field level below 256
    ZA_ERR_BAD_PIXEL_LIST = 30,     // bad-pixel list could not be parsed or written
    ZA_ERR_BAD_PIXEL_LIST_REALLOC = 31, // the entry array of a bad-pixel list could not grow
    ZA_ERR_BAD_PIXEL_LIST_EMPTY = 32,
    ZA_ERR_FLASH_FS = 33,       // camera flash file system unavailable
    ZA_ERR_INVALID_RECORD = 34, // a record read from the camera is invalid
    ZA_ERR_NO_FRAME = 36,
    ZA_ERR_RAW_SIGNATURE = 38, // a raw frame block without its signature
    ZA_ERR_TG_QUEUE_FULL = 39,
    ZA_ERR_SENSOR_BUS = 40,     // sensor register access failed
    ZA_ERR_ACQUIRING = 41,      // refused while acquisition runs
    ZA_ERR_DRIVER_VERSION = 42, // IEEE 1394 driver too old
    ZA_ERR_EVENT = 43,          // event wait failed; acquisition start refused
    ZA_ERR_RAW_DATA = 44,
    ZA_ERR_NOT_ACQUIRING = 45,
    ZA_ERR_INPUT_PROFILE = 47,
    ZA_ERR_OUTPUT_PROFILE = 48,
    ZA_ERR_TRIGGER = 49,
    ZA_ERR_TRANSFORM_EXISTS = 51,
    ZA_ERR_NOT_OWNER = 52, // another live process owns the camera context
    ZA_ERR_NO_PROFILE_CHOSEN = 54,
    ZA_ERR_DEVICE_STATE = 55,
    ZA_ERR_NOT_FOUND = 56, // no device with that identifier
    ZA_ERR_THREAD_START = 57,
    ZA_ERR_SENSOR_LAYER = 1000,
};
