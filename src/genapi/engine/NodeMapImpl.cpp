/*
 * Holds a set of nodes under one lock, finds them by name, drops their caches after a change and
 * calls the clients' callbacks. Poll, and WriteOp for overlapping registers, gather the affected
 * nodes through Beyond, then call Invalidate before Notify, so a callback reads values obtained
 * after the change. Notify runs inside-lock callbacks at once and queues the rest in
 * m_pendingOutside; it has to run within Call, whose outermost level hands that queue to
 * FireOutside after unlocking. Retire and Run agree under the entry's mutex on which side calls
 * Destroy on a callback.
 */
#include "engine/NodeMapImpl.h"

#include <unordered_set>

#include "GenICam/CLog.h"
#include "engine/CallbackTable.h"
#include "engine/PortNode.h"
#include "engine/RegisterAccess.h"

namespace GenApi::Engine {

NodeMapImpl::NodeMapImpl(std::string deviceName) : m_deviceName(std::move(deviceName)) {}

NodeMapImpl::~NodeMapImpl() {
    Destroy();
}

// A second call returns at m_destroyed, so an explicit Destroy followed by the destructor releases
// the callbacks once.
void NodeMapImpl::Destroy() {
    std::vector<std::shared_ptr<CallbackEntry>> released;
    {
        GenICam::AutoLock g(m_lock);
        if (m_destroyed) return;
        m_destroyed = true;
        for (auto& n : m_nodes) {
            for (auto& e : n->m_callbacks) {
                CallbackTable::Remove(e->Handle());
                // Retire returns false for an entry that is running right now; its Run then calls
                // Destroy when the callback returns, so such an entry must not be collected here.
                if (e->Retire()) released.push_back(std::move(e));
            }
            n->m_callbacks.clear();
        }
        m_handles.clear();
        m_pendingOutside.clear();
    }
    // Client code runs here after the block above has given up its hold on the map lock.
    for (const auto& e : released)
        e->Destroy();
}

void NodeMapImpl::GetNodes(NodeList_t& out) const {
    out.clear();
    out.reserve(m_nodes.size());
    for (const auto& n : m_nodes)
        out.push_back(n.get());
}

NodeBase* NodeMapImpl::Find(std::string_view name) const {
    auto it = m_index.find(name);
    return it == m_index.end() ? nullptr : it->second;
}

INode* NodeMapImpl::GetNode(const gcstring& name) const {
    return Find(name.str());
}

void NodeMapImpl::InvalidateNodes() const {
    Call([&] {
        std::vector<NodeBase*> all;
        all.reserve(m_nodes.size());
        for (const auto& n : m_nodes)
            all.push_back(n.get());
        Invalidate(all);
        Notify(all);
    });
}

bool NodeMapImpl::Connect(IPort* port, const gcstring& name) const {
    return Call([&] {
        auto* p = dynamic_cast<PortNode*>(Find(name.str()));
        if (!p) return false;
        p->Bind(port);
        // Cached values may come from the port bound before. No Notify follows, so a new binding
        // does not trigger callbacks.
        for (const auto& n : m_nodes)
            n->InvalidateCache();
        return true;
    });
}

bool NodeMapImpl::Connect(IPort* port) const {
    return Connect(port, "Device");
}

void NodeMapImpl::Poll(int64_t elapsed) {
    Call([&] {
        std::vector<NodeBase*> due;
        for (const auto& n : m_nodes) {
            if (n->GetPollingTime() <= 0) continue;
            n->m_pollAccumulated += elapsed;
            if (n->m_pollAccumulated < n->GetPollingTime()) continue;
            // The surplus is dropped: with a polling time of 1000, two calls with 700 reach 1400,
            // the node falls due and counting restarts at 0, not 400. The reset precedes the
            // blocking test, so a blocked node waits a full period before it is tried again.
            n->m_pollAccumulated = 0;
            if (n->m_blockPolling) {
                try {
                    if (n->m_blockPolling->IntValue(false) != 0) continue;
                } catch (const GenICam::GenericException&) {
                    // A blocking node that cannot be read counts as blocking, and the other nodes
                    // are still polled.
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
    a = m_attrs.major, b = m_attrs.minor, c = m_attrs.subMinor;
}
void NodeMapImpl::GetSchemaVersion(uint16_t& a, uint16_t& b, uint16_t& c) {
    a = m_attrs.schemaMajor, b = m_attrs.schemaMinor, c = m_attrs.schemaSubMinor;
}

std::vector<NodeBase*> NodeMapImpl::Beyond(const std::vector<NodeBase*>& done,
                                           const std::vector<NodeBase*>& starts) {
    // Seeding the set with `done` keeps out nodes the caller has already handled; insert() then
    // drops repeats among the starts.
    std::unordered_set<NodeBase*> seen(done.begin(), done.end());
    std::vector<NodeBase*> out;
    for (NodeBase* s : starts)
        for (NodeBase* n : s->InvalidateAffected())
            if (seen.insert(n).second) out.push_back(n);
    return out;
}

void NodeMapImpl::Invalidate(const std::vector<NodeBase*>& nodes) const {
    for (NodeBase* n : nodes)
        n->InvalidateCache();
}

// A callback deregistered meanwhile (also by an earlier callback of the same round) is skipped.
// A client's exception must neither undo the change that is being reported nor keep the other
// clients from hearing of it: it is logged and dropped.
void CallbackEntry::Run(ECallbackType type) {
    {
        std::lock_guard<std::mutex> g(m_mutex);
        if (!m_alive) return;
        // The count marks the entry as in use while the mutex is free, so a callback can
        // deregister itself: Retire takes the same mutex and leaves the Destroy to this call.
        ++m_running;
    }
    try {
        (*m_cb)(type);
    } catch (const std::exception& ex) {
        GenICam::CLog::GetLogger("GenApi")->warn("Exception in node callback: %s", ex.what());
    } catch (...) {
        GenICam::CLog::GetLogger("GenApi")->warn("Unknown exception in node callback");
    }
    bool destroy;
    {
        std::lock_guard<std::mutex> g(m_mutex);
        destroy = --m_running == 0 && !m_alive;
    }
    if (destroy) m_cb->Destroy();  // retired while it ran, for instance by itself
}

bool CallbackEntry::Retire() {
    std::lock_guard<std::mutex> g(m_mutex);
    if (!m_alive) return false;
    m_alive = false;
    return m_running == 0;
}

void NodeMapImpl::Notify(const std::vector<NodeBase*>& nodes) const {
    // Entries are copied before any runs, because a callback may add or remove callbacks and so
    // change the list being walked.
    std::vector<std::shared_ptr<CallbackEntry>> inside;
    for (NodeBase* n : nodes)
        for (const auto& e : n->m_callbacks) {
            if (e->Type() == cbPostOutsideLock)
                m_pendingOutside.push_back(e);
            else
                inside.push_back(e);
        }
    for (const auto& e : inside)
        e->Run(cbPostInsideLock);
}

void NodeMapImpl::FireOutside(std::vector<std::shared_ptr<CallbackEntry>>& entries) const {
    for (const auto& e : entries)
        e->Run(cbPostOutsideLock);
    entries.clear();
}

CallbackHandleType NodeMapImpl::AddCallback(NodeBase& node, CNodeCallback* cb) {
    GenICam::AutoLock g(m_lock);
    if (m_destroyed) {
        // The callback is released at once and handle 0 reports that nothing was registered.
        cb->Destroy();
        return 0;
    }
    const CallbackHandleType h = CallbackTable::Add(shared_from_this());
    node.m_callbacks.push_back(std::make_shared<CallbackEntry>(cb, h));
    m_handles[h] = &node;
    return h;
}

bool NodeMapImpl::RemoveCallback(CallbackHandleType h, const NodeBase* onlyFrom) {
    std::shared_ptr<CallbackEntry> released;
    bool destroyNow = false;
    {
        GenICam::AutoLock g(m_lock);
        auto it = m_handles.find(h);
        // A null onlyFrom accepts the handle whichever node it belongs to.
        if (it == m_handles.end() || (onlyFrom && it->second != onlyFrom)) return false;
        auto& list = it->second->m_callbacks;
        for (auto e = list.begin(); e != list.end(); ++e)
            if ((*e)->Handle() == h) {
                destroyNow = (*e)->Retire();
                released = std::move(*e);
                list.erase(e);
                break;
            }
        m_handles.erase(it);
        CallbackTable::Remove(h);
    }
    if (destroyNow) released->Destroy();
    return released != nullptr;
}

void NodeMapImpl::RegisterWritten(const RegisterAccess* r, const PortNode* port, int64_t address,
                                  int64_t length) const {
    for (RegisterAccess* other : m_registers) {
        // The written register is skipped because its own cache was set by the write. Owners
        // collected here are picked up by WriteOp once the write returns.
        if (other == r || !other->Overlaps(port, address, length)) continue;
        other->Invalidate();
        m_overlapDirty.push_back(&other->Owner());
    }
}

}  // namespace GenApi::Engine
