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
// These stand in as limits when neither the node nor its target describes any.
constexpr int64_t kIntMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kIntMax = std::numeric_limits<int64_t>::max();

// Reads one limit from either form of a property: for the tag "Min", "Min" holds a literal and
// "pMin" names a node. Properties arrive in description order, and a literal clears r.node, so a
// literal that follows a reference replaces it. A property that matches neither form leaves r
// untouched.
void ReadNumRef(NodeBase& owner, Linker& l, const XmlProp& p, const char* tag, NumRef& r,
                bool isFloat) {
    if (p.name == tag) {
        r.present = true;
        r.node = nullptr;
        // Both fields are filled whatever the node's kind, so a limit can be asked for as an
        // integer or as a float without a further case.
        if (isFloat)
            r.f = l.Float(owner, p), r.i = DoubleToInt(r.f);
        else
            r.i = l.Int(owner, p), r.f = static_cast<double>(r.i);
    } else if (p.name.size() == std::char_traits<char>::length(tag) + 1 && p.name[0] == 'p' &&
               p.name.compare(1, std::string::npos, tag) == 0) {
        r.present = true;
        r.node = l.Resolve(owner, p);
        // The referenced node is recorded as a side read of the owner, apart from the m_reads list
        // that the register nodes pass to their register.
        owner.m_sideReads.push_back(r.node);
    }
}

IntegerBase* AsInt(NodeBase* n) {
    return dynamic_cast<IntegerBase*>(n);
}
FloatBase* AsFloat(NodeBase* n) {
    return dynamic_cast<FloatBase*>(n);
}
}  // namespace

// ---------------------------------------------------------------- NumericBase

template <class T, class Interface>
void NumericBase<T, Interface>::Configure(Linker& l) {
    NodeBase::Configure(l);
    constexpr bool isFloat = std::is_same_v<T, double>;
    for (const XmlProp& p : m_decl.props) {
        ReadNumRef(*this, l, p, "Min", m_min, isFloat);
        ReadNumRef(*this, l, p, "Max", m_max, isFloat);
        ReadNumRef(*this, l, p, "Inc", m_inc, isFloat);
        if (p.Is("Unit"))
            m_unit = p.value;
        else if (p.Is("Representation"))
            ERepresentationClass::FromString(p.value.c_str(), m_representation);
    }
}

template <class T, class Interface>
T NumericBase<T, Interface>::Minimum() {
    // The lower bound is -max(), since numeric_limits<double>::min() is the smallest positive
    // normal number, not the most negative one.
    if constexpr (std::is_same_v<T, double>)
        return m_min.present ? m_min.F() : -std::numeric_limits<double>::max();
    else
        return m_min.present ? m_min.I() : kIntMin;
}

template <class T, class Interface>
T NumericBase<T, Interface>::Maximum() {
    if constexpr (std::is_same_v<T, double>)
        return m_max.present ? m_max.F() : std::numeric_limits<double>::max();
    else
        return m_max.present ? m_max.I() : kIntMax;
}

template <class T, class Interface>
T NumericBase<T, Interface>::Read(bool ignoreCache) {
    if constexpr (std::is_same_v<T, double>)
        return FloatValue(ignoreCache);
    else
        return IntValue(ignoreCache);
}

template <class T, class Interface>
void NumericBase<T, Interface>::Write(T v) {
    if constexpr (std::is_same_v<T, double>)
        WriteFloat(v);
    else
        WriteInt(v);
}

template <class T, class Interface>
T NumericBase<T, Interface>::GetValue(bool verify, bool ignoreCache) {
    // The access check, the read and the range check share one hold of the lock, so no other
    // thread can change the node between them. With verify set, a value outside the limits throws
    // instead of being returned.
    return m_map.Call([&] {
        CheckReadable();
        const T v = Read(ignoreCache);
        if (verify) CheckRange(v);
        return v;
    });
}

