// Requests to a USB 2.0 camera: the address rule, I2C and EEPROM reads in pieces, the
// emulated registers, the stream switches and the transport table.
#include <cstring>

#include "device/camera_context.h"
#include "device/device_handle.h"
#include "model_catalogue.h"
#include "transport/usb20_fixture.h"
#include "transport/usb20/usb20_requests.h"
#include "transport/usb20/usb20_transport.h"
#include "w5api/w5status.h"

namespace usb20test {
namespace {

using w5sim::Usb2Camera;

// Sends single requests to simulated USB 2.0 cameras and checks both the returned values and the
// request log that the simulator keeps. The fixture builds its handle by hand from an opened
// record, the record's lock and the filled function table, so register reads and table slots work
// without a full library open. Calls that take a record use the opened device directly. Tests that
// count or index log entries clear the log after opening, and faults or changed EEPROM bytes are
// set in the simulated camera between calls.
class RequestTest : public Usb20Bed {
  protected:
    // A handle over an opened record, without a camera context.
    DeviceHandle* handle(int camera) {
        Usb20Device* d = open(camera);
        if (d == nullptr) return nullptr;
        auto& h = handles.emplace_back();
        h.record = d;
        h.transportLock = d->lock;
        DUSB20_InitFtbl(&h);
        return &h;
    }
    // A deque leaves existing elements in place when one is appended, so pointers returned by
    // earlier handle() calls stay valid. A vector could move them.
    std::deque<DeviceHandle> handles;
};

TEST_F(RequestTest, TheAddressRuleSwapsAndRenamesAsTheEepromAndDeviceAsk) {
    const int small = add(Ready(0x00020021));
    const int large = add(Ready(0x00020021, true));
    Usb20Device* s = open(small);
    Usb20Device* l = open(large);
    ASSERT_TRUE(s && l);
    // The checks below index the log from 0, so whatever opening the cameras sent must be gone
    // first.
    clearRequests(small);
    clearRequests(large);
    // At 0x10 the register address goes out with its bytes swapped, so 0x1234 must be logged as
    // wIndex 0x3412.
    EXPECT_EQ(ze_WriteWordAx(*s, 0x10, 0x1234), 0);
    EXPECT_EQ(ze_WriteWordAx(*s, 0x50, 0x0001), 0);
    // The same call differs by EEPROM size: the small one keeps device 0x50 and index 0x0001,
    // while the large one is addressed as 0x51 with the index swapped to 0x0100.
    EXPECT_EQ(ze_WriteWordAx(*l, 0x50, 0x0001), 0);
    ReadWordI2C(*s, kI2cSensorWide, 0x3000); // nobody answers at 0x10 on this camera
    auto a = requests(small);
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a[0].wIndex, 0x3412);
    EXPECT_EQ(a[1].wValue, 0x50);
    EXPECT_EQ(a[1].wIndex, 0x0001);
    EXPECT_EQ(a[2].bRequest, kReqI2cReadWide);
    EXPECT_EQ(a[2].wIndex, 0x0030);
    auto b = requests(large);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].wValue, 0x51);
    EXPECT_EQ(b[0].wIndex, 0x0100);
}

