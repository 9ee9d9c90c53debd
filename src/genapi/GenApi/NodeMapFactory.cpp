/*
 * Creates node maps for callers that keep only a bare INodeMap*. A registry keyed by that pointer
 * holds the owning shared_ptr until DestroyNodeMap() removes it; g_mutex guards the registry.
 */
#include "GenApi/NodeMapFactory.h"

#include <map>
#include <memory>
#include <mutex>

#include "engine/NodeMapImpl.h"

namespace GenApi {
namespace {
std::mutex g_mutex;
std::map<INodeMap*, std::shared_ptr<Engine::NodeMapImpl>>& Maps() {
    static std::map<INodeMap*, std::shared_ptr<Engine::NodeMapImpl>> m;
    return m;
}
}  // namespace

INodeMap* CreateNodeMapFromXml(const gcstring& XmlText, const gcstring& DeviceName) {
    auto map = Engine::NodeMapImpl::Load(XmlText.c_str(), XmlText.length(), DeviceName.str());
    std::lock_guard<std::mutex> g(g_mutex);
    // Taken before the move below, which leaves map empty.
    INodeMap* p = map.get();
    Maps().emplace(p, std::move(map));
    return p;
}

void DestroyNodeMap(INodeMap* pNodeMap) {
    std::shared_ptr<Engine::NodeMapImpl> map;
    {
        std::lock_guard<std::mutex> g(g_mutex);
        auto it = Maps().find(pNodeMap);
        if (it == Maps().end()) return;
        map = std::move(it->second);
        Maps().erase(it);
    }
    // Runs after g_mutex is released, so a callback's Destroy() may call this factory without
    // deadlocking.
    map->Destroy();
}

}  // namespace GenApi
