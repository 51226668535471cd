// A GenTL producer loaded as consumers load it: dlopen with RTLD_LOCAL of the path in
// W5_GENTL_PRODUCER, every function through dlsym.
#pragma once

#include <dlfcn.h>

#include <cstdlib>
#include <string>

#include "gentl/gentl_api.h"

// The producer's functions, each looked up by name.
struct Producer {
    // The function pointers below are usable only while this library stays loaded; the struct
    // itself does not close it.
    void* library = nullptr;
// The leading :: names the global declaration, so each member has the name and exact type of its
// API function.
#define GENTL_FUNCTION(name) decltype(&::name) name = nullptr;
#define GENTL_FUNCTIONS(X)                                                                                              \
    X(GCInitLib) X(GCCloseLib) X(GCGetInfo) X(GCGetLastError) X(TLOpen) X(TLClose) X(TLGetInfo)                        \
    X(TLUpdateInterfaceList) X(TLGetNumInterfaces) X(TLGetInterfaceID) X(TLGetInterfaceInfo) X(TLOpenInterface)       \
    X(IFGetInfo) X(IFClose) X(IFUpdateDeviceList) X(IFGetNumDevices) X(IFGetDeviceID) X(IFGetDeviceInfo)              \
    X(IFOpenDevice) X(DevClose) X(DevGetInfo) X(DevGetNumDataStreams) X(DevGetDataStreamID) X(DevGetPort)             \
    X(DevOpenDataStream) X(DSClose) X(DSFlushQueue) X(DSGetInfo) X(DSStartAcquisition) X(DSStopAcquisition)            \
    X(DSAnnounceBuffer) X(DSAllocAndAnnounceBuffer) X(DSRevokeBuffer) X(DSGetBufferID) X(DSGetBufferInfo)              \
    X(DSGetBufferChunkData) X(DSQueueBuffer) X(GCGetNumPortURLs) X(GCGetPortURLInfo) X(GCGetPortURL)                   \
    X(GCGetPortInfo) X(GCReadPortStacked) X(GCWritePortStacked) X(GCReadPort) X(GCWritePort) X(GCRegisterEvent)       \
    X(GCUnregisterEvent) X(EventFlush) X(EventKill) X(EventGetInfo) X(EventGetDataInfo) X(EventGetData)
    // The one list declares the members here and drives the lookup in load, so a name added to it
    // gets both.
    GENTL_FUNCTIONS(GENTL_FUNCTION)
#undef GENTL_FUNCTION

    bool load(std::string* missing) {
        const char* path = std::getenv("W5_GENTL_PRODUCER");
        if (!path) {
            *missing = "W5_GENTL_PRODUCER";
            return false;
        }
        // RTLD_NOW resolves the library's undefined functions at once, so an unresolved one fails
        // here and not at a later call.
        library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            *missing = dlerror();
            return false;
        }
#define GENTL_LOOKUP(name)                                                                                              \
    name = reinterpret_cast<decltype(name)>(dlsym(library, #name));                                                     \
    if (!name) missing->append(#name " ");
        // The lookup goes on after a failure, so the names not found are collected, separated by
        // blanks. The result is whether missing is empty, so the caller must pass in an empty
        // string.
        GENTL_FUNCTIONS(GENTL_LOOKUP)
#undef GENTL_LOOKUP
        return missing->empty();
    }
};

