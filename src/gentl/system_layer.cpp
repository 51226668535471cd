// The system module: one per process, offering the four interfaces.
#include <cstring>
#include <new>

#include "gentl/gentl_info.h"
#include "gentl/gentl_trace.h"
#include "gentl/interface_list.h"
#include "gentl/library_info.h"
#include "gentl/port_record.h"

namespace gentl {

namespace {

struct InterfaceRow {
    const char* id;
    const char* displayName;
};
// A row's position is the index callers pass to TLGetInterfaceID, so reordering the rows renumbers
// the interfaces. With fewer rows than kInterfaceCount the remaining ids would be null, and the
// strcmp loops below would read through them.
constexpr InterfaceRow kInterfaces[kInterfaceCount] = {
    {"IIDC", "IEEE 1394 FireWire interface technology"},
    {"UVC", "USB interface technology"},
    {"Custom", "Custom interface technology"},
    {"USB3", "USB3 interface technology"},
};

} // namespace

// Gives a pointer into the constant table, which nobody frees, or null past its end;
// TLGetInterfaceID turns that null into an error code.
const char* InterfaceId(uint32_t index) {
    return index < kInterfaceCount ? kInterfaces[index].id : nullptr;
}

// The match is exact and case-sensitive, so "uvc" is not found. The id must not be null, which
// TLOpenInterface checks first.
bool IsInterfaceId(const char* id) {
    for (const InterfaceRow& row : kInterfaces)
        if (strcmp(row.id, id) == 0) return true;
    return false;
}

// The result is never null as long as id is not: an unknown command or an unlisted id yields an
// empty string. The id and type commands hand back the caller's own pointer without consulting the
// table, so that result lives only as long as the argument.
const char* InterfaceInfoText(const char* id, int32_t command) {
    switch (command) {
    case INTERFACE_INFO_ID:
    case INTERFACE_INFO_TLTYPE: return id;
    case INTERFACE_INFO_DISPLAYNAME:
        for (const InterfaceRow& row : kInterfaces)
            if (strcmp(row.id, id) == 0) return row.displayName;
        return "";
    default: return "";
    }
}

} // namespace gentl

using namespace gentl;

GC_API TLOpen(TL_HANDLE* phSystem) {
    TraceLine trace("TLOpen");
    if (!Lib_Handle.initialised) {
        trace.add(" - Error; Library Interface not initiated.\n");
        return GC_ERR_NOT_INITIALIZED;
    }
    // A second open fails but still hands out the existing handle. This test precedes the null
    // check, so a null phSystem on an open system reports the resource in use, not an invalid
    // handle.
    if (Lib_Handle.system) {
        if (phSystem) *phSystem = Lib_Handle.system;
        trace.add(" - System Interface has already been opened.\n");
        return GC_ERR_RESOURCE_IN_USE;
    }
    if (!phSystem) {
        trace.add(" - System module handle is null.\n");
        return GC_ERR_INVALID_HANDLE;
    }
    // The nothrow form turns exhausted memory into an error code instead of an exception leaving
    // the exported function.
    SystemRecord* system = new (std::nothrow) SystemRecord{};
    if (!system) return GC_ERR_ERROR;
    system->port = NewModulePort(system, {"TLSystem", "VORNA GmbH.", "TLSystem", "Mixed", "TLSystem"}, kSystemXml,
                                 "KELLMARN_GenTL_System.xml");
    if (!system->port) {
        delete system;
        return GC_ERR_ERROR;
    }
    // The record is published only once its port exists, so a failed open leaves both the global
    // pointer and the caller's handle untouched.
    Lib_Handle.system = system;
    *phSystem = system;
    trace.add("\n");
    return GC_ERR_SUCCESS;
}

GC_API TLClose(TL_HANDLE hSystem) {
    TraceLine trace("TLClose");
    // The check's result doubles as the condition: a nonzero code goes straight back to the
    // caller, and only zero lets the function go on.
    if (GC_ERROR r = CheckEntry(trace, hSystem, ModuleType::System, kSystemEntry)) return r;
    SystemRecord* system = Lib_Handle.system;
    // Open interfaces are closed first, while the system record that lists them is still alive and
    // reachable through Lib_Handle. Empty slots are null and skipped.
    for (InterfaceRecord* iface : system->interfaces)
        if (iface) IFClose(iface);
    // The global pointer is cleared before the memory goes, so it never refers to a deleted
    // record, and a later TLOpen builds a new one.
    Lib_Handle.system = nullptr;
    FreePort(system->port);
    delete system;
    trace.add("\n");
    return GC_ERR_SUCCESS;
}

