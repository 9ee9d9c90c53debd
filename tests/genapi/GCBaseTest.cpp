// GenICam base pieces: strings, exceptions and their macros, the recursive lock, log categories.
#include <gtest/gtest.h>

#include <functional>
#include <future>

#include "GenApi/CNodeMapRef.h"
#include "GenApi/Interfaces.h"
#include "GenICam.h"

namespace {

TEST(GCBaseTest, Strings) {
    GenICam::gcstring a("abc"), b = std::string("def");
    const char* p = a;
    EXPECT_STREQ(p, "abc");
    // Concatenation has to work with a gcstring on either side, including a plain literal on the
    // left.
    EXPECT_EQ(a + b, "abcdef");
    EXPECT_EQ("x" + a, "xabc");
    EXPECT_TRUE(a == "abc");
    EXPECT_FALSE(a != GenICam::gcstring("abc"));
    EXPECT_EQ(a.length(), 3u);
    // A null pointer has to give the empty string, not a crash; the cast picks the const char*
    // constructor.
    EXPECT_EQ(GenICam::gcstring(static_cast<const char*>(nullptr)), "");
    GenICam::gcstring u("\xC3\xA4");  // UTF-8 stays bytes
    EXPECT_EQ(u.length(), 2u);
}

TEST(GCBaseTest, ExceptionsCarryDescriptionTypeAndPlace) {
    try {
        throw RUNTIME_EXCEPTION("Failed to create node map from device XML: %s", "bad tag");
    } catch (const GenICam::GenericException& e) {
        EXPECT_STREQ(e.GetDescription(), "Failed to create node map from device XML: bad tag");
        EXPECT_STREQ(e.GetExceptionType(), "RuntimeException");
        EXPECT_NE(std::string(e.GetSourceFileName()).find("GCBaseTest.cpp"), std::string::npos);
        EXPECT_GT(e.GetSourceLine(), 0u);
        const std::string what = e.what();
        // rfind with start position 0 can match only at the very beginning, so this is a prefix
        // test. The file and line that follow are left out because the line changes with every
        // edit above.
        EXPECT_EQ(
            what.rfind("Failed to create node map from device XML: bad tag : RuntimeException", 0),
            0u)
            << what;
    }
    // The throw is wrapped in a function so that it happens inside the loop's try block and not
    // while the table is built.
    struct Case {
        std::function<void()> raise;
        const char* type;
    };
    const Case cases[] = {
        {[] { throw LOGICAL_ERROR_EXCEPTION("x"); }, "LogicalErrorException"},
        {[] { throw INVALID_ARGUMENT_EXCEPTION("x"); }, "InvalidArgumentException"},
        {[] { throw BAD_ALLOC_EXCEPTION("x"); }, "BadAllocException"},
        {[] { throw DYNAMICCAST_EXCEPTION("x"); }, "DynamicCastException"},
        {[] { throw OUT_OF_RANGE_EXCEPTION("x"); }, "OutOfRangeException"},
        {[] { throw ACCESS_EXCEPTION("x"); }, "AccessException"},
    };
    for (const Case& c : cases) {
        try {
            c.raise();
        } catch (const std::exception& e) {  // the whole family is caught as std::exception
            // The pointer form of dynamic_cast gives null for an unrelated exception, and the
            // assertion then stops the test before g is used.
            auto* g = dynamic_cast<const GenICam::GenericException*>(&e);
            ASSERT_NE(g, nullptr);
            EXPECT_STREQ(g->GetExceptionType(), c.type);
        }
    }
}

// The raise site names the file by its path in the tree, never the build machine's folders,
// whatever form of the path the compiler saw.
TEST(GCBaseTest, ExceptionsNameTheFileByItsPathInTheTree) {
    try {
        throw RUNTIME_EXCEPTION("x");
    } catch (const GenICam::GenericException& e) {
        EXPECT_STREQ(e.GetSourceFileName(), "tests/genapi/GCBaseTest.cpp");
        const std::string what = e.what();
        EXPECT_NE(what.find("thrown (file 'tests/genapi/GCBaseTest.cpp', line "), std::string::npos)
            << what;
    }
    // Raised inside the engine's own sources.
    GenApi::CNodeMapRef map;
    // The empty archive is a simple way to make ZipXml.cpp throw. A quote followed by a slash in
    // the message would mean that an absolute path got through.
    try {
        map._LoadXMLFromZIPData("", 0);
        ADD_FAILURE() << "an empty archive loaded";
    } catch (const GenICam::GenericException& e) {
        EXPECT_STREQ(e.GetSourceFileName(), "src/genapi/engine/ZipXml.cpp");
        EXPECT_EQ(std::string(e.what()).find("'/"), std::string::npos) << e.what();
    }
    struct Case {
        const char* given;
        const char* named;
    };
    // The path is cut at a known top folder such as src, tools or bench. In the second row the
    // later src wins over the one above the checkout. "mysrc" is no match, as a folder name has to
    // fit whole, and a path without a known folder stays unchanged.
    const Case cases[] = {
        {"/home/ci/work/rangegate/src/consumer/consumer/GenTLCamera.h",
         "src/consumer/consumer/GenTLCamera.h"},
        {"/home/u/src/checkout/src/consumer/consumer/GenTLCamera.h",
         "src/consumer/consumer/GenTLCamera.h"},
        {"../src/genapi/engine/Loader.cpp", "src/genapi/engine/Loader.cpp"},
        {"src/genapi/engine/Loader.cpp", "src/genapi/engine/Loader.cpp"},
        {"/work/tree/tools/camsim/main.cpp", "tools/camsim/main.cpp"},
        {"/work/mysrc/x/bench/b.cpp", "bench/b.cpp"},
        {"/work/mysrc/a.cpp", "/work/mysrc/a.cpp"},
        {"local.cpp", "local.cpp"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GenICam::SourcePathInTree(c.given), c.named) << c.given;
        const GenICam::RuntimeException e("x", c.given, 7);
        EXPECT_EQ(std::string(e.what()),
                  std::string("x : RuntimeException thrown (file '") + c.named + "', line 7)");
    }
}

TEST(GCBaseTest, RecursiveLock) {
    GenICam::CLock lock;
    GenICam::AutoLock outer(lock);
    // A successful TryLock adds one more hold for this thread, so it needs the Unlock below; outer
    // then keeps the only hold.
    EXPECT_TRUE(lock.TryLock());  // same thread: recursive
    lock.Unlock();
    // std::launch::async forces a second thread. A deferred call would run inside get() on this
    // thread, where the recursive lock would be granted.
    EXPECT_FALSE(std::async(std::launch::async, [&] { return lock.TryLock(); }).get());
}

TEST(GCBaseTest, LogCategoriesAreStableAndSilentByDefault) {
    GenICam::CLog::Initialize();
    // The same name has to return the same object, so callers may compare and keep the pointer.
    GenICam::CLogCategory* a = GenICam::CLog::GetLogger("lumen.base");
    EXPECT_EQ(a, GenICam::CLog::GetLogger("lumen.base"));
    EXPECT_NE(a, GenICam::CLog::GetLogger("other"));
    EXPECT_EQ(a->GetName(), "lumen.base");
    // The variable can switch logging on from outside, so silence is checked just when it is
    // unset.
    if (!std::getenv("RG_GENAPI_LOG")) {
        EXPECT_FALSE(a->IsEnabledFor(GenICam::LogPriorityFatal));
    }
    a->log(700, "value %d", 1);
    a->debug("no output expected %s", "here");
    GenICam::CLog::ShutDown();
}

}  // namespace

