/*
 * Converts the enumerations of the node-map API to and from text, and merges two access modes into
 * one. Name tables are indexed by the enumerator's number; one template looks a name up by index,
 * the other searches a table for a text. The ToString and FromString methods just pick the table
 * and, for output, the fallback text.
 */
#include "GenApi/Types.h"

#include <iterator>

namespace GenApi {
namespace {

// A negative value turns into a huge size_t, so the one upper bound check catches it too and
// yields the fallback text.
template <class E, size_t N>
gcstring NameOf(const char* const (&names)[N], E v, const char* undefined) {
    const auto i = static_cast<size_t>(v);
    return i < N ? gcstring(names[i]) : gcstring(undefined);
}

// The match is exact and case-sensitive: for kAccess, "RO" gives 3 and "ro" returns false. On
// failure v is left as it was.
template <class E, size_t N>
bool ValueOf(const char* const (&names)[N], const gcstring& s, E& v) {
    for (size_t i = 0; i < N; ++i)
        if (s == names[i]) {
            v = static_cast<E>(i);
            return true;
        }
    return false;
}

// The position of each name is the enumerator's value in Types.h, so both must change together; RW
// is 4 and reads the fifth name.
const char* const kAccess[] = {"NI", "NA", "WO", "RO", "RW"};
const char* const kVisibility[] = {"Beginner", "Expert", "Guru", "Invisible"};
const char* const kRepresentation[] = {"Linear",    "Logarithmic", "Boolean",   "PureNumber",
                                       "HexNumber", "IPV4Address", "MACAddress"};
const char* const kCaching[] = {"NoCache", "WriteThrough", "WriteAround"};
const char* const kNotation[] = {"Automatic", "Fixed", "Scientific"};
const char* const kInterface[] = {"IValue",    "IBase",        "IInteger",   "IBoolean",
                                  "ICommand",  "IFloat",       "IString",    "IRegister",
                                  "ICategory", "IEnumeration", "IEnumEntry", "IPort"};

}  // namespace

gcstring EAccessModeClass::ToString(EAccessMode v) {
    return NameOf(kAccess, v, "_UndefinedAccesMode");
}
bool EAccessModeClass::FromString(const gcstring& s, EAccessMode& v) {
    return ValueOf(kAccess, s, v);
}
gcstring EVisibilityClass::ToString(EVisibility v) {
    return NameOf(kVisibility, v, "_UndefinedVisibility");
}
bool EVisibilityClass::FromString(const gcstring& s, EVisibility& v) {
    return ValueOf(kVisibility, s, v);
}
gcstring ERepresentationClass::ToString(ERepresentation v) {
    return NameOf(kRepresentation, v, "_UndefinedRepresentation");
}
bool ERepresentationClass::FromString(const gcstring& s, ERepresentation& v) {
    return ValueOf(kRepresentation, s, v);
}
gcstring ECachingModeClass::ToString(ECachingMode v) {
    return NameOf(kCaching, v, "_UndefinedCachingMode");
}
bool ECachingModeClass::FromString(const gcstring& s, ECachingMode& v) {
    return ValueOf(kCaching, s, v);
}
gcstring EDisplayNotationClass::ToString(EDisplayNotation v) {
    return NameOf(kNotation, v, "_UndefinedEDisplayNotation");
}
bool EDisplayNotationClass::FromString(const gcstring& s, EDisplayNotation& v) {
    return ValueOf(kNotation, s, v);
}
gcstring EInterfaceTypeClass::ToString(EInterfaceType v) {
    return NameOf(kInterface, v, "IBase");
}

EAccessMode Combine(EAccessMode a, EAccessMode b) {
    // Undefined and cycle-marker modes set no limit, so the other side decides; if both are such,
    // b is returned.
    if (a == _UndefinedAccesMode || a == _CycleDetectAccesMode) return b;
    if (b == _UndefinedAccesMode || b == _CycleDetectAccesMode) return a;
    if (a == NI || b == NI) return NI;
    if (a == NA || b == NA) return NA;
    const bool r = IsReadable(a) && IsReadable(b);
    const bool w = IsWritable(a) && IsWritable(b);
    // RW with RO leaves r true and w false, giving RO; RO with WO leaves neither right, giving NA.
    return r && w ? RW : r ? RO : w ? WO : NA;
}

}  // namespace GenApi
