/*
 * Sizes cells without a model by filling in a style option by hand, much as a delegate would for a
 * real index, and asking the view's style for the size of its contents.
 */
#include "base/CellSize.h"

#include <QFontMetrics>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTableView>

QSize itemViewCellSize(const QAbstractItemView* view, const QString& text, QSize decoration) {
    QStyleOptionViewItem option;
    option.initFrom(view);
    option.widget = view;
    option.font = view->font();
    option.fontMetrics = QFontMetrics(view->font());
    option.text = text;
    option.features = QStyleOptionViewItem::HasDisplay;
    option.displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
    option.textElideMode = Qt::ElideNone;
    if (decoration.isValid()) {
        option.features |= QStyleOptionViewItem::HasDecoration;
        option.decorationSize = decoration;
        option.decorationPosition = QStyleOptionViewItem::Left;
    }
    QSize size = view->style()->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), view);
    // The grid line takes one pixel of the cell in each direction, on top of what the style asks
    // for.
    if (const auto* table = qobject_cast<const QTableView*>(view); table && table->showGrid())
        size += QSize(1, 1);
    return size;
}

QString widestDigits(const QAbstractItemView* view, QString pattern) {
    const QFontMetrics metrics(view->font());
    QChar widest = QLatin1Char('0');
    // Only a strictly greater advance replaces the current digit, so a font with equally wide
    // digits returns the pattern unchanged.
    for (char digit = '1'; digit <= '9'; ++digit)
        if (metrics.horizontalAdvance(QLatin1Char(digit)) > metrics.horizontalAdvance(widest))
            widest = QLatin1Char(digit);
    return pattern.replace(QLatin1Char('0'), widest);
}
