// The interface module: the cameras the producer lists under one interface id.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "gentl/gentl_identify.h"
#include "gentl/gentl_info.h"
#include "gentl/gentl_trace.h"
#include "gentl/interface_list.h"
#include "gentl/port_record.h"
#include "w5api/za.h"

namespace gentl {

// Compares the id text exactly, slot by slot, and skips empty slots. The record stays owned by the
// interface's list, so the pointer holds only until DropDevice frees it.
DeviceRecord* FindDevice(InterfaceRecord& iface, const char* id) {
    for (DeviceRecord* device : iface.devices)
        if (device && strcmp(device->id, id) == 0) return device;
    return nullptr;
}

// Leaves the slot that held the record untouched: the caller sets it to null, or the next tree
// walk would read freed memory.
void DropDevice(DeviceRecord* device) {
    // The camera is closed first, because DevClose is given the record itself, which must still be
    // whole with both its ports.
    if (device->camera != kNoCamera) DevClose(device);
    FreePort(device->devicePort);
    FreePort(device->remotePort);
    delete device;
}

namespace {

// A device record as the enumeration finds the camera: not open, identified by its number.
void FillCandidate(DeviceRecord& device, InterfaceRecord& iface, uint32_t number, const char* model) {
    device.parent = &iface;
    // The number in lower-case hexadecimal without a prefix: 4660 becomes "1234". This text is the
    // key by which FindDevice and Listed match a camera with its record, so a change of format
    // would make each known camera look new.
    snprintf(device.id, sizeof device.id, "%x", unsigned(number));
    SetText(device.model, model);
    SetText(device.vendor, "VORNA GmbH");
    // The model is cut to 200 characters so that the number behind it survives: 12 for the vendor,
    // 200, then at most 11 for the bracketed number make 223, which fits the field of 256.
    snprintf(device.displayName, sizeof device.displayName, "VORNA GmbH. %.200s (%x)", model, unsigned(number));
    // The device takes the interface's id text as its type, not the interface's own tlType.
    SetText(device.tlType, iface.id);
    device.accessStatus = DEVICE_ACCESS_STATUS_READWRITE;
    device.deviceNumber = number;
}

bool Listed(const std::vector<DeviceRecord>& candidates, const char* id) {
    return std::any_of(candidates.begin(), candidates.end(),
                       [id](const DeviceRecord& c) { return strcmp(c.id, id) == 0; });
}

// Re-enumerates the cameras: devices no longer found are closed and dropped, the others keep
// their records (an open camera stays open), new ones are added at the end. The list stays
// packed from slot 0, so the count and the indexes of IFGetDeviceID describe the same list.
// True when anything changed.
bool UpdateDevices(InterfaceRecord& iface) {
    // Works in three passes after the enumeration: drop what is gone, close the gaps, append what
    // is new. The candidates are temporary records, so the listed ones keep their addresses, which
    // consumers hold as device handles.
    DWORD count = 0;
    // A count that fails says nothing about the cameras: the list stays as it is.
    if (zaGetNumberDevices("", &count) != 0) return false;
    std::vector<DeviceRecord> candidates;
    // The limit counts the candidates kept, not the cameras looked at, so cameras of other
    // interfaces use up no places.
    for (DWORD j = 0; j < count && candidates.size() < kSlots; ++j) {
        DWORD number = 0;
        // A camera whose number cannot be read gets no candidate and so counts as not found in
        // this pass.
        if (zaGetDevice(j, &number) != 0) continue;
        Text model, interfaceId;
        gentl_identify(number, model, interfaceId);
        TracePrint("\tFound %s camera SN %x on interface %s \n", model, unsigned(number), interfaceId);
        // The enumeration covers the cameras of all interfaces; the id text that gentl_identify
        // gives decides which belong here.
        if (strcmp(interfaceId, iface.id) != 0) continue;
        // The new element is value-initialised: ports and streams are null, the state is zero and
        // the camera is kNoCamera, so FillCandidate sets only what differs.
        DeviceRecord& candidate = candidates.emplace_back();
        FillCandidate(candidate, iface, number, model);
    }

    bool changed = false;
    // Dropped while still in the tree, so that their close finds them.
    for (DeviceRecord*& slot : iface.devices) {
        // Matching is by id text alone; a record that is found again is not refreshed from its
        // candidate.
        if (!slot || Listed(candidates, slot->id)) continue;
        DropDevice(slot);
        slot = nullptr;
        changed = true;
    }
    // Packs in place and keeps the order: A, empty, C becomes A, C, empty. `kept` cannot pass the
    // slot being read, so no unread record is overwritten.
    size_t kept = 0;
    for (DeviceRecord*& slot : iface.devices) {
        DeviceRecord* device = slot;
        // Emptied before the write below, because a record that does not move is written back into
        // this same slot.
        slot = nullptr;
        if (device) iface.devices[kept++] = device;
    }
    for (const DeviceRecord& candidate : candidates) {
        // Also passes over a number that was enumerated twice, as its first candidate is in the
        // list by then.
        if (FindDevice(iface, candidate.id)) continue;
        if (kept == kSlots) break;
        // A plain copy is enough: a candidate has no ports, streams or open camera yet, so no two
        // records share something to free.
        DeviceRecord* device = new (std::nothrow) DeviceRecord(candidate);
        // Out of memory ends the pass with the devices added so far; the rest are still unlisted
        // and are tried again at the next update.
        if (!device) break;
        iface.devices[kept++] = device;
        TracePrint(" - %s interface, device SN %x %s found\n", iface.tlType, unsigned(device->deviceNumber),
                   device->model);
        changed = true;
    }
    return changed;
}

uint32_t DeviceCount(const InterfaceRecord& iface) {
    return uint32_t(std::count_if(iface.devices.begin(), iface.devices.end(), [](auto* d) { return d != nullptr; }));
}

} // namespace

} // namespace gentl

