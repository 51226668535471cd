// A GenTL consumer's view of the producer: loaded as consumers load it (dlopen with RTLD_LOCAL,
// every function through dlsym) and driven through the standard sequence on the simulated
// USB 3.0 camera that simcam attaches (ctest runs this program under simcam; the producer's
// path comes in W5_GENTL_PRODUCER).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "gentl/gentl_api.h"
#include "gentl_producer.h"

namespace {

// Shared by the helpers and tests below. SetUpTestSuite loads its functions once, before the first
// test, so nothing may be called through it earlier, for instance from a static initialiser.
Producer gentl;

// A text answer asked for in the consumer's two steps: the size, then the text.
template <class Call> std::string TextOf(Call call) {
    // The null buffer makes the first call a question for the size alone. Failures come back as
    // marker texts instead of assertions, so a caller that compares the answer fails and shows the
    // marker.
    size_t size = 0;
    // A size of 0 or above 1 MiB (1 << 20 bytes) counts as a failure, so that a senseless answer
    // does not turn into a huge allocation.
    if (call(nullptr, &size) != GC_ERR_SUCCESS || size == 0 || size > 1 << 20) return "<failed>";
    // Filled with 0x7f rather than zeros: a terminator found below was then written by the
    // producer. A zero-filled string would hide a missing one.
    std::string text(size, '\x7f');
    if (call(text.data(), &size) != GC_ERR_SUCCESS) return "<failed>";
    // The terminator has to lie within the size, so the answer "USB3" takes at least 5 bytes. What
    // follows the terminator is cut off.
    const size_t end = text.find('\0');
    if (end == std::string::npos) return "<unterminated>";
    return text.substr(0, end);
}

// A register node of a description: its address, length and access.
struct Register {
    // The access is the text of the AccessMode element, compared below with "RW" and "WO"; it is
    // empty where a node has no such element.
    std::string name, access;
    uint64_t address = 0;
    size_t length = 0;
};

// The text of the first `tag` element in the body, or an empty string without one. This is a plain
// text search, not an XML parser: an opening tag with attributes is not found, and nested elements
// of the same name would be cut at the first closing tag.
std::string Child(const std::string& body, const std::string& tag) {
    const size_t start = body.find("<" + tag + ">");
    if (start == std::string::npos) return {};
    // The 2 stands for the angle brackets: for "Length" the text begins 8 characters after the
    // start.
    const size_t from = start + tag.size() + 2;
    return body.substr(from, body.find("</" + tag + ">", from) - from);
}

// Collects the nodes kind by kind, so the result follows the order of the three tags and not that
// of the document.
std::vector<Register> RegistersOf(const std::string& xml) {
    std::vector<Register> registers;
    for (const char* tag : {"IntReg", "FloatReg", "StringReg"}) {
        // The opening text includes the Name attribute, so a node is found only if Name comes
        // first, after a single space.
        const std::string open = std::string("<") + tag + " Name=\"", close = std::string("</") + tag + ">";
        for (size_t at = xml.find(open); at != std::string::npos; at = xml.find(open, at + 1)) {
            // The body stops before the node's closing tag, which keeps the Child lookups from
            // picking up an element of the next register.
            const std::string body = xml.substr(at, xml.find(close, at) - at);
            Register r;
            r.name = body.substr(open.size(), body.find('"', open.size()) - open.size());
            // Addresses are read as hexadecimal, with or without 0x, and lengths as decimal. A
            // node without one of them makes the conversion throw on the empty text, which ends
            // the test as failed.
            r.address = std::stoull(Child(body, "Address"), nullptr, 16);
            r.length = std::stoul(Child(body, "Length"));
            r.access = Child(body, "AccessMode");
            registers.push_back(r);
        }
    }
    return registers;
}

// The description a port serves: its URL's "local:" file read at the address and length it gives.
std::string DescriptionOf(void* port) {
    const std::string url = TextOf([&](void* b, size_t* s) {
        INFO_DATATYPE type = 0;
        return gentl.GCGetPortURLInfo(port, 0, URL_INFO_URL, &type, b, s);
    });
    EXPECT_EQ(url.rfind("local:", 0), 0u) << url;
    // The second and third fields are hexadecimal: "local:a.xml;10000;2A0?x" gives address 0x10000
    // and length 0x2A0. All three separators are required, the question mark included, since it
    // ends the length.
    const size_t a = url.find(';'), b = url.find(';', a + 1), q = url.find('?', b + 1);
    if (a == std::string::npos || b == std::string::npos || q == std::string::npos) return {};
    const uint64_t address = std::stoull(url.substr(a + 1, b - a - 1), nullptr, 16);
    size_t length = std::stoull(url.substr(b + 1, q - b - 1), nullptr, 16);
    std::string xml(length, '\0');
    EXPECT_EQ(gentl.GCReadPort(port, address, xml.data(), &length), GC_ERR_SUCCESS);
    // The read passes the length in and out, so the text is trimmed to what the port says it
    // delivered.
    xml.resize(length);
    return xml;
}

// Reads every readable register of a description through its port and writes each writable
// number back with the value it holds. A register of the producer's own modules always
// answers; one of the camera may be refused as a whole (-1001: the camera lacks the
// parameter), but the registers named in `required` answer.
void ExerciseRegisters(void* port, const std::string& xml, const char* module,
                       const std::vector<std::string>& required = {}, bool all = true) {
    // With `all` set every register must answer. Otherwise only those in `required` must, and the
    // others may refuse with GC_ERR_ERROR but with no other error.
    const std::vector<Register> registers = RegistersOf(xml);
    // An empty list would let the loop below pass without checking anything.
    EXPECT_FALSE(registers.empty()) << module;
    for (const Register& r : registers) {
        SCOPED_TRACE(std::string(module) + " " + r.name);
        const bool must = all || std::find(required.begin(), required.end(), r.name) != required.end();
        // The buffer has exactly the length the description declares, so the size reported back
        // may not exceed it.
        std::vector<char> value(r.length, 0);
        size_t size = r.length;
        GC_ERROR read = GC_ERR_SUCCESS;
        if (r.access != "WO") {
            read = gentl.GCReadPort(port, r.address, value.data(), &size);
            if (must || read != GC_ERR_ERROR) {
                EXPECT_EQ(read, GC_ERR_SUCCESS);
            }
            EXPECT_LE(size, r.length);
        }
        // Only a value that was really read goes back, which leaves the setting as it was; after a
        // refused read the buffer would still hold zeros, and writing those would change the
        // camera. Write-only registers are left alone for the same reason.
        if (r.access == "RW" && r.length == 4 && read == GC_ERR_SUCCESS) {
            size = 4;
            const GC_ERROR write = gentl.GCWritePort(port, r.address, value.data(), &size);
            if (must || write != GC_ERR_ERROR) {
                EXPECT_EQ(write, GC_ERR_SUCCESS);
            }
        }
    }
    // The loop above meets only registers that the description declares. A required one missing
    // from it would go unnoticed without this search.
    for (const std::string& name : required) {
        bool declared = false;
        for (const Register& r : registers) declared = declared || r.name == name;
        EXPECT_TRUE(declared) << module << " declares " << name;
    }
}

// Each test runs between its own GCInitLib and GCCloseLib on a library loaded once for the suite.
// Tests may leave handles open at their end, as the closing of the library releases them.
class Consumer : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        std::string missing;
        ASSERT_TRUE(gentl.load(&missing)) << "not found: " << missing;
    }
    void SetUp() override { ASSERT_EQ(gentl.GCInitLib(), GC_ERR_SUCCESS); }
    void TearDown() override {
        // A test that closes the library itself clears the flag, so that it is not closed a second
        // time here.
        if (initialised) {
            EXPECT_EQ(gentl.GCCloseLib(), GC_ERR_SUCCESS);
        }
    }

    // System, the USB 3.0 interface and its first camera, opened.
    void openCamera() {
        ASSERT_EQ(gentl.TLOpen(&system), GC_ERR_SUCCESS);
        ASSERT_EQ(gentl.TLOpenInterface(system, "USB3", &iface), GC_ERR_SUCCESS);
        bool8_t changed = 0;
        // The count and the IDs asked for next come from the list this call refreshes, so it has
        // to run first.
        ASSERT_EQ(gentl.IFUpdateDeviceList(iface, &changed, 1000), GC_ERR_SUCCESS);
        uint32_t devices = 0;
        ASSERT_EQ(gentl.IFGetNumDevices(iface, &devices), GC_ERR_SUCCESS);
        ASSERT_GE(devices, 1u) << "simcam attaches one USB 3.0 camera";
        deviceId = TextOf([&](char* b, size_t* s) { return gentl.IFGetDeviceID(iface, 0, b, s); });
        ASSERT_EQ(gentl.IFOpenDevice(iface, deviceId.c_str(), DEVICE_ACCESS_EXCLUSIVE, &device), GC_ERR_SUCCESS);
        // The camera's own port, distinct from the device module's. It has no close of its own and
        // goes with the device.
        ASSERT_EQ(gentl.DevGetPort(device, &remote), GC_ERR_SUCCESS);
    }
    int32_t remoteInt(uint64_t address) {
        int32_t v = 0;
        size_t size = sizeof v;
        EXPECT_EQ(gentl.GCReadPort(remote, address, &v, &size), GC_ERR_SUCCESS) << std::hex << address;
        return v;
    }

    bool initialised = true;
    TL_HANDLE system = nullptr;
    IF_HANDLE iface = nullptr;
    DEV_HANDLE device = nullptr;
    PORT_HANDLE remote = nullptr;
    std::string deviceId;
};

