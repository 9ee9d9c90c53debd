/*
 * Keeps the installed system module factory and node-map source in one mutex-guarded object and
 * routes calls to them. Without a factory, CreateSystemModule builds a CGenericSystem; without a
 * source, RegisterNodeMapUrl returns false. Installing replaces the earlier function for later
 * calls only.
 */
#include "gentl/modules/ProducerSeams.h"

#include <mutex>

#include "gentl/modules/CGenericSystem.h"

namespace rg::gentl {

namespace {

// Function-local statics: an installation from another file's load-time initialiser finds
// the storage constructed, whatever order those initialisers run in.
struct Seams {
    std::mutex mutex;
    SystemModuleFactory systemFactory;
    NodeMapUrlSource nodeMapSource;
};

Seams& GetSeams() {
    static Seams seams;
    return seams;
}

}  // namespace

void InstallSystemModuleFactory(SystemModuleFactory factory) {
    Seams& seams = GetSeams();
    std::lock_guard lock(seams.mutex);
    seams.systemFactory = std::move(factory);
}

void InstallNodeMapUrlSource(NodeMapUrlSource source) {
    Seams& seams = GetSeams();
    std::lock_guard lock(seams.mutex);
    seams.nodeMapSource = std::move(source);
}

std::shared_ptr<ISystem> CreateSystemModule(IEnumerationInfoPtr rootInfo) {
    SystemModuleFactory factory;
    {
        Seams& seams = GetSeams();
        std::lock_guard lock(seams.mutex);
        // The copy lets the factory run after the lock is released. Called under the non-recursive
        // mutex, a factory that installs a function or asks for a node map would deadlock.
        // RegisterNodeMapUrl copies its source for the same reason.
        factory = seams.systemFactory;
    }
    if (factory) {
        return factory(std::move(rootInfo));
    }
    return std::make_shared<CGenericSystem>(std::move(rootInfo));
}

bool RegisterNodeMapUrl(const char* moduleId, std::vector<uint8_t>& file,
                        IEnumerationInfoPtr& urlEntry, uint64_t registerAddress) {
    if (moduleId == nullptr) {
        return false;
    }
    NodeMapUrlSource source;
    {
        Seams& seams = GetSeams();
        std::lock_guard lock(seams.mutex);
        source = seams.nodeMapSource;
    }
    return source ? source(moduleId, file, urlEntry, registerAddress) : false;
}

}  // namespace rg::gentl
