// Ports: the URL and port information of every module, the descriptions served from memory
// and the register banks of the producer's own modules.
#include <cstring>

#include "gentl/gentl_info.h"
#include "gentl/gentl_trace.h"
#include "gentl/interface_list.h"
#include "gentl/remote_registers.h"

namespace gentl {

namespace {

// The port a handle reaches: its module's own, the remote port itself, none for a buffer,
// an event, a device that is not open or an address outside the tree.
PortRecord* PortOf(const void* handle, ModuleType type) {
    switch (type) {
    case ModuleType::System: return static_cast<const SystemRecord*>(handle)->port;
    case ModuleType::Interface: return static_cast<const InterfaceRecord*>(handle)->port;
    case ModuleType::Device: return static_cast<const DeviceRecord*>(handle)->devicePort;
    case ModuleType::RemotePort: return static_cast<PortRecord*>(const_cast<void*>(handle));
    case ModuleType::Stream: return static_cast<const StreamRecord*>(handle)->port;
    default: return nullptr;
    }
}

const char* const kModuleNames[] = {"SYSTEM_MODULE\n", "INTERFACE_MODULE\n", "DEVICE_MODULE\n", "PORT_MODULE\n",
                                    "STREAM_MODULE\n", "BUFFER_MODULE\n"};
const char* ModuleName(ModuleType type) {
    const int i = int(type) - 1;
    return i >= 0 && i < int(std::size(kModuleNames)) ? kModuleNames[i] : "ERROR UNKNOWN_MODULE\n";
}

// The number of an interface id text: its index among the four, 0 for any other text.
int32_t getInterfaceType(const char* id) {
    for (uint32_t i = 0; i < kInterfaceCount; ++i)
        if (strcmp(InterfaceId(i), id) == 0) return int32_t(i);
    return 0;
}

// A read at the address the URL publishes returns the description, as far as *size holds
// it, as text: a zero byte ends it and the rest is zero-filled.
bool ReadXml(const PortRecord& port, uint64_t address, void* buffer, size_t* size) {
    if (!port.xml || address != uint64_t(reinterpret_cast<uintptr_t>(port.xml))) return false;
    const size_t n = *size < port.xmlLength ? *size : port.xmlLength;
    const size_t text = strnlen(port.xml, n);
    memcpy(buffer, port.xml, text);
    memset(static_cast<char*>(buffer) + text, 0, n - text);
    *size = n;
    return true;
}

// An int32 register value; the caller's buffer must hold it.
GC_ERROR ReadInt(int32_t value, void* buffer, size_t* size) {
    return AnswerValue(&value, sizeof value, buffer, size, GC_ERR_INVALID_PARAMETER);
}

// The int32 a write stores.
GC_ERROR WrittenInt(const void* buffer, size_t* size, int32_t* value) {
    if (*size < sizeof *value) return GC_ERR_INVALID_PARAMETER;
    memcpy(value, buffer, sizeof *value);
    *size = sizeof *value;
    return GC_ERR_SUCCESS;
}

GC_ERROR ReadSystem(SystemRecord& system, uint64_t address, void* buffer, size_t* size) {
    INFO_DATATYPE type = 0;
    static constexpr TL_INFO_CMD kTexts[] = {TL_INFO_VENDOR, TL_INFO_MODEL, TL_INFO_ID, TL_INFO_VERSION,
                                             TL_INFO_PATHNAME};
    switch (address) {
    case 0: return ReadInt(getInterfaceType(system.port->tlType), buffer, size);
    case 1:
    case 2:
    case 3:
    case 4:
    case 5: TLGetInfo(&system, kTexts[address - 1], &type, buffer, size); return GC_ERR_SUCCESS;
    case 6: return ReadInt(1, buffer, size);
    case 7: return ReadInt(2, buffer, size);
    case 9: return ReadInt(system.interfaceSelector, buffer, size);
    case 10: TLGetInterfaceID(&system, uint32_t(system.interfaceSelector), static_cast<char*>(buffer), size);
        return GC_ERR_SUCCESS;
    default: TracePrint("System Module Read Port: default\n"); return GC_ERR_SUCCESS;
    }
}

GC_ERROR WriteSystem(SystemRecord& system, uint64_t address, const void* buffer, size_t* size) {
    switch (address) {
    case 8: TLUpdateInterfaceList(&system, nullptr, 0); return GC_ERR_SUCCESS;
    case 9: return WrittenInt(buffer, size, &system.interfaceSelector);
    default: return GC_ERR_SUCCESS;
    }
}

// The device the interface's selector names, or null.
const DeviceRecord* SelectedDevice(const InterfaceRecord& iface) {
    const int32_t selector = iface.deviceSelector;
    return selector >= 0 && size_t(selector) < kSlots ? iface.devices[size_t(selector)] : nullptr;
}

GC_ERROR ReadInterface(InterfaceRecord& iface, uint64_t address, void* buffer, size_t* size) {
    INFO_DATATYPE type = 0;
    const DeviceRecord* selected = SelectedDevice(iface);
    switch (address) {
    case 0x00: IFGetInfo(&iface, INTERFACE_INFO_ID, &type, buffer, size); return GC_ERR_SUCCESS;
    case 0x40: return ReadInt(getInterfaceType(selected ? selected->tlType : iface.id), buffer, size);
    case 0x44: return ReadInt(1, buffer, size);
    case 0x48: return ReadInt(iface.deviceSelector, buffer, size);
    case 0x4C:
        IFGetDeviceID(&iface, uint32_t(iface.deviceSelector), static_cast<char*>(buffer), size);
        return GC_ERR_SUCCESS;
    case 0x8C:
    case 0xAC:
        if (selected)
            IFGetDeviceInfo(&iface, selected->id, address == 0x8C ? DEVICE_INFO_VENDOR : DEVICE_INFO_MODEL, &type,
                            buffer, size);
        return GC_ERR_SUCCESS;
    case 0xCC: return ReadInt(1, buffer, size);
    case 0xD0: {
        uint32_t count = 0;
        IFGetNumDevices(&iface, &count);
        return ReadInt(count ? int32_t(count - 1) : 0, buffer, size);
    }
    default: TracePrint("Interface Module Read Port: Wrong Address!!!"); return GC_ERR_SUCCESS;
    }
}

GC_ERROR WriteInterface(InterfaceRecord& iface, uint64_t address, const void* buffer, size_t* size) {
    switch (address) {
    case 0x44: IFUpdateDeviceList(&iface, nullptr, 0); return GC_ERR_SUCCESS;
    case 0x48: return WrittenInt(buffer, size, &iface.deviceSelector);
    default: return GC_ERR_SUCCESS;
    }
}

GC_ERROR ReadDevice(DeviceRecord& device, uint64_t address, void* buffer, size_t* size) {
    INFO_DATATYPE type = 0;
    static constexpr DEVICE_INFO_CMD kTexts[] = {DEVICE_INFO_ID, DEVICE_INFO_VENDOR, DEVICE_INFO_MODEL,
                                                 DEVICE_INFO_TLTYPE};
    switch (address) {
    case 0:
    case 1:
    case 2:
    case 3: DevGetInfo(&device, kTexts[address], &type, buffer, size); return GC_ERR_SUCCESS;
    case 4: return ReadInt(device.streamSelector, buffer, size);
    case 5:
        DevGetDataStreamID(&device, uint32_t(device.streamSelector), static_cast<char*>(buffer), size);
        return GC_ERR_SUCCESS;
    default: TracePrint("\n"); return GC_ERR_SUCCESS;
    }
}

GC_ERROR WriteDevice(DeviceRecord& device, uint64_t address, const void* buffer, size_t* size) {
    return address == 4 ? WrittenInt(buffer, size, &device.streamSelector) : GC_ERR_SUCCESS;
}

GC_ERROR ReadStream(StreamRecord& stream, uint64_t address, void* buffer, size_t* size) {
    INFO_DATATYPE type = 0;
    switch (address) {
    case 0: DSGetInfo(&stream, STREAM_INFO_ID, &type, buffer, size); return GC_ERR_SUCCESS;
    case 1: {
        size_t announced = 0, length = sizeof announced;
        DSGetInfo(&stream, STREAM_INFO_NUM_ANNOUNCED, &type, &announced, &length);
        return ReadInt(int32_t(announced), buffer, size);
    }
    case 2: return ReadInt(0, buffer, size);
    case 3: return ReadInt(1, buffer, size);
    case 4: return ReadInt(getInterfaceType(stream.port->tlType), buffer, size);
    default: return GC_ERR_SUCCESS;
    }
}

// The open device behind a remote-device port, and what its register calls answer.
DeviceRecord& RemoteDevice(const PortRecord& port) {
    return *static_cast<DeviceRecord*>(port.owner);
}
GC_ERROR RemoteStatus(int32_t status) {
    return status == 0 ? GC_ERR_SUCCESS : GC_ERR_ERROR;
}

// A buffer's port reads four zero bytes.
GC_ERROR ReadBuffer(void* buffer, size_t* size) {
    return ReadInt(0, buffer, size);
}

} // namespace

} // namespace gentl

