// Ports of the system and interface modules: URLs, port information, the description served
// at the address its URL publishes, and the register banks.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "gentl_fixture.h"
#include "platform/pal.h"

namespace gentltest {
namespace {

// Drives the producer's port calls on system and interface handles: URL and port information,
// register reads and writes, trace lines on standard error, and error codes. UrlOf fetches a
// port's URL and ParseUrl splits it, so the published address can be fed back to GCReadPort.
// ReadInt and ReadText fill their buffers with marker values first, because a read can succeed
// without writing anything. Selector registers keep what was written to them, so the order of
// reads and writes inside a test matters.
struct Url {
    std::string file;
    uint64_t address = 0;
    uint32_t length = 0;
};

// "local:FILE;ADDRESS;LENGTH?SchemaVersion=1.1.0", address and length in hexadecimal.
Url ParseUrl(const std::string& url) {
    Url u;
    // The scan widths 255 and 63 leave room for the terminator in these buffers.
    char file[256] = {};
    char tail[64] = {};
    // The hexadecimal length ends at the question mark, which is no hex digit, so the rest lands
    // in tail. For example "local:a.xml;1F0;20?SchemaVersion=1.1.0" gives file a.xml, address
    // 0x1F0 and length 0x20. Any other form returns an empty Url, whose file name then fails the
    // caller's comparison.
    if (sscanf(url.c_str(), "local:%255[^;];%" SCNx64 ";%" SCNx32 "%63s", file, &u.address, &u.length, tail) != 4 ||
        std::string(tail) != "?SchemaVersion=1.1.0")
        return {};
    u.file = file;
    return u;
}

std::string UrlOf(void* port) {
    return TextOf([&](char* t, size_t* s) {
        INFO_DATATYPE type = 0;
        // Index 0 is the one URL a system port counts; index 1 is refused in
        // UrlAndPortInformation.
        return GCGetPortURLInfo(port, 0, URL_INFO_URL, &type, t, s);
    });
}

int32_t ReadInt(void* port, uint64_t address, GC_ERROR expected = GC_ERR_SUCCESS) {
    // A marker that comes back unchanged when the read succeeds but writes nothing, as for address
    // 11 of the system bank.
    int32_t value = -12345;
    size_t size = sizeof value;
    // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns
    // a value.
    EXPECT_EQ(GCReadPort(port, address, &value, &size), expected) << address;
    return value;
}

std::string ReadText(void* port, uint64_t address) {
    char text[256];
    // The fill tells an untouched buffer, reported as "<nothing>", from an empty text, whose first
    // byte would be 0.
    memset(text, 0x7f, sizeof text);
    size_t size = sizeof text;
    EXPECT_EQ(GCReadPort(port, address, text, &size), GC_ERR_SUCCESS) << address;
    if (text[0] == 0x7f) return "<nothing>";
    // The length is bounded because an answer that fills the buffer need not carry a terminator.
    return std::string(text, strnlen(text, sizeof text));
}

// Returns the status unchecked, so that a test can stop with ASSERT_EQ where later reads depend on
// the write.
GC_ERROR WriteInt(void* port, uint64_t address, int32_t value) {
    size_t size = sizeof value;
    return GCWritePort(port, address, &value, &size);
}

TEST_F(GenTLSystem, SystemPortServesItsDescriptionAtTheAddressOfItsUrl) {
    const Url url = ParseUrl(UrlOf(system));
    ASSERT_EQ(url.file, "KELLMARN_GenTL_System.xml");
    // The expected bytes are taken directly from the module's resource; the URL has to publish
    // this very pointer and the resource's size.
    const char* object = static_cast<const char*>(LoadResource(gentl::Lib_Handle.module, 118));
    ASSERT_NE(object, nullptr);
    ASSERT_EQ(url.length, SizeofResource(gentl::Lib_Handle.module, 118));
    EXPECT_EQ(url.address, uint64_t(reinterpret_cast<uintptr_t>(object))) << "the whole address, also above 4 GiB";

    // The buffer is 16 bytes longer than the description and its full size is passed in, so the
    // call itself has to stop at the description's end and report the shorter size.
    std::vector<char> xml(url.length + 16, '\x7f');
    size_t size = xml.size();
    ASSERT_EQ(GCReadPort(system, url.address, xml.data(), &size), GC_ERR_SUCCESS);
    EXPECT_EQ(size, url.length);
    EXPECT_EQ(std::string(xml.data(), url.length), std::string(object, url.length));
    EXPECT_EQ(xml[url.length], '\x7f') << "nothing beyond the description";

    std::vector<char> first(200, '\x7f');
    // A size below the description's length gives a partial read: bytes 0 to 99 are copied and
    // byte 100 keeps its fill.
    size = 100;
    ASSERT_EQ(GCReadPort(system, url.address, first.data(), &size), GC_ERR_SUCCESS);
    EXPECT_EQ(size, 100u);
    EXPECT_EQ(std::string(first.data(), 100), std::string(object, 100));
    EXPECT_EQ(first[100], '\x7f');

    // The address with only its low half is a register address, not the description.
    if (url.address >> 32) {
        // Reached only when the description lies above 4 GiB. The read reports success but must
        // leave this marker alone; a comparison of just the low 32 bits would copy description
        // bytes over it.
        int32_t word = 0x5a5a5a5a;
        size = sizeof word;
        EXPECT_EQ(GCReadPort(system, url.address & 0xFFFFFFFFu, &word, &size), GC_ERR_SUCCESS);
        EXPECT_EQ(word, 0x5a5a5a5a);
    }
}

TEST_F(GenTLSystem, UrlAndPortInformation) {
    const std::string url = UrlOf(system);
    size_t size = 0;
    ASSERT_EQ(GCGetPortURL(system, nullptr, &size), GC_ERR_SUCCESS);
    // The size query answers two more than the text length, while text plus terminator is enough
    // for the copy. For a URL of 60 characters the query says 62, a buffer of 60 is refused and
    // one of 61 is accepted.
    EXPECT_EQ(size, url.size() + 2);
    std::vector<char> text(url.size() + 1);
    size = url.size();
    EXPECT_EQ(GCGetPortURL(system, text.data(), &size), GC_ERR_INVALID_BUFFER);
    size = url.size() + 1;
    ASSERT_EQ(GCGetPortURL(system, text.data(), &size), GC_ERR_SUCCESS);
    EXPECT_EQ(std::string(text.data()), url);

    // The versions are 4-byte numbers.
    const int32_t versions[] = {1, 1, 1, 0, 7};
    // The commands are consecutive and start at 1, so cmd - 1 indexes the table:
    // URL_INFO_FILE_VER_SUBMINOR is 5 and picks versions[4], which is 7.
    for (int32_t cmd = URL_INFO_SCHEMA_VER_MAJOR; cmd <= URL_INFO_FILE_VER_SUBMINOR; ++cmd) {
        SCOPED_TRACE(cmd);
        INFO_DATATYPE type = 0;
        size = 0;
        ASSERT_EQ(GCGetPortURLInfo(system, 0, cmd, &type, nullptr, &size), GC_ERR_SUCCESS);
        EXPECT_EQ(type, INFO_DATATYPE_INT32);
        EXPECT_EQ(size, 4u);
        // The second element is a guard: 8 bytes are offered later, and only the first 4 may
        // change.
        int32_t value[2] = {-1, -1};
        size = 3;
        // A number that does not fit is answered with GC_ERR_ERROR, whereas the short URL buffer
        // above got GC_ERR_INVALID_BUFFER.
        EXPECT_EQ(GCGetPortURLInfo(system, 0, cmd, &type, value, &size), GC_ERR_ERROR);
        EXPECT_EQ(value[0], -1);
        size = sizeof value;
        ASSERT_EQ(GCGetPortURLInfo(system, 0, cmd, &type, value, &size), GC_ERR_SUCCESS);
        EXPECT_EQ(value[0], versions[cmd - 1]);
        EXPECT_EQ(value[1], -1);
    }
    INFO_DATATYPE type = 0;
    size = 4;
    int32_t value = 0;
    // Command 6 is one past the last version number. An unknown command and an unknown URL index
    // have different error codes.
    EXPECT_EQ(GCGetPortURLInfo(system, 0, 6, &type, &value, &size), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(GCGetPortURLInfo(system, 1, 1, &type, &value, &size), GC_ERR_INVALID_PARAMETER);
    uint32_t urls = 0;
    ASSERT_EQ(GCGetNumPortURLs(system, &urls), GC_ERR_SUCCESS);
    EXPECT_EQ(urls, 1u);

    IF_HANDLE iface = openInterface("UVC");
    struct TextCase {
        void* port;
        PORT_INFO_CMD cmd;
        const char* text;
    };
    for (const TextCase& c : {TextCase{system, PORT_INFO_ID, "TLSystem"}, TextCase{system, PORT_INFO_VENDOR, "VORNA GmbH."},
                              TextCase{system, PORT_INFO_MODEL, "TLSystem"}, TextCase{system, PORT_INFO_TLTYPE, "Mixed"},
                              TextCase{system, PORT_INFO_MODULE, "TLSystem"}, TextCase{system, PORT_INFO_VERSION, "1.0"},
                              TextCase{system, PORT_INFO_PORTNAME, "TLSystem"}, TextCase{iface, PORT_INFO_ID, "TLInterface"},
                              TextCase{iface, PORT_INFO_TLTYPE, "Custom"}}) {
        SCOPED_TRACE(c.text);
        // The lambda captures the outer type by reference, so the check below sees what the call
        // stored there.
        EXPECT_EQ(TextOf([&](char* t, size_t* s) { return GCGetPortInfo(c.port, c.cmd, &type, t, s); }), c.text);
        EXPECT_EQ(type, INFO_DATATYPE_STRING);
        char small[2] = {'x', 'x'};
        // One byte could hold no more than a terminator, so each of these texts is refused, and it
        // must be refused before the first byte is touched.
        size = 1;
        EXPECT_EQ(GCGetPortInfo(c.port, c.cmd, &type, small, &size), GC_ERR_INVALID_BUFFER);
        EXPECT_EQ(small[0], 'x');
    }
    // In command order: little endian yes, big endian no, read yes, write yes, not available no,
    // not implemented no.
    const bool8_t flags[] = {1, 0, 1, 1, 0, 0};
    for (int32_t cmd = PORT_INFO_LITTLE_ENDIAN; cmd <= PORT_INFO_ACCESS_NI; ++cmd) {
        SCOPED_TRACE(cmd);
        // The value 9 is neither true nor false, so it shows both a refused call that wrote and a
        // call that wrote more than one byte.
        bool8_t flag[2] = {9, 9};
        size = 0;
        EXPECT_EQ(GCGetPortInfo(system, cmd, &type, flag, &size), GC_ERR_ERROR);
        EXPECT_EQ(flag[0], 9);
        size = sizeof flag;
        ASSERT_EQ(GCGetPortInfo(system, cmd, &type, flag, &size), GC_ERR_SUCCESS);
        EXPECT_EQ(type, INFO_DATATYPE_BOOL8);
        EXPECT_EQ(size, 1u);
        EXPECT_EQ(flag[0], flags[cmd - PORT_INFO_LITTLE_ENDIAN]);
        EXPECT_EQ(flag[1], 9);
    }
    size = 4;
    // Here an unknown command is an invalid parameter, unlike GCGetPortURLInfo above, which
    // answers that it is not implemented.
    EXPECT_EQ(GCGetPortInfo(system, 13, &type, &value, &size), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(GCGetPortInfo(system, -1, &type, &value, &size), GC_ERR_INVALID_PARAMETER);
    const Url ifaceUrl = ParseUrl(UrlOf(iface));
    // The comparison is exact: this name starts in lower case, the system's in upper case.
    EXPECT_EQ(ifaceUrl.file, "kellmarn_GenTL_Interface.xml");
}

TEST_F(GenTLSystem, SystemBank) {
    EXPECT_EQ(ReadInt(system, 0), 0) << "Mixed";
    EXPECT_EQ(ReadInt(system, 6), 1);
    EXPECT_EQ(ReadInt(system, 7), 2);
    EXPECT_EQ(ReadText(system, 1), "VORNA GmbH.");
    EXPECT_EQ(ReadText(system, 2), "qvAPI");
    EXPECT_EQ(ReadText(system, 4).substr(0, 1), "V");
    // Register 9 selects the interface that register 10 names. It starts at 0, which is IIDC, and
    // 3 is USB3.
    EXPECT_EQ(ReadInt(system, 9), 0);
    EXPECT_EQ(ReadText(system, 10), "IIDC");
    ASSERT_EQ(WriteInt(system, 9, 3), GC_ERR_SUCCESS);
    EXPECT_EQ(ReadInt(system, 9), 3);
    EXPECT_EQ(ReadText(system, 10), "USB3");
    // The selector takes a number without an interface and keeps it; only the name register shows
    // the effect, by succeeding without writing.
    ASSERT_EQ(WriteInt(system, 9, 7), GC_ERR_SUCCESS);
    EXPECT_EQ(ReadText(system, 10), "<nothing>") << "no interface 7";
    EXPECT_EQ(WriteInt(system, 1, 5), GC_ERR_SUCCESS) << "read-only registers ignore writes";
    EXPECT_EQ(ReadText(system, 1), "VORNA GmbH.");
    EXPECT_EQ(ReadInt(system, 11), -12345) << "outside the bank nothing is written";
    EXPECT_EQ(ReadInt(system, 8), 1) << "the interface list update answers 1, not the caller's bytes";

    // A buffer too small for a number is refused, not overrun.
    int16_t half[2] = {7, 7};
    // Two bytes are offered where a number needs four. Had the write taken four bytes from half,
    // the selector would read 0x00070007, which is 458759, instead of the 7 stored earlier.
    size_t size = sizeof half[0];
    EXPECT_EQ(GCReadPort(system, 6, half, &size), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(half[1], 7);
    EXPECT_EQ(GCWritePort(system, 9, half, &size), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(ReadInt(system, 9), 7);
}

TEST_F(GenTLSystem, InterfaceBankWithoutDevices) {
    IF_HANDLE iidc = openInterface("IIDC");
    IF_HANDLE usb3 = openInterface("USB3");
    EXPECT_EQ(ReadText(usb3, 0x00), "USB3");
    // The type register gives 0 for IIDC and 3 for USB3, the same numbers by which the system's
    // selector names them.
    EXPECT_EQ(ReadInt(iidc, 0x40), 0);
    EXPECT_EQ(ReadInt(usb3, 0x40), 3);
    EXPECT_EQ(ReadInt(usb3, 0x44), 1);
    // With no device present the access status still reads 1, while the text registers leave the
    // buffer untouched.
    EXPECT_EQ(ReadInt(usb3, 0xCC), 1);
    EXPECT_EQ(ReadInt(usb3, 0xD0), 0);
    EXPECT_EQ(ReadText(usb3, 0x4C), "<nothing>");
    EXPECT_EQ(ReadText(usb3, 0x8C), "<nothing>");
    ASSERT_EQ(WriteInt(usb3, 0x48, 2), GC_ERR_SUCCESS);
    EXPECT_EQ(ReadInt(usb3, 0x48), 2);
    // The negative value is accepted and stored, so the registers that depend on the selector have
    // to check it before they look up a device.
    ASSERT_EQ(WriteInt(usb3, 0x48, -5), GC_ERR_SUCCESS);
    EXPECT_EQ(ReadText(usb3, 0x4C), "<nothing>") << "a negative selector names no device";
    EXPECT_EQ(ReadInt(usb3, 0x40), 3);
}

// The lines a bank access writes to standard error: the entry line, then the register's own.
TEST_F(GenTLSystem, BankAccessesTraceTheirRegisterAfterTheEntryLine) {
    IF_HANDLE usb3 = openInterface("USB3");
    struct Case {
        void* port;
        uint64_t address;
        bool write;
        int32_t value;
        const char* lines;
    };
    const Case cases[] = {
        {system, 7, false, 0,
         "GCReadPort  - System Module.\nTL_ReadPort System Module Read Port: TL_GenTLVersionMinor - 2\n"},
        {system, 9, true, 3,
         "GCWritePort  - System Module.\nTL_WritePort System Module Write Port: TL_InterfaceSelector - 3\n"},
        {system, 2, true, 3, "GCWritePort  - System Module.\nTL_WritePort System Module Write Port: TL_ModelName - Read Only\n"},
        {system, 12, false, 0, "GCReadPort  - System Module.\nTL_ReadPort System Module Read Port: default\n"},
        {usb3, 0x48, true, 1,
         "GCWritePort  - Interface Module.\nIF_WritePort Interface Module Write Port: IF_DeviceSelector - 1\n"},
        {usb3, 0xCC, false, 0,
         "GCReadPort  - Interface Module.\nIF_ReadPort Interface Module Read Port: IF_DeviceAccessStatus - 1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        // A copy for each case, since a read overwrites it and the table is const.
        int32_t value = c.value;
        size_t size = sizeof value;
        // Capture begins right before the call and ends right after it, because the text is
        // compared whole and any other output would break the match.
        testing::internal::CaptureStderr();
        const GC_ERROR status = c.write ? GCWritePort(c.port, c.address, &value, &size)
                                        : GCReadPort(c.port, c.address, &value, &size);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.lines);
        EXPECT_EQ(status, GC_ERR_SUCCESS);
    }

    // A text register whose answer does not fit leaves the caller's bytes unterminated: its line
    // reads them no further than the buffer goes.
    std::vector<char> small(4, 'x');
    // Four bytes are too few for the path, yet the call succeeds and leaves them as they were.
    // Without a terminator, a trace line that printed them as a plain string would run past the
    // vector.
    size_t size = small.size();
    testing::internal::CaptureStderr();
    EXPECT_EQ(GCReadPort(system, 5, small.data(), &size), GC_ERR_SUCCESS);
    const std::string lines = testing::internal::GetCapturedStderr();
    EXPECT_NE(lines.find("TL_ReadPort System Module Read Port: TL_Path - xxxx\n"), std::string::npos) << lines;
    EXPECT_EQ(std::string(small.begin(), small.end()), "xxxx");
}

// The information lines of the interface module: a text answer copied into the caller's
// buffer replaces the line by the buffer and size; the access status line is written twice.
TEST_F(GenTLSystem, InterfaceInformationLinesNameTheCallersBuffer) {
    // The interface handle is the record itself, which lets the test plant a device without a
    // camera.
    auto* usb3 = static_cast<gentl::InterfaceRecord*>(openInterface("USB3"));
    ASSERT_NE(usb3, nullptr);
    // Value initialisation zeroes the fields that are not set below.
    auto* device = new gentl::DeviceRecord{};
    device->parent = usb3;
    strcpy(device->id, "40042");
    strcpy(device->model, "U3E5");
    device->accessStatus = DEVICE_ACCESS_STATUS_READWRITE;
    usb3->devices[0] = device; // freed by the interface's close
    const char id[] = "40042";
    // The trace prints the address of the caller's id, not its text, so the calls below must pass
    // this same array.
    const std::string deviceHead = "IFGetDeviceInfo - sDeviceID = " + Hex(id) + ", ";
    char text[16] = {};
    int32_t status = 0;
    struct Case {
        bool device;
        int32_t command;
        void* buffer;
        size_t size;
        GC_ERROR result;
        std::string lines;
    };
    // The expected lines are built before any call, from buffer addresses and fixed texts. "USB3"
    // and "U3E5" need five bytes with their terminator, so a size of 4 is too small for both, but
    // the interface call answers GC_ERR_INVALID_PARAMETER and the device call
    // GC_ERR_INVALID_BUFFER.
    const Case cases[] = {
        {false, INTERFACE_INFO_ID, nullptr, 0, GC_ERR_SUCCESS, "IFGetInfo , iInfoCmd = INTERFACE_INFO_ID, info = USB3\n"},
        {false, INTERFACE_INFO_TLTYPE, text, 16, GC_ERR_SUCCESS, " - pBuffer = " + Hex(text) + ", piSize = 16\n"},
        {false, INTERFACE_INFO_ID, text, 4, GC_ERR_INVALID_PARAMETER,
         "IFGetInfo , iInfoCmd = INTERFACE_INFO_ID, info = USB3 - Error; buffer for too small.\n"},
        {false, 3, text, 16, GC_ERR_NOT_IMPLEMENTED, "IFGetInfo  - Error; Unknown INTERFACE_INFO_CMD.\n"},
        {true, DEVICE_INFO_MODEL, nullptr, 0, GC_ERR_SUCCESS, deviceHead + ", iInfoCmd = DEVICE_INFO_MODEL, info = U3E5\n"},
        {true, DEVICE_INFO_MODEL, text, 16, GC_ERR_SUCCESS,
         " - sDeviceID = " + Hex(id) + ", pBUffer = U3E5, piSize = 16\n"},
        {true, DEVICE_INFO_MODEL, text, 4, GC_ERR_INVALID_BUFFER, " - Error, invalid buffer size"},
        {true, DEVICE_INFO_ACCESS_STATUS, nullptr, 0, GC_ERR_SUCCESS, deviceHead + "\n"},
        {true, DEVICE_INFO_ACCESS_STATUS, &status, 3, GC_ERR_INVALID_BUFFER, " - Error, invalid buffer size\n"},
        {true, DEVICE_INFO_ACCESS_STATUS, &status, 4, GC_ERR_SUCCESS,
         " - sDeviceID = " + Hex(id) + ", pBuffer = " + Hex(&status) +
             ", piSize = 4, iInfoCmd = DEVICE_INFO_ACCESS_STATUS, info = 1 - sDeviceID = " + Hex(id) +
             ", pBuffer = " + Hex(&status) + ", piSize = 4, iInfoCmd = DEVICE_INFO_ACCESS_STATUS, info = 1\n"},
        {true, 6, text, 16, GC_ERR_NOT_IMPLEMENTED, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        INFO_DATATYPE type = 0;
        // Passed as a copy, as the call takes the size by pointer and may change it.
        size_t size = c.size;
        testing::internal::CaptureStderr();
        const GC_ERROR result = c.device ? IFGetDeviceInfo(usb3, id, c.command, &type, c.buffer, &size)
                                         : IFGetInfo(usb3, c.command, &type, c.buffer, &size);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.lines);
        EXPECT_EQ(result, c.result);
    }
    // DEVICE_ACCESS_STATUS_READWRITE is 1, stored by the one row that offers the full four bytes.
    EXPECT_EQ(status, 1);
}

// The URL calls name the module of the port and the answer with its size.
TEST_F(GenTLSystem, UrlCallsTraceTheModuleAndTheAnswer) {
    IF_HANDLE iidc = openInterface("IIDC");
    int foreign = 0;
    // The traced size is the one the size query answers, two more than the text length.
    const size_t urlSize = UrlOf(system).size() + 2;
    struct Case {
        void* port;
        int32_t command; // -1: GCGetPortURL
        GC_ERROR status;
        std::string line;
    };
    const Case cases[] = {
        {system, URL_INFO_SCHEMA_VER_MAJOR, GC_ERR_SUCCESS,
         "GCGetPortURLInfo SYSTEM_MODULE\n - URL_INFO_SCHEMA_VER_MAJOR, size 4, value 1 \n\n"},
        {iidc, URL_INFO_FILE_VER_SUBMINOR, GC_ERR_SUCCESS,
         "GCGetPortURLInfo INTERFACE_MODULE\n - URL_INFO_FILE_VER_SUBMINOR, size 4, value 7\n\n"},
        {&foreign, URL_INFO_FILE_VER_MINOR, GC_ERR_NOT_IMPLEMENTED, "GCGetPortURLInfo ERROR UNKNOWN_MODULE\n"},
        {system, -1, GC_ERR_SUCCESS, "GCGetPortURL  SYSTEM_MODULE - size " + std::to_string(urlSize) + "\n"},
        {&foreign, -1, GC_ERR_NOT_IMPLEMENTED, "GCGetPortURL  ERROR UNKNOWN_MODULE - \n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        INFO_DATATYPE type = 0;
        size_t size = 0;
        testing::internal::CaptureStderr();
        // With a null buffer both calls only ask for the size, and the line for a version number
        // shows its value all the same.
        const GC_ERROR status = c.command < 0 ? GCGetPortURL(c.port, nullptr, &size)
                                              : GCGetPortURLInfo(c.port, 0, c.command, &type, nullptr, &size);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
        EXPECT_EQ(status, c.status);
    }
}

TEST_F(GenTLSystem, PortCallsRefuseWhatIsNoPort) {
    // Zeroed memory that is no module record; the loop after the cases checks that no call wrote
    // into it.
    int foreign[16] = {};
    IF_HANDLE iface = openInterface("IIDC");
    int32_t value = 0;
    size_t size = sizeof value;
    INFO_DATATYPE type = 0;
    struct Case {
        const char* what;
        void* port;
        GC_ERROR read, info, url;
    };
    // Reads and writes answer a bad port with GC_ERR_INVALID_HANDLE, the information and URL calls
    // with GC_ERR_NOT_IMPLEMENTED.
    for (const Case& c : {Case{"null", nullptr, GC_ERR_INVALID_HANDLE, GC_ERR_NOT_IMPLEMENTED, GC_ERR_NOT_IMPLEMENTED},
                          Case{"foreign", foreign, GC_ERR_INVALID_HANDLE, GC_ERR_NOT_IMPLEMENTED,
                               GC_ERR_NOT_IMPLEMENTED}}) {
        SCOPED_TRACE(c.what);
        size = sizeof value;
        EXPECT_EQ(GCReadPort(c.port, 0, &value, &size), c.read);
        EXPECT_EQ(GCWritePort(c.port, 9, &value, &size), c.read);
        EXPECT_EQ(GCGetPortInfo(c.port, PORT_INFO_ID, &type, &value, &size), c.info);
        EXPECT_EQ(GCGetPortURL(c.port, nullptr, &size), c.url);
        EXPECT_EQ(GCGetPortURLInfo(c.port, 0, URL_INFO_URL, &type, nullptr, &size), c.url);
    }
    for (int word : foreign) EXPECT_EQ(word, 0);
    // From here the ports are valid and one pointer at a time is null, so the error can come only
    // from the argument.
    EXPECT_EQ(GCReadPort(system, 6, nullptr, &size), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(GCReadPort(system, 6, &value, nullptr), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(GCWritePort(iface, 0x48, nullptr, &size), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(GCWritePort(iface, 0x48, &value, nullptr), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(GCGetPortURL(system, nullptr, nullptr), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(GCGetPortInfo(system, PORT_INFO_ID, nullptr, &value, &size), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(GCGetPortInfo(system, PORT_INFO_ID, &type, &value, nullptr), GC_ERR_INVALID_PARAMETER);
    // The entry names a readable register and a buffer of the right size, so the refusal is due to
    // the stacked calls themselves.
    PORT_REGISTER_STACK_ENTRY entry{6, &value, sizeof value};
    size_t entries = 1;
    EXPECT_EQ(GCReadPortStacked(system, &entry, &entries), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(GCWritePortStacked(system, &entry, &entries), GC_ERR_NOT_IMPLEMENTED);

    uint32_t urls = 0;
    // This call does report a null port as an invalid handle. GCGetLastError has to follow with no
    // other failing call between, since the refusals just before left a different code.
    EXPECT_EQ(GCGetNumPortURLs(nullptr, &urls), GC_ERR_INVALID_HANDLE);
    GC_ERROR code = 0;
    char text[64];
    size = sizeof text;
    ASSERT_EQ(GCGetLastError(&code, text, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(code, GC_ERR_INVALID_HANDLE);
}

} // namespace
} // namespace gentltest
