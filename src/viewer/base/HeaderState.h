#pragma once
// A header view's layout in the settings: keys "headerver" (the caller's layout version) and
// "header" (the view's saved state) in whatever group is open.
#include <QHeaderView>
#include <QSettings>
#include <QString>

// False when an argument is missing, "header" is absent or "headerver" (default 0) differs
// from `version`; the header view is then left as it is.
bool restoreHeaderState(QSettings* settings, int version, QHeaderView* header);
bool saveHeaderState(QSettings* settings, int version, QHeaderView* header);
// The same in the group `group` of the application's settings; false for an empty group.
bool restoreHeaderState(const QString& group, int version, QHeaderView* header);
bool saveHeaderState(const QString& group, int version, QHeaderView* header);