template <class T, class Interface>
void NumericBase<T, Interface>::SetValue(T v, bool verify) {
    m_map.Call([&] {
        // Both checks come before WriteOp, so a refused value neither drops a cache nor fires a
        // callback. WriteOp then invalidates the dependents, runs Write and notifies them.
        CheckWritable();
        if (verify) CheckRange(v);
        m_map.WriteOp(*this, [&] { Write(v); });
    });
}

template <class T, class Interface>
T NumericBase<T, Interface>::GetMin() {
    return m_map.Call([&] { return Minimum(); });
}

template <class T, class Interface>
T NumericBase<T, Interface>::GetMax() {
    return m_map.Call([&] { return Maximum(); });
}

template <class T, class Interface>
ERepresentation NumericBase<T, Interface>::GetRepresentation() {
    return m_map.Call([&] {
        const ERepresentation r = Repr();
        // Repr may pass on "undefined" through a chain of nodes; it is turned into PureNumber here
        // at the public end, because the nodes in between need to tell the two apart.
        return r == _UndefinedRepresentation ? PureNumber : r;
    });
}

template <class T, class Interface>
gcstring NumericBase<T, Interface>::GetUnit() const {
    return m_map.Call([&] { return gcstring(Unit()); });
}

template <class T, class Interface>
void NumericBase<T, Interface>::FromString(const gcstring& s, bool verify) {
    // Parsing needs no lock and happens first, so malformed text throws before the node is
    // touched. SetValue then takes the lock and does the access and range checks.
    T v = 0;
    if constexpr (std::is_same_v<T, double>) {
        if (!Text::ParseFloat(s.str(), v))
            throw INVALID_ARGUMENT_EXCEPTION("Node '%s': '%s' is not a number", Name().c_str(),
                                             s.c_str());
    } else {
        if (!Text::ParseInt(s.str(), v))
            throw INVALID_ARGUMENT_EXCEPTION("Node '%s': '%s' is not an integer", Name().c_str(),
                                             s.c_str());
    }
    SetValue(v, verify);
}

template <class T, class Interface>
bool NumericBase<T, Interface>::IsValueCacheValid() const {
    return m_map.Call([&] { return IsValueCacheValidInternal(); });
}

// The template bodies live in this source file and the header declares these two instances extern,
// so another value type needs its own line here and there.
template class NumericBase<int64_t, IInteger>;
template class NumericBase<double, IFloat>;

// ---------------------------------------------------------------- IntegerBase

int64_t IntegerBase::IncI() {
    // Without a described increment the step is 1, which makes CheckRange accept every integer
    // between the limits.
    return m_inc.present ? m_inc.I() : 1;
}

void IntegerBase::CheckRange(int64_t v) {
    const int64_t mn = Minimum(), mx = Maximum(), inc = IncI();
    if (v < mn)
        throw OUT_OF_RANGE_EXCEPTION(
            "Node '%s': value %lld must be greater than or equal to the minimum %lld",
            Name().c_str(), static_cast<long long>(v), static_cast<long long>(mn));
    if (v > mx)
        throw OUT_OF_RANGE_EXCEPTION(
            "Node '%s': value %lld must be smaller than or equal to the maximum %lld",
            Name().c_str(), static_cast<long long>(v), static_cast<long long>(mx));
    // An increment of 1 or less skips the test, which also keeps zero out of the modulo below.
    if (inc > 1) {
        // The grid starts at the minimum, not at zero: with minimum 2 and increment 4, 10 passes
        // (8 % 4 = 0) and 11 fails (9 % 4 = 1). The subtraction is unsigned because the distance
        // from a very low minimum to a high value can exceed int64_t, where signed arithmetic
        // would overflow.
        const uint64_t diff = static_cast<uint64_t>(v) - static_cast<uint64_t>(mn);
        if (diff % static_cast<uint64_t>(inc) != 0)
            throw OUT_OF_RANGE_EXCEPTION(
                "Node '%s': value %lld is not on the increment %lld from the minimum %lld",
                Name().c_str(), static_cast<long long>(v), static_cast<long long>(inc),
                static_cast<long long>(mn));
    }
}

int64_t IntegerBase::GetInc() {
    return m_map.Call([&] { return IncI(); });
}

