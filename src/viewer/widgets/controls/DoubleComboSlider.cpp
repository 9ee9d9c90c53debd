/*
 * Pairs a spin box for the floating-point value with a slider for an integer position. Nothing
 * here computes one from the other: the double setters change the spin box and the int setters the
 * slider, so the caller has to keep them matched. Steps made in the spin box move the slider, and
 * passRefresh tells whether a refresh may go ahead while the user is in the spin box.
 */
#include "widgets/controls/DoubleComboSlider.h"

#include <QHBoxLayout>
#include <QStyle>
#include <QStyleOptionSpinBox>
#include <climits>

#include "base/NumberFormat.h"
#include "widgets/editors/IntSliderEditor.h"
#include "widgets/WidgetHelpers.h"

DoubleComboSlider::DoubleComboSlider(QWidget* parent)
    : QWidget(parent),
      m_slider(new QSlider(Qt::Horizontal)),
      m_spinBox(new LumenQtDoubleSpinBox),
      m_catcher(new SpinBoxEventCatcher(this)) {
    auto* layout = new QHBoxLayout;
    layout->setContentsMargins(0, 1, 0, 1);
    m_spinBox->setAccelerated(true);
    m_spinBox->installEventFilter(m_catcher);
    // Starts with the full int range, so a position set before the real limits is not cut to
    // QSlider's default 0..99.
    m_slider->setRange(INT_MIN, INT_MAX);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHorizontalStretch(10);
    m_slider->setSizePolicy(policy);
    m_spinBox->setMinimumWidth(twelveDigitSpinBoxWidth(this, m_spinBox));
    m_spinBox->setSizePolicy(QSizePolicy::Fixed, m_spinBox->sizePolicy().verticalPolicy());
    layout->addWidget(m_spinBox);
    layout->addWidget(m_slider);
    layout->addSpacing(4);
    setLayout(layout);
    connect(m_spinBox, &LumenQtDoubleSpinBox::stepTriggered, this,
            &DoubleComboSlider::onSpinBoxStepTriggered);
    connect(m_catcher, &SpinBoxEventCatcher::focusEvent, this,
            &DoubleComboSlider::onSpinBoxFocusEventTriggered);
}

void DoubleComboSlider::setEditBoxWidth(int width) {
    m_editBoxWidth = width;
    m_spinBox->setMinimumWidth(width);
}

// Lowers v to the grid that starts at the slider's minimum: with minimum -5 and increment 4, 6 is
// 11 away, 11 % 4 is 3, and the result is 3.
int DoubleComboSlider::snapped(int v) const {
    if (m_slider->singleStep() == 0 || m_intIncrement == 0) return v;
    // Needs 64 bits: from INT_MIN to INT_MAX the distance is 4294967295.
    const qint64 distance = static_cast<qint64>(v) - m_slider->minimum();
    return static_cast<int>(v - distance % m_intIncrement);
}

void DoubleComboSlider::setValue(double value) {
    m_spinBox->setValue(value);
}
void DoubleComboSlider::setIntValue(int value) {
    m_slider->setValue(value);
}

void DoubleComboSlider::setMinimum(double min) {
    m_minimum = min;
    updateToolTip();
    m_spinBox->setMinimum(min);
}

void DoubleComboSlider::setIntMinimum(int min) {
    m_slider->setMinimum(min);
    updateToolTip();
    emit rangeChanged(min, m_slider->maximum());
}

void DoubleComboSlider::setMaximum(double max) {
    m_maximum = max;
    m_spinBox->setMaximum(max);
    updateToolTip();
}

void DoubleComboSlider::setIntMaximum(int max) {
    m_slider->setMaximum(max);
    updateToolTip();
    emit rangeChanged(m_slider->minimum(), max);
}

void DoubleComboSlider::setDecimals(int decimals) {
    // Changing the decimals can also round the limits, so the tooltip is built again afterwards.
    m_spinBox->setDecimals(decimals);
    updateToolTip();
}

void DoubleComboSlider::setRange(double min, double max) {
    m_minimum = min;
    m_maximum = max;
    m_spinBox->setRange(min, max);
    updateToolTip();
}

void DoubleComboSlider::setIntRange(int min, int max) {
    m_slider->setRange(min, max);
    updateToolTip();
    emit rangeChanged(min, max);
}

void DoubleComboSlider::setPageStep() {
    // The same explicit 32-bit wrap as the integer editor, then the grid, all in 64 bits.
    const int page =
        IntSliderEditor::pageStepFor(m_slider->minimum(), m_slider->maximum(), m_intIncrement);
    m_slider->setPageStep(snapped(page));
    updateToolTip();
}

// The page step comes last because it is worked out from the range and increment set before it.
// Argument types pick the overload: (0, 10, 1) sets the slider's range, (0.0, 10.0, 1) the spin
// box's, and a mix of int and double limits does not compile.
void DoubleComboSlider::setRangeStepAndIncrement(int min, int max, int intIncrement) {
    setIntRange(min, max);
    setIntIncrement(intIncrement);
    setPageStep();
}

// Changes only the spin box's limits; the page step is still computed from the slider's integer
// range.
void DoubleComboSlider::setRangeStepAndIncrement(double min, double max, int intIncrement) {
    setRange(min, max);
    setIntIncrement(intIncrement);
    setPageStep();
}

void DoubleComboSlider::initControls(double min, double max, int value, int intMin, int intMax,
                                     int intIncrement) {
    setRange(min, max);
    // snapped treats a single step of 0 as no grid, so this must be set before the page step is
    // computed at the end.
    m_slider->setSingleStep(intIncrement);
    setIntValue(value);
    setRangeStepAndIncrement(intMin, intMax, intIncrement);
}

void DoubleComboSlider::onSpinBoxStepTriggered(int steps) {
    // A step is the user's own change, so the next refresh may pass even though the spin box has
    // the focus.
    m_updateEnabled = true;
    const qint64 v = m_slider->value();
    // Ten steps either way mean one page, not ten increments. From 40 with increment 4 and page
    // step 20, 3 steps lead to 52 and 10 steps to 60.
    const qint64 next = steps == 10    ? v + m_slider->pageStep()
                        : steps == -10 ? v - m_slider->pageStep()
                                       : v + static_cast<qint64>(steps) * m_intIncrement;
    // Bounded in 64 bits before the cast, so a step near the end of the int range cannot wrap; the
    // slider then applies its own limits.
    m_slider->setValue(static_cast<int>(qBound<qint64>(INT_MIN, next, INT_MAX)));
}

void DoubleComboSlider::onSpinBoxFocusEventTriggered(bool focused) {
    m_hasFocus = focused;
    m_updateEnabled = !focused;
}

// Asking has an effect, so call it once per refresh. Without focus every refresh passes. With
// focus none does until a step sets the flag; the next call then returns true and clears it, so a
// second call returns false and an entry being typed is left alone.
bool DoubleComboSlider::passRefresh() {
    if (!m_hasFocus) return true;
    if (!m_updateEnabled) return false;
    m_updateEnabled = false;
    return true;
}

void DoubleComboSlider::updateToolTip() {
    // Passing both texts to one arg call fills the two places together, so the first text is not
    // searched for place markers.
    const QString tip =
        QStringLiteral("Range: %1..%2")
            .arg(formatNumber(m_spinBox->minimum(), decimals(), nfStripTrailingZeros, locale()),
                 formatNumber(m_spinBox->maximum(), decimals(), nfStripTrailingZeros, locale()));
    m_slider->setToolTip(tip);
    m_spinBox->setToolTip(tip);
    setToolTip(tip);
}