using namespace gentl;

GC_API GCGetNumPortURLs(PORT_HANDLE hPort, uint32_t* piNumURLs) {
    TraceLine trace("GCGetNumPortURLs");
    if (!Lib_Handle.initialised || !Lib_Handle.system) {
        trace.add(" - Error; Library Interface not initiated.\n");
        return GC_ERR_NOT_INITIALIZED;
    }
    if (!hPort || !piNumURLs) {
        trace.add(" - Error; Invalid input parameter.\n");
        return RecordError(GC_ERR_INVALID_HANDLE);
    }
    *piNumURLs = 1;
    trace.add("\n");
    return GC_ERR_SUCCESS;
}

GC_API GCGetPortURLInfo(PORT_HANDLE hPort, uint32_t iURLIndex, URL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                        void* pBuffer, size_t* piSize) {
    TraceLine trace("GCGetPortURLInfo ");
    if (!Lib_Handle.initialised) {
        trace.add(" - Error; Library Interface not initiated.\n");
        return GC_ERR_NOT_INITIALIZED;
    }
    if (iURLIndex != 0 || !piType || !piSize) {
        trace.add(" - ERROR, Invalid input parameters...\n");
        return RecordError(GC_ERR_INVALID_PARAMETER);
    }
    const ModuleType type = GetModuleType(hPort);
    trace.add(ModuleName(type));
    const PortRecord* port = PortOf(hPort, type);
    if (!port) return GC_ERR_NOT_IMPLEMENTED;
    GC_ERROR status = GC_ERR_SUCCESS;
    if (iInfoCmd == URL_INFO_URL) {
        *piType = INFO_DATATYPE_STRING;
        status = AnswerText(port->url, pBuffer, piSize, GC_ERR_ERROR);
        if (status == GC_ERR_SUCCESS) trace.addf(" - URL_INFO_URL, size %zu, value %s\n", *piSize, port->url);
    } else {
        const int32_t values[] = {port->schemaMajor, port->schemaMinor, port->fileMajor, port->fileMinor,
                                  port->fileSubminor};
        if (iInfoCmd < URL_INFO_SCHEMA_VER_MAJOR || iInfoCmd > URL_INFO_FILE_VER_SUBMINOR)
            return GC_ERR_NOT_IMPLEMENTED;
        *piType = INFO_DATATYPE_INT32;
        status = AnswerValue(&values[iInfoCmd - 1], sizeof(int32_t), pBuffer, piSize, GC_ERR_ERROR);
    }
    trace.add(status == GC_ERR_SUCCESS ? "\n" : " - ERROR, Buffer too small...\n");
    return status;
}