gcstring IntegerBase::ToString(bool verify, bool ignoreCache) {
    return m_map.Call([&] {
        // GetValue and GetRepresentation enter Call again, but the outer level keeps the lock, so
        // the value and its format belong to the same state.
        return gcstring(Text::FormatInt(GetValue(verify, ignoreCache), GetRepresentation()));
    });
}

// ---------------------------------------------------------------- IntegerNode

int64_t IntegerNode::Minimum() {
    // The node's own limit wins, then that of an integer target, then the full range. AsInt gives
    // null for a null target as well as for one that is not an integer, so both fall through to
    // the last case.
    if (m_min.present) return m_min.I();
    if (IntegerBase* t = AsInt(m_src.Target())) return t->Minimum();
    return kIntMin;
}
int64_t IntegerNode::Maximum() {
    if (m_max.present) return m_max.I();
    if (IntegerBase* t = AsInt(m_src.Target())) return t->Maximum();
    return kIntMax;
}
int64_t IntegerNode::IncI() {
    // The increment is resolved apart from the minimum, so a node may use its own minimum with its
    // target's increment; CheckRange then counts steps from the node's own minimum.
    if (m_inc.present) return m_inc.I();
    if (IntegerBase* t = AsInt(m_src.Target())) return t->IncI();
    return 1;
}
ERepresentation IntegerNode::Repr() {
    if (m_representation != _UndefinedRepresentation) return m_representation;
    if (IntegerBase* t = AsInt(m_src.Target())) return t->Repr();
    // Still undefined at this point; GetRepresentation supplies the default.
    return m_representation;
}

// ---------------------------------------------------------------- IntRegNode

void IntRegNode::Configure(Linker& l) {
    IntegerBase::Configure(l);
    // The register adds what it reads to m_reads, and its caching mode is known only after this
    // call, which is why m_caching is copied at the end.
    m_reg.Configure(l, m_reads);
    for (const XmlProp& p : m_decl.props) {
        if (p.Is("LSB"))
            m_lsbDescribed = l.Int(*this, p);
        else if (p.Is("MSB"))
            m_msbDescribed = l.Int(*this, p);
        else if (p.Is("Bit"))
            m_lsbDescribed = m_msbDescribed = l.Int(*this, p);
    }
    // A negative position counts as not given. Checking here makes a faulty description fail while
    // it is being configured rather than at the first access.
    if (m_masked && (m_lsbDescribed < 0 || m_msbDescribed < 0))
        throw RUNTIME_EXCEPTION("Masked register '%s' needs LSB and MSB or Bit", Name().c_str());
    // Integer registers hold at most 8 bytes, so 63 is the highest bit number; Field relies on
    // both bounds when it casts to unsigned.
    if (m_masked && (m_lsbDescribed > 63 || m_msbDescribed > 63))
        throw RUNTIME_EXCEPTION("Masked register '%s': bit number beyond 63", Name().c_str());
    m_caching = m_reg.caching;
}

void IntRegNode::Field(unsigned& lsb, unsigned& msb) {
    // The cap keeps the bit arithmetic within 64 bits; IntValue and WriteInt are the ones that
    // reject longer registers.
    const int64_t len = std::min<int64_t>(m_reg.Length(), 8);
    if (!m_masked) {
        lsb = 0;
        // An unmasked register uses its full width: 4 bytes give bits 0 to 31.
        msb = static_cast<unsigned>(len * 8 - 1);
        return;
    }
    const bool le = m_reg.LittleEndian();
    const unsigned a =
        Codec::BitFromLsb(static_cast<unsigned>(m_lsbDescribed), static_cast<size_t>(len), le);
    const unsigned b =
        Codec::BitFromLsb(static_cast<unsigned>(m_msbDescribed), static_cast<size_t>(len), le);
    // The described numbers are converted according to byte order, after which the described LSB
    // can be the higher of the two, so the ends are sorted.
    lsb = std::min(a, b);
    msb = std::max(a, b);
}

