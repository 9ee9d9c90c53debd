/*
 * Registers two hooks with the framework: a factory that builds a CSystemVireoHost when called,
 * and the function that supplies node maps.
 */
#include "host/HostLayer.h"

#include "host/CSystemVireoHost.h"
#include "host/NodeMapSource.h"
#include "gentl/modules/ProducerSeams.h"

namespace rg::host {

void InstallHostLayer() {
    rg::gentl::InstallSystemModuleFactory([](rg::gentl::IEnumerationInfoPtr rootInfo) {
        return std::make_shared<CSystemVireoHost>(std::move(rootInfo));
    });
    rg::gentl::InstallNodeMapUrlSource(&RegisterNodeMapUrl);
}

}  // namespace rg::host
