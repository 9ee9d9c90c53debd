// Error texts and the typed info writers every info query answers through.

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "gentl/core/ErrorText.h"
#include "gentl/info/InfoWriters.h"
#include "gentl/core/Trace.h"

namespace rg::gentl {
namespace {

// The table probes the edges of the code ranges: -1023 and -9999 lie between the standard and the
// implementation specific codes, -10000 starts the latter, INT32_MIN is their far end, and 1
// stands for positive values.
TEST(ErrorTextTest, EveryCodeHasAText) {
    struct Case {
        GC_ERROR code;
        const char* text;
    } cases[] = {
        {0, "No Error"},
        {-1001, "Unspecified runtime error"},
        {-1009, "One of the parameter given was not valid or out of range"},
        {-1015, "A given address is out of range or invalid for internal reasons"},
        {-1016, "A provided buffer is too small to receive the expected amount of data"},
        {-1017, "A provided index referencing a producer internal object is out of bounds"},
        {-1022, "The responsible module is busy with an action that cannot run concurrently"},
        {-1023, "Unknown error"},
        {-9999, "Unknown error"},
        {-10000, "Implementation specific error occurred"},
        {-10001, "Implementation specific error occurred"},
        {INT32_MIN, "Implementation specific error occurred"},
        {1, "Invalid error code"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(GetErrorText(c.code), c.text) << c.code;
    }
    // Every standard code a call can answer has a text of its own.
    std::set<std::string> seen;
    // Error codes are negative, so the walk from -1001 to -1022 counts down.
    for (GC_ERROR code = GC_ERR_ERROR; code >= GC_ERR_BUSY; --code) {
        // Copying into a string makes the checks below compare contents rather than pointers.
        // insert() reports false when an earlier code already had the same text.
        const std::string text = GetErrorText(code);
        EXPECT_NE(text, "Unknown error") << code;
        EXPECT_TRUE(seen.insert(text).second) << code << " repeats " << text;
    }
}

// One row per writer: what it writes and how wide the answer is.
struct WriterCase {
    const char* name;
    INFO_DATATYPE type;
    size_t width;
    // A plain function pointer suffices because the table's lambdas capture nothing; each fixes
    // the value and the name and passes on the caller's three arguments.
    GC_ERROR (*write)(INFO_DATATYPE*, void*, size_t*);
    std::string expected;  // the answer's bytes
};

// The explicit length keeps zero bytes, which numeric answers and the string's terminator contain.
std::string Bytes(const void* p, size_t n) {
    return std::string(static_cast<const char*>(p), n);
}

// Takes the value's bytes in the host's own order, so the expectations hold whatever the
// endianness.
template <class T>
std::string BytesOf(T value) {
    return Bytes(&value, sizeof value);
}

// Widths are in bytes and include a string's terminator: "vireo" has 5 letters and needs 6. The
// size_t and pointer rows expect 8, so they assume a 64-bit build.
const WriterCase kWriters[] = {
    {"string", INFO_DATATYPE_STRING, 6,
     [](INFO_DATATYPE* t, void* b, size_t* s) { return WriteInfoString(t, b, s, "vireo", "X"); },
     std::string("vireo", 6)},
    {"int32", INFO_DATATYPE_INT32, 4,
     [](INFO_DATATYPE* t, void* b, size_t* s) { return WriteInfoInt32(t, b, s, -7, "X"); },
     BytesOf<int32_t>(-7)},
    {"uint32", INFO_DATATYPE_UINT32, 4,
     [](INFO_DATATYPE* t, void* b, size_t* s) { return WriteInfoUInt32(t, b, s, 5, "X"); },
     BytesOf<uint32_t>(5)},
    {"uint64", INFO_DATATYPE_UINT64, 8,
     [](INFO_DATATYPE* t, void* b, size_t* s) { return WriteInfoUInt64(t, b, s, 0x944, "X"); },
     BytesOf<uint64_t>(0x944)},
    {"sizet", INFO_DATATYPE_SIZET, 8,
     [](INFO_DATATYPE* t, void* b, size_t* s) { return WriteInfoSizeT(t, b, s, 12345, "X"); },
     BytesOf<size_t>(12345)},
    {"pointer", INFO_DATATYPE_PTR, 8,
     [](INFO_DATATYPE* t, void* b, size_t* s) {
         // The answer is the address itself, so the expected bytes are those of the pointer value
         // and not of anything stored there.
         return WriteInfoPointer(t, b, s, reinterpret_cast<void*>(0x1000), "X");
     },
     BytesOf<void*>(reinterpret_cast<void*>(0x1000))},
    {"bool8", INFO_DATATYPE_BOOL8, 1,
     [](INFO_DATATYPE* t, void* b, size_t* s) { return WriteInfoBool8(t, b, s, true, "X"); },
     std::string(1, '\1')},
};

// Takes each writer through four calls: a null buffer to ask for the size, a roomy buffer, an
// exact fit, and one byte too few.
TEST(InfoWritersTest, SizeQueryExactFitLargerAndShortBuffers) {
    for (const auto& w : kWriters) {
        SCOPED_TRACE(w.name);
        // The type and size start with values no row expects, so a writer that leaves either one
        // unset is caught.
        INFO_DATATYPE type = -1;
        size_t size = 999;
        ASSERT_EQ(w.write(&type, nullptr, &size), GC_ERR_SUCCESS);
        EXPECT_EQ(type, w.type);
        EXPECT_EQ(size, w.width);

        char buffer[32];
        // The filler makes stray writes visible. It differs from the first byte of each expected
        // answer, so the last check can tell an untouched buffer from a partial write.
        std::memset(buffer, 'z', sizeof buffer);
        size = sizeof buffer;  // larger than needed: the answer reports its own width
        type = -1;
        ASSERT_EQ(w.write(&type, buffer, &size), GC_ERR_SUCCESS);
        EXPECT_EQ(size, w.width);
        EXPECT_EQ(Bytes(buffer, w.width), w.expected);
        EXPECT_EQ(buffer[w.width], 'z') << "nothing written past the answer";

        size = w.width;
        EXPECT_EQ(w.write(&type, buffer, &size), GC_ERR_SUCCESS);

        std::memset(buffer, 'z', sizeof buffer);
        // For the string, 5 bytes hold the letters but not the terminator. For bool8 this gives
        // size 0 with a non-null buffer, which must fail as too small and not pass for a size
        // query.
        size = w.width - 1;
        type = -1;
        EXPECT_EQ(w.write(&type, buffer, &size), GC_ERR_BUFFER_TOO_SMALL);
        EXPECT_EQ(type, w.type) << "the type is written even when the call fails";
        EXPECT_EQ(size, w.width - 1) << "the size stays as given";
        EXPECT_EQ(buffer[0], 'z');
    }
}

// Both conditions are needed: 0x2 with level 4 stays silent, and so does 0x400 with level 5. The
// -1, -1 row expects output, so a negative level must not count as below five. The last row shows
// that a high level does not make up for the default flags.
TEST(InfoWritersTest, AnswersAreTracedOnlyWithResultFlagAtLevelFive) {
    struct Case {
        int32_t flags;
        int32_t level;
        bool traced;
    } cases[] = {{0x2, 5, true},
                 {0x2, 4, false},
                 {0x400, 5, false},
                 {-1, -1, true},
                 {kDefaultTraceFlags, 9, false}};
    for (const auto& c : cases) {
        OverrideTraceSettings(c.flags, c.level);
        ::testing::internal::CaptureStderr();
        INFO_DATATYPE type;
        char buffer[16];
        size_t size = sizeof buffer;
        WriteInfoString(&type, buffer, &size, "GEV", "TL_INFO_TLTYPE");
        // The string writer has reduced size to 4, the length of "GEV" with its terminator, so the
        // full capacity is set again for the next call.
        size = sizeof buffer;
        WriteInfoBool8(&type, buffer, &size, true, "PORT_INFO_ACCESS_READ");
        const std::string trace = ::testing::internal::GetCapturedStderr();
        // The defaults are put back before the checks, so neither the next case nor another test
        // inherits this row's settings.
        OverrideTraceSettings(kDefaultTraceFlags, kDefaultTraceLevel);
        if (c.traced) {
            // The search starts at the closing bracket, so whatever precedes it on the line is not
            // checked. The string line ends with a space before the newline; the bool8 line does
            // not.
            EXPECT_NE(
                trace.find(
                    "] Identifier 'TL_INFO_TLTYPE' (INFO_DATATYPE_STRING type, 4 size) : GEV \n"),
                std::string::npos)
                << trace;
            EXPECT_NE(trace.find("] Identifier 'PORT_INFO_ACCESS_READ' (INFO_DATATYPE_BOOL8 type, "
                                 "1 size) : 1\n"),
                      std::string::npos)
                << trace;
        } else {
            // Compares the whole capture with empty text, so output from either writer fails the
            // row.
            EXPECT_EQ(trace, "") << c.flags << " " << c.level;
        }
    }
}

}  // namespace
}  // namespace rg::gentl