GC_API GCGetPortURL(PORT_HANDLE hPort, char* sURL, size_t* piSize) {
    TraceLine trace("GCGetPortURL ");
    if (!piSize) {
        trace.add("- ERROR, Invalid input parameters...\n");
        return GC_ERR_INVALID_PARAMETER;
    }
    if (!Lib_Handle.initialised) {
        trace.add(" - Error; Library Interface not initiated.\n");
        return GC_ERR_NOT_INITIALIZED;
    }
    const ModuleType type = GetModuleType(hPort);
    const PortRecord* port = PortOf(hPort, type);
    if (!port) {
        trace.add(" ERROR UNKNOWN_MODULE - \n");
        return GC_ERR_NOT_IMPLEMENTED;
    }
    if (!sURL) {
        // The size this older call has always reported: one more than the text needs.
        *piSize = strlen(port->url) + 2;
        trace.addf("size %zu\n", *piSize);
        return GC_ERR_SUCCESS;
    }
    const GC_ERROR status = AnswerText(port->url, sURL, piSize, GC_ERR_INVALID_BUFFER);
    trace.add(status == GC_ERR_SUCCESS ? port->url : "");
    trace.add("\n");
    return status;
}

GC_API GCGetPortInfo(PORT_HANDLE hPort, PORT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                     size_t* piSize) {
    TraceLine trace("GCGetPortInfo ");
    if (!Lib_Handle.initialised) {
        trace.add(" - Error; Library Interface not initiated.\n");
        return GC_ERR_NOT_INITIALIZED;
    }
    if (!piType || !piSize) {
        trace.add(" - Error, invalid input parameters.\n");
        return RecordError(GC_ERR_INVALID_PARAMETER);
    }
    const ModuleType type = GetModuleType(hPort);
    const PortRecord* port = PortOf(hPort, type);
    if (!port) {
        trace.add(type == ModuleType::Buffer ? " - Buffer Module Port (no supported)" : " - Invalid port type");
        return GC_ERR_NOT_IMPLEMENTED;
    }
    const char* texts[] = {port->id, port->vendor, port->model, port->tlType, port->module};
    const bool8_t flags[] = {port->littleEndian, port->bigEndian, port->accessRead,
                             port->accessWrite,  port->accessNA,  port->accessNI};
    if (iInfoCmd >= PORT_INFO_ID && iInfoCmd <= PORT_INFO_MODULE) {
        *piType = INFO_DATATYPE_STRING;
        return AnswerText(texts[iInfoCmd], pBuffer, piSize, GC_ERR_INVALID_BUFFER);
    }
    if (iInfoCmd >= PORT_INFO_LITTLE_ENDIAN && iInfoCmd <= PORT_INFO_ACCESS_NI) {
        *piType = INFO_DATATYPE_BOOL8;
        return AnswerValue(&flags[iInfoCmd - PORT_INFO_LITTLE_ENDIAN], 1, pBuffer, piSize, GC_ERR_ERROR);
    }
    if (iInfoCmd == PORT_INFO_VERSION || iInfoCmd == PORT_INFO_PORTNAME) {
        *piType = INFO_DATATYPE_STRING;
        return AnswerText(iInfoCmd == PORT_INFO_VERSION ? port->version : port->portName, pBuffer, piSize,
                          GC_ERR_INVALID_BUFFER);
    }
    trace.add(" - Error unknown PORT_INFO_CMD\n.");
    return GC_ERR_INVALID_PARAMETER;
}

