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
    // Int and Float reach the map through the owner, so this has to be set before either can
    // charge an evaluation.
    m_owner = &owner;
    // A linked node is read and written through the value.
    auto link = [&](const XmlProp& p) {
        NodeBase* t = l.Resolve(owner, p);
        // Listed in both directions because reading the owner reads the target and writing the
        // owner writes it.
        owner.m_reads.push_back(t);
        owner.m_writes.push_back(t);
        return t;
    };
    // One choice of an indexed value: a link or a constant in the node's arithmetic.
    auto choice = [&](const XmlProp& p, Indexed& x) {
        m_present = true;
        // The first letter tells pValueIndexed and pValueDefault, which name a node, from
        // ValueIndexed and ValueDefault, which hold a number.
        if (p.name[0] == 'p')
            x.node = link(p);
        else if (isFloat)
            x.f = l.Float(owner, p), x.i = DoubleToInt(x.f);
        else
            x.i = l.Int(owner, p), x.f = static_cast<double>(x.i);
    };
    for (const XmlProp& p : owner.Decl().props) {
        const std::string_view n = p.name;
        if (n == "Value") {
            // Both arithmetics are filled here, so later reads need no conversion. String owners
            // keep the raw text instead.
            m_present = true;
            if (isFloat)
                m_f = l.Float(owner, p), m_i = DoubleToInt(m_f);
            else if (owner.GetPrincipalInterfaceType() == intfIString)
                m_s = p.value;
            else
                m_i = l.Int(owner, p), m_f = static_cast<double>(m_i);
        } else if (n == "pValue") {
            m_present = true;
            m_pValue = link(p);
        } else if (n == "pValueCopy") {
            m_copies.push_back(link(p));  // also read: keeps copy chains in the cycle check
        } else if (n == "pIndex") {
            // The index is only read, so it goes into the read list and not the write list.
            m_pIndex = l.Resolve(owner, p);
            owner.m_reads.push_back(m_pIndex);
        } else if (n == "ValueIndexed" || n == "pValueIndexed") {
            Indexed x;
            // The attribute is mandatory: without a number to compare with pIndex the entry could
            // not be selected.
            const std::string* idx = p.Attr("Index");
            if (!idx || !Linker::ParseInt(*idx, x.index))
                throw RUNTIME_EXCEPTION("Node '%s': <%s> without a valid Index attribute",
                                        owner.Name().c_str(), p.name.c_str());
            choice(p, x);
            m_indexed.push_back(x);
        } else if (n == "ValueDefault" || n == "pValueDefault") {
            choice(p, m_default);
        }
    }
}

// Compares the index node's present value with the entries in description order, so the first of
// two entries with the same Index wins. With entries 1 and 2 and an index of 7, the default entry
// is returned.
ValueSource::Indexed* ValueSource::Current(bool ignoreCache) {
    if (!m_pIndex) return nullptr;
    const int64_t idx = m_pIndex->IntValue(ignoreCache);
    for (Indexed& x : m_indexed)
        if (x.index == idx) return &x;
    return &m_default;
}

NodeBase* ValueSource::Target() {
    // Checked first, as in the read and write methods, so that access mode and cache state
    // describe the same node that a read would use.
    if (m_pValue) return m_pValue;
    if (Indexed* x = Current()) return x->node;
    return nullptr;
}

EAccessMode ValueSource::Access() {
    // Must come before the target test, since a missing value also has a null target and would
    // otherwise look like a writable constant.
    if (!m_present) return NA;
    // Which value is meant is unknown while the index cannot be read.
    if (m_pIndex && !IsReadable(m_pIndex->AccessMode())) return NA;
    NodeBase* t = Target();
    // A constant lives in memory, so it can be both read and changed.
    return t ? t->AccessMode() : RW;
}

