// The PCI Express transport table and the emulated identification registers, answered from
// the flash information record and the FPGA.
#include <cstring>

#include "device/device_handle.h"
#include "model_catalogue.h"
#include "platform/trace.h"
#include "transport/pcie/pcie_device.h"
#include "transport/pcie/pcie_registers.h"
#include "transport/pcie/pcie_transport.h"
#include "w5api/w5status.h"

namespace {

constexpr uint32_t kPciePacketSize = 0xB1D8C0;

constexpr TransportTable kPcieTable{
    .CloseDevice = CloseDevicePCIE,
    .zaReadQlet = zaReadQletPCIE,
    .zaWriteQlet = zaWriteQletPCIE,
    .zaReadBlockRaw = zaReadBlockRawPCIE,
    .zaWriteBlockRaw = zaWriteBlockRawPCIE,
    .StopImageAcquisition = StopImageAcquisitionPCIE,
    .StartImageAcquisition = StartImageAcquisitionPCIE,
    .AcquireFirstImage = AcquireFirstImagePCIE,
    .AcquireImage = AcquireImagePCIE,
    .FreeResources = FreeResourcesPCIE,
    .InitResources = InitResourcesPCIE,
    .IsDeviceExist = IsDeviceExistPCIE,
    .GetSYSVersion = GetSYSVersionPCIE,
    .CalculateResources = CalculateResourcesPCIE,
    .StartVideoStream = StartVideoStreamPCIE,
    .StopVideoStream = StopVideoStreamPCIE,
    .zaReadEEPROM = zaReadEEPROMPCIE,
    .zaWriteEEPROM = zaWriteEEPROMPCIE,
    .zaEraseEEPROM = zaEraseEEPROMPCIE,
    .zaDetectEEPROMsize = zaDetectEEPROMsizePCIE,
    .WaitForImage = WaitForImagePCIE,
    .ReleaseAllocatedMemory = ReleaseAllocatedMemoryPCIE,
};

// The information record's head: 0 with the record, 21 for a flash without one, or the
// flash read's error.
int32_t ReadInfo(DeviceHandle* h, PcieInfoHead& head) {
    uint8_t record[kPcieInfoSize];
    const int32_t r = zaReadEEPROMPCIE(h, kPcieInfoAddress, sizeof record, record);
    if (r != ZA_OK) return r;
    std::memcpy(&head, record, sizeof head);
    W5_TRACE(0, "msize %08X\n", head.size);
    return head.version == kPcieInfoVersion && head.size == kPcieInfoSize ? ZA_OK : ZA_ERR_UNKNOWN_HARDWARE;
}

// The model code of a board without an information record, from its FPGA identifier.
int32_t ModelFromFpga(DeviceHandle* h, uint32_t* value) {
    uint32_t id = 0;
    if (!regReadDWORD(h, kRegFpgaId, &id)) return ZA_ERR_UNKNOWN_HARDWARE;
    id &= 0xFFFF;
    W5_TRACE(0, "Model fpga %04X\n", id);
    switch (id) {
    case 0x1801:
        *value = w5data::ModelCode("PXP5");
        return ZA_OK;
    case 0x0E20:
        *value = w5data::ModelCode("PXE5");
        return ZA_OK;
    case 0x1324: // the MT9V034 board
        *value = w5data::ModelCode("PXV3");
        return ZA_OK;
    default:
        return ZA_ERR_UNKNOWN_HARDWARE;
    }
}

} // namespace

DeviceHandle* DPCIE_InitFtbl(DeviceHandle* h) {
    h->ops = kPcieTable;
    h->pcieBus = {regReadDWORD, regWriteDWORD, ReadWordI2C, WriteWordI2C, ResetVFifo, PcieSpiBridgeTransfer};
    return h;
}

int32_t zaReadQletPCIE(DeviceHandle* h, uint32_t address, uint32_t* value) {
    PcieInfoHead head{};
    switch (address) {
    case kRegFirmwareVersion:
    case kRegVersionWord: {
        uint32_t version = 0;
        if (!regReadDWORD(h, kRegFpgaVersion, &version)) return ZA_ERR_READ;
        *value = version & 0xFFFFFF;
        return ZA_OK;
    }
    case kRegModelCode:
        if (ReadInfo(h, head) == ZA_OK) {
            W5_TRACE(0, "Model %08X %08X\n", head.modelCode, head.version);
            *value = head.modelCode;
            return ZA_OK;
        }
        return ModelFromFpga(h, value);
    case kRegSerialNumber:
    case kRegHardwareNumber: {
        const int32_t r = ReadInfo(h, head);
        if (r != ZA_OK) return r;
        W5_TRACE(0, "size %08X\n", head.size);
        *value = address == kRegSerialNumber ? head.serialNumber : head.hardwareNumber;
        if (address == kRegSerialNumber)
            W5_TRACE(0, "Sernum %08X\n", *value);
        else
            W5_TRACE(0, "HWN %08X\n", *value);
        return ZA_OK;
    }
    case kRegPacketSize:
        *value = kPciePacketSize;
        return ZA_OK;
    default:
        return ZA_ERR_NOT_SUPPORTED;
    }
}

int32_t zaWriteQletPCIE(DeviceHandle*, uint32_t, uint32_t) {
    return ZA_OK;
}

int32_t zaReadBlockRawPCIE(DeviceHandle*, uint16_t, uint32_t, uint32_t, void*) {
    return ZA_OK;
}

int32_t zaWriteBlockRawPCIE(DeviceHandle*, uint16_t, uint32_t, uint32_t, void*) {
    return ZA_OK;
}

// A board that no longer answers its identifier register has left. It fails every access
// then, where one failed request may be a passing fault: taken for a board that left, it ended
// the camera status thread, and every later mode change of the process waited for it in vain.
int32_t IsDeviceExistPCIE(DeviceHandle* h) {
    uint32_t id = 0;
    return regReadDWORD(h, kRegFpgaId, &id) || regReadDWORD(h, kRegFpgaId, &id) ? 0 : 1;
}

// The driver's version is not asked for: not supported, where 1 would say the handle is bad.
int32_t GetSYSVersionPCIE(DeviceHandle*, uint32_t*) {
    return ZA_ERR_NOT_SUPPORTED;
}