unsigned IntRegNode::Bits() {
    unsigned lsb, msb;
    Field(lsb, msb);
    // Both ends belong to the field: bits 8 to 15 give 15 - 8 + 1 = 8.
    return msb - lsb + 1;
}

int64_t IntRegNode::IntValue(bool ignoreCache) {
    const int64_t len = m_reg.Length(ignoreCache);
    // This must precede the read, which fills a buffer of 8 bytes.
    if (len > 8)
        throw RUNTIME_EXCEPTION("Integer register '%s' is longer than 8 bytes", Name().c_str());
    uint8_t buf[8] = {};
    m_reg.Read(buf, len, ignoreCache);
    unsigned lsb, msb;
    Field(lsb, msb);
    return Codec::DecodeInt(buf, static_cast<size_t>(len), m_reg.LittleEndian(), m_reg.Signed(),
                            lsb, msb);
}

void IntRegNode::WriteInt(int64_t v) {
    const int64_t len = m_reg.Length();
    if (len > 8)
        throw RUNTIME_EXCEPTION("Integer register '%s' is longer than 8 bytes", Name().c_str());
    uint8_t buf[8] = {};
    unsigned lsb, msb;
    Field(lsb, msb);
    // A bit field shares its register with others: read the rest before writing it back.
    if (m_masked && msb - lsb + 1 < static_cast<unsigned>(len * 8)) {
        // A field of 8 bits in a 4-byte register gets here (8 < 32), while a mask covering all 32
        // bits does not, as it has no neighbours to keep. If the register cannot be read, the
        // buffer stays zero and the write goes ahead without the neighbours' values.
        if (IsReadable(m_reg.Access())) m_reg.Read(buf, len, false);
    }
    Codec::EncodeInt(buf, static_cast<size_t>(len), m_reg.LittleEndian(), v, lsb, msb);
    m_reg.Write(buf, len);
}

int64_t IntRegNode::Minimum() {
    if (m_min.present) return m_min.I();
    // Without a described limit the range follows from the field's width and sign. It is worked
    // out anew on each call, as Field asks the register for its length every time.
    return Codec::FieldMin(Bits(), m_reg.Signed());
}
int64_t IntRegNode::Maximum() {
    if (m_max.present) return m_max.I();
    return Codec::FieldMax(Bits(), m_reg.Signed());
}

// ---------------------------------------------------------------- IntSwissKnife / IntConverter

int64_t IntConverterNode::IntValue(bool ignoreCache) {
    // The target's value has to be stored in m_vars before the formula is evaluated. Reads, writes
    // and ConvertedRange all reuse that one slot, so each sets it anew.
    m_vars.SetExtra(m_pValue->IntValue(ignoreCache));
    return m_vars.EvaluateInt(m_from, ignoreCache);
}

void IntConverterNode::WriteInt(int64_t v) {
    // Without the inverse formula the node cannot be written, and the throw comes before the
    // target is touched.
    if (m_to.Empty()) throw ACCESS_EXCEPTION("IntConverter '%s' has no FormulaTo", Name().c_str());
    m_vars.SetExtra(v);
    // WriteInt is called rather than SetValue, so the target's own CheckRange is not run here and
    // the change is reported by the WriteOp that surrounds the outer write.
    m_pValue->WriteInt(m_to.EvaluateInt(m_vars));
}

// The converted ends of the target's range, in ascending order.
std::optional<std::pair<int64_t, int64_t>> IntConverterNode::ConvertedRange() {
    // With the formula 100 - x and a target range of 0 to 10, a is 100 and b is 90, so the result
    // is (90, 100). Just the two ends are evaluated, which fits formulas that rise or fall
    // throughout. A target that is not an integer node gives no range.
    IntegerBase* t = AsInt(m_pValue);
    if (!t) return std::nullopt;
    try {
        m_vars.SetExtra(t->Minimum());
        const int64_t a = m_from.EvaluateInt(m_vars);
        m_vars.SetExtra(t->Maximum());
        const int64_t b = m_from.EvaluateInt(m_vars);
        return std::make_pair(std::min(a, b), std::max(a, b));
    } catch (const GenICam::GenericException&) {
        // A limit or formula that cannot be evaluated means "range unknown" and is not passed on
        // as an error.
        return std::nullopt;
    }
}

