#pragma once
// Common part of every node: identity texts, links to other nodes, access-mode cache, imposed
// access and visibility, user data and callbacks. Everything below "internal" runs with the
// node map's lock held.
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "GenApi/CNodeCallback.h"
#include "GenApi/Interfaces.h"

namespace GenApi::Engine {

class NodeMapImpl;

struct XmlAttr {
    std::string name, value;
};

// One child element of a node's XML element, kept for linking and for GetProperty.
struct XmlProp {
    std::string name;
    std::string value;
    std::vector<XmlAttr> attrs;
    // string_view compares lengths first: property names are checked against many literals.
    bool Is(std::string_view n) const { return std::string_view(name) == n; }
    const std::string* Attr(const char* n) const {
        for (const auto& a : attrs)
            if (a.name == n) return &a.value;
        return nullptr;
    }
};

// A node's XML element before the node object exists.
struct NodeDecl {
    std::string type;  // element name without namespace prefix
    std::string name;
    std::string nameSpace;
    std::vector<XmlProp> props;
    std::string parentEnum;  // for enum entries: the enumeration's name
    std::string symbolic;    // for enum entries: the name the element gave
};

// One registration. Lists of callbacks about to fire share the entry, but the callback object
// belongs to its client: once retired, the entry never touches it again except for the single
// Destroy(), which comes at once when the callback is not running, so a client may free a
// callback object as soon as its deregistration returns.
class CallbackEntry {
public:
    CallbackEntry(CNodeCallback* c, CallbackHandleType h) : m_cb(c), m_handle(h) {}
    CallbackEntry(const CallbackEntry&) = delete;
    CallbackEntry& operator=(const CallbackEntry&) = delete;

    CallbackHandleType Handle() const { return m_handle; }
    ECallbackType Type() const { return m_cb->GetCallbackType(); }
    // Calls the callback unless it has been retired; a client's exception is logged and dropped.
    void Run(ECallbackType type);
    // No run starts after this. True: no run is in progress and the caller calls Destroy()
    // (outside the map lock); false: the run in progress calls it when it ends.
    bool Retire();
    void Destroy() { m_cb->Destroy(); }

private:
    CNodeCallback* const m_cb;
    const CallbackHandleType m_handle;
    std::mutex m_mutex;
    bool m_alive = true;
    int m_running = 0;
};

class Linker;

// double -> int64 without undefined behaviour: NaN gives 0, out-of-range values saturate.
inline int64_t DoubleToInt(double d) {
    if (!(d == d)) return 0;
    if (d >= 9.2233720368547758e18) return INT64_MAX;
    if (d <= -9.2233720368547758e18) return INT64_MIN;
    return static_cast<int64_t>(d);
}

// A constant or a link to a numeric node (Min/pMin, Value/pValue, ...).
struct NumRef {
    class NodeBase* node = nullptr;
    bool present = false;
    int64_t i = 0;
    double f = 0;
    int64_t I(bool ignoreCache = false) const;
    double F(bool ignoreCache = false) const;
};

class NodeBase : public virtual INode, public virtual ISelector {
public:
    NodeBase(NodeMapImpl& map, NodeDecl decl);
    ~NodeBase() override;

    // INode
    gcstring GetName(bool FullQualified = false) const override;
    gcstring GetNameSpace() const override {
        return m_decl.nameSpace.empty() ? "Custom" : m_decl.nameSpace;
    }
    gcstring GetDisplayName() const override {
        return m_displayName.empty() ? m_decl.name : m_displayName;
    }
    gcstring GetToolTip() const override { return m_toolTip; }
    gcstring GetDescription() const override {
        return m_description.empty() ? m_toolTip : m_description;
    }
    gcstring GetDocuURL() const override { return m_docuUrl; }
    gcstring GetDeviceName() const override;
    EVisibility GetVisibility() const override;
    ECachingMode GetCachingMode() const override { return m_caching; }
    int64_t GetPollingTime() const override { return m_pollingTime; }
    bool IsFeature() const override { return m_isFeature; }
    bool IsStreamable() const override { return m_streamable; }
    bool IsDeprecated() const override { return false; }
    void InvalidateNode() override;
    void GetChildren(NodeList_t& Children, ELinkType LinkType = ctReadingChildren) const override;
    void GetParents(NodeList_t& Parents) const override;
    CallbackHandleType RegisterCallback(CNodeCallback* pCallback) override;
    bool DeregisterCallback(CallbackHandleType hCallback) override;
    INodeMap* GetNodeMap() const override;
    void GetPropertyNames(gcstring_vector& PropertyNames) const override;
    bool GetProperty(const gcstring& PropertyName, gcstring& ValueStr,
                     gcstring& AttributeStr) const override;
    void ImposeAccessMode(EAccessMode ImposedAccessMode) override;
    void ImposeVisibility(EVisibility ImposedVisibility) override;
    INode* GetAlias() const override { return m_alias; }
    INode* GetCastAlias() const override { return m_castAlias; }
    void* GetUserData() const override;
    void* SetUserData(void* pUserData) override;
    // IBase
    EAccessMode GetAccessMode() const override;
    // ISelector
    bool IsSelector() const override { return !m_selected.empty(); }
    void GetSelectedFeatures(FeatureList_t& Features) const override;
    void GetSelectingFeatures(FeatureList_t& Features) const override;

