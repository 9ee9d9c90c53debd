// The exports driven in-process against a fake host system: the system module's registers,
// node-map URL and info records through the port functions, the frame's result and error
// handling, and the transport-layer life cycle.

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "tests/gentl/exports/FakeHostSystem.h"
#include "GenTL.h"
#include "gentl/core/CHandleRegistry.h"
#include "gentl/core/CLastError.h"
#include "gentl/core/Trace.h"

namespace rg::gentl::testing {
namespace {

// Calls the exported functions directly, linked into the test, while a FakeHostInstallation stands
// in for the host system and lets a test change or count what the system module does. ExportsTest
// opens a library, a transport layer and an interface list for each test, and its helpers read and
// write registers through the port functions. The plain tests after it run the life cycle
// themselves because they need another starting state. Library state, handle counter and trace
// settings are shared by the whole process, so a test that changes them has to put them back or
// close the library.
struct LastError {
    GC_ERROR code;
    std::string text;
};

// Must run on the thread that made the failing call, since the stored error belongs to that
// thread. The starting code 1 is no GenTL code and shows up if nothing is written.
LastError ReadLastError() {
    GC_ERROR code = 1;
    char text[512] = {};
    size_t size = sizeof text;
    EXPECT_EQ(GCGetLastError(&code, text, &size), GC_ERR_SUCCESS);
    return {code, text};
}

// Starts each test with the library initialised, the system open and the fake's three interfaces
// listed. Tests that need a system without a list cannot use this fixture.
class ExportsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
        ASSERT_EQ(TLOpen(&tl), GC_ERR_SUCCESS);
        bool8_t changed = 0;
        ASSERT_EQ(TLUpdateInterfaceList(tl, &changed, 100), GC_ERR_SUCCESS);
        // The first update after opening must report a change, because the list was empty until
        // then. This also makes sure that the tests start with a filled list.
        ASSERT_EQ(changed, 1);
    }
    // Closing the library also closes the transport layer and what a test left open in it. The
    // result is not checked, so a test may close the library itself.
    void TearDown() override { GCCloseLib(); }

    // The size is taken by value, so whatever the call writes back is dropped. Tests that care
    // about the size argument call GCReadPort directly.
    GC_ERROR Read(uint64_t address, void* data, size_t size) {
        return GCReadPort(tl, address, data, &size);
    }
    GC_ERROR Write(uint64_t address, const void* data, size_t size) {
        return GCWritePort(tl, address, data, &size);
    }
    uint32_t ReadU32(uint64_t address) {
        // A value that none of the registers read here holds, so a read that succeeds without
        // writing is noticed.
        uint32_t value = 0xDEADBEEF;
        EXPECT_EQ(Read(address, &value, 4), GC_ERR_SUCCESS) << std::hex << address;
        return value;
    }
    // Reads exactly the given number of bytes and returns the text up to its first terminator. The
    // extra byte is set to zero afterwards, so a text that fills its whole register still ends
    // inside the buffer.
    std::string ReadText(uint64_t address, size_t length) {
        std::vector<char> text(length + 1, 'x');
        EXPECT_EQ(Read(address, text.data(), length), GC_ERR_SUCCESS) << std::hex << address;
        text[length] = '\0';
        return text.data();
    }
    GC_ERROR WriteU32(uint64_t address, uint32_t value) { return Write(address, &value, 4); }

    // A member, so it is in place before SetUp runs and is destroyed only after TearDown. The
    // library thus never opens or closes a system without the fake behind it.
    FakeHostInstallation host;
    TL_HANDLE tl = nullptr;
};

TEST_F(ExportsTest, SystemRegistersReadBackTheirValues) {
    struct Case {
        uint64_t address;
        uint32_t value;
    } numbers[] = {
        {0x4, 0},                                     // interface count when Open ran
        {0xD8, 5},                                    // GenTL 1.5
        {0xDC, 1}, {0xE8, 1}, {0xEC, 1}, {0x940, 0},  // TL type GigEVision
    };
    // The interface count at 0x4 stays 0 although SetUp has listed three interfaces, so a consumer
    // must not take this register for the current count.
    for (const auto& c : numbers) {
        EXPECT_EQ(ReadU32(c.address), c.value) << std::hex << c.address;
    }
    struct TextCase {
        uint64_t address;
        size_t length;
        std::string text;
    } texts[] = {
        {0x48, 64, "Norvex"},
        {0x88, 64, "ToF GenTL Producer 2nd generation"},
        {0xC8, 16, "1.0.0.0"},
        {0x600, 256, "vireo"},
        {0x700, 64, "GEV"},
        {0x100, 256, GetModulePath(3)},
        {0x200, 1024, GetModulePath(1)},
    };
    // Each text is read over the full width of its register. The fields lie side by side: 0x48 +
    // 64 is 0x88, 0x88 + 64 is 0xC8, and 0xC8 + 16 is 0xD8, where the version numbers begin.
    for (const auto& c : texts) {
        EXPECT_EQ(ReadText(c.address, c.length), c.text) << std::hex << c.address;
    }
}