GC_API GCReadPortStacked(PORT_HANDLE /*hPort*/, PORT_REGISTER_STACK_ENTRY* /*pEntries*/, size_t* /*piNumEntries*/) {
    TraceLine trace("GCReadPortStacked\n");
    return GC_ERR_NOT_IMPLEMENTED;
}

GC_API GCWritePortStacked(PORT_HANDLE /*hPort*/, PORT_REGISTER_STACK_ENTRY* /*pEntries*/, size_t* /*piNumEntries*/) {
    TraceLine trace("GCWritePortStacked\n");
    return GC_ERR_NOT_IMPLEMENTED;
}

GC_API GCReadPort(PORT_HANDLE hPort, uint64_t iAddress, void* pBuffer, size_t* piSize) {
    TraceLine trace("GCReadPort ");
    if (!piSize || !pBuffer) {
        trace.add(" - Error, invalid input parameters.\n");
        return GC_ERR_INVALID_PARAMETER;
    }
    const ModuleType type = GetModuleType(hPort);
    if (type == ModuleType::Buffer) {
        trace.add(" - Buffer Module.\n");
        return ReadBuffer(pBuffer, piSize);
    }
    const PortRecord* port = PortOf(hPort, type);
    if (!port) {
        trace.add(" - ERROR: Invalid module type.\n");
        return GC_ERR_INVALID_HANDLE;
    }
    if (ReadXml(*port, iAddress, pBuffer, piSize)) return GC_ERR_SUCCESS;
    switch (type) {
    case ModuleType::System:
        trace.add(" - System Module.\n");
        return ReadSystem(*static_cast<SystemRecord*>(hPort), iAddress, pBuffer, piSize);
    case ModuleType::Interface:
        trace.add(" - Interface Module.\n");
        return ReadInterface(*static_cast<InterfaceRecord*>(hPort), iAddress, pBuffer, piSize);
    case ModuleType::Device:
        trace.add(" - Device Module.\n");
        return ReadDevice(*static_cast<DeviceRecord*>(hPort), iAddress, pBuffer, piSize);
    case ModuleType::Stream:
        trace.add(" - Stream Module.\n");
        return ReadStream(*static_cast<StreamRecord*>(hPort), iAddress, pBuffer, piSize);
    case ModuleType::RemotePort:
        trace.add(" - Remote Device Port.\n");
        return RemoteStatus(gentl_getParam(RemoteDevice(*port), uint32_t(iAddress), uint32_t(iAddress >> 32),
                                           pBuffer, piSize));
    default: trace.add(" - ERROR: Invalid module type.\n"); return GC_ERR_INVALID_HANDLE;
    }
}

