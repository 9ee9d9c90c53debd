/*
 * Ties one editor to two nodes: the spin box to a float and the slider to the integer that is its
 * alias. Float changes arrive through setEditorData. Alias changes arrive through the callback
 * registered in attachNodes, which onAliasNodeUpdate hands over to onAliasNodeUpdateImpl by way of
 * Qt. In the other direction, a slider move is written straight to the alias, while finished
 * typing emits boxValueChanged and leaves the value to editorData. Both the destructor and a
 * failed attach go through detach, which must deregister the callback before the node pointers are
 * dropped.
 */
#include "widgets/editors/FloatSliderEditor.h"

#include <QDebug>
#include <QMetaObject>
#include <cmath>

#include "GenApi/CNodeCallback.h"
#include "base/NumberFormat.h"
#include "widgets/editors/EditorChecks.h"
#include "widgets/editors/IntSliderEditor.h"
#include "widgets/WidgetHelpers.h"

using namespace GenApi;

namespace {
// Keeps the low 32 bits instead of saturating: 4294967301, which is 2^32 + 5, becomes 5, and -1
// stays -1.
int low32(int64_t v) {
    return static_cast<int>(static_cast<uint32_t>(v));
}
}  // namespace

FloatSliderEditor::FloatSliderEditor(QWidget* parent) : DoubleComboSlider(parent) {
    // A queued invokeMethod has to copy its arguments by type name; without this registration Qt
    // could not queue the INode* for onAliasNodeUpdateImpl.
    qRegisterMetaType<GenApi::INode*>("GenApi::INode*");
    connect(m_spinBox, &QDoubleSpinBox::editingFinished, this,
            &FloatSliderEditor::onSpinBoxEditingFinished);
    connect(m_slider, &QSlider::valueChanged, this, &FloatSliderEditor::onSliderValueChanged);
}

FloatSliderEditor::~FloatSliderEditor() {
    // The callback calls into this object, so it has to be gone before the members are destroyed.
    detach();
}

void FloatSliderEditor::detach() {
    // Deregistering waits for a callback that runs in another thread.
    if (m_aliasCallback && m_alias.get()) {
        // The destructor runs this too, so an exception from the node must not escape. The handle
        // is cleared either way, which makes a second detach harmless.
        try {
            m_alias->DeregisterCallback(m_aliasCallback);
        } catch (...) {
        }
    }
    m_aliasCallback = 0;
    m_aliasInteger.release(true);
    m_alias.release(true);
    m_pFloat.release(true);
    m_pNode.release(true);
}

bool FloatSliderEditor::attachNodes(INode* node) {
    try {
        m_pNode = node;
        m_pFloat = node;
        if (!m_pFloat.get())
            throw INVALID_ARGUMENT_EXCEPTION("Dynamic cast on pNode has gone wrong!");
        INode* alias = node->GetAlias();
        if (!alias) throw INVALID_ARGUMENT_EXCEPTION("Could not retrieve an alias node on pNode");
        m_alias = alias;
        m_aliasInteger = alias;
        if (!m_aliasInteger.get())
            throw INVALID_ARGUMENT_EXCEPTION("Dynamic cast on the alias node has gone wrong!");
        // With cbPostInsideLock the callback fires after the change while the node map's lock is
        // still held, so the handler should stay short. A handle of 0 means that registration
        // failed.
        m_aliasCallback =
            GenApi::Register(alias, *this, &FloatSliderEditor::onAliasNodeUpdate, cbPostInsideLock);
        if (!m_aliasCallback)
            throw INVALID_ARGUMENT_EXCEPTION(
                "Could not register a callback handle on the alias node of the given pNode");
        m_minimum = m_pFloat->GetMin();
        m_maximum = m_pFloat->GetMax();
        m_intIncrement = low32(m_aliasInteger->GetInc());
        if (m_minimum > m_maximum)
            throw INVALID_ARGUMENT_EXCEPTION(
                "The given range or increment information of the given pNode is not valid");
        return true;
    } catch (const GenICam::GenericException&) {
        // Undoes a partial attach, including a callback already registered. Since the exception
        // goes on to setEditorData, m_initialized stays false and the next refresh starts afresh.
        detach();
        m_intIncrement = 0;
        m_minimum = m_maximum = 0.0;
        throw;
    }
}

void FloatSliderEditor::setEditorData(INode* node) {
    auto* f = nodeForEditor<IFloat>(node, "%s is called with non-float node????",
                                    "FloatSliderEditor::setEditorData");
    if (!f || !readableForEditor(node, "Non-readable comboBox: %s??????")) return;
    if (!passRefresh()) return;
    try {
        if (!m_initialized) {
            m_initialized = attachNodes(node);
            // The spin box gets the float's bounds, the slider the alias's value, bounds and
            // increment.
            initControls(m_minimum, m_maximum, low32(m_aliasInteger->GetValue()),
                         low32(m_aliasInteger->GetMin()), low32(m_aliasInteger->GetMax()),
                         m_intIncrement);
            updateToolTip();
        }
        const bool writable = GenApi::IsWritable(node->GetAccessMode());
        const double min = f->GetMin();
        const double max = f->GetMax();
        const double v = valueInRange(
            min, max, [f] { return f->GetValue(false, false); }, kValueOutsideAllowedRange);
        const int inc = low32(m_aliasInteger->GetInc());
        // Thrown before the comparisons below, so enabled state, precision and range are not
        // touched by this refresh.
        if (inc == 0) throw INVALID_ARGUMENT_EXCEPTION("The alias increment cannot be '0'!");
        const int precision = IntSliderEditor::saturate(f->GetDisplayPrecision());
        if (isEnabled() != writable) setEnabled(writable);
        if (decimals() != precision) setDecimals(precision);
        bool rangeChanged = false;
        if (min != m_minimum || max != m_maximum || inc != m_intIncrement) {
            setRangeStepAndIncrement(min, max, inc);
            updateToolTip();
            rangeChanged = true;
        }
        // The displayed value passes through adjustRangeLimits first, so the node's value is
        // compared with what editorData would return. After a range change the value is set again
        // even if equal.
        if (v != adjustRangeLimits(value()) || rangeChanged) setValue(v);
    } catch (...) {
        qWarning("%s: Failed to update the float value editor comboBox!", node->GetName().c_str());
        warnCaughtException("FloatSliderEditor::setEditorData");
    }
}