TEST_F(ExportsTest, PortAccessRefusalsMapToGenTLCodes) {
    // Only 16 bytes, although one case asks for SIZE_MAX - 1. That works only as long as the range
    // is checked before anything is copied.
    uint8_t buffer[16] = {};
    struct Case {
        const char* what;
        bool write;
        uint64_t address;
        size_t size;
        GC_ERROR expected;
    } cases[] = {
        {"undeclared address", false, 0x3, 4, GC_ERR_INVALID_ADDRESS},
        {"between registers", false, 0xE0, 4, GC_ERR_INVALID_ADDRESS},
        {"beyond a register's end", false, 0xDC, 8, GC_ERR_INVALID_ADDRESS},
        {"size that would wrap the range check", false, 0xDE, SIZE_MAX - 1, GC_ERR_INVALID_ADDRESS},
        {"all-ones address", false, ~uint64_t{0}, 4, GC_ERR_INVALID_ADDRESS},
        {"read-only register", true, 0xDC, 4, GC_ERR_ACCESS_DENIED},
        {"read-only maximum although its feature looks writable", true, 0xC, 4,
         GC_ERR_ACCESS_DENIED},
        {"write beyond a register's end", true, 0x8, 8, GC_ERR_INVALID_ADDRESS},
        {"partial read inside a register", false, 0x4A, 2, GC_ERR_SUCCESS},
    };
    // The wrapping case adds up to 0xDE + (2^64 - 2), which is 0xDC with a 64-bit size, so a check
    // that compares address plus size with the register's end would let it pass. The 8-byte write
    // at 0x8 would run on into the register at 0xC: an access must stay inside one register even
    // when the next one follows directly. Reading 2 bytes at 0x4A is fine, since it lies within
    // 0x48 to 0x87.
    for (const auto& c : cases) {
        size_t size = c.size;
        const GC_ERROR r = c.write ? GCWritePort(tl, c.address, buffer, &size)
                                   : GCReadPort(tl, c.address, buffer, &size);
        EXPECT_EQ(r, c.expected) << c.what;
        EXPECT_EQ(size, c.size) << c.what << ": the size argument is never changed";
        if (c.expected != GC_ERR_SUCCESS) {
            EXPECT_EQ(ReadLastError().code, c.expected) << c.what;
        }
    }
}

TEST_F(ExportsTest, InterfaceSelectorRegistersFollowTheList) {
    constexpr uint64_t kSelector = 0x8, kMax = 0xC, kUpdate = 0x44, kId = 0x740, kName = 0x840;
    // The maximum is the last index, not the count: three interfaces give 2.
    EXPECT_EQ(ReadU32(kMax), 2u);
    EXPECT_EQ(ReadU32(kSelector), 0u);
    // Selected by default and listed: the texts show it without a selector write first.
    EXPECT_EQ(ReadText(kId, 256), "Fake Interface A");
    EXPECT_EQ(ReadText(kName, 256), "Fake Interface A display");

    ASSERT_EQ(WriteU32(kSelector, 2), GC_ERR_SUCCESS);
    EXPECT_EQ(ReadText(kId, 256), "Fake Interface C");
    EXPECT_EQ(ReadText(kName, 256), "Fake Interface C display");

    // An index past the maximum is accepted and reads back as written. Only the texts show that it
    // selects nothing.
    ASSERT_EQ(WriteU32(kSelector, 5), GC_ERR_SUCCESS);
    EXPECT_EQ(ReadU32(kSelector), 5u);
    EXPECT_EQ(ReadText(kId, 256), "No Interface selected");
    EXPECT_EQ(ReadText(kName, 256), "No Interface selected");

    // A list update clamps the selector and the texts follow it.
    const int updatesBefore = host.behaviour->updateCalls;
    // Writing 1 to this register runs exactly one list update in the system module, which the fake
    // counts. Afterwards the selector has gone from 5 to 2, the last index, and the register
    // itself still reads 1.
    ASSERT_EQ(WriteU32(kUpdate, 1), GC_ERR_SUCCESS);
    EXPECT_EQ(host.behaviour->updateCalls, updatesBefore + 1);
    EXPECT_EQ(ReadU32(kUpdate), 1u);
    EXPECT_EQ(ReadU32(kSelector), 2u);
    EXPECT_EQ(ReadText(kId, 256), "Fake Interface C");
}

