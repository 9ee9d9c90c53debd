// Checks a GenICam device description against the rules of the GenApi schema (version 1.1, and
// later versions for the parts they keep) that a strict consumer enforces and that our own
// engine and Aravis's parser let pass: the order of the schema's sequences within each node,
// which elements a node may hold, the enumerated element values, and the patterns of the root's
// and the nodes' attributes. Every GenICam XML the project writes is checked with it.
#pragma once

#include <string>
#include <vector>

namespace rgtest {

// One line per rule broken ("IntReg 'WidthReg': <Sign> after <pSelected> ..."); empty when the
// text obeys every rule checked. Text that is not well-formed XML gives one line saying so.
[[nodiscard]] std::vector<std::string> GenApiSchemaViolations(const std::string& xml);

}  // namespace rgtest
