// Integer and float nodes.
#include <cmath>
#include <limits>
#include <type_traits>

#include "engine/NodeMapImpl.h"
#include "engine/RegisterCodec.h"
#include "engine/StringConv.h"
#include "engine/ConverterNode.h"
#include "engine/FloatBase.h"
#include "engine/FloatNode.h"
#include "engine/FloatRegNode.h"
#include "engine/FormulaVars.h"
#include "engine/IntConverterNode.h"
#include "engine/IntRegNode.h"
#include "engine/IntSwissKnifeNode.h"
#include "engine/IntegerBase.h"
#include "engine/IntegerNode.h"
#include "engine/SwissKnifeNode.h"
#include "engine/ValueSource.h"

namespace GenApi::Engine {

namespace {
constexpr int64_t kIntMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kIntMax = std::numeric_limits<int64_t>::max();

void ReadNumRef(NodeBase& owner, Linker& l, const XmlProp& p, const char* tag, NumRef& r, bool isFloat) {
    if (p.name == tag) {
        r.present = true;
        r.node = nullptr;
        if (isFloat) r.f = l.Float(owner, p), r.i = DoubleToInt(r.f);
        else r.i = l.Int(owner, p), r.f = static_cast<double>(r.i);
    } else if (p.name.size() == std::char_traits<char>::length(tag) + 1 && p.name[0] == 'p' &&
               p.name.compare(1, std::string::npos, tag) == 0) {
        r.present = true;
        r.node = l.Resolve(owner, p);
        owner.sideReads_.push_back(r.node);
    }
}

IntegerBase* AsInt(NodeBase* n) { return dynamic_cast<IntegerBase*>(n); }
FloatBase* AsFloat(NodeBase* n) { return dynamic_cast<FloatBase*>(n); }
} // namespace

// ---------------------------------------------------------------- NumericBase

template <class T, class Interface>
void NumericBase<T, Interface>::Configure(Linker& l) {
    NodeBase::Configure(l);
    constexpr bool isFloat = std::is_same_v<T, double>;
    for (const XmlProp& p : decl_.props) {
        ReadNumRef(*this, l, p, "Min", min_, isFloat);
        ReadNumRef(*this, l, p, "Max", max_, isFloat);
        ReadNumRef(*this, l, p, "Inc", inc_, isFloat);
        if (p.Is("Unit")) unit_ = p.value;
        else if (p.Is("Representation")) ERepresentationClass::FromString(p.value.c_str(), representation_);
    }
}

template <class T, class Interface>
T NumericBase<T, Interface>::Minimum() {
    if constexpr (std::is_same_v<T, double>)
        return min_.present ? min_.F() : -std::numeric_limits<double>::max();
    else
        return min_.present ? min_.I() : kIntMin;
}

template <class T, class Interface>
T NumericBase<T, Interface>::Maximum() {
    if constexpr (std::is_same_v<T, double>)
        return max_.present ? max_.F() : std::numeric_limits<double>::max();
    else
        return max_.present ? max_.I() : kIntMax;
}

template <class T, class Interface>
T NumericBase<T, Interface>::Read(bool ignoreCache) {
    if constexpr (std::is_same_v<T, double>) return FloatValue(ignoreCache);
    else return IntValue(ignoreCache);
}

template <class T, class Interface>
void NumericBase<T, Interface>::Write(T v) {
    if constexpr (std::is_same_v<T, double>) WriteFloat(v);
    else WriteInt(v);
}

template <class T, class Interface>
T NumericBase<T, Interface>::GetValue(bool verify, bool ignoreCache) {
    return map_.Call([&] {
        CheckReadable();
        const T v = Read(ignoreCache);
        if (verify) CheckRange(v);
        return v;
    });
}

template <class T, class Interface>
void NumericBase<T, Interface>::SetValue(T v, bool verify) {
    map_.Call([&] {
        CheckWritable();
        if (verify) CheckRange(v);
        map_.WriteOp(*this, [&] { Write(v); });
    });
}

template <class T, class Interface>
T NumericBase<T, Interface>::GetMin() {
    return map_.Call([&] { return Minimum(); });
}

template <class T, class Interface>
T NumericBase<T, Interface>::GetMax() {
    return map_.Call([&] { return Maximum(); });
}

template <class T, class Interface>
ERepresentation NumericBase<T, Interface>::GetRepresentation() {
    return map_.Call([&] {
        const ERepresentation r = Repr();
        return r == _UndefinedRepresentation ? PureNumber : r;
    });
}

template <class T, class Interface>
gcstring NumericBase<T, Interface>::GetUnit() const {
    return map_.Call([&] { return gcstring(Unit()); });
}

template <class T, class Interface>
void NumericBase<T, Interface>::FromString(const gcstring& s, bool verify) {
    T v = 0;
    if constexpr (std::is_same_v<T, double>) {
        if (!Text::ParseFloat(s.str(), v))
            throw INVALID_ARGUMENT_EXCEPTION("Node '%s': '%s' is not a number", Name().c_str(), s.c_str());
    } else {
        if (!Text::ParseInt(s.str(), v))
            throw INVALID_ARGUMENT_EXCEPTION("Node '%s': '%s' is not an integer", Name().c_str(), s.c_str());
    }
    SetValue(v, verify);
}

template <class T, class Interface>
bool NumericBase<T, Interface>::IsValueCacheValid() const {
    return map_.Call([&] { return IsValueCacheValidInternal(); });
}

template class NumericBase<int64_t, IInteger>;
template class NumericBase<double, IFloat>;

// ---------------------------------------------------------------- IntegerBase

int64_t IntegerBase::IncI() { return inc_.present ? inc_.I() : 1; }

void IntegerBase::CheckRange(int64_t v) {
    const int64_t mn = Minimum(), mx = Maximum(), inc = IncI();
    if (v < mn)
        throw OUT_OF_RANGE_EXCEPTION("Node '%s': value %lld must be greater than or equal to the minimum %lld",
                                     Name().c_str(), static_cast<long long>(v), static_cast<long long>(mn));
    if (v > mx)
        throw OUT_OF_RANGE_EXCEPTION("Node '%s': value %lld must be smaller than or equal to the maximum %lld",
                                     Name().c_str(), static_cast<long long>(v), static_cast<long long>(mx));
    if (inc > 1) {
        const uint64_t diff = static_cast<uint64_t>(v) - static_cast<uint64_t>(mn);
        if (diff % static_cast<uint64_t>(inc) != 0)
            throw OUT_OF_RANGE_EXCEPTION("Node '%s': value %lld is not on the increment %lld from the minimum %lld",
                                         Name().c_str(), static_cast<long long>(v), static_cast<long long>(inc),
                                         static_cast<long long>(mn));
    }
}

int64_t IntegerBase::GetInc() { return map_.Call([&] { return IncI(); }); }

gcstring IntegerBase::ToString(bool verify, bool ignoreCache) {
    return map_.Call([&] { return gcstring(Text::FormatInt(GetValue(verify, ignoreCache), GetRepresentation())); });
}

// ---------------------------------------------------------------- IntegerNode

int64_t IntegerNode::Minimum() {
    if (min_.present) return min_.I();
    if (IntegerBase* t = AsInt(src_.Target())) return t->Minimum();
    return kIntMin;
}
int64_t IntegerNode::Maximum() {
    if (max_.present) return max_.I();
    if (IntegerBase* t = AsInt(src_.Target())) return t->Maximum();
    return kIntMax;
}
int64_t IntegerNode::IncI() {
    if (inc_.present) return inc_.I();
    if (IntegerBase* t = AsInt(src_.Target())) return t->IncI();
    return 1;
}
ERepresentation IntegerNode::Repr() {
    if (representation_ != _UndefinedRepresentation) return representation_;
    if (IntegerBase* t = AsInt(src_.Target())) return t->Repr();
    return representation_;
}

// ---------------------------------------------------------------- IntRegNode

void IntRegNode::Configure(Linker& l) {
    IntegerBase::Configure(l);
    reg_.Configure(l, reads_);
    for (const XmlProp& p : decl_.props) {
        if (p.Is("LSB")) lsbDescribed_ = l.Int(*this, p);
        else if (p.Is("MSB")) msbDescribed_ = l.Int(*this, p);
        else if (p.Is("Bit")) lsbDescribed_ = msbDescribed_ = l.Int(*this, p);
    }
    if (masked_ && (lsbDescribed_ < 0 || msbDescribed_ < 0))
        throw RUNTIME_EXCEPTION("Masked register '%s' needs LSB and MSB or Bit", Name().c_str());
    if (masked_ && (lsbDescribed_ > 63 || msbDescribed_ > 63))
        throw RUNTIME_EXCEPTION("Masked register '%s': bit number beyond 63", Name().c_str());
    caching_ = reg_.caching;
}

void IntRegNode::Field(unsigned& lsb, unsigned& msb) {
    const int64_t len = std::min<int64_t>(reg_.Length(), 8);
    if (!masked_) {
        lsb = 0;
        msb = static_cast<unsigned>(len * 8 - 1);
        return;
    }
    const bool le = reg_.LittleEndian();
    const unsigned a = Codec::BitFromLsb(static_cast<unsigned>(lsbDescribed_), static_cast<size_t>(len), le);
    const unsigned b = Codec::BitFromLsb(static_cast<unsigned>(msbDescribed_), static_cast<size_t>(len), le);
    lsb = std::min(a, b);
    msb = std::max(a, b);
}

unsigned IntRegNode::Bits() {
    unsigned lsb, msb;
    Field(lsb, msb);
    return msb - lsb + 1;
}

int64_t IntRegNode::IntValue(bool ignoreCache) {
    const int64_t len = reg_.Length(ignoreCache);
    if (len > 8) throw RUNTIME_EXCEPTION("Integer register '%s' is longer than 8 bytes", Name().c_str());
    uint8_t buf[8] = {};
    reg_.Read(buf, len, ignoreCache);
    unsigned lsb, msb;
    Field(lsb, msb);
    return Codec::DecodeInt(buf, static_cast<size_t>(len), reg_.LittleEndian(), reg_.Signed(), lsb, msb);
}

void IntRegNode::WriteInt(int64_t v) {
    const int64_t len = reg_.Length();
    if (len > 8) throw RUNTIME_EXCEPTION("Integer register '%s' is longer than 8 bytes", Name().c_str());
    uint8_t buf[8] = {};
    unsigned lsb, msb;
    Field(lsb, msb);
    // A bit field shares its register with others: read the rest before writing it back.
    if (masked_ && msb - lsb + 1 < static_cast<unsigned>(len * 8)) {
        if (IsReadable(reg_.Access())) reg_.Read(buf, len, false);
    }
    Codec::EncodeInt(buf, static_cast<size_t>(len), reg_.LittleEndian(), v, lsb, msb);
    reg_.Write(buf, len);
}

int64_t IntRegNode::Minimum() {
    if (min_.present) return min_.I();
    return Codec::FieldMin(Bits(), reg_.Signed());
}
int64_t IntRegNode::Maximum() {
    if (max_.present) return max_.I();
    return Codec::FieldMax(Bits(), reg_.Signed());
}


// ---------------------------------------------------------------- IntSwissKnife / IntConverter

int64_t IntConverterNode::IntValue(bool ignoreCache) {
    vars_.SetExtra(pValue_->IntValue(ignoreCache));
    return vars_.EvaluateInt(from_, ignoreCache);
}

void IntConverterNode::WriteInt(int64_t v) {
    if (to_.Empty()) throw ACCESS_EXCEPTION("IntConverter '%s' has no FormulaTo", Name().c_str());
    vars_.SetExtra(v);
    pValue_->WriteInt(to_.EvaluateInt(vars_));
}

// The converted ends of the target's range, in ascending order.
std::optional<std::pair<int64_t, int64_t>> IntConverterNode::ConvertedRange() {
    IntegerBase* t = AsInt(pValue_);
    if (!t) return std::nullopt;
    try {
        vars_.SetExtra(t->Minimum());
        const int64_t a = from_.EvaluateInt(vars_);
        vars_.SetExtra(t->Maximum());
        const int64_t b = from_.EvaluateInt(vars_);
        return std::make_pair(std::min(a, b), std::max(a, b));
    } catch (const GenICam::GenericException&) {
        return std::nullopt;
    }
}

// ---------------------------------------------------------------- FloatBase

void FloatBase::Configure(Linker& l) {
    NumericBase::Configure(l);
    for (const XmlProp& p : decl_.props) {
        if (p.Is("DisplayNotation")) EDisplayNotationClass::FromString(p.value.c_str(), notation_);
        else if (p.Is("DisplayPrecision")) precision_ = l.Int(*this, p);
    }
}

int64_t FloatBase::IntValue(bool ignoreCache) { return DoubleToInt(FloatValue(ignoreCache)); }
std::optional<double> FloatBase::IncF() {
    if (inc_.present) return inc_.F();
    return std::nullopt;
}

void FloatBase::CheckRange(double v) {
    const double mn = Minimum(), mx = Maximum();
    if (std::isnan(v)) throw OUT_OF_RANGE_EXCEPTION("Node '%s': value is not a number", Name().c_str());
    if (v < mn)
        throw OUT_OF_RANGE_EXCEPTION("Node '%s': value %s must be greater than or equal to the minimum %s",
                                     Name().c_str(), Text::FormatFloatExact(v).c_str(), Text::FormatFloatExact(mn).c_str());
    if (v > mx)
        throw OUT_OF_RANGE_EXCEPTION("Node '%s': value %s must be smaller than or equal to the maximum %s",
                                     Name().c_str(), Text::FormatFloatExact(v).c_str(), Text::FormatFloatExact(mx).c_str());
}

bool FloatBase::HasInc() { return map_.Call([&] { return IncF().has_value(); }); }
EIncMode FloatBase::GetIncMode() { return HasInc() ? fixedIncrement : noIncrement; }
double FloatBase::GetInc() {
    return map_.Call([&] {
        const auto inc = IncF();
        if (!inc) throw LOGICAL_ERROR_EXCEPTION("Node '%s' has no increment", Name().c_str());
        return *inc;
    });
}

gcstring FloatBase::ToString(bool verify, bool ignoreCache) {
    return map_.Call(
        [&] { return gcstring(Text::FormatFloat(GetValue(verify, ignoreCache), notation_, precision_)); });
}

// ---------------------------------------------------------------- FloatNode

double FloatNode::Minimum() {
    if (min_.present) return min_.F();
    if (FloatBase* t = AsFloat(src_.Target())) return t->Minimum();
    if (IntegerBase* t = AsInt(src_.Target())) return static_cast<double>(t->Minimum());
    return -std::numeric_limits<double>::max();
}
double FloatNode::Maximum() {
    if (max_.present) return max_.F();
    if (FloatBase* t = AsFloat(src_.Target())) return t->Maximum();
    if (IntegerBase* t = AsInt(src_.Target())) return static_cast<double>(t->Maximum());
    return std::numeric_limits<double>::max();
}
std::optional<double> FloatNode::IncF() {
    if (inc_.present) return inc_.F();
    if (FloatBase* t = AsFloat(src_.Target())) return t->IncF();
    return std::nullopt;
}
std::string FloatNode::Unit() const {
    if (!unit_.empty()) return unit_;
    if (FloatBase* t = AsFloat(const_cast<ValueSource&>(src_).Target())) return t->Unit();
    return unit_;
}

// ---------------------------------------------------------------- FloatRegNode

void FloatRegNode::Configure(Linker& l) {
    FloatBase::Configure(l);
    reg_.Configure(l, reads_);
    caching_ = reg_.caching;
}

double FloatRegNode::FloatValue(bool ignoreCache) {
    const int64_t len = reg_.Length(ignoreCache);
    if (len != 4 && len != 8) throw RUNTIME_EXCEPTION("Float register '%s' must be 4 or 8 bytes long", Name().c_str());
    uint8_t buf[8];
    reg_.Read(buf, len, ignoreCache);
    return Codec::DecodeFloat(buf, static_cast<size_t>(len), reg_.LittleEndian());
}

void FloatRegNode::WriteFloat(double v) {
    const int64_t len = reg_.Length();
    if (len != 4 && len != 8) throw RUNTIME_EXCEPTION("Float register '%s' must be 4 or 8 bytes long", Name().c_str());
    uint8_t buf[8];
    Codec::EncodeFloat(buf, static_cast<size_t>(len), reg_.LittleEndian(), v);
    reg_.Write(buf, len);
}


// ---------------------------------------------------------------- SwissKnife / Converter

void ConverterNode::Configure(Linker& l) {
    ConverterBase::Configure(l);
    for (const XmlProp& p : decl_.props)
        if (p.Is("Slope")) {
            if (p.value == "Increasing") slope_ = Increasing;
            else if (p.value == "Decreasing") slope_ = Decreasing;
            else if (p.value == "Varying") slope_ = Varying;
        }
}

double ConverterNode::FloatValue(bool ignoreCache) {
    vars_.SetExtra(pValue_->FloatValue(ignoreCache));
    return vars_.EvaluateFloat(from_, ignoreCache);
}

void ConverterNode::WriteFloat(double v) {
    if (to_.Empty()) throw ACCESS_EXCEPTION("Converter '%s' has no FormulaTo", Name().c_str());
    vars_.SetExtra(v);
    pValue_->WriteFloat(to_.EvaluateFloat(vars_));  // an integer target rounds
}

std::optional<std::pair<double, double>> ConverterNode::ConvertedRange() {
    IntegerBase* ti = AsInt(pValue_);
    FloatBase* tf = AsFloat(pValue_);
    if (!ti && !tf) return std::nullopt;
    double a, b;
    try {
        vars_.SetExtra(ti ? static_cast<double>(ti->Minimum()) : tf->Minimum());
        a = from_.EvaluateFloat(vars_);
        vars_.SetExtra(ti ? static_cast<double>(ti->Maximum()) : tf->Maximum());
        b = from_.EvaluateFloat(vars_);
    } catch (const GenICam::GenericException&) {
        return std::nullopt;
    }
    if (std::isnan(a) || std::isnan(b)) return std::nullopt;
    if (slope_ == Increasing) return std::make_pair(a, b);
    if (slope_ == Decreasing) return std::make_pair(b, a);
    return std::make_pair(std::min(a, b), std::max(a, b));
}

} // namespace GenApi::Engine
