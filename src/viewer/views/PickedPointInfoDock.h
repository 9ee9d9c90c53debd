#pragma once
// The "Pixel Information" dock: the values of the picked pixel as a table of names and
// values. A value that is not a finite number shows as "N/A".
#include <QDockWidget>
#include <QTableWidget>

#include "views/PickedPointInfo.h"

class PickedPointInfoDock : public QDockWidget {
    Q_OBJECT
public:
    enum Row {
        HorizontalPosition,
        VerticalPosition,
        X,
        Y,
        Z,
        Intensity,
        Confidence,
        Distance,
        MeanDistance,
        RowCount
    };

    explicit PickedPointInfoDock(const QString& title, QWidget* parent = nullptr,
                                 Qt::WindowFlags flags = Qt::WindowFlags());

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QString value(Row row) const;
    [[nodiscard]] QTableWidget* table() const { return m_table; }
    // Millimetres truncated toward zero, or "N/A".
    [[nodiscard]] static QString millimetres(float value);

public slots:
    void setPickedPointInfo(PickedPointInfo pickedPointInfo);
    void clearPickedPoint();

private:
    void setValue(Row row, const QString& text);

    QTableWidget* m_table;
};
