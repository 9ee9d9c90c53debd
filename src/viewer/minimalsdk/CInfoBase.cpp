/*
 * Implements the property interface by forwarding to the contained CInfoImpl, and builds named
 * accessors on top of it. The accessors go through the virtual property methods, so a derived
 * class that overrides those changes what the accessors see.
 */
#include "minimalsdk/CInfoBase.h"

namespace Lumen {

void CInfoBase::GetPropertyNames(GenICam::gcstring_vector& names) const {
    m_impl.GetPropertyNames(names);
}
bool CInfoBase::IsPropertyAvailable(const GenICam::gcstring& name) const {
    return m_impl.IsPropertyAvailable(name);
}
bool CInfoBase::GetPropertyValue(const GenICam::gcstring& name, GenICam::gcstring& value) const {
    return m_impl.GetPropertyValue(name, value);
}
bool CInfoBase::SetPropertyValue(const GenICam::gcstring& name, const GenICam::gcstring& value) {
    return m_impl.SetPropertyValue(name, value);
}
bool CInfoBase::IsSubset(const IProperties& other) const {
    return m_impl.IsSubset(other);
}
bool CInfoBase::IsChanged() const {
    return m_impl.ValueChanged();
}

// An absent property and one holding the text "N/A" read the same here; the Is...Available()
// methods tell them apart.
GenICam::gcstring CInfoBase::valueOrNA(const char* name) const {
    GenICam::gcstring value;
    return GetPropertyValue(name, value) ? value : GenICam::gcstring("N/A");
}

// The name serves as method suffix and, turned into a string, as property key. The setter drops
// the success flag in favour of chaining; call SetPropertyValue() directly when the result
// matters.
#define LUMEN_INFO_ACCESSORS(Class, Name)                     \
    GenICam::gcstring Class::Get##Name() const {              \
        return valueOrNA(#Name);                              \
    }                                                         \
    bool Class::Is##Name##Available() const {                 \
        return IsPropertyAvailable(#Name);                    \
    }                                                         \
    Class& Class::Set##Name(const GenICam::gcstring& value) { \
        SetPropertyValue(#Name, value);                       \
        return *this;                                         \
    }

LUMEN_INFO_ACCESSORS(CInfoBase, DeviceClass)
LUMEN_INFO_ACCESSORS(CInfoBase, FriendlyName)
LUMEN_INFO_ACCESSORS(CInfoBase, FullName)
LUMEN_INFO_ACCESSORS(CInfoBase, VendorName)

#undef LUMEN_INFO_ACCESSORS

}  // namespace Lumen
