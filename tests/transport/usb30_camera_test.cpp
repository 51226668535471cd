// USB 3.0 cameras through the library's enumeration and open: listed with serial number and
// user id, opened by serial number, answering the emulated registers and the flash slots,
// sharing one device between handles, and unplugged at any moment.
#include <array>
#include <cstring>
#include <string>

#include "device/camera_context.h"
#include "device/device_handle.h"
#include "core/family_selection.h"
#include "families/common_mode_ops.h"
#include "transport/usb30/usb30_i2c.h"
#include "transport/usb30/usb30_protocol.h"
#include "transport/usb30/usb30_transport.h"
#include "transport/usb30_fixture.h"
#include "w5api/w5status.h"
#include "w5api/za.h"
#include "core/camera_context_calls.h"

namespace usb30test {
namespace {

// Runs the library's own enumeration, open and close calls against simulated USB 3.0 cameras, then
// talks to the opened cameras through their handles' function tables. Successful opens are
// remembered so that teardown can close what a test left open; a test that closes a handle earlier
// has to go through closeHandle, or teardown would close it a second time. Between calls the tests
// change the simulated flash, EEPROM and registers or unplug a camera, and check that later
// answers follow the device's present state.
class Usb30Camera : public Usb30Bed {
  protected:
    // Handles are closed while the simulated bus still exists, so the base teardown comes last.
    // Closing must return 0 even for a camera that was unplugged during the test.
    void TearDown() override {
        for (HANDLE h : handles)
            EXPECT_EQ(zaUninitialize(h), 0);
        Usb30Bed::TearDown();
    }
    // Returns null on any failed open and records only successful ones, so teardown never meets
    // W5_NO_DEVICE.
    DeviceHandle* openSerial(uint32_t serial) {
        HANDLE h = W5_NO_DEVICE;
        if (zaInitialize(nullptr, serial, &h) != ZA_OK) return nullptr;
        handles.push_back(h);
        return ToDevice(h);
    }
    // The handle must come from openSerial and still be open: erasing the end iterator of a failed
    // search is undefined.
    void closeHandle(DeviceHandle* h) {
        handles.erase(std::find(handles.begin(), handles.end(), h));
        EXPECT_EQ(zaUninitialize(h), 0);
    }
    int32_t readQlet(DeviceHandle* h, uint32_t address, uint32_t& value) {
        return h->ops.zaReadQlet(h, address, &value);
    }
    // The defaulted comparison lets whole lists be compared in one expectation, covering every
    // field.
    struct Listed {
        uint32_t serial;
        std::string userId, path;
        uint32_t transport;
        bool operator==(const Listed&) const = default;
    };
    // Enumerates afresh on each call, then reads each entry by its index. The result is sorted by
    // serial number, so tests do not depend on the order in which the bus reports cameras.
    std::vector<Listed> count() {
        DWORD n = 0;
        EXPECT_EQ(zaGetNumberDevices(nullptr, &n), 0);
        std::vector<Listed> listed;
        for (DWORD i = 0; i < n; ++i) {
            Listed l{};
            char text[4096];
            zaGetDevice(i, &l.serial);
            zaGetDeviceUserIDById(i, text, sizeof text);
            l.userId = text;
            zaGetDeviceInstancePathById(i, text, sizeof text);
            l.path = text;
            zaGetModelFamilyById(i, &l.transport);
            listed.push_back(l);
        }
        std::sort(listed.begin(), listed.end(),
                  [](const Listed& a, const Listed& b) { return a.serial < b.serial; });
        return listed;
    }
    // Writes a user id record as the camera tools do.
    void writeUserId(DeviceHandle* h, const char* text) {
        // Zeroing the record first leaves any field not set below at 0. A failed ASSERT here
        // returns from this helper only; the calling test goes on.
        usb30::UserIdRecord r{};
        r.magic = usb30::kUserIdMagic;
        r.version = 1;
        std::strncpy(r.text, text, sizeof r.text);
        ASSERT_EQ(u3WriteI2C(Usb30Of(h), usb30::kI2cEeprom, usb30::kUserIdAddress, 2,
                             reinterpret_cast<uint8_t*>(&r), sizeof r),
                  0);
    }

