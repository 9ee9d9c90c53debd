#include "GenApiSchemaCheck.h"

#include <pugixml.hpp>

#include <algorithm>
#include <map>
#include <regex>
#include <set>

namespace rgtest {
namespace {

// One position of a node's sequence: the elements that may stand there (alternatives), whether
// the position repeats and whether it must be present.
struct Slot {
    std::vector<std::string> names;
    bool repeats = false;
    bool required = false;
};
using Sequence = std::vector<Slot>;

Slot Opt(std::vector<std::string> names) {
    return {std::move(names), false, false};
}
Slot Many(std::vector<std::string> names) {
    return {std::move(names), true, false};
}
Slot One(std::vector<std::string> names) {
    return {std::move(names), false, true};
}
Slot OneOrMore(std::vector<std::string> names) {
    return {std::move(names), true, true};
}

Sequence Concat(std::initializer_list<Sequence> parts) {
    Sequence s;
    for (const auto& p : parts)
        s.insert(s.end(), p.begin(), p.end());
    return s;
}

// The order of the schema's sequences. Every node starts with the elements all nodes share;
// registers continue with the elements all registers share; then come the node kind's own.
const Sequence& NodeHead() {
    static const Sequence s = {
        Opt({"Extension"}),
        Opt({"ToolTip"}),
        Opt({"Description"}),
        Opt({"DisplayName"}),
        Opt({"Visibility"}),
        Opt({"DocuURL"}),
        Opt({"IsDeprecated"}),
        Opt({"EventID"}),
        Opt({"pIsImplemented"}),
        Opt({"pIsAvailable"}),
        Opt({"pIsLocked"}),
        Opt({"pBlockPolling"}),
        Opt({"ImposedAccessMode"}),
        Many({"pError"}),
        Opt({"pAlias"}),
        Opt({"pCastAlias"}),
        // Schema 1.1 lets every node name the nodes that invalidate its cache here; registers
        // may also name them after their port, where 1.0 had them.
        Many({"pInvalidator"}),
    };
    return s;
}

const Sequence& RegisterHead() {
    static const Sequence s =
        Concat({NodeHead(),
                {Opt({"Streamable"}), OneOrMore({"Address", "IntSwissKnife", "pAddress", "pIndex"}),
                 One({"Length", "pLength"}), Opt({"AccessMode"}), One({"pPort"}), Opt({"Cachable"}),
                 Opt({"PollingTime"}), Many({"pInvalidator"})}});
    return s;
}

const Sequence kFormulaInputs = {Opt({"Streamable"}), Many({"pVariable"}), Many({"Constant"}),
                                 Many({"Expression"})};
const Sequence kNumericValue = {Opt({"Streamable"}),
                                Many({"pValueCopy"}),
                                One({"Value", "pValue", "pIndex"}),
                                Many({"ValueIndexed", "pValueIndexed"}),
                                Opt({"ValueDefault", "pValueDefault"}),
                                Opt({"Min", "pMin"}),
                                Opt({"Max", "pMax"}),
                                Opt({"Inc", "pInc"}),
                                Opt({"Unit"}),
                                Opt({"Representation"})};
const Sequence kFloatDisplay = {Opt({"DisplayNotation"}), Opt({"DisplayPrecision"})};

const std::map<std::string, Sequence>& NodeKinds() {
    static const std::map<std::string, Sequence> kinds = {
        {"Node", NodeHead()},
        {"Category", Concat({NodeHead(), {Many({"pFeature"})}})},
        {"Integer", Concat({NodeHead(), kNumericValue, {Many({"pSelected"})}})},
        {"Float", Concat({NodeHead(), kNumericValue, kFloatDisplay})},
        {"Boolean", Concat({NodeHead(),
                            {Opt({"Streamable"}), One({"Value", "pValue"}), Opt({"OnValue"}),
                             Opt({"OffValue"}), Many({"pSelected"})}})},
        {"Command", Concat({NodeHead(),
                            {One({"Value", "pValue"}), One({"CommandValue", "pCommandValue"}),
                             Opt({"PollingTime"})}})},
        {"Enumeration",
         Concat({NodeHead(),
                 {Opt({"Streamable"}), OneOrMore({"EnumEntry"}), One({"Value", "pValue"}),
                  Many({"pSelected"}), Opt({"PollingTime"})}})},
        {"EnumEntry", Concat({NodeHead(),
                              {One({"Value"}), Many({"NumericValue"}), Opt({"Symbolic"}),
                               Opt({"IsSelfClearing"})}})},
        {"String", Concat({NodeHead(), {Opt({"Streamable"}), One({"Value", "pValue"})}})},
        {"Register", RegisterHead()},
        {"StringReg", RegisterHead()},
        {"IntReg", Concat({RegisterHead(),
                           {Opt({"Sign"}), Opt({"Endianess"}), Opt({"Unit"}),
                            Opt({"Representation"}), Many({"pSelected"})}})},
        {"MaskedIntReg",
         Concat({RegisterHead(),
                 {One({"Bit", "LSB"}), Opt({"MSB"}), Opt({"Sign"}), Opt({"Endianess"}),
                  Opt({"Unit"}), Opt({"Representation"}), Many({"pSelected"})}})},
        {"FloatReg", Concat({RegisterHead(),
                             {Opt({"Endianess"}), Opt({"Unit"}), Opt({"Representation"})},
                             kFloatDisplay})},
        {"IntSwissKnife", Concat({NodeHead(),
                                  kFormulaInputs,
                                  {One({"Formula"}), Opt({"Unit"}), Opt({"Representation"})}})},
        {"SwissKnife", Concat({NodeHead(),
                               kFormulaInputs,
                               {One({"Formula"}), Opt({"Unit"}), Opt({"Representation"})},
                               kFloatDisplay})},
        {"IntConverter", Concat({NodeHead(),
                                 kFormulaInputs,
                                 {One({"FormulaTo"}), One({"FormulaFrom"}), One({"pValue"}),
                                  Opt({"Unit"}), Opt({"Representation"}), Opt({"Slope"})}})},
        {"Converter", Concat({NodeHead(),
                              kFormulaInputs,
                              {One({"FormulaTo"}), One({"FormulaFrom"}), One({"pValue"}),
                               Opt({"Unit"}), Opt({"Representation"})},
                              kFloatDisplay,
                              {Opt({"Slope"})}})},
        // A register holding bit fields: the register's elements, then one entry per field,
        // each a masked integer of its own with the register's address and port.
        {"StructReg", Concat({RegisterHead(), {Opt({"Endianess"}), OneOrMore({"StructEntry"})}})},
        {"StructEntry",
         Concat({NodeHead(),
                 {Many({"pInvalidator"}), Opt({"AccessMode"}), Opt({"Cachable"}),
                  Opt({"PollingTime"}), Opt({"Streamable"}), One({"Bit", "LSB"}), Opt({"MSB"}),
                  Opt({"Sign"}), Opt({"Unit"}), Opt({"Representation"}), Many({"pSelected"})}})},
        {"Port",
         Concat({NodeHead(), {Opt({"ChunkID"}), Opt({"SwapEndianess"}), Opt({"CacheChunkData"})}})},
    };
    return kinds;
}

// Elements whose text the schema enumerates.
const std::map<std::string, std::set<std::string>>& ElementValues() {
    static const std::map<std::string, std::set<std::string>> values = {
        {"Visibility", {"Beginner", "Expert", "Guru", "Invisible"}},
        {"AccessMode", {"RO", "WO", "RW"}},
        {"Cachable", {"NoCache", "WriteThrough", "WriteAround"}},
        {"Sign", {"Signed", "Unsigned"}},
        {"Endianess", {"BigEndian", "LittleEndian"}},
        {"Streamable", {"Yes", "No"}},
        {"IsDeprecated", {"Yes", "No"}},
        {"IsSelfClearing", {"Yes", "No"}},
        {"SwapEndianess", {"Yes", "No"}},
        {"Representation",
         {"Linear", "Logarithmic", "Boolean", "PureNumber", "HexNumber", "IPV4Address",
          "MACAddress"}},
        {"DisplayNotation", {"Automatic", "Fixed", "Scientific"}},
        {"Slope", {"Increasing", "Decreasing", "Varying", "Automatic"}},
    };
    return values;
}

const std::regex kIdentifier("[A-Za-z][0-9A-Za-z_]*");
const std::regex kUnsigned("[0-9]+");
const std::regex kGuid(
    "[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-"
    "[0-9A-Fa-f]{12}");

class Checker {
public:
    std::vector<std::string> m_violations;

