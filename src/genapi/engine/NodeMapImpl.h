#pragma once
// The node map: owns the nodes, the map lock, the port bindings and the machinery that runs
// after a change (invalidation, callbacks inside and outside the lock, polling).
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "GenApi/Interfaces.h"
#include "engine/NodeBase.h"

namespace GenApi::Engine {

class RegisterAccess;
class PortNode;

struct DeviceAttributes {
    std::string modelName, vendorName, toolTip, standardNameSpace, productGuid, versionGuid;
    uint16_t major = 0, minor = 0, subMinor = 0;
    uint16_t schemaMajor = 0, schemaMinor = 0, schemaSubMinor = 0;
};

class NodeMapImpl final : public INodeMap,
                          public IDeviceInfo,
                          public std::enable_shared_from_this<NodeMapImpl> {
public:
    explicit NodeMapImpl(std::string deviceName);
    ~NodeMapImpl() override;

    // Parses a description; every failure is a GenICam exception with a description.
    static std::shared_ptr<NodeMapImpl> Load(const char* xml, size_t length,
                                             const std::string& deviceName);

    // INodeMap
    void GetNodes(NodeList_t& Nodes) const override;
    INode* GetNode(const gcstring& Name) const override;
    void InvalidateNodes() const override;
    bool Connect(IPort* pPort, const gcstring& PortName) const override;
    bool Connect(IPort* pPort) const override;
    gcstring GetDeviceName() override { return m_deviceName; }
    void Poll(int64_t ElapsedTime) override;
    GenICam::CLock& GetLock() const override { return m_lock; }
    uint64_t GetNumNodes() const override { return m_nodes.size(); }
    // IDeviceInfo
    gcstring GetModelName() override { return m_attrs.modelName; }
    gcstring GetVendorName() override { return m_attrs.vendorName; }
    gcstring GetToolTip() override { return m_attrs.toolTip; }
    gcstring GetStandardNameSpace() override { return m_attrs.standardNameSpace; }
    gcstring GetProductGuid() override { return m_attrs.productGuid; }
    gcstring GetVersionGuid() override { return m_attrs.versionGuid; }
    void GetDeviceVersion(uint16_t& Major, uint16_t& Minor, uint16_t& SubMinor) override;
    void GetSchemaVersion(uint16_t& Major, uint16_t& Minor, uint16_t& SubMinor) override;

    // ---- internal ----
    NodeBase* Find(std::string_view name) const;
    // Calls every callback's Destroy() and forgets the handles; later calls find no callbacks.
    void Destroy();

    // Runs f under the map lock; callbacks of type cbPostOutsideLock queued meanwhile run after
    // the outermost call has released the lock.
    template <class F>
    auto Call(F&& f) const -> decltype(f());

    // After a change: drop caches of the nodes, then fire their callbacks (inside ones now).
    void Invalidate(const std::vector<NodeBase*>& nodes) const;
    void Notify(const std::vector<NodeBase*>& nodes) const;
    // Write of node n: invalidation before, callbacks after (run by the caller's lambda).
    template <class F>
    void WriteOp(NodeBase& n, F&& write) const;

    // Formulas recompute from their inputs on every read; a description whose formulas fan out
    // into each other could take exponential time, so one public call gets a bounded budget.
    static constexpr int64_t kMaxEvaluationsPerCall = 1000000;
    void ChargeEvaluation() const {
        if (++m_evaluations > kMaxEvaluationsPerCall)
            throw RUNTIME_EXCEPTION(
                "Evaluation needs more than %lld formula steps; the description is too complex",
                static_cast<long long>(kMaxEvaluationsPerCall));
    }

    // Access modes recurse through access gates, which the load-time check does not bound.
    static constexpr int kMaxAccessDepth = 2000;
    mutable int m_accessDepth = 0;

    CallbackHandleType AddCallback(NodeBase& node, CNodeCallback* cb);
    bool RemoveCallback(CallbackHandleType h, const NodeBase* onlyFrom);

    // A register write invalidates and notifies the other registers last read or written on
    // the same port bytes (StructEntry and MaskedIntReg neighbours, aliases at one address).
    void AddRegister(RegisterAccess* r) { m_registers.push_back(r); }
    void RegisterWritten(const RegisterAccess* r, const PortNode* port, int64_t address,
                         int64_t length) const;

    std::vector<std::unique_ptr<NodeBase>> m_nodes;
    // Keys view the names held by the nodes themselves.
    std::unordered_map<std::string_view, NodeBase*> m_index;
    DeviceAttributes m_attrs;

private:
    void FireOutside(std::vector<std::shared_ptr<CallbackEntry>>& entries) const;
    // The nodes affected by invalidating `starts` that are not in `done`, each once.
    static std::vector<NodeBase*> Beyond(const std::vector<NodeBase*>& done,
                                         const std::vector<NodeBase*>& starts);
    void Link();

    std::string m_deviceName;
    mutable GenICam::CLock m_lock;
    mutable int m_depth = 0;
    mutable int64_t m_evaluations = 0;
    mutable std::vector<std::shared_ptr<CallbackEntry>> m_pendingOutside;
    mutable std::vector<NodeBase*> m_overlapDirty;
    std::vector<RegisterAccess*> m_registers;
    std::unordered_map<CallbackHandleType, NodeBase*> m_handles;
    bool m_destroyed = false;
    friend class Loader;
};

template <class F>
auto NodeMapImpl::Call(F&& f) const -> decltype(f()) {
    using R = decltype(f());
    std::vector<std::shared_ptr<CallbackEntry>> outside;
    struct Guard {
        const NodeMapImpl& m;
        std::vector<std::shared_ptr<CallbackEntry>>& out;
        Guard(const NodeMapImpl& mm, std::vector<std::shared_ptr<CallbackEntry>>& o)
            : m(mm), out(o) {
            m.m_lock.Lock();
            if (++m.m_depth == 1) m.m_evaluations = 0;
        }
        ~Guard() {
            if (--m.m_depth == 0) out.swap(m.m_pendingOutside);
            m.m_lock.Unlock();
        }
    };
    if constexpr (std::is_void_v<R>) {
        try {
            Guard g(*this, outside);
            f();
        } catch (...) {
            FireOutside(outside);
            throw;
        }
        FireOutside(outside);
    } else {
        std::optional<R> r;
        try {
            Guard g(*this, outside);
            r.emplace(f());
        } catch (...) {
            FireOutside(outside);
            throw;
        }
        FireOutside(outside);
        return std::move(*r);
    }
}

template <class F>
void NodeMapImpl::WriteOp(NodeBase& n, F&& write) const {
    const std::vector<NodeBase*>& affected = n.WriteAffected();
    Invalidate(affected);
    m_overlapDirty.clear();
    write();
    // Our own write-through cache was set by the write; other overlapping registers were
    // invalidated by RegisterWritten and are notified with their dependents.
    std::vector<NodeBase*> extra;
    extra.swap(m_overlapDirty);
    if (!extra.empty()) extra = Beyond(affected, extra);
    Notify(affected);
    Invalidate(extra);
    Notify(extra);
}

}  // namespace GenApi::Engine
