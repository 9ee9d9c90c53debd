/*
 * Implements what nodes of the feature graph have in common: turning property texts into values
 * and links, deciding access modes, working out which nodes a change touches, and answering
 * queries about the graph. Configure comes first and uses Linker to fill fields and node pointers
 * from the stored declaration. The closures behind WriteAffected and InvalidateAffected are
 * computed once and kept, so the links and their reverse lists must be complete before the first
 * request. Access modes are computed on demand and cached until an invalidation drops them. Public
 * operations on changeable state enter through m_map.Call, while the internal ones expect to be
 * inside it already.
 */
#include "engine/NodeBase.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <unordered_set>

#include "engine/NodeMapImpl.h"

namespace GenApi::Engine {

// ---------------------------------------------------------------- NumRef

int64_t NumRef::I(bool ignoreCache) const {
    // A link wins over the stored constant, and ignoreCache matters only for a link. The present
    // flag is not consulted, so an absent reference yields the default 0.
    return node ? node->IntValue(ignoreCache) : i;
}
double NumRef::F(bool ignoreCache) const {
    return node ? node->FloatValue(ignoreCache) : f;
}

// ---------------------------------------------------------------- Linker

bool Linker::ParseInt(const std::string& text, int64_t& v) {
    // Accepts decimal or 0x-prefixed text with an optional sign and surrounding white space. v is
    // written only on success, so a caller's default survives a failed parse.
    std::string_view s(text);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    bool neg = false;
    // The sign is taken off by hand because from_chars accepts no minus for an unsigned target and
    // no plus at all. It also lets a sign stand before a hex prefix, as in "-0x10".
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        neg = s.front() == '-';
        s.remove_prefix(1);
    }
    int base = 10;
    // from_chars does not understand the prefix itself. The size test leaves a bare "0x" in base
    // 10, where parsing stops at the 'x' and the text is refused.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    // Parsing unsigned admits full 64-bit patterns: "0xFFFFFFFFFFFFFFFF" becomes -1 rather than an
    // overflow error.
    uint64_t u = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), u, base);
    // Requiring p to reach the end refuses trailing characters, so "12abc" fails instead of giving
    // 12.
    if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return false;
    // Negating in unsigned arithmetic avoids signed overflow: for "-9223372036854775808" u is
    // 2^63, and 0 - u is again 2^63, which converts to INT64_MIN.
    v = neg ? static_cast<int64_t>(0 - u) : static_cast<int64_t>(u);
    return true;
}

bool Linker::ParseFloat(const std::string& text, double& v) {
    std::string_view s(text);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    // from_chars takes a leading minus but not a leading plus.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    // Hex text is read as an integer and then converted, so it shares ParseInt's wrap-around, and
    // values beyond 2^53 may lose low bits.
    if (s.size() > 2 && (s.substr(0, 2) == "0x" || s.substr(0, 2) == "0X")) {
        int64_t i;
        if (!ParseInt(std::string(s), i)) return false;
        v = static_cast<double>(i);
        return true;
    }
    if (s == "INF" || s == "inf") {
        v = HUGE_VAL;
        return true;
    }
    if (s == "-INF" || s == "-inf") {
        v = -HUGE_VAL;
        return true;
    }
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && p == s.data() + s.size() && !s.empty();
}

int64_t Linker::Int(const NodeBase& from, const XmlProp& p) {
    int64_t v = 0;
    // Integer parsing is tried first because it is exact over 64 bits. The fallback admits float
    // notation and truncates toward zero: "1e3" gives 1000 and "2.7" gives 2.
    if (!ParseInt(p.value, v)) {
        double d = 0;
        // d != d catches NaN. The bounds lie just inside the int64 range of about 9.22e18, since
        // casting a double outside that range is undefined.
        if (!ParseFloat(p.value, d) || d != d || d > 9.2e18 || d < -9.2e18)
            throw RUNTIME_EXCEPTION("Node '%s': <%s> holds '%s', not an integer",
                                    from.Name().c_str(), p.name.c_str(), p.value.c_str());
        v = static_cast<int64_t>(d);
    }
    return v;
}

double Linker::Float(const NodeBase& from, const XmlProp& p) {
    double v = 0;
    if (!ParseFloat(p.value, v))
        throw RUNTIME_EXCEPTION("Node '%s': <%s> holds '%s', not a number", from.Name().c_str(),
                                p.name.c_str(), p.value.c_str());
    return v;
}

