#include "gentl/modules/ProducerSeams.h"

#include <mutex>

#include "gentl/modules/CGenericSystem.h"

namespace rg::gentl {

namespace {

std::mutex g_seamMutex;
SystemModuleFactory g_systemFactory;
NodeMapUrlSource g_nodeMapSource;

}  // namespace

void InstallSystemModuleFactory(SystemModuleFactory factory) {
    std::lock_guard lock(g_seamMutex);
    g_systemFactory = std::move(factory);
}

void InstallNodeMapUrlSource(NodeMapUrlSource source) {
    std::lock_guard lock(g_seamMutex);
    g_nodeMapSource = std::move(source);
}

std::shared_ptr<ISystem> CreateSystemModule(IEnumerationInfoPtr rootInfo) {
    SystemModuleFactory factory;
    {
        std::lock_guard lock(g_seamMutex);
        factory = g_systemFactory;
    }
    if (factory) {
        return factory(std::move(rootInfo));
    }
    return std::make_shared<CGenericSystem>(std::move(rootInfo));
}

bool RegisterNodeMapUrl(const char* moduleId, std::vector<uint8_t>& file, IEnumerationInfoPtr& urlEntry,
                        uint64_t registerAddress) {
    if (moduleId == nullptr) {
        return false;
    }
    NodeMapUrlSource source;
    {
        std::lock_guard lock(g_seamMutex);
        source = g_nodeMapSource;
    }
    return source ? source(moduleId, file, urlEntry, registerAddress) : false;
}

}  // namespace rg::gentl
