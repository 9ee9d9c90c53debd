#pragma once
// Locale-aware number text for editors and status lines.
#include <QLocale>
#include <QString>
#include <QtGlobal>

// Flags of formatNumber and formatWithUnitPrefix.
enum NumberFormatFlag : unsigned {
    nfStripTrailingZeros = 1,   // fixed format: trailing zeros go, one fraction digit stays
    nfGeneral = 2,              // shortest of fixed and exponent form instead of fixed
    nfDropZeroFraction = 4,     // fixed format: an integral value loses its fraction
    nfKeepGroupSeparators = 8,  // otherwise group separators are removed
    nfBinaryPrefixes = 16,      // formatWithUnitPrefix: Ki, Mi, ... instead of k, M, ...
    nfShowPrefix = 32,          // formatWithUnitPrefix: write the prefix before the suffix
    nfLongPrefixNames = 64,     // formatWithUnitPrefix: "kilo" instead of "k"
};

[[nodiscard]] QString formatNumber(double value, int precision, unsigned flags,
                                   const QLocale& locale);

// The value divided by the prefix's power (SI: index 1-8 kilo to yotta, 9-16 milli to yocto;
// binary: 1-8 kibi to yobi; 0 and indices out of range: no prefix), formatted as by
// formatNumber; then " <prefix><suffix>" with nfShowPrefix, else " <suffix>" when there is one.
[[nodiscard]] QString formatWithUnitPrefix(double value, int precision, int prefixIndex,
                                           unsigned flags, const QString& suffix,
                                           const QLocale& locale);
[[nodiscard]] QString formatWithUnitPrefix(qint64 value, int precision, int prefixIndex,
                                           unsigned flags, const QString& suffix,
                                           const QLocale& locale);
[[nodiscard]] QString formatWithUnitPrefix(quint64 value, int precision, int prefixIndex,
                                           unsigned flags, const QString& suffix,
                                           const QLocale& locale);

// The locale's integer text, group separators removed unless nfKeepGroupSeparators.
[[nodiscard]] QString formatInteger(qint64 value, unsigned flags, const QLocale& locale);
[[nodiscard]] QString formatInteger(quint64 value, unsigned flags, const QLocale& locale);

// "Images: %1; Errors: %2" with grouped counts in the default locale.
[[nodiscard]] QString formatImageErrorCounts(quint64 images, quint64 errors);

// The system locale, looked up once.
[[nodiscard]] const QLocale& systemLocale();
