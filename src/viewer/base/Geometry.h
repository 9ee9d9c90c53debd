#pragma once
// A widget's position and size in the settings: "pos" (or "pos_r", relative to another
// widget) and "size", in whatever group is open.
#include <QSettings>
#include <QString>
#include <QWidget>

// Resizes the widget to the stored size at once; moves it only when the stored frame (less a
// small margin) lies on a screen. False when nothing was stored or the place is off-screen.
bool restoreGeometry(QSettings* settings, QWidget* widget, QWidget* relativeTo);
bool saveGeometry(QSettings* settings, QWidget* widget, QWidget* relativeTo);
// The same in the group `group` of the application's settings; false for an empty group.
bool restoreGeometry(const QString& group, QWidget* widget, QWidget* relativeTo);
bool saveGeometry(const QString& group, QWidget* widget, QWidget* relativeTo);
