// Builds a node map from a description: parse with pugixml, collect one NodeDecl per node
// (groups are transparent, struct entries become masked registers, enum entries become nodes
// of their own), create the nodes, then link them and check the dependency graph.
#include <pugixml.hpp>

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "engine/NodeMapImpl.h"
#include "engine/BooleanNode.h"
#include "engine/CategoryNode.h"
#include "engine/CommandNode.h"
#include "engine/ConverterNode.h"
#include "engine/EnumEntryNode.h"
#include "engine/EnumerationNode.h"
#include "engine/FloatNode.h"
#include "engine/FloatRegNode.h"
#include "engine/IntConverterNode.h"
#include "engine/IntRegNode.h"
#include "engine/IntSwissKnifeNode.h"
#include "engine/IntegerNode.h"
#include "engine/PlainNode.h"
#include "engine/PortNode.h"
#include "engine/RegisterNode.h"
#include "engine/StringNode.h"
#include "engine/StringRegNode.h"
#include "engine/SwissKnifeNode.h"

namespace GenApi::Engine {

// Longest chain of value links allowed; evaluation recurses along such chains.
constexpr int kMaxLinkDepth = 1000;

namespace {

// Strips a namespace prefix, so gc:Integer reads as Integer. The result points into the document's
// own buffer and must not outlive it.
const char* LocalName(const pugi::xml_node& n) {
    const char* name = n.name();
    const char* colon = std::strrchr(name, ':');
    return colon ? colon + 1 : name;
}

std::string Trimmed(const char* s) {
    std::string v(s ? s : "");
    const auto b = v.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    const auto e = v.find_last_not_of(" \t\r\n");
    return v.substr(b, e - b + 1);
}

// Copies one child element: its local name, its trimmed text and its attributes, whose names lose
// their prefix too while their values stay untrimmed. A child without text gives an empty value.
XmlProp ReadProp(const pugi::xml_node& child) {
    XmlProp p;
    p.name = LocalName(child);
    p.value = Trimmed(child.child_value());
    for (const pugi::xml_attribute& a : child.attributes()) {
        const char* an = a.name();
        const char* colon = std::strrchr(an, ':');
        p.attrs.push_back({colon ? colon + 1 : an, a.value()});
    }
    return p;
}

// Element names that Walk() accepts as nodes; the match is case-sensitive, and other elements are
// passed over.
const std::unordered_set<std::string>& NodeTypes() {
    static const std::unordered_set<std::string> t = {
        "Node",          "Category",       "Integer",      "IntReg",      "MaskedIntReg",
        "IntSwissKnife", "IntConverter",   "Float",        "FloatReg",    "SwissKnife",
        "Converter",     "Boolean",        "Command",      "Enumeration", "String",
        "StringReg",     "Register",       "Port",         "ConfRom",     "TextDesc",
        "IntKey",        "AdvFeatureLock", "SmartFeature", "StructReg",   "Group"};
    return t;
}

// Flattens the XML tree into decls, in document order except that enum entries come before their
// enumeration. Load() creates the nodes only afterwards, so a declaration may refer to one further
// down.
class Collector {
public:
    std::vector<NodeDecl> decls;

    void Walk(const pugi::xml_node& parent, int depth) {
        // The root is walked at depth 0, so 64 nested groups pass and the 65th throws. This bounds
        // the recursion of Walk().
        if (depth > 64) throw RUNTIME_EXCEPTION("Description nests groups deeper than 64 levels");
        for (const pugi::xml_node& el : parent.children()) {
            if (el.type() != pugi::node_element) continue;
            const std::string type = LocalName(el);
            // Group and StructReg must be tested before the set, which contains both and would
            // otherwise turn them into nodes.
            if (type == "Group")
                Walk(el, depth + 1);
            else if (type == "StructReg")
                Struct(el);
            else if (NodeTypes().count(type))
                Node(el, type);
            // Anything else (comments, extensions of other vendors) is not a node.
        }
    }

private:
    NodeDecl Base(const pugi::xml_node& el, const std::string& type) {
        NodeDecl s;
        s.type = type;
        s.name = Trimmed(el.attribute("Name").value());
        s.nameSpace = el.attribute("NameSpace").value();
        // The name becomes the key of the node index, so every node needs one. A name of white
        // space alone counts as missing.
        if (s.name.empty())
            throw RUNTIME_EXCEPTION("A <%s> element has no Name attribute", type.c_str());
        return s;
    }