// The type and size pointers are required, while a null pBuffer is let through to AnswerText.
GC_API TLGetInfo(TL_HANDLE hSystem, TL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
    TraceLine trace("TLGetInfo");
    if (GC_ERROR r = CheckEntry(trace, hSystem, ModuleType::System, kSystemEntry)) return r;
    if (!piType || !piSize) {
        trace.add(" - Error; Ivalid input parameters.\n");
        return GC_ERR_INVALID_PARAMETER;
    }
    Text text;
    if (!LibraryInfo(iInfoCmd, text)) {
        trace.add(" - ERROR UNKNOWN TL_INFO_CMD");
        return GC_ERR_NOT_IMPLEMENTED;
    }
    trace.add(LibraryInfoName(iInfoCmd));
    *piType = INFO_DATATYPE_STRING;
    // Whatever AnswerText fails with is reported as an invalid parameter. The type has already
    // been written by then, so the caller sees it even on this failure.
    if (AnswerText(text, pBuffer, piSize, GC_ERR_INVALID_PARAMETER) != GC_ERR_SUCCESS) {
        trace.add(" - Error; buffer too small.\n");
        return GC_ERR_INVALID_PARAMETER;
    }
    if (pBuffer) {
        trace.addf("; piType = 0x%X; pBuffer = 0x%" PRIXPTR ", piSize = %zu", unsigned(*piType), Address(pBuffer),
                   *piSize);
        trace.add(", Info = ");
        trace.add(text);
    }
    trace.add("\n");
    return GC_ERR_SUCCESS;
}

// The interface table is fixed at build time, so there is nothing to search for and the timeout is
// unused. A successful call reports a change whenever pbChanged is given.
GC_API TLUpdateInterfaceList(TL_HANDLE hSystem, bool8_t* pbChanged, uint64_t /*iTimeout*/) {
    TraceLine trace("TLUpdateInterfaceList");
    if (GC_ERROR r = CheckEntry(trace, hSystem, ModuleType::System, kSystemEntry)) return r;
    if (pbChanged) *pbChanged = 1;
    trace.add("\n");
    return GC_ERR_SUCCESS;
}

GC_API TLGetNumInterfaces(TL_HANDLE hSystem, uint32_t* piNumIfaces) {
    TraceLine trace("TLGetNumInterfaces");
    if (GC_ERROR r = CheckEntry(trace, hSystem, ModuleType::System, kSystemEntry)) return r;
    if (!piNumIfaces) {
        trace.add(" - Error; Ivalid pointer to data.\n");
        return GC_ERR_INVALID_PARAMETER;
    }
    *piNumIfaces = kInterfaceCount;
    trace.replace(" - available interfaces : %i.\n", int(kInterfaceCount));
    return GC_ERR_SUCCESS;
}

GC_API TLGetInterfaceID(TL_HANDLE hSystem, uint32_t iIndex, char* sIfaceID, size_t* piSize) {
    TraceLine trace("TLGetInterfaceID");
    if (GC_ERROR r = CheckEntry(trace, hSystem, ModuleType::System, kSystemEntry)) return r;
    if (!piSize) {
        trace.add(" - Error; Ivalid buffer size pointer.\n");
        return GC_ERR_INVALID_PARAMETER;
    }
    // Indexes count from 0, so index 1 yields "UVC".
    const char* id = InterfaceId(iIndex);
    if (!id) {
        trace.add(" - Error; Unknown interface.\n");
        return GC_ERR_INVALID_PARAMETER;
    }
    if (AnswerText(id, sIfaceID, piSize, GC_ERR_INVALID_PARAMETER) != GC_ERR_SUCCESS) {
        trace.add(" - Error; buffer for too small.\n");
        return GC_ERR_INVALID_PARAMETER;
    }
    if (sIfaceID)
        trace.addf("- index = %u; sIfaceID = 0x%" PRIXPTR ", piSize = %zu, info = %s\n", unsigned(iIndex),
                   Address(sIfaceID), *piSize, id);
    trace.add("\n");
    return GC_ERR_SUCCESS;
}