    void Root(const pugi::xml_node& root) {
        if (std::string(root.name()) != "RegisterDescription") {
            Add("the root element is <" + std::string(root.name()) +
                ">, not <RegisterDescription>");
            return;
        }
        struct Attr {
            const char* name;
            const std::regex* pattern;
            const char* rule;
        };
        static const std::regex kNameSpace("None|IIDC|GEV|CL|USB");
        const Attr attrs[] = {
            {"ModelName", &kIdentifier, "an identifier [A-Za-z][0-9A-Za-z_]*"},
            {"VendorName", &kIdentifier, "an identifier [A-Za-z][0-9A-Za-z_]*"},
            {"StandardNameSpace", &kNameSpace, "None, IIDC, GEV, CL or USB"},
            {"SchemaMajorVersion", &kUnsigned, "a number"},
            {"SchemaMinorVersion", &kUnsigned, "a number"},
            {"SchemaSubMinorVersion", &kUnsigned, "a number"},
            {"MajorVersion", &kUnsigned, "a number"},
            {"MinorVersion", &kUnsigned, "a number"},
            {"SubMinorVersion", &kUnsigned, "a number"},
            {"ProductGuid", &kGuid, "a GUID"},
            {"VersionGuid", &kGuid, "a GUID"},
        };
        for (const auto& a : attrs) {
            const pugi::xml_attribute at = root.attribute(a.name);
            if (!at)
                Add(std::string("RegisterDescription lacks the attribute ") + a.name);
            else if (!std::regex_match(at.value(), *a.pattern))
                Add(std::string("RegisterDescription ") + a.name + "=\"" + at.value() +
                    "\" is not " + a.rule);
        }
        const std::string ns = "http://www.genicam.org/GenApi/Version_" +
                               std::string(root.attribute("SchemaMajorVersion").value()) + "_" +
                               root.attribute("SchemaMinorVersion").value();
        if (ns != root.attribute("xmlns").value())
            Add("RegisterDescription's namespace \"" +
                std::string(root.attribute("xmlns").value()) +
                "\" is not the one of the schema version it declares (" + ns + ")");
        Children(root);
    }

private:
    void Add(std::string s) { m_violations.push_back(std::move(s)); }