using namespace gentl;

// Checks the handle only, not the initialised flag. The devices go first, while the interface is
// still linked into the system record, so that DevClose can find them by a tree walk.
GC_API IFClose(IF_HANDLE hIface) {
    TraceLine trace("IFClose");
    if (GC_ERROR r = CheckHandle(trace, hIface, ModuleType::Interface, kInterfaceEntry.wrongHandle)) return r;
    auto* iface = static_cast<InterfaceRecord*>(hIface);
    for (DeviceRecord*& device : iface->devices) {
        if (!device) continue;
        DropDevice(device);
        device = nullptr;
    }
    // Unlinked before the record is freed, or the next GetModuleType would step through a dangling
    // pointer.
    for (InterfaceRecord*& slot : Lib_Handle.system->interfaces)
        if (slot == iface) slot = nullptr;
    // The trace line copies the text, so it can still be printed after the record that holds the
    // id is deleted.
    trace.add(iface->id);
    trace.add("\n\n");
    FreePort(iface->port);
    delete iface;
    return GC_ERR_SUCCESS;
}

// A null pBuffer asks for the size alone, so only piType and piSize are required. The text is
// answered straight from the interface record.
GC_API IFGetInfo(IF_HANDLE hIface, INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                 size_t* piSize) {
    TraceLine trace("IFGetInfo ");
    if (GC_ERROR r = CheckEntry(trace, hIface, ModuleType::Interface, kInterfaceEntry)) return r;
    if (!piType || !piSize) {
        trace.add(" - Error; Ivalid input parameter.\n");
        return GC_ERR_INVALID_PARAMETER;
    }
    auto* iface = static_cast<InterfaceRecord*>(hIface);
    const char* text = nullptr;
    switch (iInfoCmd) {
    case INTERFACE_INFO_ID: text = iface->id; trace.add(", iInfoCmd = INTERFACE_INFO_ID, info = "); break;
    case INTERFACE_INFO_DISPLAYNAME:
        text = iface->displayName;
        trace.add(", iInfoCmd = INTERFACE_INFO_DISPLAYNAME, info = ");
        break;
    case INTERFACE_INFO_TLTYPE: text = iface->tlType; trace.add(", iInfoCmd = INTERFACE_INFO_TLTYPE, info = "); break;
    // Leaves *piType as it was, whereas IFGetDeviceInfo sets it to unknown for such a command.
    default: trace.add(" - Error; Unknown INTERFACE_INFO_CMD.\n"); return GC_ERR_NOT_IMPLEMENTED;
    }
    trace.add(text);
    *piType = INFO_DATATYPE_STRING;
    if (AnswerText(text, pBuffer, piSize, GC_ERR_INVALID_PARAMETER) != GC_ERR_SUCCESS) {
        trace.add(" - Error; buffer for too small.\n");
        return GC_ERR_INVALID_PARAMETER;
    }
    // With a buffer the whole line is rewritten, so the head, command name and text gathered so
    // far appear only for size queries and errors.
    if (pBuffer) trace.replace(" - pBuffer = 0x%" PRIXPTR ", piSize = %zu", Address(pBuffer), *piSize);
    trace.add("\n");
    return GC_ERR_SUCCESS;
}

