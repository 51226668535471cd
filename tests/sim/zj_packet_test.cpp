// The F1ZJ's isochronous packets, from the device side: driven as the host does, with
// libraw1394 writes of its chunk select (one byte, the select times 8, at 0xFF003C), its channel
// and speed code (register 0x60C) and its transmission switch (register 0x614). A chunk select
// c sizes a packet as a 16-byte header and 144 c + 1296 bytes of payload, and register 0x48BC
// reads that size; a packet goes out at a speed only when it fits a bus cycle there: 125 us
// carry 1536 bytes at S100 (98.304 Mbit/s), 3072 at S200 and 6144 at S400.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "ieee1394/fire_bus.h"
#include "ieee1394/raw1394_calls.h"

namespace {

using w5sim::FireBus;
constexpr uint16_t kNode0 = 0xFFC0;
constexpr uint64_t kRegisters = w5sim::firecam::kRegisterSpace;
constexpr uint64_t kChunkSelect = 0xFFFF00FF003Cull;
constexpr unsigned kChannel = 5;
constexpr uint32_t kConfiguredPacket = 4096;

// What the receive handler was given: each packet's length.
int Collect(raw1394_handle* h, unsigned char*, unsigned int length, unsigned char, unsigned char,
            unsigned char, unsigned int, unsigned int) {
    static_cast<std::vector<unsigned>*>(raw1394_get_userdata(h))->push_back(length);
    return 0;
}

class ZjPackets : public ::testing::Test {
  protected:
    void SetUp() override { attach(); }
    void TearDown() override {
        raw1394_destroy_handle(h);
        FireBus::instance().clear();
    }
    // A camera as from the factory, not streaming, on a bus of its own.
    void attach() {
        raw1394_destroy_handle(h);
        FireBus::instance().clear();
        sent.clear();
        received.clear();
        w5sim::FireCameraConfig config;
        config.modelCode = "F1ZJ";
        config.packetSize = kConfiguredPacket;
        port = FireBus::instance().addCamera(config);
        // What the camera fills: the packets it sends, whatever the host keeps of them.
        FireBus::instance().setPacketFiller(port, [this](uint64_t sequence, std::span<uint8_t> packet) {
            sent.push_back(unsigned(packet.size()));
            w5sim::CountingPacket(sequence, packet);
        });
        h = raw1394_new_handle_on_port(port);
        ASSERT_NE(h, nullptr);
        raw1394_set_userdata(h, &received);
    }
    void write(uint64_t address, std::vector<uint8_t> bytes) {
        std::vector<uint32_t> words((bytes.size() + 3) / 4);
        std::memcpy(words.data(), bytes.data(), bytes.size());
        ASSERT_EQ(raw1394_write(h, kNode0, address, bytes.size(), words.data()), 0);
    }
    void selectChunk(unsigned chunk) { write(kChunkSelect, {uint8_t(chunk * 8)}); }
    uint32_t packetSizeRegister() {
        uint32_t word = 0;
        EXPECT_EQ(raw1394_read(h, kNode0, kRegisters + 0x48BC, 4, &word), 0);
        return word;
    }
    // The camera streams `count` packets at the speed code to a host slot of `slot` bytes.
    void stream(unsigned speedCode, unsigned slot, uint64_t count) {
        ASSERT_EQ(raw1394_iso_recv_init(h, Collect, 16, slot, kChannel, -1, 1), 0);
        ASSERT_EQ(raw1394_iso_recv_start(h, -1, -1, 0), 0);
        write(kRegisters + 0x60C, {uint8_t(kChannel << 4 | speedCode), 0, 0, 0}); // channel and speed code
        write(kRegisters + 0x614, {0x80, 0, 0, 0});                               // transmit
        FireBus::instance().sendPackets(port, count);
        ASSERT_EQ(w5sim::FireDeliverPackets(h), 0);
    }

    int port = -1;
    raw1394_handle* h = nullptr;
    std::vector<unsigned> sent, received;
};

TEST_F(ZjPackets, AChunkSelectSizesThePacketsAtEachSpeed) {
    struct Case {
        unsigned speedCode, chunk;
        uint32_t packet; // bytes; 0: none goes out
    };
    const Case cases[] = {
        {2, 24, 4768}, // 16 + 144 x 24 + 1296: more than the 4096 of an S400 packet, less than a cycle
        {2, 27, 5200}, // 16 + 3888 + 1296
        {2, 29, 5488}, // 16 + 4176 + 1296
        {2, 31, 5776}, // 16 + 4464 + 1296, of the cycle's 6144
        {1, 12, 3040}, // 16 + 1728 + 1296, of S200's 3072
        {1, 13, 0},    // 16 + 1872 + 1296 = 3184, over 3072
        {1, 24, 0},    // 4768 over 3072
        {0, 1, 1456},  // 16 + 144 + 1296, of S100's 1536
        {0, 2, 0},     // 1600 over 1536
        {3, 24, 0},    // no speed beyond S400
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "speed code " << c.speedCode << ", chunk " << c.chunk);
        attach();
        selectChunk(c.chunk);
        EXPECT_EQ(packetSizeRegister(), 16 + 144 * c.chunk + 1296);
        stream(c.speedCode, 8192, 3);
        EXPECT_EQ(received, c.packet == 0 ? std::vector<unsigned>{} : std::vector<unsigned>(3, c.packet));
    }
}

// Until the host selects a chunk the camera sends its configured packet, at any speed.
TEST_F(ZjPackets, WithoutAChunkSelectTheConfiguredPacketGoesOut) {
    EXPECT_EQ(packetSizeRegister(), kConfiguredPacket);
    stream(0, 8192, 2);
    EXPECT_EQ(received, std::vector<unsigned>(2, kConfiguredPacket));
}

// A host slot smaller than the packet keeps its first bytes: the camera still sends the packet
// its chunk select gives (16 + 144 x 27 + 1296 = 5200 bytes), not one cut to the host's slot.
TEST_F(ZjPackets, TheCameraSendsItsPacketWhateverTheHostReceives) {
    selectChunk(27);
    stream(2, 4096, 2);
    EXPECT_EQ(sent, std::vector<unsigned>(2, 5200u));
    EXPECT_EQ(received, std::vector<unsigned>(2, 4096u));
}

} // namespace
