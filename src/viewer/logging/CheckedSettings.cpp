/*
 * Reads single settings and replaces unusable ones by the caller's default. The readers only fill
 * in a warning text, empty when the value was absent or accepted, and leave the logging to warn(),
 * so a caller can pass the text on unconditionally.
 */
#include "logging/CheckedSettings.h"

#include <QCoreApplication>

#include "logging/LogSources.h"
#include "logging/LogWindow.h"

namespace CheckedSettings {

namespace {

// A value of any length may stand in the file: the warning shows its start.
constexpr int kShownValueLength = 80;

QString fallbackText(const QSettings& settings, const QString& key, const QString& value,
                     const QString& defaultValue) {
    const QString name = settings.group().isEmpty() ? key : settings.group() + '/' + key;
    const QString shown = value.size() > kShownValueLength
                              ? value.left(kShownValueLength) + QStringLiteral("...")
                              : value;
    // The arg() call with three strings fills all places in one pass, so a "%1" inside the user's
    // value stays as it is.
    return QCoreApplication::translate(
               "CheckedSettings",
               "The setting %1 holds \"%2\", which is not a valid value; %3 is used instead.")
        .arg(name, shown, defaultValue);
}

}  // namespace

int readInt(const QSettings& settings, const QString& key, int defaultValue, int minimum,
            int maximum, QString& warning) {
    warning.clear();
    const QVariant stored = settings.value(key);
    if (!stored.isValid()) return defaultValue;
    bool ok = false;
    // Read as 64 bits so that a number too large for int fails the range check instead of
    // wrapping: 4294967297 is refused, not taken as 1.
    const qlonglong value = stored.toLongLong(&ok);
    if (ok && value >= minimum && value <= maximum) return static_cast<int>(value);
    warning = fallbackText(settings, key, stored.toString(), QString::number(defaultValue));
    return defaultValue;
}

QString readText(const QSettings& settings, const QString& key, const QString& defaultValue,
                 const std::function<bool(const QString&)>& accept, QString& warning) {
    warning.clear();
    const QVariant stored = settings.value(key);
    if (!stored.isValid()) return defaultValue;
    const QString value = stored.toString();
    // accept must hold a function: calling an empty std::function throws.
    if (accept(value)) return value;
    warning =
        fallbackText(settings, key, value, QLatin1Char('"') + defaultValue + QLatin1Char('"'));
    return defaultValue;
}

void warn(const QString& context, const QString& warning) {
    if (!warning.isEmpty())
        LogWindow::log(LumenViewer::Warning, logSourceApplication, context, warning);
}

}  // namespace CheckedSettings