TEST_F(RequestTest, EepromReadsGoInPiecesOfSixteenOnBothEepromKinds) {
    for (bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "16384 bytes" : "2048 bytes");
        const int cam = add(Ready(0x00020021, wide));
        DeviceHandle* h = handle(cam);
        ASSERT_NE(h, nullptr);
        // The 64 values i * 3 + 1 run from 1 to 190 without repeating, so a piece stored at the
        // wrong offset cannot compare equal.
        std::vector<uint8_t> content(64);
        for (size_t i = 0; i < content.size(); ++i)
            content[i] = uint8_t(i * 3 + 1);
        sim(cam, [&](Usb2Camera& c) { std::copy(content.begin(), content.end(), c.eeprom.begin() + 0x700); });
        clearRequests(cam);
        uint8_t out[40] = {};
        ASSERT_EQ(zaReadEEPROMUSB20(h, 0x700, 40, out), 0);
        EXPECT_TRUE(std::equal(out, out + 40, content.begin()));
        auto log = requests(cam);
        ASSERT_EQ(log.size(), 3u);
        const uint16_t lengths[] = {16, 16, 8};
        for (size_t i = 0; i < 3; ++i) {
            // The pieces start at 0x700, 0x710 and 0x720. The large EEPROM takes the address
            // byte-swapped, so the second one is logged as 0x1007; the cast drops the bits that
            // the shift pushes above 16.
            const uint16_t at = uint16_t(0x700 + 16 * i);
            EXPECT_EQ(log[i].length, lengths[i]);
            EXPECT_EQ(log[i].bRequest, wide ? kReqI2cReadWide : kReqI2cRead);
            EXPECT_EQ(log[i].wIndex, wide ? uint16_t(at << 8 | at >> 8) : at);
        }
        // A failed piece ends the read; so does a read beyond the EEPROM or without a buffer.
        sim(cam, [](Usb2Camera& c) { c.faults.failAfter = 1; });
        EXPECT_EQ(zaReadEEPROMUSB20(h, 0, 40, out), 1);
        // This range starts inside the EEPROM but runs 8 bytes past its end, so checking the start
        // address alone would not catch it.
        EXPECT_EQ(zaReadEEPROMUSB20(h, wide ? 16384 - 8 : 2048 - 8, 16, out), 1);
        EXPECT_EQ(zaReadEEPROMUSB20(h, 0, 4, nullptr), 1);
    }
}

