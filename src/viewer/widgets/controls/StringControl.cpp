/*
 * Keeps a line edit and a node's text in step in both directions. nodeUpdated leads to
 * updateWidget, which copies the value and the access mode into the field; editingFinished leads
 * to updateNode, which writes the text back. setText does not emit editingFinished, so a refresh
 * causes no write.
 */
#include "widgets/controls/StringControl.h"

#include <QDebug>

#include "base/ErrorHelpers.h"
#include "widgets/WidgetHelpers.h"

namespace LumenQt {

StringControl::StringControl(GenApi::INode* node, QWidget* parent)
    : QLineEdit(parent), m_helper(node) {
    m_node = node;
    setFrame(false);
    updateWidget();
    // setText leaves the cursor at the end, so a long value would show its tail.
    setCursorPosition(0);
    connect(this, &QLineEdit::editingFinished, this, &StringControl::updateNode);
    connect(&m_helper, &ControlHelper::nodeUpdated, this, &StringControl::updateWidget);
}

void StringControl::updateWidget() {
    try {
        auto* value = dynamic_cast<GenApi::IValue*>(m_node.get());
        if (!value) return;
        setText(QString::fromUtf8(value->ToString(false, false).c_str()));
        const GenApi::EAccessMode mode = m_node->GetAccessMode();
        setReadOnly(mode != GenApi::WO && mode != GenApi::RW);
    } catch (...) {
        qWarning() << "Failed to update string control widget";
        warnCaughtException("LumenQt::StringControl::updateWidget");
    }
}

void StringControl::updateNode() {
    const QString context = QStringLiteral("LumenQt::StringControl::updateNode");
    const QString message = QStringLiteral("Failed to set value");
    try {
        auto* value = dynamic_cast<GenApi::IValue*>(m_node.get());
        // The access mode may have changed since the field was last refreshed, so it is checked
        // again before writing.
        if (!value || !GenApi::IsWritable(m_node->GetAccessMode())) return;
        value->FromString(text().toLatin1().constData(), true);
    } catch (const GenICam::GenericException& e) {
        // GenericException derives from std::exception, so its handler has to come first.
        showExceptionMessage(context, e, message, nullptr);
    } catch (const std::exception& e) {
        showExceptionMessage(context, e, message, nullptr);
    } catch (...) {
        showUnexpectedExceptionMessage(context, message, nullptr);
    }
}

}  // namespace LumenQt
