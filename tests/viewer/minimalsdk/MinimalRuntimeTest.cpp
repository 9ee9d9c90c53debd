// The minimal SDK runtime apart from text conversion: initialise/terminate and the loggers it
// enables, option bits, info objects, lists and their order, resources in separate libraries
// and in the program itself, and the utilities.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "GenICam/GCException.h"
#include "minimalsdk/DeviceInfoList.h"
#include "minimalsdk/InfoOrder.h"
#include "minimalsdk/Loggers.h"
#include "minimalsdk/Resources.h"
#include "minimalsdk/Runtime.h"
#include "minimalsdk/TlInfoList.h"
#include "minimalsdk/Utilities.h"

// The program's own resource, found by defaultTransportLayerParams (exported from this program).
extern "C" __attribute__((visibility("default"))) const void* LoadResourceData(
    const char* name, std::size_t* sizeBytes) {
    // Static, so the returned pointer stays valid after the call. ResourceTest looks up the
    // PacketSize node defined here.
    static const char kParams[] = R"(<?xml version="1.0" encoding="utf-8"?>
<RegisterDescription ModelName="TLParams" VendorName="Tests" ToolTip="defaults"
  StandardNameSpace="None" SchemaMajorVersion="1" SchemaMinorVersion="1" SchemaSubMinorVersion="0"
  MajorVersion="1" MinorVersion="0" SubMinorVersion="0"
  ProductGuid="11111111-2222-3333-4444-555555555555"
  VersionGuid="66666666-7777-8888-9999-000000000000"
  xmlns="http://www.genicam.org/GenApi/Version_1_1">
  <Integer Name="PacketSize"><Value>1500</Value></Integer>
  <Port Name="Device"/>
</RegisterDescription>
)";
    // Another name returns null and leaves the size untouched.
    if (std::string(name) != "DefaultTransportLayerParams") return nullptr;
    *sizeBytes = sizeof kParams;
    // The size set for this array counts the zero that ends the literal, so it is one more than
    // the length of the text.
    return kParams;
}

namespace {

// Captures what is written to standard error while it lives.
class StderrCapture {
public:
    // Flushing first sends text buffered earlier to the old target. A duplicate of descriptor 2 is
    // then kept, and descriptor 2 itself is pointed at a temporary file, which catches output
    // whether it goes through stdio or straight to the descriptor.
    StderrCapture() {
        std::fflush(stderr);
        m_file = std::tmpfile();
        m_saved = ::dup(2);
        ::dup2(::fileno(m_file), 2);
    }
    // Puts the original stderr back before it reads, so it also ends the capture. Call it once per
    // object: the saved descriptor is closed here.
    std::string text() {
        std::fflush(stderr);
        ::dup2(m_saved, 2);
        ::close(m_saved);
        // Tells the destructor that stderr is already restored.
        m_saved = -1;
        std::string out;
        // The duplicated descriptors share one file position, which stands at the end after the
        // writes.
        std::rewind(m_file);
        char buf[512];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, m_file)) > 0)
            out.append(buf, n);
        return out;
    }
    ~StderrCapture() {
        // A capture whose text was never asked for must still restore stderr, or later output of
        // the program would vanish into the temporary file.
        if (m_saved >= 0) text();
        std::fclose(m_file);
    }

private:
    // Owned; closing it in the destructor also deletes the temporary file.
    std::FILE* m_file;
    // The original stderr while capturing, -1 once it is restored.
    int m_saved;
};