TEST(SystemSelectorTest, EmptyListReadsZeroMaximumAndNothingSelected) {
    FakeHostInstallation host;
    // Emptied before the system is opened, and no list update is made, so this covers an empty
    // system as well as a list that was never fetched.
    host.behaviour->interfaceIds.clear();
    ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
    TL_HANDLE tl = nullptr;
    ASSERT_EQ(TLOpen(&tl), GC_ERR_SUCCESS);
    // Starts at 7 because the expected answer is 0, which an untouched variable must not imitate.
    uint32_t value = 7;
    size_t size = 4;
    EXPECT_EQ(GCReadPort(tl, 0xC, &value, &size), GC_ERR_SUCCESS);
    // The maximum stops at 0 and does not become -1 for an empty list. It is therefore the same as
    // for a single interface, and only the text at 0x740 shows that nothing is there.
    EXPECT_EQ(value, 0u);
    char text[256];
    size = sizeof text;
    EXPECT_EQ(GCReadPort(tl, 0x740, text, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(text, "No Interface selected");
    // No list yet: not "unknown ID" but "not initialised".
    INFO_DATATYPE type;
    EXPECT_EQ(TLGetInterfaceInfo(tl, "Fake Interface A", INTERFACE_INFO_ID, &type, nullptr, &size),
              GC_ERR_NOT_INITIALIZED);
    EXPECT_EQ(GCCloseLib(), GC_ERR_SUCCESS);
}

TEST_F(ExportsTest, NodeMapUrlIsServedFromTheRegisterSpace) {
    uint32_t count = 0;
    ASSERT_EQ(GCGetNumPortURLs(tl, &count), GC_ERR_SUCCESS);
    EXPECT_EQ(count, 1u);

    char hex[16];
    // The size in the URL is hexadecimal without a prefix, like the address 944 before it: a file
    // of 1000 bytes would appear as 3e8.
    std::snprintf(hex, sizeof hex, "%zx", kFakeNodeMap.size());
    const std::string url = std::string("local:///GenTLSystem.xml;944;") + hex;
    size_t size = 0;
    ASSERT_EQ(GCGetPortURL(tl, nullptr, &size), GC_ERR_SUCCESS);
    // The URL comes as a list of strings, closed by an empty one. One extra byte ends the URL and
    // the second ends the list, so a URL of 40 characters needs 42 bytes.
    EXPECT_EQ(size, url.size() + 2);
    std::vector<char> list(size);
    size_t shortSize = size - 1;
    // A short buffer gives GC_ERR_INVALID_PARAMETER in this function, not the
    // GC_ERR_BUFFER_TOO_SMALL of the info functions, and the size stays as the caller passed it.
    EXPECT_EQ(GCGetPortURL(tl, list.data(), &shortSize), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(shortSize, size - 1);
    ASSERT_EQ(GCGetPortURL(tl, list.data(), &size), GC_ERR_SUCCESS);
    EXPECT_EQ(std::string(list.data()), url);
    EXPECT_EQ(list[url.size()], '\0');
    EXPECT_EQ(list[url.size() + 1], '\0');

    std::string file(kFakeNodeMap.size(), '\0');
    // Follows the URL as a consumer would: the address and length it names are read through the
    // same port, and the result must be the node map byte for byte.
    ASSERT_EQ(Read(0x944, file.data(), file.size()), GC_ERR_SUCCESS);
    EXPECT_EQ(file, kFakeNodeMap);

    struct Case {
        URL_INFO_CMD cmd;
        INFO_DATATYPE type;
        std::string text;
        uint64_t number;
    } cases[] = {
        {URL_INFO_URL, INFO_DATATYPE_STRING, url, 0},
        {URL_INFO_FILENAME, INFO_DATATYPE_STRING, "GenTLSystem.xml", 0},
        {URL_INFO_FILE_SHA1_HASH, INFO_DATATYPE_STRING, kFakeNodeMapSha1, 0},
        {URL_INFO_FILE_REGISTER_ADDRESS, INFO_DATATYPE_UINT64, "", 0x944},
        {URL_INFO_FILE_SIZE, INFO_DATATYPE_UINT64, "", kFakeNodeMap.size()},
        {URL_INFO_SCHEMA_VER_MAJOR, INFO_DATATYPE_INT32, "", 1},
        {URL_INFO_SCHEMA_VER_MINOR, INFO_DATATYPE_INT32, "", 1},
        {URL_INFO_FILE_VER_MAJOR, INFO_DATATYPE_INT32, "", 0},
        {URL_INFO_FILE_VER_MINOR, INFO_DATATYPE_INT32, "", 1},
        {URL_INFO_FILE_VER_SUBMINOR, INFO_DATATYPE_INT32, "", 0},
        {URL_INFO_SCHEME, INFO_DATATYPE_INT32, "", URL_SCHEME_LOCAL},
    };
    for (const auto& c : cases) {
        char buffer[256] = {};
        size_t bufferSize = sizeof buffer;
        INFO_DATATYPE type = -1;
        ASSERT_EQ(GCGetPortURLInfo(tl, 0, c.cmd, &type, buffer, &bufferSize), GC_ERR_SUCCESS)
            << c.cmd;
        EXPECT_EQ(type, c.type) << c.cmd;
        if (c.type == INFO_DATATYPE_STRING) {
            EXPECT_EQ(std::string(buffer), c.text) << c.cmd;
        } else {
            // Must start at zero, because the copy fills only 4 of its 8 bytes for an INT32. On a
            // little-endian machine these are the low bytes, so one comparison serves both widths.
            uint64_t value = 0;
            std::memcpy(&value, buffer, bufferSize);
            EXPECT_EQ(value, c.number) << c.cmd;
        }
    }
    INFO_DATATYPE type = -1;
    size = 8;
    // There is one URL, so index 0 is the only valid one.
    EXPECT_EQ(GCGetPortURLInfo(tl, 1, URL_INFO_URL, &type, nullptr, &size), GC_ERR_INVALID_INDEX);
}

// These answers come from the fake system's own port, which is why the vendor is "Fake Vendor"
// here while the register at 0x48 holds "Norvex".
TEST_F(ExportsTest, PortInfoAnswersEveryCommand) {
    struct Case {
        PORT_INFO_CMD cmd;
        INFO_DATATYPE type;
        std::string text;
        int flag;
    } cases[] = {
        {PORT_INFO_ID, INFO_DATATYPE_STRING, kFakeSystemPortId, 0},
        {PORT_INFO_VENDOR, INFO_DATATYPE_STRING, "Fake Vendor", 0},
        {PORT_INFO_MODEL, INFO_DATATYPE_STRING, "Fake Model", 0},
        {PORT_INFO_TLTYPE, INFO_DATATYPE_STRING, "GEV", 0},
        {PORT_INFO_MODULE, INFO_DATATYPE_STRING, "TLSystem", 0},
        {PORT_INFO_VERSION, INFO_DATATYPE_STRING, "2.0.0.0", 0},
        {PORT_INFO_PORTNAME, INFO_DATATYPE_STRING, "TLPort", 0},
        {PORT_INFO_LITTLE_ENDIAN, INFO_DATATYPE_BOOL8, "", 0},
        {PORT_INFO_BIG_ENDIAN, INFO_DATATYPE_BOOL8, "", 1},
        {PORT_INFO_ACCESS_READ, INFO_DATATYPE_BOOL8, "", 1},
        {PORT_INFO_ACCESS_WRITE, INFO_DATATYPE_BOOL8, "", 1},
        {PORT_INFO_ACCESS_NA, INFO_DATATYPE_BOOL8, "", 0},
        {PORT_INFO_ACCESS_NI, INFO_DATATYPE_BOOL8, "", 0},
    };
    for (const auto& c : cases) {
        char buffer[128] = {};
        size_t size = sizeof buffer;
        INFO_DATATYPE type = -1;
        ASSERT_EQ(GCGetPortInfo(tl, c.cmd, &type, buffer, &size), GC_ERR_SUCCESS) << c.cmd;
        EXPECT_EQ(type, c.type) << c.cmd;
        if (c.type == INFO_DATATYPE_STRING) {
            EXPECT_EQ(std::string(buffer), c.text) << c.cmd;
            EXPECT_EQ(size, c.text.size() + 1) << c.cmd;
        } else {
            // A BOOL8 takes a single byte, so only the first byte of the buffer carries the
            // answer.
            EXPECT_EQ(size, 1u) << c.cmd;
            EXPECT_EQ(buffer[0], c.flag) << c.cmd;
        }
    }
    size_t size = 16;
    INFO_DATATYPE type = -1;
    // 13 is the first value after the thirteen commands above. Even when refused, the call sets
    // the type to unknown and the size to 0, here down from 16.
    EXPECT_EQ(GCGetPortInfo(tl, 13, &type, nullptr, &size), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(type, INFO_DATATYPE_UNKNOWN);
    EXPECT_EQ(size, 0u);
}

TEST_F(ExportsTest, InterfaceListAndInfoRecords) {
    uint32_t count = 0;
    ASSERT_EQ(TLGetNumInterfaces(tl, &count), GC_ERR_SUCCESS);
    EXPECT_EQ(count, 3u);
    // Starts at 1 so that the 0 must have been written by the call: the fake's list is the same as
    // at the first update in SetUp.
    bool8_t changed = 1;
    ASSERT_EQ(TLUpdateInterfaceList(tl, &changed, 100), GC_ERR_SUCCESS);
    EXPECT_EQ(changed, 0);

    size_t size = 0;
    ASSERT_EQ(TLGetInterfaceID(tl, 1, nullptr, &size), GC_ERR_SUCCESS);
    // The name has 16 characters, so 17 bytes are needed with the terminator. The short try below
    // offers 16.
    EXPECT_EQ(size, std::strlen("Fake Interface B") + 1);
    std::vector<char> id(size);
    size_t shortSize = size - 1;
    EXPECT_EQ(TLGetInterfaceID(tl, 1, id.data(), &shortSize), GC_ERR_BUFFER_TOO_SMALL);
    ASSERT_EQ(TLGetInterfaceID(tl, 1, id.data(), &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(id.data(), "Fake Interface B");
    // The size claims 64 although the vector holds only 17 bytes. Index 3 is past the last
    // interface and must be refused before anything is written.
    size = 64;
    EXPECT_EQ(TLGetInterfaceID(tl, 3, id.data(), &size), GC_ERR_INVALID_INDEX);

    struct Case {
        const char* id;
        INTERFACE_INFO_CMD cmd;
        GC_ERROR expected;
        INFO_DATATYPE type;
        std::string text;
    } cases[] = {
        {"Fake Interface B", INTERFACE_INFO_ID, GC_ERR_SUCCESS, INFO_DATATYPE_STRING,
         "Fake Interface B"},
        {"Fake Interface B", INTERFACE_INFO_DISPLAYNAME, GC_ERR_SUCCESS, INFO_DATATYPE_STRING,
         "Fake Interface B display"},
        {"Fake Interface B", INTERFACE_INFO_TLTYPE, GC_ERR_SUCCESS, INFO_DATATYPE_STRING, "GEV"},
        {"Fake Interface B", INTERFACE_INFO_CUSTOM_ID, GC_ERR_NOT_IMPLEMENTED,
         INFO_DATATYPE_UNKNOWN, ""},
        {"fake interface b", INTERFACE_INFO_ID, GC_ERR_INVALID_ID, -1,
         ""},  // IDs are case-sensitive
        {nullptr, INTERFACE_INFO_ID, GC_ERR_INVALID_ID, -1, ""},
    };
    // The type tells the two kinds of refusal apart. An unknown command on a known interface sets
    // it to unknown, while an unknown or null ID ends the call earlier and leaves the -1 from
    // before.
    for (const auto& c : cases) {
        char buffer[128] = {};
        size_t bufferSize = sizeof buffer;
        INFO_DATATYPE type = -1;
        EXPECT_EQ(TLGetInterfaceInfo(tl, c.id, c.cmd, &type, buffer, &bufferSize), c.expected)
            << c.cmd;
        EXPECT_EQ(type, c.type) << c.cmd;
        EXPECT_EQ(std::string(buffer), c.text) << c.cmd;
    }
}

TEST_F(ExportsTest, InterfacesOpenOnceAndCloseThroughTheSystem) {
    IF_HANDLE iface = nullptr;
    ASSERT_EQ(TLOpenInterface(tl, "Fake Interface B", &iface), GC_ERR_SUCCESS);
    IF_HANDLE again = nullptr;
    // An interface that is already open is refused, and the caller does not get a second handle to
    // it.
    EXPECT_EQ(TLOpenInterface(tl, "Fake Interface B", &again), GC_ERR_RESOURCE_IN_USE);
    // Taken right before the call so that the update made in SetUp does not count.
    const int updatesBefore = host.behaviour->updateCalls;
    EXPECT_EQ(TLOpenInterface(tl, "Nobody", &again), GC_ERR_INVALID_ID);
    EXPECT_EQ(host.behaviour->updateCalls, updatesBefore + 1)
        << "an unknown ID triggers one list update";

    TL_HANDLE parent = nullptr;
    ASSERT_EQ(IFGetParentTL(iface, &parent), GC_ERR_SUCCESS);
    EXPECT_EQ(parent, tl);
    char buffer[64];
    size_t size = sizeof buffer;
    INFO_DATATYPE type;
    ASSERT_EQ(IFGetInfo(iface, INTERFACE_INFO_DISPLAYNAME, &type, buffer, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(buffer, "Fake Interface B display");
    // Handles of one module type are refused where another is needed.
    uint32_t count = 0;
    EXPECT_EQ(IFGetNumDevices(tl, &count), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(TLGetNumInterfaces(iface, &count), GC_ERR_INVALID_HANDLE);

    // After the first close the handle is dead at once, and the second close fails like any other
    // unknown handle.
    ASSERT_EQ(IFClose(iface), GC_ERR_SUCCESS);
    EXPECT_EQ(IFClose(iface), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(ReadLastError().code, GC_ERR_INVALID_HANDLE);
    ASSERT_EQ(TLOpenInterface(tl, "Fake Interface B", &again), GC_ERR_SUCCESS);
    // Opening the same interface again works, but under a new and larger handle value, so the old
    // one cannot reach it. The interface is left open for TearDown.
    EXPECT_GT(reinterpret_cast<uintptr_t>(again), reinterpret_cast<uintptr_t>(iface));
}

TEST_F(ExportsTest, EventSourcesOfSystemAndInterfaceHaveNoEvents) {
    EVENT_HANDLE event = nullptr;
    EXPECT_EQ(GCRegisterEvent(tl, EVENT_ERROR, &event), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(GCUnregisterEvent(tl, EVENT_ERROR), GC_ERR_NOT_IMPLEMENTED);
    // A buffer handle is told apart from an unknown one: it is answered with "not implemented",
    // while the value three above the system's handle, which belongs to no open module, is
    // invalid.
    EXPECT_EQ(GCRegisterEvent(BufferHandleFromIndex(1), EVENT_ERROR, &event),
              GC_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(GCRegisterEvent(HandleFromValue(ValueOfHandle(tl) + 3), EVENT_ERROR, &event),
              GC_ERR_INVALID_HANDLE);
}

TEST_F(ExportsTest, StackedAccessStopsAtTheFirstFailingEntry) {
    uint32_t a = 0, c = 0;
    // The null buffer in the middle is the entry that fails. The third entry is valid and has its
    // own variable, so it would show if the call went on after the failure.
    PORT_REGISTER_STACK_ENTRY entries[3] = {{0xDC, &a, 4}, {0xD8, nullptr, 4}, {0xD8, &c, 4}};
    size_t count = 3;
    EXPECT_EQ(GCReadPortStacked(tl, entries, &count), GC_ERR_INVALID_PARAMETER);
    // The count becomes the number of entries that were read: only the first, which put 1 into a,
    // while c is still 0.
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(c, 0u);
    count = 3;
    // Fails at the first entry, since 0xDC is read-only.
    EXPECT_EQ(GCWritePortStacked(tl, entries, &count), GC_ERR_ACCESS_DENIED);
    EXPECT_EQ(count, 3u) << "the write variant leaves the count alone";

    // With its buffer set, the second entry is valid. The count of 2 leaves the third one out, so
    // the 5 in c comes from the second.
    entries[1].pBuffer = &c;
    count = 2;
    EXPECT_EQ(GCReadPortStacked(tl, entries, &count), GC_ERR_SUCCESS);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(c, 5u);
    count = 3;
    EXPECT_EQ(GCReadPortStacked(BufferHandleFromIndex(0), entries, &count), GC_ERR_NOT_IMPLEMENTED);
    // With a handle that has no port the count drops to 0, in contrast to the refused write above,
    // which kept it.
    EXPECT_EQ(count, 0u);
}

// -10001 ("the module stored the failure already") reaches the consumer unchanged, and
// GCGetLastError gives what the module stored during this call. A module that stored nothing in
// the call leaves GC_ERR_ERROR with the generic text, never an earlier call's error, whose text
// would name another cause. A GenTL code the module answers is returned and stored as it is.
TEST_F(ExportsTest, ModuleFailureKeepsItsCodeAndStoresThisCallsCause) {
    constexpr const char* kUndescribed = "The producer reported a failure without a description";
    struct Case {
        const char* name;
        bool earlierFailure;     // the thread failed an earlier call with GC_ERR_INVALID_PARAMETER
        GC_ERROR moduleStores;   // stored by the module during the call (0: nothing)
        const char* moduleText;  // its text
        GC_ERROR moduleReturns;  // the module's answer
        GC_ERROR returned;       // what the export returns
        GC_ERROR stored;         // what GCGetLastError then gives
        const char* text;        // with this text
    };
    const char* cause = "interface enumeration failed on eth7";
    const char* refusal = "the camera streams to another host";
    const Case cases[] = {
        {"stored by the module", false, GC_ERR_ERROR, cause, -10001, -10001, GC_ERR_ERROR, cause},
        {"stored by the module after an earlier failure", true, GC_ERR_ERROR, cause, -10001, -10001,
         GC_ERR_ERROR, cause},
        {"nothing stored, fresh thread", false, 0, nullptr, -10001, -10001, GC_ERR_ERROR,
         kUndescribed},
        {"nothing stored in this call, earlier failure", true, 0, nullptr, -10001, -10001,
         GC_ERR_ERROR, kUndescribed},
        {"a GenTL code", false, GC_ERR_ACCESS_DENIED, refusal, GC_ERR_ACCESS_DENIED,
         GC_ERR_ACCESS_DENIED, GC_ERR_ACCESS_DENIED, refusal},
    };
    for (const Case& c : cases) {
        // Replaces the module's answer for this case only. It captures the case by reference,
        // which works because the thread that uses it is joined before the loop moves on.
        host.behaviour->numInterfacesOverride = [&c](uint32_t*) {
            if (c.moduleStores != 0) StoreLastError(c.moduleStores, c.moduleText);
            return c.moduleReturns;
        };
        // Each case on a thread of its own: a fresh thread has nothing stored.
        std::thread([&] {
            SCOPED_TRACE(c.name);
            if (c.earlierFailure) {
                // A null count is refused before the module is asked: the override would have
                // answered -10001. This gives the thread an older stored error that the next call
                // must not pass on as its own.
                ASSERT_EQ(TLGetNumInterfaces(tl, nullptr), GC_ERR_INVALID_PARAMETER);
            }
            uint32_t count = 0;
            EXPECT_EQ(TLGetNumInterfaces(tl, &count), c.returned);
            // Has to be read on this same thread, as the main thread would see only its own
            // errors.
            const LastError stored = ReadLastError();
            EXPECT_EQ(stored.code, c.stored);
            EXPECT_EQ(stored.text, c.text);
        }).join();
    }
}

TEST_F(ExportsTest, ExceptionsBecomeUnspecifiedErrors) {
    host.behaviour->updateThrowsBadAlloc = true;
    ::testing::internal::CaptureStderr();
    // The switches come from the environment at load time, so a test in the same process has to
    // override them. They are put back right after the call, before any check, so that later tests
    // do not inherit them.
    OverrideTraceSettings(kTraceResult, 2);
    EXPECT_EQ(TLUpdateInterfaceList(tl, nullptr, 10), GC_ERR_ERROR);
    OverrideTraceSettings(kDefaultTraceFlags, kDefaultTraceLevel);
    const std::string trace = ::testing::internal::GetCapturedStderr();
    // The exception's own text goes only to the trace. The consumer gets GC_ERR_ERROR and the
    // generic message.
    EXPECT_NE(trace.find("std::bad_alloc"), std::string::npos) << trace;
    const LastError stored = ReadLastError();
    EXPECT_EQ(stored.code, GC_ERR_ERROR);
    EXPECT_EQ(stored.text, "Unspecified runtime error");
}

TEST(TransportLayerLifeTest, SystemThatCannotBeRegisteredIsClosedAgain) {
    FakeHostInstallation host;
    ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
    // Saved because the counter is shared by the whole process and has to go back to its value
    // before the next TLOpen.
    const int64_t counter = CHandleRegistry::CounterForTesting();
    // With the counter this high the registry can give out no further handle, so TLOpen fails
    // after the fake system has already been opened.
    CHandleRegistry::SetCounterForTesting(int64_t{1} << 59);
    TL_HANDLE tl = nullptr;
    EXPECT_EQ(TLOpen(&tl), GC_ERR_ERROR);
    CHandleRegistry::SetCounterForTesting(counter);
    // A failed TLOpen must leave the caller's handle as it was.
    EXPECT_EQ(tl, nullptr);
    EXPECT_EQ(host.behaviour->closeCalls, 1)
        << "the opened system must be closed when it cannot be published";
    // Nothing counts as open: the next TLOpen succeeds.
    ASSERT_EQ(TLOpen(&tl), GC_ERR_SUCCESS);
    EXPECT_EQ(GCCloseLib(), GC_ERR_SUCCESS);
    // One close for the system that could not be registered and one through GCCloseLib for the
    // second, so neither was closed twice.
    EXPECT_EQ(host.behaviour->closeCalls, 2);
}

TEST(TransportLayerLifeTest, ReopenGivesLargerHandlesAndOldOnesStayInvalid) {
    FakeHostInstallation host;
    ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
    TL_HANDLE first = nullptr, second = nullptr;
    ASSERT_EQ(TLOpen(&first), GC_ERR_SUCCESS);
    EXPECT_EQ(TLOpen(&second), GC_ERR_RESOURCE_IN_USE);
    ASSERT_EQ(TLClose(first), GC_ERR_SUCCESS);
    ASSERT_EQ(TLOpen(&second), GC_ERR_SUCCESS);
    // Closing the transport layer alone, with the library still initialised, already makes the
    // next handle larger.
    EXPECT_GT(reinterpret_cast<uintptr_t>(second), reinterpret_cast<uintptr_t>(first));
    uint32_t count = 0;
    EXPECT_EQ(TLGetNumInterfaces(first, &count), GC_ERR_INVALID_HANDLE);
    INFO_DATATYPE type;
    size_t size = 0;
    // A stale handle gets GC_ERR_INVALID_PARAMETER from TLGetInfo but GC_ERR_INVALID_HANDLE from
    // TLGetNumInterfaces. Consumers see these codes, so the difference has to be kept.
    EXPECT_EQ(TLGetInfo(first, TL_INFO_ID, &type, nullptr, &size), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(GCCloseLib(), GC_ERR_SUCCESS);
    EXPECT_EQ(TLClose(second), GC_ERR_NOT_INITIALIZED);

    ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
    TL_HANDLE third = nullptr;
    ASSERT_EQ(TLOpen(&third), GC_ERR_SUCCESS);
    // The handle counter is not reset by GCCloseLib, so handles from before the library was closed
    // stay invalid afterwards.
    EXPECT_GT(reinterpret_cast<uintptr_t>(third), reinterpret_cast<uintptr_t>(second));
    EXPECT_EQ(GCCloseLib(), GC_ERR_SUCCESS);
}

TEST(TransportLayerLifeTest, EntryAndExitAreTracedOncePerCall) {
    FakeHostInstallation host;
    ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
    TL_HANDLE tl = nullptr;
    ASSERT_EQ(TLOpen(&tl), GC_ERR_SUCCESS);
    // Set only after GCInitLib and TLOpen, so the captured text holds nothing but the two calls
    // below.
    OverrideTraceSettings(kTraceEntryExit, 5);
    ::testing::internal::CaptureStderr();
    uint32_t count = 0;
    TLGetNumInterfaces(tl, &count);
    // The transport layer is still open, so GCCloseLib closes it through TLClose. That is why the
    // TLClose lines are expected between the entry and the exit of GCCloseLib.
    GCCloseLib();
    const std::string trace = ::testing::internal::GetCapturedStderr();
    OverrideTraceSettings(kDefaultTraceFlags, kDefaultTraceLevel);
    // Handle values differ from run to run, so those lines are matched only up to "hTL=". Num is 0
    // because no list update has been made since TLOpen.
    const char* expected[] = {
        "--> Entry to GenTL::TLGetNumInterfaces: hTL=",
        "<-- Exit from GenTL::TLGetNumInterfaces: Status = 0x00000000  Num=0\n",
        "--> Entry to GenTL::GCCloseLib: \n",
        "--> Entry to GenTL::TLClose: hTL=",
        "<-- Exit from GenTL::TLClose: Status = 0x00000000\n",
        "<-- Exit from GenTL::GCCloseLib: Status = 0x00000000\n",
    };
    size_t at = 0;
    for (const char* line : expected) {
        // Searches onward from the previous match, so the lines must appear in this order as well
        // as exist.
        const size_t found = trace.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << "\nin\n" << trace;
        at = found;
    }
    size_t lines = 0;
    for (char ch : trace) {
        lines += ch == '\n';
    }
    // The search above would pass over extra lines. Three calls with an entry and an exit each
    // make six, so a call that traced twice is caught here.
    EXPECT_EQ(lines, 6u) << trace;
}

// Consumers may call any export from any thread; the library state they all read must stay
// consistent while another thread opens and closes the library.
TEST(LibraryStateThreadsTest, ExportsRaceLifeCycleSafely) {
    FakeHostInstallation host;
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i) {
        // The readers keep calling while the main thread opens and closes the library, so a call
        // can land in any state. Only two answers are right for GCGetInfo: the vendor, or "not
        // initialised".
        readers.emplace_back([&] {
            while (!stop) {
                char buffer[64];
                size_t size = sizeof buffer;
                INFO_DATATYPE type;
                const GC_ERROR r = GCGetInfo(TL_INFO_VENDOR, &type, buffer, &size);
                EXPECT_TRUE(r == GC_ERR_SUCCESS || r == GC_ERR_NOT_INITIALIZED) << r;
                uint32_t value = 0;
                size = 4;
                // The handle is a fixed value that need not name an open module at that moment, so
                // neither this result nor the next one is checked. The calls are there to use the
                // handle lookup while modules come and go.
                GCReadPort(HandleFromValue(16), 0xDC, &value, &size);
                TLGetNumInterfaces(HandleFromValue(16), &value);
            }
        });
    }
    for (int round = 0; round < 200; ++round) {
        ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
        TL_HANDLE tl = nullptr;
        ASSERT_EQ(TLOpen(&tl), GC_ERR_SUCCESS);
        TLUpdateInterfaceList(tl, nullptr, 0);
        // Even rounds close the transport layer first, and odd rounds leave that to GCCloseLib, so
        // in 200 rounds each way of closing meets the readers 100 times.
        if (round % 2 == 0) {
            ASSERT_EQ(TLClose(tl), GC_ERR_SUCCESS);
        }
        ASSERT_EQ(GCCloseLib(), GC_ERR_SUCCESS);
    }
    // Must be set before the joins, because the readers loop until they see it.
    stop = true;
    for (auto& t : readers) {
        t.join();
    }
}

}  // namespace
}  // namespace rg::gentl::testing
