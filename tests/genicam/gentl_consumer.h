// The GenTL producer interface as a consumer sees it: the entry points and constants of the
// GenTL standard that the GenApi probe calls, declared here from the standard (not from the
// producer's own header), and looked up by name in the loaded producer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gentlc {

using GC_ERROR = int32_t;
using INFO_DATATYPE = int32_t;
using bool8_t = uint8_t;
using Handle = void*;

// An unscoped enum with a fixed int32_t base lets these constants go straight into the int32_t
// command, flag and type parameters without a cast. They come from separate enumerations of the
// standard, so values repeat: DEVICE_ACCESS_EXCLUSIVE and ACQ_QUEUE_ALL_DISCARD are both 4, and
// the compiler won't notice one used in place of the other.
enum : int32_t {
    GC_ERR_SUCCESS = 0,
    // A command for IFGetDeviceInfo, which takes an interface handle and a device ID, so the model
    // can be read before the device is opened.
    DEVICE_INFO_MODEL = 2,
    DEVICE_ACCESS_EXCLUSIVE = 4,
    URL_INFO_URL = 0,
    EVENT_NEW_BUFFER = 1,
    BUFFER_INFO_SIZE_FILLED = 9,
    BUFFER_INFO_WIDTH = 10,
    BUFFER_INFO_HEIGHT = 11,
    BUFFER_INFO_PIXELFORMAT = 20,
    ACQ_START_FLAGS_DEFAULT = 0,
    ACQ_STOP_FLAGS_DEFAULT = 0,
    // For DSFlushQueue: empties both the input pool and the output queue. A buffer still in a
    // queue can't be revoked, so the flush belongs before DSRevokeBuffer.
    ACQ_QUEUE_ALL_DISCARD = 4,
};
// All 64 bits set, for the uint64_t parameters: as the count of DSStartAcquisition it means no
// frame limit, as a timeout it means waiting without end.
constexpr uint64_t GENTL_INFINITE = ~uint64_t(0);

// EventGetData fills this through a void pointer, so the order and size of the members are a
// binary contract with the producer. The user pointer is the one given to DSAllocAndAnnounceBuffer
// for that buffer.
struct EVENT_NEW_BUFFER_DATA {
    Handle BufferHandle;
    void* pUserPointer;
};

// Each entry is a name and a parenthesised parameter list; the parentheses keep the commas inside
// from splitting the macro argument. The name must match the exported symbol exactly, and nothing
// checks the signature against the loaded library, so a wrong type here compiles and fails only at
// the call.
#define GENTLC_FUNCTIONS(X)                                                                                             \
    X(GCInitLib, (void))                                                                                               \
    X(GCCloseLib, (void))                                                                                              \
    X(TLOpen, (Handle * system))                                                                                       \
    X(TLClose, (Handle system))                                                                                        \
    X(TLUpdateInterfaceList, (Handle system, bool8_t * changed, uint64_t timeout))                                     \
    X(TLGetNumInterfaces, (Handle system, uint32_t * count))                                                           \
    X(TLGetInterfaceID, (Handle system, uint32_t index, char* id, size_t* size))                                       \
    X(TLOpenInterface, (Handle system, const char* id, Handle* iface))                                                 \
    X(IFClose, (Handle iface))                                                                                         \
    X(IFUpdateDeviceList, (Handle iface, bool8_t * changed, uint64_t timeout))                                         \
    X(IFGetNumDevices, (Handle iface, uint32_t * count))                                                               \
    X(IFGetDeviceID, (Handle iface, uint32_t index, char* id, size_t* size))                                           \
    X(IFGetDeviceInfo, (Handle iface, const char* id, int32_t command, INFO_DATATYPE* type, void* buffer, size_t* size)) \
    X(IFOpenDevice, (Handle iface, const char* id, int32_t flags, Handle* device))                                     \
    X(DevClose, (Handle device))                                                                                       \
    X(DevGetPort, (Handle device, Handle * remote))                                                                    \
    X(DevGetDataStreamID, (Handle device, uint32_t index, char* id, size_t* size))                                     \
    X(DevOpenDataStream, (Handle device, const char* id, Handle* stream))                                              \
    X(DSClose, (Handle stream))                                                                                        \
    X(DSAllocAndAnnounceBuffer, (Handle stream, size_t size, void* user, Handle* buffer))                              \
    X(DSQueueBuffer, (Handle stream, Handle buffer))                                                                   \
    X(DSRevokeBuffer, (Handle stream, Handle buffer, void** memory, void** user))                                      \
    X(DSFlushQueue, (Handle stream, int32_t operation))                                                                \
    X(DSStartAcquisition, (Handle stream, int32_t flags, uint64_t count))                                              \
    X(DSStopAcquisition, (Handle stream, int32_t flags))                                                               \
    X(DSGetBufferInfo, (Handle stream, Handle buffer, int32_t command, INFO_DATATYPE* type, void* value, size_t* size)) \
    X(GCRegisterEvent, (Handle source, int32_t type, Handle* event))                                                   \
    X(GCUnregisterEvent, (Handle source, int32_t type))                                                                \
    X(EventGetData, (Handle event, void* buffer, size_t* size, uint64_t timeout))                                      \
    X(GCGetPortURLInfo, (Handle port, uint32_t index, int32_t command, INFO_DATATYPE* type, void* buffer, size_t* size)) \
    X(GCReadPort, (Handle port, uint64_t address, void* buffer, size_t* size))                                         \
    X(GCWritePort, (Handle port, uint64_t address, const void* buffer, size_t* size))

// One function pointer per list entry, so an entry added to the list becomes a member without a
// change here. All start null and must be assigned from the loaded library before use.
struct Producer {
// X(TLClose, (Handle system)) becomes GC_ERROR(*TLClose) (Handle system) = nullptr; with its own
// semicolon, so the list needs no separators.
#define GENTLC_POINTER(name, args) GC_ERROR(*name) args = nullptr;
    GENTLC_FUNCTIONS(GENTLC_POINTER)
#undef GENTLC_POINTER
};

} // namespace gentlc