// Relies on an initialise count of 0 at the start and brings it back to 0 at the end, so tests
// that follow in the same process are not affected.
TEST(MinimalRuntimeTest, InitialiseEnablesTheLoggersAndTerminateCountsDown) {
    ::setenv("RG_GENAPI_LOG", "debug", 1);
    EXPECT_EQ(Lumen::loggerIndex("viewer.test"), -1) << "loggers are off before initialising";
    EXPECT_FALSE(Lumen::logMessage(0, 16, "x"));

    Lumen::LumenInitialize();
    Lumen::LumenInitialize();
    EXPECT_EQ(Lumen::lumenInitCount(), 2);
    const int index = Lumen::loggerIndex("viewer.test");
    ASSERT_GE(index, 0);
    EXPECT_EQ(Lumen::loggerIndex("VIEWER.Test"), index) << "names compare without case";
    EXPECT_EQ(Lumen::loggerIndex(""), -1);
    EXPECT_EQ(Lumen::loggerIndex(nullptr), -1);
    // The table size is one past the last valid index. The last index is in range, but no logger
    // is registered there, so the third call fails as well.
    EXPECT_FALSE(Lumen::logMessage(Lumen::kMaxLoggers, 16, "x"));
    EXPECT_FALSE(Lumen::logMessage(index, 16, nullptr));
    EXPECT_FALSE(Lumen::logMessage(Lumen::kMaxLoggers - 1, 16, "unused entry"));

    // Levels double from 16 to 512 while the priority falls from 700 to 200 in steps of 100. A
    // value that is none of these, here 3, gives 800.
    const struct {
        int level;
        int priority;
    } kLevels[] = {{16, 700}, {32, 600}, {64, 500}, {128, 400}, {256, 300}, {512, 200}, {3, 800}};
    for (const auto& l : kLevels)
        EXPECT_EQ(Lumen::logPriorityOfLevel(l.level), l.priority);
    {
        StderrCapture err;
        EXPECT_TRUE(Lumen::logMessage(index, 128, "value %d of %s", 42, "gain"));
        // The output shows the priority, not the level: 128 appears as 400.
        EXPECT_NE(err.text().find("[viewer.test] 400: value 42 of gain"), std::string::npos);
    }

    Lumen::setRuntimeOptions(Lumen::kOptionActive);
    // Two initialise calls were made, so this brings the count from 2 to 1. The request to shut
    // logging down has no effect yet, and the options survive.
    Lumen::LumenTerminate(true);
    EXPECT_TRUE(Lumen::testRuntimeOptions(Lumen::kOptionActive)) << "not the last terminate";
    {
        StderrCapture err;
        // The count reaches 0: the end is logged and the options are cleared, but false leaves the
        // loggers running.
        Lumen::LumenTerminate(false);
        EXPECT_NE(err.text().find("[lumen.base] 500: Terminated Lumen. processID = " +
                                  std::to_string(::getpid())),
                  std::string::npos);
    }
    EXPECT_EQ(Lumen::lumenInitCount(), 0);
    EXPECT_FALSE(Lumen::testRuntimeOptions(Lumen::kOptionActive));
    EXPECT_TRUE(Lumen::loggersEnabled()) << "logging stays up unless asked to shut down";
    {
        StderrCapture err;
        // One terminate too many is reported and the count stays at 0 instead of going negative.
        Lumen::LumenTerminate(true);
        EXPECT_NE(err.text().find("LumenTerminate called after lumen has already terminated"),
                  std::string::npos);
    }
    EXPECT_EQ(Lumen::lumenInitCount(), 0);

    Lumen::LumenInitialize();
    // The last terminate with true is what switches the loggers off, after which even a name
    // registered before is no longer found.
    Lumen::LumenTerminate(true);
    EXPECT_FALSE(Lumen::loggersEnabled());
    EXPECT_EQ(Lumen::loggerIndex("viewer.test"), -1);
}

TEST(MinimalRuntimeTest, OptionBitsAndVersion) {
    // The option bits belong to the whole process, so bits left by another test are cleared first
    // and again at the end.
    Lumen::clearRuntimeOptions(~0u);
    Lumen::setRuntimeOptions(0x6);
    EXPECT_EQ(Lumen::runtimeOptions(), 0x6u);
    EXPECT_TRUE(Lumen::testRuntimeOptions(0x2));
    // 0x6 has bits 1 and 2 set. 0x3 asks for bits 0 and 1, and since bit 0 is missing the test
    // fails: all bits asked for must be set.
    EXPECT_FALSE(Lumen::testRuntimeOptions(0x3));
    Lumen::clearRuntimeOptions(0x4);
    // 0x6 without 0x4 leaves 0x2.
    EXPECT_EQ(Lumen::runtimeOptions(), 0x2u);
    Lumen::clearRuntimeOptions(~0u);

    unsigned major = 0, minor = 9, sub = 0, build = 0;
    Lumen::runtimeVersion(&major, &minor, &sub, &build);
    EXPECT_EQ(std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(sub) +
                  "." + std::to_string(build),
              Lumen::runtimeVersionText());
    // Callers may pass null for outputs they do not want.
    Lumen::runtimeVersion(nullptr, nullptr, nullptr, nullptr);
}