    std::vector<HANDLE> handles;
};

TEST_F(Usb30Camera, CountingListsBothCamerasWithSerialNumberAndUserId) {
    EXPECT_EQ(count(), (std::vector<Listed>{{kOldSerial, "left", bed.devicePath(oldCam), 5},
                                            {kNewSerial, "", bed.devicePath(newCam), 5}}));
    EXPECT_EQ(UsbContext(), nullptr); // every probed device was closed again
}

TEST_F(Usb30Camera, OpensBySerialNumberAndAnswersTheEmulatedRegisters) {
    // Both version registers derive from FPGA register 1. For 0xA5C3 the version word is
    // 0xA5C30000, and the firmware version spreads the two bytes into separate halves, 0x00A500C3.
    bed.setFpgaRegister(oldCam, 1, 0x1234);
    bed.setFpgaRegister(newCam, 1, 0xA5C3);
    struct Case {
        uint32_t serial;
        const char* model;
        uint32_t firmware, revision, hardwareNumber, packet;
        uint16_t fpga;
    } cases[] = {{kOldSerial, "U3E5", 0x02060000, 1, 1, 512, 0x1234},
                 {kNewSerial, "U3V1", 0x02070000, 0x0203, 0x51, 1024, 0xA5C3}};
    for (const Case& c : cases) {
        DeviceHandle* h = openSerial(c.serial);
        ASSERT_NE(h, nullptr) << c.serial;
        uint32_t model = 0;
        // The model code is the four letters in memory order, so on a little-endian machine 'U' is
        // the lowest byte.
        std::memcpy(&model, c.model, 4);
        const std::pair<uint32_t, uint32_t> expected[] = {
            {kRegSerialNumber, c.serial},
            {kRegModelCode, model},
            {kRegControllerVersion, c.firmware},
            {kRegHardwareRevision, c.revision},
            {kRegHardwareNumber, c.hardwareNumber},
            {kRegPacketSize, c.packet},
            {kRegVersionWord, uint32_t(c.fpga) << 16},
            {kRegFirmwareVersion, uint32_t(c.fpga >> 8) << 16 | (c.fpga & 0xFF)},
        };
        for (auto [address, value] : expected) {
            uint32_t read = 0;
            EXPECT_EQ(readQlet(h, address, read), ZA_OK) << std::hex << address;
            EXPECT_EQ(read, value) << std::hex << address;
        }
        uint32_t untouched = 77;
        EXPECT_EQ(readQlet(h, 0x1234, untouched), ZA_ERR_NOT_SUPPORTED);
        EXPECT_EQ(untouched, 77u);
        EXPECT_EQ(h->ops.zaReadQlet(h, kRegSerialNumber, nullptr), ZA_ERR_INVALID_ARGUMENT);
        EXPECT_EQ(h->ops.IsDeviceExist(h), 0);
    }
    HANDLE missing = nullptr;
    // A failed open must overwrite the caller's handle with W5_NO_DEVICE; it starts as null here
    // so that the write can be seen.
    EXPECT_EQ(zaInitialize(nullptr, 4242, &missing), ZA_ERR_NOT_FOUND);
    EXPECT_EQ(missing, W5_NO_DEVICE);
}

// Hardware initialisation identifies the model by serial number, reads the model code over the
// bus and picks the family from it. The USB 3.0 CMOS family has no InitHardware of its own yet,
// so the call ends with 12, the family's table built and the context given back.
TEST_F(Usb30Camera, HardwareInitialisationPicksTheFamilyFromTheCamerasModelCode) {
    // Serial numbers of catalogue models (the model key is serial & 0x000F00FF).
    w5sim::Usb3CameraConfig vita = NewCamera();
    // Masked with 0x000F00FF this gives 0x00040041, and 0x00140042 below gives 0x00040042. The
    // digits outside the mask must not affect the lookup.
    vita.serialNumber = 0x12340041;
    w5sim::Usb3CameraConfig ev = OldCamera();
    ev.serialNumber = 0x00140042;
    bed.addUsb3Camera(vita);
    bed.addUsb3Camera(ev);
    for (uint32_t serial : {vita.serialNumber, ev.serialNumber}) {
        SCOPED_TRACE(serial);
        DeviceHandle* h = openSerial(serial);
        ASSERT_NE(h, nullptr);
        // Initialisation uses the camera context, so the count before and after must match; a
        // surplus would mean that a reference was kept.
        const uint32_t uses = h->camera->useCount;
        EXPECT_EQ(zaInitializeHardware(h), ZA_OK);
        EXPECT_EQ(h->camera->useCount, uses);
        DWORD family = 0;
        EXPECT_EQ(zaGetModelFamily(h, &family), ZA_OK);
        EXPECT_EQ(family, 5u);
        // The function pointer shows which table was built: this slot must hold the common
        // implementation.
        EXPECT_EQ(FamilyTableOf(h).GetModeDescriptor, com_GetModeDescriptor);
    }
    // A serial number that names no model: 21, nothing held.
    DeviceHandle* unknown = openSerial(kNewSerial);
    // Opening succeeds without a known model; only hardware initialisation refuses the camera.
    ASSERT_NE(unknown, nullptr);
    const uint32_t uses = unknown->camera->useCount;
    EXPECT_EQ(zaInitializeHardware(unknown), ZA_ERR_UNKNOWN_HARDWARE);
    EXPECT_EQ(unknown->camera->useCount, uses);
}

TEST_F(Usb30Camera, DamagedInfoPageHidesTheCameraUnlessItsModelIsFixed) {
    w5sim::Usb3CameraConfig blank = NewCamera();
    blank.infoPageVersion = 0;
    blank.serialNumber = 77;
    bed.addUsb3Camera(blank);
    // The camera with info page version 0 is left out, so only the two cameras of the bed are
    // counted.
    EXPECT_EQ(count().size(), 2u);
    DeviceHandle* h = openSerial(kNewSerial);
    ASSERT_NE(h, nullptr);
    // The page is overwritten after the open, so the errors below show that these registers go
    // back to the flash instead of using values from opening.
    bed.withCamera(newCam,
                   [](w5sim::Usb3Camera& c) { std::fill_n(c.flash.memory.begin() + 0x50000, 8, 0xFF); });
    uint32_t value = 0;
    EXPECT_EQ(readQlet(h, kRegSerialNumber, value), ZA_ERR_UNKNOWN_HARDWARE);
    EXPECT_EQ(readQlet(h, kRegModelCode, value), ZA_ERR_UNKNOWN_HARDWARE);
    // With a fixed model the code no longer depends on the damaged page. The answer is U3E5
    // although this camera reported U3V1 before, so it comes from the setting.
    Usb30Of(h).fixedModel = 1;
    EXPECT_EQ(readQlet(h, kRegModelCode, value), ZA_OK);
    EXPECT_EQ(value, uint32_t('U' | '3' << 8 | 'E' << 16 | '5' << 24));
}

TEST_F(Usb30Camera, FlashSlotsDetectTheLayoutProgramAcrossPagesAndErase) {
    for (uint32_t serial : {kOldSerial, kNewSerial}) {
        DeviceHandle* h = openSerial(serial);
        ASSERT_NE(h, nullptr);
        // Detection stores its result in the camera context, so it has to run before the layout is
        // read there.
        ASSERT_EQ(h->ops.zaDetectEEPROMsize(h), ZA_OK);
        _CAMERA* cam = zaAcquireCameraContext(h, 0);
        ASSERT_NE(cam, nullptr);
        // The layout is copied so that the context can be released before the erase, write and
        // read calls.
        const FlashLayout layout = cam->flash;
        zaReleaseCameraContext(h, cam, 0);
        EXPECT_EQ(layout.flashSize, 8u * 1024 * 1024);
        EXPECT_EQ(layout.sectorSize, 0x10000u);
        EXPECT_EQ(layout.reservedSize, 0x100000u);
        EXPECT_EQ(layout.volume1Size, 0x40000u);
        EXPECT_EQ(layout.factoryInfoAddress, 0x60000u);
        EXPECT_EQ(layout.secondFactoryAddress, 0x60000u);
        EXPECT_EQ(layout.mirrorTestAddress, 0x70000u);

        // The address is 0x1000F0, 16 bytes below a 256-byte boundary. With pages of that size the
        // 520 bytes split into 16, 256 and 248, which covers a partial first page, a full one and
        // a partial last one.
        const uint32_t at = layout.reservedSize + 0xF0;
        std::vector<uint8_t> data(520);
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = uint8_t(i * 13 + 1);
        // Programming flash can only clear bits, so the area is erased first. One sector is
        // enough: the data ends at 0x1002F7, well inside the 0x10000 bytes starting at 0x100000.
        ASSERT_EQ(h->ops.zaEraseEEPROM(h, at, 1), ZA_OK);
        ASSERT_EQ(h->ops.zaWriteEEPROM(h, at, uint32_t(data.size()), data.data()), ZA_OK);
        std::vector<uint8_t> back(data.size());
        ASSERT_EQ(h->ops.zaReadEEPROM(h, at, uint32_t(back.size()), back.data()), ZA_OK);
        EXPECT_EQ(back, data);
        ASSERT_EQ(h->ops.zaEraseEEPROM(h, at, 1), ZA_OK);
        ASSERT_EQ(h->ops.zaReadEEPROM(h, at, uint32_t(back.size()), back.data()), ZA_OK);
        EXPECT_EQ(back, std::vector<uint8_t>(back.size(), 0xFF));
    }
    w5sim::Usb3CameraConfig noDescriptor = NewCamera();
    noDescriptor.flashDescriptor = false;
    noDescriptor.serialNumber = 31;
    bed.addUsb3Camera(noDescriptor);
    DeviceHandle* h = openSerial(31);
    ASSERT_NE(h, nullptr);
    // Without a flash descriptor the camera still opens, but detection reports a read error
    // instead of assuming a size.
    EXPECT_EQ(h->ops.zaDetectEEPROMsize(h), ZA_ERR_READ);
}

TEST_F(Usb30Camera, UserIdPersistsOverCloseAndReopen) {
    DeviceHandle* h = openSerial(kNewSerial);
    ASSERT_NE(h, nullptr);
    writeUserId(h, "bench camera 7");
    char text[4096];
    EXPECT_EQ(GetDeviceUserIdUSB30(h, text, sizeof text), 1);
    EXPECT_STREQ(text, "bench camera 7");
    closeHandle(h);

    // Index 1 is the new camera, since count() sorts by serial number. Its handle is closed by
    // now, so the text must come from the device.
    EXPECT_EQ(count()[1].userId, "bench camera 7");
    h = openSerial(kNewSerial);
    ASSERT_NE(h, nullptr);
    std::array<char, 16> small;
    small.fill('#');
    // Six bytes hold the five letters of "bench" and the terminator; the '#' after them would show
    // a write past the given size.
    EXPECT_EQ(GetDeviceUserIdUSB30(h, small.data(), 6), 1);
    EXPECT_STREQ(small.data(), "bench"); // cut to the buffer, terminated
    EXPECT_EQ(small[6], '#');            // nothing beyond the caller's size is cleared

    DeviceHandle* other = openSerial(kOldSerial);
    ASSERT_NE(other, nullptr);
    // The EEPROM is overwritten after the open, so the user id cannot come from an earlier read.
    // Bytes of 0xFF do not form a valid record: the call returns 0 and clears exactly the 10 bytes
    // it was given.
    bed.setEeprom(oldCam, usb30::kUserIdAddress, std::vector<uint8_t>(64, 0xFF));
    small.fill('#');
    EXPECT_EQ(GetDeviceUserIdUSB30(other, small.data(), 10), 0);
    EXPECT_EQ(std::string(small.data(), 10), std::string(10, '\0'));
    EXPECT_EQ(small[10], '#');
}

TEST_F(Usb30Camera, TwoHandlesShareTheDeviceAndTheLastCloseEndsTheEventThread) {
    DeviceHandle* a = openSerial(kNewSerial);
    DeviceHandle* b = openSerial(kNewSerial);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a, b);
    // Two handles to one camera have to share both the USB device and its lock; with separate
    // locks, their requests could interleave.
    EXPECT_EQ(Usb30Of(a).usb, Usb30Of(b).usb);
    EXPECT_EQ(a->transportLock, b->transportLock);
    EXPECT_EQ(a->transportLock, Usb30Of(a).lock);
    closeHandle(a);
    // The other handle still needs event handling, so the thread may end only with the last close,
    // together with the USB context.
    EXPECT_TRUE(UsbEventThreadRunning());
    uint32_t serial = 0;
    EXPECT_EQ(readQlet(b, kRegSerialNumber, serial), ZA_OK);
    closeHandle(b);
    EXPECT_FALSE(UsbEventThreadRunning());
    EXPECT_EQ(UsbContext(), nullptr);
    // Opening again after everything was shut down must create the context and thread anew.
    ASSERT_NE(openSerial(kNewSerial), nullptr);
    EXPECT_TRUE(UsbEventThreadRunning());
}

TEST_F(Usb30Camera, UnplugDuringOpenRequestOrFlashWriteFailsAndTheCountSeesItGone) {
    // Four requests are too few for the open to finish, so the camera vanishes on the way. The
    // caller sees "not found", not a transfer error.
    bed.unplugAfterRequests(oldCam, 4);
    HANDLE h = nullptr;
    EXPECT_EQ(zaInitialize(nullptr, kOldSerial, &h), ZA_ERR_NOT_FOUND);
    EXPECT_TRUE(bed.unplugged(oldCam));

    DeviceHandle* cam = openSerial(kNewSerial);
    ASSERT_NE(cam, nullptr);
    // The 2000-byte write needs more than 20 requests, so the unplug falls in the middle of it and
    // the write has to report the failure.
    bed.unplugAfterRequests(newCam, 20);
    std::vector<uint8_t> data(2000, 0x42);
    EXPECT_EQ(cam->ops.zaWriteEEPROM(cam, 0x200000, uint32_t(data.size()), data.data()), ZA_ERR_WRITE);
    EXPECT_TRUE(bed.unplugged(newCam));
    uint32_t value = 0;
    EXPECT_EQ(readQlet(cam, kRegSerialNumber, value), ZA_ERR_READ); // gone, not a damaged page
    EXPECT_EQ(cam->ops.IsDeviceExist(cam), 1);
    // Both cameras are gone by now, and the open handle to one of them must not keep it in the
    // list.
    EXPECT_TRUE(count().empty());

    w5sim::Usb3CameraConfig again = NewCamera();
    again.serialNumber = 2701;
    bed.addUsb3Camera(again);
    EXPECT_EQ(count().size(), 1u);
    EXPECT_NE(openSerial(2701), nullptr);
}

TEST_F(Usb30Camera, RawBlocksCarryBitReversedPackets) {
    DeviceHandle* h = openSerial(kNewSerial);
    ASSERT_NE(h, nullptr);
    uint8_t data[3] = {0x01, 0x80, 0x02}; // d0, d1, flags: bit 1 set
    ASSERT_EQ(h->ops.zaWriteBlockRaw(h, 0, 0xC20010, 3, data), ZA_OK);
    // Reversal turns the address byte 0x10 into 0x08, the control bytes 4 and 6 into 0x20 and
    // 0x60, and the data bytes 0x01 and 0x80 into 0x80 and 0x01.
    auto written = bed.withCamera(newCam, [](w5sim::Usb3Camera& c) { return c.rawStreamWritten; });
    // 0x00, 0x00, 0x00, 0x10, c0 = 2 << 1, d0, c1 = 3 << 1, d1; each byte bit-reversed.
    EXPECT_EQ(written, (std::vector<uint8_t>{0x00, 0x00, 0x00, 0x08, 0x20, 0x80, 0x60, 0x01}));

    // A block of 4097 bytes to a register page: one 6-byte packet per byte, A advancing, in
    // the order of the bytes; the stream goes out in writes of whole packets (80 a write),
    // so 52 requests carry it, not 4097.
    std::vector<uint8_t> block(4097);
    for (size_t i = 0; i < block.size(); ++i) block[i] = uint8_t(i * 7 + 1);
    // The stream is emptied but the request log is not, so its present length marks where the
    // requests of the long block begin.
    const size_t before = bed.withCamera(newCam, [](w5sim::Usb3Camera& c) {
        c.rawStreamWritten.clear();
        return c.requests.size();
    });
    ASSERT_EQ(h->ops.zaWriteBlockRaw(h, 0, 0x830100, uint32_t(block.size()), block.data()), ZA_OK);
    const auto [stream, rawWrites] = bed.withCamera(newCam, [&](w5sim::Usb3Camera& c) {
        size_t writes = 0;
        for (size_t i = before; i < c.requests.size(); ++i) writes += c.requests[i].bRequest == 0xEF;
        return std::pair{c.rawStreamWritten, writes};
    });
    // This has to be an ASSERT, because the loop below indexes the stream up to its last packet.
    ASSERT_EQ(stream.size(), 6 * block.size());
    auto reversed = [](uint8_t v) {
        uint8_t r = 0;
        for (int b = 0; b < 8; ++b) r = uint8_t(r | ((v >> b) & 1) << (7 - b));
        return r;
    };
    // Packets 79 and 80 lie on either side of the first 480-byte write's end, where one could be
    // lost or repeated. Packet 4096 is the last; its address 0x0100 + 0x1000 = 0x1100 shows the
    // count carrying into the high byte.
    for (size_t i : {size_t{0}, size_t{79}, size_t{80}, size_t{4096}}) {
        const uint16_t a = uint16_t(0x0100 + i);
        const std::vector<uint8_t> packet{0, uint8_t(a >> 8), 0, uint8_t(a), 3 << 1, block[i]};
        for (size_t j = 0; j < 6; ++j)
            ASSERT_EQ(stream[6 * i + j], reversed(packet[j])) << "packet " << i << ", byte " << j;
    }
    // 4097 packets are 24582 bytes: 51 full writes of 480 and a last one of 102, so rounding up
    // gives 52.
    EXPECT_EQ(rawWrites, (6 * block.size() + 479) / 480);

    // The caller must get the status in normal bit order; 0x01 reversed would read as 0x80.
    bed.withCamera(newCam, [](w5sim::Usb3Camera& c) { c.rawStatus = 0x01; });
    uint8_t status = 0;
    ASSERT_EQ(h->ops.zaReadBlockRaw(h, 0, 0xFF0024, 1, &status), ZA_OK);
    EXPECT_EQ(status, 0x01);
}

} // namespace
} // namespace usb30test