// Follows one consumer from opening to closing: information, descriptions and registers, image
// size, buffers, ten images, then release in reverse order. Later steps use what earlier ones
// found, such as the model name and the payload.
TEST_F(Consumer, TheStandardSequence) {
    // Library and system information.
    INFO_DATATYPE type = 0;
    // The lambda stores the data type as a side effect, which is why it is checked only after the
    // call.
    const std::string name = TextOf([&](void* b, size_t* s) { return gentl.GCGetInfo(TL_INFO_NAME, &type, b, s); });
    EXPECT_NE(name.find("w5api_gentl"), std::string::npos) << name;
    EXPECT_EQ(type, INFO_DATATYPE_STRING);
    openCamera();
    uint32_t interfaces = 0;
    ASSERT_EQ(gentl.TLGetNumInterfaces(system, &interfaces), GC_ERR_SUCCESS);
    EXPECT_EQ(interfaces, 4u);
    EXPECT_EQ(TextOf([&](char* b, size_t* s) { return gentl.TLGetInterfaceID(system, 3, b, s); }), "USB3");
    EXPECT_EQ(TextOf([&](void* b, size_t* s) {
                  return gentl.IFGetDeviceInfo(iface, deviceId.c_str(), DEVICE_INFO_TLTYPE, &type, b, s);
              }),
              "USB3");
    const std::string model =
        TextOf([&](void* b, size_t* s) { return gentl.DevGetInfo(device, DEVICE_INFO_MODEL, &type, b, s); });
    EXPECT_EQ(model, "W5-U3-E5C");

    // The data stream, its port with the others'.
    uint32_t streams = 0;
    ASSERT_EQ(gentl.DevGetNumDataStreams(device, &streams), GC_ERR_SUCCESS);
    ASSERT_EQ(streams, 1u);
    const std::string streamId = TextOf([&](char* b, size_t* s) { return gentl.DevGetDataStreamID(device, 0, b, s); });
    DS_HANDLE stream = nullptr;
    ASSERT_EQ(gentl.DevOpenDataStream(device, streamId.c_str(), &stream), GC_ERR_SUCCESS);

    // Every module's description through its port, and every register it declares.
    struct Port {
        void* handle;
        const char* module;
    };
    for (const Port& p : {Port{system, "system"}, Port{iface, "interface"}, Port{device, "device"},
                          Port{stream, "stream"}, Port{remote, "remote device"}}) {
        const std::string xml = DescriptionOf(p.handle);
        ASSERT_NE(xml.find("<RegisterDescription"), std::string::npos) << p.module;
        EXPECT_NE(xml.find("</RegisterDescription>"), std::string::npos) << p.module;
        // The producer's own modules have to answer on every register they declare. The camera's
        // description may name parameters this camera lacks, so only the listed registers are
        // compulsory there.
        if (p.handle != remote) {
            ExerciseRegisters(p.handle, xml, p.module);
            continue;
        }
        EXPECT_NE(xml.find("ModelName=\"" + model + "\""), std::string::npos) << "the camera's own section";
        ExerciseRegisters(p.handle, xml, p.module,
                          {"WidthReg", "WidthMinReg", "WidthMaxReg", "HeightReg", "HeightMaxReg", "ExposureTimeReg",
                           "ExposureTimeMaxReg", "GainReg", "GainMaxReg", "PixelFormatReg", "PayloadSizeReg",
                           "DeviceModelName", "DeviceVendorName", "AcquisitionTimeoutReg"},
                          false);
    }
    // The size travels by pointer, so a null pointer is a parameter error even though the data
    // itself is given.
    EXPECT_EQ(gentl.GCWritePort(remote, 0x302100, "\1\0\0\0", nullptr), GC_ERR_INVALID_PARAMETER);

    // Colour camera opened in raw 8-bit: a small window keeps the simulated bus quick.
    size_t four = 4;
    int32_t width = 320, height = 240;
    ASSERT_EQ(gentl.GCWritePort(remote, 0x102100, &width, &four), GC_ERR_SUCCESS);
    ASSERT_EQ(gentl.GCWritePort(remote, 0x102200, &height, &four), GC_ERR_SUCCESS);
    // Read back, since the camera may settle on another size than the one asked for. The payload
    // is read after both writes because it depends on them: 320 by 240 at one byte per pixel is
    // 76800.
    width = remoteInt(0x102100);
    height = remoteInt(0x102200);
    const size_t payload = size_t(remoteInt(0x106600));
    const uint32_t pixelFormat = uint32_t(remoteInt(0x102300));
    EXPECT_EQ(payload, size_t(width) * size_t(height)) << "8-bit raw";
    // The upper half of the code gives the kind and the 8 bits per pixel. The lower half, masked
    // out, tells the formats of that group apart, so any Bayer order passes.
    EXPECT_EQ(pixelFormat & 0xFFFF0000u, 0x01080000u) << "an 8-bit raw format";

    // Buffers: two of the consumer's, two the producer allocates; all queued.
    std::deque<std::vector<char>> memory;
    // Kept in the order of announcement, so that buffers[i] belongs to memory[i] for the first two
    // when they are revoked.
    std::vector<BUFFER_HANDLE> buffers;
    for (int i = 0; i < 4; ++i) {
        BUFFER_HANDLE b = nullptr;
        if (i < 2) {
            // A deque leaves its elements in place as it grows at the end, so the vector's address
            // handed over as the user pointer stays valid.
            memory.emplace_back(payload);
            ASSERT_EQ(gentl.DSAnnounceBuffer(stream, memory.back().data(), payload, &memory.back(), &b), GC_ERR_SUCCESS);
        } else {
            ASSERT_EQ(gentl.DSAllocAndAnnounceBuffer(stream, payload, nullptr, &b), GC_ERR_SUCCESS);
        }
        ASSERT_EQ(gentl.DSQueueBuffer(stream, b), GC_ERR_SUCCESS);
        buffers.push_back(b);
    }
    size_t announced = 0, size = sizeof announced;
    ASSERT_EQ(gentl.DSGetInfo(stream, STREAM_INFO_NUM_ANNOUNCED, &type, &announced, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(announced, 4u);
    EVENT_HANDLE event = nullptr;
    // Registered before the start, so that no delivery can precede the event.
    ASSERT_EQ(gentl.GCRegisterEvent(stream, EVENT_NEW_BUFFER, &event), GC_ERR_SUCCESS);

    ASSERT_EQ(gentl.DSStartAcquisition(stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    uint64_t lastFrame = 0;
    // Ten images on four buffers: the loop only gets through if buffers queued again are filled
    // again.
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        EVENT_NEW_BUFFER_DATA data{};
        size = sizeof data;
        ASSERT_EQ(gentl.EventGetData(event, &data, &size, 20000), GC_ERR_SUCCESS);
        uint64_t frame = 0, format = 0;
        size_t filled = 0;
        // The size is both input and output, so it is set anew before each query.
        size = 8;
        ASSERT_EQ(gentl.DSGetBufferInfo(stream, data.BufferHandle, BUFFER_INFO_FRAMEID, &type, &frame, &size),
                  GC_ERR_SUCCESS);
        size = 8;
        ASSERT_EQ(gentl.DSGetBufferInfo(stream, data.BufferHandle, BUFFER_INFO_PIXELFORMAT, &type, &format, &size),
                  GC_ERR_SUCCESS);
        size = sizeof filled;
        ASSERT_EQ(gentl.DSGetBufferInfo(stream, data.BufferHandle, BUFFER_INFO_SIZE_FILLED, &type, &filled, &size),
                  GC_ERR_SUCCESS);
        // The first image has no predecessor. Later ids must rise but may skip, as images can be
        // dropped between deliveries.
        if (i > 0) {
            EXPECT_GT(frame, lastFrame);
        }
        lastFrame = frame;
        EXPECT_EQ(filled, payload);
        EXPECT_EQ(format, pixelFormat);
        ASSERT_EQ(gentl.DSQueueBuffer(stream, data.BufferHandle), GC_ERR_SUCCESS);
    }
    ASSERT_EQ(gentl.DSStopAcquisition(stream, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
    // Takes the buffers still queued or delivered out of the stream's queues before they are
    // revoked.
    ASSERT_EQ(gentl.DSFlushQueue(stream, ACQ_QUEUE_ALL_DISCARD), GC_ERR_SUCCESS);
    for (size_t i = 0; i < buffers.size(); ++i) {
        void* base = nullptr;
        void* user = nullptr;
        ASSERT_EQ(gentl.DSRevokeBuffer(stream, buffers[i], &base, &user), GC_ERR_SUCCESS);
        // The consumer gets its own memory back for the first two. For the two the producer
        // allocated the base is null, leaving the consumer nothing to free.
        EXPECT_EQ(base, i < 2 ? memory[i].data() : nullptr);
    }
    ASSERT_EQ(gentl.GCUnregisterEvent(stream, EVENT_NEW_BUFFER), GC_ERR_SUCCESS);
    // Children are closed before their parents: stream, device, interface, system.
    ASSERT_EQ(gentl.DSClose(stream), GC_ERR_SUCCESS);
    ASSERT_EQ(gentl.DevClose(device), GC_ERR_SUCCESS);
    ASSERT_EQ(gentl.IFClose(iface), GC_ERR_SUCCESS);
    ASSERT_EQ(gentl.TLClose(system), GC_ERR_SUCCESS);
}

// GCCloseLib alone has to end a running acquisition and release the buffers, events and modules
// below the system. No image is waited for, so the close may come at any point of the grabbing.
TEST_F(Consumer, CloseLibWithEverythingOpenAndGrabbing) {
    openCamera();
    DS_HANDLE stream = nullptr;
    ASSERT_EQ(gentl.DevOpenDataStream(device, "Stream1", &stream), GC_ERR_SUCCESS);
    for (int i = 0; i < 3; ++i) {
        BUFFER_HANDLE b = nullptr;
        ASSERT_EQ(gentl.DSAllocAndAnnounceBuffer(stream, 1 << 20, nullptr, &b), GC_ERR_SUCCESS);
        ASSERT_EQ(gentl.DSQueueBuffer(stream, b), GC_ERR_SUCCESS);
        EVENT_HANDLE own = nullptr;
        // Each buffer gets an event besides the stream's, so the close also meets events
        // registered on buffers.
        ASSERT_EQ(gentl.GCRegisterEvent(b, EVENT_NEW_BUFFER, &own), GC_ERR_SUCCESS);
    }
    EVENT_HANDLE event = nullptr;
    ASSERT_EQ(gentl.GCRegisterEvent(stream, EVENT_NEW_BUFFER, &event), GC_ERR_SUCCESS);
    ASSERT_EQ(gentl.DSStartAcquisition(stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    // Cleared before the call, so that TearDown does not close again even if the assertion on this
    // close ends the test.
    initialised = false;
    ASSERT_EQ(gentl.GCCloseLib(), GC_ERR_SUCCESS);
    // Everything is gone: the handles are foreign now, and the library opens again.
    EXPECT_EQ(gentl.DSStopAcquisition(stream, 0), GC_ERR_INVALID_HANDLE);
    ASSERT_EQ(gentl.GCInitLib(), GC_ERR_SUCCESS);
    initialised = true;
    // The camera was opened for exclusive access, so opening it again shows that the close had let
    // it go.
    openCamera();
}

TEST_F(Consumer, HandlesOfTheWrongKindAreRefused) {
    openCamera();
    DS_HANDLE stream = nullptr;
    ASSERT_EQ(gentl.DevOpenDataStream(device, "Stream1", &stream), GC_ERR_SUCCESS);
    BUFFER_HANDLE buffer = nullptr;
    ASSERT_EQ(gentl.DSAllocAndAnnounceBuffer(stream, 64, nullptr, &buffer), GC_ERR_SUCCESS);
    // The address of a local variable: a valid pointer that the producer never handed out as a
    // handle.
    int foreign = 0;
    INFO_DATATYPE type = 0;
    size_t size = 8;
    uint64_t value = 0;
    struct Case {
        const char* call;
        GC_ERROR result, expected;
    };
    // The calls are made in this order while the array is initialised, before any result is
    // checked. Some pass null outputs along with a wrong handle and still expect
    // GC_ERR_INVALID_HANDLE: the handle is judged first. Refused closes must leave their modules
    // open, since later entries go on using them.
    const Case cases[] = {
        {"TLClose(iface)", gentl.TLClose(iface), GC_ERR_INVALID_HANDLE},
        {"TLGetNumInterfaces(null)", gentl.TLGetNumInterfaces(nullptr, nullptr), GC_ERR_INVALID_HANDLE},
        {"IFGetNumDevices(device)", gentl.IFGetNumDevices(device, nullptr), GC_ERR_INVALID_HANDLE},
        {"IFOpenDevice(foreign)", gentl.IFOpenDevice(&foreign, "x", 0, nullptr), GC_ERR_INVALID_HANDLE},
        {"DevGetPort(stream)", gentl.DevGetPort(stream, nullptr), GC_ERR_INVALID_HANDLE},
        {"DevOpenDataStream(iface)", gentl.DevOpenDataStream(iface, "Stream1", nullptr), GC_ERR_INVALID_HANDLE},
        {"DevOpenDataStream(null id)", gentl.DevOpenDataStream(device, nullptr, nullptr), GC_ERR_INVALID_PARAMETER},
        {"DSGetInfo(device)", gentl.DSGetInfo(device, STREAM_INFO_ID, &type, nullptr, &size), GC_ERR_INVALID_HANDLE},
        {"DSQueueBuffer(stream, stream)", gentl.DSQueueBuffer(stream, stream), GC_ERR_INVALID_HANDLE},
        {"DSQueueBuffer(foreign)", gentl.DSQueueBuffer(&foreign, buffer), GC_ERR_INVALID_HANDLE},
        {"DSRevokeBuffer(null buffer)", gentl.DSRevokeBuffer(stream, nullptr, nullptr, nullptr), GC_ERR_INVALID_HANDLE},
        {"DSGetBufferInfo(null size)", gentl.DSGetBufferInfo(stream, buffer, BUFFER_INFO_SIZE, &type, &value, nullptr),
         GC_ERR_INVALID_PARAMETER},
        {"DSAnnounceBuffer(null memory)", gentl.DSAnnounceBuffer(stream, nullptr, 8, nullptr, &buffer),
         GC_ERR_INVALID_PARAMETER},
        {"DSStartAcquisition(buffer)", gentl.DSStartAcquisition(buffer, 0, 1), GC_ERR_INVALID_HANDLE},
        {"GCRegisterEvent(device)", gentl.GCRegisterEvent(device, EVENT_NEW_BUFFER, nullptr),
         GC_ERR_INVALID_PARAMETER},
        {"GCRegisterEvent(type 2)", gentl.GCRegisterEvent(stream, EVENT_FEATURE_INVALIDATE, reinterpret_cast<void**>(&value)),
         GC_ERR_NOT_IMPLEMENTED},
        {"EventGetData(stream)", gentl.EventGetData(stream, &value, &size, 0), GC_ERR_INVALID_HANDLE},
        {"EventFlush(null)", gentl.EventFlush(nullptr), GC_ERR_INVALID_HANDLE},
        {"GCReadPort(foreign)", gentl.GCReadPort(&foreign, 0, &value, &size), GC_ERR_INVALID_HANDLE},
        {"GCReadPort(null size)", gentl.GCReadPort(remote, 0x102100, &value, nullptr), GC_ERR_INVALID_PARAMETER},
        {"GCReadPortStacked", gentl.GCReadPortStacked(remote, nullptr, nullptr), GC_ERR_NOT_IMPLEMENTED},
        {"DSClose(device)", gentl.DSClose(device), GC_ERR_INVALID_HANDLE},
        {"DevClose(stream)", gentl.DevClose(stream), GC_ERR_INVALID_HANDLE},
        {"IFClose(system)", gentl.IFClose(system), GC_ERR_INVALID_HANDLE},
    };
    // Checked without stopping, so one run names every call that answered wrongly.
    for (const Case& c : cases) EXPECT_EQ(c.result, c.expected) << c.call;
}

} // namespace