TEST(InfoTest, PropertiesAccessorsAndSubsets) {
    Lumen::CDeviceInfo info;
    // A property that was not set reads as "N/A", so only the Is...Available call tells it apart
    // from a real value.
    EXPECT_EQ(info.GetModelName(), "N/A");
    EXPECT_FALSE(info.IsModelNameAvailable());
    info.SetModelName("TOF-1").SetSerialNumber("00123").SetVendorName("Norvex");
    // Names with a leading underscore can be set but are left out of the list of names below.
    info.SetPropertyValue("_hidden", "x");
    EXPECT_EQ(info.GetModelName(), "TOF-1");
    EXPECT_TRUE(info.IsVendorNameAvailable());
    GenICam::gcstring_vector names;
    info.GetPropertyNames(names);
    EXPECT_EQ(names, (GenICam::gcstring_vector{"ModelName", "SerialNumber", "VendorName"}));
    // Setting properties for the first time does not count as a change; replacing a value with a
    // different one does.
    EXPECT_FALSE(info.IsChanged());
    info.SetModelName("TOF-1");
    EXPECT_FALSE(info.IsChanged()) << "the same value changes nothing";
    info.SetModelName("TOF-2");
    EXPECT_TRUE(info.IsChanged());

    Lumen::CDeviceInfo filter;
    // The argument is the candidate subset: each property of filter must be in info with an equal
    // value. An extra name such as the user-defined one below makes it fail.
    EXPECT_TRUE(info.IsSubset(filter)) << "an empty set is a subset";
    filter.SetModelName("TOF-2");
    EXPECT_TRUE(info.IsSubset(filter));
    filter.SetUserDefinedName("left");
    EXPECT_FALSE(info.IsSubset(filter));

    Lumen::CPropertyBag bag;
    bag.SetPropertyValue("A", "1");
    Lumen::CPropertyBag wanted;
    wanted.SetPropertyValue("A", "01");
    EXPECT_FALSE(bag.IsSubset(wanted));
    // The comparison receives the bag's own value first. As text "1" and "01" differ, but read as
    // numbers both are 1.
    EXPECT_TRUE(bag.IsSubset(wanted, [](const GenICam::gcstring& own, const GenICam::gcstring& o) {
        return std::stoi(own.str()) == std::stoi(o.str());
    }));
}

// Sets just the two properties the order depends on.
Lumen::CDeviceInfo device(const char* cls, const char* serial) {
    Lumen::CDeviceInfo d;
    d.SetDeviceClass(cls).SetSerialNumber(serial);
    return d;
}

TEST(InfoTest, OrderByClassRankThenSerialNumber) {
    // Classes and serial numbers are mixed on purpose, so no part of the expected order comes from
    // the input.
    std::vector<Lumen::CDeviceInfo> infos = {
        device(Lumen::kCameraEmulatorDeviceClass, "1"),
        device("OtherB", "5"),
        device(Lumen::kGenTLDeviceClass, "7"),
        device(Lumen::kGigEDeviceClass, "B12"),
        device(Lumen::kGigEDeviceClass, "20"),
        device(Lumen::kGigEDeviceClass, "A7"),
        device(Lumen::kGigEDeviceClass, "3"),
        device(Lumen::kGigEDeviceClass, "99999999999999999999"),  // beyond 64 bits: text
        device("OtherA", "5"),
        device(Lumen::kUsb3DeviceClass, "1"),
    };
    std::sort(infos.begin(), infos.end(),
              [](const Lumen::CDeviceInfo& a, const Lumen::CDeviceInfo& b) {
                  return Lumen::infoLess(a, b);
              });
    std::vector<std::string> order;
    for (const auto& i : infos)
        order.push_back(i.GetDeviceClass().str() + ":" + i.GetSerialNumber().str());
    // GigE comes first, then USB3, GenTL, other classes by name, and the emulator last. Within
    // GigE, numbers precede texts: 3 is before 20, though as text "20" would be first. The number
    // beyond 64 bits is treated as text and so sorts before "A7" and "B12".
    EXPECT_EQ(order, (std::vector<std::string>{"LumenGigE:3", "LumenGigE:20",
                                               "LumenGigE:99999999999999999999", "LumenGigE:A7",
                                               "LumenGigE:B12", "LumenUsb3:1", "LumenGenTL:7",
                                               "OtherA:5", "OtherB:5", "LumenCamEmu:1"}));
}

