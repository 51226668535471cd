// A PCI Express camera handle on a simulated board: the board's driver port installed, the
// node opened through the transport, and the parts of a camera that streaming needs (a
// context record, the stream area and the vector mutex).
#pragma once

#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>

#include "device/camera_context.h"
#include "device/dev_link.h"
#include "device/device_handle.h"
#include "pcie/pcie_board.h"
#include "platform/clock.h"
#include "platform/driver_port.h"
#include "platform/pal.h"
#include "transport/pcie/pcie_device.h"
#include "transport/pcie/pcie_transport.h"
#include "transport/stream_area.h"

class PcieTest : public ::testing::Test {
  protected:
    void SetUp() override {
        w5clock::UseVirtualClock(true);
        SetDriverPort(&w5sim::PcieBoardPort());
        w5sim::pcieBed().passTime = [](uint32_t ms) { Sleep(ms); };
        board = &w5sim::pcieAttach(0, Config());
        h = OpenHandle(0);
        ASSERT_NE(h, nullptr);
    }
    void TearDown() override {
        for (DeviceHandle* open : handles)
            CloseDeviceHandle(open);
        if (link.locks.vectorFifoMutex) CloseHandle(link.locks.vectorFifoMutex);
        w5sim::pcieDetachAll();
        SetDriverPort(nullptr);
        w5clock::UseVirtualClock(false);
    }
    virtual w5sim::PcieBoardConfig Config() {
        w5sim::PcieBoardConfig c;
        c.info.modelCode = 0x35505850; // "PXP5"
        c.info.serialNumber = 0x00120345;
        c.info.hardwareNumber = 7;
        return c;
    }
    // A handle on the board at minor, with the PCI Express table; null when it does not open.
    DeviceHandle* OpenHandle(uint32_t minor) {
        void* record = OpenDevicePCIE(minor);
        if (record == INVALID_HANDLE_VALUE) return nullptr;
        DeviceHandle* d = NewDeviceHandle();
        d->record = record;
        d->signature = kHandleSignature;
        d->kind = kKindPcie;
        DPCIE_InitFtbl(d);
        handles.push_back(d);
        return d;
    }
    void Close(DeviceHandle* d) {
        handles.erase(std::find(handles.begin(), handles.end(), d));
        CloseDeviceHandle(d);
    }
    // Gives the handle a camera: its context record and this process's parts of it.
    _CAMERA& Camera() {
        if (!camera) {
            camera.reset(static_cast<_CAMERA*>(std::calloc(1, sizeof(_CAMERA))));
            link.stream = &area;
            link.locks.vectorFifoMutex = CreateMutex(nullptr, 0, nullptr);
            link.camera = camera.get();
            h->link = &link;
            h->camera = camera.get();
        }
        return *camera;
    }
    PcieStream& Stream() { return area.pcie; }

    w5sim::PcieBoard* board = nullptr;
    DeviceHandle* h = nullptr;
    std::vector<DeviceHandle*> handles;
    struct Free {
        void operator()(_CAMERA* c) const { std::free(c); }
    };
    std::unique_ptr<_CAMERA, Free> camera;
    DevLinkEntry link{};
    StreamArea area{};
};
