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
    NodeBase::Configure(l);
    src_.Configure(*this, l, false);
    if (!src_.Present()) throw RUNTIME_EXCEPTION("Boolean node '%s' has no value", Name().c_str());
    for (const XmlProp& p : decl_.props) {
        if (p.Is("OnValue")) on_ = l.Int(*this, p);
        else if (p.Is("OffValue")) off_ = l.Int(*this, p);
    }
}

// Only the OnValue reads as true; any other value (including one that is neither OnValue nor
// OffValue) reads as false, so a device with an unexpected value still shows a state.
bool BooleanNode::BoolValue(bool ignoreCache) { return src_.Int(ignoreCache) == on_; }

bool BooleanNode::GetValue(bool, bool ignoreCache) const {
    auto* self = const_cast<BooleanNode*>(this);
    return map_.Call([&] {
        CheckReadable();
        return self->BoolValue(ignoreCache);
    });
}

void BooleanNode::SetValue(bool v, bool) {
    map_.Call([&] {
        CheckWritable();
        map_.WriteOp(*this, [&] { WriteInt(v ? 1 : 0); });
    });
}

gcstring BooleanNode::ToString(bool verify, bool ignoreCache) { return GetValue(verify, ignoreCache) ? "1" : "0"; }

void BooleanNode::FromString(const gcstring& s, bool verify) {
    const std::string t = Text::Trim(s.str());
    std::string lower(t);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower == "1" || lower == "true") SetValue(true, verify);
    else if (lower == "0" || lower == "false") SetValue(false, verify);
    else throw INVALID_ARGUMENT_EXCEPTION("Node '%s': '%s' is not a boolean", Name().c_str(), s.c_str());
}

bool BooleanNode::IsValueCacheValid() const {
    return map_.Call([&] { return const_cast<ValueSource&>(src_).CacheValid(); });
}

// ---------------------------------------------------------------- Command

void CommandNode::Configure(Linker& l) {
    NodeBase::Configure(l);
    src_.Configure(*this, l, false);
    if (!src_.Present()) throw RUNTIME_EXCEPTION("Command node '%s' has no value", Name().c_str());
    for (const XmlProp& p : decl_.props) {
        if (p.Is("CommandValue")) {
            command_.present = true;
            command_.i = l.Int(*this, p);
        } else if (p.Is("pCommandValue")) {
            command_.present = true;
            reads_.push_back(command_.node = l.Resolve(*this, p));
        }
    }
    if (!command_.present) throw RUNTIME_EXCEPTION("Command node '%s' has no CommandValue", Name().c_str());
}

EAccessMode CommandNode::OwnAccessMode() const { return const_cast<ValueSource&>(src_).Access(); }

void CommandNode::Execute(bool) {
    map_.Call([&] {
        CheckWritable();
        map_.WriteOp(*this, [&] { src_.SetInt(command_.I()); });
    });
}

bool CommandNode::IsDone(bool) {
    return map_.Call([&] {
        // Write-only command registers cannot report progress: such a command is done at once.
        if (!IsReadable(AccessMode())) return true;
        return src_.Int(true) != command_.I();
    });
}

// A command has no value to show; the text is a constant so that listing every node's value
// never fails on a write-only command.
gcstring CommandNode::ToString(bool, bool) { return "(Command)"; }

void CommandNode::FromString(const gcstring& s, bool verify) {
    const std::string t = Text::Trim(s.str());
    if (t == "1" || t == "true" || t == "Execute") Execute(verify);
    else if (t == "0" || t == "false") return;
    else throw INVALID_ARGUMENT_EXCEPTION("Node '%s': '%s' does not execute a command", Name().c_str(), s.c_str());
}

// ---------------------------------------------------------------- Enumeration

void EnumerationNode::Configure(Linker& l) {
    NodeBase::Configure(l);
    src_.Configure(*this, l, false);
    if (!src_.Present()) throw RUNTIME_EXCEPTION("Enumeration node '%s' has no value", Name().c_str());
    for (const XmlProp& p : decl_.props)
        if (p.Is("EnumEntry")) {
            auto* e = dynamic_cast<EnumEntryNode*>(l.Resolve(*this, p));
            if (!e) throw RUNTIME_EXCEPTION("Enumeration '%s': entry '%s' is not an EnumEntry", Name().c_str(), p.value.c_str());
            entries_.push_back(e);
            sideReads_.push_back(e);
        }
}

EnumEntryNode* EnumerationNode::FindValue(int64_t v) {
    for (EnumEntryNode* e : entries_)
        if (e->IntValue(false) == v) return e;
    return nullptr;
}

void EnumerationNode::GetSymbolics(gcstring_vector& out) {
    map_.Call([&] {
        out.clear();
        for (EnumEntryNode* e : entries_)
            if (IsAvailable(e->AccessMode())) out.emplace_back(e->Symbolic());
    });
}

void EnumerationNode::GetEntries(NodeList_t& out) { out.assign(entries_.begin(), entries_.end()); }

