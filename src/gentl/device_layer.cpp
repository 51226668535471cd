// The device module: a listed camera opened through the high-level interface, its one data
// stream and the remote-device port with the camera model's description.
#include <cstdio>
#include <cstring>
#include <string_view>

#include "gentl/device_module.h"
#include "gentl/gentl_identify.h"
#include "gentl/gentl_info.h"
#include "gentl/gentl_trace.h"
#include "gentl/interface_list.h"
#include "gentl/port_record.h"
#include "platform/pal.h"
#include "w5api/qv.h"
#include "w5api/za.h"

namespace gentl {

namespace {

constexpr char kStreamId[] = "Stream1";
// Given to the device at each open; the acquisition thread waits it out in slices of at most 250
// ms, so four slices for 1000.
constexpr int32_t kImageTimeoutMs = 1000;

// The low-level enumeration index of the camera whose number reads as `id`.
bool EnumerationIndex(const char* id, DWORD* index) {
    for (DWORD k = 0; k < kSlots; ++k) {
        DWORD number = 0;
        // An index that gives no number is skipped rather than ending the search, so a gap does
        // not hide the cameras behind it.
        if (zaGetDevice(k, &number) != 0) continue;
        char text[16];
        // The comparison is on text: number 0x1A2B matches only "1a2b", in lower case, without
        // prefix or leading zeros.
        snprintf(text, sizeof text, "%x", unsigned(number));
        if (strcmp(text, id) == 0) {
            *index = k;
            return true;
        }
    }
    return false;
}

// The producer's defaults of an opened camera; the failing step's trace and -1001 else 0.
GC_ERROR ApplyOpenDefaults(DeviceRecord& device, TraceLine& trace) {
    // Set before the steps that can fail; the caller answers a failure with CloseCamera, which
    // clears it again.
    device.open = 1;
    device.imageTimeoutMs = kImageTimeoutMs;
    device.streamSelector = 0;
    device.exposureMode = 1;
    device.acquisitionMode = 2;
    device.paramsLocked = 0;
    device.balanceRatioSelector = 0;
    SetText(device.vendor, "VORNA GmbH");
    Text name{};
    // The model name selects the camera's section of the remote-device XML later on, and it also
    // goes into the device port. When the query fails, the record keeps the model it had.
    if (qvGetParamString(device.camera, "device_name", name, kTextSize) == QV_OK) SetText(device.model, name);
    device.mosaic = gentl_mosaic(device.deviceNumber);
    if (QV_RETURN r = qvSetParamInt(device.camera, "exposure", 1000)) {
        trace.replace("qvSetParamInt exposure failed with error %d.\n", int(r));
        return GC_ERR_ERROR;
    }
    Text type{};
    if (qvGetParamString(device.camera, "device_type", type, kTextSize) == QV_OK && strcmp(type, "USB3.0") == 0) {
        if (QV_RETURN r = qvSetParamInt(device.camera, "acq_timing_mode", 1)) {
            trace.replace("qvSetParamInt acquisition timing mode failed with error %d.\n", int(r));
            return GC_ERR_ERROR;
        }
    }
    // The query's status is not checked: if it fails without writing, the 0 set here selects
    // QV_MONO8.
    int32_t colour = 0;
    qvGetParamInt(device.camera, "iscolor", &colour);
    if (QV_RETURN r = qvSetParamInt(device.camera, "imgdataformat", colour ? QV_RAW8 : QV_MONO8)) {
        trace.replace("qvSetParamInt image format failed with error %d.\n", int(r));
        return GC_ERR_ERROR;
    }
    qvGetParamInt(device.camera, "width:max", &device.sensorWidth);
    qvGetParamInt(device.camera, "height:max", &device.sensorHeight);
    DWORD bits = 0;
    // On failure dataBits keeps its former value, which the acquisition thread reads when it
    // chooses a delivered buffer's pixel format.
    if (zaGetExtention(device.camera, ZA_EXT_DATA_BITS, &bits) == 0) device.dataBits = int32_t(bits);
    return GC_ERR_SUCCESS;
}

} // namespace

// Returns the text between the model's marker and the next one, as a view into `text` that lives
// no longer than `text` does. With model "A", "<!--Camera model A--><x/><!--Camera model B-->"
// gives "<x/>"; an unknown model gives an empty view.
std::string_view ModelSection(std::string_view text, const char* model) {
    char marker[kTextSize + 32];
    // The closing "-->" belongs to the marker, so a model whose name merely begins another's does
    // not match the longer one.
    snprintf(marker, sizeof marker, "<!--Camera model %.255s-->", model);
    const size_t found = text.find(marker);
    if (found == std::string_view::npos) return {};
    const size_t start = found + strlen(marker);
    // The end is sought from `start`, past the model's own marker, which would otherwise match
    // itself. The last model's section has no next marker and runs to the end-of-file comment, or
    // to the end of the text without one.
    size_t end = text.find("<!--Camera model", start);
    if (end == std::string_view::npos) end = text.find("<!--End of file", start);
    if (end == std::string_view::npos) end = text.size();
    return text.substr(start, end - start);
}

namespace {

// The remote-device port with the camera model's section; null when the model has none.
PortRecord* RemotePortOf(DeviceRecord& device) {
    const char* object = static_cast<const char*>(LoadResource(Lib_Handle.module, kRemoteDeviceXml));
    if (!object) return nullptr;
    // The length is bounded by the resource size because a resource need not end in a zero byte; a
    // zero found earlier ends the text there.
    const std::string_view text(object, strnlen(object, SizeofResource(Lib_Handle.module, kRemoteDeviceXml)));
    const std::string_view section = ModelSection(text, device.model);
    if (section.empty()) return nullptr;
    PortRecord* port = NewPort(&device, {device.id, device.vendor, device.model, device.tlType, "Device"});
    if (!port) return nullptr;
    // dataObject takes the start of the whole resource, while the XML served below is only this
    // model's section within it.
    port->dataObject = object;
    ServeXml(*port, section.data(), uint32_t(section.size()), "VORNA_gentl.xml");
    return port;
}

// Gives the camera back and forgets it. Also what an open that fails after the camera opened
// undoes: the consumer got no handle to close, and a camera left open would refuse every
// later open of the device.
void CloseCamera(DeviceRecord& device) {
    // The camera is closed before its handle is overwritten below. The record itself stays and can
    // be opened again; remotePort is not touched here.
    qvCloseDevice(device.camera);
    device.open = 0;
    device.camera = kNoCamera;
    // The device port is made anew by the next open.
    FreePort(device.devicePort);
    device.devicePort = nullptr;
}

} // namespace

} // namespace gentl

