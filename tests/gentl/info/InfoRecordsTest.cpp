// Info records (system, interface, port, URL entry), the URL list, and the module base and
// child-list operations shared by every module.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <typeinfo>

#include "gentl/info/CDefaultInterfaceInfo.h"
#include "gentl/info/CDefaultPortInfo.h"
#include "gentl/info/CDefaultSystemInfo.h"
#include "gentl/info/CDefaultUrlInfo.h"
#include "gentl/info/InfoQueries.h"
#include "gentl/modules/ModuleListEntry.h"
#include "tests/gentl/StubInterface.h"
#include "gentl/core/Trace.h"
#include "gentl/info/CUrlInfoVector.h"

namespace rg::gentl {
namespace {

// Runs one text query and returns the answer. The type starts at -1 so that a record which leaves
// it untouched fails the check, and the zeroed buffer turns a failed query into an empty string.
// The checks are non-fatal, so a caller's loop goes on to its next case after a mismatch.
std::string AnswerText(IEnumerationInfo& info, uint32_t cmd) {
    char buffer[256] = {};
    size_t size = sizeof buffer;
    INFO_DATATYPE type = -1;
    EXPECT_EQ(info.GetInfo(cmd, &type, buffer, &size), GC_ERR_SUCCESS) << cmd;
    EXPECT_EQ(type, INFO_DATATYPE_STRING) << cmd;
    return buffer;
}

TEST(SystemInfoTest, AnswersTheProducerIdentity) {
    auto info = CreateSystemInfo();
    struct Case {
        TL_INFO_CMD cmd;
        std::string text;
    } texts[] = {
        {TL_INFO_ID, GetModulePath(3)},  // the file name, not the record's ID
        {TL_INFO_VENDOR, "Norvex"},       {TL_INFO_MODEL, "ToF GenTL Producer 2nd generation"},
        {TL_INFO_VERSION, "1.0.0.0"},     {TL_INFO_TLTYPE, "GEV"},
        {TL_INFO_NAME, GetModulePath(3)}, {TL_INFO_PATHNAME, GetModulePath(1)},
        {TL_INFO_DISPLAYNAME, "vireo"},
    };
    for (const auto& c : texts) {
        EXPECT_EQ(AnswerText(*info, c.cmd), c.text) << c.cmd;
    }
    EXPECT_STREQ(info->GetID(), "GenTLProducerVireoSystem");
    INFO_DATATYPE type = -1;
    size_t size = 0;
    // With a null buffer this is a size query: the size goes in as 0 and must come back as 4, the
    // width of the INT32 answer.
    EXPECT_EQ(info->GetPrivateInfo(MODULE_PRIVATE_INFO_TL_TYPE_VALUE, &type, nullptr, &size),
              GC_ERR_SUCCESS);
    EXPECT_EQ(type, INFO_DATATYPE_INT32);
    EXPECT_EQ(size, 4u);
    // The value 0 proves little by itself, because QueryInfoInt32 also gives 0 for a command the
    // record does not know, as the InterfaceInfoTest below shows with 77. The return code, type
    // and size checked above show that the command is really answered.
    EXPECT_EQ(QueryInfoInt32(info, MODULE_PRIVATE_INFO_TL_TYPE_VALUE, true), 0);
    EXPECT_EQ(info->GetPrivateInfo(1, &type, nullptr, &size), GC_ERR_NOT_IMPLEMENTED);
}

// Every record's clone is a record of its own kind, a copy of all its fields that outlives the
// original.
TEST(InfoRecordTest, ClonesCopyTheWholeRecordOfItsKind) {
    // Each case holds a factory instead of a finished record, so the loop body owns the sole
    // original and can destroy it before it looks at the clone.
    const struct Case {
        std::function<IEnumerationInfoPtr()> make;
        uint32_t command;  // a text the record answers from a field other than its ID
        const char* text;
    } cases[] = {
        {[] { return CreateSystemInfo(); }, TL_INFO_DISPLAYNAME, "vireo"},
        {[] { return std::make_shared<CDefaultInterfaceInfo>("IF0", "GEV", "vireo", 0); },
         INTERFACE_INFO_TLTYPE, "GEV"},
        {[] {
             return std::make_shared<CDefaultPortInfo>(CDefaultPortInfo::kBigEndian, "P", "M",
                                                       "Port", "V", "Mo", "1", "GEV", "D");
         },
         PORT_INFO_PORTNAME, "Port"},
    };
    for (const Case& c : cases) {
        // These three are declared outside the inner block because they must survive the original,
        // which dies at the end of that block.
        IEnumerationInfoPtr clone;
        std::string id;
        const std::type_info* kind = nullptr;
        {
            IEnumerationInfoPtr original = c.make();
            // The ID is copied into a std::string, since the text behind GetID belongs to the
            // record and may not be read once the record is gone.
            id = original->GetID();
            // typeid on the dereferenced pointer gives the dynamic type. Keeping its address is
            // fine after the record dies, as type_info objects live until the program ends.
            kind = &typeid(*original);
            clone = original->Clone();
            // A Clone that merely returned another reference to the same record would pass the
            // checks after the block, so a separate object is demanded here.
            EXPECT_NE(clone.get(), original.get());
        }
        SCOPED_TRACE(id);
        EXPECT_TRUE(typeid(*clone) == *kind);
        EXPECT_EQ(clone->GetID(), id);
        EXPECT_EQ(AnswerText(*clone, c.command), c.text);
    }
}

TEST(InterfaceInfoTest, AnswersAndClonesOutliveTheOriginal) {
    IEnumerationInfoPtr clone;
    {
        auto info = std::make_shared<CDefaultInterfaceInfo>("IF0", "GEV", "vireo", 0);
        EXPECT_EQ(AnswerText(*info, INTERFACE_INFO_ID), "IF0");
        EXPECT_EQ(AnswerText(*info, INTERFACE_INFO_DISPLAYNAME), "vireo");
        EXPECT_EQ(AnswerText(*info, INTERFACE_INFO_TLTYPE), "GEV");
        clone = info->Clone();
    }
    EXPECT_STREQ(clone->GetID(), "IF0");
    EXPECT_EQ(QueryInfoString(clone, INTERFACE_INFO_DISPLAYNAME, false), "vireo");
    // QueryInfoString has no error code to report with: a null record and an unknown command both
    // come back as an empty string, and the INT32 query gives 0.
    EXPECT_EQ(QueryInfoString(nullptr, INTERFACE_INFO_DISPLAYNAME, false), "");
    EXPECT_EQ(QueryInfoString(clone, 77, false), "");
    EXPECT_EQ(QueryInfoInt32(clone, 77, true), 0);

    CDefaultPortInfo port(CDefaultPortInfo::kLittleEndian, "P", "M", "Port", "V", "Mo", "1", "GEV",
                          "D");
    // 42 is neither an initial value used elsewhere nor an expected answer, so any write to type
    // or size by the refused query would show.
    INFO_DATATYPE type = 42;
    size_t size = 42;
    EXPECT_EQ(port.GetPrivateInfo(MODULE_PRIVATE_INFO_TL_TYPE_VALUE, &type, nullptr, &size),
              GC_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(type, 42) << "a port record leaves type and size alone";
    EXPECT_EQ(size, 42u);
}

// The URL carries address and size as lower-case hex without a prefix: 19570 bytes become 4c72
// (4*4096 + 12*256 + 7*16 + 2). Both rows pass the same version numbers, so the flag alone decides
// whether the SchemaVersion suffix appears.
TEST(UrlInfoTest, UrlTextAndAnswers) {
    struct Case {
        bool appendSchema;
        uint64_t address, size;
        const char* url;
    } cases[] = {
        {false, 0x944, 19570, "local:///GenTLSystem.xml;944;4c72"},
        {true, 0x1000, 0x7be8, "local:///GenTLSystem.xml;1000;7be8?SchemaVersion=1.1.0"},
    };
    for (const auto& c : cases) {
        CDefaultUrlInfo entry("GenTLSystem.xml", c.address, c.size, 1, 1, 0, 1, 0, c.appendSchema,
                              nullptr);
        EXPECT_STREQ(entry.GetID(), c.url);
        EXPECT_EQ(AnswerText(entry, URL_INFO_URL), c.url);
        INFO_DATATYPE type = -1;
        // Starts at 16 to prove that the refused query writes the size back as 0. The port record
        // above behaves differently and leaves both outputs as they were.
        size_t size = 16;
        EXPECT_EQ(entry.GetInfo(URL_INFO_FILE_SHA1_HASH, &type, nullptr, &size),
                  GC_ERR_NOT_IMPLEMENTED)
            << "no SHA-1 text";
        EXPECT_EQ(type, INFO_DATATYPE_UNKNOWN);
        EXPECT_EQ(size, 0u);
    }
}

TEST(UrlInfoVectorTest, ListTextIsNulSeparatedAndClosedByAnExtraNul) {
    CUrlInfoVector list;
    size_t size = 0;
    ASSERT_EQ(list.GetURL(nullptr, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(size, 2u) << "an empty list is two NULs";
    list.Append(MakeUrlInfo(
        std::make_unique<CDefaultUrlInfo>("A.xml", 0x10, 0x20, 1, 1, 0, 1, 0, false, nullptr)));
    list.Append(MakeUrlInfo(
        std::make_unique<CDefaultUrlInfo>("B.xml", 0x30, 0x40, 1, 1, 0, 1, 0, false, nullptr)));
    // The NULs are added as single characters because a string literal with NULs inside would be
    // cut at the first one. Each URL has 20 characters, so the whole is 2 * (20 + 1) + 1 = 43
    // bytes.
    const std::string expected =
        std::string("local:///A.xml;10;20") + '\0' + "local:///B.xml;30;40" + '\0' + '\0';
    ASSERT_EQ(list.GetURL(nullptr, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(size, expected.size());
    // The 'x' filling makes a partial write visible. With 42 of the 43 bytes on offer the list
    // must refuse and leave all of the buffer alone, not deliver the first URL only.
    std::string text(size, 'x');
    size_t shortSize = size - 1;
    EXPECT_EQ(list.GetURL(text.data(), &shortSize), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(text, std::string(size, 'x'));
    ASSERT_EQ(list.GetURL(text.data(), &size), GC_ERR_SUCCESS);
    EXPECT_EQ(text, expected);
    INFO_DATATYPE type;
    // Two entries have the indexes 0 and 1, so 2 is the first index past the end.
    EXPECT_EQ(list.GetURLInfo(2, URL_INFO_URL, &type, nullptr, &size), GC_ERR_INVALID_INDEX);
}

// A stub whose Close can fail, as a child's close may during its parent's destruction.
class TestModule : public testing::StubInterface {
public:
    explicit TestModule(bool throwOnClose = false) : m_throwOnClose(throwOnClose) {}
    // The base class closes first and the exception follows, so a caller that catches it is left
    // with a module whose own close has already run.
    void Close() override {
        StubInterface::Close();
        if (m_throwOnClose) {
            throw std::runtime_error("close failed");
        }
    }

private:
    bool m_throwOnClose;
};

TEST(ModuleBaseTest, ClosedModuleAnswersNotInitialised) {
    TestModule module;
    ASSERT_EQ(module.Open(), GC_ERR_SUCCESS);
    uint32_t value = 0;
    size_t size = 4;
    EXPECT_EQ(module.ReadPort(0x0, &value, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(value, 3u);
    EXPECT_EQ(module.WritePort(0x0, &value, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(size, 4u);
    // An open module rejects this address with an exception. The same call after Close returns an
    // error code instead, which fixes the order of the checks: open state first, then address.
    EXPECT_THROW(module.ReadPort(0x8, &value, &size), std::invalid_argument);
    INFO_DATATYPE type;
    char name[32];
    size = sizeof name;
    ASSERT_EQ(module.GetPortInfo(PORT_INFO_ID, &type, name, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(name, "DefaultPort");
    // The stub has no URLs, so even index 0 is out of range.
    EXPECT_EQ(module.GetURLInfo(0, URL_INFO_URL, &type, nullptr, &size), GC_ERR_INVALID_INDEX);
    EVENT_HANDLE event;
    EXPECT_EQ(module.RegisterEvent(EVENT_ERROR, &event), GC_ERR_NOT_IMPLEMENTED);

    module.Close();
    uint32_t count = 0;
    EXPECT_EQ(module.GetNumURLs(&count), GC_ERR_NOT_INITIALIZED);
    EXPECT_EQ(module.GetURL(nullptr, &size), GC_ERR_NOT_INITIALIZED);
    EXPECT_EQ(module.ReadPort(0x8, &value, &size), GC_ERR_NOT_INITIALIZED)
        << "no address check when closed";
    EXPECT_EQ(module.GetPortInfo(PORT_INFO_ID, &type, name, &size), GC_ERR_NOT_INITIALIZED);
    EXPECT_EQ(module.RegisterEvent(EVENT_ERROR, &event), GC_ERR_NOT_INITIALIZED);
    EXPECT_EQ(module.GetParent(), nullptr);
}

// The port template on a bare port, as the remote device port uses it.
class BarePort : public CDefaultPort<IPort> {
public:
    // Both register calls succeed without touching buffer or size, so the URL and info answers in
    // the test below come from the template and not from this class.
    GC_ERROR WritePort(uint64_t, const void*, size_t*) override { return GC_ERR_SUCCESS; }
    GC_ERROR ReadPort(uint64_t, void*, size_t*) override { return GC_ERR_SUCCESS; }
    // Brings the port into the open state without a real device. Open returns before m_lock is
    // taken, so nothing it does runs with the lock held; m_open is then changed under the lock.
    void OpenForTest() {
        Open();
        std::lock_guard lock(m_lock);
        m_open = true;
    }
};

TEST(ModuleBaseTest, BarePortAnswersOnlyWhileOpen) {
    BarePort port;
    // 9 is a value the port would not report, so the 0 checked after opening must have been
    // written by GetNumURLs.
    uint32_t count = 9;
    EXPECT_EQ(port.GetNumURLs(&count), GC_ERR_NOT_INITIALIZED);
    port.OpenForTest();
    EXPECT_EQ(port.GetNumURLs(&count), GC_ERR_SUCCESS);
    EXPECT_EQ(count, 0u);
    size_t size = 0;
    EXPECT_EQ(port.GetURL(nullptr, &size), GC_ERR_SUCCESS);
    // An empty URL list still takes two NULs, the same as CUrlInfoVector on its own.
    EXPECT_EQ(size, 2u);
    INFO_DATATYPE type;
    char text[32];
    size = sizeof text;
    EXPECT_EQ(port.GetPortInfo(PORT_INFO_VENDOR, &type, text, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(text, "OEM");
    port.Close();
    EXPECT_EQ(port.GetURL(nullptr, &size), GC_ERR_NOT_INITIALIZED);
}

// AddOrUpdateListEntry tells by its result whether the ID was new: true for the first "A" and "B",
// false for the second "B", which leaves the existing entry at index 1 marked present.
TEST(ModuleListTest, EntriesByIdIndexAndTheirModules) {
    ModuleList<IInterface> list;
    EXPECT_TRUE(
        AddOrUpdateListEntry(list, std::make_shared<CDefaultInterfaceInfo>("A", "GEV", "a", 0)));
    EXPECT_TRUE(
        AddOrUpdateListEntry(list, std::make_shared<CDefaultInterfaceInfo>("B", "GEV", "b", 0)));
    EXPECT_FALSE(
        AddOrUpdateListEntry(list, std::make_shared<CDefaultInterfaceInfo>("B", "GEV", "b", 0)));
    EXPECT_EQ(list[1].present, 1);
    size_t index = 9;
    EXPECT_TRUE(FindListEntry(list, "B", index));
    EXPECT_EQ(index, 1u);
    // The search compares IDs exactly. "b" is the display name of entry "B", and neither that name
    // nor the different case makes it match.
    EXPECT_FALSE(FindListEntry(list, "b", index));

    size_t size = 0;
    EXPECT_EQ(CopyListEntryID(list, 0, nullptr, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(size, 2u);
    char id[2];
    // "A" needs 2 bytes with its NUL, so 1 is one too few. The following calls separate the other
    // failures: a missing size pointer and a bad index give error codes, while GetListEntryModule
    // throws for the same bad index.
    size = 1;
    EXPECT_EQ(CopyListEntryID(list, 0, id, &size), GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(CopyListEntryID(list, 0, id, nullptr), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(CopyListEntryID(list, 2, id, &size), GC_ERR_INVALID_INDEX);
    EXPECT_THROW(GetListEntryModule(list, 2), std::out_of_range);
    // The result says whether there was a module to close. The entry has none yet, so this is
    // false; after the assignment below the same call gives true and also drops the list's
    // reference.
    EXPECT_FALSE(CloseListEntry(list, 0));

    // The test keeps its own reference, so it can still ask the module whether it was closed after
    // the list has let go of it.
    auto module = std::make_shared<TestModule>();
    module->Open();
    AssignListEntryModule<IInterface>(list, 0, module);
    EXPECT_TRUE(CloseListEntry(list, 0));
    EXPECT_FALSE(module->IsOpen());
    EXPECT_FALSE(GetListEntryModule(list, 0));
}

TEST(ModuleListTest, DestroyingAnEntryWhoseChildThrowsStillReleasesIt) {
    ModuleList<IInterface> list;
    AddOrUpdateListEntry(list, std::make_shared<CDefaultInterfaceInfo>("A", "GEV", "a", 0));
    auto child = std::make_shared<TestModule>(true);
    child->Open();
    // A weak pointer watches the child without owning it. The move in the next line hands over the
    // only strong reference; a plain copy would keep the child alive here and expired() could not
    // become true.
    std::weak_ptr<TestModule> weak = child;
    AssignListEntryModule<IInterface>(list, 0, std::move(child));
    // The exception from the child's Close must stop inside DestroyListEntry, and the cleanup
    // after it must still happen: the module reference and the info record are both gone
    // afterwards.
    EXPECT_NO_THROW(DestroyListEntry(list[0]));
    EXPECT_TRUE(weak.expired());
    EXPECT_FALSE(list[0].info);
}

}  // namespace
}  // namespace rg::gentl