TEST(InfoTest, ListsAreRangeChecked) {
    Lumen::DeviceInfoList list;
    EXPECT_TRUE(list.empty());
    list.push_back(device(Lumen::kGigEDeviceClass, "1"));
    list.insert(std::size_t{0}, device(Lumen::kGigEDeviceClass, "0"));
    // Insertion works by index and by iterator; the list now holds serial numbers 0, 1 and 2.
    list.insert(list.end(), device(Lumen::kGigEDeviceClass, "2"));
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list.at(0).GetSerialNumber(), "0");
    EXPECT_EQ(list.back().GetSerialNumber(), "2");
    EXPECT_THROW(list.at(3), std::out_of_range);
    EXPECT_THROW(list.insert(std::size_t{5}, Lumen::CDeviceInfo()), std::out_of_range);
    // More than the maximum is refused with an exception, not by attempting the allocation.
    EXPECT_THROW(list.reserve(list.max_size() + 1), std::length_error);
    // The limit is 2^29 - 1 entries.
    EXPECT_EQ(list.max_size(), 536870911u);
    list.erase(std::size_t{1});
    // Erasing index 1 from 0, 1, 2 moves "2" down to that index.
    EXPECT_EQ(list[1].GetSerialNumber(), "2");
    // The copy has entries of its own, so clearing the original leaves its two in place.
    Lumen::DeviceInfoList copy = list;
    list.clear();
    EXPECT_EQ(copy.size(), 2u);
    list.pop_back();  // on an empty list: nothing
    EXPECT_THROW(list.back(), std::out_of_range);
    Lumen::TlInfoList tls;
    tls.assign(2, Lumen::CTlInfo());
    tls.resize(3);
    EXPECT_EQ(tls.size(), 3u);
}

