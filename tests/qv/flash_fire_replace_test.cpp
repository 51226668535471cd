// Replacing a flash file on an IEEE 1394 camera through the exported calls, and what the
// camera's flash holds at random moments of it: a process killed at such a moment leaves the
// flash so (the camera finishes the bus request in flight, the only thing it does on its own).
// Each image, put back into the camera's flash, reads through the exported calls as the file's
// old content or its new one (or one the writer finished meanwhile); used stays the file's bytes
// over the rest of the volume.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ieee1394/fire_bus.h"
#include "ieee1394/fire_factory.h"
#include "support/wait.h"
#include "w5api/qv.h"

namespace {

// Generation g of the file: large and small by turns, no two of the writer's generations alike
// (length and letter repeat together only every 13000).
std::string Generation(uint32_t g) {
    return std::string(g % 2 ? 300 + g % 1000 : 7000 + g % 1000, char('a' + g % 26));
}

struct Moment {
    uint32_t done, begun; // the writer's last finished and last begun generation around it
    std::vector<uint8_t> flash;
};

TEST(FireFlashFiles, TheFlashAtRandomMomentsOfReplacementsHoldsOldOrNewContent) {
    w5sim::FireBus& bus = w5sim::FireBus::instance();
    bus.clear();
    w5sim::FireCameraConfig config;
    config.serialNumber = 0x00010011;
    config.modelCode = "F1ZF";
    config.flashBytes = 0x80000; // what the cooled model carries, its volume above 256 KB
    const int port = w5sim::AttachFactoryCamera(config);
    HANDLE handle = nullptr;
    ASSERT_EQ(qvOpenDevice(0, &handle), QV_OK);
    auto write = [&](uint32_t g) {
        std::string text = Generation(g);
        return qvWriteFileFFS(handle, const_cast<char*>("cal"), text.data(), int(text.size()));
    };
    auto used = [&] {
        int bytes = -1;
        EXPECT_EQ(qvGetUsedFFSSize(handle, &bytes), QV_OK);
        return bytes;
    };
    const int usedBefore = used();
    ASSERT_EQ(write(0), QV_OK);
    std::atomic<uint32_t> done{0}, begun{0}, refused{0};
    std::atomic<bool> stop{false};
    std::vector<Moment> moments;
    {
        w5test::Thread writer([&] {
            for (uint32_t g = 1; !stop && g < 10000; ++g) {
                begun = g;
                if (write(g) != QV_OK) {
                    refused = g;
                    return;
                }
                done = g;
            }
        });
        std::mt19937 rng(46);
        for (int i = 0; i < 50; ++i) {
            // However slowly a loaded machine runs the writer, the moments spread over many
            // replacements: moment i comes once the writer has begun replacement i / 4 + 1.
            if (!w5test::WaitUntil([&] { return begun > uint32_t(i / 4) || refused != 0; }, 60000)) {
                ADD_FAILURE() << "the writer did not begin replacement " << i / 4 + 1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 50));
            const uint32_t before = done;
            std::vector<uint8_t> flash = bus.flash(port, 0, config.flashBytes);
            moments.push_back({before, begun, std::move(flash)});
        }
        stop = true;
        writer.Join(120000);
    }
    EXPECT_EQ(refused, 0u);
    EXPECT_GT(done, 10u) << "the moments must fall into many replacements";
    int faults = 0;
    for (const Moment& m : moments) {
        bus.setFlash(port, 0, m.flash);
        std::string buffer(8192, '\0');
        DWORD size = DWORD(buffer.size());
        ASSERT_EQ(qvReadFileFFS(handle, const_cast<char*>("cal"), buffer.data(), &size), QV_OK);
        buffer.resize(size == DWORD(buffer.size()) ? 0 : size); // a missing file leaves the size as it was
        bool known = false;
        for (uint32_t g = m.done; g <= m.begun && !known; ++g) known = buffer == Generation(g);
        if (!known) ++faults;
        EXPECT_TRUE(known) << "between generations " << m.done << " and " << m.begun << ": " << size << " bytes";
        EXPECT_EQ(used(), usedBefore + int(size) + 48);
    }
    std::cout << moments.size() << " moments in " << done << " replacements, " << faults << " faults\n";
    EXPECT_EQ(qvCloseDevice(handle), QV_OK);
    bus.clear();
}

} // namespace
