// Ports: the URL and port information of every module, the descriptions served from memory
// and the register banks of the producer's own modules.
#include <cstring>

#include "gentl/gentl_info.h"
#include "gentl/gentl_trace.h"
#include "gentl/interface_list.h"
#include "gentl/module_banks.h"
#include "gentl/remote_registers.h"

namespace gentl {

namespace {

// The port a handle reaches: its module's own, the remote port itself, none for a buffer,
// an event, a device that is not open or an address outside the tree.
PortRecord* PortOf(const void* handle, ModuleType type) {
    // The casts are unchecked, so type must be what GetModuleType answered for this same handle; a
    // mismatched pair would read one record as another. Callers must test the result for null
    // before they use it.
    switch (type) {
    case ModuleType::System: return static_cast<const SystemRecord*>(handle)->port;
    case ModuleType::Interface: return static_cast<const InterfaceRecord*>(handle)->port;
    case ModuleType::Device: return static_cast<const DeviceRecord*>(handle)->devicePort;
    // Here the handle is the port record itself, so nothing is looked up; the const_cast undoes
    // the const that the shared parameter type added.
    case ModuleType::RemotePort: return static_cast<PortRecord*>(const_cast<void*>(handle));
    case ModuleType::Stream: return static_cast<const StreamRecord*>(handle)->port;
    default: return nullptr;
    }
}

// Indexed by the ModuleType value less one, so the order must follow the enumerators, which count
// from 1.
const char* const kModuleNames[] = {"SYSTEM_MODULE", "INTERFACE_MODULE", "DEVICE_MODULE", "PORT_MODULE",
                                    "STREAM_MODULE", "BUFFER_MODULE"};
const char* ModuleName(ModuleType type) {
    // A type of 0 gives -1 and a type past the buffer module gives 6 or more; both miss the table
    // and yield the error text instead of an access outside it.
    const int i = int(type) - 1;
    return i >= 0 && i < int(std::size(kModuleNames)) ? kModuleNames[i] : "ERROR UNKNOWN_MODULE";
}

// The number of an interface id text: its index among the four, 0 for any other text.
int32_t getInterfaceType(const char* id) {
    // The position in the InterfaceId list is the number that the type registers report, so
    // reordering that list changes what consumers read.
    for (uint32_t i = 0; i < kInterfaceCount; ++i)
        if (strcmp(InterfaceId(i), id) == 0) return int32_t(i);
    // 0 is also the index of the first id, so a caller can't tell an unknown text from that one.
    return 0;
}

// A read at the address the URL publishes returns the description, as far as *size holds
// it, as text: a zero byte ends it and the rest is zero-filled.
bool ReadXml(const PortRecord& port, uint64_t address, void* buffer, size_t* size) {
    // The match is on the start address alone. A read that begins further into the description
    // returns false here and goes on to the module's registers.
    if (!port.xml || address != uint64_t(reinterpret_cast<uintptr_t>(port.xml))) return false;
    // With 8 bytes of room and a 10-byte description whose text is 4 characters long, n is 8 and
    // text is 4: four bytes are copied, four are zeroed and *size becomes 8. A buffer larger than
    // the description keeps its bytes beyond n.
    const size_t n = *size < port.xmlLength ? *size : port.xmlLength;
    const size_t text = strnlen(port.xml, n);
    memcpy(buffer, port.xml, text);
    memset(static_cast<char*>(buffer) + text, 0, n - text);
    *size = n;
    return true;
}

// An int32 register value; the caller's buffer must hold it.
GC_ERROR ReadInt(int32_t value, void* buffer, size_t* size) {
    // The last argument is the status handed back when the value does not fit, so register reads
    // report an invalid parameter where the info calls below choose other codes.
    return AnswerValue(&value, sizeof value, buffer, size, GC_ERR_INVALID_PARAMETER);
}

// The int32 a write stores.
GC_ERROR WrittenInt(const void* buffer, size_t* size, int32_t* value) {
    // A short buffer is refused before anything is stored, so the register keeps its old value. A
    // longer one is accepted: from 8 bytes the first 4 are taken and *size comes back as 4.
    if (*size < sizeof *value) return GC_ERR_INVALID_PARAMETER;
    // Copied bytewise because the caller's buffer need not be aligned for an int32.
    memcpy(value, buffer, sizeof *value);
    *size = sizeof *value;
    return GC_ERR_SUCCESS;
}

// The trace texts of a module's port: the line GCReadPort and GCWritePort add for it, the
// heads of its bank's lines and the line of a description read.
struct ModuleTexts {
    const char* line;
    const char* readHead;
    const char* writeHead;
    const char* xmlRead;
};
constexpr ModuleTexts kSystemTexts{" - System Module.\n", "TL_ReadPort ", "TL_WritePort ",
                                   "System Module Read Port: Reading XML File\n"};
constexpr ModuleTexts kInterfaceTexts{" - Interface Module.\n", "IF_ReadPort ", "IF_WritePort ",
                                      "Interface Module Read Port: Reading XML File\n"};
constexpr ModuleTexts kDeviceTexts{" - Device Module.\n", "DEV_ReadPort ", "DEV_WritePort ",
                                   "Device Module Read Port: Reading XML File\n"};
constexpr ModuleTexts kStreamTexts{" - Stream Module.\n", "STREAM_ReadPort ", "STREAM_WritePort ",
                                   "Stream Module Read Port: Reading XML File"};

// A bank line: the head, the register's text and, after " - ", a number.
void TraceInt(const char* head, const char* text, int32_t value) {
    TracePrint("%s%s - %i\n", head, text, int(value));
}
// A bank line with the text the caller's buffer holds, read no further than its size.
void TraceText(const char* head, const char* text, const void* buffer, size_t size) {
    // The text may lack a terminator, so its length is bounded by strnlen and passed as the
    // precision. A size of 0 prints an empty value, which ReadInterface uses when no device is
    // selected.
    const char* value = static_cast<const char*>(buffer);
    TracePrint("%s%s - %.*s\n", head, text, int(strnlen(value, size < 256 ? size : 256)), value);
}
// The first four bytes of the caller's buffer as a number, 0 when it holds fewer.
int32_t FirstWord(const void* buffer, size_t size) {
    int32_t value = 0;
    // The size test keeps the copy inside the caller's buffer; a 2-byte buffer leaves the result
    // at 0.
    if (size >= sizeof value) memcpy(&value, buffer, sizeof value);
    return value;
}

GC_ERROR ReadSystem(SystemRecord& system, uint64_t address, void* buffer, size_t* size) {
    const char* head = kSystemTexts.readHead;
    INFO_DATATYPE type = 0;
    struct TextRegister {
        TL_INFO_CMD command;
        const char* text;
    };
    // One row for each text register, in address order from kTLVendorName. The lookup subtracts
    // that address, so the five registers must stay consecutive: kTLVersion has to lie 3 above
    // kTLVendorName to pick the TL_INFO_VERSION row.
    static constexpr TextRegister kTexts[] = {
        {TL_INFO_VENDOR, "System Module Read Port: TL_VendorName"}, {TL_INFO_MODEL, "System Module Read Port: TL_ModelName"},
        {TL_INFO_ID, "System Module Read Port: TL_TLID"},           {TL_INFO_VERSION, "System Module Read Port: TL_Version"},
        {TL_INFO_PATHNAME, "System Module Read Port: TL_Path"},
    };
    // Stays a success for an address without a register: the default case traces it and leaves the
    // caller's buffer and *size as they were.
    GC_ERROR status = GC_ERR_SUCCESS;
    switch (address) {
    case kTLType: {
        // The number is worked out from the port's transport layer type text at each read; it is
        // not stored anywhere.
        const int32_t value = getInterfaceType(system.port->tlType);
        TraceInt(head, "System Module Read Port: TL_Type", value);
        return ReadInt(value, buffer, size);
    }
    case kTLVendorName:
    case kTLModelName:
    case kTLID:
    case kTLVersion:
    case kTLPath: {
        const TextRegister& r = kTexts[address - kTLVendorName];
        TLGetInfo(&system, r.command, &type, buffer, size);
        TraceText(head, r.text, buffer, *size);
        return GC_ERR_SUCCESS;
    }
    // This register and the next together announce GenTL version 1.2.
    case kTLGenTLVersionMajor:
        TraceInt(head, "System Module Read Port: TL_GenTLVersionMajor", 1);
        return ReadInt(1, buffer, size);
    case kTLGenTLVersionMinor:
        TraceInt(head, "System Module Read Port: TL_GenTLVersionMinor", 2);
        return ReadInt(2, buffer, size);
    case kTLInterfaceListUpdate:
        // Answers 1 as the interface's device list update does, rather than the caller's bytes.
        TracePrint("%sSystem Module Read Port: TL_InterfaceListUpdate.\n", head);
        return ReadInt(1, buffer, size);
    case kTLInterfaceSelector:
        // Gives back the number last written by WriteSystem, whether or not an interface exists at
        // that index.
        TraceInt(head, "System Module Read Port: TL_InterfaceSelector", system.interfaceSelector);
        status = ReadInt(system.interfaceSelector, buffer, size);
        break;
    case kTLInterfaceID:
        // The selector is passed on without a range check. A negative one turns into a very large
        // index through the cast, -1 becoming 4294967295.
        TLGetInterfaceID(&system, uint32_t(system.interfaceSelector), static_cast<char*>(buffer), size);
        TraceText(head, "System Module Read Port: TL_InterfaceID", buffer, *size);
        break;
    default: TracePrint("%sSystem Module Read Port: default\n", head); break;
    }
    return status;
}

GC_ERROR WriteSystem(SystemRecord& system, uint64_t address, const void* buffer, size_t* size) {
    // Indexed by the address itself, so these eight registers must occupy addresses 0 to 7 in this
    // order; address 2, for instance, is traced as TL_ModelName.
    static constexpr const char* kReadOnly[] = {
        "TL_Type", "TL_VendorName", "TL_ModelName", "TL_TLID", "TL_Version", "TL_Path", "TL_GenTLVersionMajor",
        "TL_GenTLVersionMinor"};
    const char* head = kSystemTexts.writeHead;
    switch (address) {
    case kTLInterfaceListUpdate:
        TracePrint("%sSystem Module Write Port: TL_InterfaceListUpdate.\n", head);
        // The write itself is the trigger: the value in the buffer is not looked at. The null
        // pointer declines the changed flag and the 0 is the timeout.
        TLUpdateInterfaceList(&system, nullptr, 0);
        return GC_ERR_SUCCESS;
    case kTLInterfaceSelector: {
        // Stored before the trace line is printed, so the line shows the value now in force; after
        // a write that was too short this is still the old one.
        const GC_ERROR status = WrittenInt(buffer, size, &system.interfaceSelector);
        TraceInt(head, "System Module Write Port: TL_InterfaceSelector", system.interfaceSelector);
        return status;
    }
    case kTLInterfaceID: TracePrint("%sSystem Module Write Port: TL_InterfaceID - Read Only\n", head); break;
    default:
        // The bound must be tested before indexing, since the address comes straight from the
        // consumer. A write to a read-only or unknown register is traced and still answered with
        // success.
        if (address < std::size(kReadOnly))
            TracePrint("%sSystem Module Write Port: %s - Read Only\n", head, kReadOnly[address]);
        else
            TracePrint("%sSystem Module Write Port: default\n", head);
        break;
    }
    return GC_ERR_SUCCESS;
}

// The device the interface's selector names, or null.
const DeviceRecord* SelectedDevice(const InterfaceRecord& iface) {
    // WriteInterface stores any int32, so the range is checked here, at use. Values from 0 to
    // kSlots - 1 are looked up, and a slot without a device yields null just as a value out of
    // range does.
    const int32_t selector = iface.deviceSelector;
    return selector >= 0 && size_t(selector) < kSlots ? iface.devices[size_t(selector)] : nullptr;
}

GC_ERROR ReadInterface(InterfaceRecord& iface, uint64_t address, void* buffer, size_t* size) {
    const char* head = kInterfaceTexts.readHead;
    INFO_DATATYPE type = 0;
    // Looked up once for the whole read; the interface type and the vendor and model names depend
    // on it, and it may be null.
    const DeviceRecord* selected = SelectedDevice(iface);
    // The number registers set this and break, to be answered by the one ReadInt at the end. Text
    // registers must return from their case instead, or that call would put a number over their
    // text.
    int32_t value = 0;
    switch (address) {
    case kIFInterfaceID:
        IFGetInfo(&iface, INTERFACE_INFO_ID, &type, buffer, size);
        TraceText(head, "Interface Module Read Port: IF_InterfaceID", buffer, *size);
        return GC_ERR_SUCCESS;
    case kIFInterfaceType:
        // The selected device's transport layer decides the type and the interface's own id stands
        // in when none is selected, so this register can change after a write to the device
        // selector.
        value = getInterfaceType(selected ? selected->tlType : iface.id);
        TraceInt(head, "Interface Module Read Port: IF_InterfaceType", value);
        break;
    case kIFDeviceUpdateList:
        value = 1;
        TraceInt(head, "Interface Module Read Port: IF_DeviceUpdateList", value);
        break;
    case kIFDeviceSelector:
        value = iface.deviceSelector;
        TraceInt(head, "Interface Module Read Port: IF_DeviceSelector", value);
        break;
    case kIFDeviceID:
        // Takes the raw selector, not the record from SelectedDevice, so IFGetDeviceID has to
        // judge the index.
        IFGetDeviceID(&iface, uint32_t(iface.deviceSelector), static_cast<char*>(buffer), size);
        TraceText(head, "Interface Module Read Port: IF_DeviceID", buffer, *size);
        return GC_ERR_SUCCESS;
    case kIFDeviceVendorName:
    case kIFDeviceModelName:
        // Without a selected device the buffer is left alone and the call succeeds. The trace then
        // gets a size of 0, so that the caller's old bytes are not printed as a name.
        if (selected)
            IFGetDeviceInfo(&iface, selected->id, address == kIFDeviceVendorName ? DEVICE_INFO_VENDOR : DEVICE_INFO_MODEL,
                            &type, buffer, size);
        TraceText(head,
                  address == kIFDeviceVendorName ? "Interface Module Read Port: IF_DeviceVendorName"
                                                 : "Interface Module Read Port: IF_DeviceModelName",
                  buffer, selected ? *size : 0);
        return GC_ERR_SUCCESS;
    case kIFDeviceAccessStatus:
        // A fixed answer; neither the selector nor the state of the device is consulted.
        value = DEVICE_ACCESS_STATUS_READWRITE;
        TraceInt(head, "Interface Module Read Port: IF_DeviceAccessStatus", value);
        break;
    case kIFDeviceSelectorMax: {
        // The highest index the selector can usefully take: 3 devices give 2. The test for zero
        // keeps an empty list from wrapping to 4294967295, so no device and one device both read
        // as 0.
        uint32_t count = 0;
        IFGetNumDevices(&iface, &count);
        value = count ? int32_t(count - 1) : 0;
        TraceInt(head, "Interface Module Read Port: IF_DeviceSelector", value);
        break;
    }
    // Returns at once, because a break would reach ReadInt and write a 0 into the buffer for a
    // register that does not exist.
    default: TracePrint("%sInterface Module Read Port: Wrong Address!!!", head); return GC_ERR_SUCCESS;
    }
    return ReadInt(value, buffer, size);
}

GC_ERROR WriteInterface(InterfaceRecord& iface, uint64_t address, const void* buffer, size_t* size) {
    const char* head = kInterfaceTexts.writeHead;
    switch (address) {
    case kIFInterfaceID: TracePrint("%sInterface Module Write Port: IF_InterfaceID - Read Only\n", head); break;
    case kIFInterfaceType: TracePrint("%sInterface Module Write Port: IF_InterfaceType - Read Only\n", head); break;
    case kIFDeviceUpdateList:
        TracePrint("%sInterface Module Write Port: IF_DeviceUpdateList\n", head);
        // As with the system's list, any write starts the update, whatever value it carries, and
        // the changed flag is not asked for.
        IFUpdateDeviceList(&iface, nullptr, 0);
        break;
    case kIFDeviceSelector: {
        // The number is stored without a range check. Reads that need a device go through
        // SelectedDevice, which turns an unusable number into null.
        const GC_ERROR status = WrittenInt(buffer, size, &iface.deviceSelector);
        TraceInt(head, "Interface Module Write Port: IF_DeviceSelector", iface.deviceSelector);
        return status;
    }
    case kIFDeviceID: TracePrint("%sSystem Module Write Port: IF_DeviceID - Read Only\n", head); break;
    case kIFDeviceVendorName:
        TracePrint("%sInterface Module Write Port: IF_DeviceVendorName - Read Only\n", head);
        break;
    case kIFDeviceModelName: TracePrint("%sInterface Module Write Port: IF_DeviceModelName - Read Only\n", head); break;
    case kIFDeviceAccessStatus:
        TracePrint("%sInterface Module Write Port: IF_DeviceAccessStatus - Read Only\n", head);
        break;
    default: TracePrint("%sInterface Module Write Port: Wrong Address!!!\n", head); break;
    }
    return GC_ERR_SUCCESS;
}

GC_ERROR ReadDevice(DeviceRecord& device, uint64_t address, void* buffer, size_t* size) {
    const char* head = kDeviceTexts.readHead;
    INFO_DATATYPE type = 0;
    // This table and kTexts are indexed by the address itself, so the id, vendor and model
    // registers must stay at addresses 0, 1 and 2.
    static constexpr DEVICE_INFO_CMD kCommands[] = {DEVICE_INFO_ID, DEVICE_INFO_VENDOR, DEVICE_INFO_MODEL,
                                                    DEVICE_INFO_TLTYPE};
    static constexpr const char* kTexts[] = {"Device Module Read Port: DEV_DeviceID",
                                             "Device Module Read Port: DEV_DeviceVendorName",
                                             "Device Module Read Port: DEV_DeviceModelName"};
    switch (address) {
    case kDEVDeviceID:
    case kDEVDeviceVendorName:
    case kDEVDeviceModelName:
        DevGetInfo(&device, kCommands[address], &type, buffer, size);
        TraceText(head, kTexts[address], buffer, *size);
        return GC_ERR_SUCCESS;
    case kDEVDeviceType:
        DevGetInfo(&device, DEVICE_INFO_TLTYPE, &type, buffer, size);
        TraceInt(head, "Device Module Read Port: DEV_DeviceType", FirstWord(buffer, *size));
        return GC_ERR_SUCCESS;
    case kDEVStreamSelector:
        TraceInt(head, "Device Module Read Port: DEV_StreamSelector", device.streamSelector);
        // Reads back the last number WriteDevice stored, unchecked against the streams the device
        // has.
        return ReadInt(device.streamSelector, buffer, size);
    case kDEVStreamID:
        // The stream id follows the selector, so a consumer writes DEV_StreamSelector first and
        // then reads this register. The index goes on without a range check.
        DevGetDataStreamID(&device, uint32_t(device.streamSelector), static_cast<char*>(buffer), size);
        TraceText(head, "Device Module Read Port: DEV_StreamID", buffer, *size);
        return GC_ERR_SUCCESS;
    default: TracePrint("%s\n", head); return GC_ERR_SUCCESS;
    }
}

GC_ERROR WriteDevice(DeviceRecord& device, uint64_t address, const void* buffer, size_t* size) {
    const char* head = kDeviceTexts.writeHead;
    // Indexed by address. The nulls stand at the id and the stream selector, which have cases of
    // their own; a register added to the shared case below needs its text here, because TraceText
    // prints the entry with %s.
    static constexpr const char* kTexts[] = {
        nullptr, "Device Module Read Port: DEV_DeviceVendorName", "Device Module Read Port: DEV_DeviceModelName",
        "Device Module Read Port: DEV_DeviceType", nullptr, "Device Module Read Port: DEV_StreamID"};
    switch (address) {
    case kDEVDeviceID: TracePrint("%sDevice Module Read Port: DEV_DeviceID - Read Only\n", head); break;
    case kDEVDeviceVendorName:
    case kDEVDeviceModelName:
    case kDEVDeviceType:
    // These registers keep nothing: the caller's text goes to the trace and the write reports
    // success.
    case kDEVStreamID: TraceText(head, kTexts[address], buffer, *size); break;
    case kDEVStreamSelector: {
        // Sets the index that a later read of DEV_StreamID uses. A buffer under 4 bytes fails and
        // leaves the previous selection in place.
        const GC_ERROR status = WrittenInt(buffer, size, &device.streamSelector);
        TraceInt(head, "Device Module Read Port: DEV_StreamSelector", device.streamSelector);
        return status;
    }
    default: TracePrint("%s\n", head); break;
    }
    return GC_ERR_SUCCESS;
}

GC_ERROR ReadStream(StreamRecord& stream, uint64_t address, void* buffer, size_t* size) {
    const char* head = kStreamTexts.readHead;
    INFO_DATATYPE type = 0;
    int32_t value = 0;
    switch (address) {
    case kSTREAMStreamID:
        DSGetInfo(&stream, STREAM_INFO_ID, &type, buffer, size);
        TraceText(head, "Stream Module Read Port: STREAM_StreamID", buffer, *size);
        return GC_ERR_SUCCESS;
    case kSTREAMAnnouncedBufferCount: {
        // The announced count is a size_t while the register is an int32. It is therefore fetched
        // into locals and then narrowed, which also keeps the caller's *size out of the inner
        // call.
        size_t announced = 0, length = sizeof announced;
        DSGetInfo(&stream, STREAM_INFO_NUM_ANNOUNCED, &type, &announced, &length);
        value = int32_t(announced);
        TraceInt(head, "Stream Module Read Port: STREAM_StreamAnnouncedBufferCount", value);
        break;
    }
    case kSTREAMAcquisitionModeSelector:
        // value is still its initial 0 here, and WriteStream stores nothing, so the mode reads 0
        // even after another one was written.
        TraceInt(head, "Stream Module Read Port: STREAM_StreamAcquisitionModeSelector", value);
        break;
    case kSTREAMAnnounceBufferMinimum:
        value = 1;
        TraceInt(head, "Stream Module Read Port: STREAM_StreamAnnounceBufferMinimum", value);
        break;
    case kSTREAMStreamType:
        // Derived from the type text of the stream's own port, with the same numbering as the
        // system and interface type registers.
        value = getInterfaceType(stream.port->tlType);
        TraceInt(head, "Stream Module Read Port: STREAM_StreamType", value);
        break;
    default: TracePrint("%s\n", head); return GC_ERR_SUCCESS;
    }
    return ReadInt(value, buffer, size);
}

// The stream's registers are read only or store nothing.
GC_ERROR WriteStream(uint64_t address, const void* buffer, size_t* size) {
    const char* head = kStreamTexts.writeHead;
    // Indexed by address, with a null in the place of the acquisition mode selector.
    static constexpr const char* kReadOnly[] = {"STREAM_StreamID", "STREAM_StreamAnnouncedBufferCount", nullptr,
                                                "STREAM_StreamAnnounceBufferMinimum", "STREAM_StreamType"};
    // Must be tested ahead of the table, or the null at this register's index would be printed as
    // text.
    if (address == kSTREAMAcquisitionModeSelector)
        TraceInt(head, "Stream Module Read Port: STREAM_StreamAcquisitionModeSelector", FirstWord(buffer, *size));
    else if (address < std::size(kReadOnly))
        TracePrint("%sStream Module Read Port: %s - Read Only\n", head, kReadOnly[address]);
    else
        TracePrint("%s\n", head);
    return GC_ERR_SUCCESS;
}

// The trace texts of a module that keeps a bank; null for the remote device port.
const ModuleTexts* TextsOf(ModuleType type) {
    // GCReadPort and GCWritePort also use the null to choose the plain port line, and GCReadPort
    // to leave out the trace of a description read.
    switch (type) {
    case ModuleType::System: return &kSystemTexts;
    case ModuleType::Interface: return &kInterfaceTexts;
    case ModuleType::Device: return &kDeviceTexts;
    case ModuleType::Stream: return &kStreamTexts;
    default: return nullptr;
    }
}

// The open device behind a remote-device port, and what its register calls answer.
DeviceRecord& RemoteDevice(const PortRecord& port) {
    // The owner is an untyped pointer, so this cast holds for remote-device ports alone.
    // GCReadPort and GCWritePort come here from their default case, after the buffer and the four
    // modules with banks have been dealt with.
    return *static_cast<DeviceRecord*>(port.owner);
}
GC_ERROR RemoteStatus(int32_t status) {
    // Any nonzero result becomes the one general error, so the consumer does not see the
    // particular code.
    return status == 0 ? GC_ERR_SUCCESS : GC_ERR_ERROR;
}

// A buffer's port reads four zero bytes.
GC_ERROR ReadBuffer(void* buffer, size_t* size) {
    // The usual rule for numbers applies: a buffer of fewer than 4 bytes gets an invalid parameter
    // status.
    return ReadInt(0, buffer, size);
}

} // namespace

} // namespace gentl