TEST(ResourceTest, LoadFreeAndNodeMaps) {
    const char* lib = LUMEN_TEST_RESOURCES;
    // Starts at a value the resource does not have, so the check below shows that the call wrote
    // the size.
    std::size_t size = 99;
    const void* text = Lumen::loadResource("Text", lib, &size);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(size, 5u) << "size without the trailing zero";
    EXPECT_STREQ(static_cast<const char*>(text), "hello");
    // Counts resources that are loaded and not yet freed; each successful load needs its own
    // FreeResource.
    EXPECT_EQ(Lumen::loadedResourceCount(), 1u);

    {
        StderrCapture err;
        const void* raw = Lumen::loadResource("Raw", lib, &size);
        ASSERT_NE(raw, nullptr);
        // Without a trailing zero the full size is reported, together with a warning, so such data
        // must not be read as a C string.
        EXPECT_EQ(size, 3u);
        EXPECT_NE(err.text().find("resource 'Raw' without trailing zero!"), std::string::npos);
        EXPECT_TRUE(Lumen::FreeResource(raw));
    }
    EXPECT_TRUE(Lumen::FreeResource(text));
    EXPECT_FALSE(Lumen::FreeResource(text)) << "freed already";
    EXPECT_FALSE(Lumen::FreeResource(nullptr));
    EXPECT_EQ(Lumen::loadedResourceCount(), 0u);

    {
        StderrCapture err;
        // Both a missing name and a missing library give null. Neither adds to the loaded count,
        // so there is nothing to free afterwards.
        EXPECT_EQ(Lumen::loadResource("Missing", lib, &size), nullptr);
        EXPECT_EQ(Lumen::loadResource("Text", "/nonexistent/lib.so", &size), nullptr);
        EXPECT_NE(err.text().find("LoadLibrary '/nonexistent/lib.so' failed"), std::string::npos);
    }
    EXPECT_EQ(Lumen::loadResource(nullptr, lib, &size), nullptr);
    EXPECT_EQ(Lumen::loadedResourceCount(), 0u);

    GenApi::INodeMap* map = Lumen::createNodeMapFromResource("Device", lib);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->GetDeviceName(), "Device");
    EXPECT_NE(map->GetNode("Answer"), nullptr);
    // The caller owns the node map and returns it here. Null is accepted, so a failed creation
    // needs no special case.
    Lumen::destroyNodeMap(map);
    Lumen::destroyNodeMap(nullptr);
    EXPECT_EQ(Lumen::createNodeMapFromResource("Missing", lib), nullptr);

    // Reaches LoadResourceData at the top of this program, which has to stay exported for the
    // lookup to find it.
    GenApi::INodeMap* params = Lumen::defaultTransportLayerParams();
    ASSERT_NE(params, nullptr) << "the program's own resource";
    EXPECT_NE(params->GetNode("PacketSize"), nullptr);
    Lumen::destroyNodeMap(params);
    // The node maps leave no resource loaded behind them.
    EXPECT_EQ(Lumen::loadedResourceCount(), 0u);
}

TEST(UtilitiesTest, EnvironmentReferences) {
    ::setenv("LUMEN_TEST_HOME", "/home/u", 1);
    ::unsetenv("LUMEN_TEST_UNSET");
    // Input, expected text and number of references replaced. An unset variable counts and expands
    // to nothing. "$$(" stands for a literal "$(" and loses one dollar while the count stays 0, so
    // a count of 0 does not mean the text is unchanged. Unclosed and empty references stay as they
    // are.
    const struct {
        const char* in;
        const char* out;
        int count;
    } kCases[] = {
        {"$(LUMEN_TEST_HOME)/cfg", "/home/u/cfg", 1},
        {"a$(LUMEN_TEST_UNSET)b", "ab", 1},
        {"$$(LUMEN_TEST_HOME)", "$(LUMEN_TEST_HOME)", 0},
        {"x$(LUMEN_TEST_HOME", "x$(LUMEN_TEST_HOME", 0},
        {"x$()y", "x$()y", 0},
        {"$(LUMEN_TEST_HOME):$(LUMEN_TEST_HOME)", "/home/u:/home/u", 2},
        {"$$", "$$", 0},  // shorter than 4 characters: left alone
        {"no dollar", "no dollar", 0},
    };
    for (const auto& c : kCases) {
        GenICam::gcstring text(c.in);
        EXPECT_EQ(Lumen::expandEnvironmentReferences(text), c.count) << c.in;
        EXPECT_EQ(text, c.out) << c.in;
    }
    GenICam::gcstring value;
    EXPECT_TRUE(Lumen::environmentValue("LUMEN_TEST_HOME", value));
    EXPECT_EQ(value, "/home/u");
    ::setenv("LUMEN_TEST_EMPTY", "", 1);
    // A variable that is set but empty is found; only the return value separates it from one that
    // is not set.
    EXPECT_TRUE(Lumen::environmentValue("LUMEN_TEST_EMPTY", value));
    EXPECT_EQ(value, "");
    EXPECT_FALSE(Lumen::environmentValue("LUMEN_TEST_UNSET", value));
    EXPECT_FALSE(Lumen::environmentValue("", value));
}

