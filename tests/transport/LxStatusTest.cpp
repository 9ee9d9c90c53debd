/*
 * Pins down how status codes are built, converted and put into words, along with the small helpers
 * beside them. The static assertions keep statuses, integers and Win32 numbers from mixing at
 * compile time. The tests then take GVCP, Win32 and errno values to a status and back, and compare
 * the texts made from a status with what strerror gives on the same machine. The rest covers text
 * formatting, trace settings read from the environment, and UTF-16 to UTF-8 conversion.
 */
#include "transport/base/LxSettings.h"
#include "transport/base/LxStatus.h"
#include "transport/base/LxTrace.h"
#include "transport/base/Utf8String.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <type_traits>

// A status is a type of its own: no integer passes for a status, no status for an integer or a
// truth value, and Win32 numbers stay apart from both.
static_assert(!std::is_convertible_v<uint32_t, LxStatus>);
static_assert(!std::is_convertible_v<int, LxStatus>);
static_assert(!std::is_convertible_v<LxStatus, uint32_t>);
static_assert(!std::is_convertible_v<LxStatus, int>);
static_assert(!std::is_convertible_v<LxStatus, bool>);
static_assert(!std::is_convertible_v<LxWin32Error, LxStatus>);
static_assert(!std::is_convertible_v<LxStatus, LxWin32Error>);
static_assert(LxValue(LxStatus{0xE1000007}) == 0xE1000007 && LxStatus{0xE1000007} == LX_E_TIMEOUT);
// The top bit separates the two groups: 0xC007274C has it set and is a failure, while 0x61010100
// has it clear and only informs.
static_assert(LxFailed(LX_E_TIMEOUT) && LxFailed(LxStatus{0xC007274C}));
static_assert(!LxFailed(LX_OK) && !LxFailed(LX_I_NO_DATA) && !LxFailed(LxStatus{0x61010100}));

TEST(LxStatus, MapsSystemGvcpAndBackTable) {
    struct Case {
        const char* what;
        LxStatus got;
        uint32_t want;
    };
    // A GVCP status keeps its 16 bits in the low half: 0x8006 becomes 0xE1018006, and the
    // informational 0x0100 becomes 0x61010100. A Win32 number goes under 0xC0070000, so 10060,
    // which is 0x274C, gives 0xC007274C. The numbers 258 and 995 become the library's own codes
    // instead. An errno with no Win32 counterpart is offset by 0x7000: ENOTTY is 25 on Linux and
    // gives 0xC0077019.
    const Case cases[] = {
        {"gvcp access denied", MapGvcpStatus(0x8006), 0xE1018006},
        {"gvcp informational", MapGvcpStatus(0x0100), 0x61010100},
        {"gvcp success", MapGvcpStatus(0), 0},
        {"winsock time-out", MapWin32Error(LxWin32Error(10060)), 0xC007274C},
        {"wait time-out", MapWin32Error(LxWin32Error(258)), LxValue(LX_E_TIMEOUT)},
        {"aborted", MapWin32Error(LxWin32Error(995)), LxValue(LX_E_ABORTED)},
        {"status stays", MapWin32Error(LxWin32Error(0xE1000013)), 0xE1000013},
        {"zero", MapWin32Error(LxWin32Error(0)), LxValue(LX_OK)},
        {"errno timed out", MapErrno(ETIMEDOUT), 0xC007274C},
        {"errno msgsize", MapErrno(EMSGSIZE), LxValue(LX_E_MESSAGE_TOO_LONG)},
        {"errno refused", MapErrno(ECONNREFUSED), 0xC007274D},
        {"errno would block", MapErrno(EWOULDBLOCK), 0xC0072733},
        {"errno nomem", MapErrno(ENOMEM), 0xC0070008},
        {"errno time", MapErrno(ETIME), LxValue(LX_E_TIMEOUT)},
        {"errno canceled", MapErrno(ECANCELED), LxValue(LX_E_ABORTED)},
        {"errno without number", MapErrno(ENOTTY), 0xC0070000u + 0x7000u + ENOTTY},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LxValue(c.got), c.want) << c.what;
    struct Back {
        const char* what;
        LxStatus status;
        uint16_t want;
    };
    // On the way back a GVCP error yields its low 16 bits again, whereas the library's time-out,
    // which has no GVCP number, is reported as 0x8008.
    const Back back[] = {
        {"gvcp error", LxStatus{0xE1018002}, 0x8002},
        {"library error", LX_E_TIMEOUT, 0x8008},
        {"ok", LX_OK, 0},
    };
    for (const auto& c : back)
        EXPECT_EQ(MapToGvcpStatus(c.status), c.want) << c.what;
    std::ostringstream text;
    text << LX_E_TIMEOUT << ' ' << LX_OK;
    EXPECT_EQ(text.str(), "0xE1000007 0x00000000");
}

