// A client that died in the middle of a request leaves the camera as it was at that moment:
// answers to its last commands wait on the tunnel's answer endpoint, a chip may still be
// selected halfway through an SPI transaction, the flash may be busy with an erase it was
// given. A record opened afterwards, as a later process opens the camera, gets past all of it.
#include <array>
#include <cstring>

#include "transport/usb30/usb30_protocol.h"
#include "transport/usb30/usb30_requests.h"
#include "transport/usb30/usb30_spi.h"
#include "transport/usb30_fixture.h"

namespace usb30test {
namespace {

using Usb30Resync = Usb30Bed;

// Sends a version read through the tunnel as a client would that dies before it reads the
// answer: the answer stays behind.
void Orphan(Usb30Device& d, uint16_t id) {
    const usb30::TunnelCommand command{usb30::kTunnelMagic, 0, usb30::kTunnelTag, 2 + usb30::kTunnelRequestBlock,
                                       id, 1, usb30::kVersion, 0, 0, 2};
    std::array<uint8_t, sizeof command> packet;
    std::memcpy(packet.data(), &command, sizeof command);
    int sent = 0;
    ASSERT_EQ(libusb_bulk_transfer(d.usb, usb30::kEpTunnelOut, packet.data(), int(packet.size()), &sent, 1000), 0);
}

// Every exchange reads past the answers to other commands, however many more than its four
// attempts there are; the drain finds nothing left afterwards.
TEST_F(Usb30Resync, AnExchangeReadsPastAnswersLeftForOtherCommands) {
    for (uint16_t orphans : {1, 5, 12}) {
        SCOPED_TRACE(orphans);
        Usb30Device* d = open(newCam);
        ASSERT_NE(d, nullptr);
        for (uint16_t i = 0; i < orphans; ++i)
            Orphan(*d, uint16_t(1364 + i)); // ids no process of this test reaches
        uint8_t version[2] = {};
        EXPECT_EQ(u3VrReq(*d, usb30::kVersion, 0, 0, version, 2, false, true), 0);
        EXPECT_EQ(version[0], 7);
        EXPECT_EQ(version[1], 2);
        EXPECT_EQ(u3DrainAnswers(*d), 0);
        close(d);
    }
}

TEST_F(Usb30Resync, TheDrainDropsWhatWaitsOnTheAnswerEndpoint) {
    Usb30Device* d = open(newCam);
    ASSERT_NE(d, nullptr);
    for (uint16_t id = 0; id < 3; ++id)
        Orphan(*d, id);
    EXPECT_EQ(u3DrainAnswers(*d), 3);
    EXPECT_EQ(u3DrainAnswers(*d), 0);
    Usb30Device* old = open(oldCam); // no tunnel: nothing ever waits there
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(u3DrainAnswers(*old), 0);
}

// What a client may leave half done, by both request paths; each is left by one record, which
// is then closed without a word to the camera (as a killed process's is), and a new record must
// open the camera and read its device info page as the flash holds it.
TEST_F(Usb30Resync, AnOpenEndsTheSpiWorkADeadClientLeftHalfDone) {
    struct Leftover {
        const char* name;
        void (*leave)(Usb30Device& d);
    };
    const Leftover leftovers[] = {
        {"page program without its deselect",
         [](Usb30Device& d) {
             const uint8_t enable[] = {usb30::kFlashWriteEnable};
             const uint8_t program[] = {usb30::kFlashPageProgram, 0x7F, 0x00, 0x00, 0x12, 0x34};
             ASSERT_EQ(u3VrReq(d, usb30::kFlashSelect, 0, 0, nullptr, 0, true, true), 0);
             ASSERT_EQ(u3VrReq(d, usb30::kSpiWrite, 0, 0, const_cast<uint8_t*>(enable), 1, true, true), 0);
             ASSERT_EQ(u3VrReq(d, usb30::kFlashDeselect, 0, 0, nullptr, 0, true, true), 0);
             ASSERT_EQ(u3VrReq(d, usb30::kFlashSelect, 0, 0, nullptr, 0, true, true), 0);
             ASSERT_EQ(u3VrReq(d, usb30::kSpiWrite, 0, 0, const_cast<uint8_t*>(program), 6, true, true), 0);
         }},
        {"FPGA selected",
         [](Usb30Device& d) { ASSERT_EQ(u3VrReq(d, usb30::kFpgaSelect, 0, 0, nullptr, 0, true, true), 0); }},
        {"sector erase never polled",
         [](Usb30Device& d) {
             const uint8_t enable[] = {usb30::kFlashWriteEnable};
             const uint8_t erase[] = {usb30::kFlashSectorErase, 0x7F, 0x00, 0x00};
             for (auto [bytes, n] : {std::pair{enable, 1}, std::pair{erase, 4}}) {
                 ASSERT_EQ(u3VrReq(d, usb30::kFlashSelect, 0, 0, nullptr, 0, true, true), 0);
                 ASSERT_EQ(u3VrReq(d, usb30::kSpiWrite, 0, 0, const_cast<uint8_t*>(bytes), n, true, true), 0);
                 ASSERT_EQ(u3VrReq(d, usb30::kFlashDeselect, 0, 0, nullptr, 0, true, true), 0);
             }
         }},
    };
    for (int camera : {oldCam, newCam}) {
        for (const Leftover& l : leftovers) {
            SCOPED_TRACE(::testing::Message() << "camera " << camera << ": " << l.name);
            Usb30Device* dead = open(camera);
            ASSERT_NE(dead, nullptr);
            l.leave(*dead);
            if (camera == newCam) Orphan(*dead, 1364);
            close(dead);

            Usb30Device* d = open(camera);
            ASSERT_NE(d, nullptr);
            EXPECT_EQ(d->bulkCommands, camera == newCam ? 1u : 0u);
            std::array<uint8_t, 64> page{};
            ASSERT_EQ(ReadSPI(*d, usb30::kInfoPageAddress, page.data(), int(page.size()), kSpiFlash, 0), 0);
            const std::vector<uint8_t> expected = bed.flash(camera, usb30::kInfoPageAddress, uint32_t(page.size()));
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), page.begin()));
            uint8_t status = 0xFF;
            ASSERT_EQ(ReadSPISR(*d, &status), 0);
            EXPECT_EQ(status, 0) << "idle and write-disabled";
            close(d);
        }
    }
}

} // namespace
} // namespace usb30test
