#pragma once

#include <type_traits>

#include "engine/NodeBase.h"
#include "engine/ValueSource.h"

namespace GenApi::Engine {

// What Integer and Float share: the value from <Value>, <pValue> or the <pValueIndexed> entry
// <pIndex> selects, which must be present, and the access and cache state of whatever holds
// it. Base is IntegerBase or FloatBase; the node reads and writes in its own arithmetic.
template <class Base>
class ValueSourceBase : public Base {
public:
    using Base::Base;
    void Configure(Linker& l) override {
        Base::Configure(l);
        constexpr bool isFloat = std::is_floating_point_v<typename Base::Value>;
        m_src.Configure(*this, l, isFloat);
        if (!m_src.Present())
            throw RUNTIME_EXCEPTION("%s node '%s' has no value", isFloat ? "Float" : "Integer",
                                    this->Name().c_str());
    }
    EAccessMode OwnAccessMode() const override { return const_cast<ValueSource&>(m_src).Access(); }
    bool IsValueCacheValidInternal() const override {
        return const_cast<ValueSource&>(m_src).CacheValid();
    }

protected:
    ValueSource m_src;
};

}  // namespace GenApi::Engine
