#pragma once

#include <cstdint>
#include <string>

#include "engine/NodeBase.h"

namespace GenApi::Engine {

// What integer and float nodes share: the limits (Min/pMin, Max/pMax, Inc/pInc), unit and
// representation they are described with, and the value, limit, unit and representation
// queries, each answered under the node map's lock. T is int64_t or double, Interface the
// matching IInteger or IFloat; IntegerBase and FloatBase add what only their kind has.
template <class T, class Interface>
class NumericBase : public NodeBase, public Interface {
public:
    using Value = T;
    using NodeBase::NodeBase;
    // IValue
    INode* GetNode() override { return this; }
    void FromString(const gcstring& ValueStr, bool Verify = true) override;
    bool IsValueCacheValid() const override;
    // IInteger / IFloat
    void SetValue(T Value, bool Verify = true) override;
    T GetValue(bool Verify = false, bool IgnoreCache = false) override;
    T GetMin() override;
    T GetMax() override;
    ERepresentation GetRepresentation() override;
    gcstring GetUnit() const override;

    void Configure(Linker& l) override;
    // The limits, unit and representation in force: the node's own, or (where a kind says so)
    // those of the node its value comes from.
    virtual T Minimum();
    virtual T Maximum();
    virtual std::string Unit() const { return m_unit; }
    virtual ERepresentation Repr() { return m_representation; }
    // Throws OUT_OF_RANGE when v lies outside the limits (or off the increment).
    virtual void CheckRange(T v) = 0;

protected:
    NumRef m_min, m_max, m_inc;
    std::string m_unit;
    ERepresentation m_representation = _UndefinedRepresentation;

private:
    T Read(bool ignoreCache);
    void Write(T v);
};

extern template class NumericBase<int64_t, IInteger>;
extern template class NumericBase<double, IFloat>;

}  // namespace GenApi::Engine
