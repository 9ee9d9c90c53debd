#pragma once
// Properties in a map ordered by name; remembers whether a property was added and whether a
// value was changed since construction.
#include <functional>
#include <map>

#include "minimalsdk/IProperties.h"

namespace Lumen {

class CPropertyBag : public IProperties {
public:
    // Decides whether `own` matches `other` for the second form of the subset test.
    using ValueMatch =
        std::function<bool(const GenICam::gcstring& own, const GenICam::gcstring& other)>;

    void GetPropertyNames(GenICam::gcstring_vector& names) const override;
    [[nodiscard]] bool IsPropertyAvailable(const GenICam::gcstring& name) const override;
    bool GetPropertyValue(const GenICam::gcstring& name, GenICam::gcstring& value) const override;
    bool SetPropertyValue(const GenICam::gcstring& name, const GenICam::gcstring& value) override;
    [[nodiscard]] bool IsSubset(const IProperties& other) const override;
    [[nodiscard]] bool IsSubset(const IProperties& other, const ValueMatch& match) const;
    ~CPropertyBag() override = default;

    [[nodiscard]] bool PropertyAdded() const { return m_propertyAdded; }
    [[nodiscard]] bool ValueChanged() const { return m_valueChanged; }

private:
    std::map<GenICam::gcstring, GenICam::gcstring> m_values;
    bool m_propertyAdded = false;
    bool m_valueChanged = false;
};

}  // namespace Lumen