// The enumeration runs in the caller's thread and the timeout is not used. A failed camera count
// is answered as success with no change. Handles of devices dropped here are no longer valid
// afterwards.
GC_API IFUpdateDeviceList(IF_HANDLE hIface, bool8_t* pbChanged, uint64_t /*iTimeout*/) {
    TraceLine trace("IFUpdateDeviceList ");
    if (GC_ERROR r = CheckEntry(trace, hIface, ModuleType::Interface, kInterfaceEntry)) return r;
    const bool changed = UpdateDevices(*static_cast<InterfaceRecord*>(hIface));
    if (pbChanged) *pbChanged = changed ? 1 : 0;
    trace.add("\n");
    return GC_ERR_SUCCESS;
}

// Counts the list as it stands and looks for no cameras itself; IFUpdateDeviceList does that.
GC_API IFGetNumDevices(IF_HANDLE hIface, uint32_t* piNumDevices) {
    TraceLine trace("IFGetNumDevices ");
    if (GC_ERROR r = CheckEntry(trace, hIface, ModuleType::Interface, kInterfaceEntry)) return r;
    if (!piNumDevices) {
        trace.add(" - Error; Ivalid pointer to data.\n");
        return GC_ERR_INVALID_PARAMETER;
    }
    *piNumDevices = DeviceCount(*static_cast<InterfaceRecord*>(hIface));
    trace.replace("IFGetNumDevices - piNumDevices = %u.\n", unsigned(*piNumDevices));
    return GC_ERR_SUCCESS;
}

GC_API IFGetDeviceID(IF_HANDLE hIface, uint32_t iIndex, char* sDeviceID, size_t* piSize) {
    TraceLine trace("IFGetDeviceID ");
    if (GC_ERROR r = CheckEntry(trace, hIface, ModuleType::Interface, kInterfaceEntry)) return r;
    if (!piSize) {
        trace.add(" - Error; Ivalid input parameter.\n");
        return GC_ERR_INVALID_PARAMETER;
    }
    auto* iface = static_cast<InterfaceRecord*>(hIface);
    // The index is the slot number, which works because UpdateDevices keeps the list packed. The
    // bound is tested first, so an index of 256 or more does not read past the array.
    const DeviceRecord* device = iIndex < kSlots ? iface->devices[iIndex] : nullptr;
    if (!device) {
        *piSize = 0;
        trace.add(" - Error; Ivalid iIndex.\n");
        return GC_ERR_INVALID_PARAMETER;
    }
    if (AnswerText(device->id, sDeviceID, piSize, GC_ERR_INVALID_PARAMETER) != GC_ERR_SUCCESS) {
        trace.add(" - Error; buffer too small.\n");
        return GC_ERR_INVALID_PARAMETER;
    }
    if (sDeviceID) {
        trace.replace("IFGetDeviceID - iIndex = %u, sDeviceID = 0x%" PRIXPTR ", piSize = %zu", unsigned(iIndex),
                      Address(sDeviceID), *piSize);
        trace.add(", info = ");
        trace.add(device->id);
    }
    trace.add("\n");
    return GC_ERR_SUCCESS;
}

