#pragma once
// The search field: a line edit with a lens icon, a clear button and a grey hint while empty.
#include <QLineEdit>

class QAction;

class SearchEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit SearchEdit(QWidget* parent = nullptr);
    void setHintText(const QString& text);
    [[nodiscard]] QString hintText() const { return m_hintText; }
    [[nodiscard]] QAction* lensAction() const { return m_lens; }
    [[nodiscard]] QAction* clearAction() const { return m_clear; }
    [[nodiscard]] QSize sizeHint() const override;

public slots:
    void onTextChanged(const QString& text);

protected:
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_hintText;
    QAction* m_lens;
    QAction* m_clear;
};