    // The nodes of the description or of one of its groups: any order, any kind.
    void Children(const pugi::xml_node& parent) {
        for (const pugi::xml_node& n : parent.children()) {
            if (n.type() != pugi::node_element) continue;
            const std::string kind = n.name();
            if (kind == "Group") {
                Children(n);
                continue;
            }
            if (kind == "EnumEntry" || kind == "StructEntry" || !NodeKinds().count(kind)) {
                Add("<" + kind + "> is not a node the schema knows");
                continue;
            }
            Node(n);
        }
    }

    void Node(const pugi::xml_node& n) {
        const std::string kind = n.name();
        // A StructReg is no node of its own but the frame of its entries: it has no name.
        const bool named = kind != "StructReg";
        const std::string name = n.attribute(named ? "Name" : "Comment").value();
        const std::string what = kind + " '" + name + "'";
        if (named && !std::regex_match(name, kIdentifier))
            Add(what + ": Name is not an identifier [A-Za-z][0-9A-Za-z_]*");
        else if (named && kind != "EnumEntry" && !m_names.insert(name).second)
            Add(what + ": a second node of this name");
        if (const auto ns = n.attribute("NameSpace");
            ns && std::string(ns.value()) != "Standard" && std::string(ns.value()) != "Custom")
            Add(what + ": NameSpace \"" + ns.value() + "\" is neither Standard nor Custom");

        const Sequence& seq = NodeKinds().at(kind);
        std::vector<int> seen(seq.size(), 0);
        size_t pos = 0;
        std::string last;  // the element furthest along the sequence so far
        for (const pugi::xml_node& c : n.children()) {
            if (c.type() != pugi::node_element) continue;
            const std::string el = c.name();
            // An element with two places takes the first one not behind the current position.
            size_t at = seq.size(), first = seq.size();
            for (size_t i = 0; i < seq.size() && at == seq.size(); ++i)
                for (const auto& alt : seq[i].names)
                    if (alt == el) {
                        first = std::min(first, i);
                        if (i >= pos) at = i;
                    }
            if (at == seq.size()) at = first;
            if (at == seq.size()) {
                Add(what + ": <" + el + "> is not allowed in a " + kind);
                continue;
            }
            if (at < pos) {
                Add(what + ": <" + el + "> stands after <" + last +
                    ">, the schema orders it first");
            } else if (at == pos && seen[at] && !seq[at].repeats) {
                Add(what + ": <" + el + "> more than once");
            } else {
                pos = at;
                last = el;
            }
            ++seen[at];
            Value(what, c);
            if (el == "EnumEntry" || el == "StructEntry") Node(c);
        }
        for (size_t i = 0; i < seq.size(); ++i)
            if (seq[i].required && !seen[i]) Add(what + ": lacks <" + seq[i].names.front() + ">");
    }

    void Value(const std::string& what, const pugi::xml_node& el) {
        const auto it = ElementValues().find(el.name());
        if (it != ElementValues().end() && !it->second.count(el.text().get()))
            Add(what + ": <" + std::string(el.name()) + "> \"" + el.text().get() +
                "\" is not a value the schema allows");
    }

    std::set<std::string> m_names;
};

}  // namespace

std::vector<std::string> GenApiSchemaViolations(const std::string& xml) {
    pugi::xml_document doc;
    const pugi::xml_parse_result r = doc.load_buffer(xml.data(), xml.size());
    if (!r)
        return {std::string("not well-formed XML: ") + r.description() + " at offset " +
                std::to_string(r.offset)};
    Checker c;
    c.Root(doc.document_element());
    return std::move(c.m_violations);
}

}  // namespace rgtest
