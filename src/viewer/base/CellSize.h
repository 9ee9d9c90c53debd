#pragma once
// The room a cell of an item view needs to show a text whole, worked out by the view's style
// and font before any row exists, so that columns can be sized for what they will show.
#include <QAbstractItemView>
#include <QSize>
#include <QString>

// The size of a cell of `view` showing `text` and, when `decoration` is valid, an icon of that
// size beside it (text margins, the icon's spacing and the grid line included).
[[nodiscard]] QSize itemViewCellSize(const QAbstractItemView* view, const QString& text,
                                     QSize decoration = QSize());

// The widest decimal digit of the view's font repeated through `pattern`: every '0' of the
// pattern becomes that digit, so a number or time of that shape never needs more room.
[[nodiscard]] QString widestDigits(const QAbstractItemView* view, QString pattern);