TEST(LxStatus, ErrnoTableRoundTripsForEveryEntry) {
    // Linux errno values end at 133. The round trip can hold only if no two of them share a Win32
    // number, so a new table entry must not reuse one.
    for (int err = 1; err < 134; ++err) {
        const LxWin32Error number = ErrnoToWin32(err);
        if (number == 258 || number == 995) continue;  // library codes, not system texts
        EXPECT_EQ(Win32ToErrno(number), err == EWOULDBLOCK ? EAGAIN : err) << err;
    }
}

TEST(LxStatus, DecodeGivesSystemTextsOnlyAndChecksTheBuffer) {
    // A null buffer of size 0 asks for the length only. That length leaves out the NUL, hence the
    // len + 1 bytes allocated for the second call.
    size_t len = 0;
    // A system error has the system's text, with its line break.
    ASSERT_EQ(LxDecodeStatus(LxStatus{0xC007274C}, nullptr, 0, &len), LX_OK);
    const std::string expected = std::string(std::strerror(ETIMEDOUT)) + "\n";
    EXPECT_EQ(len, expected.size());
    std::string text(len + 1, '\0');
    ASSERT_EQ(LxDecodeStatus(LxStatus{0xC007274C}, text.data(), text.size(), nullptr), LX_OK);
    EXPECT_STREQ(text.c_str(), expected.c_str());
    // Exactly the text's length leaves no room for the NUL.
    EXPECT_EQ(LxDecodeStatus(LxStatus{0xC007274C}, text.data(), len, nullptr),
              LX_E_BUFFER_TOO_SMALL);
    // A null buffer with a size is a caller's fault.
    EXPECT_EQ(LxDecodeStatus(LxStatus{0xC007274C}, nullptr, 10, nullptr), LX_E_INVALID_PARAMETER);
    // The library's own codes and the NIC agent's have no text here.
    char buf[64];
    EXPECT_TRUE(LxFailed(LxDecodeStatus(LX_E_TIMEOUT, buf, sizeof buf, nullptr)));
    EXPECT_TRUE(LxFailed(LxDecodeStatus(LxStatus{0xE110000A}, buf, sizeof buf, nullptr)));
    EXPECT_EQ(LxStatusText(LX_E_TIMEOUT), "");
    // FormatSystemErrorText gives the bare text, while LxStatusText adds the line break: 10061 is
    // 0x274D, so both lines name the same error. A number without a system text gives an empty
    // string.
    EXPECT_EQ(FormatSystemErrorText(LxWin32Error(10061)), std::strerror(ECONNREFUSED));
    EXPECT_EQ(FormatSystemErrorText(LxWin32Error(317)), "");
    EXPECT_EQ(LxStatusText(LxStatus{0xC007274D}), std::string(std::strerror(ECONNREFUSED)) + "\n");
}

// Every status a user can read has a text of one line: the system's for system errors, the
// library's own for its codes and the camera's GVCP answers, and a named unknown otherwise.
TEST(LxStatus, EveryStatusHasADescription) {
    for (const LxStatus own :
         {LX_E_OUT_OF_MEMORY, LX_E_ABORTED, LX_E_INVALID_PARAMETER, LX_E_TIMEOUT,
          LX_E_UNSUPPORTED_ADDRESS, LX_E_INCOMPLETE_HEADER, LX_E_UNEXPECTED_RESPONSE,
          LX_E_INCOMPLETE_MESSAGE, LX_E_BUFFER_TOO_SMALL, LX_E_NOT_AVAILABLE,
          LX_E_BUFFER_INCOMPLETE, LX_E_BUFFER_OVERFLOW, LX_E_DISCONNECTED, LX_E_BUFFER_FLUSHED,
          LX_E_HEARTBEAT_TOO_SMALL, LX_E_INVALID_GRABBER_TYPE, LX_E_NO_MESSAGE_CHANNEL,
          LX_E_RESOURCES, LX_I_NO_DATA}) {
        const std::string text = LxStatusDescription(own);
        EXPECT_FALSE(text.empty()) << own;
        // "Unknown" marks the fallback text, so finding it means that a code has no description of
        // its own.
        EXPECT_EQ(text.find("Unknown"), std::string::npos) << own << ": " << text;
    }
    struct Case {
        LxStatus status;
        // A std::string keeps its own copy, because a later strerror call may overwrite the buffer
        // an earlier one returned.
        std::string text;
    };
    // A GVCP error without its own text shows just its 16 bits, 0x8FFF, while other unknown codes
    // show the whole status.
    const Case cases[] = {
        {LX_E_DISCONNECTED, "The camera does not answer any more"},
        {LX_E_INVALID_PARAMETER, "A parameter is invalid or out of range"},
        {LxStatus{0xC007274D}, std::strerror(ECONNREFUSED)},
        {LX_E_MESSAGE_TOO_LONG, std::strerror(EMSGSIZE)},
        {LX_E_GVCP_ACCESS_DENIED,
         "The camera refused: access is denied (another application controls the camera)"},
        {LxStatus{0xE1018FFF}, "The camera refused with GVCP status 0x8FFF"},
        // The channel's verdict when nothing came back: the camera refused nothing.
        {LX_E_GVCP_NO_MESSAGE,
         "No answer came from the camera (it did not refuse: every attempt went unanswered)"},
        {LxStatus{0xE1000042}, "Unknown transport status 0xE1000042"},
        {LxStatus{0xE110000A}, "Unknown transport status 0xE110000A"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LxStatusDescription(c.status), c.text) << c.status;
    }
}