using namespace gentl;

GC_API GCGetNumPortURLs(PORT_HANDLE hPort, uint32_t* piNumURLs) {
    TraceLine trace("GCGetNumPortURLs");
    // Asks for an open system besides the initialised library, where GCGetPortURLInfo,
    // GCGetPortURL and GCGetPortInfo ask for the latter alone.
    if (!Lib_Handle.initialised || !Lib_Handle.system) {
        trace.add(" - Error; Library Interface not initiated.\n");
        return GC_ERR_NOT_INITIALIZED;
    }
    // The handle is compared with null and not looked up, since the answer is 1 for any module. A
    // missing output pointer is reported with the same handle error.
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
    // Index 0 is the sole valid one, in step with the count of 1 from GCGetNumPortURLs. A null
    // pBuffer is not refused here but passed on to the answer helpers.
    if (iURLIndex != 0 || !piType || !piSize) {
        trace.add(" - ERROR, Invalid input parameters...\n");
        return RecordError(GC_ERR_INVALID_PARAMETER);
    }
    // The type has to be settled first, because PortOf picks its cast by it.
    const ModuleType type = GetModuleType(hPort);
    trace.addf("%s\n", ModuleName(type));
    const PortRecord* port = PortOf(hPort, type);
    // Buffers, events and devices that are not open end here, before *piType is touched.
    if (!port) return GC_ERR_NOT_IMPLEMENTED;
    GC_ERROR status = GC_ERR_SUCCESS;
    if (iInfoCmd == URL_INFO_URL) {
        *piType = INFO_DATATYPE_STRING;
        status = AnswerText(port->url, pBuffer, piSize, GC_ERR_ERROR);
        if (status == GC_ERR_SUCCESS) trace.addf(" - URL_INFO_URL, size %zu, value %s\n", *piSize, port->url);
    } else {
        // Values and names are both indexed by the command's distance from
        // URL_INFO_SCHEMA_VER_MAJOR. URL_INFO_FILE_VER_SUBMINOR gives 4, which picks fileSubminor,
        // set to 7 by NewPort. The enumerators must stay consecutive and in this order.
        const int32_t values[] = {port->schemaMajor, port->schemaMinor, port->fileMajor, port->fileMinor,
                                  port->fileSubminor};
        static constexpr const char* kNames[] = {"URL_INFO_SCHEMA_VER_MAJOR", "URL_INFO_SCHEMA_VER_MINOR",
                                                 "URL_INFO_FILE_VER_MAJOR", "URL_INFO_FILE_VER_MINOR",
                                                 "URL_INFO_FILE_VER_SUBMINOR"};
        // Guards the index computed below; an unknown command leaves *piType and *piSize
        // unchanged.
        if (iInfoCmd < URL_INFO_SCHEMA_VER_MAJOR || iInfoCmd > URL_INFO_FILE_VER_SUBMINOR)
            return GC_ERR_NOT_IMPLEMENTED;
        *piType = INFO_DATATYPE_INT32;
        const size_t i = size_t(iInfoCmd - URL_INFO_SCHEMA_VER_MAJOR);
        status = AnswerValue(&values[i], sizeof values[i], pBuffer, piSize, GC_ERR_ERROR);
        // Only the major schema version's line has a blank before its end.
        if (status == GC_ERR_SUCCESS)
            trace.addf(" - %s, size %zu, value %d%s\n", kNames[i], *piSize, int(values[i]), i == 0 ? " " : "");
    }
    trace.add(status == GC_ERR_SUCCESS ? "\n" : " - ERROR, Buffer too small...\n");
    return status;
}