NodeBase* Linker::Resolve(const NodeBase& from, const XmlProp& p) {
    return Resolve(from, p.value, p.name.c_str());
}

NodeBase* Linker::Resolve(const NodeBase& from, const std::string& rawName, const char* what) {
    std::string_view name(rawName);
    // Element text may carry line breaks and indentation around the name. An all-blank text
    // becomes an empty view, as substr with npos as its start would throw.
    const auto b = name.find_first_not_of(" \t\r\n");
    const auto e = name.find_last_not_of(" \t\r\n");
    name = b == std::string_view::npos ? std::string_view() : name.substr(b, e - b + 1);
    NodeBase* n = m_map.Find(name);
    if (!n)
        throw RUNTIME_EXCEPTION("Node '%s' referenced by node '%s' (%s) does not exist",
                                std::string(name).c_str(), from.Name().c_str(), what);
    return n;
}

// ---------------------------------------------------------------- NodeBase

NodeBase::NodeBase(NodeMapImpl& map, NodeDecl decl) : m_map(map), m_decl(std::move(decl)) {}
NodeBase::~NodeBase() = default;

void NodeBase::Configure(Linker& l) {
    // Properties are applied in document order: a repeated scalar keeps its last value, while
    // repeated pInvalidator and pSelected entries accumulate. Names not matched here are passed
    // over. The three access gates also go into m_sideReads, so that they count as dependencies of
    // this node without counting as value links.
    for (const XmlProp& p : m_decl.props) {
        const std::string_view n = p.name;
        if (n == "ToolTip")
            m_toolTip = p.value;
        else if (n == "Description")
            m_description = p.value;
        else if (n == "DisplayName")
            m_displayName = p.value;
        else if (n == "DocuURL")
            m_docuUrl = p.value;
        else if (n == "Visibility")
            EVisibilityClass::FromString(p.value.c_str(), m_visibility);
        else if (n == "Streamable")
            m_streamable = p.value == "Yes";
        else if (n == "PollingTime")
            m_pollingTime = l.Int(*this, p);
        else if (n == "Cachable")
            ECachingModeClass::FromString(p.value.c_str(), m_caching);
        else if (n == "ImposedAccessMode")
            EAccessModeClass::FromString(p.value.c_str(), m_xmlImposed);
        else if (n == "pIsImplemented")
            m_sideReads.push_back(m_isImplemented = l.Resolve(*this, p));
        else if (n == "pIsAvailable")
            m_sideReads.push_back(m_isAvailable = l.Resolve(*this, p));
        else if (n == "pIsLocked")
            m_sideReads.push_back(m_isLocked = l.Resolve(*this, p));
        else if (n == "pBlockPolling")
            m_blockPolling = l.Resolve(*this, p);  // asked when polling only
        else if (n == "pAlias")
            m_alias = l.Resolve(*this, p);
        else if (n == "pCastAlias")
            m_castAlias = l.Resolve(*this, p);
        else if (n == "pInvalidator")
            m_invalidators.push_back(l.Resolve(*this, p));
        else if (n == "pSelected")
            m_selected.push_back(l.Resolve(*this, p));
    }
}

gcstring NodeBase::GetName(bool FullQualified) const {
    if (!FullQualified) return m_decl.name;
    // Any namespace other than "Standard", an empty one included, gets the "Cust::" prefix.
    return (m_decl.nameSpace == "Standard" ? "Std::" : "Cust::") + m_decl.name;
}

gcstring NodeBase::GetDeviceName() const {
    return m_map.GetDeviceName();
}

EVisibility NodeBase::GetVisibility() const {
    return m_map.Call([&] {
        // An imposed visibility replaces the declared one outright, whether it is wider or
        // narrower.
        return m_imposedVisibility != _UndefinedVisibility ? m_imposedVisibility : m_visibility;
    });
}

INodeMap* NodeBase::GetNodeMap() const {
    return &m_map;
}

int64_t NodeBase::IntValue(bool) {
    // The default FloatValue calls IntValue, so a node type overriding neither throws from both.
    throw LOGICAL_ERROR_EXCEPTION("Node '%s' has no numeric value", m_decl.name.c_str());
}

void NodeBase::WriteInt(int64_t) {
    throw LOGICAL_ERROR_EXCEPTION("Node '%s' has no numeric value to write", m_decl.name.c_str());
}

