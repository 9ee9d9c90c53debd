#pragma once
// The spin box of ComboSlider: page keys step by the page step value, every step is reported
// as a finished edit, Escape reverts the typed text, Return and Enter stay in the editor.
#include <QSpinBox>

class LumenQtSpinBox : public QSpinBox {
    Q_OBJECT
public:
    explicit LumenQtSpinBox(QWidget* parent = nullptr) : QSpinBox(parent) {}
    void setPageStepValue(int value) { m_pageStep = value; }
    [[nodiscard]] int pageStepValue() const { return m_pageStep; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void stepBy(int steps) override;

private:
    int m_pageStep = 10;
    bool m_pageKey = false;
};