int64_t ValueSource::Int(bool ignoreCache) {
    if (m_owner) m_owner->Map().ChargeEvaluation();
    // The linked node converts to integer itself, so a float target answers through its own
    // IntValue.
    if (m_pValue) return m_pValue->IntValue(ignoreCache);
    // The index is read with the same ignoreCache flag as the value; a fresh value behind a stale
    // index could be the wrong entry.
    if (Indexed* x = Current(ignoreCache)) return x->node ? x->node->IntValue(ignoreCache) : x->i;
    return m_i;
}

double ValueSource::Float(bool ignoreCache) {
    if (m_owner) m_owner->Map().ChargeEvaluation();
    if (m_pValue) return m_pValue->FloatValue(ignoreCache);
    if (Indexed* x = Current(ignoreCache)) return x->node ? x->node->FloatValue(ignoreCache) : x->f;
    return m_f;
}

void ValueSource::SetInt(int64_t v) {
    // An exception from the main write leaves the copies unwritten, as they come last.
    if (m_pValue)
        m_pValue->WriteInt(v);
    else if (Indexed* x = Current()) {
        if (x->node)
            x->node->WriteInt(v);
        else
            x->i = v, x->f = static_cast<double>(v);
    } else
        m_i = v, m_f = static_cast<double>(v);
    // The copies get the same value whether it went to a link, an indexed entry or the constant.
    for (NodeBase* c : m_copies)
        c->WriteInt(v);
}

// Mirrors SetInt with the double as the leading form; the integer form is derived by DoubleToInt.
void ValueSource::SetFloat(double v) {
    if (m_pValue)
        m_pValue->WriteFloat(v);
    else if (Indexed* x = Current()) {
        if (x->node)
            x->node->WriteFloat(v);
        else
            x->f = v, x->i = DoubleToInt(v);
    } else
        m_f = v, m_i = DoubleToInt(v);
    for (NodeBase* c : m_copies)
        c->WriteFloat(v);
}

std::string ValueSource::Str(bool ignoreCache) {
    if (m_pValue) {
        // Only a StringNode has StrValue, so the type of the link is checked when it is used.
        auto* s = dynamic_cast<StringNode*>(m_pValue);
        if (!s)
            throw LOGICAL_ERROR_EXCEPTION("Node '%s' is not a string", m_pValue->Name().c_str());
        return s->StrValue(ignoreCache);
    }
    return m_s;
}

void ValueSource::SetStr(const std::string& v) {
    if (m_pValue) {
        auto* s = dynamic_cast<StringNode*>(m_pValue);
        if (!s)
            throw LOGICAL_ERROR_EXCEPTION("Node '%s' is not a string", m_pValue->Name().c_str());
        s->WriteStr(v);
    } else
        m_s = v;
}

// ---------------------------------------------------------------- RegisterAccess