    void Node(const pugi::xml_node& el, const std::string& type) {
        NodeDecl s = Base(el, type);
        for (const pugi::xml_node& c : el.children()) {
            if (c.type() != pugi::node_element) continue;
            if (type == "Enumeration" && std::strcmp(LocalName(c), "EnumEntry") == 0) {
                // Entry names such as Off may recur in other enumerations, so the entry's node
                // gets a name that includes its parent: entry Off of Mode becomes
                // EnumEntry_Mode_Off, and symbolic keeps Off. Base() leaves the bare name in
                // e.name, so symbolic must be copied before e.name is replaced.
                NodeDecl e = Base(c, "EnumEntry");
                e.symbolic = e.name;
                e.parentEnum = s.name;
                e.name = "EnumEntry_" + s.name + "_" + e.symbolic;
                for (const pugi::xml_node& ec : c.children())
                    if (ec.type() == pugi::node_element) e.props.push_back(ReadProp(ec));
                // The nested element is replaced by a property that holds the entry's generated
                // name, at the same place among the parent's properties, so the parent refers to
                // its entry by name.
                XmlProp link;
                link.name = "EnumEntry";
                link.value = e.name;
                s.props.push_back(link);
                decls.push_back(std::move(e));
                continue;
            }
            s.props.push_back(ReadProp(c));
        }
        decls.push_back(std::move(s));
    }

