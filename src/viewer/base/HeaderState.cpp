/*
 * Stores a header view's layout with a version number and applies it again only under the same
 * number, so a caller that changes its columns can raise the number to have old layouts ignored.
 */
#include "base/HeaderState.h"

bool restoreHeaderState(QSettings* settings, int version, QHeaderView* header) {
    if (!settings || !header) return false;
    if (!settings->contains(QStringLiteral("header"))) return false;
    // A layout stored without a version reads as 0 and matches only version 0.
    if (settings->value(QStringLiteral("headerver"), 0).toInt() != version) return false;
    header->restoreState(settings->value(QStringLiteral("header")).toByteArray());
    return true;
}

bool saveHeaderState(QSettings* settings, int version, QHeaderView* header) {
    if (!settings || !header) return false;
    settings->setValue(QStringLiteral("headerver"), version);
    settings->setValue(QStringLiteral("header"), header->saveState());
    return true;
}

bool restoreHeaderState(const QString& group, int version, QHeaderView* header) {
    if (group.isEmpty() || !header) return false;
    QSettings settings;
    // No endGroup is needed, as the settings object is destroyed on return.
    settings.beginGroup(group);
    return restoreHeaderState(&settings, version, header);
}

bool saveHeaderState(const QString& group, int version, QHeaderView* header) {
    if (group.isEmpty() || !header) return false;
    QSettings settings;
    settings.beginGroup(group);
    return saveHeaderState(&settings, version, header);
}