void RegisterAccess::Configure(Linker& l, std::vector<NodeBase*>& reads) {
    bool haveLength = false, havePort = false;
    // Properties are taken in any order. Address, pAddress and pIndex add up when repeated, while
    // a later Length or Endianess replaces an earlier one.
    for (const XmlProp& p : m_owner.Decl().props) {
        const std::string_view n = p.name;
        if (n == "Address")
            m_address += l.Int(m_owner, p);
        else if (n == "pAddress")
            reads.push_back(m_pAddress.emplace_back(l.Resolve(m_owner, p)));
        else if (n == "pIndex") {
            Index x{l.Resolve(m_owner, p), std::nullopt, nullptr};
            reads.push_back(x.node);
            // A fixed Offset takes precedence; pOffset is looked at only when the Offset attribute
            // is missing.
            if (const std::string* off = p.Attr("Offset")) {
                int64_t v = 0;
                if (!Linker::ParseInt(*off, v))
                    throw RUNTIME_EXCEPTION("Node '%s': bad pIndex Offset '%s'",
                                            m_owner.Name().c_str(), off->c_str());
                x.offset = v;
            } else if (const std::string* poff = p.Attr("pOffset")) {
                x.pOffset = l.Resolve(m_owner, *poff, "pIndex pOffset");
                reads.push_back(x.pOffset);
            }
            m_indexes.push_back(x);
        } else if (n == "Length") {
            m_length = l.Int(m_owner, p);
            haveLength = true;
        } else if (n == "pLength") {
            reads.push_back(m_pLength = l.Resolve(m_owner, p));
            haveLength = true;
        } else if (n == "AccessMode") {
            if (!EAccessModeClass::FromString(p.value.c_str(), m_access))
                throw RUNTIME_EXCEPTION("Node '%s': unknown AccessMode '%s'",
                                        m_owner.Name().c_str(), p.value.c_str());
        } else if (n == "pPort") {
            // The cast gives null for any other node type, which is refused here so that transfers
            // can use m_port without a check.
            m_port = dynamic_cast<PortNode*>(l.Resolve(m_owner, p));
            if (!m_port)
                throw RUNTIME_EXCEPTION("Node '%s': pPort '%s' is not a port",
                                        m_owner.Name().c_str(), p.value.c_str());
            reads.push_back(m_port);
            havePort = true;
        } else if (n == "Endianess")
            m_little = p.value != "BigEndian";
        else if (n == "Sign")
            m_signed = p.value == "Signed";
        else if (n == "Cachable")
            ECachingModeClass::FromString(p.value.c_str(), caching);
    }
    if (!haveLength)
        throw RUNTIME_EXCEPTION("Register node '%s' has no Length", m_owner.Name().c_str());
    if (!havePort)
        throw RUNTIME_EXCEPTION("Register node '%s' has no pPort", m_owner.Name().c_str());
    // A fixed length can be refused while the map is loading. With pLength the value is not known
    // yet, so Length checks it on each call.
    if (!m_pLength && (m_length <= 0 || m_length > kMaxRegisterLength))
        throw RUNTIME_EXCEPTION("Register node '%s' has an invalid Length %lld",
                                m_owner.Name().c_str(), static_cast<long long>(m_length));
    // Comes last, so a register that was refused above is not handed to the map.
    m_owner.Map().AddRegister(this);
}

bool RegisterAccess::LittleEndian() const {
    // Two reversals cancel: a big-endian register on a swapping port is treated as little-endian.
    return m_port && m_port->SwapEndianess() ? !m_little : m_little;
}

// Adds the fixed part, the pAddress values and index times step. Address 0x100, a pAddress value
// of 0x20 and index 3 with Offset 4 give 0x12C.
int64_t RegisterAccess::Address(bool ignoreCache) {
    m_owner.Map().ChargeEvaluation();
    // Unsigned sums wrap instead of overflowing, so negative terms work: 0x100 with index -1 and
    // step 4 gives 0xFC.
    uint64_t a = static_cast<uint64_t>(m_address);
    for (NodeBase* n : m_pAddress)
        a += static_cast<uint64_t>(n->IntValue(ignoreCache));
    for (const Index& x : m_indexes) {
        const int64_t off = x.pOffset  ? x.pOffset->IntValue(ignoreCache)
                            : x.offset ? *x.offset
                                       : Length(ignoreCache);
        a += static_cast<uint64_t>(x.node->IntValue(ignoreCache)) * static_cast<uint64_t>(off);
    }
    return static_cast<int64_t>(a);
}

int64_t RegisterAccess::Length(bool ignoreCache) {
    const int64_t len = m_pLength ? m_pLength->IntValue(ignoreCache) : m_length;
    // Also guards the buffer allocation in Read, because a length from a device could be negative
    // or huge.
    if (len <= 0 || len > kMaxRegisterLength)
        throw RUNTIME_EXCEPTION("Register node '%s' has an invalid length %lld",
                                m_owner.Name().c_str(), static_cast<long long>(len));
    return len;
}

EAccessMode RegisterAccess::Access() {
    // The register's declared mode and the port's mode both limit the result. Needs a configured
    // register, as m_port is null before that.
    return Combine(m_access, m_port->AccessMode());
}

