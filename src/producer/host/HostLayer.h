#pragma once
// Makes the framework a producer of vireo cameras: TLOpen gets a CSystemVireoHost, and the
// four host modules get their embedded node maps. Called once by the library's entry (and by
// tests that drive the host layer linked in directly).

namespace rg::host {

void InstallHostLayer();

}  // namespace rg::host
