/*
 * Defines the vocabulary shared by the node-map code: numbered enumerations, list and handle
 * types, text converters and small tests on access modes. The numbers matter, because the
 * converters use them as table indexes and expect the undefined markers to lie past the end of the
 * table. The inline tests judge a single mode, while Combine merges two.
 */
#pragma once
// Enumerations and basic types of the node-map API.
#include <cstdint>
#include <vector>

#include "GenICam.h"

namespace GenApi {

using GenICam::gcstring;
using GenICam::gcstring_vector;

enum EAccessMode {
    NI = 0,
    NA = 1,
    WO = 2,
    RO = 3,
    RW = 4,
    _UndefinedAccesMode = 5,
    // Combine treats this marker like the undefined one and lets the other mode decide.
    _CycleDetectAccesMode = 6
};
// With four names in the table, 99 gets the undefined text, as does any other value outside 0 to
// 3.
enum EVisibility { Beginner = 0, Expert = 1, Guru = 2, Invisible = 3, _UndefinedVisibility = 99 };
enum ECachingMode { NoCache = 0, WriteThrough = 1, WriteAround = 2, _UndefinedCachingMode = 3 };
enum ERepresentation {
    Linear = 0,
    Logarithmic = 1,
    Boolean = 2,
    PureNumber = 3,
    HexNumber = 4,
    IPV4Address = 5,
    MACAddress = 6,
    _UndefinedRepresentation = 7
};
enum EEndianess { BigEndian = 0, LittleEndian = 1, _UndefinedEndian = 2 };
enum ESign { Signed = 0, Unsigned = 1, _UndefinedSign = 2 };
enum ESlope { Increasing = 0, Decreasing = 1, Varying = 2, Automatic = 3, _UndefinedESlope = 4 };
// The fn prefix keeps these apart from Automatic in ESlope: unscoped enumerators share the
// namespace, so a second Automatic would not compile.
enum EDisplayNotation {
    fnAutomatic = 0,
    fnFixed = 1,
    fnScientific = 2,
    _UndefinedEDisplayNotation = 3
};
enum EIncMode { noIncrement = 0, fixedIncrement = 1, listIncrement = 2 };
// Yes and No match the numbers of true and false, but the undefined marker 2 also converts to
// true, so compare with Yes explicitly.
enum EYesNo { Yes = 1, No = 0, _UndefinedYesNo = 2 };
enum EInterfaceType {
    intfIValue = 0,
    intfIBase = 1,
    intfIInteger = 2,
    intfIBoolean = 3,
    intfICommand = 4,
    intfIFloat = 5,
    intfIString = 6,
    intfIRegister = 7,
    intfICategory = 8,
    intfIEnumeration = 9,
    intfIEnumEntry = 10,
    intfIPort = 11
};
enum ECallbackType { cbPostInsideLock = 1, cbPostOutsideLock = 2 };
enum ELinkType {
    ctParentNodes = 0,
    ctReadingChildren = 1,
    ctWritingChildren = 2,
    ctInvalidatingChildren = 3,
    ctDependingNodes = 4,
    ctTerminalNodes = 5
};

class INode;
using NodeList_t = std::vector<INode*>;
// Category features are nodes (sub-categories have no value interface).
using FeatureList_t = std::vector<INode*>;
using CallbackHandleType = intptr_t;

// Text forms of the enumerations, as shown in tool tips and documentation.
struct EAccessModeClass {
    static gcstring ToString(EAccessMode v);
    // Returns false and leaves v unchanged if s is not a name in the table; the other FromString
    // methods below do the same.
    static bool FromString(const gcstring& s, EAccessMode& v);
};
struct EVisibilityClass {
    static gcstring ToString(EVisibility v);
    static bool FromString(const gcstring& s, EVisibility& v);
};
struct ERepresentationClass {
    static gcstring ToString(ERepresentation v);
    static bool FromString(const gcstring& s, ERepresentation& v);
};
struct ECachingModeClass {
    static gcstring ToString(ECachingMode v);
    static bool FromString(const gcstring& s, ECachingMode& v);
};
struct EDisplayNotationClass {
    static gcstring ToString(EDisplayNotation v);
    static bool FromString(const gcstring& s, EDisplayNotation& v);
};
struct EInterfaceTypeClass {
    static gcstring ToString(EInterfaceType v);
};

// Access-mode helpers; "undefined" is neither readable nor writable.
inline bool IsReadable(EAccessMode m) {
    return m == RO || m == RW;
}
inline bool IsWritable(EAccessMode m) {
    return m == WO || m == RW;
}
// NA passes here but fails IsAvailable, which is the whole difference between the two tests.
inline bool IsImplemented(EAccessMode m) {
    return m != NI && m != _UndefinedAccesMode;
}
inline bool IsAvailable(EAccessMode m) {
    return m != NI && m != NA && m != _UndefinedAccesMode;
}

// The mode allowed by both: NI and NA dominate, then read and write rights intersect.
EAccessMode Combine(EAccessMode a, EAccessMode b);

}  // namespace GenApi
