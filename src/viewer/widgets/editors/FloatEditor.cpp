/*
 * Mirrors a float node in a spin box and carries the user's changes back along two routes. The
 * first accepted refresh attaches the node and sets up the controls; later ones compare the node's
 * range, increment, precision and value with those held here and apply the differences. A step
 * writes to the node at once, whereas finished typing emits boxValueChanged and leaves the clamped
 * value to be fetched through editorData. Stepping works on the node pointers, so it relies on an
 * earlier attachNode.
 */
#include "widgets/editors/FloatEditor.h"

#include <QDebug>
#include <cmath>

#include "base/NumberFormat.h"
#include "widgets/editors/EditorChecks.h"
#include "widgets/editors/IntSliderEditor.h"
#include "widgets/WidgetHelpers.h"

using namespace GenApi;

FloatEditor::FloatEditor(QWidget* parent, ERepresentation representation)
    : DoubleSpinBox(parent, representation) {
    // Qt emits editingFinished on Enter and also on loss of focus, so the slot can run without a
    // changed value.
    connect(m_spinBox, &QDoubleSpinBox::editingFinished, this,
            &FloatEditor::onSpinBoxEditingFinished);
    connect(m_spinBox, &LumenQtDoubleSpinBox::stepTriggered, this,
            &FloatEditor::onSpinBoxStepTriggered);
}

bool FloatEditor::attachNode(INode* node) {
    m_node = node;
    m_pFloat = node;
    // The assignment above converts the node to IFloat, and null means it is no float. The throw
    // keeps m_initialized false, so the next refresh tries to attach again.
    if (!m_pFloat.get()) {
        m_node.release(true);
        m_pFloat.release(true);
        m_increment = m_minimum = m_maximum = 0.0;
        throw INVALID_ARGUMENT_EXCEPTION("Dynamic cast on pNode has gone wrong!");
    }
    return true;
}

void FloatEditor::setEditorData(INode* node) {
    auto* f = nodeForEditor<IFloat>(node, "%s is called with non-float node",
                                    "FloatEditor::setEditorData");
    if (!f || !readableForEditor(node, "Non-readable comboBox: %s")) return;
    if (!passRefresh()) return;
    try {
        if (!m_initialized) {
            m_initialized = attachNode(node);
            const double inc = f->HasInc() ? f->GetInc() : 0.0;
            initControls(f->GetMin(), f->GetMax(), f->GetValue(false, false), inc);
            updateToolTip();
        }
        const bool writable = GenApi::IsWritable(node->GetAccessMode());
        const double min = f->GetMin();
        const double max = f->GetMax();
        const double v = valueInRange(
            min, max, [f] { return f->GetValue(false, false); }, kValueOutsideNodeRange);
        const double inc = f->HasInc() ? f->GetInc() : 0.0;
        const int precision = IntSliderEditor::saturate(f->GetDisplayPrecision());
        if (isEnabled() != writable) setEnabled(writable);
        // A QDoubleSpinBox rounds its bounds and value to its decimals, so the precision goes in
        // before range and value: at 2 decimals, 0.1234 would be held as 0.12.
        if (m_spinBox->decimals() != precision) setDecimals(precision);
        bool rangeChanged = false;
        if (min != m_minimum || max != m_maximum || inc != m_increment) {
            setRangeStepAndIncrement(min, max, inc);
            updateToolTip();
            rangeChanged = true;
        }
        // Read only now, because new decimals or bounds may have altered the displayed value.
        const double shown = m_spinBox->value();
        if (v != shown || std::isnan(v) || std::isnan(shown) || rangeChanged) setValue(v);
    } catch (...) {
        // No exception leaves the refresh; controls updated before the failure keep their new
        // state.
        qWarning("%s: Failed to update the float value editor comboBox!", node->GetName().c_str());
        warnCaughtException("FloatEditor::setEditorData");
    }
}

QVariant FloatEditor::editorData() {
    return adjustRangeLimits(m_spinBox->value());
}

double FloatEditor::adjustRangeLimits(double x) {
    return clampToFloatRange(m_pFloat, m_node, x, "FloatEditor::adjustRangeLimits");
}

void FloatEditor::onSpinBoxEditingFinished() {
    // Set before the signal, so that a slot refreshing this editor synchronously already finds the
    // flag set.
    m_updateEnabled = true;
    emit boxValueChanged();
}

void FloatEditor::onSpinBoxStepTriggered(int steps) {
    if (m_increment == 0.0) return;
    try {
        const double v = m_pFloat->GetValue(false, false);
        m_updateEnabled = true;
        const double page = m_spinBox->pageStepValue();
        // Steps start from the node's value, not from the displayed text. With a value of 2.0 and
        // an increment of 0.5, one step gives 2.5. Qt reports Page Up and Page Down as 10 and -10
        // steps; these move by the spin box's page step instead of ten increments.
        const double next = steps == 10    ? adjustRangeLimits(v + page)
                            : steps == -10 ? adjustRangeLimits(v - page)
                                           : adjustRangeLimits(v + steps * m_increment);
        m_pFloat->SetValue(next, true);
    } catch (...) {
        qWarning(
            "%s: Failed to set the value for the float node on a spin box step triggered "
            "event!",
            m_node.get() ? m_node->GetName().c_str() : "");
        warnCaughtException("FloatEditor::onSpinBoxStepTriggered");
    }
}

void FloatEditor::updateToolTip() {
    try {
        const int precision = m_pFloat.get()
                                  ? IntSliderEditor::saturate(m_pFloat->GetDisplayPrecision())
                                  : decimals();
        const double largest =
            qMax(std::fabs(m_spinBox->minimum()), std::fabs(m_spinBox->maximum()));
        // The bound with the larger magnitude decides for both: -2e9..5 gives 2e9 and so selects
        // nfGeneral.
        const unsigned flags = largest > 1e9 ? nfGeneral : nfStripTrailingZeros;
        const QString min = formatNumber(m_spinBox->minimum(), precision, flags, locale());
        const QString max = formatNumber(m_spinBox->maximum(), precision, flags, locale());
        const QString inc = formatNumber(m_increment, precision, flags, locale());
        // The formatted text is tested, so an increment that reads as zero at this precision is
        // left out of the tip.
        const QString tip =
            locale().toDouble(inc) == 0.0
                ? QStringLiteral("Range: %1..%2").arg(min, max)
                : QStringLiteral("Range: %1..%2 (Increment: %3)").arg(min, max, inc);
        m_spinBox->setToolTip(tip);
        setToolTip(tip);
    } catch (const GenICam::GenericException& e) {
        qWarning("Error creating tooltip text! Err='%s'", e.GetDescription());
    } catch (const std::exception& e) {
        qWarning("Error creating tooltip text! Err='%s'", e.what());
    }
}
