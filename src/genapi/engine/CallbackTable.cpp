/*
 * Hands out process-wide callback handles and finds the node map behind a handle. Entries are
 * weak, so the table does not keep a map alive; Find returns a shared pointer, or null if the
 * handle is unknown or its map is gone. One mutex guards both the counter and the entries.
 */
#include "engine/CallbackTable.h"

#include <mutex>
#include <unordered_map>

#include "GenApi/CNodeCallback.h"
#include "engine/NodeMapImpl.h"

namespace GenApi::Engine {
namespace {
struct Table {
    std::mutex m;
    CallbackHandleType next = 0;
    std::unordered_map<CallbackHandleType, std::weak_ptr<NodeMapImpl>> maps;
};
Table& T() {
    static Table t;
    return t;
}
}  // namespace

CallbackHandleType CallbackTable::Add(const std::shared_ptr<NodeMapImpl>& map) {
    Table& t = T();
    std::lock_guard<std::mutex> g(t.m);
    const CallbackHandleType h = ++t.next;  // never 0: 0 means "registration failed"
    t.maps.emplace(h, map);
    return h;
}

void CallbackTable::Remove(CallbackHandleType h) {
    Table& t = T();
    std::lock_guard<std::mutex> g(t.m);
    t.maps.erase(h);
}

std::shared_ptr<NodeMapImpl> CallbackTable::Find(CallbackHandleType h) {
    Table& t = T();
    std::lock_guard<std::mutex> g(t.m);
    auto it = t.maps.find(h);
    if (it == t.maps.end()) return nullptr;
    return it->second.lock();
}

}  // namespace GenApi::Engine

namespace GenApi {

bool Deregister(CallbackHandleType h) {
    if (h == 0) return false;
    // The table's mutex is free again once Find returns, so RemoveCallback runs without it, and
    // the shared pointer keeps the map alive during that call.
    std::shared_ptr<Engine::NodeMapImpl> map = Engine::CallbackTable::Find(h);
    return map && map->RemoveCallback(h, nullptr);
}

}  // namespace GenApi
