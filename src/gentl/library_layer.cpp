// Library state, the handle tree walk and the library-wide calls.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>

#include "core/library_version.h"
#include "gentl/gentl_info.h"
#include "gentl/gentl_trace.h"
#include "gentl/library_info.h"
#include "platform/pal.h"

namespace gentl {

// Starts zeroed: not initialised and without a system record, so GetModuleType knows no handle
// yet.
LibHandle Lib_Handle{};

// Compares the address with the records of the tree and does not read through it, so a stale or
// foreign pointer can be asked about. Each call walks depth first until the match, and an unknown
// handle costs the whole tree.
ModuleType GetModuleType(const void* handle) {
    // Needed before the walk: the event and remote port pointers compared below may be null, and a
    // null handle would match them.
    if (!handle) return ModuleType::None;
    const SystemRecord* system = Lib_Handle.system;
    if (handle == system) return ModuleType::System;
    if (!system) return ModuleType::None;
    for (const InterfaceRecord* iface : system->interfaces) {
        if (!iface) continue;
        if (handle == iface) return ModuleType::Interface;
        for (const DeviceRecord* device : iface->devices) {
            if (!device) continue;
            if (handle == device) return ModuleType::Device;
            // The remote port is the one port record that counts as a handle of its own; the
            // address of devicePort is answered with None.
            if (handle == device->remotePort) return ModuleType::RemotePort;
            for (const StreamRecord* stream : device->streams) {
                if (!stream) continue;
                if (handle == stream->event) return ModuleType::Event;
                if (handle == stream) return ModuleType::Stream;
                for (const BufferRecord* buffer : stream->buffers) {
                    if (!buffer) continue;
                    if (handle == buffer) return ModuleType::Buffer;
                    if (handle == buffer->event) return ModuleType::Event;
                }
            }
        }
    }
    return ModuleType::None;
}

namespace {

// The file the producer was loaded from, as the dynamic loader names it.
const char* LibraryFileName() {
    // The address of a function in this library leads dladdr to the file that contains it,
    // whatever program loaded it.
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&GCInitLib), &info) && info.dli_fname) return info.dli_fname;
    // An empty text instead of null, since BaseName searches the result as a string.
    return "";
}

// "/opt/lib/a.cti" gives "a.cti", and a path without a slash is returned whole. The result points
// into `path` and lives as long as it does.
const char* BaseName(const char* path) {
    const char* slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// Indexed by the TL_INFO_* command itself, so the order must follow the command values 0 to 7.
constexpr const char* kInfoNames[] = {
    "TL_INFO_ID",
    " - TL_INFO_CMD = TL_INFO_VENDOR",
    " - TL_INFO_CMD = TL_INFO_MODEL",
    " - TL_INFO_CMD = TL_INFO_VERSION",
    " - TL_INFO_CMD = TL_INFO_TLTYPE",
    " - TL_INFO_CMD = TL_INFO_NAME",
    " - TL_INFO_CMD = TL_INFO_PATHNAME",
    " - TL_INFO_CMD = TL_INFO_DISPLAYNAME",
};

struct ErrorName {
    GC_ERROR code;
    const char* name;
};
constexpr ErrorName kErrorNames[] = {
    {GC_ERR_SUCCESS, "GC_ERR_SUCCESS"},
    {GC_ERR_ERROR, "GC_ERR_ERROR"},
    {GC_ERR_NOT_INITIALIZED, "GC_ERR_NOT_INITIALIZED"},
    {GC_ERR_NOT_IMPLEMENTED, "GC_ERR_NOT_IMPLEMENTED"},
    {GC_ERR_RESOURCE_IN_USE, "GC_ERR_RESOURCE_IN_USE"},
    {GC_ERR_ACCESS_DENIED, "GC_ERR_ACCESS_DENIED"},
    {GC_ERR_INVALID_HANDLE, "GC_ERR_INVALID_HANDLE"},
    {GC_ERR_INVALID_ID, "GC_ERR_INVALID_ID"},
    {GC_ERR_NO_DATA, "GC_ERR_NO_DATA"},
    {GC_ERR_INVALID_PARAMETER, "GC_ERR_INVALID_PARAMETER"},
    {GC_ERR_IO, "GC_ERR_IO"},
    {GC_ERR_TIMEOUT, "GC_ERR_TIMEOUT"},
    {GC_ERR_ABORT, "GC_ERR_ABORT"},
    {GC_ERR_CUSTOM_ID, "GC_ERR_CUSTOM_ID"},
};

// A code outside the table gives an empty text, which GCGetLastError still answers as a valid
// string of size 1.
const char* ErrorText(GC_ERROR code) {
    for (const ErrorName& e : kErrorNames)
        if (e.code == code) return e.name;
    return "";
}

} // namespace

// Hands the status back so that a return statement can record it on the way out. In this file the
// init and close calls use it; the information calls return their errors unrecorded.
GC_ERROR RecordError(GC_ERROR status) {
    Lib_Handle.lastError = status;
    return status;
}