int64_t EnumerationNode::GetIntValue(bool verify, bool ignoreCache) {
    return map_.Call([&] {
        CheckReadable();
        const int64_t v = src_.Int(ignoreCache);
        if (verify && !FindValue(v))
            throw OUT_OF_RANGE_EXCEPTION("Node '%s': value %lld matches no entry", Name().c_str(), static_cast<long long>(v));
        return v;
    });
}

void EnumerationNode::SetEntry(EnumEntryNode* e, bool verify) {
    CheckWritable();
    if (verify && !IsAvailable(e->AccessMode()))
        throw ACCESS_EXCEPTION("Node '%s': entry '%s' is not available", Name().c_str(), e->Symbolic().c_str());
    const int64_t v = e->IntValue(false);
    map_.WriteOp(*this, [&] { src_.SetInt(v); });
}

void EnumerationNode::SetIntValue(int64_t v, bool verify) {
    map_.Call([&] {
        EnumEntryNode* e = FindValue(v);
        if (!e)
            throw OUT_OF_RANGE_EXCEPTION("Node '%s': value %lld matches no entry", Name().c_str(), static_cast<long long>(v));
        SetEntry(e, verify);
    });
}

IEnumEntry* EnumerationNode::GetEntryByName(const gcstring& symbolic) {
    for (EnumEntryNode* e : entries_)
        if (e->Symbolic() == symbolic.str()) return e;
    return nullptr;
}

IEnumEntry* EnumerationNode::GetEntry(int64_t v) { return map_.Call([&] { return static_cast<IEnumEntry*>(FindValue(v)); }); }

IEnumEntry* EnumerationNode::GetCurrentEntry(bool verify, bool ignoreCache) {
    return map_.Call([&] { return static_cast<IEnumEntry*>(FindValue(GetIntValue(verify, ignoreCache))); });
}

gcstring EnumerationNode::ToString(bool verify, bool ignoreCache) {
    return map_.Call([&] {
        const int64_t v = GetIntValue(verify, ignoreCache);
        EnumEntryNode* e = FindValue(v);
        if (!e)
            throw OUT_OF_RANGE_EXCEPTION("Node '%s': value %lld matches no entry", Name().c_str(), static_cast<long long>(v));
        return gcstring(e->Symbolic());
    });
}

void EnumerationNode::FromString(const gcstring& s, bool verify) {
    map_.Call([&] {
        const std::string t = Text::Trim(s.str());
        for (EnumEntryNode* e : entries_)
            if (e->Symbolic() == t) return SetEntry(e, verify);
        throw INVALID_ARGUMENT_EXCEPTION("Node '%s': '%s' is not an entry of the enumeration", Name().c_str(), s.c_str());
    });
}

bool EnumerationNode::IsValueCacheValid() const {
    return map_.Call([&] { return const_cast<ValueSource&>(src_).CacheValid(); });
}

// ---------------------------------------------------------------- EnumEntry

void EnumEntryNode::Configure(Linker& l) {
    NodeBase::Configure(l);
    symbolic_ = decl_.symbolic;
    for (const XmlProp& p : decl_.props) {
        if (p.Is("Value")) value_ = l.Int(*this, p);
        else if (p.Is("NumericValue")) numeric_ = l.Float(*this, p);
        else if (p.Is("Symbolic")) symbolic_ = Text::Trim(p.value);
        else if (p.Is("IsSelfClearing")) selfClearing_ = p.value == "Yes";
    }
}

gcstring EnumEntryNode::ToString(bool, bool) { return symbolic_; }

void EnumEntryNode::FromString(const gcstring&, bool) {
    throw ACCESS_EXCEPTION("Enumeration entry '%s' is read-only", Name().c_str());
}

// ---------------------------------------------------------------- String

void StringNode::Configure(Linker& l) {
    NodeBase::Configure(l);
    if (GetPrincipalInterfaceType() == intfIString && !dynamic_cast<IRegister*>(this)) {
        src_.Configure(*this, l, false);
        if (!src_.Present()) throw RUNTIME_EXCEPTION("String node '%s' has no value", Name().c_str());
    }
}

EAccessMode StringNode::OwnAccessMode() const { return const_cast<ValueSource&>(src_).Access(); }
std::string StringNode::StrValue(bool ignoreCache) { return src_.Str(ignoreCache); }
void StringNode::WriteStr(const std::string& s) { src_.SetStr(s); }
int64_t StringNode::MaxLen() {
    if (auto* t = dynamic_cast<StringNode*>(src_.Target())) return t->MaxLen();
    return INT64_MAX;
}

gcstring StringNode::GetValue(bool, bool ignoreCache) {
    return map_.Call([&] {
        CheckReadable();
        return gcstring(StrValue(ignoreCache));
    });
}

void StringNode::SetValue(const gcstring& v, bool) {
    map_.Call([&] {
        CheckWritable();
        if (static_cast<int64_t>(v.length()) > MaxLen())
            throw OUT_OF_RANGE_EXCEPTION("Node '%s': text of %zu bytes is longer than %lld", Name().c_str(), v.length(),
                                         static_cast<long long>(MaxLen()));
        map_.WriteOp(*this, [&] { WriteStr(v.str()); });
    });
}