// An unknown command is not an error here: it is answered with an empty string, as
// InterfaceInfoText supplies one.
GC_API TLGetInterfaceInfo(TL_HANDLE hSystem, const char* sIfaceID, INTERFACE_INFO_CMD iInfoCmd,
                          INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
    TraceLine trace("TLGetInterfaceInfo");
    if (GC_ERROR r = CheckEntry(trace, hSystem, ModuleType::System, kSystemEntry)) return r;
    if (!sIfaceID || !piType || !piSize) {
        trace.add(" - Error; Ivalid input parameter.\n");
        return GC_ERR_INVALID_PARAMETER;
    }
    // The names are indexed by the command's value, so their order must follow the enumeration
    // from 0 up to INTERFACE_INFO_TLTYPE.
    static constexpr const char* kNames[] = {" - INTERFACE_INFO_ID", " - INTERFACE_INFO_DISPLAYNAME",
                                             " - INTERFACE_INFO_TLTYPE"};
    // The range test only guards the array access; commands outside it go on without a name in the
    // trace.
    if (iInfoCmd >= 0 && iInfoCmd <= INTERFACE_INFO_TLTYPE) trace.add(kNames[iInfoCmd]);
    const char* text = InterfaceInfoText(sIfaceID, iInfoCmd);
    *piType = INFO_DATATYPE_STRING;
    if (AnswerText(text, pBuffer, piSize, GC_ERR_INVALID_PARAMETER) != GC_ERR_SUCCESS) {
        trace.add(" - Error; buffer for error text too small.\n");
        return GC_ERR_INVALID_PARAMETER;
    }
    trace.addf("; sIfaceID = %.64s; info = %s\n", sIfaceID, text);
    return GC_ERR_SUCCESS;
}

GC_API TLOpenInterface(TL_HANDLE hSystem, const char* sIfaceID, IF_HANDLE* phIface) {
    TraceLine trace("TLOpenInterface ");
    if (GC_ERROR r = CheckHandle(trace, hSystem, ModuleType::System, kSystemEntry.wrongHandle)) return r;
    if (!sIfaceID) {
        trace.add(" - Error; Ivalid sIfaceID.\n");
        return GC_ERR_INVALID_PARAMETER;
    }
    if (!IsInterfaceId(sIfaceID)) {
        trace.add(" - Error; Ivalid sIfaceID.\n");
        return GC_ERR_INVALID_ID;
    }
    if (!phIface) {
        trace.add(" - Error; Ivalid IF_HANDLE.\n");
        return GC_ERR_INVALID_PARAMETER;
    }
    SystemRecord* system = Lib_Handle.system;
    InterfaceRecord** freeSlot = nullptr;
    // The scan goes on after a free slot is found, because the same interface may sit further
    // back: with an empty slot 0 and "UVC" in slot 1, opening "UVC" must still be refused. The
    // slot is taken by reference so that freeSlot points into the list itself.
    for (InterfaceRecord*& slot : system->interfaces) {
        if (slot && strcmp(slot->id, sIfaceID) == 0) {
            trace.add(" - Error; Interface already opened.\n");
            return GC_ERR_RESOURCE_IN_USE;
        }
        if (!slot && !freeSlot) freeSlot = &slot;
    }
    if (!freeSlot) {
        trace.add(" - Error; No more space in the Interface list.\n");
        return GC_ERR_RESOURCE_IN_USE;
    }
    InterfaceRecord* iface = new (std::nothrow) InterfaceRecord{};
    if (!iface) return GC_ERR_ERROR;
    const INTERFACE_INFO_CMD commands[] = {INTERFACE_INFO_ID, INTERFACE_INFO_DISPLAYNAME, INTERFACE_INFO_TLTYPE};
    Text* fields[] = {&iface->id, &iface->displayName, &iface->tlType};
    // The two arrays run in parallel, command i filling field i. The size is set anew for each
    // call because it is passed by pointer and may come back changed.
    for (int i = 0; i < 3; ++i) {
        INFO_DATATYPE type = 0;
        size_t size = kTextSize;
        TLGetInterfaceInfo(hSystem, sIfaceID, commands[i], &type, *fields[i], &size);
    }
    // The port is made before the slot is filled, so on failure deleting the record is enough and
    // the system's list needs no repair.
    iface->port = NewModulePort(iface, {"TLInterface", "VORNA GmbH.", "TLInterface", "Custom", "TLInterface"},
                                kInterfaceXml, "kellmarn_GenTL_Interface.xml");
    if (!iface->port) {
        delete iface;
        return GC_ERR_ERROR;
    }
    *freeSlot = iface;
    *phIface = iface;
    trace.add("\n");
    return GC_ERR_SUCCESS;
}
