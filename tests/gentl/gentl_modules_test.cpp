// Library state, handle tree and system and interface modules, without cameras.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "gentl/gentl_api.h"
#include "gentl/gentl_records.h"
#include "gentl_fixture.h"

namespace gentltest {
namespace {

using gentl::GetModuleType;
using gentl::ModuleType;

// Drives the producer's entry points at library, system and interface level and checks return
// codes, answers and outputs that must stay untouched. The first test initialises and closes the
// library itself; the others run on GenTLSystem, whose TearDown expects a successful close, so a
// test that closes the library must initialise it again. Text queries are put into a table of
// callables that one checker takes through the same size and buffer steps, and the handle checks
// use a table in the same way. What carries over between calls is the library's state: its open
// modules, last error and trace level.
TEST(GenTLLibrary, InitialisationIsCountedOnceAndLastErrorNamesTheOutcome) {
    GC_ERROR code = 1;
    size_t size = 64;
    // Before initialisation even the size query is refused.
    EXPECT_EQ(GCGetLastError(&code, nullptr, &size), GC_ERR_NOT_INITIALIZED);
    ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
    // TextOf makes two calls, size then text, so these checks also need the size query to leave
    // the recorded error as it was.
    auto lastError = [&] {
        return TextOf([&](char* text, size_t* s) { return GCGetLastError(&code, text, s); });
    };
    EXPECT_EQ(lastError(), "GC_ERR_SUCCESS");
    EXPECT_EQ(code, GC_ERR_SUCCESS);

    // A second initialisation is refused rather than counted, so the single GCCloseLib below is
    // still enough to end the library.
    EXPECT_EQ(GCInitLib(), GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(lastError(), "GC_ERR_RESOURCE_IN_USE");
    EXPECT_EQ(code, GC_ERR_RESOURCE_IN_USE);
    TL_HANDLE system = nullptr;
    EXPECT_EQ(TLOpen(&system), GC_ERR_SUCCESS) << "still initialised";

    char small[4];
    // Four bytes are too few for the names checked above: GC_ERR_SUCCESS alone takes 15 with its
    // terminator. A short buffer answers INVALID_BUFFER here, while the info queries further down
    // answer INVALID_PARAMETER.
    size = sizeof small;
    EXPECT_EQ(GCGetLastError(&code, small, &size), GC_ERR_INVALID_BUFFER);
    EXPECT_EQ(GCGetLastError(nullptr, nullptr, &size), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(GCGetLastError(&code, nullptr, nullptr), GC_ERR_INVALID_PARAMETER);

    EXPECT_EQ(GCCloseLib(), GC_ERR_SUCCESS);
    // The handle value outlives its module here, and the lookup has to answer None for it.
    EXPECT_EQ(GetModuleType(system), ModuleType::None) << "closing the library closes the system";
    EXPECT_EQ(GCCloseLib(), GC_ERR_NOT_INITIALIZED);
    ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
    EXPECT_EQ(TLOpen(&system), GC_ERR_SUCCESS) << "a new library state opens a new system";
    EXPECT_EQ(GCCloseLib(), GC_ERR_SUCCESS);
}

// At the library's default trace level the producer prints nothing for calls that succeed or fail.
TEST_F(GenTLSystem, DefaultTraceLevelIsQuiet) {
    // The fixture's header sets level 1 for the whole test program, so level 2 is set just for the
    // capture and 1 is put back for the tests that read trace lines.
    SetTraceLevel(2);
    // Capturing starts after SetUp has run, so anything printed while library and system were
    // opened at level 1 stays out of it.
    testing::internal::CaptureStderr();
    uint32_t count = 0;
    EXPECT_EQ(TLGetNumInterfaces(system, &count), GC_ERR_SUCCESS);
    IF_HANDLE iface = openInterface("USB3");
    EXPECT_EQ(IFGetNumDevices(iface, nullptr), GC_ERR_INVALID_PARAMETER);
    int32_t value = 0;
    size_t size = sizeof value;
    EXPECT_EQ(GCReadPort(system, 6, &value, &size), GC_ERR_SUCCESS);
    const std::string lines = testing::internal::GetCapturedStderr();
    SetTraceLevel(1);
    EXPECT_EQ(lines, "");
}

TEST_F(GenTLSystem, SecondOpenHandsOutTheSameSystem) {
    TL_HANDLE again = nullptr;
    // The refusal still fills the handle cell, so a caller that opens twice can go on with the
    // first system. A null cell gets the same code, which means the open system is reported ahead
    // of the missing cell.
    EXPECT_EQ(TLOpen(&again), GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(again, system);
    EXPECT_EQ(TLOpen(nullptr), GC_ERR_RESOURCE_IN_USE);
}

TEST_F(GenTLSystem, HandleTreeTellsEveryModuleAndNothingElse) {
    IF_HANDLE iidc = openInterface("IIDC");
    IF_HANDLE usb3 = openInterface("USB3");
    // The address of a local variable serves as a pointer that the producer never handed out.
    int foreign = 0;
    EXPECT_EQ(GetModuleType(nullptr), ModuleType::None);
    EXPECT_EQ(GetModuleType(&foreign), ModuleType::None);
    EXPECT_EQ(GetModuleType(system), ModuleType::System);
    EXPECT_EQ(GetModuleType(iidc), ModuleType::Interface);
    EXPECT_EQ(GetModuleType(usb3), ModuleType::Interface);
    // Closing one interface must leave its sibling open, which is why usb3 is looked up again
    // straight after.
    EXPECT_EQ(IFClose(iidc), GC_ERR_SUCCESS);
    EXPECT_EQ(GetModuleType(usb3), ModuleType::Interface);
    EXPECT_EQ(IFClose(iidc), GC_ERR_INVALID_HANDLE) << "a closed interface is no handle";
    EXPECT_EQ(TLClose(usb3), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(GetModuleType(system), ModuleType::System) << "the system stays open";
    EXPECT_EQ(TLClose(system), GC_ERR_SUCCESS);
    EXPECT_EQ(GetModuleType(usb3), ModuleType::None) << "closing the system closes its interfaces";
    // Puts a live handle back into the fixture's member after the close above.
    EXPECT_EQ(TLOpen(&system), GC_ERR_SUCCESS);
}

TEST_F(GenTLSystem, InterfacesOpenOnceByTheirIds) {
    uint32_t count = 0;
    ASSERT_EQ(TLGetNumInterfaces(system, &count), GC_ERR_SUCCESS);
    // Stops the test on any other count, since the loop uses the count to index the four entries
    // of expected.
    ASSERT_EQ(count, 4u);
    const char* expected[] = {"IIDC", "UVC", "Custom", "USB3"};
    for (uint32_t i = 0; i < count; ++i) {
        const std::string id = TextOf([&](char* t, size_t* s) { return TLGetInterfaceID(system, i, t, s); });
        EXPECT_EQ(id, expected[i]);
        // The id comes from the producer's own list, so what it lists and what it accepts must be
        // the same text.
        IF_HANDLE iface = openInterface(id.c_str());
        EXPECT_EQ(TextOf([&](char* t, size_t* s) {
                      INFO_DATATYPE type = 0;
                      return IFGetInfo(iface, INTERFACE_INFO_TLTYPE, &type, t, s);
                  }),
                  id);
        // A second open of an id is refused while the first is open. The interfaces of earlier
        // rounds stay open meanwhile and do not stand in the way of the next id.
        IF_HANDLE again = nullptr;
        EXPECT_EQ(TLOpenInterface(system, id.c_str(), &again), GC_ERR_RESOURCE_IN_USE) << id;
    }
    size_t size = 16;
    char text[16];
    // The four interfaces have indexes 0 to 3, so 4 is the first past the end.
    EXPECT_EQ(TLGetInterfaceID(system, 4, text, &size), GC_ERR_INVALID_PARAMETER);
    IF_HANDLE iface = nullptr;
    EXPECT_EQ(TLOpenInterface(system, "PCIe", &iface), GC_ERR_INVALID_ID);
    EXPECT_EQ(TLOpenInterface(system, "usb3", &iface), GC_ERR_INVALID_ID) << "ids are compared exactly";
    EXPECT_EQ(iface, nullptr);
    bool8_t changed = 0;
    EXPECT_EQ(TLUpdateInterfaceList(system, &changed, 100), GC_ERR_SUCCESS);
    // Nothing in this test adds or removes an interface, yet 1 is expected, so the flag does not
    // show that the list differs from the one read above.
    EXPECT_EQ(changed, 1);
}

// One info query: the call with the command, type and size cells given.
using InfoCall = std::function<GC_ERROR(INFO_DATATYPE*, void*, size_t*)>;

// One row for CheckTextAnswers. Handle and command sit in the call's captures, so the checker
// passes just three cells whichever entry point is behind it.
struct TextInfoCase {
    const char* what;
    InfoCall call;
    std::string expected; // empty: only its size is checked against the answer
    GC_ERROR tooSmall;
};

// Every text answer: the size asked first is the text's length plus 1; a buffer one byte short
// is refused and left alone; one of that size receives the text; a larger one is zero-filled.
void CheckTextAnswers(const std::vector<TextInfoCase>& cases) {
    for (const TextInfoCase& c : cases) {
        SCOPED_TRACE(c.what);
        INFO_DATATYPE type = -1;
        size_t size = 0;
        ASSERT_EQ(c.call(&type, nullptr, &size), GC_ERR_SUCCESS);
        EXPECT_EQ(type, INFO_DATATYPE_STRING);
        // An empty text still takes one byte for its terminator. The subtractions below rely on
        // this, as size - 1 would wrap round from 0.
        ASSERT_GE(size, 1u);
        if (!c.expected.empty()) {
            EXPECT_EQ(size, c.expected.size() + 1);
        }

        // The eight extra bytes show what a call leaves alone beyond its size and what it fills
        // when given more. For "USB3" the size is 5 and the buffer 13 bytes: byte 5 stays 0x55 at
        // size 5, and byte 12 becomes 0 at size 13.
        std::vector<char> buffer(size + 8, '\x55');
        // Each call gets its own copy of the size, because the cell is passed by pointer and can
        // be rewritten. For an empty text this copy is 0, which must be refused too.
        size_t shortSize = size - 1;
        EXPECT_EQ(c.call(&type, buffer.data(), &shortSize), c.tooSmall);
        EXPECT_EQ(buffer[0], '\x55') << "a refused buffer is not written";

        size_t fit = size;
        ASSERT_EQ(c.call(&type, buffer.data(), &fit), GC_ERR_SUCCESS);
        EXPECT_EQ(buffer[size - 1], '\0');
        EXPECT_EQ(strlen(buffer.data()), size - 1);
        if (!c.expected.empty()) {
            EXPECT_EQ(std::string(buffer.data()), c.expected);
        }
        EXPECT_EQ(buffer[size], '\x55') << "nothing beyond the size given";

        size_t larger = size + 8;
        ASSERT_EQ(c.call(&type, buffer.data(), &larger), GC_ERR_SUCCESS);
        EXPECT_EQ(buffer[size + 7], '\0') << "the rest of the buffer is zero-filled";
    }
}

TEST_F(GenTLSystem, TextAnswersOfTheLibrarySystemAndInterfaces) {
    IF_HANDLE usb3 = openInterface("USB3");
    std::vector<TextInfoCase> cases;
    const char* library[] = {"", "VORNA GmbH.", "qvAPI", "", "Mixed", "", "", "VORNA GmbH. GenICam GenTL Producer"};
    // The commands double as indexes into the table, so its order must follow the constants. The
    // empty entries at 0, 3, 5 and 6 get no comparison with a fixed text.
    for (int32_t cmd = TL_INFO_ID; cmd <= TL_INFO_DISPLAYNAME; ++cmd) {
        // The command is captured by value because the rows run in CheckTextAnswers, after the
        // loop variable is gone.
        cases.push_back({"GCGetInfo", [=](INFO_DATATYPE* t, void* b, size_t* s) { return GCGetInfo(cmd, t, b, s); },
                         library[cmd], GC_ERR_INVALID_PARAMETER});
        cases.push_back({"TLGetInfo",
                         [=, this](INFO_DATATYPE* t, void* b, size_t* s) { return TLGetInfo(system, cmd, t, b, s); },
                         library[cmd], GC_ERR_INVALID_PARAMETER});
    }
    const char* ifaceTexts[] = {"USB3", "USB3 interface technology", "USB3"};
    // The same three texts are asked for twice, through the open interface's handle and through
    // the system by id.
    for (int32_t cmd = INTERFACE_INFO_ID; cmd <= INTERFACE_INFO_TLTYPE; ++cmd) {
        cases.push_back({"IFGetInfo", [=](INFO_DATATYPE* t, void* b, size_t* s) { return IFGetInfo(usb3, cmd, t, b, s); },
                         ifaceTexts[cmd], GC_ERR_INVALID_PARAMETER});
        cases.push_back({"TLGetInterfaceInfo",
                         [=, this](INFO_DATATYPE* t, void* b, size_t* s) {
                             return TLGetInterfaceInfo(system, "USB3", cmd, t, b, s);
                         },
                         ifaceTexts[cmd], GC_ERR_INVALID_PARAMETER});
    }
    // An id that TLOpenInterface refuses is accepted here and comes back as its own type text.
    cases.push_back({"TLGetInterfaceInfo of an id outside the four",
                     [this](INFO_DATATYPE* t, void* b, size_t* s) {
                         return TLGetInterfaceInfo(system, "PCIe", INTERFACE_INFO_TLTYPE, t, b, s);
                     },
                     "PCIe", GC_ERR_INVALID_PARAMETER});
    CheckTextAnswers(cases);

    // The name and path are the base name of the file the id names in full.
    auto info = [](int32_t cmd) {
        return TextOf([&](char* t, size_t* s) {
            INFO_DATATYPE type = 0;
            return GCGetInfo(cmd, &type, t, s);
        });
    };
    const std::string id = info(TL_INFO_ID), name = info(TL_INFO_NAME);
    ASSERT_FALSE(name.empty());
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so an id without a directory is
    // compared whole.
    EXPECT_EQ(name, id.substr(id.rfind('/') + 1));
    EXPECT_EQ(info(TL_INFO_PATHNAME), name);
    const std::string version = info(TL_INFO_VERSION);
    unsigned a = 0, b = 0, c = 0;
    char end = 0;
    // The fourth conversion catches a character left after the third number, so a result of 3
    // means nothing follows it: "V1.2.3" gives 3 and "V1.2.3x" gives 4.
    EXPECT_EQ(sscanf(version.c_str(), "V%u.%u.%u%c", &a, &b, &c, &end), 3) << version;
}

TEST_F(GenTLSystem, UnknownCommandsAndMissingCells) {
    IF_HANDLE iface = openInterface("IIDC");
    INFO_DATATYPE type = -1;
    size_t size = 64;
    char text[64];
    // Commands 0 to 7 are answered, so 8 and -1 are the nearest values outside on either side.
    EXPECT_EQ(GCGetInfo(8, &type, text, &size), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(type, INFO_DATATYPE_STRING) << "the type is set before the command is examined";
    EXPECT_EQ(GCGetInfo(-1, &type, text, &size), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(TLGetInfo(system, 8, &type, text, &size), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(IFGetInfo(iface, 3, &type, text, &size), GC_ERR_NOT_IMPLEMENTED);
    // The size cell is input as well as output, so it is set afresh before a call that has to
    // succeed.
    size = sizeof text;
    EXPECT_EQ(TLGetInterfaceInfo(system, "USB3", 5, &type, text, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(text, "") << "other interface commands answer an empty text";

    EXPECT_EQ(GCGetInfo(TL_INFO_VENDOR, nullptr, text, &size), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(GCGetInfo(TL_INFO_VENDOR, &type, text, nullptr), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(GCGetInfo(TL_INFO_VENDOR, &type, nullptr, nullptr), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(TLGetInfo(system, TL_INFO_VENDOR, nullptr, text, &size), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(TLGetInfo(system, TL_INFO_VENDOR, &type, text, nullptr), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(TLGetInterfaceInfo(system, nullptr, 0, &type, text, &size), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(TLGetInterfaceInfo(system, "USB3", 0, &type, text, nullptr), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(TLGetInterfaceID(system, 0, text, nullptr), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(TLGetNumInterfaces(system, nullptr), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(IFGetInfo(iface, 0, nullptr, text, &size), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(IFGetInfo(iface, 0, &type, text, nullptr), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(IFGetNumDevices(iface, nullptr), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(IFGetDeviceID(iface, 0, text, nullptr), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(IFGetDeviceInfo(iface, nullptr, 0, &type, text, &size), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(IFGetDeviceInfo(iface, "1", 0, nullptr, text, &size), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(IFGetDeviceInfo(iface, "1", 0, &type, text, nullptr), GC_ERR_INVALID_PARAMETER);
    // With a cell missing the same id gave INVALID_PARAMETER, so the cells are examined ahead of
    // the device.
    EXPECT_EQ(IFGetDeviceInfo(iface, "1", 0, &type, text, &size), GC_ERR_INVALID_ID) << "no such device";
    EXPECT_EQ(TLOpenInterface(system, "UVC", nullptr), GC_ERR_INVALID_PARAMETER);
    // The last error has to be read before the open calls below, which do record theirs; after
    // them this check would find INVALID_PARAMETER.
    GC_ERROR code = -1;
    size = sizeof text;
    ASSERT_EQ(GCGetLastError(&code, text, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(code, GC_ERR_SUCCESS) << "these calls record no error";
    DEV_HANDLE device = nullptr;
    EXPECT_EQ(IFOpenDevice(iface, nullptr, DEVICE_ACCESS_CONTROL, &device), GC_ERR_INVALID_PARAMETER);
    // A missing device cell answers INVALID_HANDLE, unlike the missing cells of the queries above.
    EXPECT_EQ(IFOpenDevice(iface, "1", DEVICE_ACCESS_CONTROL, nullptr), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(IFOpenDevice(iface, "1", 5, &device), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(IFOpenDevice(iface, "1", -1, &device), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(device, nullptr);
    size = sizeof text;
    ASSERT_EQ(GCGetLastError(&code, text, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(code, GC_ERR_INVALID_PARAMETER) << "the open's first checks are recorded";
    EXPECT_STREQ(text, "GC_ERR_INVALID_PARAMETER");
}

// A handle of each kind an entry point may be given wrongly.
struct Handles {
    void* foreign;
    void* system;
    void* iface;
};

// One entry point with its other arguments already bound, so the handle is all that varies. The
// pointer to member picks which live handle of Handles is passed as the wrong one.
struct NegativeCase {
    const char* call;
    std::function<GC_ERROR(void*)> run;
    GC_ERROR expected;           // for a null, a foreign handle and the wrong module
    void* Handles::*wrongModule; // a module of the wrong type for this call
};

TEST_F(GenTLSystem, EntryPointsRefuseNullForeignAndWrongModuleHandles) {
    IF_HANDLE iface = openInterface("USB3");
    // Zeroed so that a write through a pointer mistaken for a module can show up in the check of
    // its words after the loop.
    int foreignRecord[64] = {};
    Handles handles{foreignRecord, system, iface};
    INFO_DATATYPE type = 0;
    char text[64];
    size_t size = sizeof text;
    uint32_t count = 0;
    bool8_t changed = 0;
    void* out = nullptr;
    // The rows share the locals above by reference. No device is open in this test, so the device
    // calls get the interface or the system as their wrong module.
    const std::vector<NegativeCase> cases = {
        {"TLClose", [](void* h) { return TLClose(h); }, GC_ERR_INVALID_HANDLE, &Handles::iface},
        {"TLGetInfo", [&](void* h) { return TLGetInfo(h, TL_INFO_VENDOR, &type, text, &size); },
         GC_ERR_INVALID_HANDLE, &Handles::iface},
        {"TLUpdateInterfaceList", [&](void* h) { return TLUpdateInterfaceList(h, &changed, 0); },
         GC_ERR_INVALID_HANDLE, &Handles::iface},
        {"TLGetNumInterfaces", [&](void* h) { return TLGetNumInterfaces(h, &count); }, GC_ERR_INVALID_HANDLE,
         &Handles::iface},
        {"TLGetInterfaceID", [&](void* h) { return TLGetInterfaceID(h, 0, text, &size); }, GC_ERR_INVALID_HANDLE,
         &Handles::iface},
        {"TLGetInterfaceInfo", [&](void* h) { return TLGetInterfaceInfo(h, "IIDC", 0, &type, text, &size); },
         GC_ERR_INVALID_HANDLE, &Handles::iface},
        {"TLOpenInterface", [&](void* h) { return TLOpenInterface(h, "IIDC", &out); }, GC_ERR_INVALID_HANDLE,
         &Handles::iface},
        {"IFClose", [](void* h) { return IFClose(h); }, GC_ERR_INVALID_HANDLE, &Handles::system},
        {"IFGetInfo", [&](void* h) { return IFGetInfo(h, 0, &type, text, &size); }, GC_ERR_INVALID_HANDLE,
         &Handles::system},
        {"IFUpdateDeviceList", [&](void* h) { return IFUpdateDeviceList(h, &changed, 0); }, GC_ERR_INVALID_HANDLE,
         &Handles::system},
        {"IFGetNumDevices", [&](void* h) { return IFGetNumDevices(h, &count); }, GC_ERR_INVALID_HANDLE,
         &Handles::system},
        {"IFGetDeviceID", [&](void* h) { return IFGetDeviceID(h, 0, text, &size); }, GC_ERR_INVALID_HANDLE,
         &Handles::system},
        {"IFGetDeviceInfo", [&](void* h) { return IFGetDeviceInfo(h, "1", 0, &type, text, &size); },
         GC_ERR_INVALID_HANDLE, &Handles::system},
        {"IFOpenDevice", [&](void* h) { return IFOpenDevice(h, "1", DEVICE_ACCESS_CONTROL, &out); },
         GC_ERR_INVALID_HANDLE, &Handles::system},
        {"DevClose", [](void* h) { return DevClose(h); }, GC_ERR_INVALID_HANDLE, &Handles::iface},
        {"DevGetInfo", [&](void* h) { return DevGetInfo(h, 0, &type, text, &size); }, GC_ERR_INVALID_HANDLE,
         &Handles::iface},
        {"DevGetNumDataStreams", [&](void* h) { return DevGetNumDataStreams(h, &count); }, GC_ERR_INVALID_HANDLE,
         &Handles::iface},
        {"DevGetDataStreamID", [&](void* h) { return DevGetDataStreamID(h, 0, text, &size); },
         GC_ERR_INVALID_HANDLE, &Handles::iface},
        {"DevGetPort", [&](void* h) { return DevGetPort(h, &out); }, GC_ERR_INVALID_HANDLE, &Handles::system},
    };
    for (const NegativeCase& c : cases) {
        SCOPED_TRACE(c.call);
        EXPECT_EQ(c.run(nullptr), c.expected) << "null";
        EXPECT_EQ(c.run(handles.foreign), c.expected) << "foreign";
        // Member access binds tighter than .*, so this reads the member of handles that the row
        // selects; for TLClose that is the interface.
        EXPECT_EQ(c.run(handles.*c.wrongModule), c.expected) << "wrong module";
        // Several rows pass this one cell, so it is checked after each row to tie a wrongly
        // written handle to its call.
        EXPECT_EQ(out, nullptr);
    }
    for (int word : foreignRecord) EXPECT_EQ(word, 0) << "a foreign record is never written";
    // TLClose and IFClose were each given a live handle of the other type, and both modules must
    // have survived that.
    EXPECT_EQ(GetModuleType(system), ModuleType::System);
    EXPECT_EQ(GetModuleType(iface), ModuleType::Interface);

    // Before the library is initialised, the calls that test it say so first.
    ASSERT_EQ(GCCloseLib(), GC_ERR_SUCCESS);
    EXPECT_EQ(GCGetInfo(TL_INFO_VENDOR, &type, text, &size), GC_ERR_NOT_INITIALIZED);
    EXPECT_EQ(TLOpen(&out), GC_ERR_NOT_INITIALIZED);
    // The null handles are deliberate: with the library open they gave INVALID_HANDLE, so
    // NOT_INITIALIZED shows that the library state is tested before the handle.
    EXPECT_EQ(TLGetInfo(nullptr, TL_INFO_VENDOR, &type, text, &size), GC_ERR_NOT_INITIALIZED);
    EXPECT_EQ(TLClose(nullptr), GC_ERR_NOT_INITIALIZED);
    EXPECT_EQ(IFGetNumDevices(nullptr, &count), GC_ERR_NOT_INITIALIZED);
    EXPECT_EQ(IFOpenDevice(nullptr, "1", 0, &out), GC_ERR_NOT_INITIALIZED);
    EXPECT_EQ(DevGetPort(nullptr, &out), GC_ERR_NOT_INITIALIZED);
    // TearDown expects GCCloseLib to succeed, so the library is initialised again, though the
    // fixture's system handle stays closed.
    ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
}

} // namespace
} // namespace gentltest
