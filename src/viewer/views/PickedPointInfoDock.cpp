#include "views/PickedPointInfoDock.h"

#include <QHeaderView>
#include <cmath>

PickedPointInfoDock::PickedPointInfoDock(const QString& title, QWidget* parent,
                                         Qt::WindowFlags flags)
    : QDockWidget(title, parent, flags), m_table(new QTableWidget(RowCount, 2, this)) {
    m_table->horizontalHeader()->hide();
    m_table->verticalHeader()->hide();
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setHorizontalHeaderLabels({tr("Name"), tr("Value")});
    m_table->setColumnWidth(0, 150);
    const QStringList names = {tr("Horizontal Pixel Position"),
                               tr("Vertical Pixel Position"),
                               tr("X Coordinate"),
                               tr("Y Coordinate"),
                               tr("Z Coordinate"),
                               tr("Intensity"),
                               tr("Confidence"),
                               tr("Distance"),
                               tr("Mean Distance")};
    for (int r = 0; r < RowCount; ++r) {
        m_table->setRowHeight(r, 20);
        m_table->setItem(r, 0, new QTableWidgetItem(names[r]));
        auto* value = new QTableWidgetItem(QString());
        value->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        m_table->setItem(r, 1, value);
    }
    setWidget(m_table);
}

QSize PickedPointInfoDock::sizeHint() const {
    QSize hint = QDockWidget::sizeHint();
    hint.setHeight(100);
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
