/*
 * Stores named text values in an ordered map. Writes go through SetPropertyValue, which also sets
 * the two change flags, and the subset tests read the other side through IProperties alone, so it
 * need not be a CPropertyBag.
 */
#include "minimalsdk/CPropertyBag.h"

namespace Lumen {

void CPropertyBag::GetPropertyNames(GenICam::gcstring_vector& names) const {
    names.clear();
    for (const auto& [name, value] : m_values)
        if (name.str().rfind('_', 0) != 0) names.push_back(name);
}

bool CPropertyBag::IsPropertyAvailable(const GenICam::gcstring& name) const {
    return m_values.count(name) != 0;
}

bool CPropertyBag::GetPropertyValue(const GenICam::gcstring& name, GenICam::gcstring& value) const {
    const auto it = m_values.find(name);
    if (it == m_values.end()) return false;
    value = it->second;
    return true;
}

bool CPropertyBag::SetPropertyValue(const GenICam::gcstring& name, const GenICam::gcstring& value) {
    // try_emplace leaves an existing entry alone, so one lookup tells a new name from a known one.
    // Writing an equal value sets neither flag.
    const auto [it, inserted] = m_values.try_emplace(name, value);
    if (inserted) {
        m_propertyAdded = true;
    } else if (it->second != value) {
        it->second = value;
        m_valueChanged = true;
    }
    return true;
}

bool CPropertyBag::IsSubset(const IProperties& other) const {
    return IsSubset(other,
                    [](const GenICam::gcstring& a, const GenICam::gcstring& b) { return a == b; });
}

bool CPropertyBag::IsSubset(const IProperties& other, const ValueMatch& match) const {
    GenICam::gcstring_vector names;
    // A CPropertyBag does not list names beginning with "_", so a difference in those does not
    // affect the result.
    other.GetPropertyNames(names);
    for (const auto& name : names) {
        GenICam::gcstring own, theirs;
        if (!GetPropertyValue(name, own) || !other.GetPropertyValue(name, theirs)) return false;
        if (!match(own, theirs)) return false;
    }
    return true;
}

}  // namespace Lumen
