/*
 * Replaces unwanted characters one for one, so the length stays the same: "a/b:c" becomes "a_b_c",
 * ".." becomes "__", and an empty text stays empty.
 */
#include "app/SafeFileName.h"

QString safeFileNamePart(const QString& text) {
    static const QString forbidden = QStringLiteral("/\\:*?\"<>|");
    QString safe;
    safe.reserve(text.size());
    for (const QChar c : text)
        safe += (c.unicode() < 0x20 || c.unicode() == 0x7f || forbidden.contains(c))
                    ? QLatin1Char('_')
                    : c;
    bool onlyDots = !safe.isEmpty();
    for (const QChar c : safe)
        onlyDots = onlyDots && c == QLatin1Char('.');
    return onlyDots ? QString(safe.size(), QLatin1Char('_')) : safe;
}