TEST(UtilitiesTest, HexText) {
    unsigned char bytes[4] = {};
    // Separators between the bytes are skipped and digits may be upper or lower case, so these
    // eight characters give 3 bytes.
    EXPECT_EQ(Lumen::hexDecode("0a:1B-ff", bytes, sizeof bytes), 3u);
    EXPECT_EQ(bytes[0], 0x0a);
    EXPECT_EQ(bytes[1], 0x1b);
    EXPECT_EQ(bytes[2], 0xff);
    EXPECT_EQ(Lumen::hexDecode("abc", bytes, sizeof bytes), 0u) << "odd number of digits";
    // With no buffer the call just returns the number of bytes needed.
    EXPECT_EQ(Lumen::hexDecode("0011223344", nullptr, 0), 5u);
    // A marker to show that a refused decode leaves the buffer alone: five bytes do not fit into
    // four, and the result is again the size needed.
    bytes[0] = 0x77;
    EXPECT_EQ(Lumen::hexDecode("0011223344", bytes, 4), 5u);
    EXPECT_EQ(bytes[0], 0x77) << "too small: nothing written";

    const unsigned char mac[] = {0x00, 0x30, 0x53, 0xAB};
    EXPECT_EQ(Lumen::hexEncode(mac, 4, ":"), "00:30:53:ab");
    EXPECT_EQ(Lumen::hexEncode(mac, 4, nullptr), "003053ab");
    EXPECT_EQ(Lumen::hexEncode(mac, 0, ":"), "");
    char small[4] = "xyz";
    // Four bytes need 8 digits, 3 separators and the ending zero, 12 in all. The buffer holds 4,
    // so it keeps its old text.
    EXPECT_EQ(Lumen::hexEncode(mac, 4, ":", small, sizeof small), 12u);
    EXPECT_STREQ(small, "xyz");
}

TEST(UtilitiesTest, FieldsAndKeyValues) {
    GenICam::gcstring field;
    // The separator is matched as a whole string and fields count from 0.
    EXPECT_TRUE(Lumen::textField(field, "a::b::c", 1, "::"));
    EXPECT_EQ(field, "b");
    EXPECT_TRUE(Lumen::textField(field, "a::b::c", 2, "::"));
    EXPECT_EQ(field, "c");
    // A field that does not exist also empties the output, so an old value cannot be taken for a
    // result.
    EXPECT_FALSE(Lumen::textField(field, "a::b::c", 3, "::"));
    EXPECT_EQ(field, "");
    EXPECT_FALSE(Lumen::textField(field, "", 0, ":"));
    EXPECT_FALSE(Lumen::textField(field, "a", 0, ""));

    GenICam::gcstring key, value;
    // Blanks around key and value are removed.
    EXPECT_TRUE(Lumen::parseKeyValue(" Gain = 3 ; Mode=Fast;;Flag ", ";", 1, &key, &value));
    EXPECT_EQ(key, "Mode");
    EXPECT_EQ(value, "Fast");
    // The empty piece between the two semicolons is not counted, so index 2 is "Flag". It has no
    // "=", which is accepted here because no value is asked for; the call with "a" below asks for
    // one and fails.
    EXPECT_TRUE(Lumen::parseKeyValue(" Gain = 3 ; Mode=Fast;;Flag ", ";", 2, &key, nullptr));
    EXPECT_EQ(key, "Flag");
    EXPECT_FALSE(Lumen::parseKeyValue("a=1", ";", 1, &key, &value));
    EXPECT_FALSE(Lumen::parseKeyValue("a=1", ";", 0, nullptr, nullptr));
    EXPECT_FALSE(Lumen::parseKeyValue("a", ";", 0, &key, &value));
    EXPECT_FALSE(Lumen::parseKeyValue(nullptr, ";", 0, &key, &value));
    EXPECT_TRUE(Lumen::findKeyValue("Gain = 3 ; Mode=Fast", ";", "Mode", value));
    EXPECT_EQ(value, "Fast");
    EXPECT_FALSE(Lumen::findKeyValue("Gain = 3", ";", "Mode", value));

    EXPECT_EQ(Lumen::intToString(-42), "-42");
    EXPECT_EQ(Lumen::escapeBlanks("a b  c"), "a%20b%20%20c");
    EXPECT_THROW((void)Lumen::escapeBlanks(nullptr), GenICam::InvalidArgumentException);
    // An array rather than a pointer to a literal, because the text must be writable.
    char padded[] = "  text \t\n";
    EXPECT_STREQ(Lumen::trimWhitespace(padded), "text");
}