int64_t StringNode::GetMaxLength() { return map_.Call([&] { return MaxLen(); }); }
gcstring StringNode::ToString(bool verify, bool ignoreCache) { return GetValue(verify, ignoreCache); }
void StringNode::FromString(const gcstring& s, bool verify) { SetValue(s, verify); }
bool StringNode::IsValueCacheValid() const {
    return map_.Call([&] {
        NodeBase* t = const_cast<ValueSource&>(src_).Target();
        return t ? t->IsValueCacheValidInternal() : IsValueCacheValidInternal();
    });
}

void StringRegNode::Configure(Linker& l) {
    StringNode::Configure(l);
    reg_.Configure(l, reads_);
    caching_ = reg_.caching;
}

std::string StringRegNode::StrValue(bool ignoreCache) {
    const int64_t len = reg_.Length(ignoreCache);
    std::vector<uint8_t> buf(static_cast<size_t>(len));
    reg_.Read(buf.data(), len, ignoreCache);
    const auto* p = reinterpret_cast<const char*>(buf.data());
    return std::string(p, strnlen(p, buf.size()));
}

void StringRegNode::WriteStr(const std::string& s) {
    const int64_t len = reg_.Length();
    std::vector<uint8_t> buf(static_cast<size_t>(len), 0);
    std::memcpy(buf.data(), s.data(), std::min(s.size(), buf.size()));
    reg_.Write(buf.data(), len);
}

int64_t StringRegNode::MaxLen() { return reg_.Length(); }


// ---------------------------------------------------------------- Register

void RegisterNode::Configure(Linker& l) {
    NodeBase::Configure(l);
    reg_.Configure(l, reads_);
    caching_ = reg_.caching;
}

bool RegisterNode::IsValueCacheValid() const { return map_.Call([&] { return reg_.CacheValid(); }); }

// Registers show as hexadecimal bytes in address order.
gcstring RegisterNode::ToString(bool, bool ignoreCache) {
    return map_.Call([&] {
        CheckReadable();
        const int64_t len = reg_.Length(ignoreCache);
        std::vector<uint8_t> buf(static_cast<size_t>(len));
        reg_.Read(buf.data(), len, ignoreCache);
        static const char hex[] = "0123456789abcdef";
        std::string s = "0x";
        for (uint8_t b : buf) {
            s += hex[b >> 4];
            s += hex[b & 15];
        }
        return gcstring(s);
    });
}

void RegisterNode::FromString(const gcstring& text, bool verify) {
    std::string s = Text::Trim(text.str());
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s = s.substr(2);
    if (s.size() % 2) throw INVALID_ARGUMENT_EXCEPTION("Node '%s': odd number of hex digits", Name().c_str());
    std::vector<uint8_t> buf;
    for (size_t i = 0; i < s.size(); i += 2) {
        int64_t v;
        if (!Linker::ParseInt("0x" + s.substr(i, 2), v))
            throw INVALID_ARGUMENT_EXCEPTION("Node '%s': '%s' is not hexadecimal", Name().c_str(), text.c_str());
        buf.push_back(static_cast<uint8_t>(v));
    }
    Set(buf.data(), static_cast<int64_t>(buf.size()), verify);
}

// ---------------------------------------------------------------- Port

void PortNode::Configure(Linker& l) {
    NodeBase::Configure(l);
    for (const XmlProp& p : decl_.props)
        if (p.Is("SwapEndianess")) swap_ = p.value == "Yes";
    caching_ = NoCache;
}

EAccessMode PortNode::OwnAccessMode() const { return port_ ? port_->GetAccessMode() : NA; }

void PortNode::ReadRaw(void* buf, int64_t address, int64_t length) {
    if (!port_) throw ACCESS_EXCEPTION("Port '%s' is not connected", Name().c_str());
    port_->Read(buf, address, length);
}

void PortNode::WriteRaw(const void* buf, int64_t address, int64_t length) {
    if (!port_) throw ACCESS_EXCEPTION("Port '%s' is not connected", Name().c_str());
    port_->Write(buf, address, length);
}

void PortNode::Read(void* buf, int64_t address, int64_t length) {
    map_.Call([&] { ReadRaw(buf, address, length); });
}

void PortNode::Write(const void* buf, int64_t address, int64_t length) {
    map_.Call([&] {
        WriteRaw(buf, address, length);
        map_.RegisterWritten(nullptr, this, address, length);
    });
}

// ---------------------------------------------------------------- Category

void CategoryNode::Configure(Linker& l) {
    NodeBase::Configure(l);
    for (const XmlProp& p : decl_.props)
        if (p.Is("pFeature")) {
            NodeBase* f = l.Resolve(*this, p);
            if (std::find(features_.begin(), features_.end(), f) == features_.end()) features_.push_back(f);
        }
    extraChildren_ = features_;
}

void CategoryNode::GetFeatures(FeatureList_t& out) const { out.assign(features_.begin(), features_.end()); }

} // namespace GenApi::Engine
