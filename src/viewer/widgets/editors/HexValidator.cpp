/*
 * Hexadecimal input is converted to decimal for QIntValidator's range check: "0x1F" is judged as
 * "31", while the edited text keeps its form.
 */
#include "widgets/editors/HexValidator.h"

QValidator::State HexValidator::validate(QString& input, int& position) const {
    const QString trimmed = input.trimmed();
    if (trimmed.isEmpty() || trimmed == QLatin1String("0x")) return Intermediate;
    bool ok = false;
    const int value =
        input.startsWith(QLatin1String("0x")) ? input.mid(2).toInt(&ok, 16) : input.toInt(&ok, 10);
    if (!ok) return Invalid;
    QString decimal = QString::number(value);
    return QIntValidator::validate(decimal, position);
}