GC_API GCGetPortURL(PORT_HANDLE hPort, char* sURL, size_t* piSize) {
    TraceLine trace("GCGetPortURL ");
    // Comes before the library check, so a null size is an invalid parameter even when the library
    // is not initialised.
    if (!piSize) {
        trace.add("- ERROR, Invalid input parameters...\n");
        return GC_ERR_INVALID_PARAMETER;
    }
    if (!Lib_Handle.initialised) {
        trace.add(" - Error; Library Interface not initiated.\n");
        return GC_ERR_NOT_INITIALIZED;
    }
    const ModuleType type = GetModuleType(hPort);
    trace.addf(" %s - ", ModuleName(type));
    const PortRecord* port = PortOf(hPort, type);
    if (!port) {
        trace.add("\n");
        return GC_ERR_NOT_IMPLEMENTED;
    }
    // A null sURL is a question for the size alone; a URL of 40 characters answers 42.
    if (!sURL) {
        // The size this older call has always reported: one more than the text needs.
        *piSize = strlen(port->url) + 2;
        trace.addf("size %zu\n", *piSize);
        return GC_ERR_SUCCESS;
    }
    // A failure is reported as an invalid buffer here, while GCGetPortURLInfo gives the general
    // error for the same text.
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
    // A buffer gets its own trace text, but the status is the same as for any other handle without
    // a port.
    if (!port) {
        trace.add(type == ModuleType::Buffer ? " - Buffer Module Port (no supported)" : " - Invalid port type");
        return GC_ERR_NOT_IMPLEMENTED;
    }
    static constexpr const char* kPortNames[] = {" - System Module Port: ", " - Interface Module Port: ",
                                                 " - Device Module Port: ", " - Port Module Port: ",
                                                 " - Stream Module Port: "};
    // Indexed by the command value, as texts is below. Both rely on PORT_INFO_ID being 0 and
    // PORT_INFO_PORTNAME being 12, with 13 entries each.
    static constexpr const char* kCommandNames[] = {
        "PORT_INFO_ID; ",       "PORT_INFO_VENDOR",      "PORT_INFO_ID",          "PORT_INFO_TLTYPE",
        "PORT_INFO_MODULE",     "PORT_INFO_LITTLE_ENDIAN", "PORT_INFO_BIG_ENDIAN", "PORT_INFO_ACCESS_READ",
        "PORT_INFO_ACCESS_WRITE", "PORT_INFO_ACCESS_NA", "PORT_INFO_ACCESS_NI",   "PORT_INFO_VERSION",
        "PORT_INFO_PORTNAME"};
    // Must stay ahead of the lookups, since the command is used as an index without any further
    // test.
    if (iInfoCmd < PORT_INFO_ID || iInfoCmd > PORT_INFO_PORTNAME) {
        trace.add(" - Error unknown PORT_INFO_CMD\n.");
        return GC_ERR_INVALID_PARAMETER;
    }
    // The five names suffice although there are more module types: PortOf gave a port, so the type
    // is one from System to Stream.
    trace.add(kPortNames[int(type) - 1]);
    trace.add(kCommandNames[iInfoCmd]);
    // A null entry marks a command answered by a flag instead of a text. The entries for texts
    // must therefore never be null, or the command would index flags with a wrong or negative
    // number.
    const char* texts[] = {port->id,     port->vendor,  port->model, port->tlType, port->module, nullptr, nullptr,
                           nullptr,      nullptr,       nullptr,     nullptr,      port->version, port->portName};
    // Starts at PORT_INFO_LITTLE_ENDIAN, which is 5: PORT_INFO_ACCESS_WRITE is 8, and 8 - 5 = 3
    // picks accessWrite.
    const bool8_t flags[] = {port->littleEndian, port->bigEndian, port->accessRead,
                             port->accessWrite,  port->accessNA,  port->accessNI};
    GC_ERROR status = GC_ERR_SUCCESS;
    if (const char* text = texts[iInfoCmd]) {
        *piType = INFO_DATATYPE_STRING;
        // A text that does not fit answers an invalid buffer, a flag that does not fit the general
        // error; consumers see the difference.
        status = AnswerText(text, pBuffer, piSize, GC_ERR_INVALID_BUFFER);
        trace.add(" value: ");
        trace.add(text);
    } else {
        const bool8_t flag = flags[iInfoCmd - PORT_INFO_LITTLE_ENDIAN];
        *piType = INFO_DATATYPE_BOOL8;
        status = AnswerValue(&flag, 1, pBuffer, piSize, GC_ERR_ERROR);
        trace.addf(" value: %d", int(flag));
    }
    if (status != GC_ERR_SUCCESS) {
        trace.add(" - ERROR invalid buffer size\n");
        return status;
    }
    trace.addf("; piSize = %zu;", *piSize);
    trace.add("\n");
    return GC_ERR_SUCCESS;
}