TEST(UtilitiesTest, FilesPathsAndFolders) {
    // mkdtemp replaces the six X in place, so this too has to be a writable array.
    char folder[] = "/tmp/lumen-util-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string file = std::string(folder) + "/content.txt";
    // 10003 bytes with a distinct ending, so a lost or repeated chunk would show.
    std::string big(10000, 'x');
    big += "end";
    std::ofstream(file) << big;
    GenICam::gcstring content = "old";
    Lumen::readFileToString(file.c_str(), content);
    EXPECT_EQ(content.str(), big) << "read across several chunks";
    try {
        Lumen::readFileToString((std::string(folder) + "/missing").c_str(), content);
        // Without this line a call that does not throw would pass unnoticed.
        ADD_FAILURE() << "no exception";
    } catch (const GenICam::RuntimeException& e) {
        EXPECT_NE(std::string(e.GetDescription()).find("Failed to open file "), std::string::npos);
        EXPECT_EQ(content, "") << "emptied first";
    }
    EXPECT_TRUE(Lumen::pathExists(file));
    EXPECT_FALSE(Lumen::pathExists(std::string(folder) + "/missing"));
    // The file goes first, since rmdir removes only an empty folder.
    std::remove(file.c_str());
    ::rmdir(folder);

    char exe[4096] = {};
    // readlink adds no ending zero. The zeroed array and the size reduced by one make sure there
    // is one.
    ASSERT_GT(::readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    const std::string program = std::string(exe).substr(0, std::string(exe).rfind('/'));
    ::setenv("LUMEN_TL_PATH", "/opt/tl", 1);
    ::unsetenv("LUMEN_DEFAULT_CDF_DIR");
    ::unsetenv("LUMEN_CONFIG_FILE_REGISTRY_PATH");
    // Codes 0 and 1 give the folder of the running program and 4 the value of LUMEN_TL_PATH. A
    // code that is not known, here 6, throws.
    EXPECT_EQ(Lumen::libraryPath(0), program);
    EXPECT_EQ(Lumen::libraryPath(1), program);
    EXPECT_EQ(Lumen::libraryPath(4), "/opt/tl");
    EXPECT_EQ(Lumen::libraryPath(3), program + "/ConfigFileRegistry") << "none exists: the first";
    EXPECT_THROW((void)Lumen::libraryPath(6), GenICam::RuntimeException);
    EXPECT_STREQ(Lumen::pathListSeparator(), ":");
    EXPECT_STREQ(Lumen::pathSeparator(), "/");
}

TEST(UtilitiesTest, ThreadName) {
    Lumen::setThreadName("lumen-worker-with-a-long-name");
    char name[32] = {};
    ASSERT_EQ(::pthread_getname_np(::pthread_self(), name, sizeof name), 0);
    // Linux allows 15 characters plus the ending zero, so the name is cut instead of being
    // refused.
    EXPECT_STREQ(name, "lumen-worker-wi");
    // A null name must be tolerated.
    Lumen::setThreadName(nullptr);
}

}  // namespace

namespace {

TEST(MinimalRuntimeExitTest, ExitReportsAMissingTerminateAndLoadedResources) {
    // In this style the child starts the test program anew for each check, so counts left by other
    // tests or threads do not carry over.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // std::exit runs the handlers registered for the end of the program, where the missing
    // terminate is noticed. It is only reported on stderr; the exit code stays 0.
    EXPECT_EXIT(
        {
            Lumen::LumenInitialize();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0),
        "Lumen library initialization reference count is not zero, a call to "
        "LumenTerminate\\(\\) is missing.");
    // Two loads without a FreeResource give the 2 in the message. The null size pointer shows that
    // the size is optional.
    EXPECT_EXIT(
        {
            (void)Lumen::loadResource("Text", LUMEN_TEST_RESOURCES, nullptr);
            (void)Lumen::loadResource("Device", LUMEN_TEST_RESOURCES, nullptr);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0),
        "Freeing 2 resources before exiting. Did you forget to call FreeResource\\?");
}

}  // namespace
