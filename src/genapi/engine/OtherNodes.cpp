// Boolean, command, enumeration, string, register, port and category nodes.
#include <algorithm>
#include <cstring>

#include "engine/NodeMapImpl.h"
#include "engine/StringConv.h"
#include "engine/BooleanNode.h"
#include "engine/CategoryNode.h"
#include "engine/CommandNode.h"
#include "engine/EnumEntryNode.h"
#include "engine/EnumerationNode.h"
#include "engine/PortNode.h"
#include "engine/RegisterNode.h"
#include "engine/StringNode.h"
#include "engine/StringRegNode.h"
#include "engine/ValueSource.h"

namespace GenApi::Engine {

// ---------------------------------------------------------------- Boolean

void BooleanNode::Configure(Linker& l) {
    // The source is set up before its presence is tested, so a boolean without a value fails
    // during configuration and not at its first read. m_on and m_off keep their member defaults
    // when the description gives no OnValue or OffValue.
    NodeBase::Configure(l);
    m_src.Configure(*this, l, false);
    if (!m_src.Present()) throw RUNTIME_EXCEPTION("Boolean node '%s' has no value", Name().c_str());
    for (const XmlProp& p : m_decl.props) {
        if (p.Is("OnValue"))
            m_on = l.Int(*this, p);
        else if (p.Is("OffValue"))
            m_off = l.Int(*this, p);
    }
}

// Only the OnValue reads as true; any other value (including one that is neither OnValue nor
// OffValue) reads as false, so a device with an unexpected value still shows a state.
bool BooleanNode::BoolValue(bool ignoreCache) {
    // With an OnValue of 5, a source reading 5 gives true, while 1 gives false.
    return m_src.Int(ignoreCache) == m_on;
}

// The cast is needed because BoolValue is not const: it reads through the value source.
bool BooleanNode::GetValue(bool, bool ignoreCache) const {
    auto* self = const_cast<BooleanNode*>(this);
    return m_map.Call([&] {
        CheckReadable();
        return self->BoolValue(ignoreCache);
    });
}

// WriteInt is handed the logical 1 or 0, not m_on or m_off.
void BooleanNode::SetValue(bool v, bool) {
    m_map.Call([&] {
        CheckWritable();
        m_map.WriteOp(*this, [&] { WriteInt(v ? 1 : 0); });
    });
}

// Gives the digit forms, which FromString accepts back.
gcstring BooleanNode::ToString(bool verify, bool ignoreCache) {
    return GetValue(verify, ignoreCache) ? "1" : "0";
}

// Surrounding blanks and letter case do not matter, so " TRUE " sets true. Empty text matches no
// form and throws; the message quotes the text as it was passed in.
void BooleanNode::FromString(const gcstring& s, bool verify) {
    const std::string t = Text::Trim(s.str());
    std::string lower(t);
    // The unsigned char parameter matters: tolower is undefined for negative values, which a plain
    // char may hold.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (lower == "1" || lower == "true")
        SetValue(true, verify);
    else if (lower == "0" || lower == "false")
        SetValue(false, verify);
    else
        throw INVALID_ARGUMENT_EXCEPTION("Node '%s': '%s' is not a boolean", Name().c_str(),
                                         s.c_str());
}

// The boolean keeps no separate answer of its own here; the state of its value source decides.
bool BooleanNode::IsValueCacheValid() const {
    return m_map.Call([&] { return const_cast<ValueSource&>(m_src).CacheValid(); });
}

// ---------------------------------------------------------------- Command

void CommandNode::Configure(Linker& l) {
    // Two things are required, a target to write and the command value to write there. The latter
    // is either a literal or another node, and a node is also added to m_reads because executing
    // depends on its value.
    NodeBase::Configure(l);
    m_src.Configure(*this, l, false);
    if (!m_src.Present()) throw RUNTIME_EXCEPTION("Command node '%s' has no value", Name().c_str());
    for (const XmlProp& p : m_decl.props) {
        if (p.Is("CommandValue")) {
            m_command.present = true;
            m_command.i = l.Int(*this, p);
        } else if (p.Is("pCommandValue")) {
            m_command.present = true;
            m_reads.push_back(m_command.node = l.Resolve(*this, p));
        }
    }
    if (!m_command.present)
        throw RUNTIME_EXCEPTION("Command node '%s' has no CommandValue", Name().c_str());
}

// Access follows the source that the command is written to. The node supplying the command value
// plays no part here.
EAccessMode CommandNode::OwnAccessMode() const {
    return const_cast<ValueSource&>(m_src).Access();
}

// Returns after the write without waiting for the device to finish; callers poll IsDone for that.
// The command value is evaluated inside the write operation, so a value supplied by a node is
// fetched at the time of execution.
void CommandNode::Execute(bool) {
    m_map.Call([&] {
        CheckWritable();
        m_map.WriteOp(*this, [&] { m_src.SetInt(m_command.I()); });
    });
}

bool CommandNode::IsDone(bool) {
    return m_map.Call([&] {
        // Write-only command registers cannot report progress: such a command is done at once.
        if (!IsReadable(AccessMode())) return true;
        // The cache must be bypassed, because the device changes the register by itself and a
        // cached copy could keep showing the command value. With a command value of 1, reading 1
        // means still running and reading 0, or another number, means done.
        return m_src.Int(true) != m_command.I();
    });
}

// A command has no value to show; the text is a constant so that listing every node's value
// never fails on a write-only command.
gcstring CommandNode::ToString(bool, bool) {
    return "(Command)";
}

// Matching is case-sensitive, unlike for booleans. "0" and "false" are accepted and do nothing,
// whereas the "(Command)" text from ToString is rejected.
void CommandNode::FromString(const gcstring& s, bool verify) {
    const std::string t = Text::Trim(s.str());
    if (t == "1" || t == "true" || t == "Execute")
        Execute(verify);
    else if (t == "0" || t == "false")
        return;
    else
        throw INVALID_ARGUMENT_EXCEPTION("Node '%s': '%s' does not execute a command",
                                         Name().c_str(), s.c_str());
}

// ---------------------------------------------------------------- Enumeration

void EnumerationNode::Configure(Linker& l) {
    NodeBase::Configure(l);
    m_src.Configure(*this, l, false);
    if (!m_src.Present())
        throw RUNTIME_EXCEPTION("Enumeration node '%s' has no value", Name().c_str());
    // Entries are kept in the order of the description, and the lookups below take the first
    // match. If two entries share a value, the earlier one therefore wins.
    for (const XmlProp& p : m_decl.props)
        if (p.Is("EnumEntry")) {
            auto* e = dynamic_cast<EnumEntryNode*>(l.Resolve(*this, p));
            if (!e)
                throw RUNTIME_EXCEPTION("Enumeration '%s': entry '%s' is not an EnumEntry",
                                        Name().c_str(), p.value.c_str());
            m_entries.push_back(e);
            m_sideReads.push_back(e);
        }
}

// Returns null when no entry has the value, and each caller decides whether that is an error.
// Availability is not looked at, so an entry that is currently unavailable is still found. The
// caller should already be inside m_map.Call, since the entries are asked for their values.
EnumEntryNode* EnumerationNode::FindValue(int64_t v) {
    for (EnumEntryNode* e : m_entries)
        if (e->IntValue(false) == v) return e;
    return nullptr;
}

// Lists just the entries available at the moment of the call, so the result can differ from one
// call to the next. Earlier contents of the vector are dropped.
void EnumerationNode::GetSymbolics(gcstring_vector& out) {
    m_map.Call([&] {
        out.clear();
        for (EnumEntryNode* e : m_entries)
            if (IsAvailable(e->AccessMode())) out.emplace_back(e->Symbolic());
    });
}

// Unlike GetSymbolics this includes unavailable entries, as it copies the list built by Configure.
void EnumerationNode::GetEntries(NodeList_t& out) {
    out.assign(m_entries.begin(), m_entries.end());
}

int64_t EnumerationNode::GetIntValue(bool verify, bool ignoreCache) {
    return m_map.Call([&] {
        CheckReadable();
        const int64_t v = m_src.Int(ignoreCache);
        // Without verify the raw number is returned even if no entry has it, so a caller can still
        // inspect an unexpected device value.
        if (verify && !FindValue(v))
            throw OUT_OF_RANGE_EXCEPTION("Node '%s': value %lld matches no entry", Name().c_str(),
                                         static_cast<long long>(v));
        return v;
    });
}

// Shared last step of SetIntValue and FromString, which call it from inside m_map.Call. The checks
// come before the write operation, so a refused entry leaves the target untouched. Turning verify
// off skips the entry's availability check but not the writable check on the enumeration.
void EnumerationNode::SetEntry(EnumEntryNode* e, bool verify) {
    CheckWritable();
    if (verify && !IsAvailable(e->AccessMode()))
        throw ACCESS_EXCEPTION("Node '%s': entry '%s' is not available", Name().c_str(),
                               e->Symbolic().c_str());
    const int64_t v = e->IntValue(false);
    m_map.WriteOp(*this, [&] { m_src.SetInt(v); });
}

// A number without an entry is refused even when verify is false, because the write goes through
// an entry.
void EnumerationNode::SetIntValue(int64_t v, bool verify) {
    m_map.Call([&] {
        EnumEntryNode* e = FindValue(v);
        if (!e)
            throw OUT_OF_RANGE_EXCEPTION("Node '%s': value %lld matches no entry", Name().c_str(),
                                         static_cast<long long>(v));
        SetEntry(e, verify);
    });
}

// Compares the symbolic exactly, with no trimming or case folding, and gives null for an unknown
// name. FromString trims its text first.
IEnumEntry* EnumerationNode::GetEntryByName(const gcstring& symbolic) {
    for (EnumEntryNode* e : m_entries)
        if (e->Symbolic() == symbolic.str()) return e;
    return nullptr;
}

IEnumEntry* EnumerationNode::GetEntry(int64_t v) {
    return m_map.Call([&] { return static_cast<IEnumEntry*>(FindValue(v)); });
}

// With verify set, an unmatched value throws in GetIntValue; without it the result is null.
// GetIntValue enters m_map.Call again from inside this one, so Call has to allow nesting.
IEnumEntry* EnumerationNode::GetCurrentEntry(bool verify, bool ignoreCache) {
    return m_map.Call(
        [&] { return static_cast<IEnumEntry*>(FindValue(GetIntValue(verify, ignoreCache))); });
}

gcstring EnumerationNode::ToString(bool verify, bool ignoreCache) {
    return m_map.Call([&] {
        const int64_t v = GetIntValue(verify, ignoreCache);
        EnumEntryNode* e = FindValue(v);
        // Needed although GetIntValue can check as well: with verify off an unmatched number gets
        // this far, and there is no symbolic to return for it.
        if (!e)
            throw OUT_OF_RANGE_EXCEPTION("Node '%s': value %lld matches no entry", Name().c_str(),
                                         static_cast<long long>(v));
        return gcstring(e->Symbolic());
    });
}

// Looks at symbolics alone. The text "5" is not taken as a value and throws unless an entry's
// symbolic is "5".
void EnumerationNode::FromString(const gcstring& s, bool verify) {
    m_map.Call([&] {
        const std::string t = Text::Trim(s.str());
        for (EnumEntryNode* e : m_entries)
            if (e->Symbolic() == t) return SetEntry(e, verify);
        throw INVALID_ARGUMENT_EXCEPTION("Node '%s': '%s' is not an entry of the enumeration",
                                         Name().c_str(), s.c_str());
    });
}

bool EnumerationNode::IsValueCacheValid() const {
    return m_map.Call([&] { return const_cast<ValueSource&>(m_src).CacheValid(); });
}

// ---------------------------------------------------------------- EnumEntry

void EnumEntryNode::Configure(Linker& l) {
    NodeBase::Configure(l);
    // The name from the declaration is the default and must be set before the loop, where a
    // Symbolic property replaces it.
    m_symbolic = m_decl.symbolic;
    for (const XmlProp& p : m_decl.props) {
        if (p.Is("Value"))
            m_value = l.Int(*this, p);
        else if (p.Is("NumericValue"))
            m_numeric = l.Float(*this, p);
        else if (p.Is("Symbolic"))
            m_symbolic = Text::Trim(p.value);
        else if (p.Is("IsSelfClearing"))
            m_selfClearing = p.value == "Yes";
    }
}

// The symbolic is fixed by Configure, so no device access or readable check is involved.
gcstring EnumEntryNode::ToString(bool, bool) {
    return m_symbolic;
}

// An entry is a constant of the description; the selection is changed through the enumeration that
// holds it.
void EnumEntryNode::FromString(const gcstring&, bool) {
    throw ACCESS_EXCEPTION("Enumeration entry '%s' is read-only", Name().c_str());
}

// ---------------------------------------------------------------- String

void StringNode::Configure(Linker& l) {
    NodeBase::Configure(l);
    // StringRegNode also runs this method, but its text lives in a register. The IRegister test
    // keeps such a node from being refused for lacking a value source, and types reporting another
    // principal interface skip the source in the same way.
    if (GetPrincipalInterfaceType() == intfIString && !dynamic_cast<IRegister*>(this)) {
        m_src.Configure(*this, l, false);
        if (!m_src.Present())
            throw RUNTIME_EXCEPTION("String node '%s' has no value", Name().c_str());
    }
}

EAccessMode StringNode::OwnAccessMode() const {
    return const_cast<ValueSource&>(m_src).Access();
}
// StringRegNode has its own versions of StrValue, WriteStr and MaxLen, which work on register
// bytes instead of m_src.
std::string StringNode::StrValue(bool ignoreCache) {
    return m_src.Str(ignoreCache);
}
void StringNode::WriteStr(const std::string& s) {
    m_src.SetStr(s);
}
// A source that points to another string node inherits that node's limit. With a different target,
// or none, there is no limit and INT64_MAX says so.
int64_t StringNode::MaxLen() {
    if (auto* t = dynamic_cast<StringNode*>(m_src.Target())) return t->MaxLen();
    return INT64_MAX;
}

gcstring StringNode::GetValue(bool, bool ignoreCache) {
    return m_map.Call([&] {
        CheckReadable();
        return gcstring(StrValue(ignoreCache));
    });
}

void StringNode::SetValue(const gcstring& v, bool) {
    m_map.Call([&] {
        CheckWritable();
        // The length counts bytes, not characters, and a text of exactly the maximum passes.
        // Testing before WriteOp means that an overlong text is refused as a whole instead of
        // being cut.
        if (static_cast<int64_t>(v.length()) > MaxLen())
            throw OUT_OF_RANGE_EXCEPTION("Node '%s': text of %zu bytes is longer than %lld",
                                         Name().c_str(), v.length(),
                                         static_cast<long long>(MaxLen()));
        m_map.WriteOp(*this, [&] { WriteStr(v.str()); });
    });
}

int64_t StringNode::GetMaxLength() {
    return m_map.Call([&] { return MaxLen(); });
}
gcstring StringNode::ToString(bool verify, bool ignoreCache) {
    return GetValue(verify, ignoreCache);
}
void StringNode::FromString(const gcstring& s, bool verify) {
    SetValue(s, verify);
}
bool StringNode::IsValueCacheValid() const {
    return m_map.Call([&] {
        NodeBase* t = const_cast<ValueSource&>(m_src).Target();
        // When the text comes from another node, that node's cache state counts; otherwise the
        // node answers for itself.
        return t ? t->IsValueCacheValidInternal() : IsValueCacheValidInternal();
    });
}

void StringRegNode::Configure(Linker& l) {
    StringNode::Configure(l);
    m_reg.Configure(l, m_reads);
    // Copied after m_reg.Configure so that the node takes over the mode the register ends up with.
    m_caching = m_reg.caching;
}

std::string StringRegNode::StrValue(bool ignoreCache) {
    // ignoreCache is passed on to the length as well, since the length may come from another node
    // and sizes the buffer.
    const int64_t len = m_reg.Length(ignoreCache);
    std::vector<uint8_t> buf(static_cast<size_t>(len));
    m_reg.Read(buf.data(), len, ignoreCache);
    const auto* p = reinterpret_cast<const char*>(buf.data());
    // The text ends at the first zero byte, or at the end of the buffer if there is none. An
    // 8-byte register holding "Cam" and five zeros gives 3 characters; one filled with "ABCDEFGH"
    // gives all 8. A plain C-string conversion would run past the buffer in the second case.
    return std::string(p, strnlen(p, buf.size()));
}

void StringRegNode::WriteStr(const std::string& s) {
    const int64_t len = m_reg.Length();
    // The whole register is written, padded with zeros, so no tail of a longer earlier text
    // survives. "Cam" in an 8-byte register becomes 3 letters and 5 zeros. The min below keeps the
    // copy inside the buffer.
    std::vector<uint8_t> buf(static_cast<size_t>(len), 0);
    std::memcpy(buf.data(), s.data(), std::min(s.size(), buf.size()));
    m_reg.Write(buf.data(), len);
}

int64_t StringRegNode::MaxLen() {
    // The full length is usable, because no byte is set aside for a terminating zero.
    return m_reg.Length();
}

// ---------------------------------------------------------------- Register

void RegisterNode::Configure(Linker& l) {
    NodeBase::Configure(l);
    m_reg.Configure(l, m_reads);
    m_caching = m_reg.caching;
}

bool RegisterNode::IsValueCacheValid() const {
    return m_map.Call([&] { return m_reg.CacheValid(); });
}

// Registers show as hexadecimal bytes in address order.
gcstring RegisterNode::ToString(bool, bool ignoreCache) {
    return m_map.Call([&] {
        CheckReadable();
        const int64_t len = m_reg.Length(ignoreCache);
        std::vector<uint8_t> buf(static_cast<size_t>(len));
        m_reg.Read(buf.data(), len, ignoreCache);
        static const char hex[] = "0123456789abcdef";
        std::string s = "0x";
        for (uint8_t b : buf) {
            // High half first, so the bytes 0a ff show as "0x0aff" whatever the byte order of the
            // register's value.
            s += hex[b >> 4];
            s += hex[b & 15];
        }
        return gcstring(s);
    });
}

void RegisterNode::FromString(const gcstring& text, bool verify) {
    std::string s = Text::Trim(text.str());
    // The prefix is optional and must go before the pairs are formed, or "0x" itself would be
    // parsed as a byte.
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s = s.substr(2);
    if (s.size() % 2)
        throw INVALID_ARGUMENT_EXCEPTION("Node '%s': odd number of hex digits", Name().c_str());
    std::vector<uint8_t> buf;
    for (size_t i = 0; i < s.size(); i += 2) {
        int64_t v;
        // Each pair gets its own prefix so that ParseInt reads it as hexadecimal: "0AFF" becomes
        // the bytes 0x0a and 0xff. Without it "10" would be read as ten.
        if (!Linker::ParseInt("0x" + s.substr(i, 2), v))
            throw INVALID_ARGUMENT_EXCEPTION("Node '%s': '%s' is not hexadecimal", Name().c_str(),
                                             text.c_str());
        buf.push_back(static_cast<uint8_t>(v));
    }
    // The text determines the length passed on; an empty text or a bare "0x" arrives as length 0.
    Set(buf.data(), static_cast<int64_t>(buf.size()), verify);
}

// ---------------------------------------------------------------- Port

void PortNode::Configure(Linker& l) {
    NodeBase::Configure(l);
    for (const XmlProp& p : m_decl.props)
        if (p.Is("SwapEndianess")) m_swap = p.value == "Yes";
    // Set after the base configuration so that it has the final say: a port passes transfers
    // through and holds no value to cache.
    m_caching = NoCache;
}

EAccessMode PortNode::OwnAccessMode() const {
    // A port is not available until Bind has given it a transport.
    return m_port ? m_port->GetAccessMode() : NA;
}

void PortNode::ReadRaw(void* buf, int64_t address, int64_t length) {
    // Only the binding is tested here. Access rights and range are left to the caller and the
    // bound port, whose exceptions pass through.
    if (!m_port) throw ACCESS_EXCEPTION("Port '%s' is not connected", Name().c_str());
    m_port->Read(buf, address, length);
}

void PortNode::WriteRaw(const void* buf, int64_t address, int64_t length) {
    if (!m_port) throw ACCESS_EXCEPTION("Port '%s' is not connected", Name().c_str());
    m_port->Write(buf, address, length);
}

void PortNode::Read(void* buf, int64_t address, int64_t length) {
    m_map.Call([&] { ReadRaw(buf, address, length); });
}

void PortNode::Write(const void* buf, int64_t address, int64_t length) {
    m_map.Call([&] {
        WriteRaw(buf, address, length);
        // A direct write bypasses the register nodes, so the node map is told which bytes changed.
        // The null stands where a writing register would be named. A write that throws is not
        // reported, because this comes after it.
        m_map.RegisterWritten(nullptr, this, address, length);
    });
}

// ---------------------------------------------------------------- Category

void CategoryNode::Configure(Linker& l) {
    NodeBase::Configure(l);
    for (const XmlProp& p : m_decl.props)
        if (p.Is("pFeature")) {
            NodeBase* f = l.Resolve(*this, p);
            // A feature listed twice is kept once, at its first position: A, B, A gives A, B.
            if (std::find(m_features.begin(), m_features.end(), f) == m_features.end())
                m_features.push_back(f);
        }
    // Copied after the loop so that the list is complete and free of duplicates.
    m_extraChildren = m_features;
}

void CategoryNode::GetFeatures(FeatureList_t& out) const {
    out.assign(m_features.begin(), m_features.end());
}

}  // namespace GenApi::Engine
