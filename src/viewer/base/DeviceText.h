#pragma once
// Texts about cameras and addresses for labels and lists.
#include <QString>

namespace Lumen {
class CDeviceInfo;
}

// Flags of cameraDisplayName.
inline constexpr unsigned kDisplayNameQuoted = 2;

// The first available of "FriendlyName", "ModelName", "FullName", else "???"; empty for null.
[[nodiscard]] QString cameraDisplayName(const Lumen::CDeviceInfo* deviceInfo, unsigned flags);
// The named property, empty when absent or when an argument is null.
[[nodiscard]] QString devicePropertyText(const Lumen::CDeviceInfo* deviceInfo,
                                         const char* propertyName);
[[nodiscard]] bool isGigEDevice(const Lumen::CDeviceInfo* deviceInfo);

// Names of the IP configuration bits 1 "Static IP", 2 "DHCP", 4 "Auto IP", joined by ", ";
// with firstOnly only the first name present.
[[nodiscard]] QString ipConfigurationText(unsigned flags, bool firstOnly);
// The bit set as decimal text; empty for a null, empty or non-numeric text.
[[nodiscard]] QString ipConfigurationText(const char* flags, bool firstOnly);

// "00-30-53-0a-1b-2c" from a text holding exactly 12 hexadecimal digits (anything else in it
// is skipped); empty otherwise.
[[nodiscard]] QString macAddressText(const QString& hexText,
                                     const QString& separator = QStringLiteral("-"));

// Field `n` (from 0) of `text` between separators, the last reaching to the end. False with an
// empty result when text or separator is empty or there are fewer fields.
bool textSection(QString& result, const QString& text, int n, const QString& separator);
