/*
 * Checks a GenApi camera description against the standard's XML schema with libxml2 and returns
 * the faults as lines of text. GenApiSchemaViolations parses the description, picks the schema
 * file by the root's namespace, gets the loaded schema from Schema and validates the document; an
 * empty result means that no fault was found. libxml2 reports schema and validation errors through
 * Collect, which appends them to the list it was registered with. The other public functions tell
 * a test where the schemas are looked for, whether one is there and whether the environment
 * demands them.
 */
#include "GenApiSchemaCheck.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlschemas.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

namespace rgtest {
namespace {

constexpr char kNamespacePrefix[] = "http://www.genicam.org/GenApi/Version_";
constexpr const char* kVersions[] = {"1_0", "1_1"};

std::string SchemaFileIn(const std::string& dir, const char* version) {
    return dir + "/GenApiSchema_Version_" + version + ".xsd";
}

// libxml2 objects must go back through the library's own free functions; these deleters let
// unique_ptr do so on every return path.
struct DocFree {
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
struct SchemaFree {
    void operator()(xmlSchema* s) const { xmlSchemaFree(s); }
};
struct ParserFree {
    void operator()(xmlSchemaParserCtxt* p) const { xmlSchemaFreeParserCtxt(p); }
};
struct ValidFree {
    void operator()(xmlSchemaValidCtxt* v) const { xmlSchemaFreeValidCtxt(v); }
};
struct ParserCtxtFree {
    void operator()(xmlParserCtxt* p) const { xmlFreeParserCtxt(p); }
};

// The validator's text without its trailing line end and with element names unqualified:
// "Element 'EventID': ..." instead of "Element '{http://...}EventID': ...".
std::string Readable(const char* text) {
    std::string s = text != nullptr ? text : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    for (size_t at = s.find('{'); at != std::string::npos; at = s.find('{', at)) {
        const size_t end = s.find('}', at);
        // Only a brace that opens a namespace address is cut out; others, such as one inside a
        // quoted value, stay in the text.
        if (end == std::string::npos || s.compare(at + 1, 4, "http") != 0) {
            ++at;
            continue;
        }
        s.erase(at, end + 1 - at);
    }
    return s;
}

// Errors only: libxml2 adds warnings about its own bookkeeping after a refused attribute value.
void Collect(void* lines, xmlError* error) {
    if (error == nullptr || error->level < XML_ERR_ERROR) return;
    // lines must be a std::vector<std::string>*, which is what both registrations of this callback
    // pass.
    static_cast<std::vector<std::string>*>(lines)->push_back("line " + std::to_string(error->line) +
                                                             ": " + Readable(error->message));
}

// A parsed schema is read-only during validation and is kept for the life of the process.
struct LoadedSchema {
    std::unique_ptr<xmlSchema, SchemaFree> schema;
    std::vector<std::string> faults;  // why it could not be loaded
};

const LoadedSchema& Schema(const std::string& file) {
    static std::mutex mutex;
    static std::map<std::string, LoadedSchema> loaded;
    // Held during parsing too, so two threads asking for the same file cannot both load it.
    const std::lock_guard<std::mutex> lock(mutex);
    // Map entries do not move when others are added, so the returned reference stays valid. A
    // failed load is kept as well and is not tried again in this process.
    auto [it, fresh] = loaded.try_emplace(file);
    if (fresh) {
        std::unique_ptr<xmlSchemaParserCtxt, ParserFree> parser(
            xmlSchemaNewParserCtxt(file.c_str()));
        if (parser) {
            xmlSchemaSetParserStructuredErrors(parser.get(), &Collect, &it->second.faults);
            it->second.schema.reset(xmlSchemaParse(parser.get()));
        }
        // The general line goes in front of the parser's own messages, which Collect has already
        // stored.
        if (!it->second.schema)
            it->second.faults.insert(it->second.faults.begin(), "cannot load the schema " + file);
    }
    return it->second;
}

}  // namespace

// Needs an exact match: the prefix followed by 1_1 gives the path of GenApiSchema_Version_1_1.xsd,
// any other namespace an empty string. Whether the file exists is not looked at.
std::string GenApiSchemaFile(const std::string& rootNamespace) {
    for (const char* version : kVersions)
        if (rootNamespace == kNamespacePrefix + std::string(version))
            return SchemaFileIn(GenApiSchemaDir(), version);
    return {};
}

std::string GenApiSchemaDir() {
    const char* fromEnvironment = std::getenv("RG_GENAPI_SCHEMA_DIR");
    // A variable that is set but empty counts as unset and leaves the folder chosen at build time.
    return fromEnvironment != nullptr && *fromEnvironment != '\0' ? fromEnvironment
                                                                  : RG_GENAPI_SCHEMA_DIR;
}

bool GenApiSchemaFound() {
    std::error_code ignored;
    // One version's file is enough for a yes, so loading the other may still fail. The error_code
    // overload turns an unreadable folder into a no instead of an exception.
    for (const char* version : kVersions)
        if (std::filesystem::is_regular_file(SchemaFileIn(GenApiSchemaDir(), version), ignored))
            return true;
    return false;
}

bool GenApiSchemaRequired() {
    const char* ci = std::getenv("CI");
    // Unset, empty and exactly "false" mean no; any other value, even "0", means yes.
    return ci != nullptr && *ci != '\0' && std::string(ci) != "false";
}

std::string GenApiSchemaMissingLine() {
    return "no GenApiSchema_Version_1_*.xsd in " + GenApiSchemaDir() +
           " (set RG_GENAPI_SCHEMA_DIR to the folder that holds the standard's schema files)";
}

std::vector<std::string> GenApiSchemaViolations(const std::string& xml) {
    std::vector<std::string> violations;
    std::unique_ptr<xmlParserCtxt, ParserCtxtFree> parser(xmlNewParserCtxt());
    if (!parser) return {"not well-formed XML: no parser"};
    // Nothing is fetched from the network; faults come back here instead of going to stderr.
    std::unique_ptr<xmlDoc, DocFree> doc(
        xmlCtxtReadMemory(parser.get(), xml.data(), static_cast<int>(xml.size()), "description",
                          nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    if (!doc) {
        const xmlError* e = xmlCtxtGetLastError(parser.get());
        return {"not well-formed XML: " + Readable(e != nullptr ? e->message : "no document") +
                " (line " + std::to_string(e != nullptr ? e->line : 0) + ")"};
    }
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    const std::string ns =
        root != nullptr && root->ns != nullptr ? reinterpret_cast<const char*>(root->ns->href) : "";
    const auto attribute = [&](const char* name) {
        // xmlGetProp returns a copy that the caller owns, hence the xmlFree after it is copied. A
        // missing attribute reads as empty text.
        xmlChar* v = root != nullptr ? xmlGetProp(root, BAD_CAST name) : nullptr;
        std::string s = v != nullptr ? reinterpret_cast<const char*>(v) : "";
        xmlFree(v);
        return s;
    };
    const std::string declared =
        kNamespacePrefix + attribute("SchemaMajorVersion") + "_" + attribute("SchemaMinorVersion");
    // A mismatch does not end the check: a root in the 1_1 namespace that declares 1 and 0 gets
    // this line and is then validated against the 1_1 schema.
    if (ns != declared)
        violations.push_back("the root's namespace \"" + ns +
                             "\" is not the one of the schema version it declares (" + declared +
                             ")");
    const std::string file = GenApiSchemaFile(ns);
    if (file.empty()) {
        violations.push_back("no GenApi schema is known for the namespace \"" + ns + "\"");
        return violations;
    }
    const LoadedSchema& schema = Schema(file);
    if (!schema.schema) {
        violations.insert(violations.end(), schema.faults.begin(), schema.faults.end());
        return violations;
    }
    std::unique_ptr<xmlSchemaValidCtxt, ValidFree> validator(
        xmlSchemaNewValidCtxt(schema.schema.get()));
    xmlSchemaSetValidStructuredErrors(validator.get(), &Collect, &violations);
    const int result = xmlSchemaValidateDoc(validator.get(), doc.get());
    // A nonzero result without a collected message must still yield a line, or the caller would
    // take the empty list for a valid document.
    if (result != 0 && violations.empty())
        violations.push_back("the validator failed (" + std::to_string(result) + ")");
    return violations;
}

}  // namespace rgtest