// ---------------------------------------------------------------- FloatBase

void FloatBase::Configure(Linker& l) {
    NumericBase::Configure(l);
    for (const XmlProp& p : m_decl.props) {
        if (p.Is("DisplayNotation"))
            EDisplayNotationClass::FromString(p.value.c_str(), m_notation);
        else if (p.Is("DisplayPrecision"))
            m_precision = l.Int(*this, p);
    }
}

int64_t FloatBase::IntValue(bool ignoreCache) {
    // Lets a float node serve where an integer is asked for, such as the target of an
    // IntConverterNode.
    return DoubleToInt(FloatValue(ignoreCache));
}
std::optional<double> FloatBase::IncF() {
    if (m_inc.present) return m_inc.F();
    // Unlike integers, floats have no default step; an empty result means there is no increment.
    return std::nullopt;
}

void FloatBase::CheckRange(double v) {
    const double mn = Minimum(), mx = Maximum();
    // NaN needs its own test because v < mn and v > mx are both false for it, so it would
    // otherwise pass. Infinities need none: they lie beyond even the default limits of plus and
    // minus the largest double.
    if (std::isnan(v))
        throw OUT_OF_RANGE_EXCEPTION("Node '%s': value is not a number", Name().c_str());
    if (v < mn)
        throw OUT_OF_RANGE_EXCEPTION(
            "Node '%s': value %s must be greater than or equal to the minimum %s", Name().c_str(),
            Text::FormatFloatExact(v).c_str(), Text::FormatFloatExact(mn).c_str());
    if (v > mx)
        throw OUT_OF_RANGE_EXCEPTION(
            "Node '%s': value %s must be smaller than or equal to the maximum %s", Name().c_str(),
            Text::FormatFloatExact(v).c_str(), Text::FormatFloatExact(mx).c_str());
}

bool FloatBase::HasInc() {
    return m_map.Call([&] { return IncF().has_value(); });
}
EIncMode FloatBase::GetIncMode() {
    return HasInc() ? fixedIncrement : noIncrement;
}
double FloatBase::GetInc() {
    return m_map.Call([&] {
        const auto inc = IncF();
        // Callers should ask HasInc or GetIncMode first, as a missing increment throws here.
        if (!inc) throw LOGICAL_ERROR_EXCEPTION("Node '%s' has no increment", Name().c_str());
        return *inc;
    });
}

gcstring FloatBase::ToString(bool verify, bool ignoreCache) {
    return m_map.Call([&] {
        return gcstring(Text::FormatFloat(GetValue(verify, ignoreCache), m_notation, m_precision));
    });
}

// ---------------------------------------------------------------- FloatNode

double FloatNode::Minimum() {
    if (m_min.present) return m_min.F();
    if (FloatBase* t = AsFloat(m_src.Target())) return t->Minimum();
    // An integer target's limit is converted and may round: its default maximum
    // 9223372036854775807 becomes 9223372036854775808.0.
    if (IntegerBase* t = AsInt(m_src.Target())) return static_cast<double>(t->Minimum());
    return -std::numeric_limits<double>::max();
}
double FloatNode::Maximum() {
    if (m_max.present) return m_max.F();
    if (FloatBase* t = AsFloat(m_src.Target())) return t->Maximum();
    if (IntegerBase* t = AsInt(m_src.Target())) return static_cast<double>(t->Maximum());
    return std::numeric_limits<double>::max();
}
std::optional<double> FloatNode::IncF() {
    if (m_inc.present) return m_inc.F();
    // The increment is taken over from a float target but not from an integer one.
    if (FloatBase* t = AsFloat(m_src.Target())) return t->IncF();
    return std::nullopt;
}
std::string FloatNode::Unit() const {
    if (!m_unit.empty()) return m_unit;
    // Target() is not a const member, hence the cast in this const method. Integer targets
    // contribute no unit.
    if (FloatBase* t = AsFloat(const_cast<ValueSource&>(m_src).Target())) return t->Unit();
    return m_unit;
}