void RegisterAccess::Read(uint8_t* buf, int64_t len, bool ignoreCache) {
    // Address and length are worked out before the cache is consulted, because the nodes behind
    // them may have changed since the bytes were stored.
    const int64_t address = Address(ignoreCache);
    const int64_t full = Length(ignoreCache);
    if (len > full) len = full;
    // Recorded on cache hits and with NoCache too, so that Overlaps knows the range the caller's
    // value came from.
    m_lastAddress = address, m_lastLength = full;
    // A hit needs the same address and the same length. Bytes cached for index 1 are not returned
    // after the index moves to 2.
    if (caching != NoCache && !ignoreCache && m_valid && m_cacheAddress == address &&
        static_cast<int64_t>(m_cache.size()) == full) {
        std::memcpy(buf, m_cache.data(), static_cast<size_t>(len));
        return;
    }
    // The whole register is fetched even for a short buffer, so the cache can serve a later,
    // longer read.
    std::vector<uint8_t> tmp(static_cast<size_t>(full));
    m_port->ReadRaw(tmp.data(), address, full);
    std::memcpy(buf, tmp.data(), static_cast<size_t>(len));
    if (caching != NoCache) {
        // Reached only after a successful transfer; swapping hands the bytes over without another
        // copy.
        m_cache.swap(tmp);
        m_cacheAddress = address;
        m_valid = true;
    }
}

void RegisterAccess::Write(const uint8_t* buf, int64_t len) {
    const int64_t address = Address();
    const int64_t full = Length();
    // A partial write is refused, since the cache and the port both deal in whole registers here.
    if (len != full)
        throw INVALID_ARGUMENT_EXCEPTION(
            "Register node '%s': write of %lld bytes into a %lld-byte register",
            m_owner.Name().c_str(), static_cast<long long>(len), static_cast<long long>(full));
    // Dropped before the transfer: if WriteRaw throws, the register's contents are unknown and the
    // old bytes must not be served.
    m_valid = false;
    m_lastAddress = address, m_lastLength = len;
    m_port->WriteRaw(buf, address, len);
    // In other modes the cache stays invalid, so the next read fetches what the device made of the
    // written value.
    if (caching == WriteThrough) {
        m_cache.assign(buf, buf + len);
        m_cacheAddress = address;
        m_valid = true;
    }
    // Tells the map which range changed, so it can deal with other registers there. Skipped when
    // the transfer throws.
    m_owner.Map().RegisterWritten(this, m_port, address, len);
}

bool RegisterAccess::Overlaps(const PortNode* port, int64_t address, int64_t length) const {
    if (m_lastLength == 0 || port != m_port) return false;
    // Unsigned arithmetic: addresses near the top of the space must not overflow.
    const uint64_t a0 = static_cast<uint64_t>(m_lastAddress),
                   a1 = a0 + static_cast<uint64_t>(m_lastLength);
    const uint64_t b0 = static_cast<uint64_t>(address), b1 = b0 + static_cast<uint64_t>(length);
    // Ranges are half open. A range of 0x100 to 0x104 overlaps a 4-byte write at 0x102, but not
    // one at 0x104, which only touches its end.
    return a0 < b1 && b0 < a1;
}

// ---------------------------------------------------------------- RegisterFacet

void RegisterFacet::Set(const uint8_t* buf, int64_t len, bool) {
    // The access check and the write run inside one Call, and the write itself goes through
    // WriteOp with this node as its origin.
    m_node.Map().Call([&] {
        m_node.CheckWritable();
        m_node.Map().WriteOp(m_node, [&] { m_reg.Write(buf, len); });
    });
}

void RegisterFacet::Get(uint8_t* buf, int64_t len, bool, bool ignoreCache) {
    m_node.Map().Call([&] {
        // Checked first, so an unreadable node causes no port traffic.
        m_node.CheckReadable();
        m_reg.Read(buf, len, ignoreCache);
    });
}