bool LibraryInfo(int32_t command, Text& out) {
    switch (command) {
    case TL_INFO_ID: SetText(out, LibraryFileName()); return true;
    case TL_INFO_VENDOR: SetText(out, "VORNA GmbH."); return true;
    case TL_INFO_MODEL: SetText(out, "qvAPI"); return true;
    case TL_INFO_VERSION:
        // `out` is a reference to the array, so sizeof gives its 256 bytes and not the size of a
        // pointer.
        snprintf(out, sizeof out, "V%u.%u.%u", unsigned(kLibraryVersionMajor), unsigned(kLibraryVersionMinor),
                 unsigned(kLibraryVersionBuild));
        return true;
    case TL_INFO_TLTYPE: SetText(out, "Mixed"); return true;
    case TL_INFO_NAME:
    case TL_INFO_PATHNAME: SetText(out, BaseName(LibraryFileName())); return true;
    case TL_INFO_DISPLAYNAME: SetText(out, "VORNA GmbH. GenICam GenTL Producer"); return true;
    default: return false;
    }
}

const char* LibraryInfoName(int32_t command) {
    // Both bounds guard the table: a negative command or one past the last entry gives an empty
    // text.
    return command >= 0 && command <= TL_INFO_DISPLAYNAME ? kInfoNames[command] : "";
}

} // namespace gentl

using namespace gentl;

// Not counted: a second call without a close between fails, and that failure becomes the last
// error.
GC_API GCInitLib(void) {
    TraceLine trace("GCInitLib");
    if (Lib_Handle.initialised) {
        trace.add(" - Library Interface has already been initialized.\n");
        return RecordError(GC_ERR_RESOURCE_IN_USE);
    }
    Lib_Handle.initialised = true;
    Lib_Handle.lastError = GC_ERR_SUCCESS;
    Lib_Handle.system = nullptr;
    HMODULE module = nullptr;
    GetModuleHandleEx(4, reinterpret_cast<const void*>(&GCInitLib), &module);
    Lib_Handle.module = module;
    trace.add(" - Library Interface initialized.");
    trace.add("\n");
    return RecordError(GC_ERR_SUCCESS);
}

GC_API GCCloseLib(void) {
    TraceLine trace("GCCloseLib");
    if (!Lib_Handle.initialised) {
        trace.add(" - Library Interface is not initialized.\n");
        return RecordError(GC_ERR_NOT_INITIALIZED);
    }
    // Closed while the library still counts as initialised, because CheckEntry refuses calls with
    // -1002 once the flag is cleared.
    if (Lib_Handle.system) TLClose(Lib_Handle.system);
    Lib_Handle.initialised = false;
    trace.add(" - Library Interface closed.\n");
    return RecordError(GC_ERR_SUCCESS);
}

// Needs an initialised library but no open system module. The command is judged before piSize, so
// an unknown command gives GC_ERR_NOT_IMPLEMENTED even when piSize is null.
GC_API GCGetInfo(TL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
    TraceLine trace("GCGetInfo");
    if (!Lib_Handle.initialised) {
        trace.add(" - Error; Library Interface not initiated.\n");
        return GC_ERR_NOT_INITIALIZED;
    }
    if (!piType) {
        trace.add(" - Error; Invalid buffer type pointer.\n");
        return GC_ERR_INVALID_PARAMETER;
    }
    *piType = INFO_DATATYPE_STRING;
    Text text;
    if (!LibraryInfo(iInfoCmd, text)) {
        trace.add(" - TL_INFO_CMD = UNKNOWN TL_INFO_CMD\n");
        return GC_ERR_NOT_IMPLEMENTED;
    }
    trace.add(LibraryInfoName(iInfoCmd));
    if (!piSize) {
        if (pBuffer) trace.add(" - Error; invalid piSize for buffer.\n");
        else trace.drop();
        return GC_ERR_INVALID_PARAMETER;
    }
    // Asked for the type text "Mixed" without a buffer, this sets *piSize to 6; with a buffer and
    // a *piSize of 5 it fails.
    const GC_ERROR status = AnswerText(text, pBuffer, piSize, GC_ERR_INVALID_PARAMETER);
    if (status != GC_ERR_SUCCESS) {
        trace.add(" - Error; buffer for error text too small.\n");
        return status;
    }
    if (pBuffer) trace.addf("; piType = 0x%X; pBuffer = 0x%" PRIXPTR ", piSize = %zu", unsigned(*piType), Address(pBuffer),
                   *piSize);
    trace.add(", Info = ");
    trace.add(text);
    trace.add("\n");
    return GC_ERR_SUCCESS;
}

// Reading the error does not clear it, and the failures of this call are not recorded, so a
// consumer can ask for the size first and then for the text of the same error.
GC_API GCGetLastError(GC_ERROR* piErrorCode, char* sErrText, size_t* piSize) {
    TraceLine trace("GCGetLastError.\n");
    if (!Lib_Handle.initialised) {
        trace.add(" - Error; Library Interface not initiated.\n");
        return GC_ERR_NOT_INITIALIZED;
    }
    if (!piErrorCode || !piSize) {
        trace.drop();
        return GC_ERR_INVALID_PARAMETER;
    }
    *piErrorCode = Lib_Handle.lastError;
    // The code has been stored by now, so it reaches the caller even when the text does not fit:
    // "GC_ERR_IO" needs 10 bytes, and 8 give GC_ERR_INVALID_BUFFER.
    const GC_ERROR status = AnswerText(ErrorText(Lib_Handle.lastError), sErrText, piSize, GC_ERR_INVALID_BUFFER);
    trace.add(status == GC_ERR_SUCCESS ? "\n" : " - Error; buffer too small.\n");
    return status;
}
