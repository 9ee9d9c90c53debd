// The UTF-8 and UTF-16 converters: well-formed text, every kind of broken UTF-8 (each bad byte
// becomes 0xDC00 plus the byte), surrogates in both directions, and the buffer contract.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "minimalsdk/Utf16FromUtf8.h"
#include "minimalsdk/Utf8FromUtf16.h"
#include "minimalsdk/UtfConversion.h"

namespace {

using Lumen::Utf16ToUtf8;
using Lumen::Utf8ToUtf16;
using Units = std::u16string;

// The input is handed over through c_str(), so a zero byte inside utf8 would end the case early.
struct Utf8Case {
    const char* what;
    std::string utf8;
    Units expected;  // without the terminating zero
};

// A broken sequence is escaped byte by byte, and decoding resumes at the first byte that cannot
// belong to it: F0 9F C3 A9 gives DCF0, DC9F and then a normal U+00E9. A literal is split where a
// hex escape would otherwise swallow the following letter, as in "\xE2\x82" "A".
const Utf8Case kUtf8Cases[] = {
    {"empty", "", u""},
    {"ascii", "Ab1", u"Ab1"},
    {"two bytes", "\xC3\xA9", u"\u00E9"},
    {"three bytes", "\xE2\x82\xAC", u"\u20AC"},
    {"lowest three-byte", "\xE0\xA0\x80", u"\u0800"},
    {"last before surrogates", "\xED\x9F\xBF", u"\uD7FF"},
    {"four bytes become a pair", "\xF0\x9F\x98\x80", u"\U0001F600"},
    {"highest code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
    {"lowest four-byte, then a letter", "\xF0\x90\x80\x80z", u"\U00010000z"},
    {"invalid byte FF", "a\xFFz", Units{u'a', 0xDCFF, u'z'}},
    {"stray continuation", "\x80", Units{0xDC80}},
    {"lead byte F5", "\xF5\x80\x80\x80", Units{0xDCF5, 0xDC80, 0xDC80, 0xDC80}},
    {"two-byte cut by the end", "\xC3", Units{0xDCC3}},
    {"three-byte cut by a letter",
     "\xE2\x82"
     "A",
     Units{0xDCE2, 0xDC82, u'A'}},
    {"four-byte cut by the end", "\xF0\x9F\x98", Units{0xDCF0, 0xDC9F, 0xDC98}},
    {"four-byte cut, then a good one", "\xF0\x9F\xC3\xA9", Units{0xDCF0, 0xDC9F, 0xE9}},
    {"overlong two-byte C0", "\xC0\x80", Units{0xDCC0, 0xDC80}},
    {"overlong two-byte C1", "\xC1\xBF", Units{0xDCC1, 0xDCBF}},
    {"overlong three-byte", "\xE0\x80\xAF", Units{0xDCE0, 0xDC80, 0xDCAF}},
    {"overlong four-byte", "\xF0\x80\x80\xAF", Units{0xDCF0, 0xDC80, 0xDC80, 0xDCAF}},
    {"beyond U+10FFFF", "\xF4\x90\x80\x80", Units{0xDCF4, 0xDC90, 0xDC80, 0xDC80}},
    {"encoded high surrogate", "\xED\xA0\x80", Units{0xDCED, 0xDCA0, 0xDC80}},
    {"encoded surrogate pair", "\xED\xA0\xBD\xED\xB8\x80",
     Units{0xDCED, 0xDCA0, 0xDCBD, 0xDCED, 0xDCB8, 0xDC80}},
};

TEST(Utf8ToUtf16Test, ConvertsEachCase) {
    for (const Utf8Case& c : kUtf8Cases) {
        SCOPED_TRACE(c.what);
        // Sizes are in bytes and include the zero unit: "Ab1" needs (3 + 1) * 2 = 8.
        const int expectedBytes = static_cast<int>((c.expected.size() + 1) * 2);
        EXPECT_EQ(Utf8ToUtf16(c.utf8.c_str(), nullptr, 0), expectedBytes) << "count mode";
        // Room for the text, its zero and two spare units; the first spare one must keep its
        // 0x5A5A.
        std::vector<char16_t> out(c.expected.size() + 3, 0x5A5A);
        // The size passed is exactly the size needed, so a converter that demanded more room would
        // fail here.
        ASSERT_EQ(Utf8ToUtf16(c.utf8.c_str(), out.data(), expectedBytes), expectedBytes);
        EXPECT_EQ(Units(out.data(), c.expected.size()), c.expected);
        EXPECT_EQ(out[c.expected.size()], 0) << "terminating zero";
        EXPECT_EQ(out[c.expected.size() + 1], 0x5A5A) << "written past the result";
    }
}

TEST(Utf8ToUtf16Test, BufferContract) {
    char16_t out[8];
    EXPECT_EQ(Utf8ToUtf16(nullptr, out, sizeof out), Lumen::kUtfInvalidArgument);
    EXPECT_EQ(Utf8ToUtf16("a", out, -1), Lumen::kUtfInvalidArgument);
    // "\xF0\x9F\x98\x80" needs six bytes: the pair and the zero.
    std::vector<char16_t> guard(4, 0x5A5A);
    // Five bytes hold only two whole units, so the zero would land in guard[2], which has to stay
    // untouched.
    EXPECT_EQ(Utf8ToUtf16("\xF0\x9F\x98\x80", guard.data(), 5), Lumen::kUtfBufferTooSmall);
    EXPECT_EQ(guard[2], 0x5A5A) << "nothing beyond the given size is written";
    // Size 0 asks for the count only together with a null buffer; with a real buffer it is simply
    // too small.
    EXPECT_EQ(Utf8ToUtf16("abc", guard.data(), 0), Lumen::kUtfBufferTooSmall);
}

struct Utf16Case {
    const char* what;
    Units utf16;
    std::string expected;
};

// A high surrogate without its low half becomes "?", while a lone low surrogate is written as a
// plain three-byte sequence: DC00 gives ED B0 80. After a failed pairing the next unit is looked
// at afresh, so D83D D83D DE00 still yields "?" and then U+1F600.
const Utf16Case kUtf16Cases[] = {
    {"empty", u"", ""},
    {"ascii", u"Ab1", "Ab1"},
    {"two bytes", u"\u00E9", "\xC3\xA9"},
    {"three bytes", u"\u20AC", "\xE2\x82\xAC"},
    {"surrogate pair", u"\U0001F600", "\xF0\x9F\x98\x80"},
    {"high surrogate before a letter", Units{0xD83D, u'A'}, "?A"},
    {"high surrogate at the end", Units{u'x', 0xD83D}, "x?"},
    {"two high surrogates, then a low", Units{0xD83D, 0xD83D, 0xDE00}, "?\xF0\x9F\x98\x80"},
    {"lone low surrogate", Units{0xDC00}, "\xED\xB0\x80"},
};

TEST(Utf16ToUtf8Test, ConvertsEachCase) {
    for (const Utf16Case& c : kUtf16Cases) {
        SCOPED_TRACE(c.what);
        const int expectedBytes = static_cast<int>(c.expected.size() + 1);
        EXPECT_EQ(Utf16ToUtf8(c.utf16.c_str(), nullptr, 0), expectedBytes);
        // One char for the zero and one guard 'Z' after it.
        std::string out(c.expected.size() + 2, 'Z');
        ASSERT_EQ(Utf16ToUtf8(c.utf16.c_str(), out.data(), expectedBytes), expectedBytes);
        EXPECT_EQ(out.substr(0, c.expected.size()), c.expected);
        EXPECT_EQ(out[c.expected.size()], '\0');
        EXPECT_EQ(out[c.expected.size() + 1], 'Z');
    }
    char small[4];
    // The four bytes of the character would fit, but the terminating zero makes it five.
    EXPECT_EQ(Utf16ToUtf8(u"\U0001F600", small, 4), Lumen::kUtfBufferTooSmall);
    EXPECT_EQ(Utf16ToUtf8(nullptr, small, 4), Lumen::kUtfInvalidArgument);
}

TEST(Utf16FromUtf8Test, HoldsTheConversion) {
    {
        Lumen::Utf16FromUtf8 empty("");
        ASSERT_NE(empty.get(), nullptr);
        EXPECT_EQ(empty.get()[0], 0);
    }
    {
        Lumen::Utf16FromUtf8 bad("a\xFF");
        ASSERT_NE(bad.get(), nullptr);
        // Units is built by reading up to the first zero, so this also depends on the held text
        // being terminated.
        EXPECT_EQ(Units(bad.get()), (Units{u'a', 0xDCFF}));
    }
    // Null input leaves the holder with a null pointer, unlike the empty string above, which gives
    // a buffer holding just the zero.
    Lumen::Utf16FromUtf8 none(nullptr);
    EXPECT_EQ(none.get(), nullptr);

    Lumen::Utf16FromUtf8 name("Messung \xE2\x82\xAC.tif");
    // release() passes ownership to the caller and empties the holder, so the buffer has to be
    // given back with std::free, not delete[].
    char16_t* taken = name.release();
    EXPECT_EQ(name.get(), nullptr);
    EXPECT_EQ(Units(taken), u"Messung \u20AC.tif");
    std::free(taken);

    Lumen::Utf8FromUtf16 back(u"Messung \u20AC\U0001F600");
    ASSERT_NE(back.get(), nullptr);
    EXPECT_STREQ(back.get(), "Messung \xE2\x82\xAC\xF0\x9F\x98\x80");
    EXPECT_EQ(Lumen::Utf8FromUtf16(nullptr).get(), nullptr);
}

}  // namespace
