#pragma once
// An int validator that also takes hexadecimal text ("0x" followed by digits).
#include <QIntValidator>

class HexValidator : public QIntValidator {
    Q_OBJECT
public:
    HexValidator(int minimum, int maximum, QObject* parent = nullptr)
        : QIntValidator(minimum, maximum, parent) {}
    State validate(QString& input, int& position) const override;
};
