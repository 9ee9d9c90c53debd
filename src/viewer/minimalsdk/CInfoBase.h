#pragma once
// Common part of transport-layer, interface and device infos: a property set with accessors
// for the properties every info has. A get of an absent property answers "N/A".
#include "minimalsdk/CInfoImpl.h"

namespace Lumen {

class CInfoBase : public IProperties {
public:
    void GetPropertyNames(GenICam::gcstring_vector& names) const override;
    [[nodiscard]] bool IsPropertyAvailable(const GenICam::gcstring& name) const override;
    bool GetPropertyValue(const GenICam::gcstring& name, GenICam::gcstring& value) const override;
    bool SetPropertyValue(const GenICam::gcstring& name, const GenICam::gcstring& value) override;
    [[nodiscard]] bool IsSubset(const IProperties& other) const override;
    // Whether a value was changed after it was first set.
    [[nodiscard]] virtual bool IsChanged() const;
    ~CInfoBase() override = default;

    [[nodiscard]] GenICam::gcstring GetDeviceClass() const;
    [[nodiscard]] bool IsDeviceClassAvailable() const;
    CInfoBase& SetDeviceClass(const GenICam::gcstring& value);
    [[nodiscard]] GenICam::gcstring GetFriendlyName() const;
    [[nodiscard]] bool IsFriendlyNameAvailable() const;
    CInfoBase& SetFriendlyName(const GenICam::gcstring& value);
    [[nodiscard]] GenICam::gcstring GetFullName() const;
    [[nodiscard]] bool IsFullNameAvailable() const;
    CInfoBase& SetFullName(const GenICam::gcstring& value);
    [[nodiscard]] GenICam::gcstring GetVendorName() const;
    [[nodiscard]] bool IsVendorNameAvailable() const;
    CInfoBase& SetVendorName(const GenICam::gcstring& value);

protected:
    [[nodiscard]] GenICam::gcstring valueOrNA(const char* name) const;

private:
    CInfoImpl m_impl;
};

}  // namespace Lumen
