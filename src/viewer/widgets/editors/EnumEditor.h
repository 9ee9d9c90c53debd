#pragma once
// The value editor of enumeration features: the entries available at the user level, the
// current one selected. A refresh never rebuilds the list under an open popup.
#include <QComboBox>

#include "widgets/editors/AbstractItemEditor.h"

class EnumEditor : public QComboBox, public AbstractItemEditor {
    Q_OBJECT
public:
    EnumEditor(QWidget* parent, const int* userLevel);
    ~EnumEditor() override;
    void setEditorData(GenApi::INode* node) override;
    [[nodiscard]] QVariant editorData() override { return currentData(Qt::UserRole); }
    void addItem(GenApi::INode* entry);
    void showPopup() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* m_popup = nullptr;
    const int* m_userLevel;
};
