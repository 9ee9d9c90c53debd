#pragma once
// A spin box and a slider that keep each other in step and snap values to the increment
// grid (minimum + k x increment, at or below the value, within the range). Only the user's
// changes are announced with valueChanged.
#include <QSlider>
#include <QWidget>

#include "widgets/controls/LumenQtSpinBox.h"

class ComboSlider : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int value READ value WRITE setValue)
    Q_PROPERTY(int minimum READ minimum WRITE setMinimum)
    Q_PROPERTY(int maximum READ maximum WRITE setMaximum)
    Q_PROPERTY(int singleStep READ singleStep WRITE setSingleStep)
    Q_PROPERTY(int pageStep READ pageStep WRITE setPageStep)
    Q_PROPERTY(int editBoxWidth READ editBoxWidth WRITE setEditBoxWidth)
public:
    explicit ComboSlider(QWidget* parent = nullptr);

    [[nodiscard]] int value() const { return m_slider->value(); }
    [[nodiscard]] int minimum() const { return m_slider->minimum(); }
    [[nodiscard]] int maximum() const { return m_slider->maximum(); }
    [[nodiscard]] int singleStep() const { return m_slider->singleStep(); }
    [[nodiscard]] int pageStep() const { return m_slider->pageStep(); }
    [[nodiscard]] int editBoxWidth() const { return m_editBoxWidth; }
    [[nodiscard]] QSlider* slider() const { return m_slider; }
    [[nodiscard]] LumenQtSpinBox* spinBox() const { return m_spinBox; }
    // The value rule: clamped to the range, then down to the increment grid.
    [[nodiscard]] int ruledValue(int value) const;

signals:
    void valueChanged(int value);
    void rangeChanged(int min, int max);

public slots:
    virtual void setValue(int value);
    virtual void setMinimum(int min);
    virtual void setMaximum(int max);
    virtual void setRange(int min, int max);
    virtual void setRangeAndStep(int min, int max, int singleStep);
    virtual void setSingleStep(int step);
    virtual void setPageStep(int step);
    void setEditBoxWidth(int width);
    void enableUpdate(bool enable) { m_updateEnabled = enable; }

protected slots:
    void onComboBoxEditingFinished();
    void onSliderValueChanged(int value);

protected:
    virtual void updateToolTip();

private:
    QSlider* m_slider;
    LumenQtSpinBox* m_spinBox;
    int m_editBoxWidth = 0;
    bool m_updateEnabled = true;
};
