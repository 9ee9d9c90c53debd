#pragma once
// A double spin box that reports steps instead of taking them (the float editors write steps
// straight to the node), reverts typed text on Escape and keeps Return and Enter to itself.
#include <QDoubleSpinBox>

class LumenQtDoubleSpinBox : public QDoubleSpinBox {
    Q_OBJECT
public:
    explicit LumenQtDoubleSpinBox(QWidget* parent = nullptr) : QDoubleSpinBox(parent) {}
    void setPageStepValue(double value) { m_pageStep = value; }
    [[nodiscard]] double pageStepValue() const { return m_pageStep; }
    void stepBy(int steps) override { emit stepTriggered(steps); }
    [[nodiscard]] QString textFromValue(double value) const override;

signals:
    // Arrow keys and the wheel give +-1, the page keys +-10.
    void stepTriggered(int steps);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    double m_pageStep = 0.0;
};
