// Enumeration: the simulated cameras show up in libusb with their ids, bus
// speed and endpoints, as a real camera would.
#include <map>

#include "sim/usb3_fixture.h"

namespace simtest {
namespace {

using SimUsb3Enumeration = Usb3Bed;

// What libusb's descriptors say of one device. enumerate() fills this by position, so reordering
// the fields means changing its braces too.
struct Seen {
    uint16_t vendor, product;
    int speed;
    std::map<uint8_t, uint16_t> maxPacket; // endpoint address -> wMaxPacketSize
    // True once at least one endpoint of the first alternate setting has a SuperSpeed companion
    // descriptor.
    bool companions;
};

// Reads descriptors only and opens nothing, so cameras held by another handle are listed too. A
// device whose descriptors cannot be read is left out, which the callers notice by the size of the
// map.
std::map<uint16_t, Seen> enumerate(libusb_context* ctx) {
    std::map<uint16_t, Seen> seen;
    libusb_device** list = nullptr;
    ssize_t n = libusb_get_device_list(ctx, &list);
    for (ssize_t i = 0; i < n; ++i) {
        libusb_device_descriptor d{};
        libusb_config_descriptor* config = nullptr;
        if (libusb_get_device_descriptor(list[i], &d) != 0 ||
            libusb_get_active_config_descriptor(list[i], &config) != 0)
            continue;
        Seen s{d.idVendor, d.idProduct, libusb_get_device_speed(list[i]), {}, false};
        const libusb_interface_descriptor& alt = config->interface[0].altsetting[0];
        for (int e = 0; e < alt.bNumEndpoints; ++e) {
            s.maxPacket[alt.endpoint[e].bEndpointAddress] = alt.endpoint[e].wMaxPacketSize;
            libusb_ss_endpoint_companion_descriptor* companion = nullptr;
            if (libusb_get_ss_endpoint_companion_descriptor(ctx, &alt.endpoint[e], &companion) == 0) {
                s.companions = true;
                libusb_free_ss_endpoint_companion_descriptor(companion);
            }
        }
        libusb_free_config_descriptor(config);
        // The key has the form openAt() takes apart: bus 1, address 5 gives 0x0105.
        seen[uint16_t(libusb_get_bus_number(list[i]) << 8 | libusb_get_device_address(list[i]))] = s;
    }
    // The 1 also drops the list's device references; the map holds copied values only, so it
    // outlives them.
    libusb_free_device_list(list, 1);
    return seen;
}

TEST_F(SimUsb3Enumeration, BothCamerasAppearWithTheirIdsSpeedsAndEndpoints) {
    auto seen = enumerate(ctx);
    ASSERT_EQ(seen.size(), 2u);
    struct Expect {
        int camera;
        int speed;
        uint16_t packet;
        bool companions;
    } cases[] = {{oldCam, LIBUSB_SPEED_HIGH, 512, false}, {newCam, LIBUSB_SPEED_SUPER, 1024, true}};
    for (const Expect& e : cases) {
        SCOPED_TRACE(e.camera);
        ASSERT_EQ(seen.count(bed.deviceId(e.camera)), 1u);
        const Seen& s = seen[bed.deviceId(e.camera)];
        EXPECT_EQ(s.vendor, w5sim::usb3::kMakerVendorId);
        EXPECT_EQ(s.product, w5sim::usb3::kProductCamera);
        EXPECT_EQ(s.speed, e.speed);
        EXPECT_EQ(s.companions, e.companions);
        // The whole maps are compared, so an extra endpoint fails as surely as a missing one. Bit
        // 7 marks the direction to the host: 0x81 and 0x82 send, 0x02 receives.
        EXPECT_EQ(s.maxPacket,
                  (std::map<uint8_t, uint16_t>{{0x81, e.packet}, {0x02, e.packet}, {0x82, e.packet}}));
    }
}

TEST_F(SimUsb3Enumeration, OtherProductIdsEnumerateAsConfigured) {
    w5sim::Usb3CameraConfig listedOnly, fixedModel;
    listedOnly.productId = w5sim::usb3::kProductListedOnly;
    fixedModel.productId = w5sim::usb3::kProductFixedModel;
    int a = bed.addUsb3Camera(listedOnly), b = bed.addUsb3Camera(fixedModel);
    // No handle is open on the old context here. The member itself is replaced, so TearDown ends
    // the new one.
    libusb_exit(ctx); // a fresh context scans the bed again
    ASSERT_EQ(libusb_init(&ctx), 0);
    auto seen = enumerate(ctx);
    // Two cameras from SetUp and the two added here. The lookups below insert a zeroed entry for
    // an id that is absent, so a missing camera shows as product 0.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[bed.deviceId(a)].product, w5sim::usb3::kProductListedOnly);
    EXPECT_EQ(seen[bed.deviceId(b)].product, w5sim::usb3::kProductFixedModel);
}

TEST_F(SimUsb3Enumeration, DeviceIsOpenedClaimedAndReportsItsConfiguration) {
    openBoth();
    int config = 0;
    EXPECT_EQ(libusb_get_configuration(newer.handle, &config), 0);
    EXPECT_EQ(config, 1);
    // Linux claims interfaces exclusively: a second handle cannot claim interface 0.
    libusb_context* other = nullptr;
    ASSERT_EQ(libusb_init(&other), 0);
    // openAt() closes its handle when the claim fails, which leaves only the context to end.
    EXPECT_EQ(openAt(other, bed.deviceId(newCam)), nullptr);
    libusb_exit(other);
}

} // namespace
} // namespace simtest
