/*
 * Keeps the value in the slider and lets the spin box follow. A finished entry in the spin box is
 * snapped and passed to the slider, whose valueChanged signal leads to onSliderValueChanged, which
 * corrects the spin box and announces the value. Programmatic setters take the same path with
 * announcements muted by Quiet.
 */
#include "widgets/controls/ComboSlider.h"
#include "widgets/WidgetHelpers.h"

#include <QHBoxLayout>
#include <QStyle>
#include <QStyleOptionSpinBox>

namespace {
// Switches announcements off for the duration of a programmatic change.
class Quiet {
public:
    Quiet(bool& flag) : m_flag(flag), m_old(flag) { m_flag = false; }
    // Restores the earlier state rather than true, so nested use works and a caller's
    // enableUpdate(false) survives a setter.
    ~Quiet() { m_flag = m_old; }

private:
    bool& m_flag;
    bool m_old;
};
}  // namespace

ComboSlider::ComboSlider(QWidget* parent)
    : QWidget(parent), m_slider(new QSlider(Qt::Horizontal)), m_spinBox(new LumenQtSpinBox) {
    auto* layout = new QHBoxLayout;
    layout->setContentsMargins(0, 1, 0, 1);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHorizontalStretch(10);
    m_slider->setSizePolicy(policy);
    m_editBoxWidth = twelveDigitSpinBoxWidth(this, m_spinBox);
    m_spinBox->setMinimumWidth(m_editBoxWidth);
    m_spinBox->setSizePolicy(QSizePolicy::Fixed, m_spinBox->sizePolicy().verticalPolicy());
    layout->addWidget(m_spinBox);
    layout->addWidget(m_slider);
    layout->addSpacing(4);
    // Gives both controls, created without a parent, to this widget, which then deletes them.
    setLayout(layout);
    connect(m_slider, &QSlider::valueChanged, this, &ComboSlider::onSliderValueChanged);
    // Follows the end of editing, so the numbers passed through while typing do not move the
    // slider.
    connect(m_spinBox, &QSpinBox::editingFinished, this, &ComboSlider::onComboBoxEditingFinished);
    updateToolTip();
}

// With range 3..20 and step 5, 17 gives 17 - 14 % 5 = 13, and 25 is first clamped to 20, then
// lowered to 18. A maximum off the grid is therefore never returned.
int ComboSlider::ruledValue(int value) const {
    const qint64 v = qBound<qint64>(m_slider->minimum(), value, m_slider->maximum());
    const qint64 step = m_spinBox->singleStep();
    // A step of 0 means no grid, and it would also divide by zero below.
    if (step == 0) return static_cast<int>(v);
    // In 64 bits: the distance from the minimum can exceed the int range.
    return static_cast<int>(v - (v - m_spinBox->minimum()) % step);
}

void ComboSlider::onComboBoxEditingFinished() {
    const int v = m_spinBox->value();
    const int r = ruledValue(v);
    // The slider cannot be relied on for this: with range 3..20, step 5 and the slider at 13,
    // typing 15 gives 13 again, the slider emits nothing, and the 15 would stay on display.
    if (r != v) m_spinBox->setValue(r);
    m_slider->setValue(r);
}

void ComboSlider::onSliderValueChanged(int v) {
    const int r = ruledValue(v);
    if (m_spinBox->value() != r) m_spinBox->setValue(r);
    // Setting the snapped value calls this slot again, this time with v equal to r, so the
    // announcement comes once, from the inner call. A value on the grid maps to itself, which ends
    // the recursion.
    if (v != r)
        m_slider->setValue(r);
    else if (m_updateEnabled)
        emit valueChanged(v);
}

void ComboSlider::setValue(int v) {
    Quiet q(m_updateEnabled);
    m_slider->setValue(ruledValue(v));
}

void ComboSlider::setMinimum(int min) {
    {
        Quiet q(m_updateEnabled);
        m_slider->setMinimum(min);
        m_spinBox->setMinimum(min);
    }
    // Reports the range read back from the spin box, because Qt moves the other limit when a new
    // minimum lies above the maximum.
    emit rangeChanged(m_spinBox->minimum(), m_spinBox->maximum());
    updateToolTip();
}

void ComboSlider::setMaximum(int max) {
    {
        Quiet q(m_updateEnabled);
        m_slider->setMaximum(max);
        m_spinBox->setMaximum(max);
    }
    emit rangeChanged(m_spinBox->minimum(), m_spinBox->maximum());
    updateToolTip();
}

void ComboSlider::setRange(int min, int max) {
    {
        Quiet q(m_updateEnabled);
        m_slider->setRange(min, max);
        m_spinBox->setRange(min, max);
    }
    emit rangeChanged(min, max);
    updateToolTip();
}

void ComboSlider::setRangeAndStep(int min, int max, int step) {
    {
        Quiet q(m_updateEnabled);
        // The spin box is set up first because ruledValue takes the step and the grid's origin
        // from it, and the slider's setRange may move its value and run onSliderValueChanged at
        // once.
        m_spinBox->setSingleStep(step);
        m_spinBox->setRange(min, max);
        m_slider->setSingleStep(step);
        m_slider->setRange(min, max);
    }
    emit rangeChanged(min, max);
    updateToolTip();
}

// The current value is not snapped again here; the new grid applies from the next change.
void ComboSlider::setSingleStep(int step) {
    m_slider->setSingleStep(step);
    m_spinBox->setSingleStep(step);
    updateToolTip();
}

void ComboSlider::setPageStep(int step) {
    m_slider->setPageStep(step);
    m_spinBox->setPageStepValue(step);
    updateToolTip();
}

void ComboSlider::setEditBoxWidth(int width) {
    m_editBoxWidth = width;
    m_spinBox->setMinimumWidth(width);
}

void ComboSlider::updateToolTip() {
    if (m_spinBox->singleStep() == 1)
        setToolTip(
            QStringLiteral("Range: %1..%2").arg(m_spinBox->minimum()).arg(m_spinBox->maximum()));
    else
        setToolTip(QStringLiteral("Range: %1..%2 (Increment: %3)")
                       .arg(m_spinBox->minimum())
                       .arg(m_spinBox->maximum())
                       .arg(m_spinBox->singleStep()));
}