using namespace gentl;

GC_API IFOpenDevice(IF_HANDLE hIface, const char* sDeviceID, DEVICE_ACCESS_FLAGS iOpenFlags, DEV_HANDLE* phDevice) {
    TraceLine trace("IFOpenDevice ");
    if (GC_ERROR r = CheckEntry(trace, hIface, ModuleType::Interface, kInterfaceEntry)) return RecordError(r);
    if (iOpenFlags < DEVICE_ACCESS_UNKNOWN || iOpenFlags > DEVICE_ACCESS_EXCLUSIVE) {
        trace.add(" - Error; Ivalid access mode.\n");
        return RecordError(GC_ERR_INVALID_PARAMETER);
    }
    if (!phDevice) {
        trace.add(" - Error; Ivalid Device Handle.\n");
        return RecordError(GC_ERR_INVALID_HANDLE);
    }
    if (!sDeviceID) {
        trace.add(" - Error; Ivalid device ID.\n");
        return GC_ERR_INVALID_PARAMETER;
    }
    auto* iface = static_cast<InterfaceRecord*>(hIface);
    // The list is refreshed before the search, so the lookup works on current records. The result
    // is not checked: a device that is missing is caught by the lookup.
    IFUpdateDeviceList(iface, nullptr, 500);
    TracePrint("- Searching for device %.64s on interface %s\n", sDeviceID, iface->tlType);
    DeviceRecord* device = FindDevice(*iface, sDeviceID);
    if (!device) {
        trace.add(" - Error; Device was not found in currently selected interface.\n");
        return GC_ERR_INVALID_ID;
    }
    // A second open would leave the first one's camera handle and streams behind.
    if (device->camera != kNoCamera) {
        trace.add(" - Error; Device already opened.\n");
        return GC_ERR_RESOURCE_IN_USE;
    }
    // The position in the interface's list is not what qvOpenDevice takes, so the index is looked
    // up anew from the id at each open.
    DWORD index = 0;
    if (!EnumerationIndex(device->id, &index)) {
        trace.add(" - Error; Device was not found in currently selected interface.\n");
        return GC_ERR_ERROR;
    }
    device->camera = kNoCamera;
    if (QV_RETURN r = qvOpenDevice(index, &device->camera)) {
        // Discards whatever the failed call left in the handle: kNoCamera is what marks the device
        // as closed, and any other value would refuse the next open as already in use.
        device->camera = kNoCamera;
        trace.replace("qvOpenDevice failed with error %d.\n", int(r));
        return GC_ERR_ERROR;
    }
    // The defaults come before the device port because they fill in device->model, which the port
    // is made from. From here on a failure has to go through CloseCamera, since the camera is
    // open.
    if (GC_ERROR r = ApplyOpenDefaults(*device, trace)) {
        CloseCamera(*device);
        return r;
    }
    device->devicePort = NewModulePort(device, {"InfoID", "VORNA GmbH", device->model, device->tlType, "Device"},
                                       kDeviceXml, "kellmarn_GenTL_Device.xml");
    if (!device->devicePort) {
        CloseCamera(*device);
        return GC_ERR_ERROR;
    }
    device->cachedTemperature = 0;
    *phDevice = device;
    trace.add("\n");
    return GC_ERR_SUCCESS;
}

