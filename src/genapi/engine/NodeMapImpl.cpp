#include "engine/NodeMapImpl.h"

#include <unordered_set>

#include "GenICam/CLog.h"
#include "engine/CallbackTable.h"
#include "engine/PortNode.h"
#include "engine/RegisterAccess.h"

namespace GenApi::Engine {

NodeMapImpl::NodeMapImpl(std::string deviceName) : deviceName_(std::move(deviceName)) {}

NodeMapImpl::~NodeMapImpl() { Destroy(); }

void NodeMapImpl::Destroy() {
    std::vector<std::shared_ptr<CallbackEntry>> released;
    {
        GenICam::AutoLock g(lock_);
        if (destroyed_) return;
        destroyed_ = true;
        for (auto& n : nodes_) {
            for (auto& e : n->callbacks_) {
                CallbackTable::Remove(e->Handle());
                if (e->Retire()) released.push_back(std::move(e));
            }
            n->callbacks_.clear();
        }
        handles_.clear();
        pendingOutside_.clear();
    }
    for (const auto& e : released) e->Destroy();
}

void NodeMapImpl::GetNodes(NodeList_t& out) const {
    out.clear();
    out.reserve(nodes_.size());
    for (const auto& n : nodes_) out.push_back(n.get());
}

NodeBase* NodeMapImpl::Find(std::string_view name) const {
    auto it = index_.find(name);
    return it == index_.end() ? nullptr : it->second;
}

INode* NodeMapImpl::GetNode(const gcstring& name) const { return Find(name.str()); }

void NodeMapImpl::InvalidateNodes() const {
    Call([&] {
        std::vector<NodeBase*> all;
        all.reserve(nodes_.size());
        for (const auto& n : nodes_) all.push_back(n.get());
        Invalidate(all);
        Notify(all);
    });
}

bool NodeMapImpl::Connect(IPort* port, const gcstring& name) const {
    return Call([&] {
        auto* p = dynamic_cast<PortNode*>(Find(name.str()));
        if (!p) return false;
        p->Bind(port);
        for (const auto& n : nodes_) n->InvalidateCache();
        return true;
    });
}

bool NodeMapImpl::Connect(IPort* port) const { return Connect(port, "Device"); }

void NodeMapImpl::Poll(int64_t elapsed) {
    Call([&] {
        std::vector<NodeBase*> due;
        for (const auto& n : nodes_) {
            if (n->GetPollingTime() <= 0) continue;
            n->pollAccumulated_ += elapsed;
            if (n->pollAccumulated_ < n->GetPollingTime()) continue;
            n->pollAccumulated_ = 0;
            if (n->blockPolling_) {
                try {
                    if (n->blockPolling_->IntValue(false) != 0) continue;
                } catch (const GenICam::GenericException&) {
                    continue;
                }
            }
            due.push_back(n.get());
        }
        const std::vector<NodeBase*> affected = Beyond({}, due);
        Invalidate(affected);
        Notify(affected);
    });
}

void NodeMapImpl::GetDeviceVersion(uint16_t& a, uint16_t& b, uint16_t& c) {
    a = attrs_.major, b = attrs_.minor, c = attrs_.subMinor;
}
void NodeMapImpl::GetSchemaVersion(uint16_t& a, uint16_t& b, uint16_t& c) {
    a = attrs_.schemaMajor, b = attrs_.schemaMinor, c = attrs_.schemaSubMinor;
}

std::vector<NodeBase*> NodeMapImpl::Beyond(const std::vector<NodeBase*>& done, const std::vector<NodeBase*>& starts) {
    std::unordered_set<NodeBase*> seen(done.begin(), done.end());
    std::vector<NodeBase*> out;
    for (NodeBase* s : starts)
        for (NodeBase* n : s->InvalidateAffected())
            if (seen.insert(n).second) out.push_back(n);
    return out;
}

void NodeMapImpl::Invalidate(const std::vector<NodeBase*>& nodes) const {
    for (NodeBase* n : nodes) n->InvalidateCache();
}

// A callback deregistered meanwhile (also by an earlier callback of the same round) is skipped.
// A client's exception must neither undo the change that is being reported nor keep the other
// clients from hearing of it: it is logged and dropped.
void CallbackEntry::Run(ECallbackType type) {
    {
        std::lock_guard<std::mutex> g(m_);
        if (!alive_) return;
        ++running_;
    }
    try {
        (*cb_)(type);
    } catch (const std::exception& ex) {
        GenICam::CLog::GetLogger("GenApi")->warn("Exception in node callback: %s", ex.what());
    } catch (...) {
        GenICam::CLog::GetLogger("GenApi")->warn("Unknown exception in node callback");
    }
    bool destroy;
    {
        std::lock_guard<std::mutex> g(m_);
        destroy = --running_ == 0 && !alive_;
    }
    if (destroy) cb_->Destroy();  // retired while it ran, for instance by itself
}

bool CallbackEntry::Retire() {
    std::lock_guard<std::mutex> g(m_);
    if (!alive_) return false;
    alive_ = false;
    return running_ == 0;
}

void NodeMapImpl::Notify(const std::vector<NodeBase*>& nodes) const {
    std::vector<std::shared_ptr<CallbackEntry>> inside;
    for (NodeBase* n : nodes)
        for (const auto& e : n->callbacks_) {
            if (e->Type() == cbPostOutsideLock) pendingOutside_.push_back(e);
            else inside.push_back(e);
        }
    for (const auto& e : inside) e->Run(cbPostInsideLock);
}

void NodeMapImpl::FireOutside(std::vector<std::shared_ptr<CallbackEntry>>& entries) const {
    for (const auto& e : entries) e->Run(cbPostOutsideLock);
    entries.clear();
}

CallbackHandleType NodeMapImpl::AddCallback(NodeBase& node, CNodeCallback* cb) {
    GenICam::AutoLock g(lock_);
    if (destroyed_) {
        cb->Destroy();
        return 0;
    }
    const CallbackHandleType h = CallbackTable::Add(shared_from_this());
    node.callbacks_.push_back(std::make_shared<CallbackEntry>(cb, h));
    handles_[h] = &node;
    return h;
}

bool NodeMapImpl::RemoveCallback(CallbackHandleType h, const NodeBase* onlyFrom) {
    std::shared_ptr<CallbackEntry> released;
    bool destroyNow = false;
    {
        GenICam::AutoLock g(lock_);
        auto it = handles_.find(h);
        if (it == handles_.end() || (onlyFrom && it->second != onlyFrom)) return false;
        auto& list = it->second->callbacks_;
        for (auto e = list.begin(); e != list.end(); ++e)
            if ((*e)->Handle() == h) {
                destroyNow = (*e)->Retire();
                released = std::move(*e);
                list.erase(e);
                break;
            }
        handles_.erase(it);
        CallbackTable::Remove(h);
    }
    if (destroyNow) released->Destroy();
    return released != nullptr;
}

void NodeMapImpl::RegisterWritten(const RegisterAccess* r, const PortNode* port, int64_t address,
                                  int64_t length) const {
    for (RegisterAccess* other : registers_) {
        if (other == r || !other->Overlaps(port, address, length)) continue;
        other->Invalidate();
        overlapDirty_.push_back(&other->Owner());
    }
}

} // namespace GenApi::Engine
