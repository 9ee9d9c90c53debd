// The per-thread last error and the trace switches.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "gentl/core/ErrorText.h"
#include "gentl/core/CLastError.h"
#include "gentl/core/Trace.h"

namespace rg::gentl {
namespace {

// Runs body on a thread of its own, which starts without a stored error.
template <class F>
void OnFreshThread(F body) {
    // Joining before the return lets the body capture the caller's locals by reference. A failed
    // ASSERT in the body leaves only the body, not the test.
    std::thread(body).join();
}

// kErrorStoredByModule says that the module has already stored its error. The call returns the
// code that is then in force, so the three cases cover an empty thread, a stored success and a
// stored failure.
TEST(LastErrorTest, ModuleStoredMarkerKeepsOrCreatesAFailure) {
    OnFreshThread([] {
        // Nothing stored: the marker must not read back as success.
        EXPECT_EQ(StoreLastError(kErrorStoredByModule, nullptr), GC_ERR_ERROR);
        EXPECT_EQ(PeekLastError().code, GC_ERR_ERROR);
        EXPECT_FALSE(PeekLastError().message.empty());
    });
    OnFreshThread([] {
        // A success left over from an earlier call does not count as the module's error, so both
        // its code and its text must be replaced.
        StoreLastError(GC_ERR_SUCCESS, "No Error");
        EXPECT_EQ(StoreLastError(kErrorStoredByModule, nullptr), GC_ERR_ERROR);
        EXPECT_EQ(PeekLastError().code, GC_ERR_ERROR);
        EXPECT_NE(PeekLastError().message, "No Error");
    });
    OnFreshThread([] {
        // A real failure stays as it is, because its text tells more than the marker could.
        StoreLastError(GC_ERR_ERROR, "control channel lost");
        EXPECT_EQ(StoreLastError(kErrorStoredByModule, nullptr), GC_ERR_ERROR);
        EXPECT_EQ(PeekLastError().message, "control channel lost");
        EXPECT_TRUE(PeekLastError().hasMessage);
    });
}

TEST(LastErrorTest, StoredErrorsBelongToTheirThread) {
    OnFreshThread([] {
        StoreLastErrorCode(GC_ERR_TIMEOUT);
        // Checks both directions: the inner thread does not see the timeout, and its own start and
        // end leave the outer thread's error in place.
        OnFreshThread([] { EXPECT_EQ(PeekLastError().code, GC_ERR_SUCCESS); });
        EXPECT_EQ(PeekLastError().code, GC_ERR_TIMEOUT);
        ClearLastError();
        EXPECT_EQ(PeekLastError().code, GC_ERR_SUCCESS);
    });
}

TEST(LastErrorTest, CopiesAreCutAndReportTheNeededSize) {
    const std::string text = "twenty characters!!!";  // 20 characters
    ASSERT_EQ(text.size(), 20u);
    // The size goes in as the capacity and comes back as the bytes needed, 21 for 20 characters
    // and the terminating null. Capacity 10 therefore holds 9 characters. Capacity 0 with a buffer
    // writes nothing, not even a null, so the old content stays. Without a buffer the call is a
    // size query and succeeds.
    struct Case {
        size_t capacity;
        bool withBuffer;
        GC_ERROR result;
        std::string copied;
    } cases[] = {
        {10, true, GC_ERR_BUFFER_TOO_SMALL, text.substr(0, 9)},
        {0, true, GC_ERR_BUFFER_TOO_SMALL, "untouched"},
        {21, true, GC_ERR_SUCCESS, text},
        {64, true, GC_ERR_SUCCESS, text},
        {0, false, GC_ERR_SUCCESS, ""},
    };
    OnFreshThread([&] {
        StoreLastError(GC_ERR_IO, text.c_str());
        for (const auto& c : cases) {
            // Buffer and size are set afresh for each case, since the previous call overwrote
            // them.
            char buffer[64] = "untouched";
            size_t size = c.capacity;
            GC_ERROR code = 0;
            EXPECT_EQ(GetLastErrorInfo(&code, c.withBuffer ? buffer : nullptr, &size), c.result)
                << c.capacity;
            EXPECT_EQ(code, GC_ERR_IO);
            EXPECT_EQ(size, 21u) << c.capacity;
            if (c.withBuffer) {
                EXPECT_EQ(std::string(buffer), c.copied) << c.capacity;
            }
        }
        EXPECT_EQ(PeekLastError().code, GC_ERR_IO) << "reading never changes the stored error";
    });
}

TEST(LastErrorTest, CodeWithoutTextReadsItsStandardText) {
    OnFreshThread([] {
        // Only a code is stored here, so the text read back has to come from the code itself.
        StoreLastErrorCode(GC_ERR_INVALID_HANDLE);
        char buffer[128];
        size_t size = sizeof buffer;
        GC_ERROR code = 0;
        ASSERT_EQ(GetLastErrorInfo(&code, buffer, &size), GC_ERR_SUCCESS);
        EXPECT_STREQ(buffer, "Given handle does not support the operation");
        // An all-ones pointer passes a plain null test, yet must be refused before it is
        // dereferenced.
        auto* allOnes = reinterpret_cast<size_t*>(~uintptr_t{0});
        EXPECT_EQ(GetLastErrorInfo(&code, buffer, allOnes), GC_ERR_INVALID_PARAMETER);
    });
}

// The values follow strtol with base 0: 0x402 is hexadecimal, 010 is octal and gives 8, a leading
// blank is skipped, and 12abc stops at the letters and gives 12. Where no number can be read, the
// default of 3 applies.
TEST(TraceSettingTest, ReadsTheCIntegerForms) {
    struct Case {
        const char* value;  // null: unset
        int32_t expected;
    } cases[] = {
        {nullptr, 3}, {"5", 5},      {"0x402", 0x402}, {"010", 8}, {"-1", -1},
        {" 7", 7},    {"12abc", 12}, {"abc", 3},       {"", 3},
    };
    for (const auto& c : cases) {
        if (c.value != nullptr) {
            // The environment belongs to the whole process, so the test uses a variable name of
            // its own and unsets it at the end.
            setenv("RG_TEST_TRACE_SETTING", c.value, 1);
        } else {
            unsetenv("RG_TEST_TRACE_SETTING");
        }
        EXPECT_EQ(ReadTraceSetting("RG_TEST_TRACE_SETTING", 3), c.expected)
            << (c.value ? c.value : "unset");
    }
    unsetenv("RG_TEST_TRACE_SETTING");
}

TEST(TraceTest, LinesCarryTheThreadAndAreCutAt511Characters) {
    ::testing::internal::CaptureStderr();
    GenTLTrace("%s", std::string(600, 'a').c_str());
    GenTLTrace("short %d", 42);
    const std::string trace = ::testing::internal::GetCapturedStderr();
    const size_t firstEnd = trace.find('\n');
    ASSERT_NE(firstEnd, std::string::npos);
    const std::string first = trace.substr(0, firstEnd);
    ASSERT_EQ(first[0], '[');
    // The limit applies to the text alone, so the count starts after the bracketed prefix, whose
    // length can vary. The second line shows that the newline survives the cut.
    const size_t textStart = first.find("] ") + 2;
    EXPECT_EQ(first.size() - textStart, 511u);
    EXPECT_NE(trace.find("] short 42\n"), std::string::npos);
}

// A line is written when its category is in the flags and its level is not above the set level.
// With flags 0x402, results and entry/exit lines pass at level 5, but a stream line is refused
// even at level 2. A level of -1 becomes 4294967295 when compared unsigned, so level 6 passes.
TEST(TraceTest, GateComparesTheLevelUnsigned) {
    struct Case {
        int32_t flags, level;
        uint32_t category, lineLevel;
        bool enabled;
    } cases[] = {
        {kDefaultTraceFlags, kDefaultTraceLevel, kTraceResult, 2, false},
        {kDefaultTraceFlags, kDefaultTraceLevel, kTraceEntryExit, 4, false},
        {kDefaultTraceFlags, kDefaultTraceLevel, kTraceStream, 3, true},
        {kDefaultTraceFlags, kDefaultTraceLevel, kTraceStream, 4, false},
        {0x402, 5, kTraceEntryExit, 5, true},
        {0x402, 5, kTraceResult, 5, true},
        {0x402, 5, kTraceStream, 2, false},
        {0x20, -1, kTraceStream, 6, true},
    };
    for (const auto& c : cases) {
        OverrideTraceSettings(c.flags, c.level);
        EXPECT_EQ(TraceEnabled(c.category, c.lineLevel), c.enabled) << c.flags << "/" << c.level;
    }
    // The settings are shared by the process, so later tests need the defaults back.
    OverrideTraceSettings(kDefaultTraceFlags, kDefaultTraceLevel);
}

// Selector 1 gives the full path, 2 the directory and 3 the file name. The directory keeps its
// trailing slash, so the two parts join without a separator.
TEST(ModulePathTest, SelectorsGivePathDirectoryAndName) {
    const std::string path = GetModulePath(1);
    const std::string dir = GetModulePath(2);
    const std::string name = GetModulePath(3);
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path[0], '/');
    EXPECT_EQ(dir.back(), '/');
    EXPECT_EQ(dir + name, path);
    EXPECT_EQ(name.find('/'), std::string::npos);
}

}  // namespace
}  // namespace rg::gentl