    // A StructReg is shorthand for masked registers sharing its address, length and port.
    void Struct(const pugi::xml_node& el) {
        // The shared properties are gathered in a first pass because they may stand after the
        // entries in the XML.
        std::vector<XmlProp> common;
        for (const pugi::xml_node& c : el.children())
            if (c.type() == pugi::node_element && std::strcmp(LocalName(c), "StructEntry") != 0)
                common.push_back(ReadProp(c));
        for (const pugi::xml_node& c : el.children()) {
            if (c.type() != pugi::node_element || std::strcmp(LocalName(c), "StructEntry") != 0)
                continue;
            NodeDecl s = Base(c, "MaskedIntReg");
            std::vector<XmlProp> own;
            for (const pugi::xml_node& ec : c.children())
                if (ec.type() == pugi::node_element) own.push_back(ReadProp(ec));
            // Entry properties win over the struct's.
            for (const XmlProp& p : common) {
                // An own property drops every struct property of the same name: an entry with its
                // own pPort loses the struct's pPort but keeps its Address.
                bool overridden = false;
                for (const XmlProp& o : own)
                    overridden |= o.name == p.name;
                if (!overridden) s.props.push_back(p);
            }
            s.props.insert(s.props.end(), own.begin(), own.end());
            decls.push_back(std::move(s));
        }
    }
};

// Picks the class for the declared type. Walk() has already expanded Group and StructReg, so
// neither arrives here, and EnumEntry comes only from Collector::Node(). What matches no line
// becomes a plain node.
std::unique_ptr<NodeBase> Create(NodeMapImpl& m, NodeDecl s) {
    const std::string t = s.type;
    if (t == "Category") return std::make_unique<CategoryNode>(m, std::move(s));
    if (t == "Integer") return std::make_unique<IntegerNode>(m, std::move(s));
    if (t == "IntReg") return std::make_unique<IntRegNode>(m, std::move(s), false);
    if (t == "MaskedIntReg") return std::make_unique<IntRegNode>(m, std::move(s), true);
    if (t == "IntSwissKnife") return std::make_unique<IntSwissKnifeNode>(m, std::move(s));
    if (t == "IntConverter") return std::make_unique<IntConverterNode>(m, std::move(s));
    if (t == "Float") return std::make_unique<FloatNode>(m, std::move(s));
    if (t == "FloatReg") return std::make_unique<FloatRegNode>(m, std::move(s));
    if (t == "SwissKnife") return std::make_unique<SwissKnifeNode>(m, std::move(s));
    if (t == "Converter") return std::make_unique<ConverterNode>(m, std::move(s));
    if (t == "Boolean") return std::make_unique<BooleanNode>(m, std::move(s));
    if (t == "Command") return std::make_unique<CommandNode>(m, std::move(s));
    if (t == "Enumeration") return std::make_unique<EnumerationNode>(m, std::move(s));
    if (t == "EnumEntry") return std::make_unique<EnumEntryNode>(m, std::move(s));
    if (t == "String") return std::make_unique<StringNode>(m, std::move(s));
    if (t == "StringReg") return std::make_unique<StringRegNode>(m, std::move(s));
    if (t == "Register") return std::make_unique<RegisterNode>(m, std::move(s));
    if (t == "Port") return std::make_unique<PortNode>(m, std::move(s));
    // Node, and the obsolete ConfRom, TextDesc, IntKey, AdvFeatureLock and SmartFeature: kept as
    // plain nodes so old descriptions still load.
    return std::make_unique<PlainNode>(m, std::move(s));
}

uint16_t Attr16(const pugi::xml_node& root, const char* name) {
    return static_cast<uint16_t>(root.attribute(name).as_uint(0));
}

// Link lists are short: a linear scan beats hashing for them.
void Dedup(std::vector<NodeBase*>& v) {
    if (v.size() < 2) return;
    // Beyond 32 entries a set replaces the quadratic scan. Both ways keep the first occurrence of
    // each node and the order of the list.
    if (v.size() > 32) {
        std::unordered_set<NodeBase*> seen;
        std::vector<NodeBase*> out;
        for (NodeBase* n : v)
            if (seen.insert(n).second) out.push_back(n);
        v.swap(out);
        return;
    }
    size_t kept = 0;
    // The first kept elements are distinct. For A, B, A the third finds A among them and is
    // skipped, so kept ends at 2 and resize() cuts the tail.
    for (size_t i = 0; i < v.size(); ++i)
        if (std::find(v.begin(), v.begin() + static_cast<long>(kept), v[i]) ==
            v.begin() + static_cast<long>(kept))
            v[kept++] = v[i];
    v.resize(kept);
}

}  // namespace

// Parses, collects, creates and links, in that order. A failed check throws, so the caller gets a
// complete map or none. The XML document lives only for this call.
std::shared_ptr<NodeMapImpl> NodeMapImpl::Load(const char* xml, size_t length,
                                               const std::string& deviceName) {
    if (!xml || length == 0) throw RUNTIME_EXCEPTION("The description is empty");
    pugi::xml_document doc;
    const pugi::xml_parse_result r =
        doc.load_buffer(xml, length, pugi::parse_default, pugi::encoding_auto);
    if (!r)
        throw RUNTIME_EXCEPTION("The description is not well-formed XML: %s at offset %lld",
                                r.description(), static_cast<long long>(r.offset));
    pugi::xml_node root;
    for (const pugi::xml_node& n : doc.children())
        if (n.type() == pugi::node_element) {
            root = n;
            break;
        }
    if (!root || std::strcmp(LocalName(root), "RegisterDescription") != 0)
        throw RUNTIME_EXCEPTION("The description's root element is <%s>, not <RegisterDescription>",
                                root ? root.name() : "");

    auto map = std::make_shared<NodeMapImpl>(deviceName);
    DeviceAttributes& a = map->m_attrs;
    a.modelName = root.attribute("ModelName").value();
    a.vendorName = root.attribute("VendorName").value();
    a.toolTip = root.attribute("ToolTip").value();
    a.standardNameSpace = root.attribute("StandardNameSpace").value();
    a.productGuid = root.attribute("ProductGuid").value();
    a.versionGuid = root.attribute("VersionGuid").value();
    a.major = Attr16(root, "MajorVersion");
    a.minor = Attr16(root, "MinorVersion");
    a.subMinor = Attr16(root, "SubMinorVersion");
    a.schemaMajor = Attr16(root, "SchemaMajorVersion");
    a.schemaMinor = Attr16(root, "SchemaMinorVersion");
    a.schemaSubMinor = Attr16(root, "SchemaSubMinorVersion");

    Collector c;
    c.Walk(root, 0);
    map->m_nodes.reserve(c.decls.size());
    map->m_index.reserve(c.decls.size());
    for (NodeDecl& s : c.decls) {
        auto node = Create(*map, std::move(s));
        // The key is a view of the node's own name, so Name() must return a reference to storage
        // that stays put while the node lives; moving the unique_ptr below does not move the node.
        // Names generated for enum entries go through the same duplicate test.
        if (!map->m_index.emplace(std::string_view(node->Name()), node.get()).second)
            throw RUNTIME_EXCEPTION("The description defines node '%s' twice",
                                    node->Name().c_str());
        map->m_nodes.push_back(std::move(node));
    }
    map->Link();
    return map;
}

void NodeMapImpl::Link() {
    Linker l(*this);
    // Every node is configured before any reverse link is built, since those are derived from the
    // finished lists of all nodes.
    for (auto& n : m_nodes)
        n->Configure(l);
    for (auto& n : m_nodes) {
        Dedup(n->m_reads);
        Dedup(n->m_writes);
        Dedup(n->m_sideReads);
        // A node in both m_reads and m_sideReads adds itself to a reader list twice, and
        // m_invalidators and m_selected are not deduplicated here; the second loop removes such
        // repeats from the reverse lists.
        for (NodeBase* r : n->m_reads)
            r->m_readers.push_back(n.get());
        for (NodeBase* r : n->m_sideReads)
            r->m_readers.push_back(n.get());
        for (NodeBase* i : n->m_invalidators)
            i->m_invalidates.push_back(n.get());
        for (NodeBase* s : n->m_selected)
            s->m_selecting.push_back(n.get());
    }
    for (auto& n : m_nodes) {
        Dedup(n->m_readers);
        Dedup(n->m_invalidates);
        Dedup(n->m_selecting);
    }

    // Cycle and depth check over the value links, iteratively so hostile input cannot exhaust
    // the stack here; evaluation later recurses at most kMaxLinkDepth deep.
    for (auto& start : m_nodes) {
        // m_linkState is 0 for unvisited, 1 for on the stack and 2 for finished. Each stack entry
        // pairs a node with the index of the next read to follow.
        if (start->m_linkState == 2) continue;
        std::vector<std::pair<NodeBase*, size_t>> stack{{start.get(), 0}};
        start->m_linkState = 1;
        while (!stack.empty()) {
            auto& [n, i] = stack.back();
            if (i < n->m_reads.size()) {
                // The index moves on before the push, because n and i refer into the vector and
                // push_back may reallocate it; continue then fetches the top afresh.
                NodeBase* next = n->m_reads[i++];
                // Meeting a node that is still on the stack closes a cycle, and a node that reads
                // itself is caught too. Side reads are not followed.
                if (next->m_linkState == 1)
                    throw RUNTIME_EXCEPTION(
                        "The description has a cycle of links through node '%s'",
                        next->Name().c_str());
                if (next->m_linkState == 0) {
                    next->m_linkState = 1;
                    stack.push_back({next, 0});
                }
                continue;
            }
            // All reads are finished here, so their depths are final: if A reads B and B reads C,
            // then C has 0, B has 1 and A has 2.
            int d = 0;
            for (NodeBase* r : n->m_reads)
                d = std::max(d, r->m_linkDepth + 1);
            if (d > kMaxLinkDepth)
                throw RUNTIME_EXCEPTION("Node '%s' depends on a chain of more than %d links",
                                        n->Name().c_str(), kMaxLinkDepth);
            n->m_linkDepth = d;
            n->m_linkState = 2;
            stack.pop_back();
        }
    }

    // Features: everything reachable from "Root" through categories.
    if (NodeBase* root = Find("Root")) {
        std::vector<NodeBase*> todo{root};
        // A feature may sit in several categories, and categories may contain each other; seen
        // queues each node once, so the walk ends.
        std::unordered_set<NodeBase*> seen{root};
        while (!todo.empty()) {
            NodeBase* n = todo.back();
            todo.pop_back();
            n->m_isFeature = true;
            if (auto* cat = dynamic_cast<CategoryNode*>(n))
                for (NodeBase* f : cat->m_features)
                    if (seen.insert(f).second) todo.push_back(f);
        }
    }
}

}  // namespace GenApi::Engine
