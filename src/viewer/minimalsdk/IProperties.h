#pragma once
// A set of named text properties.
#include "GenICam/GCString.h"

namespace Lumen {

class IProperties {
public:
    virtual ~IProperties() = default;
    // Every property name, except names that begin with "_" (kept for internal use).
    virtual void GetPropertyNames(GenICam::gcstring_vector& names) const = 0;
    [[nodiscard]] virtual bool IsPropertyAvailable(const GenICam::gcstring& name) const = 0;
    // False (value untouched) when the property is absent.
    virtual bool GetPropertyValue(const GenICam::gcstring& name,
                                  GenICam::gcstring& value) const = 0;
    // Inserts or overwrites.
    virtual bool SetPropertyValue(const GenICam::gcstring& name,
                                  const GenICam::gcstring& value) = 0;
    // True when every property of `other` exists here with an equal value (true for an empty
    // `other`).
    [[nodiscard]] virtual bool IsSubset(const IProperties& other) const = 0;
};

}  // namespace Lumen