// None of the arguments is touched, so the entry count keeps the caller's value; registers are
// reached one at a time through GCReadPort.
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
    const ModuleTexts* texts = TextsOf(type);
    // Has to precede the port lookup: PortOf has no port for a buffer, and the read would end as
    // an invalid handle.
    if (type == ModuleType::Buffer) {
        trace.add(" - Buffer Module.\n");
        return ReadBuffer(pBuffer, piSize);
    }
    const PortRecord* port = PortOf(hPort, type);
    if (!port) {
        trace.add(" - ERROR: Invalid module type.\n");
        return GC_ERR_INVALID_HANDLE;
    }
    trace.add(texts ? texts->line : " - Port Module.\n");
    trace.flush(); // the register's own lines follow
    // Tried before the registers because the description's address is an ordinary memory address
    // that the banks don't know. For a remote port with a description this also answers from
    // memory, without a call to the device.
    if (ReadXml(*port, iAddress, pBuffer, piSize)) {
        if (texts) TracePrint("%s%s", texts->readHead, texts->xmlRead);
        return GC_ERR_SUCCESS;
    }
    // For the four modules the handle is the module's record and is cast directly. For a remote
    // port it is the port record, and the device is found through its owner.
    switch (type) {
    case ModuleType::System: return ReadSystem(*static_cast<SystemRecord*>(hPort), iAddress, pBuffer, piSize);
    case ModuleType::Interface:
        return ReadInterface(*static_cast<InterfaceRecord*>(hPort), iAddress, pBuffer, piSize);
    case ModuleType::Device: return ReadDevice(*static_cast<DeviceRecord*>(hPort), iAddress, pBuffer, piSize);
    case ModuleType::Stream: return ReadStream(*static_cast<StreamRecord*>(hPort), iAddress, pBuffer, piSize);
    default:
        // The 64-bit address travels as two halves, low first: 0x100000200 becomes 0x200 and 1.
        return RemoteStatus(gentl_getParam(RemoteDevice(*port), uint32_t(iAddress), uint32_t(iAddress >> 32),
                                           pBuffer, piSize));
    }
}

