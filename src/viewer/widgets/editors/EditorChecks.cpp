/*
 * Holds the warning texts the editors share and two checks that question a node: one reports a
 * node that cannot be read, the other forces a float into the node's limits.
 */
#include "widgets/editors/EditorChecks.h"

#include "widgets/WidgetHelpers.h"

const char* const kMinimumAboveMaximum = "The minimum value is larger than the maximum value!";
const char* const kValueOutsideNodeRange =
    "The minimum value is larger than the to be set node value or the maximum value is smaller "
    "than the to be set node value!";
const char* const kValueOutsideAllowedRange =
    "The minimum allowed value is larger than the to be set node value or the maximum allowed "
    "value is smaller than the to be set node value!";

bool readableForEditor(GenApi::INode* node, const char* message) {
    if (GenApi::IsReadable(node->GetAccessMode())) return true;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // The messages are the editors' own texts, each with one "%s" for the node's name.
    qWarning(message, node->GetName().c_str());
#pragma GCC diagnostic pop
    return false;
}

double clampToFloatRange(const CSafePointer<GenApi::IFloat>& node,
                         const CSafePointer<GenApi::INode>& named, double x, const char* function) {
    try {
        // With limits 0 and 10, 12.5 becomes 10 and -1 becomes 0. NaN fails both comparisons and
        // comes back unchanged.
        if (x < node->GetMin()) return node->GetMin();
        if (x > node->GetMax()) return node->GetMax();
    } catch (...) {
        qWarning("%s: Failed to assert the range limits!",
                 named.get() ? named->GetName().c_str() : "");
        warnCaughtException(function);
    }
    // Also reached after an exception: if GetMax was what failed, x has passed the lower limit
    // only.
    return x;
}
