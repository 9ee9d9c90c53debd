/*
 * Turns camera properties, IP configuration bits, MAC addresses and separated strings into short
 * texts. The functions keep no state, and apart from one overload of ipConfigurationText that
 * parses its bits for the other, they do not depend on each other. Input that cannot be read gives
 * an empty text rather than an error.
 */
#include "base/DeviceText.h"

#include <QStringList>

#include "minimalsdk/CDeviceInfo.h"
#include "minimalsdk/InfoOrder.h"

QString cameraDisplayName(const Lumen::CDeviceInfo* deviceInfo, unsigned flags) {
    if (!deviceInfo) return QString();
    QString name = QStringLiteral("???");
    for (const char* property : {"FriendlyName", "ModelName", "FullName"}) {
        GenICam::gcstring value;
        if (deviceInfo->GetPropertyValue(property, value)) {
            name = QString::fromUtf8(value.c_str());
            break;
        }
    }
    if (flags & kDisplayNameQuoted) name = QLatin1Char('"') + name + QLatin1Char('"');
    return name;
}

QString devicePropertyText(const Lumen::CDeviceInfo* deviceInfo, const char* propertyName) {
    if (!deviceInfo || !propertyName) return QString();
    GenICam::gcstring value;
    if (!deviceInfo->GetPropertyValue(propertyName, value)) return QString();
    return QString::fromUtf8(value.c_str());
}

bool isGigEDevice(const Lumen::CDeviceInfo* deviceInfo) {
    return deviceInfo && deviceInfo->GetDeviceClass() == Lumen::kGigEDeviceClass;
}

QString ipConfigurationText(unsigned flags, bool firstOnly) {
    static const struct {
        unsigned bit;
        const char* name;
    } kModes[] = {{1, "Static IP"}, {2, "DHCP"}, {4, "Auto IP"}};
    QStringList names;
    for (const auto& m : kModes) {
        if (!(flags & m.bit)) continue;
        // Table order decides what comes first: flags 6 give "DHCP, Auto IP", or just "DHCP" with
        // firstOnly. Bits outside the table are ignored.
        if (firstOnly) return QString::fromLatin1(m.name);
        names << QString::fromLatin1(m.name);
    }
    return names.join(QStringLiteral(", "));
}

QString ipConfigurationText(const char* flags, bool firstOnly) {
    if (!flags || !*flags) return QString();
    bool ok = false;
    const unsigned bits = QString::fromLatin1(flags).trimmed().toUInt(&ok);
    return ok ? ipConfigurationText(bits, firstOnly) : QString();
}

QString macAddressText(const QString& hexText, const QString& separator) {
    QString digits;
    for (const QChar c : hexText) {
        // A character outside Latin-1 becomes 0 here and is skipped like a separator. Lower case
        // serves the test only; the digit keeps its own case.
        const char l = c.toLower().toLatin1();
        if ((l >= '0' && l <= '9') || (l >= 'a' && l <= 'f')) digits += c;
    }
    if (digits.size() != 12) return QString();
    QString text;
    for (int i = 0; i < 12; i += 2) {
        if (i > 0) text += separator;
        text += digits.midRef(i, 2);
    }
    return text;
}

// The result is cleared before the text is read, so the two must not be the same string. For
// "a,b,c" and n = 1 the loop moves start to 2, the next separator is at 3, and the result is "b".
bool textSection(QString& result, const QString& text, int n, const QString& separator) {
    result.clear();
    if (text.isEmpty() || separator.isEmpty() || n < 0) return false;
    int start = 0;
    for (int i = 0; i < n; ++i) {
        const int at = text.indexOf(separator, start);
        if (at < 0) return false;
        start = at + separator.size();
    }
    const int end = text.indexOf(separator, start);
    result = text.mid(start, end < 0 ? -1 : end - start);
    return true;
}