namespace {

TEST(TypesTest, AccessModeCombinationAndTexts) {
    using namespace GenApi;
    struct Case {
        EAccessMode a, b, expected;
    };
    // The result keeps the rights both sides share: RO with WO shares none and becomes NA. NI
    // outranks NA, and the undefined mode leaves the other side as it is.
    const Case cases[] = {
        {RW, RW, RW},
        {RW, RO, RO},
        {RW, WO, WO},
        {RO, WO, NA},
        {RO, RO, RO},
        {WO, WO, WO},
        {NA, RW, NA},
        {NI, RW, NI},
        {NI, NA, NI},
        {RW, _UndefinedAccesMode, RW},
        {_UndefinedAccesMode, WO, WO},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Combine(c.a, c.b), c.expected) << c.a << "," << c.b;
        // Swapped arguments have to give the same result, so the order in which modes are combined
        // cannot matter.
        EXPECT_EQ(Combine(c.b, c.a), c.expected) << c.b << "," << c.a;
    }
    struct Tests {
        EAccessMode m;
        bool readable, writable, implemented, available;
    };
    // NA still counts as implemented, though it is not available; NI and the undefined mode are
    // neither.
    const Tests tests[] = {
        {NI, false, false, false, false}, {NA, false, false, true, false},
        {WO, false, true, true, true},    {RO, true, false, true, true},
        {RW, true, true, true, true},     {_UndefinedAccesMode, false, false, false, false},
    };
    for (const Tests& t : tests) {
        EXPECT_EQ(IsReadable(t.m), t.readable) << t.m;
        EXPECT_EQ(IsWritable(t.m), t.writable) << t.m;
        EXPECT_EQ(IsImplemented(t.m), t.implemented) << t.m;
        EXPECT_EQ(IsAvailable(t.m), t.available) << t.m;
    }
    // A null node counts as not readable, so callers need no null check first. The cast selects
    // the node overload.
    EXPECT_FALSE(IsReadable(static_cast<const IBase*>(nullptr)));
    EXPECT_EQ(EAccessModeClass::ToString(RO), "RO");
    EXPECT_EQ(ERepresentationClass::ToString(HexNumber), "HexNumber");
    EXPECT_EQ(EVisibilityClass::ToString(Guru), "Guru");
    EXPECT_EQ(EInterfaceTypeClass::ToString(intfIEnumEntry), "IEnumEntry");
    EVisibility v;
    // Failure is reported by the return value, so v is looked at just after a successful
    // conversion.
    EXPECT_TRUE(EVisibilityClass::FromString("Invisible", v));
    EXPECT_EQ(v, Invisible);
    EXPECT_FALSE(EVisibilityClass::FromString("Nobody", v));
}

}  // namespace