EAccessMode NodeBase::AccessMode() const {
    if (m_amCache != _UndefinedAccesMode) return m_amCache;
    // Value links are acyclic (checked at load) but access gates may lead back here, for example
    // two features each available only while the other is off. Such a cycle grants nothing:
    // every node on it answers NA, whichever is asked first.
    if (m_amComputing) return NA;
    // The counter lives in the map and so measures the nesting of the whole evaluation, not of one
    // node. The test comes before the guard below, so throwing here leaves flag and counter
    // untouched.
    if (m_map.m_accessDepth >= NodeMapImpl::kMaxAccessDepth)
        throw RUNTIME_EXCEPTION("Access modes depend on a chain of more than %d nodes at node '%s'",
                                NodeMapImpl::kMaxAccessDepth, m_decl.name.c_str());
    // A guard object undoes both marks even when reading a gate throws. A flag left set would make
    // this node answer NA on every later uncached request.
    struct Computing {
        const NodeBase& n;
        explicit Computing(const NodeBase& node) : n(node) {
            n.m_amComputing = true;
            ++n.m_map.m_accessDepth;
        }
        ~Computing() {
            n.m_amComputing = false;
            --n.m_map.m_accessDepth;
        }
    } computing(*this);
    // A gate that cannot be read (a register behind an unbound or closed port) grants nothing:
    // the node is NA rather than the question failing or reaching for the device.
    const auto closed = [](const NodeBase* gate) {
        return gate && !IsReadable(gate->AccessMode());
    };
    // Each gate's own access is tested before its value, so IntValue is not called on an
    // unreadable gate. A readable pIsImplemented of 0 gives NI, a readable pIsAvailable of 0 gives
    // NA. Two nodes gating each other trace as follows: A asks B, B asks A, A is still computing
    // and answers NA, so B finds its gate closed and becomes NA, and then A does too.
    EAccessMode m = RW;
    if (closed(m_isImplemented))
        m = NA;
    else if (m_isImplemented && m_isImplemented->IntValue(false) == 0)
        m = NI;
    else if (closed(m_isAvailable) || (m_isAvailable && m_isAvailable->IntValue(false) == 0))
        m = NA;
    else if (closed(m_isLocked))
        m = NA;
    else {
        // Reached only with all gates open. The lock and both imposed modes are combined with the
        // node's own mode, so an imposed mode does not override a closed gate.
        m = OwnAccessMode();
        if (m_isLocked && m_isLocked->IntValue(false) != 0) m = Combine(m, RO);
        m = Combine(m, m_xmlImposed);
        m = Combine(m, m_runtimeImposed);
    }
    // Stored only on normal completion; after an exception the next request evaluates again.
    m_amCache = m;
    return m;
}

EAccessMode NodeBase::GetAccessMode() const {
    return m_map.Call([&] { return AccessMode(); });
}

void NodeBase::ThrowNotReadable() const {
    throw ACCESS_EXCEPTION("Node '%s' is not readable (access mode %s)", m_decl.name.c_str(),
                           EAccessModeClass::ToString(AccessMode()).c_str());
}
void NodeBase::ThrowNotWritable() const {
    throw ACCESS_EXCEPTION("Node '%s' is not writable (access mode %s)", m_decl.name.c_str(),
                           EAccessModeClass::ToString(AccessMode()).c_str());
}
void NodeBase::CheckReadable() const {
    // Throws unless the current mode permits reading. The message asks AccessMode() again, which
    // is then normally answered from the cache.
    if (!IsReadable(AccessMode())) ThrowNotReadable();
}
void NodeBase::CheckWritable() const {
    if (!IsWritable(AccessMode())) ThrowNotWritable();
}

void NodeBase::ImposeAccessMode(EAccessMode m) {
    m_map.Call([&] {
        // The new mode is stored before invalidating, so a recomputation sees it. Nodes that read
        // this one are invalidated too, as their access may depend on it, and notification comes
        // last, once the old caches are gone.
        m_runtimeImposed = m;
        m_map.Invalidate(InvalidateAffected());
        m_map.Notify(InvalidateAffected());
    });
}

void NodeBase::ImposeVisibility(EVisibility v) {
    // Needs no invalidation, because GetVisibility picks between the two fields on each call.
    m_map.Call([&] { m_imposedVisibility = v; });
}

