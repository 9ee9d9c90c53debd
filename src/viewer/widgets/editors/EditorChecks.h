#pragma once
// The checks that open a value editor's refresh, and the warnings they write. An editor handed
// a node of another type, or one it cannot read, warns and keeps what it shows; a float editor
// whose node has a broken range or a value outside it throws, and its refresh reports that.
#include <QDebug>

#include "GenApi/Interfaces.h"
#include "GenICam/GCException.h"
#include "widgets/CSafePointer.h"

// "The minimum value is larger than the maximum value!"
extern const char* const kMinimumAboveMaximum;
// A value outside the node's range (the plain float editor).
extern const char* const kValueOutsideNodeRange;
// A value outside the allowed range (the slider editor, for its float and its alias).
extern const char* const kValueOutsideAllowedRange;

// The node as the editor's type, or null after the warning `message`, a printf text whose
// only "%s" takes `function`, the editor's refresh.
template <class T>
[[nodiscard]] T* nodeForEditor(GenApi::INode* node, const char* message, const char* function) {
    auto* typed = dynamic_cast<T*>(node);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // The messages are the editors' own texts, each with the one "%s" described above.
    if (!typed) qWarning(message, function);
#pragma GCC diagnostic pop
    return typed;
}

// True when the node can be read; otherwise false after the warning `message`, a printf text
// whose only "%s" takes the node's name.
[[nodiscard]] bool readableForEditor(GenApi::INode* node, const char* message);

// The value `readValue` answers, read only once the range is known to be sound. Throws
// kMinimumAboveMaximum for a range upside down, else `outsideText` for a value outside it,
// both as the invalid-argument exception the editors report.
template <class T, class ReadValue>
T valueInRange(T minimum, T maximum, ReadValue readValue, const char* outsideText) {
    if (minimum > maximum) throw INVALID_ARGUMENT_EXCEPTION("%s", kMinimumAboveMaximum);
    const T value = readValue();
    if (value < minimum || value > maximum) throw INVALID_ARGUMENT_EXCEPTION("%s", outsideText);
    return value;
}

// x held to the float node's range. A failure to read the range warns "<name>: Failed to
// assert the range limits!" with the name of `named`, then the exception for `function`, and
// answers x as far as it got.
[[nodiscard]] double clampToFloatRange(const CSafePointer<GenApi::IFloat>& node,
                                       const CSafePointer<GenApi::INode>& named, double x,
                                       const char* function);
