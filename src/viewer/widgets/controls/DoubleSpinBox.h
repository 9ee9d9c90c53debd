/*
 * Declares a widget around a single spin box that keeps the increment, the range limits and the
 * edit box width itself and leaves the decimals to the spin box. Two flags form a gate for
 * refreshes: the focus slot sets both, enableUpdate can open the gate by hand, and passRefresh
 * uses up that opening while the focus lasts.
 */
#pragma once
// One float spin box with increment, range, page step and a range tool tip. Refreshes from
// the node are held back while the spin box has the focus (`m_updateEnabled`).
#include <QWidget>
#include <limits>

#include "GenApi/Types.h"
#include "widgets/controls/LumenQtDoubleSpinBox.h"
#include "widgets/controls/SpinBoxEventCatcher.h"

class DoubleSpinBox : public QWidget {
    Q_OBJECT
    Q_PROPERTY(double minimum READ minimum WRITE setMinimum)
    Q_PROPERTY(double maximum READ maximum WRITE setMaximum)
    Q_PROPERTY(int decimals READ decimals WRITE setDecimals)
    Q_PROPERTY(double increment READ increment WRITE setIncrement)
    Q_PROPERTY(int editBoxWidth READ editBoxWidth WRITE setEditBoxWidth)
public:
    DoubleSpinBox(QWidget* parent, GenApi::ERepresentation representation);

    [[nodiscard]] double minimum() const { return m_minimum; }
    [[nodiscard]] double maximum() const { return m_maximum; }
    [[nodiscard]] int decimals() const { return m_spinBox->decimals(); }
    [[nodiscard]] double increment() const { return m_increment; }
    [[nodiscard]] int editBoxWidth() const { return m_editBoxWidth; }
    // Only stores the number; no layout or spin box width changes here.
    void setEditBoxWidth(int width) { m_editBoxWidth = width; }
    [[nodiscard]] LumenQtDoubleSpinBox* spinBox() const { return m_spinBox; }

public slots:
    virtual void setValue(double value);
    virtual void setMinimum(double min);
    virtual void setMaximum(double max);
    virtual void setDecimals(int decimals);
    virtual void setIncrement(double increment);
    virtual void setRange(double min, double max);
    virtual void setPageStep();
    virtual void setRangeStepAndIncrement(double minRangeLimit, double maxRangeLimit,
                                          double increment);
    virtual void initControls(double minRangeLimit, double maxRangeLimit, double value,
                              double increment);
    void onSpinBoxFocusEventTriggered(bool focused);
    void enableUpdate(bool enable) { m_updateEnabled = enable; }

protected:
    virtual void updateToolTip();
    // The refresh gate: false when a refresh is to be skipped.
    [[nodiscard]] bool passRefresh();

    LumenQtDoubleSpinBox* m_spinBox;
    // Made as a child of this widget by the constructor, so Qt deletes it along with the widget.
    SpinBoxEventCatcher* m_catcher;
    // With 0, setRangeStepAndIncrement takes the step buttons away.
    double m_increment = 0.0;
    // Matches the range the constructor gives the spin box, the whole span of finite doubles.
    double m_minimum = std::numeric_limits<double>::lowest();
    double m_maximum = std::numeric_limits<double>::max();
    int m_editBoxWidth = 0;
    // Starting false does not block the first refreshes, since passRefresh looks at this flag only
    // while the box has focus.
    bool m_updateEnabled = false;
    bool m_hasFocus = false;
};