GC_API GCWritePort(PORT_HANDLE hPort, uint64_t iAddress, const void* pBuffer, size_t* piSize) {
    TraceLine trace("GCWritePort ");
    if (!piSize || !pBuffer) {
        trace.add(" - Error, invalid input parameters.\n");
        return GC_ERR_INVALID_PARAMETER;
    }
    const ModuleType type = GetModuleType(hPort);
    if (type == ModuleType::Buffer) {
        // A buffer has no registers; the caller's data is left as it is.
        trace.add("GCReadPort - Buffer Module.\n");
        return GC_ERR_SUCCESS;
    }
    // Used purely as a check; it turns away a device that is not open before its bank could be
    // written.
    if (!PortOf(hPort, type)) {
        trace.add(" - ERROR: Invalid Module Handle.\n");
        return GC_ERR_INVALID_HANDLE;
    }
    const ModuleTexts* texts = TextsOf(type);
    trace.add(texts ? texts->line : " - Port Module.\n");
    trace.flush(); // the register's own lines follow
    // Unlike a read, a write is not compared with the description's address, so such an address is
    // treated as any other register address.
    switch (type) {
    case ModuleType::System: return WriteSystem(*static_cast<SystemRecord*>(hPort), iAddress, pBuffer, piSize);
    case ModuleType::Interface:
        return WriteInterface(*static_cast<InterfaceRecord*>(hPort), iAddress, pBuffer, piSize);
    case ModuleType::Device: return WriteDevice(*static_cast<DeviceRecord*>(hPort), iAddress, pBuffer, piSize);
    // The stream record is not passed, since no stream register stores what is written.
    case ModuleType::Stream: return WriteStream(iAddress, pBuffer, piSize);
    default:
        return RemoteStatus(gentl_setParam(RemoteDevice(*static_cast<PortRecord*>(hPort)), uint32_t(iAddress),
                                           uint32_t(iAddress >> 32), pBuffer, piSize));
    }
}
