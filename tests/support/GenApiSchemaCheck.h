// Validates a GenICam device description against the GenApi schema it declares, with libxml2's
// XML Schema validator and the standard's own schema files (RG_GENAPI_SCHEMA_DIR): the
// order and content of every node, the patterns of names, numbers and GUIDs, and the references
// between nodes. On top, the root's namespace must be the one of the schema version its
// attributes declare. Every GenICam XML the project writes is checked with it.
//
// The schema files are not part of the tree. A test case that validates starts with
// RG_SKIP_WITHOUT_GENAPI_SCHEMA(): where the folder holds none of them, the case is skipped with
// one line naming the folder, and the program's other cases run as always; in CI (CI set, and not
// to "false") the missing files fail the case instead.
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

// The folder the schema files are read from: RG_GENAPI_SCHEMA_DIR from the environment when set,
// else the folder the build was configured with.
[[nodiscard]] std::string GenApiSchemaDir();

// Whether the folder holds a schema file at all. A folder with some of them counts: a missing
// version then shows as a fault of the case that needs it.
[[nodiscard]] bool GenApiSchemaFound();

// Whether this run must validate (CI), so that a missing schema is a failure and not a skip.
[[nodiscard]] bool GenApiSchemaRequired();

// Why a schema case cannot run, in one line: the folder looked in, and how to name another
// ("no GenApiSchema_Version_1_*.xsd in DIR (set RG_GENAPI_SCHEMA_DIR ...)").
[[nodiscard]] std::string GenApiSchemaMissingLine();

}  // namespace rgtest

// Skips the calling test case (GoogleTest) when the schema files are missing, fails it in CI.
#define RG_SKIP_WITHOUT_GENAPI_SCHEMA()                          \
    do {                                                         \
        if (!::rgtest::GenApiSchemaFound()) {                    \
            if (::rgtest::GenApiSchemaRequired())                \
                FAIL() << "GenApi schema files required (CI): "  \
                       << ::rgtest::GenApiSchemaMissingLine();   \
            GTEST_SKIP() << "GenApi schema check skipped: "      \
                         << ::rgtest::GenApiSchemaMissingLine(); \
        }                                                        \
    } while (false)
