/*
 * Wraps a raw interface pointer and converts between the interfaces of one node. Construction and
 * assignment from another interface use dynamic_cast, and a failed cast leaves the pointer empty
 * instead of throwing. It does not own the node, so it must not be used after the node map is
 * destroyed.
 */
#pragma once
// Smart interface pointer: takes any node interface, keeps it only when the node offers the
// wanted interface, and refuses to dereference an empty pointer.
#include "GenApi/Interfaces.h"

namespace GenApi {

template <class T, class B = IBase>
class CPointer {
public:
    CPointer() = default;
    CPointer(T* p) : m_p(p) {}
    // U equal to T is excluded, so a pointer already of the wanted type is stored without a cast.
    template <class U, class = std::enable_if_t<!std::is_same_v<U, T>>>
    CPointer(U* p) : m_p(p ? dynamic_cast<T*>(p) : nullptr) {}
    // Takes the raw pointer out of o, then delegates: a CIntegerPtr built from the CNodePtr of a
    // string node ends up empty.
    template <class U, class UB>
    CPointer(const CPointer<U, UB>& o) : CPointer(static_cast<U*>(o)) {}

    CPointer& operator=(T* p) {
        m_p = p;
        return *this;
    }
    template <class U, class = std::enable_if_t<!std::is_same_v<U, T>>>
    CPointer& operator=(U* p) {
        m_p = p ? dynamic_cast<T*>(p) : nullptr;
        return *this;
    }
    template <class U, class UB>
    CPointer& operator=(const CPointer<U, UB>& o) {
        return *this = static_cast<U*>(o);
    }

    // Yields null for an empty pointer, so it can be passed to IsReadable() and similar tests;
    // only -> and * throw.
    operator T*() const { return m_p; }
    T* operator->() const {
        if (!m_p) throw LOGICAL_ERROR_EXCEPTION("NULL pointer dereferenced");
        return m_p;
    }
    T& operator*() const {
        if (!m_p) throw LOGICAL_ERROR_EXCEPTION("NULL pointer dereferenced");
        return *m_p;
    }
    bool IsValid() const { return m_p != nullptr; }
    explicit operator bool() const { return m_p != nullptr; }
    bool operator==(std::nullptr_t) const { return m_p == nullptr; }
    bool operator==(const T* p) const { return m_p == p; }

private:
    T* m_p = nullptr;
};

using CBasePtr = CPointer<IBase>;
using CNodePtr = CPointer<INode>;
using CValuePtr = CPointer<IValue>;
using CIntegerPtr = CPointer<IInteger>;
using CFloatPtr = CPointer<IFloat>;
using CBooleanPtr = CPointer<IBoolean>;
using CCommandPtr = CPointer<ICommand>;
using CStringPtr = CPointer<IString>;
using CEnumerationPtr = CPointer<IEnumeration>;
using CEnumEntryPtr = CPointer<IEnumEntry>;
using CCategoryPtr = CPointer<ICategory>;
using CRegisterPtr = CPointer<IRegister>;
using CSelectorPtr = CPointer<ISelector>;
using CPortPtr = CPointer<IPort>;
using CNodeMapPtr = CPointer<INodeMap, INodeMap>;
using CDeviceInfoPtr = CPointer<IDeviceInfo, IDeviceInfo>;

}  // namespace GenApi
