/*
 * Declares a widget that keeps one setting in two child controls, the integer side in the QSlider
 * and the float side in the spin box. The readers fetch the integer value and limits from the
 * slider and the float value and decimals from the spin box, while the float limits, the increment
 * and the edit box width are held in members of the widget. Those members and the children are
 * separate stores, so an override of a setter has to keep them in step.
 */
#pragma once
// A float spin box with an integer slider: the spin box shows and edits the float, the slider
// works in the domain of an integer behind it (steps of `intIncrement`).
#include <QSlider>
#include <QWidget>

#include "widgets/controls/LumenQtDoubleSpinBox.h"
#include "widgets/controls/SpinBoxEventCatcher.h"

class DoubleComboSlider : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int intValue READ intValue WRITE setIntValue)
    Q_PROPERTY(double minimum READ minimum WRITE setMinimum)
    Q_PROPERTY(int intMinimum READ intMinimum WRITE setIntMinimum)
    Q_PROPERTY(double maximum READ maximum WRITE setMaximum)
    Q_PROPERTY(int intMaximum READ intMaximum WRITE setIntMaximum)
    Q_PROPERTY(int decimals READ decimals WRITE setDecimals)
    Q_PROPERTY(int intIncrement READ intIncrement WRITE setIntIncrement)
    Q_PROPERTY(int editBoxWidth READ editBoxWidth WRITE setEditBoxWidth)
    Q_PROPERTY(double value READ value WRITE setValue)
public:
    explicit DoubleComboSlider(QWidget* parent = nullptr);

    [[nodiscard]] int intValue() const { return m_slider->value(); }
    [[nodiscard]] double minimum() const { return m_minimum; }
    [[nodiscard]] int intMinimum() const { return m_slider->minimum(); }
    [[nodiscard]] double maximum() const { return m_maximum; }
    [[nodiscard]] int intMaximum() const { return m_slider->maximum(); }
    [[nodiscard]] int decimals() const { return m_spinBox->decimals(); }
    [[nodiscard]] int intIncrement() const { return m_intIncrement; }
    [[nodiscard]] int editBoxWidth() const { return m_editBoxWidth; }
    [[nodiscard]] double value() const { return m_spinBox->value(); }
    void setEditBoxWidth(int width);
    [[nodiscard]] QSlider* slider() const { return m_slider; }
    [[nodiscard]] LumenQtDoubleSpinBox* spinBox() const { return m_spinBox; }
    // v on the slider's increment grid (loses the remainder of its distance from the
    // minimum), computed in 64 bits.
    [[nodiscard]] int snapped(int v) const;

signals:
    void rangeChanged(int min, int max);

public slots:
    virtual void setValue(double value);
    virtual void setIntValue(int value);
    virtual void setMinimum(double min);
    virtual void setIntMinimum(int min);
    virtual void setMaximum(double max);
    virtual void setIntMaximum(int max);
    virtual void setDecimals(int decimals);
    virtual void setRange(double min, double max);
    virtual void setIntRange(int min, int max);
    // Stores the step and does nothing else; the page step and the current value stay as they are.
    virtual void setIntIncrement(int intIncrement) { m_intIncrement = intIncrement; }
    virtual void setPageStep();
    // The types of the limits choose the overload: two ints pick this one, two doubles the one
    // below. One int with one double is ambiguous and does not compile.
    virtual void setRangeStepAndIncrement(int minIntRangeLimit, int maxIntRangeLimit,
                                          int intIncrement);
    virtual void setRangeStepAndIncrement(double minRangeLimit, double maxRangeLimit,
                                          int intIncrement);
    // Takes the limits in both domains but the start value only as an int, so a float passed here
    // loses its fraction.
    virtual void initControls(double minRangeLimit, double maxRangeLimit, int value,
                              int minIntRangeLimit, int maxIntRangeLimit, int intIncrement);
    void onSpinBoxStepTriggered(int steps);
    void onSpinBoxFocusEventTriggered(bool focused);
    void enableUpdate(bool enable) { m_updateEnabled = enable; }

protected:
    virtual void updateToolTip();
    [[nodiscard]] bool passRefresh();

    // The three pointers have no default here, and the inline readers above use the first two
    // unchecked, so the constructor has to set them before a reader runs.
    QSlider* m_slider;
    LumenQtDoubleSpinBox* m_spinBox;
    SpinBoxEventCatcher* m_catcher;
    int m_editBoxWidth = 0;
    // Stays 0 until an increment is set, so a calculation that divides by it has to deal with 0
    // first.
    int m_intIncrement = 0;
    double m_minimum = 0.0;
    double m_maximum = 0.0;
    bool m_hasFocus = false;
    bool m_updateEnabled = false;
};