double FloatSliderEditor::adjustRangeLimits(double x) {
    return clampToFloatRange(m_pFloat, m_pNode, x, "FloatSliderEditor::adjustRangeLimits");
}

void FloatSliderEditor::onAliasNodeUpdate(INode* node) {
    if (node != m_alias.get()) return;
    // In the editor's own thread this calls the slot at once; from another thread it queues the
    // call, and Qt discards queued calls when the receiver is destroyed.
    QMetaObject::invokeMethod(this, "onAliasNodeUpdateImpl", Qt::AutoConnection,
                              Q_ARG(GenApi::INode*, node));
}

void FloatSliderEditor::onAliasNodeUpdateImpl(INode* pAlias) {
    try {
        // A queued call can arrive after detach has cleared m_alias, so the pointer is compared
        // before it is dereferenced.
        if (!pAlias || pAlias != m_alias.get()) return;
        if (!GenApi::IsReadable(pAlias->GetAccessMode())) {
            qWarning("Non-readable slider: %s??????", pAlias->GetName().c_str());
            return;
        }
        if (!m_aliasInteger.get())
            throw INVALID_ARGUMENT_EXCEPTION("The internal alias node pointer is null.");
        const bool writable = GenApi::IsWritable(pAlias->GetAccessMode());
        const int min = low32(m_aliasInteger->GetMin());
        const int max = low32(m_aliasInteger->GetMax());
        const int v = low32(m_aliasInteger->GetValue());
        const int inc = low32(m_aliasInteger->GetInc());
        // The alias's range and value are checked as the float's are.
        valueInRange(
            min, max, [v] { return v; }, kValueOutsideAllowedRange);
        if (inc == 0) throw INVALID_ARGUMENT_EXCEPTION("The alias increment cannot be '0'!");
        if (isEnabled() != writable) setEnabled(writable);
        bool rangeChanged = false;
        if (intMinimum() != min || intMaximum() != max || m_intIncrement != inc) {
            DoubleComboSlider::setRangeStepAndIncrement(min, max, inc);
            updateToolTip();
            rangeChanged = true;
        }
        if (intValue() != v || rangeChanged) {
            m_updateEnabled = true;
            // Unblocked, a slider move made by setIntValue would reach onSliderValueChanged, which
            // may write to the alias again. The block lasts until the end of this scope.
            const QSignalBlocker block(m_slider);  // a refresh is no user move
            setIntValue(v);
        }
    } catch (...) {
        qWarning("%s: Failed to update the float value editor slider!",
                 m_alias.get() ? m_alias->GetName().c_str() : "");
        warnCaughtException("FloatSliderEditor::onAliasNodeUpdateImpl");
    }
}

void FloatSliderEditor::onSliderValueChanged(int v) {
    try {
        if (!m_aliasInteger.get()) return;
        // A slider position that the alias already holds needs no write: if the alias reads 12 and
        // the slider reports 12, the slot ends here.
        if (low32(m_aliasInteger->GetValue()) == v) return;
        m_updateEnabled = true;
        m_aliasInteger->SetValue(snapped(v), true);
    } catch (...) {
        qWarning("%s: Failed to set the alias nodes value on slider value changed signal!",
                 m_pNode.get() ? m_pNode->GetName().c_str() : "");
        warnCaughtException("FloatSliderEditor::onSliderValueChanged");
    }
}

void FloatSliderEditor::onSpinBoxEditingFinished() {
    // Brings the displayed value into range before listeners ask for it. QDoubleSpinBox::setValue
    // does not emit editingFinished, so this slot is not entered again.
    m_spinBox->setValue(adjustRangeLimits(m_spinBox->value()));
    m_updateEnabled = true;
    emit boxValueChanged();
}

void FloatSliderEditor::updateToolTip() {
    try {
        const int precision = m_pFloat.get()
                                  ? IntSliderEditor::saturate(m_pFloat->GetDisplayPrecision())
                                  : decimals();
        const double largest =
            m_pFloat.get() ? qMax(std::fabs(m_pFloat->GetMin()), std::fabs(m_pFloat->GetMax()))
                           : 0.0;
        const unsigned flags = largest > 1e9 ? nfGeneral : nfStripTrailingZeros;
        const QString min = formatNumber(m_spinBox->minimum(), precision, flags, locale());
        const QString max = formatNumber(m_spinBox->maximum(), precision, flags, locale());
        const QString inc = m_pFloat.get() && m_pFloat->HasInc()
                                ? formatNumber(m_pFloat->GetInc(), precision, flags, locale())
                                : QString();
        const QString tip =
            locale().toDouble(inc) == 0.0
                ? QStringLiteral("Range: %1..%2").arg(min, max)
                : QStringLiteral("Range: %1..%2 (Increment: %3)").arg(min, max, inc);
        m_spinBox->setToolTip(tip);
        m_slider->setToolTip(tip);
        setToolTip(tip);
    } catch (const GenICam::GenericException& e) {
        qWarning("Error creating tooltip text! Err='%s'", e.GetDescription());
    } catch (const std::exception& e) {
        qWarning("Error creating tooltip text! Err='%s'", e.what());
    }
}
