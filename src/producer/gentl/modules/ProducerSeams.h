#pragma once
// The two places where the camera host layer plugs into the framework:
//  - CreateSystemModule: the system module that TLOpen opens, built on the root info record;
//  - RegisterNodeMapUrl: the node-map file and URL entry of a module, by its port ID.
// The host layer installs its own versions when the library loads; tests install fakes.
// Without an installation TLOpen gets the generic system module (no interfaces) and no
// module has a node map.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "gentl/interfaces/IEnumerationInfo.h"
#include "gentl/interfaces/ISystem.h"

namespace rg::gentl {

using SystemModuleFactory = std::function<std::shared_ptr<ISystem>(IEnumerationInfoPtr rootInfo)>;
using NodeMapUrlSource =
    std::function<bool(const char* moduleId, std::vector<uint8_t>& file,
                       IEnumerationInfoPtr& urlEntry, uint64_t registerAddress)>;

// An empty function restores the default.
void InstallSystemModuleFactory(SystemModuleFactory factory);
void InstallNodeMapUrlSource(NodeMapUrlSource source);

// A new system module, neither opened nor registered. May throw.
std::shared_ptr<ISystem> CreateSystemModule(IEnumerationInfoPtr rootInfo);

// True with the file's bytes and a URL entry for `registerAddress` when the port ID has a
// node map; false, outputs untouched, otherwise.
bool RegisterNodeMapUrl(const char* moduleId, std::vector<uint8_t>& file,
                        IEnumerationInfoPtr& urlEntry, uint64_t registerAddress);

}  // namespace rg::gentl
