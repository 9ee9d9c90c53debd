#include "views/PickedPointInfoDock.h"

#include <QHeaderView>
#include <algorithm>
#include <cmath>

#include "base/CellSize.h"

PickedPointInfoDock::PickedPointInfoDock(const QString& title, QWidget* parent,
                                         Qt::WindowFlags flags)
    : QDockWidget(title, parent, flags), m_table(new QTableWidget(RowCount, 2, this)) {
    m_table->horizontalHeader()->hide();
    m_table->verticalHeader()->hide();
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setHorizontalHeaderLabels({tr("Name"), tr("Value")});
    const QStringList names = {tr("Horizontal Pixel Position"),
                               tr("Vertical Pixel Position"),
                               tr("X Coordinate"),
                               tr("Y Coordinate"),
                               tr("Z Coordinate"),
                               tr("Intensity"),
                               tr("Confidence"),
                               tr("Distance"),
                               tr("Mean Distance")};
    // Every name shows whole and every row without scrolling: the columns and rows are at
    // least as large as the font needs, the table never smaller than all its rows.
    int nameWidth = 150;
    int rowHeight = 20;
    for (int r = 0; r < RowCount; ++r) {
        const QSize name = itemViewCellSize(m_table, names[r]);
        nameWidth = std::max(nameWidth, name.width());
        rowHeight = std::max(rowHeight, name.height());
    }
    const QSize value =
        itemViewCellSize(m_table, widestDigits(m_table, QStringLiteral("-00000 mm")));
    // The value column takes what room is left, never less than a value needs.
    m_table->horizontalHeader()->setDefaultSectionSize(value.width());
    m_table->setColumnWidth(0, nameWidth);
    m_table->horizontalHeader()->setStretchLastSection(true);
    for (int r = 0; r < RowCount; ++r) {
        m_table->setRowHeight(r, rowHeight);
        m_table->setItem(r, 0, new QTableWidgetItem(names[r]));
        auto* valueItem = new QTableWidgetItem(QString());
        valueItem->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        m_table->setItem(r, 1, valueItem);
    }
    // The rows as the header made them: it keeps a row no lower than its smallest section.
    const int frame = 2 * m_table->frameWidth();
    m_table->setMinimumSize(nameWidth + value.width() + frame,
                            m_table->verticalHeader()->length() + frame);
    setWidget(m_table);
}

QSize PickedPointInfoDock::sizeHint() const {
    // Just the rows, below the title bar: the feature tree above takes the rest.
    QSize hint = QDockWidget::sizeHint();
    hint.setHeight(minimumSizeHint().height());
    return hint;
}

QString PickedPointInfoDock::value(Row row) const {
    return m_table->item(row, 1)->text();
}

void PickedPointInfoDock::setValue(Row row, const QString& text) {
    m_table->item(row, 1)->setText(text);
}

QString PickedPointInfoDock::millimetres(float value) {
    if (!std::isfinite(value)) return QStringLiteral("N/A");
    double whole = std::trunc(static_cast<double>(value));
    if (whole == 0.0) whole = 0.0;  // no "-0"
    return QString::number(whole, 'f', 0) + QStringLiteral(" mm");
}

void PickedPointInfoDock::setPickedPointInfo(PickedPointInfo info) {
    if (info.column() == -1 || info.row() == -1) return;
    const PickedPointCoordinates p = info.point();
    setValue(HorizontalPosition, QString::number(info.column()) + QStringLiteral(" px"));
    setValue(VerticalPosition, QString::number(info.row()) + QStringLiteral(" px"));
    setValue(X, millimetres(p.x));
    setValue(Y, millimetres(p.y));
    setValue(Z, millimetres(p.z));
    setValue(Intensity, QString::number(info.intensity()) + QStringLiteral(" DN"));
    setValue(Confidence, QString::number(info.confidence()) + QStringLiteral(" DN"));
    setValue(Distance, millimetres(info.distance()));
    setValue(MeanDistance, millimetres(info.meanDistance()));
}

void PickedPointInfoDock::clearPickedPoint() {
    for (int r = 0; r < RowCount; ++r)
        setValue(static_cast<Row>(r), QString());
}
