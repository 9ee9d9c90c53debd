#pragma once
// Free helpers of the feature-tree library: message icons, the node-debug switch and the
// second half of the library's warning pattern. An operation that catches an exception writes
// its own message as a Qt warning, then `warnCaughtException` writes the function's name and
// the exception (or "<function>: Unspecified exception occurred.").
#include <QAbstractSpinBox>
#include <QDebug>
#include <QPixmap>
#include <exception>

#include "GenICam/GCException.h"

// Message icon of a type (2, 3 information, 4 warning, 5 error, 7 and 8 large forms); empty
// for other types. Width or height below 1 keeps the image's own size.
[[nodiscard]] QPixmap loadIconPixmap(int iconType, int width, int height);

// The "EnableNodeDebug" setting as read on the first call; later calls keep that answer.
[[nodiscard]] bool isNodeDebugEnabled();

QDebug operator<<(QDebug debug, const GenICam::GenericException& e);
QDebug operator<<(QDebug debug, const std::exception& e);

// Registers the library's Qt resources (icons, the default filter file); idempotent.
void ensureWidgetResources();

// The width a spin box needs to show twelve digits whole in its font, measured in the style
// of the widget that holds it.
[[nodiscard]] int twelveDigitSpinBoxWidth(const QWidget* holder, QAbstractSpinBox* spinBox);

// A GenICam text (UTF-8) as a QString.
[[nodiscard]] QString gcText(const GenICam::gcstring& text);

// Only inside a catch block: writes the second warning for the exception being handled.
void warnCaughtException(const char* function);

#include <QMetaType>

#include "GenApi/Interfaces.h"

Q_DECLARE_METATYPE(GenApi::INode*)