void NodeBase::InvalidateNode() {
    m_map.Call([&] {
        m_map.Invalidate(InvalidateAffected());
        m_map.Notify(InvalidateAffected());
    });
}

void* NodeBase::GetUserData() const {
    return m_map.Call([&] { return m_userData; });
}
void* NodeBase::SetUserData(void* p) {
    return m_map.Call([&] {
        // After the swap p holds the former pointer, which is returned so the caller can restore
        // or release it.
        std::swap(m_userData, p);
        return p;
    });
}

CallbackHandleType NodeBase::RegisterCallback(CNodeCallback* cb) {
    // A null callback is not registered, and the returned handle is 0.
    if (!cb) return 0;
    return m_map.AddCallback(*this, cb);
}

bool NodeBase::DeregisterCallback(CallbackHandleType h) {
    return m_map.RemoveCallback(h, this);
}

void NodeBase::GetSelectedFeatures(FeatureList_t& out) const {
    out.assign(m_selected.begin(), m_selected.end());
}
void NodeBase::GetSelectingFeatures(FeatureList_t& out) const {
    out.assign(m_selecting.begin(), m_selecting.end());
}

void NodeBase::GetChildren(NodeList_t& out, ELinkType t) const {
    out.clear();
    auto add = [&](const std::vector<NodeBase*>& v) {
        // Keeps first-seen order and drops duplicates, since one node can be linked in several
        // roles, for example as both a value source and a limit.
        for (NodeBase* n : v)
            if (std::find(out.begin(), out.end(), n) == out.end()) out.push_back(n);
    };
    switch (t) {
        case ctParentNodes:
            add(m_readers);
            break;
        case ctReadingChildren:
            add(m_extraChildren);
            add(m_reads);
            add(m_sideReads);
            break;
        case ctWritingChildren:
            add(m_writes);
            break;
        case ctInvalidatingChildren:
            add(m_invalidators);
            break;
        case ctDependingNodes: {
            // The list may have to be built on first use, which changes the node, hence the
            // const_cast and the call through the map. The lambda returns a copy, so removing this
            // node from it leaves the cached list intact.
            auto* self = const_cast<NodeBase*>(this);
            std::vector<NodeBase*> v = m_map.Call([&] { return self->InvalidateAffected(); });
            v.erase(std::remove(v.begin(), v.end(), self), v.end());
            add(v);
            break;
        }
        case ctTerminalNodes: {
            std::vector<NodeBase*> v;
            AppendTerminals(v);
            add(v);
            break;
        }
    }
}

void NodeBase::GetParents(NodeList_t& out) const {
    GetChildren(out, ctParentNodes);
}

void NodeBase::AppendTerminals(std::vector<NodeBase*>& out) const {
    // A node that writes into nothing is its own terminal. The search keeps a terminal reached
    // along two paths from appearing twice.
    if (m_writes.empty()) {
        if (std::find(out.begin(), out.end(), this) == out.end())
            out.push_back(const_cast<NodeBase*>(this));
        return;
    }
    // The recursion has no visited set and relies on the write links being free of cycles.
    for (NodeBase* w : m_writes)
        w->AppendTerminals(out);
}

namespace {
// Breadth-first closure over readers and pInvalidator back-links. A node invalidated by name
// (a start node or a pInvalidator target) also drops the caches below it, down its value links,
// so its next read reaches the device.
std::vector<NodeBase*> Closure(std::vector<NodeBase*> start) {
    // Holds every node ever queued, so each is processed once and cycles through readers or
    // invalidators come to an end.
    std::unordered_set<NodeBase*> seen(start.begin(), start.end());
    auto addChain = [&](NodeBase* n, std::vector<NodeBase*>& todo) {
        std::vector<NodeBase*> down{n};
        for (size_t i = 0; i < down.size(); ++i)
            for (NodeBase* w : down[i]->m_writes)
                if (seen.insert(w).second) {
                    down.push_back(w);
                    todo.push_back(w);
                }
    };
    // The count is fixed beforehand because addChain appends to start; only the original entries
    // are invalidated by name.
    const size_t named = start.size();
    for (size_t i = 0; i < named; ++i)
        addChain(start[i], start);
    std::vector<NodeBase*> out;
    // start doubles as the work queue and grows during the loop, hence the index instead of
    // iterators. Example: F writes C, C writes R, and G also reads R. From F, the chain step
    // queues C and R, then R's readers add G, giving F, C, R, G.
    for (size_t i = 0; i < start.size(); ++i) {
        NodeBase* n = start[i];
        out.push_back(n);
        // Readers are queued without their own write chains: they must recompute, but their other
        // sources did not change.
        for (NodeBase* r : n->m_readers)
            if (seen.insert(r).second) start.push_back(r);
        for (NodeBase* r : n->m_invalidates)
            if (seen.insert(r).second) {
                start.push_back(r);
                addChain(r, start);
            }
    }
    return out;
}
}  // namespace