GC_API DevClose(DEV_HANDLE hDevice) {
    TraceLine trace("DevClose ");
    if (GC_ERROR r = CheckEntry(trace, hDevice, ModuleType::Device, kDeviceEntry)) return r;
    auto* device = static_cast<DeviceRecord*>(hDevice);
    // Streams go first: their acquisition threads fetch images through this device's camera
    // handle, which CloseCamera gives back. They are closed even when the camera turns out to be
    // closed already.
    for (StreamRecord* stream : device->streams)
        if (stream) DSClose(stream);
    // CloseCamera keeps the record and empties its handle, which is how a repeated close is
    // recognised.
    if (device->camera == kNoCamera) {
        trace.add(" - Error; Device already closed.\n");
        return GC_ERR_INVALID_HANDLE;
    }
    CloseCamera(*device);
    trace.add("\n");
    return GC_ERR_SUCCESS;
}

GC_API DevGetInfo(DEV_HANDLE hDevice, DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                  size_t* piSize) {
    TraceLine trace("DevGetInfo ");
    if (GC_ERROR r = CheckEntry(trace, hDevice, ModuleType::Device, kDeviceEntry)) return r;
    if (!piType || !piSize) {
        trace.add(" - Error; Ivalid input parameters.\n");
        return GC_ERR_INVALID_PARAMETER;
    }
    auto* device = static_cast<DeviceRecord*>(hDevice);
    // The interface answers for its devices, so the device's parent and id are passed on and the
    // status comes back unchanged. A null pBuffer is not refused here, only null piType and
    // piSize.
    const GC_ERROR status = IFGetDeviceInfo(device->parent, device->id, iInfoCmd, piType, pBuffer, piSize);
    trace.add("\n");
    return status;
}

