/*
 * Declares the abstract interfaces through which programs navigate, read and write a node map. A
 * caller gets an INode from INodeMap by name, moves to the typed interface it needs with
 * dynamic_cast (CPointer does this), checks the access mode and then uses the value; the transport
 * is an IPort bound with Connect(). IValue gives the text view shared by the value interfaces, and
 * the typed ones add native access. INodeMap and IDeviceInfo do not derive from IBase, so the
 * access tests at the end do not accept them.
 */
#pragma once
// The node-map interfaces the programs call. Every interface derives virtually from IBase, so
// one node object can be reached through several of them and dynamic_cast moves between them.
#include "GenApi/Types.h"

namespace GenApi {

// Declared only: CNodeCallback.h includes this header, so including it here would make a cycle.
class CNodeCallback;
class INodeMap;

class IBase {
public:
    // Besides allowing deletion through a base pointer, a virtual member makes the type
    // polymorphic, which dynamic_cast needs to move from one interface to another.
    virtual ~IBase() = default;
    virtual EAccessMode GetAccessMode() const = 0;
};

class INode : virtual public IBase {
public:
    virtual gcstring GetName(bool FullQualified = false) const = 0;
    virtual gcstring GetNameSpace() const = 0;
    virtual gcstring GetDisplayName() const = 0;
    virtual gcstring GetToolTip() const = 0;
    virtual gcstring GetDescription() const = 0;
    virtual gcstring GetDocuURL() const = 0;
    virtual gcstring GetDeviceName() const = 0;
    virtual EVisibility GetVisibility() const = 0;
    virtual ECachingMode GetCachingMode() const = 0;
    virtual int64_t GetPollingTime() const = 0;
    virtual EInterfaceType GetPrincipalInterfaceType() const = 0;
    virtual bool IsFeature() const = 0;
    virtual bool IsStreamable() const = 0;
    virtual bool IsDeprecated() const = 0;
    virtual void InvalidateNode() = 0;
    // Children is filled by the call; LinkType chooses which kind of link is followed, the reading
    // links by default.
    virtual void GetChildren(NodeList_t& Children,
                             ELinkType LinkType = ctReadingChildren) const = 0;
    virtual void GetParents(NodeList_t& Parents) const = 0;
    // The node takes ownership of pCallback and ends it through Destroy(), so the caller must not
    // delete it. Keep the returned handle: DeregisterCallback() and the free function Deregister()
    // find the registration by it. The Register() templates use 0 for failure.
    virtual CallbackHandleType RegisterCallback(CNodeCallback* pCallback) = 0;
    virtual bool DeregisterCallback(CallbackHandleType hCallback) = 0;
    virtual INodeMap* GetNodeMap() const = 0;
    virtual void GetPropertyNames(gcstring_vector& PropertyNames) const = 0;
    virtual bool GetProperty(const gcstring& PropertyName, gcstring& ValueStr,
                             gcstring& AttributeStr) const = 0;
    virtual void ImposeAccessMode(EAccessMode ImposedAccessMode) = 0;
    virtual void ImposeVisibility(EVisibility ImposedVisibility) = 0;
    virtual INode* GetAlias() const = 0;
    virtual INode* GetCastAlias() const = 0;
    virtual void* GetUserData() const = 0;
    virtual void* SetUserData(void* pUserData) = 0;  // returns the previous user data
};

class ISelector : virtual public IBase {
public:
    virtual bool IsSelector() const = 0;
    virtual void GetSelectedFeatures(FeatureList_t& Features) const = 0;
    // The reverse of GetSelectedFeatures(). CSelectorSet calls it again on each result to reach
    // the selectors of selectors.
    virtual void GetSelectingFeatures(FeatureList_t& Features) const = 0;
};

class IValue : virtual public IBase {
public:
    virtual INode* GetNode() = 0;
    // Text form of the value, whatever its type. CSelectorSet saves this text and later hands it
    // to FromString(), so the two must accept each other's format.
    virtual gcstring ToString(bool Verify = false, bool IgnoreCache = false) = 0;
    // Verify defaults to true for writes but to false for reads; the selector walk passes false
    // here.
    virtual void FromString(const gcstring& ValueStr, bool Verify = true) = 0;
    virtual bool IsValueCacheValid() const = 0;
};

class IInteger : virtual public IValue {
public:
    virtual void SetValue(int64_t Value, bool Verify = true) = 0;
    virtual int64_t GetValue(bool Verify = false, bool IgnoreCache = false) = 0;
    // The limits and the increment are queries, not constants, so a selector change may alter
    // them. CSelectorSet treats an increment below 1 as 1 to keep its loop moving.
    virtual int64_t GetMin() = 0;
    virtual int64_t GetMax() = 0;
    virtual EIncMode GetIncMode() = 0;
    virtual int64_t GetInc() = 0;
    virtual ERepresentation GetRepresentation() = 0;
    virtual gcstring GetUnit() const = 0;
    // Assigning through a dereferenced pointer, as in *p = 5, writes the node's value with
    // verification on; it does not rebind the pointer. The other typed interfaces follow the same
    // pattern.
    IInteger& operator=(int64_t v) {
        SetValue(v);
        return *this;
    }
    int64_t operator()() { return GetValue(); }
};

class IFloat : virtual public IValue {
public:
    virtual void SetValue(double Value, bool Verify = true) = 0;
    virtual double GetValue(bool Verify = false, bool IgnoreCache = false) = 0;
    virtual double GetMin() = 0;
    virtual double GetMax() = 0;
    virtual bool HasInc() = 0;
    virtual EIncMode GetIncMode() = 0;
    virtual double GetInc() = 0;
    virtual ERepresentation GetRepresentation() = 0;
    virtual gcstring GetUnit() const = 0;
    virtual EDisplayNotation GetDisplayNotation() const = 0;
    virtual int64_t GetDisplayPrecision() const = 0;
    IFloat& operator=(double v) {
        SetValue(v);
        return *this;
    }
    double operator()() { return GetValue(); }
};

class IBoolean : virtual public IValue {
public:
    virtual void SetValue(bool Value, bool Verify = true) = 0;
    virtual bool GetValue(bool Verify = false, bool IgnoreCache = false) const = 0;
    IBoolean& operator=(bool v) {
        SetValue(v);
        return *this;
    }
    // Can be const here because IBoolean::GetValue() is const, unlike its integer, float and
    // string counterparts.
    bool operator()() const { return GetValue(); }
};

class ICommand : virtual public IValue {
public:
    // Returns no result; completion is asked separately with IsDone().
    virtual void Execute(bool Verify = true) = 0;
    virtual bool IsDone(bool Verify = true) = 0;
    void operator()() { Execute(); }
};

class IString : virtual public IValue {
public:
    virtual void SetValue(const gcstring& Value, bool Verify = true) = 0;
    virtual gcstring GetValue(bool Verify = false, bool IgnoreCache = false) = 0;
    virtual int64_t GetMaxLength() = 0;
    IString& operator=(const gcstring& v) {
        SetValue(v);
        return *this;
    }
    gcstring operator()() { return GetValue(); }
};

class IEnumEntry;

class IEnumeration : virtual public IValue {
public:
    virtual void GetSymbolics(gcstring_vector& Symbolics) = 0;
    // Gives the entries as plain nodes, so they need a cast to IEnumEntry. Filter them with
    // IsAvailable(), as CSelectorSet does, before offering them as values.
    virtual void GetEntries(NodeList_t& Entries) = 0;
    virtual void SetIntValue(int64_t Value, bool Verify = true) = 0;
    virtual int64_t GetIntValue(bool Verify = false, bool IgnoreCache = false) = 0;
    virtual IEnumEntry* GetEntryByName(const gcstring& Symbolic) = 0;
    virtual IEnumEntry* GetEntry(int64_t IntValue) = 0;
    virtual IEnumEntry* GetCurrentEntry(bool Verify = false, bool IgnoreCache = false) = 0;
    // Goes through FromString() because the native setter, SetIntValue(), takes the number and not
    // the symbolic name.
    IEnumeration& operator=(const gcstring& symbolic) {
        FromString(symbolic);
        return *this;
    }
};

class IEnumEntry : virtual public IValue {
public:
    virtual int64_t GetValue() = 0;
    // The name that the enumeration's FromString() takes; CSelectorSet builds its value list from
    // it.
    virtual gcstring GetSymbolic() const = 0;
    virtual double GetNumericValue() = 0;
    virtual bool IsSelfClearing() = 0;
};

class ICategory : virtual public IBase {
public:
    // A listed feature may itself be a category, so reaching all features means descending, as the
    // feature bag does from "Root".
    virtual void GetFeatures(FeatureList_t& Features) const = 0;
};

class IRegister : virtual public IValue {
public:
    virtual void Set(const uint8_t* pBuffer, int64_t Length, bool Verify = true) = 0;
    virtual void Get(uint8_t* pBuffer, int64_t Length, bool Verify = false,
                     bool IgnoreCache = false) = 0;
    virtual int64_t GetLength() = 0;
    virtual int64_t GetAddress() = 0;
};

// The transport behind a node map; its exceptions pass through the engine unchanged.
// GetAccessMode() is asked with the node map's lock held (access modes are computed under it),
// so it must not wait for any lock that a thread may hold while it calls into the node map,
// such as a per-camera lock: answer from an atomic state instead.
class IPort : virtual public IBase {
public:
    // Read() and Write() return nothing, so a transport can report a failed or short transfer only
    // by throwing.
    virtual void Read(void* pBuffer, int64_t Address, int64_t Length) = 0;
    virtual void Write(const void* pBuffer, int64_t Address, int64_t Length) = 0;
};

class INodeMap {
public:
    // Holding an INodeMap* gives no ownership: CNodeMapRef and the factory keep maps in a
    // shared_ptr, so end one with _Destroy() or DestroyNodeMap(), not with delete.
    virtual ~INodeMap() = default;
    virtual void GetNodes(NodeList_t& Nodes) const = 0;
    virtual INode* GetNode(const gcstring& Name) const = 0;
    virtual void InvalidateNodes() const = 0;
    virtual bool Connect(IPort* pPort, const gcstring& PortName) const = 0;
    virtual bool Connect(IPort* pPort) const = 0;
    virtual gcstring GetDeviceName() = 0;
    virtual void Poll(int64_t ElapsedTime) = 0;
    // Const, yet it returns a modifiable lock, so code with only a const map can still hold it
    // across several calls.
    virtual GenICam::CLock& GetLock() const = 0;
    virtual uint64_t GetNumNodes() const = 0;
};

// Attributes of the description file (the root element of the XML).
class IDeviceInfo {
public:
    virtual ~IDeviceInfo() = default;
    virtual gcstring GetModelName() = 0;
    virtual gcstring GetVendorName() = 0;
    virtual gcstring GetToolTip() = 0;
    virtual gcstring GetStandardNameSpace() = 0;
    virtual gcstring GetProductGuid() = 0;
    virtual gcstring GetVersionGuid() = 0;
    virtual void GetDeviceVersion(uint16_t& Major, uint16_t& Minor, uint16_t& SubMinor) = 0;
    virtual void GetSchemaVersion(uint16_t& Major, uint16_t& Minor, uint16_t& SubMinor) = 0;
};

// Null-safe access tests on interface pointers.
inline bool IsReadable(const IBase* p) {
    // The pointer is tested first, so null counts as not readable. The mode is asked anew on each
    // call and that query can throw, which is why CSelectorSet makes these tests inside a try
    // block.
    return p && IsReadable(p->GetAccessMode());
}
inline bool IsWritable(const IBase* p) {
    return p && IsWritable(p->GetAccessMode());
}
inline bool IsImplemented(const IBase* p) {
    return p && IsImplemented(p->GetAccessMode());
}
inline bool IsAvailable(const IBase* p) {
    return p && IsAvailable(p->GetAccessMode());
}

}  // namespace GenApi