// Answers from the listed record, without opening the camera. A buffer that is too small gives
// GC_ERR_INVALID_BUFFER here, where IFGetInfo and IFGetDeviceID give GC_ERR_INVALID_PARAMETER.
GC_API IFGetDeviceInfo(IF_HANDLE hIface, const char* sDeviceID, DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                       void* pBuffer, size_t* piSize) {
    TraceLine trace("IFGetDeviceInfo");
    // Traced as an address, not as text, because the pointer has not been checked for null yet.
    trace.addf(" - sDeviceID = 0x%" PRIXPTR ", ", Address(sDeviceID));
    if (GC_ERROR r = CheckEntry(trace, hIface, ModuleType::Interface, kInterfaceEntry)) return r;
    if (!piType || !piSize || !sDeviceID) {
        trace.add(" - Error; Ivalid input parameter.\n");
        return GC_ERR_INVALID_PARAMETER;
    }
    const DeviceRecord* device = FindDevice(*static_cast<InterfaceRecord*>(hIface), sDeviceID);
    if (!device) {
        trace.add(" - Error; Ivalid Device ID.\n");
        return GC_ERR_INVALID_ID;
    }
    const char* text = nullptr;
    switch (iInfoCmd) {
    case DEVICE_INFO_ID: text = device->id; trace.add(", iInfoCmd = DEVICE_INFO_ID, info = "); break;
    case DEVICE_INFO_VENDOR: text = device->vendor; trace.add(", iInfoCmd = DEVICE_INFO_VENDOR, info = "); break;
    case DEVICE_INFO_MODEL: text = device->model; trace.add(", iInfoCmd = DEVICE_INFO_MODEL, info = "); break;
    case DEVICE_INFO_TLTYPE: text = device->tlType; trace.add(", iInfoCmd = DEVICE_INFO_TLTYPE, info = "); break;
    case DEVICE_INFO_DISPLAYNAME:
        text = device->displayName;
        trace.add(", iInfoCmd = DEVICE_INFO_DISPLAYNAME, info = ");
        break;
    case DEVICE_INFO_ACCESS_STATUS: {
        *piType = INFO_DATATYPE_INT32;
        const int32_t status = device->accessStatus;
        // The one answer that is not a text: 4 bytes without a terminator, so a *piSize of 3 with
        // a buffer fails.
        if (AnswerValue(&status, sizeof status, pBuffer, piSize, GC_ERR_INVALID_BUFFER) != GC_ERR_SUCCESS) {
            trace.replace(" - Error, invalid buffer size\n");
            return GC_ERR_INVALID_BUFFER;
        }
        if (pBuffer) {
            // This answer's line is written twice, the second time ended.
            trace.replace(" - sDeviceID = 0x%" PRIXPTR ", pBuffer = 0x%" PRIXPTR
                          ", piSize = %zu, iInfoCmd = DEVICE_INFO_ACCESS_STATUS, info = %i",
                          Address(sDeviceID), Address(pBuffer), *piSize, int(status));
            trace.print();
        }
        trace.add("\n");
        return GC_ERR_SUCCESS;
    }
    default:
        *piType = INFO_DATATYPE_UNKNOWN;
        trace.drop(); // an unknown command leaves no line
        return GC_ERR_NOT_IMPLEMENTED;
    }
    trace.add(text);
    *piType = INFO_DATATYPE_STRING;
    if (AnswerText(text, pBuffer, piSize, GC_ERR_INVALID_BUFFER) != GC_ERR_SUCCESS) {
        trace.replace(" - Error, invalid buffer size");
        return GC_ERR_INVALID_BUFFER;
    }
    if (pBuffer) trace.replace(" - sDeviceID = 0x%" PRIXPTR ", pBUffer = %s, piSize = %zu", Address(sDeviceID), text, *piSize);
    trace.add("\n");
    return GC_ERR_SUCCESS;
}