GC_API DevGetNumDataStreams(DEV_HANDLE hDevice, uint32_t* piNumDataStreams) {
    TraceLine trace("DevGetNumDataStreams ");
    if (GC_ERROR r = CheckEntry(trace, hDevice, ModuleType::Device, kDeviceEntry)) return r;
    // The open flag follows the camera: ApplyOpenDefaults sets it and CloseCamera clears it.
    if (!static_cast<DeviceRecord*>(hDevice)->open) {
        trace.add(" - Error; Device not initialized.\n");
        return GC_ERR_NOT_INITIALIZED;
    }
    if (!piNumDataStreams) {
        trace.add(" - Error; Ivalid pointer to data stream count.\n");
        return GC_ERR_INVALID_PARAMETER;
    }
    *piNumDataStreams = 1;
    trace.add(".\n");
    return GC_ERR_SUCCESS;
}

GC_API DevGetDataStreamID(DEV_HANDLE hDevice, uint32_t iIndex, char* sDataStreamID, size_t* piSize) {
    TraceLine trace("DevGetDataStreamID ");
    if (GC_ERROR r = CheckEntry(trace, hDevice, ModuleType::Device, kDeviceEntry)) return r;
    if (!piSize) {
        trace.add(" - Error; Ivalid input parameter.\n");
        return GC_ERR_INVALID_PARAMETER;
    }
    // Index 0 is the only one, matching the count of 1 from DevGetNumDataStreams. This test
    // precedes the open test, so index 1 on a closed device answers invalid parameter, not "not
    // initialized".
    if (iIndex != 0) {
        trace.add(" - Error; Ivalid Stream iIndex.\n");
        return GC_ERR_INVALID_PARAMETER;
    }
    if (!static_cast<DeviceRecord*>(hDevice)->open) {
        trace.add(" - Error; Device not initialized.\n");
        return GC_ERR_NOT_INITIALIZED;
    }
    // The id is seven characters, eight bytes with its terminator. Whatever makes AnswerText fail,
    // the caller gets invalid parameter.
    if (AnswerText(kStreamId, sDataStreamID, piSize, GC_ERR_INVALID_PARAMETER) != GC_ERR_SUCCESS) {
        trace.add(" - Error; buffer too small.\n");
        return GC_ERR_INVALID_PARAMETER;
    }
    // A call without a buffer only asks for the size, so the detailed trace line is left to calls
    // that received the id.
    if (sDataStreamID)
        trace.replace("DevGetDataStreamID - iIndex = 0%u, sDataStreamID = %s, piSize = %zu \n", unsigned(iIndex),
                      kStreamId, *piSize);
    trace.add(".\n");
    return GC_ERR_SUCCESS;
}

GC_API DevGetPort(DEV_HANDLE hDevice, PORT_HANDLE* phRemoteDevice) {
    TraceLine trace("DevGetPort ");
    // Of the two, only a wrong handle is recorded as the last error.
    if (GC_ERROR r = CheckEntry(trace, hDevice, ModuleType::Device, kDeviceEntry))
        return r == GC_ERR_INVALID_HANDLE ? RecordError(r) : r;
    if (!phRemoteDevice) {
        trace.add(" - Error; Ivalid Port Handle.\n");
        return RecordError(GC_ERR_INVALID_HANDLE);
    }
    auto* device = static_cast<DeviceRecord*>(hDevice);
    if (!device->open) {
        trace.add(" - Error; Device not initialized.\n");
        return GC_ERR_NOT_INITIALIZED;
    }
    // Built at the first request and kept in the record, so later calls return the same port. A
    // failed build leaves the pointer null, and the next call tries again.
    if (!device->remotePort) device->remotePort = RemotePortOf(*device);
    if (!device->remotePort) {
        trace.add(" - Error; Device was not found in XML.\n");
        return GC_ERR_ERROR;
    }
    *phRemoteDevice = device->remotePort;
    trace.add("\n");
    return GC_ERR_SUCCESS;
}
