// Number text in a point-decimal and a comma-decimal locale.
#include <gtest/gtest.h>

#include <QLocale>

#include "base/NumberFormat.h"

namespace {

// Compares formatted numbers with fixed texts in a locale that writes 1,234.5 and one that writes
// 1.234,5. The locales are passed explicitly, except for the image count text, which takes the
// default locale and is tested with that default switched for a moment.
const QLocale kEnglish(QLocale::English, QLocale::UnitedStates);
const QLocale kGerman(QLocale::German, QLocale::Germany);

struct NumberCase {
    double value;
    int precision;
    unsigned flags;
    const char* english;
    const char* german;
};

TEST(NumberFormatTest, FormatNumberInTwoLocales) {
    // Precision counts decimals, but significant digits under nfGeneral, where 1234.5 at 3 becomes
    // 1.23e+03. Stripping zeros keeps one decimal, so 2.000 becomes "2.0"; only nfDropZeroFraction
    // turns it into "2". Rounding 999.996 creates a group separator that was not there before, so
    // separators must be removed from the rounded text.
    const NumberCase kCases[] = {
        {1234.5, 3, 0, "1234.500", "1234,500"},
        {1234.5, 3, nfKeepGroupSeparators, "1,234.500", "1.234,500"},
        {1234.5, 3, nfStripTrailingZeros, "1234.5", "1234,5"},
        {2.0, 3, nfDropZeroFraction, "2", "2"},
        {2.0, 3, nfStripTrailingZeros, "2.0", "2,0"},
        {3, 3, nfStripTrailingZeros, "3.0", "3,0"},
        {-1500.25, 2, 0, "-1500.25", "-1500,25"},
        {999.996, 2, 0, "1000.00", "1000,00"},  // rounds up into a grouped number
        {1234567.891, 1, nfKeepGroupSeparators, "1,234,567.9", "1.234.567,9"},
        {1000, 2, nfDropZeroFraction | nfKeepGroupSeparators, "1,000", "1.000"},
        {0.5, 2, nfDropZeroFraction | nfStripTrailingZeros, "0.5", "0,5"},
        {100.1, 3, nfStripTrailingZeros, "100.1", "100,1"},
        {12, 0, nfStripTrailingZeros, "12", "12"},
        {1234.5, 3, nfGeneral, "1.23e+03", "1,23e+03"},
        {1234.5, 3, nfGeneral | nfStripTrailingZeros | nfDropZeroFraction, "1.23e+03", "1,23e+03"},
        {2.0, 3, nfGeneral, "2", "2"},
    };
    for (const NumberCase& c : kCases) {
        SCOPED_TRACE(testing::Message()
                     << c.value << " precision " << c.precision << " flags " << c.flags);
        EXPECT_EQ(formatNumber(c.value, c.precision, c.flags, kEnglish).toStdString(), c.english);
        EXPECT_EQ(formatNumber(c.value, c.precision, c.flags, kGerman).toStdString(), c.german);
    }
}

TEST(NumberFormatTest, UnitPrefixes) {
    // Prefixes 1 to 3 are kilo, mega and giga; 9 and 10 are milli and micro. The value is scaled
    // even when the prefix is not shown: 1500 with prefix 1 gives "1.5 m". Binary prefixes divide
    // by powers of 1024 and have no small units, so 9 leaves "5 B" unscaled.
    const struct {
        double value;
        int precision, prefix;
        unsigned flags;
        const char* suffix;
        const char* english;
    } kCases[] = {
        {1500, 1, 1, nfShowPrefix, "m", "1.5 km"},
        {1500, 1, 1, 0, "m", "1.5 m"},  // without nfShowPrefix the prefix is not written
        {2048, 0, 1, nfBinaryPrefixes | nfShowPrefix, "B", "2 KiB"},
        {2048, 1, 1, nfBinaryPrefixes | nfShowPrefix | nfLongPrefixNames, "byte", "2.0 kibibyte"},
        {3 * 1024.0 * 1024 * 1024, 0, 3, nfBinaryPrefixes | nfShowPrefix, "B", "3 GiB"},
        {0.002, 1, 9, nfShowPrefix, "s", "2.0 ms"},
        {0.000004, 0, 10, nfShowPrefix, "s", "4 \u00B5s"},
        {5, 0, 0, nfShowPrefix, "V", "5 V"},
        {5, 0, 17, nfShowPrefix, "V", "5 V"},  // out of range: no division, no prefix
        {5, 0, 9, nfBinaryPrefixes | nfShowPrefix, "B", "5 B"},
        {7, 0, 0, 0, "", "7"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.english);
        EXPECT_EQ(formatWithUnitPrefix(c.value, c.precision, c.prefix, c.flags,
                                       QString::fromUtf8(c.suffix), kEnglish),
                  QString::fromUtf8(c.english));
    }
    // The integer overloads must keep the fraction and sign: -3000000 divided by a million is
    // shown as -3,0.
    EXPECT_EQ(formatWithUnitPrefix(qint64{-3000000}, 1, 2, nfShowPrefix, "Hz", kGerman),
              "-3,0 MHz");
    EXPECT_EQ(
        formatWithUnitPrefix(quint64{4096}, 0, 1, nfBinaryPrefixes | nfShowPrefix, "B", kEnglish),
        "4 KiB");
}

TEST(NumberFormatTest, Integers) {
    EXPECT_EQ(formatInteger(qint64{-1234567}, 0, kEnglish), "-1234567");
    EXPECT_EQ(formatInteger(qint64{-1234567}, nfKeepGroupSeparators, kEnglish), "-1,234,567");
    // This is the largest 64-bit unsigned value; a detour through a signed integer or a double
    // would change its digits.
    EXPECT_EQ(formatInteger(quint64{18446744073709551615u}, nfKeepGroupSeparators, kGerman),
              "18.446.744.073.709.551.615");
    EXPECT_EQ(formatInteger(quint64{1000}, 0, kGerman), "1000");
    // A default-constructed QLocale copies the current default, which is put back below so that
    // other tests are not affected.
    const QLocale saved;
    QLocale::setDefault(kEnglish);
    EXPECT_EQ(formatImageErrorCounts(1234567, 5), "Images: 1,234,567; Errors: 5");
    QLocale::setDefault(saved);
    // Comparing addresses checks that repeated calls return a reference to the same object.
    EXPECT_EQ(&systemLocale(), &systemLocale());
}

}  // namespace