GC_API GCWritePort(PORT_HANDLE hPort, uint64_t iAddress, const void* pBuffer, size_t* piSize) {
    TraceLine trace("GCWritePort ");
    if (!piSize || !pBuffer) {
        trace.add(" - Error, invalid input parameters.\n");
        return GC_ERR_INVALID_PARAMETER;
    }
    const ModuleType type = GetModuleType(hPort);
    switch (type) {
    case ModuleType::System:
        trace.add(" - System Module.\n");
        return WriteSystem(*static_cast<SystemRecord*>(hPort), iAddress, pBuffer, piSize);
    case ModuleType::Interface:
        trace.add(" - Interface Module.\n");
        return WriteInterface(*static_cast<InterfaceRecord*>(hPort), iAddress, pBuffer, piSize);
    case ModuleType::Device:
        if (!PortOf(hPort, type)) break;
        trace.add(" - Device Module.\n");
        return WriteDevice(*static_cast<DeviceRecord*>(hPort), iAddress, pBuffer, piSize);
    case ModuleType::Stream:
        // The stream's registers are read only or store nothing.
        trace.add(" - Stream Module.\n");
        return GC_ERR_SUCCESS;
    case ModuleType::RemotePort:
        trace.add(" - Remote Device Port.\n");
        return RemoteStatus(gentl_setParam(RemoteDevice(*static_cast<PortRecord*>(hPort)), uint32_t(iAddress),
                                           uint32_t(iAddress >> 32), pBuffer, piSize));
    case ModuleType::Buffer:
        // A buffer has no registers; the caller's data is left as it is.
        trace.add(" - Buffer Module.\n");
        return GC_ERR_SUCCESS;
    default: break;
    }
    trace.add(" - ERROR: Invalid Module Handle.\n");
    return GC_ERR_INVALID_HANDLE;
}
