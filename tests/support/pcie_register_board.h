// A PCI Express camera board reduced to what its sensor drivers and its family touch: the
// FPGA's register file, the serial-bus master in front of an I2C sensor model and the SPI
// bridge in front of the EV76C560 model. It fills a device handle's PcieBusOps, logs every
// FPGA write and bridge command and fails accesses on demand. The frame path is not here.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "device/camera_context.h"
#include "device/device_handle.h"
#include "pcie/pcie_sensor_model.h"

namespace pcietest {

struct RegisterBoard {
    explicit RegisterBoard(w5sim::PcieSensorChip chip)
        : handle(NewDeviceHandle(), CloseDeviceHandle), sensor(w5sim::pcieSensorModel(chip)) {
        camera = std::make_unique<_CAMERA>();
        handle->record = this;
        handle->signature = kHandleSignature;
        handle->kind = kKindPcie;
        handle->camera = camera.get();
        handle->pcieBus = {Read, Write, I2cRead, I2cWrite, DrainFifo, SpiTransfer};
    }

    // The FPGA writes of one register, oldest first.
    std::vector<uint32_t> writesOf(uint32_t reg) const {
        std::lock_guard<std::recursive_mutex> lock(state);
        std::vector<uint32_t> out;
        for (auto [r, v] : fpgaWrites)
            if (r == reg) out.push_back(v);
        return out;
    }
    // The sensor's value of a register (0 when never written).
    uint16_t sensorRegister(uint16_t reg) {
        std::lock_guard<std::recursive_mutex> lock(state);
        return sensor.registers[reg];
    }
    std::vector<uint16_t> sensorWritesOf(uint16_t reg) {
        std::lock_guard<std::recursive_mutex> lock(state);
        std::vector<uint16_t> out;
        for (auto [r, v] : sensor.writes)
            if (r == reg) out.push_back(v);
        return out;
    }

    std::unique_ptr<DeviceHandle, void (*)(DeviceHandle*)> handle;
    w5sim::PcieSensorModel sensor;
    std::unique_ptr<_CAMERA> camera;
    std::map<uint32_t, uint32_t> fpga;
    std::vector<std::pair<uint32_t, uint32_t>> fpgaWrites;
    std::set<uint32_t> failingReads, failingWrites;
    uint32_t fifoDrains = 0;
    uint16_t thermometer = 0; // the board's I2C thermometer (device 73), register 0
    int32_t spiFailure = 0; // the bridge's answer to every transfer when not 0
    std::vector<uint32_t> spiLog; // command words sent through the bridge
    mutable std::recursive_mutex state;

  private:
    static constexpr uint8_t kThermometer = 73;
    static RegisterBoard& Of(DeviceHandle* h) { return *static_cast<RegisterBoard*>(h->record); }

    static int32_t Read(DeviceHandle* h, uint32_t reg, uint32_t* value) {
        RegisterBoard& b = Of(h);
        std::lock_guard<std::recursive_mutex> lock(b.state);
        if (b.failingReads.count(reg) != 0) return 0;
        *value = b.fpga[reg];
        return 1;
    }

    static int32_t Write(DeviceHandle* h, uint32_t reg, uint32_t value) {
        RegisterBoard& b = Of(h);
        std::lock_guard<std::recursive_mutex> lock(b.state);
        if (b.failingWrites.count(reg) != 0) return 0;
        b.fpgaWrites.emplace_back(reg, value);
        b.fpga[reg] = value;
        return 1;
    }

    static int32_t I2cRead(DeviceHandle* h, uint8_t device, uint8_t reg, uint16_t* value) {
        RegisterBoard& b = Of(h);
        std::lock_guard<std::recursive_mutex> lock(b.state);
        if (device == kThermometer && reg == 0) {
            *value = b.thermometer;
            return 0;
        }
        return w5sim::pcieSensorI2cRead(b.sensor, device, reg, *value) ? 0 : 52;
    }

    static int32_t I2cWrite(DeviceHandle* h, uint8_t device, uint8_t reg, uint16_t value) {
        RegisterBoard& b = Of(h);
        std::lock_guard<std::recursive_mutex> lock(b.state);
        return w5sim::pcieSensorI2cWrite(b.sensor, device, reg, value) ? 0 : 52;
    }

    static int32_t DrainFifo(DeviceHandle* h, _CAMERA*) {
        RegisterBoard& b = Of(h);
        std::lock_guard<std::recursive_mutex> lock(b.state);
        ++b.fifoDrains;
        return 0;
    }

    static int32_t SpiTransfer(DeviceHandle* h, uint32_t command, uint16_t* value) {
        RegisterBoard& b = Of(h);
        std::lock_guard<std::recursive_mutex> lock(b.state);
        if (b.spiFailure != 0) return b.spiFailure;
        b.spiLog.push_back(command);
        uint32_t answer = 0;
        if (!w5sim::pcieSensorSpi(b.sensor, command, answer)) return 10;
        if (value != nullptr) *value = uint16_t(answer);
        return 0;
    }
};

} // namespace pcietest