int64_t RegisterFacet::GetLength() {
    // Needs Call as well, because the length may come from another node that has to be read.
    return m_node.Map().Call([&] { return m_reg.Length(); });
}
int64_t RegisterFacet::GetAddress() {
    return m_node.Map().Call([&] { return m_reg.Address(); });
}

// ---------------------------------------------------------------- FormulaVars

void FormulaVars::Configure(NodeBase& owner, Linker& l, std::vector<NodeBase*>& reads) {
    // Int and Float use the owner to charge evaluations, so this comes before any formula can run.
    m_owner = &owner;
    for (const XmlProp& p : owner.Decl().props) {
        const std::string* name = p.Attr("Name");
        if (p.Is("pVariable")) {
            if (!name)
                throw RUNTIME_EXCEPTION("Node '%s': pVariable without Name", owner.Name().c_str());
            Var v;
            v.name = *name;
            v.node = l.Resolve(owner, p);
            reads.push_back(v.node);
            m_vars.push_back(std::move(v));
        } else if (p.Is("Constant")) {
            if (!name)
                throw RUNTIME_EXCEPTION("Node '%s': Constant without Name", owner.Name().c_str());
            Var v;
            v.name = *name;
            v.isConstant = true;
            // Stored as a double for both arithmetics; an integer formula converts it on each use.
            v.constant = l.Float(owner, p);
            m_vars.push_back(std::move(v));
        } else if (p.Is("Expression")) {
            if (!name)
                throw RUNTIME_EXCEPTION("Node '%s': Expression without Name", owner.Name().c_str());
            Var v;
            v.name = *name;
            // Not compiled yet, since the list of names is still growing in this loop.
            v.expression = p.value;
            m_vars.push_back(std::move(v));
        }
    }
    // Expressions may use the variables and the expressions declared before them.
    for (size_t i = 0; i < m_vars.size(); ++i)
        if (!m_vars[i].isConstant && !m_vars[i].node) {
            const std::string text = m_vars[i].expression;
            // Cuts the list at entry i, so an expression cannot find itself or a later entry and
            // no cycle can form. In the list A, E1, B, E2, E1 sees A, and E2 sees A, E1 and B. The
            // tail then returns to the same positions, which keeps compiled indexes right.
            std::vector<Var> saved(m_vars.begin() + static_cast<long>(i), m_vars.end());
            m_vars.resize(i);
            Formula f = Parse(owner, text);
            m_vars.insert(m_vars.end(), saved.begin(), saved.end());
            m_vars[i].parsed = std::make_shared<Formula>(std::move(f));
        }
}

Formula FormulaVars::ConfigureSwissKnife(NodeBase& owner, Linker& l) {
    Configure(owner, l, owner.m_reads);
    Formula f;
    // When Formula appears more than once, the last one counts.
    for (const XmlProp& p : owner.Decl().props)
        if (p.Is("Formula")) f = Parse(owner, p.value);
    if (f.Empty())
        throw RUNTIME_EXCEPTION("%s '%s' has no Formula", owner.Decl().type.c_str(),
                                owner.Name().c_str());
    return f;
}

NodeBase* FormulaVars::ConfigureConverter(NodeBase& owner, Linker& l, Formula& to, Formula& from) {
    Configure(owner, l, owner.m_reads);
    NodeBase* target = nullptr;
    for (const XmlProp& p : owner.Decl().props)
        if (p.Is("pValue")) {
            target = l.Resolve(owner, p);
            owner.m_reads.push_back(target);
            owner.m_writes.push_back(target);
        }
    // A separate pass after Configure, so the formulas find every variable wherever it was
    // declared. Expressions were compiled before FROM and TO were added and cannot use them.
    for (const XmlProp& p : owner.Decl().props) {
        if (p.Is("FormulaTo"))
            to = Parse(owner, p.value, {"FROM"});
        else if (p.Is("FormulaFrom"))
            from = Parse(owner, p.value, {"TO"});
    }
    // FormulaTo may be missing, as ConverterAccess then limits the node to reading.
    if (!target || from.Empty())
        throw RUNTIME_EXCEPTION("%s '%s' needs pValue and FormulaFrom", owner.Decl().type.c_str(),
                                owner.Name().c_str());
    return target;
}

