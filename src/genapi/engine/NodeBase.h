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
    CallbackEntry(CNodeCallback* c, CallbackHandleType h) : cb_(c), handle_(h) {}
    CallbackEntry(const CallbackEntry&) = delete;
    CallbackEntry& operator=(const CallbackEntry&) = delete;

    CallbackHandleType Handle() const { return handle_; }
    ECallbackType Type() const { return cb_->GetCallbackType(); }
    // Calls the callback unless it has been retired; a client's exception is logged and dropped.
    void Run(ECallbackType type);
    // No run starts after this. True: no run is in progress and the caller calls Destroy()
    // (outside the map lock); false: the run in progress calls it when it ends.
    bool Retire();
    void Destroy() { cb_->Destroy(); }

private:
    CNodeCallback* const cb_;
    const CallbackHandleType handle_;
    std::mutex m_;
    bool alive_ = true;
    int running_ = 0;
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
    gcstring GetNameSpace() const override { return decl_.nameSpace.empty() ? "Custom" : decl_.nameSpace; }
    gcstring GetDisplayName() const override { return displayName_.empty() ? decl_.name : displayName_; }
    gcstring GetToolTip() const override { return toolTip_; }
    gcstring GetDescription() const override { return description_.empty() ? toolTip_ : description_; }
    gcstring GetDocuURL() const override { return docuUrl_; }
    gcstring GetDeviceName() const override;
    EVisibility GetVisibility() const override;
    ECachingMode GetCachingMode() const override { return caching_; }
    int64_t GetPollingTime() const override { return pollingTime_; }
    bool IsFeature() const override { return isFeature_; }
    bool IsStreamable() const override { return streamable_; }
    bool IsDeprecated() const override { return false; }
    void InvalidateNode() override;
    void GetChildren(NodeList_t& Children, ELinkType LinkType = ctReadingChildren) const override;
    void GetParents(NodeList_t& Parents) const override;
    CallbackHandleType RegisterCallback(CNodeCallback* pCallback) override;
    bool DeregisterCallback(CallbackHandleType hCallback) override;
    INodeMap* GetNodeMap() const override;
    void GetPropertyNames(gcstring_vector& PropertyNames) const override;
    bool GetProperty(const gcstring& PropertyName, gcstring& ValueStr, gcstring& AttributeStr) const override;
    void ImposeAccessMode(EAccessMode ImposedAccessMode) override;
    void ImposeVisibility(EVisibility ImposedVisibility) override;
    INode* GetAlias() const override { return alias_; }
    INode* GetCastAlias() const override { return castAlias_; }
    void* GetUserData() const override;
    void* SetUserData(void* pUserData) override;
    // IBase
    EAccessMode GetAccessMode() const override;
    // ISelector
    bool IsSelector() const override { return !selected_.empty(); }
    void GetSelectedFeatures(FeatureList_t& Features) const override;
    void GetSelectingFeatures(FeatureList_t& Features) const override;

    // ---- internal ----
    const std::string& Name() const { return decl_.name; }
    const NodeDecl& Decl() const { return decl_; }
    NodeMapImpl& Map() const { return map_; }

    // Resolves links and reads the element's properties; called once after all nodes exist.
    virtual void Configure(Linker& l);
    // Numeric view used by formulas, ranges and links; throws for nodes without one.
    virtual int64_t IntValue(bool ignoreCache);
    virtual double FloatValue(bool ignoreCache) { return static_cast<double>(IntValue(ignoreCache)); }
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
    virtual void InvalidateCache() { amCache_ = _UndefinedAccesMode; }
    virtual bool IsValueCacheValidInternal() const { return false; }

    // Graph, filled by Configure (reads_, writes_) and by the map (the reverse lists).
    std::vector<NodeBase*> reads_;        // nodes this one reads for its value
    // Nodes read only for its limits or its access mode (pMin/pMax/pInc, pIsImplemented/
    // pIsAvailable/pIsLocked, enum entries). Evaluating those never reads this node's own
    // limits or access, so links back from them (Width and OffsetX limiting each other) are
    // not cycles; they still count for invalidation and as reading children.
    std::vector<NodeBase*> sideReads_;
    std::vector<NodeBase*> writes_;       // nodes a write of this one writes into
    std::vector<NodeBase*> invalidators_; // pInvalidator
    std::vector<NodeBase*> selected_;     // pSelected
    std::vector<NodeBase*> readers_;      // reverse of reads_ and sideReads_
    std::vector<NodeBase*> invalidates_;  // nodes whose pInvalidator names this one
    std::vector<NodeBase*> selecting_;    // reverse of selected_
    std::vector<NodeBase*> extraChildren_; // category features, enum entries (not dependencies)
    bool isFeature_ = false;
    // Load-time cycle and depth check: 0 unvisited, 1 on the path, 2 done.
    int linkState_ = 0;
    int linkDepth_ = 0;

    // Nodes to invalidate and notify after a write of this node / an invalidation of it.
    const std::vector<NodeBase*>& WriteAffected();
    const std::vector<NodeBase*>& InvalidateAffected();
    void AppendTerminals(std::vector<NodeBase*>& out) const;

    // Callbacks (map lock held).
    std::vector<std::shared_ptr<CallbackEntry>> callbacks_;
    int64_t pollAccumulated_ = 0;
    NodeBase* blockPolling_ = nullptr;

    // Access checks of the public operations (always made, verify or not).
    void CheckReadable() const;
    void CheckWritable() const;

protected:
    [[noreturn]] void ThrowNotReadable() const;
    [[noreturn]] void ThrowNotWritable() const;

    NodeMapImpl& map_;
    NodeDecl decl_;
    std::string displayName_, toolTip_, description_, docuUrl_;
    EVisibility visibility_ = Beginner;
    EVisibility imposedVisibility_ = _UndefinedVisibility;
    ECachingMode caching_ = WriteThrough;
    int64_t pollingTime_ = -1;
    bool streamable_ = false;
    EAccessMode xmlImposed_ = RW;
    EAccessMode runtimeImposed_ = RW;
    NodeBase* isImplemented_ = nullptr;
    NodeBase* isAvailable_ = nullptr;
    NodeBase* isLocked_ = nullptr;
    NodeBase* alias_ = nullptr;
    NodeBase* castAlias_ = nullptr;
    void* userData_ = nullptr;
    mutable EAccessMode amCache_ = _UndefinedAccesMode;
    mutable bool amComputing_ = false;

private:
    std::vector<NodeBase*> writeAffected_, invalidateAffected_;
    bool haveWriteAffected_ = false, haveInvalidateAffected_ = false;
};

// Resolves names while configuring and records the links for dependencies and GetProperty.
class Linker {
public:
    explicit Linker(NodeMapImpl& map) : map_(map) {}
    // The node named by a link property; throws when it does not exist.
    NodeBase* Resolve(const NodeBase& from, const XmlProp& p);
    NodeBase* Resolve(const NodeBase& from, const std::string& name, const char* what);

    static bool ParseInt(const std::string& text, int64_t& v);
    static bool ParseFloat(const std::string& text, double& v);
    int64_t Int(const NodeBase& from, const XmlProp& p);
    double Float(const NodeBase& from, const XmlProp& p);

private:
    NodeMapImpl& map_;
};

} // namespace GenApi::Engine
