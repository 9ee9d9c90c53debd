#pragma once
// The rig part of the producer fixtures: simulated cameras in their namespaces, the test's
// thread in the host namespace, and the producer's library, system and one interface open.
// Each fixture names its own system installer and interface.

#include "CamsimRig.h"
#include "GenTL.h"
#include "GevCamera.h"
#include "NetnsRig.h"
#include "gentl/modules/ProducerSeams.h"
#include "InterfaceDeviceIds.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <memory>
#include <string>
#include <vector>

namespace gevtest {

class RigFixture : public ::testing::Test {
protected:
    // `rigName` and the subnet are the test binary's own, so binaries run in parallel.
    // `install` puts the producer's system module in place before the library opens.
    template <class Install>
    void StartRigWith(const char* rigName, const std::string& subnet, int cameras, Install install,
                      const char* interfaceId) {
        signal(SIGPIPE, SIG_IGN);
        m_rig = std::make_unique<grabbertest::CamsimRig>(rigName, subnet, cameras);
        ASSERT_TRUE(m_rig->Ok()) << "netns rig could not be created";
        m_inHost = std::make_unique<rgtest::NetnsEnter>(m_rig->Host());
        ASSERT_TRUE(m_inHost->Ok());
        install();
        OpenLibrary(interfaceId);
    }
    // Initialises the library and opens its system and the interface.
    void OpenLibrary(const char* interfaceId) {
        ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
        ASSERT_EQ(TLOpen(&m_tl), GC_ERR_SUCCESS);
        ASSERT_EQ(TLUpdateInterfaceList(m_tl, nullptr, 0), GC_ERR_SUCCESS);
        ASSERT_EQ(TLOpenInterface(m_tl, interfaceId, &m_if), GC_ERR_SUCCESS);
    }
    void TearDown() override {
        if (m_tl != nullptr) GCCloseLib();
        m_tl = nullptr;
        rg::gentl::InstallSystemModuleFactory({});
        m_cameras.clear();
        m_inHost.reset();
        m_rig.reset();
    }

    GevCamera& StartCameraWith(int k, std::vector<std::string> args) {
        m_cameras.push_back(std::make_unique<GevCamera>(m_rig->Camera(k), args));
        return *m_cameras.back();
    }

    std::vector<std::string> DeviceIds() { return rgtest::InterfaceDeviceIds(m_if); }

    std::unique_ptr<grabbertest::CamsimRig> m_rig;
    std::unique_ptr<rgtest::NetnsEnter> m_inHost;
    std::vector<std::unique_ptr<GevCamera>> m_cameras;
    TL_HANDLE m_tl = nullptr;
    IF_HANDLE m_if = nullptr;
};

}  // namespace gevtest