Formula FormulaVars::Parse(NodeBase& owner, const std::string& text,
                           const std::vector<std::string>& extra) {
    for (const std::string& e : extra) {
        Var v;
        v.name = e;
        v.isExtra = true;
        m_vars.push_back(std::move(v));
    }
    try {
        return Formula::Parse(text, [&](const std::string& id) {
            // Searches from the end, so a later name hides an earlier equal one and the extra
            // names just added hide variables called FROM or TO.
            for (size_t i = m_vars.size(); i-- > 0;)
                if (m_vars[i].name == id) return static_cast<int>(i);
            // Reports that the name is no variable in this list.
            return -1;
        });
    } catch (const GenICam::GenericException& e) {
        // Adds the node's name, which the parser does not know, to its error text.
        throw RUNTIME_EXCEPTION("Node '%s': %s", owner.Name().c_str(), e.GetDescription());
    }
}

namespace {
// Holds a flag for one evaluation and restores it after, exceptions included.
class FlagScope {
public:
    // exchange sets the new value and returns the old one in a single step, so nested evaluations
    // restore the flag in reverse order.
    FlagScope(bool& flag, bool value) : m_flag(flag), m_saved(std::exchange(flag, value)) {}
    ~FlagScope() { m_flag = m_saved; }
    // A copy would restore the flag a second time, possibly after another evaluation had set it.
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

private:
    bool& m_flag;
    bool m_saved;
};
}  // namespace

int64_t FormulaVars::EvaluateInt(const Formula& f, bool ignoreCache) {
    // Lives until the return value has been computed, so every variable the formula asks for sees
    // the flag.
    FlagScope scope(m_ignoreCache, ignoreCache);
    return f.EvaluateInt(*this);
}

double FormulaVars::EvaluateFloat(const Formula& f, bool ignoreCache) {
    FlagScope scope(m_ignoreCache, ignoreCache);
    return f.EvaluateFloat(*this);
}

int64_t FormulaVars::Int(int index) {
    Var& v = m_vars.at(static_cast<size_t>(index));
    m_owner->Map().ChargeEvaluation();
    // Tested first because an extra entry has neither node nor parsed expression, and the last
    // line would then dereference null.
    if (v.isExtra) return m_extraInt;
    if (v.node)
        return v.node->IsFloatValued() ? DoubleToInt(v.node->FloatValue(m_ignoreCache))
                                       : v.node->IntValue(m_ignoreCache);
    if (v.isConstant) return DoubleToInt(v.constant);
    // A nested expression is computed in the arithmetic of the formula that uses it, so one
    // expression may run as integer here and as floating point in Float.
    return v.parsed->EvaluateInt(*this);
}

double FormulaVars::Float(int index) {
    Var& v = m_vars.at(static_cast<size_t>(index));
    m_owner->Map().ChargeEvaluation();
    if (v.isExtra) return m_extraFloat;
    // Unlike Int, this needs no type test: the node delivers a double whatever its own arithmetic
    // is.
    if (v.node) return v.node->FloatValue(m_ignoreCache);
    if (v.isConstant) return v.constant;
    return v.parsed->EvaluateFloat(*this);
}

bool FormulaVars::AllReadable() {
    // Constants, expressions and extra names have no node and are passed over. Nodes used by an
    // expression are entries of this same list, so they are covered. An empty list counts as
    // readable.
    for (const Var& v : m_vars)
        if (v.node && !IsReadable(v.node->AccessMode())) return false;
    return true;
}

}  // namespace GenApi::Engine
