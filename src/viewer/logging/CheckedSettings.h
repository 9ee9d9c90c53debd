#pragma once
// Values read back from the user's settings, checked before use: the settings file is the
// user's to edit, so a value that is not a number, or lies out of its range, or is refused by
// its check, falls back to its default. The caller tells the user once with warn(): a warning
// in the message log that names the key, the value and the default.
#include <QSettings>
#include <QString>
#include <functional>

namespace CheckedSettings {

// `key` of the settings' current group as an integer in [minimum, maximum]; the default when
// it is absent (no warning) or not such a number (`warning` then says so).
[[nodiscard]] int readInt(const QSettings& settings, const QString& key, int defaultValue,
                          int minimum, int maximum, QString& warning);
// `key` as text that `accept` takes; the default otherwise, as readInt.
[[nodiscard]] QString readText(const QSettings& settings, const QString& key,
                               const QString& defaultValue,
                               const std::function<bool(const QString&)>& accept, QString& warning);
// Logs a non-empty warning of the reads above as one message-log warning.
void warn(const QString& context, const QString& warning);

}  // namespace CheckedSettings
