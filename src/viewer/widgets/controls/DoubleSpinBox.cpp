/*
 * Wraps one spin box, passes settings down to it and rebuilds the tool tip when its limits or
 * decimals are set. setRange also stores the limits in members, from which setPageStep, together
 * with the stored increment, works out the page step. Focus events arrive through an event filter
 * and steer passRefresh, which tells a caller whether a new value may be shown now.
 */
#include "widgets/controls/DoubleSpinBox.h"

#include <QAbstractSpinBox>
#include <QHBoxLayout>

#include "base/NumberFormat.h"

DoubleSpinBox::DoubleSpinBox(QWidget* parent, GenApi::ERepresentation representation)
    : QWidget(parent),
      m_spinBox(new LumenQtDoubleSpinBox),
      m_catcher(new SpinBoxEventCatcher(this)) {
    auto* layout = new QHBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    setContentsMargins(1, 0, 1, 0);
    // Qt's default range of 0.0 to 99.99 would otherwise clamp values set before the real limits
    // are known.
    m_spinBox->setRange(std::numeric_limits<double>::lowest(), std::numeric_limits<double>::max());
    m_spinBox->setAccelerated(true);
    if (representation == GenApi::PureNumber)
        m_spinBox->setButtonSymbols(QAbstractSpinBox::NoButtons);
    layout->addWidget(m_spinBox);
    setLayout(layout);
    m_spinBox->installEventFilter(m_catcher);
    connect(m_catcher, &SpinBoxEventCatcher::focusEvent, this,
            &DoubleSpinBox::onSpinBoxFocusEventTriggered);
}

void DoubleSpinBox::setValue(double value) {
    m_spinBox->setValue(value);
}

void DoubleSpinBox::setMinimum(double min) {
    m_spinBox->setMinimum(min);
    updateToolTip();
}

void DoubleSpinBox::setMaximum(double max) {
    m_spinBox->setMaximum(max);
    updateToolTip();
}

void DoubleSpinBox::setDecimals(int decimals) {
    m_spinBox->setDecimals(decimals);
    updateToolTip();
}

void DoubleSpinBox::setIncrement(double increment) {
    m_increment = increment;
}

void DoubleSpinBox::setRange(double min, double max) {
    m_minimum = min;
    m_maximum = max;
    m_spinBox->setRange(min, max);
    updateToolTip();
}

void DoubleSpinBox::setPageStep() {
    // A page is a twentieth of the range but at least two increments: 0 to 100 with increment 0.5
    // gives max(1, 5) = 5, while 0 to 10 gives max(1, 0.5) = 1.
    m_spinBox->setPageStepValue(qMax(2 * m_increment, (m_maximum - m_minimum) / 20.0));
}

void DoubleSpinBox::setRangeStepAndIncrement(double min, double max, double increment) {
    setRange(min, max);
    setIncrement(increment);
    setPageStep();
    if (increment == 0.0) m_spinBox->setButtonSymbols(QAbstractSpinBox::NoButtons);
}

void DoubleSpinBox::initControls(double min, double max, double value, double increment) {
    setValue(value);
    // Setting the range clamps the value already in the box: in a new box, 12 with limits 0 and 10
    // ends as 10.
    setRangeStepAndIncrement(min, max, increment);
}

void DoubleSpinBox::onSpinBoxFocusEventTriggered(bool focused) {
    m_hasFocus = focused;
    m_updateEnabled = !focused;
}

// While the box has focus, enableUpdate(true) lets one refresh through: the first call here
// returns true and clears the flag, the next returns false.
bool DoubleSpinBox::passRefresh() {
    if (!m_hasFocus) return true;
    if (!m_updateEnabled) return false;
    m_updateEnabled = false;
    return true;
}

void DoubleSpinBox::updateToolTip() {
    const QString min =
        formatNumber(m_spinBox->minimum(), decimals(), nfStripTrailingZeros, locale());
    const QString max =
        formatNumber(m_spinBox->maximum(), decimals(), nfStripTrailingZeros, locale());
    const QString inc = formatNumber(m_increment, decimals(), nfStripTrailingZeros, locale());
    // The test uses the formatted text, so an increment whose text reads as 0 at the current
    // decimals is left out too.
    const QString tip = locale().toDouble(inc) == 0.0
                            ? QStringLiteral("Range: %1..%2").arg(min, max)
                            : QStringLiteral("Range: %1..%2 (Increment: %3)").arg(min, max, inc);
    m_spinBox->setToolTip(tip);
    setToolTip(tip);
}