// ---------------------------------------------------------------- FloatRegNode

void FloatRegNode::Configure(Linker& l) {
    FloatBase::Configure(l);
    m_reg.Configure(l, m_reads);
    m_caching = m_reg.caching;
}

double FloatRegNode::FloatValue(bool ignoreCache) {
    const int64_t len = m_reg.Length(ignoreCache);
    // The length picks the single or double format, and the check also keeps the access within the
    // 8-byte buffer. The buffer needs no initial value, as exactly len bytes are read and decoded.
    if (len != 4 && len != 8)
        throw RUNTIME_EXCEPTION("Float register '%s' must be 4 or 8 bytes long", Name().c_str());
    uint8_t buf[8];
    m_reg.Read(buf, len, ignoreCache);
    return Codec::DecodeFloat(buf, static_cast<size_t>(len), m_reg.LittleEndian());
}

void FloatRegNode::WriteFloat(double v) {
    const int64_t len = m_reg.Length();
    if (len != 4 && len != 8)
        throw RUNTIME_EXCEPTION("Float register '%s' must be 4 or 8 bytes long", Name().c_str());
    uint8_t buf[8];
    Codec::EncodeFloat(buf, static_cast<size_t>(len), m_reg.LittleEndian(), v);
    m_reg.Write(buf, len);
}

// ---------------------------------------------------------------- SwissKnife / Converter

void ConverterNode::Configure(Linker& l) {
    ConverterBase::Configure(l);
    for (const XmlProp& p : m_decl.props)
        if (p.Is("Slope")) {
            // Any other text leaves m_slope as it was.
            if (p.value == "Increasing")
                m_slope = Increasing;
            else if (p.value == "Decreasing")
                m_slope = Decreasing;
            else if (p.value == "Varying")
                m_slope = Varying;
        }
}

double ConverterNode::FloatValue(bool ignoreCache) {
    // As in IntConverterNode, the target is read first and its value stored before the formula
    // runs.
    m_vars.SetExtra(m_pValue->FloatValue(ignoreCache));
    return m_vars.EvaluateFloat(m_from, ignoreCache);
}

void ConverterNode::WriteFloat(double v) {
    if (m_to.Empty()) throw ACCESS_EXCEPTION("Converter '%s' has no FormulaTo", Name().c_str());
    m_vars.SetExtra(v);
    m_pValue->WriteFloat(m_to.EvaluateFloat(m_vars));  // an integer target rounds
}

std::optional<std::pair<double, double>> ConverterNode::ConvertedRange() {
    IntegerBase* ti = AsInt(m_pValue);
    FloatBase* tf = AsFloat(m_pValue);
    if (!ti && !tf) return std::nullopt;
    double a, b;
    try {
        // At most one of ti and tf is used: an integer target's limits are widened to double, a
        // float target's are taken directly.
        m_vars.SetExtra(ti ? static_cast<double>(ti->Minimum()) : tf->Minimum());
        a = m_from.EvaluateFloat(m_vars);
        m_vars.SetExtra(ti ? static_cast<double>(ti->Maximum()) : tf->Maximum());
        b = m_from.EvaluateFloat(m_vars);
    } catch (const GenICam::GenericException&) {
        return std::nullopt;
    }
    // NaN has to be excluded before ordering, because min and max give results that depend on
    // argument order when one argument is NaN.
    if (std::isnan(a) || std::isnan(b)) return std::nullopt;
    // A described slope decides the order without comparing the values. With 1000 / x over a
    // target range of 1 to 100, a is 1000 and b is 10, so Decreasing returns (10, 1000). For other
    // slopes the two ends are sorted.
    if (m_slope == Increasing) return std::make_pair(a, b);
    if (m_slope == Decreasing) return std::make_pair(b, a);
    return std::make_pair(std::min(a, b), std::max(a, b));
}

}  // namespace GenApi::Engine