    // ---- internal ----
    const std::string& Name() const { return m_decl.name; }
    const NodeDecl& Decl() const { return m_decl; }
    NodeMapImpl& Map() const { return m_map; }

    // Resolves links and reads the element's properties; called once after all nodes exist.
    virtual void Configure(Linker& l);
    // Numeric view used by formulas, ranges and links; throws for nodes without one.
    virtual int64_t IntValue(bool ignoreCache);
    virtual double FloatValue(bool ignoreCache) {
        return static_cast<double>(IntValue(ignoreCache));
    }
    virtual void WriteInt(int64_t v);
    // A float written into an integer takes the nearest integer: 1e6 / 30 must not become
    // 33332 by truncation, nor 2.9999999 become 2.
    virtual void WriteFloat(double v) { WriteInt(DoubleToInt(std::round(v))); }
    virtual bool IsFloatValued() const { return false; }
    // Access mode before pIsImplemented/pIsAvailable/pIsLocked and imposed modes.
    virtual EAccessMode OwnAccessMode() const { return RO; }
    // Full access mode, cached until the node is invalidated.
    EAccessMode AccessMode() const;
    // Drops cached values and the cached access mode.
    virtual void InvalidateCache() { m_amCache = _UndefinedAccesMode; }
    virtual bool IsValueCacheValidInternal() const { return false; }

    // Graph, filled by Configure (m_reads, m_writes) and by the map (the reverse lists).
    std::vector<NodeBase*> m_reads;  // nodes this one reads for its value
    // Nodes read only for its limits or its access mode (pMin/pMax/pInc, pIsImplemented/
    // pIsAvailable/pIsLocked, enum entries). Evaluating those never reads this node's own
    // limits or access, so links back from them (Width and OffsetX limiting each other) are
    // not cycles; they still count for invalidation and as reading children.
    std::vector<NodeBase*> m_sideReads;
    std::vector<NodeBase*> m_writes;         // nodes a write of this one writes into
    std::vector<NodeBase*> m_invalidators;   // pInvalidator
    std::vector<NodeBase*> m_selected;       // pSelected
    std::vector<NodeBase*> m_readers;        // reverse of m_reads and m_sideReads
    std::vector<NodeBase*> m_invalidates;    // nodes whose pInvalidator names this one
    std::vector<NodeBase*> m_selecting;      // reverse of m_selected
    std::vector<NodeBase*> m_extraChildren;  // category features, enum entries (not dependencies)
    bool m_isFeature = false;
    // Load-time cycle and depth check: 0 unvisited, 1 on the path, 2 done.
    int m_linkState = 0;
    int m_linkDepth = 0;

    // Nodes to invalidate and notify after a write of this node / an invalidation of it.
    const std::vector<NodeBase*>& WriteAffected();
    const std::vector<NodeBase*>& InvalidateAffected();
    void AppendTerminals(std::vector<NodeBase*>& out) const;

    // Callbacks (map lock held).
    std::vector<std::shared_ptr<CallbackEntry>> m_callbacks;
    int64_t m_pollAccumulated = 0;
    NodeBase* m_blockPolling = nullptr;

    // Access checks of the public operations (always made, verify or not).
    void CheckReadable() const;
    void CheckWritable() const;

protected:
    [[noreturn]] void ThrowNotReadable() const;
    [[noreturn]] void ThrowNotWritable() const;

    NodeMapImpl& m_map;
    NodeDecl m_decl;
    std::string m_displayName, m_toolTip, m_description, m_docuUrl;
    EVisibility m_visibility = Beginner;
    EVisibility m_imposedVisibility = _UndefinedVisibility;
    ECachingMode m_caching = WriteThrough;
    int64_t m_pollingTime = -1;
    bool m_streamable = false;
    EAccessMode m_xmlImposed = RW;
    EAccessMode m_runtimeImposed = RW;
    NodeBase* m_isImplemented = nullptr;
    NodeBase* m_isAvailable = nullptr;
    NodeBase* m_isLocked = nullptr;
    NodeBase* m_alias = nullptr;
    NodeBase* m_castAlias = nullptr;
    void* m_userData = nullptr;
    mutable EAccessMode m_amCache = _UndefinedAccesMode;
    mutable bool m_amComputing = false;

private:
    std::vector<NodeBase*> m_writeAffected, m_invalidateAffected;
    bool m_haveWriteAffected = false, m_haveInvalidateAffected = false;
};

// Resolves names while configuring and records the links for dependencies and GetProperty.
class Linker {
public:
    explicit Linker(NodeMapImpl& map) : m_map(map) {}
    // The node named by a link property; throws when it does not exist.
    NodeBase* Resolve(const NodeBase& from, const XmlProp& p);
    NodeBase* Resolve(const NodeBase& from, const std::string& name, const char* what);

    static bool ParseInt(const std::string& text, int64_t& v);
    static bool ParseFloat(const std::string& text, double& v);
    int64_t Int(const NodeBase& from, const XmlProp& p);
    double Float(const NodeBase& from, const XmlProp& p);

private:
    NodeMapImpl& m_map;
};

}  // namespace GenApi::Engine
