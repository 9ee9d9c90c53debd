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

int64_t NumRef::I(bool ignoreCache) const { return node ? node->IntValue(ignoreCache) : i; }
double NumRef::F(bool ignoreCache) const { return node ? node->FloatValue(ignoreCache) : f; }

// ---------------------------------------------------------------- Linker

bool Linker::ParseInt(const std::string& text, int64_t& v) {
    std::string_view s(text);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    bool neg = false;
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        neg = s.front() == '-';
        s.remove_prefix(1);
    }
    int base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    uint64_t u = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), u, base);
    if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return false;
    v = neg ? static_cast<int64_t>(0 - u) : static_cast<int64_t>(u);
    return true;
}

bool Linker::ParseFloat(const std::string& text, double& v) {
    std::string_view s(text);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.size() > 2 && (s.substr(0, 2) == "0x" || s.substr(0, 2) == "0X")) {
        int64_t i;
        if (!ParseInt(std::string(s), i)) return false;
        v = static_cast<double>(i);
        return true;
    }
    if (s == "INF" || s == "inf") { v = HUGE_VAL; return true; }
    if (s == "-INF" || s == "-inf") { v = -HUGE_VAL; return true; }
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && p == s.data() + s.size() && !s.empty();
}

int64_t Linker::Int(const NodeBase& from, const XmlProp& p) {
    int64_t v = 0;
    if (!ParseInt(p.value, v)) {
        double d = 0;
        if (!ParseFloat(p.value, d) || d != d || d > 9.2e18 || d < -9.2e18)
            throw RUNTIME_EXCEPTION("Node '%s': <%s> holds '%s', not an integer", from.Name().c_str(),
                                    p.name.c_str(), p.value.c_str());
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
    const auto b = name.find_first_not_of(" \t\r\n");
    const auto e = name.find_last_not_of(" \t\r\n");
    name = b == std::string_view::npos ? std::string_view() : name.substr(b, e - b + 1);
    NodeBase* n = map_.Find(name);
    if (!n)
        throw RUNTIME_EXCEPTION("Node '%s' referenced by node '%s' (%s) does not exist", std::string(name).c_str(),
                                from.Name().c_str(), what);
    return n;
}

// ---------------------------------------------------------------- NodeBase

NodeBase::NodeBase(NodeMapImpl& map, NodeDecl decl) : map_(map), decl_(std::move(decl)) {}
NodeBase::~NodeBase() = default;

void NodeBase::Configure(Linker& l) {
    for (const XmlProp& p : decl_.props) {
        const std::string_view n = p.name;
        if (n == "ToolTip") toolTip_ = p.value;
        else if (n == "Description") description_ = p.value;
        else if (n == "DisplayName") displayName_ = p.value;
        else if (n == "DocuURL") docuUrl_ = p.value;
        else if (n == "Visibility") EVisibilityClass::FromString(p.value.c_str(), visibility_);
        else if (n == "Streamable") streamable_ = p.value == "Yes";
        else if (n == "PollingTime") pollingTime_ = l.Int(*this, p);
        else if (n == "Cachable") ECachingModeClass::FromString(p.value.c_str(), caching_);
        else if (n == "ImposedAccessMode") EAccessModeClass::FromString(p.value.c_str(), xmlImposed_);
        else if (n == "pIsImplemented") sideReads_.push_back(isImplemented_ = l.Resolve(*this, p));
        else if (n == "pIsAvailable") sideReads_.push_back(isAvailable_ = l.Resolve(*this, p));
        else if (n == "pIsLocked") sideReads_.push_back(isLocked_ = l.Resolve(*this, p));
        else if (n == "pBlockPolling") blockPolling_ = l.Resolve(*this, p);  // asked when polling only
        else if (n == "pAlias") alias_ = l.Resolve(*this, p);
        else if (n == "pCastAlias") castAlias_ = l.Resolve(*this, p);
        else if (n == "pInvalidator") invalidators_.push_back(l.Resolve(*this, p));
        else if (n == "pSelected") selected_.push_back(l.Resolve(*this, p));
    }
}

gcstring NodeBase::GetName(bool FullQualified) const {
    if (!FullQualified) return decl_.name;
    return (decl_.nameSpace == "Standard" ? "Std::" : "Cust::") + decl_.name;
}

gcstring NodeBase::GetDeviceName() const { return map_.GetDeviceName(); }

EVisibility NodeBase::GetVisibility() const {
    return map_.Call([&] { return imposedVisibility_ != _UndefinedVisibility ? imposedVisibility_ : visibility_; });
}

INodeMap* NodeBase::GetNodeMap() const { return &map_; }

int64_t NodeBase::IntValue(bool) {
    throw LOGICAL_ERROR_EXCEPTION("Node '%s' has no numeric value", decl_.name.c_str());
}

void NodeBase::WriteInt(int64_t) {
    throw LOGICAL_ERROR_EXCEPTION("Node '%s' has no numeric value to write", decl_.name.c_str());
}

EAccessMode NodeBase::AccessMode() const {
    if (amCache_ != _UndefinedAccesMode) return amCache_;
    // Value links are acyclic (checked at load) but access gates may lead back here, for example
    // two features each available only while the other is off. Such a cycle grants nothing:
    // every node on it answers NA, whichever is asked first.
    if (amComputing_) return NA;
    if (map_.accessDepth_ >= NodeMapImpl::kMaxAccessDepth)
        throw RUNTIME_EXCEPTION("Access modes depend on a chain of more than %d nodes at node '%s'",
                                NodeMapImpl::kMaxAccessDepth, decl_.name.c_str());
    struct Computing {
        const NodeBase& n;
        explicit Computing(const NodeBase& node) : n(node) {
            n.amComputing_ = true;
            ++n.map_.accessDepth_;
        }
        ~Computing() {
            n.amComputing_ = false;
            --n.map_.accessDepth_;
        }
    } computing(*this);
    // A gate that cannot be read (a register behind an unbound or closed port) grants nothing:
    // the node is NA rather than the question failing or reaching for the device.
    const auto closed = [](const NodeBase* gate) { return gate && !IsReadable(gate->AccessMode()); };
    EAccessMode m = RW;
    if (closed(isImplemented_)) m = NA;
    else if (isImplemented_ && isImplemented_->IntValue(false) == 0) m = NI;
    else if (closed(isAvailable_) || (isAvailable_ && isAvailable_->IntValue(false) == 0)) m = NA;
    else if (closed(isLocked_)) m = NA;
    else {
        m = OwnAccessMode();
        if (isLocked_ && isLocked_->IntValue(false) != 0) m = Combine(m, RO);
        m = Combine(m, xmlImposed_);
        m = Combine(m, runtimeImposed_);
    }
    amCache_ = m;
    return m;
}

EAccessMode NodeBase::GetAccessMode() const { return map_.Call([&] { return AccessMode(); }); }

void NodeBase::ThrowNotReadable() const {
    throw ACCESS_EXCEPTION("Node '%s' is not readable (access mode %s)", decl_.name.c_str(),
                           EAccessModeClass::ToString(AccessMode()).c_str());
}
void NodeBase::ThrowNotWritable() const {
    throw ACCESS_EXCEPTION("Node '%s' is not writable (access mode %s)", decl_.name.c_str(),
                           EAccessModeClass::ToString(AccessMode()).c_str());
}
void NodeBase::CheckReadable() const {
    if (!IsReadable(AccessMode())) ThrowNotReadable();
}
void NodeBase::CheckWritable() const {
    if (!IsWritable(AccessMode())) ThrowNotWritable();
}

void NodeBase::ImposeAccessMode(EAccessMode m) {
    map_.Call([&] {
        runtimeImposed_ = m;
        map_.Invalidate(InvalidateAffected());
        map_.Notify(InvalidateAffected());
    });
}

void NodeBase::ImposeVisibility(EVisibility v) {
    map_.Call([&] { imposedVisibility_ = v; });
}

void NodeBase::InvalidateNode() {
    map_.Call([&] {
        map_.Invalidate(InvalidateAffected());
        map_.Notify(InvalidateAffected());
    });
}

void* NodeBase::GetUserData() const { return map_.Call([&] { return userData_; }); }
void* NodeBase::SetUserData(void* p) {
    return map_.Call([&] { std::swap(userData_, p); return p; });
}

CallbackHandleType NodeBase::RegisterCallback(CNodeCallback* cb) {
    if (!cb) return 0;
    return map_.AddCallback(*this, cb);
}

bool NodeBase::DeregisterCallback(CallbackHandleType h) { return map_.RemoveCallback(h, this); }

void NodeBase::GetSelectedFeatures(FeatureList_t& out) const {
    out.assign(selected_.begin(), selected_.end());
}
void NodeBase::GetSelectingFeatures(FeatureList_t& out) const {
    out.assign(selecting_.begin(), selecting_.end());
}

void NodeBase::GetChildren(NodeList_t& out, ELinkType t) const {
    out.clear();
    auto add = [&](const std::vector<NodeBase*>& v) {
        for (NodeBase* n : v)
            if (std::find(out.begin(), out.end(), n) == out.end()) out.push_back(n);
    };
    switch (t) {
    case ctParentNodes: add(readers_); break;
    case ctReadingChildren: add(extraChildren_); add(reads_); add(sideReads_); break;
    case ctWritingChildren: add(writes_); break;
    case ctInvalidatingChildren: add(invalidators_); break;
    case ctDependingNodes: {
        auto* self = const_cast<NodeBase*>(this);
        std::vector<NodeBase*> v = map_.Call([&] { return self->InvalidateAffected(); });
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

void NodeBase::GetParents(NodeList_t& out) const { GetChildren(out, ctParentNodes); }

void NodeBase::AppendTerminals(std::vector<NodeBase*>& out) const {
    if (writes_.empty()) {
        if (std::find(out.begin(), out.end(), this) == out.end()) out.push_back(const_cast<NodeBase*>(this));
        return;
    }
    for (NodeBase* w : writes_) w->AppendTerminals(out);
}

namespace {
// Breadth-first closure over readers and pInvalidator back-links. A node invalidated by name
// (a start node or a pInvalidator target) also drops the caches below it, down its value links,
// so its next read reaches the device.
std::vector<NodeBase*> Closure(std::vector<NodeBase*> start) {
    std::unordered_set<NodeBase*> seen(start.begin(), start.end());
    auto addChain = [&](NodeBase* n, std::vector<NodeBase*>& todo) {
        std::vector<NodeBase*> down{n};
        for (size_t i = 0; i < down.size(); ++i)
            for (NodeBase* w : down[i]->writes_)
                if (seen.insert(w).second) {
                    down.push_back(w);
                    todo.push_back(w);
                }
    };
    const size_t named = start.size();
    for (size_t i = 0; i < named; ++i) addChain(start[i], start);
    std::vector<NodeBase*> out;
    for (size_t i = 0; i < start.size(); ++i) {
        NodeBase* n = start[i];
        out.push_back(n);
        for (NodeBase* r : n->readers_)
            if (seen.insert(r).second) start.push_back(r);
        for (NodeBase* r : n->invalidates_)
            if (seen.insert(r).second) {
                start.push_back(r);
                addChain(r, start);
            }
    }
    return out;
}
} // namespace

const std::vector<NodeBase*>& NodeBase::WriteAffected() {
    if (!haveWriteAffected_) {
        std::vector<NodeBase*> start{this};
        std::unordered_set<NodeBase*> seen{this};
        for (size_t i = 0; i < start.size(); ++i)
            for (NodeBase* w : start[i]->writes_)
                if (seen.insert(w).second) start.push_back(w);
        for (NodeBase* s : selected_)
            if (seen.insert(s).second) start.push_back(s);
        writeAffected_ = Closure(std::move(start));
        haveWriteAffected_ = true;
    }
    return writeAffected_;
}

const std::vector<NodeBase*>& NodeBase::InvalidateAffected() {
    if (!haveInvalidateAffected_) {
        invalidateAffected_ = Closure({this});
        haveInvalidateAffected_ = true;
    }
    return invalidateAffected_;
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
} // namespace

void NodeBase::GetPropertyNames(gcstring_vector& names) const {
    names.clear();
    auto add = [&](const std::string& n) {
        for (const auto& x : names)
            if (x == n.c_str()) return;
        names.emplace_back(n);
    };
    add("Name");
    add("NameSpace");
    for (const XmlProp& p : decl_.props) add(p.name);
    if (!readers_.empty()) add("pDependent");
    if (!writes_.empty()) add("pTerminal");
    if (!selecting_.empty()) add("pSelecting");
}

bool NodeBase::GetProperty(const gcstring& name, gcstring& value, gcstring& attribute) const {
    value.clear();
    attribute.clear();
    const std::string& n = name.str();
    if (n == "Name") { value = decl_.name; return true; }
    if (n == "NameSpace") { value = GetNameSpace(); return true; }
    if (n == "pDependent") { value = Join(readers_); return !readers_.empty(); }
    if (n == "pSelecting") { value = Join(selecting_); return !selecting_.empty(); }
    if (n == "pTerminal") {
        std::vector<NodeBase*> t;
        AppendTerminals(t);
        value = Join(t);
        return !writes_.empty();
    }
    bool found = false;
    std::string v, a;
    for (const XmlProp& p : decl_.props) {
        if (p.name != n) continue;
        if (found) {
            v += '\t';
            a += '\t';
        }
        found = true;
        v += p.value;
        for (size_t i = 0; i < p.attrs.size(); ++i) {
            if (i) a += ' ';
            a += p.attrs[i].name + "=" + p.attrs[i].value;
        }
    }
    value = v;
    attribute = a;
    return found;
}

} // namespace GenApi::Engine
