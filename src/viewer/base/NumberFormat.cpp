/*
 * Formats numbers for display in a given locale, steered by the nf flags. Floating-point values
 * pass through formatNumber, which lets the locale write the text and then trims it;
 * formatWithUnitPrefix scales the value first and appends prefix and unit afterwards.
 * formatInteger goes straight to the locale, so large integers keep all their digits.
 */
#include "base/NumberFormat.h"

#include <cmath>

namespace {

QString withoutGroupSeparators(QString text, const QLocale& locale) {
    return text.remove(locale.groupSeparator());
}

struct Prefix {
    const char* symbol;
    const char* name;
};

// The position sets the scale: 1 to 8 are rising powers of 1000, 9 to 16 falling ones.
// formatWithUnitPrefix computes the divisor from the index, so the order must not change.
const Prefix kSiPrefixes[] = {
    {"", ""},       {"k", "kilo"},  {"M", "mega"},       {"G", "giga"},
    {"T", "tera"},  {"P", "peta"},  {"E", "exa"},        {"Z", "zetta"},
    {"Y", "yotta"}, {"m", "milli"}, {"\u00B5", "micro"}, {"n", "nano"},
    {"p", "pico"},  {"f", "femto"}, {"a", "atto"},       {"z", "zepto"},
    {"y", "yocto"},
};
const Prefix kBinaryPrefixes[] = {
    {"", ""},       {"Ki", "kibi"}, {"Mi", "mebi"}, {"Gi", "gibi"}, {"Ti", "tebi"},
    {"Pi", "pebi"}, {"Ei", "exbi"}, {"Zi", "zebi"}, {"Yi", "yobi"},
};

}  // namespace

QString formatNumber(double value, int precision, unsigned flags, const QLocale& locale) {
    const bool general = flags & nfGeneral;
    // Precision counts decimals in the 'f' form but significant digits in the 'g' form.
    QString text = locale.toString(value, general ? 'g' : 'f', precision);
    // Not only for |value| >= 1000: 999.996 rounds to "1,000.00".
    if (!(flags & nfKeepGroupSeparators)) text = withoutGroupSeparators(text, locale);
    const QChar point = locale.decimalPoint();
    if ((flags & nfDropZeroFraction) && !general) {
        double integral = 0;
        // The value is tested, not its text: with two decimals 5.0 becomes "5", while 4.999 stays
        // "5.00" to show that it was rounded.
        if (std::modf(value, &integral) == 0.0) {
            const int at = text.indexOf(point);
            if (at >= 0) text.truncate(at);
        }
    }
    if ((flags & nfStripTrailingZeros) && !general) {
        const int at = text.indexOf(point);
        if (at >= 0) {
            int end = text.size();
            // One decimal is always left: "2.500" becomes "2.5" and "2.000" becomes "2.0".
            while (end > at + 2 && text.at(end - 1) == QLatin1Char('0'))
                --end;
            text.truncate(end);
        }
    }
    return text;
}

QString formatWithUnitPrefix(double value, int precision, int prefixIndex, unsigned flags,
                             const QString& suffix, const QLocale& locale) {
    const bool binary = flags & nfBinaryPrefixes;
    QString prefix;
    double divisor = 1;
    // An index outside the table leaves the divisor at 1 and the prefix empty, so the value is
    // shown unscaled with its suffix.
    if (binary && prefixIndex >= 0 && prefixIndex <= 8) {
        divisor = std::pow(1024.0, prefixIndex);
        const Prefix& p = kBinaryPrefixes[prefixIndex];
        prefix = QString::fromUtf8((flags & nfLongPrefixNames) ? p.name : p.symbol);
    } else if (!binary && prefixIndex >= 0 && prefixIndex <= 16) {
        // Index 2 divides by 1000000, so 2500000 becomes 2.5; index 9 divides by 0.001, so 0.005
        // becomes 5.
        divisor =
            prefixIndex <= 8 ? std::pow(1000.0, prefixIndex) : std::pow(1000.0, -(prefixIndex - 8));
        const Prefix& p = kSiPrefixes[prefixIndex];
        prefix = QString::fromUtf8((flags & nfLongPrefixNames) ? p.name : p.symbol);
    }
    QString text = formatNumber(value / divisor, precision, flags, locale);
    // The value is scaled even without nfShowPrefix, in which case the caller's suffix has to name
    // the scaled unit. Prefix and suffix are joined without a space, as in "2.5 MB".
    if ((flags & nfShowPrefix) && prefixIndex != 0 && !prefix.isEmpty())
        text += QLatin1Char(' ') + prefix + suffix;
    else if (!suffix.isEmpty())
        text += QLatin1Char(' ') + suffix;
    return text;
}

QString formatWithUnitPrefix(qint64 value, int precision, int prefixIndex, unsigned flags,
                             const QString& suffix, const QLocale& locale) {
    // A double holds integers exactly only up to 2^53; larger ones may be rounded before scaling.
    return formatWithUnitPrefix(static_cast<double>(value), precision, prefixIndex, flags, suffix,
                                locale);
}

QString formatWithUnitPrefix(quint64 value, int precision, int prefixIndex, unsigned flags,
                             const QString& suffix, const QLocale& locale) {
    return formatWithUnitPrefix(static_cast<double>(value), precision, prefixIndex, flags, suffix,
                                locale);
}

QString formatInteger(qint64 value, unsigned flags, const QLocale& locale) {
    const QString text = locale.toString(value);
    return (flags & nfKeepGroupSeparators) ? text : withoutGroupSeparators(text, locale);
}

QString formatInteger(quint64 value, unsigned flags, const QLocale& locale) {
    const QString text = locale.toString(value);
    return (flags & nfKeepGroupSeparators) ? text : withoutGroupSeparators(text, locale);
}

// Both counts go in through one arg call, which fills the two places in a single pass. The default
// locale supplies the group separators.
QString formatImageErrorCounts(quint64 images, quint64 errors) {
    return QStringLiteral("Images: %1; Errors: %2")
        .arg(formatInteger(images, nfKeepGroupSeparators, QLocale()),
             formatInteger(errors, nfKeepGroupSeparators, QLocale()));
}

const QLocale& systemLocale() {
    // Read once, so a later change of the system's settings is not seen, and the returned
    // reference stays valid.
    static const QLocale locale = QLocale::system();
    return locale;
}