TEST_F(RequestTest, I2cWritesCarryTheirAddressBytesAndLongerOnesAreRefused) {
    const int cam = add(Ready(0x00020021));
    Usb20Device* d = open(cam);
    ASSERT_NE(d, nullptr);
    const uint8_t bytes[3] = {0xA1, 0xA2, 0xA3};
    // 0x123 does not fit in one byte, so finding the data at that offset also shows that the upper
    // address bits arrive.
    EXPECT_EQ(u2WriteI2C(*d, kI2cEeprom, 0x123, bytes, 3), 0);
    EXPECT_EQ(sim(cam, [](Usb2Camera& c) { return std::vector<uint8_t>(c.eeprom.begin() + 0x123, c.eeprom.begin() + 0x126); }),
              std::vector<uint8_t>(bytes, bytes + 3));
    std::vector<uint8_t> big(kI2cWriteMax);
    clearRequests(cam);
    // The limit covers address and data together. One address byte plus kI2cWriteMax - 1 data
    // bytes just fits; one more data byte, or the second address byte of the wide sensor form,
    // goes over it.
    EXPECT_EQ(u2WriteI2C(*d, kI2cEeprom, 0, big.data(), kI2cWriteMax - 1), 0);
    EXPECT_EQ(u2WriteI2C(*d, kI2cEeprom, 0, big.data(), kI2cWriteMax), ZA_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(u2WriteI2C(*d, kI2cSensorWide, 0, big.data(), kI2cWriteMax - 1), ZA_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(u2WriteI2C(*d, kI2cEeprom, 0, nullptr, 1), ZA_ERR_INVALID_ARGUMENT);
    // Only the accepted write was logged: the refused ones return before anything is sent.
    EXPECT_EQ(requests(cam).size(), 1u);
    EXPECT_EQ(VrReq(*d, kReqFpgaRead, 0, 0, nullptr, 2, false), 1);
}

// Replaces the serial number at EEPROM offset 8, lowest byte first. The registers read afterwards
// must follow the change, so the library may not answer them from a value kept since opening.
void SetSerial(w5sim::UsbTestbed& bed, int cam, const uint8_t (&serial)[4]) {
    bed.withUsb2Camera(cam, [&](Usb2Camera& c) { std::copy(serial, serial + 4, c.eeprom.begin() + 8); });
}

TEST_F(RequestTest, EmulatedRegisters) {
    const int cam = add(Ready(0x00020022)); // the catalogue's MT9J003 camera
    DeviceHandle* h = handle(cam);
    ASSERT_NE(h, nullptr);
    uint32_t v = 0;
    EXPECT_EQ(zaReadQletUSB20(h, kRegSerialNumber, &v), ZA_OK);
    EXPECT_EQ(v, 0x00020022u);
    EXPECT_EQ(zaReadQletUSB20(h, kRegModelCode, &v), ZA_OK);
    EXPECT_EQ(v, w5data::ModelCode("U2J3"));
    EXPECT_EQ(zaReadQletUSB20(h, kRegVersionWord, &v), ZA_OK);
    EXPECT_EQ(v, 0x02040000u);
    EXPECT_EQ(zaReadQletUSB20(h, kRegFirmwareVersion, &v), ZA_OK);
    EXPECT_EQ(v, 0x01020304u);
    EXPECT_EQ(zaReadQletUSB20(h, kRegZero, &v), ZA_OK);
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(zaReadQletUSB20(h, kRegHardwareNumber, &v), ZA_OK);
    EXPECT_EQ(v, 0u);
    // The hardware number depends on the serial number's first byte: 'Y' and 'X' each give their
    // own constant, and the camera's original serial number gave 0.
    SetSerial(bed, cam, {'Y', 0, 0, 0});
    EXPECT_EQ(zaReadQletUSB20(h, kRegHardwareNumber, &v), ZA_OK);
    EXPECT_EQ(v, 0x9311000Fu);
    SetSerial(bed, cam, {'X', 0, 0, 0});
    EXPECT_EQ(zaReadQletUSB20(h, kRegHardwareNumber, &v), ZA_OK);
    EXPECT_EQ(v, 0x9310000Fu);
    // A serial number of no USB 2.0 model: the board tells.
    SetSerial(bed, cam, {0x41, 0x00, 0x04, 0x00}); // a USB 3.0 model's key
    EXPECT_EQ(zaReadQletUSB20(h, kRegModelCode, &v), ZA_OK);
    EXPECT_EQ(v, w5data::ModelCode("U2P5"));
    // 77 is a marker: a read that fails must leave the caller's variable untouched.
    v = 77;
    EXPECT_EQ(zaReadQletUSB20(h, 0x1234, &v), ZA_ERR_NOT_SUPPORTED);
    EXPECT_EQ(v, 77u);
    EXPECT_EQ(zaReadQletUSB20(h, kRegSerialNumber, nullptr), ZA_ERR_INVALID_ARGUMENT);
    // The packet size comes from the camera context, which a handle built by this fixture does not
    // have.
    EXPECT_EQ(zaReadQletUSB20(h, kRegPacketSize, &v), ZA_ERR_NO_CONTEXT);
    // A failed request is reported, never read as a zero serial number.
    for (uint32_t address : {kRegSerialNumber, kRegModelCode, kRegHardwareNumber}) {
        // The fault is armed again for each register, because each of these three answers depends
        // on its own EEPROM read.
        sim(cam, [](Usb2Camera& c) { c.faults.byCode.push_back({kReqI2cRead, 1, false}); });
        v = 77;
        EXPECT_EQ(zaReadQletUSB20(h, address, &v), ZA_ERR_READ) << address;
        EXPECT_EQ(v, 77u);
    }
    sim(cam, [](Usb2Camera& c) { c.faults.byCode.push_back({kReqFpgaRead, 1, false}); });
    EXPECT_EQ(zaReadQletUSB20(h, kRegFirmwareVersion, &v), ZA_ERR_READ);
}

TEST_F(RequestTest, AnUnknownSerialOnAnotherBoardIsUnknownHardware) {
    // Releases outside 2-7 and 0xA001 name no board; such a camera's open refuses it anyway,
    // so the rule is checked on the record directly.
    const int cam = add(Ready(0x00000999));
    DeviceHandle* h = handle(cam);
    ASSERT_NE(h, nullptr);
    uint32_t v = 0;
    EXPECT_EQ(zaReadQletUSB20(h, kRegModelCode, &v), ZA_OK);
    EXPECT_EQ(v, w5data::ModelCode("U2P5"));
    // This changes the descriptor in the opened record, not in the simulated camera. The next
    // model read must consult it again and find no board for 9.
    Usb20Of(h).descriptor.bcdDevice = 9;
    EXPECT_EQ(zaReadQletUSB20(h, kRegModelCode, &v), ZA_ERR_UNKNOWN_HARDWARE);
}

TEST_F(RequestTest, StreamSwitchesSetTheirFpgaRegistersAndReportFailures) {
    const int cam = add(Ready(0x00020021));
    DeviceHandle* h = handle(cam);
    ASSERT_NE(h, nullptr);
    auto fpga = [&](unsigned r) { return sim(cam, [&](Usb2Camera& c) { return c.fpga[r]; }); };
    // Registers 3 and 14 work inversely to register 9: 0 lets video run and 1 stops it, while the
    // data stream runs on 1.
    EXPECT_EQ(h->ops.StartVideoStream(h, 0, nullptr), ZA_OK);
    EXPECT_EQ(fpga(3), 0);
    EXPECT_EQ(fpga(14), 0);
    EXPECT_EQ(h->ops.StartDataStream(h, 0, nullptr), ZA_OK);
    EXPECT_EQ(fpga(9), 1);
    EXPECT_EQ(h->ops.StopDataStream(h), ZA_OK);
    EXPECT_EQ(fpga(9), 0);
    EXPECT_EQ(h->ops.StopVideoStream(h), ZA_OK);
    EXPECT_EQ(fpga(3), 1);
    EXPECT_EQ(fpga(14), 1);
    sim(cam, [](Usb2Camera& c) { c.faults.byCode.push_back({kReqFpgaWrite, 6, false}); });
    EXPECT_EQ(h->ops.StartVideoStream(h, 0, nullptr), ZA_ERR_WRITE);
    EXPECT_EQ(h->ops.StopVideoStream(h), ZA_ERR_WRITE);
    EXPECT_EQ(h->ops.StartDataStream(h, 0, nullptr), ZA_ERR_WRITE);
    EXPECT_EQ(h->ops.StopDataStream(h), ZA_ERR_WRITE);
}

TEST_F(RequestTest, PresenceAndTheTableSlots) {
    const int cam = add(Ready(0x00020021));
    DeviceHandle* h = handle(cam);
    ASSERT_NE(h, nullptr);
    // The result is inverted compared with a yes/no answer: 0 means present and 1 means gone.
    EXPECT_EQ(h->ops.IsDeviceExist(h), 0);
    // Starting from 5 shows that the call itself stores the 0.
    uint32_t version = 5;
    EXPECT_EQ(h->ops.GetSYSVersion(h, &version), ZA_OK);
    EXPECT_EQ(version, 0u);
    // These slots stay null on USB 2.0, so code shared between transports has to test them before
    // calling through the table.
    EXPECT_EQ(h->ops.zaWriteEEPROM, nullptr);
    EXPECT_EQ(h->ops.zaEraseEEPROM, nullptr);
    EXPECT_EQ(h->ops.zaReadBlock, nullptr);
    EXPECT_EQ(h->ops.ReleaseAllocatedMemory, nullptr);
    bed.unplugUsb2(cam);
    EXPECT_EQ(h->ops.IsDeviceExist(h), 1);
    uint32_t v = 0;
    EXPECT_EQ(zaReadQletUSB20(h, kRegSerialNumber, &v), ZA_ERR_READ);
}

} // namespace
} // namespace usb20test