TEST(LxStatus, FormatTextIsCutAt255Characters) {
    EXPECT_EQ(FormatText("%08x", 0x1100000u), "01100000");
    EXPECT_EQ(FormatText("%s", std::string(400, 'x').c_str()).size(), 255u);
}

TEST(LxTrace, SettingsScanLikePercentIAndGateByCategoryAndLevel) {
    struct Case {
        const char* text;
        int32_t want;
    };
    // As with scanf's %i, the prefix picks the base: 0x means hexadecimal and a leading 0 octal,
    // so "010" is 8. Text without a number, and an unset variable, give the default 77.
    const Case cases[] = {{"0x4", 4},       {"3", 3},    {"010", 8},
                          {"-1027", -1027}, {"abc", 77}, {"", 77}};
    for (const auto& c : cases) {
        setenv("RG5_TRACE_TEST", c.text, 1);
        EXPECT_EQ(LxReadTraceSetting("RG5_TRACE_TEST", 77), c.want) << c.text;
    }
    unsetenv("RG5_TRACE_TEST");
    EXPECT_EQ(LxReadTraceSetting("RG5_TRACE_TEST", 77), 77);

    // Both conditions must hold: the mask 0x4 admits the control category but not discovery, and
    // level 3 lets failures and warnings through but not information.
    const LxTraceGate gate{0x4, 3};
    EXPECT_TRUE(gate.Enabled(LX_TRACE_CONTROL, LX_GRADE_FAILURE));
    EXPECT_TRUE(gate.Enabled(LX_TRACE_CONTROL, LX_GRADE_WARNING));
    EXPECT_FALSE(gate.Enabled(LX_TRACE_CONTROL, LX_GRADE_INFO));
    EXPECT_FALSE(gate.Enabled(LX_TRACE_DISCOVERY, LX_GRADE_FAILURE));
    // Defaults: no trace at all.
    EXPECT_EQ(LxSettings::kTraceFlagsDefault, 0);
    EXPECT_EQ(LxSettings::kTraceLevelDefault, 0);
}

TEST(Utf8, ConvertsEveryLengthAndReplacesBrokenSurrogates) {
    // The characters need 1, 2, 3 and 4 bytes, the last being the surrogate pair for U+1F600. With
    // the NUL that makes 11, the size the call with a null buffer returns.
    const char16_t text[] = {0x0041, 0x00E9, 0x20AC, 0xD83D, 0xDE00, 0};
    EXPECT_EQ(Utf16ToUtf8Into(text, nullptr, 0), 11);
    char out[11];
    ASSERT_EQ(Utf16ToUtf8Into(text, out, 11), 11);
    EXPECT_STREQ(out, "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    EXPECT_EQ(Utf16ToUtf8Into(text, out, 10), -2);  // no room for the NUL
    EXPECT_EQ(Utf16ToUtf8Into(nullptr, out, 10), -1);
    EXPECT_EQ(Utf16ToUtf8Into(text, out, -1), -1);

    // A high surrogate with no low one after it becomes a question mark, and the following letter
    // is kept.
    const char16_t broken[] = {0xD800, u'A', 0};
    Utf8String s(broken);
    ASSERT_NE(s.Get(), nullptr);
    EXPECT_STREQ(s.Get(), "?A");
    // A low surrogate on its own is not replaced: it comes out as its plain three-byte form, which
    // strict UTF-8 decoders reject.
    const char16_t lowAlone[] = {0xDC00, 0};
    Utf8String low(lowAlone);
    EXPECT_STREQ(low.Get(), "\xED\xB0\x80");
    EXPECT_EQ(Utf8String(nullptr).Get(), nullptr);
}
