/*
 * Writes seven numbered favourite entries and four values that describe them to the application's
 * settings. A group that already holds a version value makes it return before anything is written.
 */
#include "app/DefaultFavorites.h"

#include <QSettings>
#include <QStringList>

#include "app/ApplicationInfo.h"

void writeDefaultFavorites() {
    QSettings settings;
    if (settings.contains(ApplicationInfo::favoritesGroup + QStringLiteral("/Version"))) return;
    static const QStringList entries = {
        QStringLiteral("DeviceCalibOffset*Calibration Range Offset*Device"),
        QStringLiteral("ProcessingMode*Processing Mode*Device"),
        QStringLiteral("DepthMin*Minimum Depth*Device"),
        QStringLiteral("DepthMax*Maximum Depth*Device"),
        QStringLiteral("ExposureAuto*Exposure Auto*Device"),
        QStringLiteral("ExposureTimeSelector*Exposure Time Selector*Device"),
        QStringLiteral("ExposureTime*Exposure Time*Device"),
    };
    settings.beginGroup(ApplicationInfo::favoritesGroup);
    for (int i = 0; i < entries.size(); ++i)
        settings.setValue(QString::number(i), entries[i]);
    // Has to match the numbered keys: seven entries give the keys 0 to 6 and a count of 7.
    settings.setValue(QStringLiteral("NumberOfEntries"), static_cast<int>(entries.size()));
    // The key tested at the top: once stored, later starts leave the group alone.
    settings.setValue(QStringLiteral("Version"), 3);
    settings.setValue(QStringLiteral("ViewAll"), 1);
    settings.setValue(QStringLiteral("Expanded"), 1);
}