const std::vector<NodeBase*>& NodeBase::WriteAffected() {
    if (!m_haveWriteAffected) {
        std::vector<NodeBase*> start{this};
        std::unordered_set<NodeBase*> seen{this};
        // The seeds are this node, everything its write passes down to, and the features it
        // selects, whose values may change with the selector. Closure treats each seed as named,
        // so the chains below the selected features are dropped as well.
        for (size_t i = 0; i < start.size(); ++i)
            for (NodeBase* w : start[i]->m_writes)
                if (seen.insert(w).second) start.push_back(w);
        for (NodeBase* s : m_selected)
            if (seen.insert(s).second) start.push_back(s);
        m_writeAffected = Closure(std::move(start));
        // Nothing clears this flag, so a link added after the first call would not show up in the
        // list.
        m_haveWriteAffected = true;
    }
    return m_writeAffected;
}

const std::vector<NodeBase*>& NodeBase::InvalidateAffected() {
    if (!m_haveInvalidateAffected) {
        // Unlike after a write, selected features are not seeds here; they appear only if reached
        // through reader or invalidator links.
        m_invalidateAffected = Closure({this});
        m_haveInvalidateAffected = true;
    }
    return m_invalidateAffected;
}

// ---------------------------------------------------------------- properties

namespace {
std::string Join(const std::vector<NodeBase*>& v) {
    std::string s;
    for (NodeBase* n : v) {
        if (!s.empty()) s += '\t';
        s += n->Name();
    }
    return s;
}
}  // namespace

void NodeBase::GetPropertyNames(gcstring_vector& names) const {
    names.clear();
    // A property element can occur several times but is listed once. The linear search keeps
    // document order.
    auto add = [&](const std::string& n) {
        for (const auto& x : names)
            if (x == n.c_str()) return;
        names.emplace_back(n);
    };
    add("Name");
    add("NameSpace");
    for (const XmlProp& p : m_decl.props)
        add(p.name);
    // These names are derived from the graph and listed only when there is something to report,
    // matching the cases in which GetProperty returns true for them.
    if (!m_readers.empty()) add("pDependent");
    if (!m_writes.empty()) add("pTerminal");
    if (!m_selecting.empty()) add("pSelecting");
}

bool NodeBase::GetProperty(const gcstring& name, gcstring& value, gcstring& attribute) const {
    value.clear();
    attribute.clear();
    const std::string& n = name.str();
    if (n == "Name") {
        value = m_decl.name;
        return true;
    }
    if (n == "NameSpace") {
        value = GetNameSpace();
        return true;
    }
    if (n == "pDependent") {
        value = Join(m_readers);
        return !m_readers.empty();
    }
    if (n == "pSelecting") {
        value = Join(m_selecting);
        return !m_selecting.empty();
    }
    if (n == "pTerminal") {
        std::vector<NodeBase*> t;
        AppendTerminals(t);
        value = Join(t);
        // The result follows m_writes, not the list: AppendTerminals names the node itself when it
        // writes nowhere, so the list is not empty even then.
        return !m_writes.empty();
    }
    bool found = false;
    std::string v, a;
    for (const XmlProp& p : m_decl.props) {
        if (p.name != n) continue;
        // Repeated elements are joined by tabs in both strings, so the nth value pairs with the
        // nth attribute group even where a group is empty. Two pInvalidator elements A and B
        // without attributes give "A\tB" and "\t".
        if (found) {
            v += '\t';
            a += '\t';
        }
        found = true;
        v += p.value;
        for (size_t i = 0; i < p.attrs.size(); ++i) {
            // Attributes within one element are separated by spaces, leaving the tab to mark
            // element boundaries.
            if (i) a += ' ';
            a += p.attrs[i].name + "=" + p.attrs[i].value;
        }
    }
    value = v;
    attribute = a;
    return found;
}

}  // namespace GenApi::Engine
