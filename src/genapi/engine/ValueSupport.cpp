// ValueSource, RegisterAccess and FormulaVars: the pieces the node types share.
#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/NodeMapImpl.h"
#include "engine/RegisterCodec.h"
#include "engine/FormulaVars.h"
#include "engine/PortNode.h"
#include "engine/RegisterAccess.h"
#include "engine/RegisterFacet.h"
#include "engine/StringNode.h"
#include "engine/ValueSource.h"

namespace GenApi::Engine {

// Largest register a description may declare; larger lengths are refused, not allocated.
constexpr int64_t kMaxRegisterLength = 64 * 1024 * 1024;

// ---------------------------------------------------------------- ValueSource

void ValueSource::Configure(NodeBase& owner, Linker& l, bool isFloat) {
    owner_ = &owner;
    // A linked node is read and written through the value.
    auto link = [&](const XmlProp& p) {
        NodeBase* t = l.Resolve(owner, p);
        owner.reads_.push_back(t);
        owner.writes_.push_back(t);
        return t;
    };
    // One choice of an indexed value: a link or a constant in the node's arithmetic.
    auto choice = [&](const XmlProp& p, Indexed& x) {
        present_ = true;
        if (p.name[0] == 'p') x.node = link(p);
        else if (isFloat) x.f = l.Float(owner, p), x.i = DoubleToInt(x.f);
        else x.i = l.Int(owner, p), x.f = static_cast<double>(x.i);
    };
    for (const XmlProp& p : owner.Decl().props) {
        const std::string_view n = p.name;
        if (n == "Value") {
            present_ = true;
            if (isFloat) f_ = l.Float(owner, p), i_ = DoubleToInt(f_);
            else if (owner.GetPrincipalInterfaceType() == intfIString) s_ = p.value;
            else i_ = l.Int(owner, p), f_ = static_cast<double>(i_);
        } else if (n == "pValue") {
            present_ = true;
            pValue_ = link(p);
        } else if (n == "pValueCopy") {
            copies_.push_back(link(p));  // also read: keeps copy chains in the cycle check
        } else if (n == "pIndex") {
            pIndex_ = l.Resolve(owner, p);
            owner.reads_.push_back(pIndex_);
        } else if (n == "ValueIndexed" || n == "pValueIndexed") {
            Indexed x;
            const std::string* idx = p.Attr("Index");
            if (!idx || !Linker::ParseInt(*idx, x.index))
                throw RUNTIME_EXCEPTION("Node '%s': <%s> without a valid Index attribute", owner.Name().c_str(), p.name.c_str());
            choice(p, x);
            indexed_.push_back(x);
        } else if (n == "ValueDefault" || n == "pValueDefault") {
            choice(p, default_);
        }
    }
}

ValueSource::Indexed* ValueSource::Current(bool ignoreCache) {
    if (!pIndex_) return nullptr;
    const int64_t idx = pIndex_->IntValue(ignoreCache);
    for (Indexed& x : indexed_)
        if (x.index == idx) return &x;
    return &default_;
}

NodeBase* ValueSource::Target() {
    if (pValue_) return pValue_;
    if (Indexed* x = Current()) return x->node;
    return nullptr;
}

EAccessMode ValueSource::Access() {
    if (!present_) return NA;
    // Which value is meant is unknown while the index cannot be read.
    if (pIndex_ && !IsReadable(pIndex_->AccessMode())) return NA;
    NodeBase* t = Target();
    return t ? t->AccessMode() : RW;
}

int64_t ValueSource::Int(bool ignoreCache) {
    if (owner_) owner_->Map().ChargeEvaluation();
    if (pValue_) return pValue_->IntValue(ignoreCache);
    if (Indexed* x = Current(ignoreCache)) return x->node ? x->node->IntValue(ignoreCache) : x->i;
    return i_;
}

double ValueSource::Float(bool ignoreCache) {
    if (owner_) owner_->Map().ChargeEvaluation();
    if (pValue_) return pValue_->FloatValue(ignoreCache);
    if (Indexed* x = Current(ignoreCache)) return x->node ? x->node->FloatValue(ignoreCache) : x->f;
    return f_;
}

void ValueSource::SetInt(int64_t v) {
    if (pValue_) pValue_->WriteInt(v);
    else if (Indexed* x = Current()) {
        if (x->node) x->node->WriteInt(v);
        else x->i = v, x->f = static_cast<double>(v);
    } else i_ = v, f_ = static_cast<double>(v);
    for (NodeBase* c : copies_) c->WriteInt(v);
}

void ValueSource::SetFloat(double v) {
    if (pValue_) pValue_->WriteFloat(v);
    else if (Indexed* x = Current()) {
        if (x->node) x->node->WriteFloat(v);
        else x->f = v, x->i = DoubleToInt(v);
    } else f_ = v, i_ = DoubleToInt(v);
    for (NodeBase* c : copies_) c->WriteFloat(v);
}

std::string ValueSource::Str(bool ignoreCache) {
    if (pValue_) {
        auto* s = dynamic_cast<StringNode*>(pValue_);
        if (!s) throw LOGICAL_ERROR_EXCEPTION("Node '%s' is not a string", pValue_->Name().c_str());
        return s->StrValue(ignoreCache);
    }
    return s_;
}

void ValueSource::SetStr(const std::string& v) {
    if (pValue_) {
        auto* s = dynamic_cast<StringNode*>(pValue_);
        if (!s) throw LOGICAL_ERROR_EXCEPTION("Node '%s' is not a string", pValue_->Name().c_str());
        s->WriteStr(v);
    } else s_ = v;
}

// ---------------------------------------------------------------- RegisterAccess

void RegisterAccess::Configure(Linker& l, std::vector<NodeBase*>& reads) {
    bool haveLength = false, havePort = false;
    for (const XmlProp& p : owner_.Decl().props) {
        const std::string_view n = p.name;
        if (n == "Address") address_ += l.Int(owner_, p);
        else if (n == "pAddress") reads.push_back(pAddress_.emplace_back(l.Resolve(owner_, p)));
        else if (n == "pIndex") {
            Index x{l.Resolve(owner_, p), std::nullopt, nullptr};
            reads.push_back(x.node);
            if (const std::string* off = p.Attr("Offset")) {
                int64_t v = 0;
                if (!Linker::ParseInt(*off, v))
                    throw RUNTIME_EXCEPTION("Node '%s': bad pIndex Offset '%s'", owner_.Name().c_str(), off->c_str());
                x.offset = v;
            } else if (const std::string* poff = p.Attr("pOffset")) {
                x.pOffset = l.Resolve(owner_, *poff, "pIndex pOffset");
                reads.push_back(x.pOffset);
            }
            indexes_.push_back(x);
        } else if (n == "Length") {
            length_ = l.Int(owner_, p);
            haveLength = true;
        } else if (n == "pLength") {
            reads.push_back(pLength_ = l.Resolve(owner_, p));
            haveLength = true;
        } else if (n == "AccessMode") {
            if (!EAccessModeClass::FromString(p.value.c_str(), access_))
                throw RUNTIME_EXCEPTION("Node '%s': unknown AccessMode '%s'", owner_.Name().c_str(), p.value.c_str());
        } else if (n == "pPort") {
            port_ = dynamic_cast<PortNode*>(l.Resolve(owner_, p));
            if (!port_) throw RUNTIME_EXCEPTION("Node '%s': pPort '%s' is not a port", owner_.Name().c_str(), p.value.c_str());
            reads.push_back(port_);
            havePort = true;
        } else if (n == "Endianess") little_ = p.value != "BigEndian";
        else if (n == "Sign") signed_ = p.value == "Signed";
        else if (n == "Cachable") ECachingModeClass::FromString(p.value.c_str(), caching);
    }
    if (!haveLength) throw RUNTIME_EXCEPTION("Register node '%s' has no Length", owner_.Name().c_str());
    if (!havePort) throw RUNTIME_EXCEPTION("Register node '%s' has no pPort", owner_.Name().c_str());
    if (!pLength_ && (length_ <= 0 || length_ > kMaxRegisterLength))
        throw RUNTIME_EXCEPTION("Register node '%s' has an invalid Length %lld", owner_.Name().c_str(),
                                static_cast<long long>(length_));
    owner_.Map().AddRegister(this);
}

bool RegisterAccess::LittleEndian() const { return port_ && port_->SwapEndianess() ? !little_ : little_; }

int64_t RegisterAccess::Address(bool ignoreCache) {
    owner_.Map().ChargeEvaluation();
    uint64_t a = static_cast<uint64_t>(address_);
    for (NodeBase* n : pAddress_) a += static_cast<uint64_t>(n->IntValue(ignoreCache));
    for (const Index& x : indexes_) {
        const int64_t off = x.pOffset ? x.pOffset->IntValue(ignoreCache) : x.offset ? *x.offset : Length(ignoreCache);
        a += static_cast<uint64_t>(x.node->IntValue(ignoreCache)) * static_cast<uint64_t>(off);
    }
    return static_cast<int64_t>(a);
}

int64_t RegisterAccess::Length(bool ignoreCache) {
    const int64_t len = pLength_ ? pLength_->IntValue(ignoreCache) : length_;
    if (len <= 0 || len > kMaxRegisterLength)
        throw RUNTIME_EXCEPTION("Register node '%s' has an invalid length %lld", owner_.Name().c_str(),
                                static_cast<long long>(len));
    return len;
}

EAccessMode RegisterAccess::Access() { return Combine(access_, port_->AccessMode()); }

void RegisterAccess::Read(uint8_t* buf, int64_t len, bool ignoreCache) {
    const int64_t address = Address(ignoreCache);
    const int64_t full = Length(ignoreCache);
    if (len > full) len = full;
    lastAddress_ = address, lastLength_ = full;
    if (caching != NoCache && !ignoreCache && valid_ && cacheAddress_ == address &&
        static_cast<int64_t>(cache_.size()) == full) {
        std::memcpy(buf, cache_.data(), static_cast<size_t>(len));
        return;
    }
    std::vector<uint8_t> tmp(static_cast<size_t>(full));
    port_->ReadRaw(tmp.data(), address, full);
    std::memcpy(buf, tmp.data(), static_cast<size_t>(len));
    if (caching != NoCache) {
        cache_.swap(tmp);
        cacheAddress_ = address;
        valid_ = true;
    }
}

void RegisterAccess::Write(const uint8_t* buf, int64_t len) {
    const int64_t address = Address();
    const int64_t full = Length();
    if (len != full)
        throw INVALID_ARGUMENT_EXCEPTION("Register node '%s': write of %lld bytes into a %lld-byte register",
                                         owner_.Name().c_str(), static_cast<long long>(len),
                                         static_cast<long long>(full));
    valid_ = false;
    lastAddress_ = address, lastLength_ = len;
    port_->WriteRaw(buf, address, len);
    if (caching == WriteThrough) {
        cache_.assign(buf, buf + len);
        cacheAddress_ = address;
        valid_ = true;
    }
    owner_.Map().RegisterWritten(this, port_, address, len);
}

bool RegisterAccess::Overlaps(const PortNode* port, int64_t address, int64_t length) const {
    if (lastLength_ == 0 || port != port_) return false;
    // Unsigned arithmetic: addresses near the top of the space must not overflow.
    const uint64_t a0 = static_cast<uint64_t>(lastAddress_), a1 = a0 + static_cast<uint64_t>(lastLength_);
    const uint64_t b0 = static_cast<uint64_t>(address), b1 = b0 + static_cast<uint64_t>(length);
    return a0 < b1 && b0 < a1;
}

// ---------------------------------------------------------------- RegisterFacet

void RegisterFacet::Set(const uint8_t* buf, int64_t len, bool) {
    node_.Map().Call([&] {
        node_.CheckWritable();
        node_.Map().WriteOp(node_, [&] { reg_.Write(buf, len); });
    });
}

void RegisterFacet::Get(uint8_t* buf, int64_t len, bool, bool ignoreCache) {
    node_.Map().Call([&] {
        node_.CheckReadable();
        reg_.Read(buf, len, ignoreCache);
    });
}

int64_t RegisterFacet::GetLength() { return node_.Map().Call([&] { return reg_.Length(); }); }
int64_t RegisterFacet::GetAddress() { return node_.Map().Call([&] { return reg_.Address(); }); }

// ---------------------------------------------------------------- FormulaVars

void FormulaVars::Configure(NodeBase& owner, Linker& l, std::vector<NodeBase*>& reads) {
    owner_ = &owner;
    for (const XmlProp& p : owner.Decl().props) {
        const std::string* name = p.Attr("Name");
        if (p.Is("pVariable")) {
            if (!name) throw RUNTIME_EXCEPTION("Node '%s': pVariable without Name", owner.Name().c_str());
            Var v;
            v.name = *name;
            v.node = l.Resolve(owner, p);
            reads.push_back(v.node);
            vars_.push_back(std::move(v));
        } else if (p.Is("Constant")) {
            if (!name) throw RUNTIME_EXCEPTION("Node '%s': Constant without Name", owner.Name().c_str());
            Var v;
            v.name = *name;
            v.isConstant = true;
            v.constant = l.Float(owner, p);
            vars_.push_back(std::move(v));
        } else if (p.Is("Expression")) {
            if (!name) throw RUNTIME_EXCEPTION("Node '%s': Expression without Name", owner.Name().c_str());
            Var v;
            v.name = *name;
            v.expression = p.value;
            vars_.push_back(std::move(v));
        }
    }
    // Expressions may use the variables and the expressions declared before them.
    for (size_t i = 0; i < vars_.size(); ++i)
        if (!vars_[i].isConstant && !vars_[i].node) {
            const std::string text = vars_[i].expression;
            std::vector<Var> saved(vars_.begin() + static_cast<long>(i), vars_.end());
            vars_.resize(i);
            Formula f = Parse(owner, text);
            vars_.insert(vars_.end(), saved.begin(), saved.end());
            vars_[i].parsed = std::make_shared<Formula>(std::move(f));
        }
}

Formula FormulaVars::ConfigureSwissKnife(NodeBase& owner, Linker& l) {
    Configure(owner, l, owner.reads_);
    Formula f;
    for (const XmlProp& p : owner.Decl().props)
        if (p.Is("Formula")) f = Parse(owner, p.value);
    if (f.Empty()) throw RUNTIME_EXCEPTION("%s '%s' has no Formula", owner.Decl().type.c_str(), owner.Name().c_str());
    return f;
}

NodeBase* FormulaVars::ConfigureConverter(NodeBase& owner, Linker& l, Formula& to, Formula& from) {
    Configure(owner, l, owner.reads_);
    NodeBase* target = nullptr;
    for (const XmlProp& p : owner.Decl().props)
        if (p.Is("pValue")) {
            target = l.Resolve(owner, p);
            owner.reads_.push_back(target);
            owner.writes_.push_back(target);
        }
    for (const XmlProp& p : owner.Decl().props) {
        if (p.Is("FormulaTo")) to = Parse(owner, p.value, {"FROM"});
        else if (p.Is("FormulaFrom")) from = Parse(owner, p.value, {"TO"});
    }
    if (!target || from.Empty())
        throw RUNTIME_EXCEPTION("%s '%s' needs pValue and FormulaFrom", owner.Decl().type.c_str(), owner.Name().c_str());
    return target;
}

Formula FormulaVars::Parse(NodeBase& owner, const std::string& text, const std::vector<std::string>& extra) {
    for (const std::string& e : extra) {
        Var v;
        v.name = e;
        v.isExtra = true;
        vars_.push_back(std::move(v));
    }
    try {
        return Formula::Parse(text, [&](const std::string& id) {
            for (size_t i = vars_.size(); i-- > 0;)
                if (vars_[i].name == id) return static_cast<int>(i);
            return -1;
        });
    } catch (const GenICam::GenericException& e) {
        throw RUNTIME_EXCEPTION("Node '%s': %s", owner.Name().c_str(), e.GetDescription());
    }
}

namespace {
// Holds a flag for one evaluation and restores it after, exceptions included.
class FlagScope {
public:
    FlagScope(bool& flag, bool value) : flag_(flag), saved_(std::exchange(flag, value)) {}
    ~FlagScope() { flag_ = saved_; }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

private:
    bool& flag_;
    bool saved_;
};
} // namespace

int64_t FormulaVars::EvaluateInt(const Formula& f, bool ignoreCache) {
    FlagScope scope(ignoreCache_, ignoreCache);
    return f.EvaluateInt(*this);
}

double FormulaVars::EvaluateFloat(const Formula& f, bool ignoreCache) {
    FlagScope scope(ignoreCache_, ignoreCache);
    return f.EvaluateFloat(*this);
}

int64_t FormulaVars::Int(int index) {
    Var& v = vars_.at(static_cast<size_t>(index));
    owner_->Map().ChargeEvaluation();
    if (v.isExtra) return extraInt_;
    if (v.node)
        return v.node->IsFloatValued() ? DoubleToInt(v.node->FloatValue(ignoreCache_)) : v.node->IntValue(ignoreCache_);
    if (v.isConstant) return DoubleToInt(v.constant);
    return v.parsed->EvaluateInt(*this);
}

double FormulaVars::Float(int index) {
    Var& v = vars_.at(static_cast<size_t>(index));
    owner_->Map().ChargeEvaluation();
    if (v.isExtra) return extraFloat_;
    if (v.node) return v.node->FloatValue(ignoreCache_);
    if (v.isConstant) return v.constant;
    return v.parsed->EvaluateFloat(*this);
}

bool FormulaVars::AllReadable() {
    for (const Var& v : vars_)
        if (v.node && !IsReadable(v.node->AccessMode())) return false;
    return true;
}

} // namespace GenApi::Engine
