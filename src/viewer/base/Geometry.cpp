/*
 * Keeps a widget's place and size in QSettings. The overloads taking a group open the
 * application's settings, enter the group and call the overloads taking a settings pointer, which
 * do the work. Absolute and relative positions have separate keys, so a place saved with
 * relativeTo can only be restored with one.
 */
#include "base/Geometry.h"

#include <QGuiApplication>
#include <QRect>
#include <QScreen>

bool restoreGeometry(QSettings* settings, QWidget* widget, QWidget* relativeTo) {
    if (!settings || !widget) return false;
    QPoint pos;
    if (relativeTo) {
        // Returning here skips the size as well: without a stored position nothing is applied.
        if (!settings->contains(QStringLiteral("pos_r"))) return false;
        pos = relativeTo->pos() + settings->value(QStringLiteral("pos_r")).toPoint();
    } else {
        if (!settings->contains(QStringLiteral("pos"))) return false;
        pos = settings->value(QStringLiteral("pos")).toPoint();
    }
    QSize size = widget->size();
    if (settings->contains(QStringLiteral("size"))) {
        size = settings->value(QStringLiteral("size")).toSize();
        widget->resize(size);
    }
    // The title bar and a little of the frame must be reachable on some screen.
    const QRect frame = QRect(pos, size).adjusted(8, 16, -8, -8);
    // A widget up to 16 pixels wide or 24 high has nothing left after the margins; it keeps its
    // new size but is not moved.
    if (!frame.isValid()) return false;
    for (const QScreen* screen : QGuiApplication::screens()) {
        if (screen->availableGeometry().intersects(frame)) {
            widget->move(pos);
            return true;
        }
    }
    return false;
}

bool saveGeometry(QSettings* settings, QWidget* widget, QWidget* relativeTo) {
    if (!settings || !widget) return false;
    // With the other widget at (100, 50) and this one at (130, 90), (30, 40) is stored, so the
    // pair keeps its arrangement wherever the other widget is next time.
    if (relativeTo)
        settings->setValue(QStringLiteral("pos_r"), widget->pos() - relativeTo->pos());
    else
        settings->setValue(QStringLiteral("pos"), widget->pos());
    settings->setValue(QStringLiteral("size"), widget->size());
    return true;
}

bool restoreGeometry(const QString& group, QWidget* widget, QWidget* relativeTo) {
    if (group.isEmpty() || !widget) return false;
    QSettings settings;
    settings.beginGroup(group);
    const bool done = restoreGeometry(&settings, widget, relativeTo);
    settings.endGroup();
    return done;
}

bool saveGeometry(const QString& group, QWidget* widget, QWidget* relativeTo) {
    if (group.isEmpty() || !widget) return false;
    QSettings settings;
    settings.beginGroup(group);
    const bool done = saveGeometry(&settings, widget, relativeTo);
    settings.endGroup();
    return done;
}
