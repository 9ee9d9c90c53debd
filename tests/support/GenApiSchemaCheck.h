// Validates a GenICam device description against the GenApi schema it declares, with libxml2's
// XML Schema validator and the standard's own schema files (RG_GENAPI_SCHEMA_DIR): the
// order and content of every node, the patterns of names, numbers and GUIDs, and the references
// between nodes. On top, the root's namespace must be the one of the schema version its
// attributes declare. Every GenICam XML the project writes is checked with it.
#pragma once

#include <string>
#include <vector>

namespace rgtest {

// One line per fault, as the validator words it ("line 12: Element 'EventID': ..."); empty when
// the text is valid. Text that is not well-formed XML gives one line saying so, and so does a
// namespace for which no schema is known.
[[nodiscard]] std::vector<std::string> GenApiSchemaViolations(const std::string& xml);

// The schema file for a description's root namespace, or empty when none is known.
[[nodiscard]] std::string GenApiSchemaFile(const std::string& rootNamespace);

}  // namespace rgtest
