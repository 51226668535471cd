// The register banks the producer keeps for its own modules (system, interface, device and
// data stream ports). The port layer reads and writes them; the module descriptions in
// data/genicam are generated from these same tables.
#pragma once

#include <cstdint>
#include <span>

#include "gentl/port_record.h"
#include "gentl/remote_registers.h"

namespace gentl {

struct BankRegister {
    uint32_t address;
    const char* name; // the feature's name; its register node is the name with "Reg"
    RegType type;     // Int (int32) or Text
    uint32_t length;  // bytes
    bool writable;    // readable all, writable as given
};

// Addresses of the system module: register numbers.
enum : uint32_t {
    kTLType = 0,
    kTLVendorName = 1,
    kTLModelName = 2,
    kTLID = 3,
    kTLVersion = 4,
    kTLPath = 5,
    kTLGenTLVersionMajor = 6,
    kTLGenTLVersionMinor = 7,
    kTLInterfaceListUpdate = 8,
    kTLInterfaceSelector = 9,
    kTLInterfaceID = 10,
};
inline constexpr BankRegister kSystemBank[] = {
    {kTLType, "TLType", RegType::Int, 4, false},
    {kTLVendorName, "TLVendorName", RegType::Text, 64, false},
    {kTLModelName, "TLModelName", RegType::Text, 64, false},
    {kTLID, "TLID", RegType::Text, 256, false},
    {kTLVersion, "TLVersion", RegType::Text, 64, false},
    {kTLPath, "TLPath", RegType::Text, 256, false},
    {kTLGenTLVersionMajor, "GenTLVersionMajor", RegType::Int, 4, false},
    {kTLGenTLVersionMinor, "GenTLVersionMinor", RegType::Int, 4, false},
    {kTLInterfaceListUpdate, "InterfaceUpdateList", RegType::Int, 4, true},
    {kTLInterfaceSelector, "InterfaceSelector", RegType::Int, 4, true},
    {kTLInterfaceID, "InterfaceID", RegType::Text, 64, false},
};

// Addresses of the interface module: byte addresses.
enum : uint32_t {
    kIFInterfaceID = 0x00,
    kIFInterfaceType = 0x40,
    kIFDeviceUpdateList = 0x44,
    kIFDeviceSelector = 0x48,
    kIFDeviceID = 0x4C,
    kIFDeviceVendorName = 0x8C,
    kIFDeviceModelName = 0xAC,
    kIFDeviceAccessStatus = 0xCC,
    kIFDeviceSelectorMax = 0xD0,
};
inline constexpr BankRegister kInterfaceBank[] = {
    {kIFInterfaceID, "InterfaceID", RegType::Text, 64, false},
    {kIFInterfaceType, "InterfaceType", RegType::Int, 4, false},
    {kIFDeviceUpdateList, "DeviceUpdateList", RegType::Int, 4, true},
    {kIFDeviceSelector, "DeviceSelector", RegType::Int, 4, true},
    {kIFDeviceID, "DeviceID", RegType::Text, 64, false},
    {kIFDeviceVendorName, "DeviceVendorName", RegType::Text, 32, false},
    {kIFDeviceModelName, "DeviceModelName", RegType::Text, 32, false},
    {kIFDeviceAccessStatus, "DeviceAccessStatus", RegType::Int, 4, false},
    {kIFDeviceSelectorMax, "DeviceSelectorMax", RegType::Int, 4, false},
};

// Addresses of the device module: register numbers.
enum : uint32_t {
    kDEVDeviceID = 0,
    kDEVDeviceVendorName = 1,
    kDEVDeviceModelName = 2,
    kDEVDeviceType = 3,
    kDEVStreamSelector = 4,
    kDEVStreamID = 5,
};
inline constexpr BankRegister kDeviceBank[] = {
    {kDEVDeviceID, "DeviceID", RegType::Text, 64, false},
    {kDEVDeviceVendorName, "DeviceVendorName", RegType::Text, 64, false},
    {kDEVDeviceModelName, "DeviceModelName", RegType::Text, 64, false},
    {kDEVDeviceType, "DeviceType", RegType::Text, 64, false},
    {kDEVStreamSelector, "StreamSelector", RegType::Int, 4, true},
    {kDEVStreamID, "StreamID", RegType::Text, 64, false},
};

// Addresses of the data stream module: register numbers.
enum : uint32_t {
    kSTREAMStreamID = 0,
    kSTREAMAnnouncedBufferCount = 1,
    kSTREAMAcquisitionModeSelector = 2,
    kSTREAMAnnounceBufferMinimum = 3,
    kSTREAMStreamType = 4,
};
inline constexpr BankRegister kStreamBank[] = {
    {kSTREAMStreamID, "StreamID", RegType::Text, 64, false},
    {kSTREAMAnnouncedBufferCount, "StreamAnnouncedBufferCount", RegType::Int, 4, false},
    {kSTREAMAcquisitionModeSelector, "StreamAcquisitionModeSelector", RegType::Int, 4, false},
    {kSTREAMAnnounceBufferMinimum, "StreamAnnounceBufferMinimum", RegType::Int, 4, false},
    {kSTREAMStreamType, "StreamType", RegType::Int, 4, false},
};

// A module's description: its bank, the file name its port's URL gives, its resource id and
// the name of its port in the description.
struct ModuleDescription {
    std::span<const BankRegister> bank;
    const char* fileName;
    uint32_t resourceId;
    const char* portName;
    const char* modelName;
};
inline constexpr ModuleDescription kModuleDescriptions[] = {
    {kSystemBank, "KELLMARN_GenTL_System.xml", kSystemXml, "TLPort", "TLSystem"},
    {kInterfaceBank, "kellmarn_GenTL_Interface.xml", kInterfaceXml, "InterfacePort", "TLInterface"},
    {kDeviceBank, "kellmarn_GenTL_Device.xml", kDeviceXml, "DevicePort", "TLDevice"},
    {kStreamBank, "kellmarn_GenTL_Stream.xml", kStreamXml, "StreamPort", "TLDataStream"},
};

// The remote device description: one section per camera model.
inline constexpr const char* kRemoteDescriptionFile = "VORNA_gentl.xml";
inline constexpr const char* kRemotePortName = "Device";

} // namespace gentl
