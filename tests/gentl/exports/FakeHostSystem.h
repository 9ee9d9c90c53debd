/*
 * Lets a test drive the exports against a simulated host and observe the calls that reach it.
 * FakeHostInstallation creates one FakeHostBehaviour and hands it to the system factory, so each
 * FakeHostSystem made there reads the knobs and bumps the counters the test holds. Interfaces flow
 * from the configured ids through UpdateInterfaceList into the base class list, and
 * OpenInterfaceImpl turns an entry into a registered stub.
 */
#pragma once
// In-process stand-ins for the camera host layer: a system module with a configurable list
// of interfaces (opened as stub interface modules), and a node-map source with one small file.
// Installed through the framework's seams, so the exports run exactly as in the .cti.

#include <atomic>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "gentl/info/CDefaultInterfaceInfo.h"
#include "gentl/modules/CDefaultModule.h"
#include "gentl/modules/CDefaultSystem.h"
#include "gentl/info/CDefaultUrlInfo.h"
#include "GenTL.h"
#include "gentl/interfaces/IInterface.h"
#include "gentl/modules/ProducerSeams.h"
#include "tests/gentl/StubInterface.h"

namespace rg::gentl::testing {

// Used both as the port id and as the key the node-map source compares with, so the two stay
// matched.
inline constexpr const char* kFakeSystemPortId = "Fake System Port";
inline const std::string kFakeNodeMap = "<?xml version=\"1.0\" ?>\r\n<RegisterDescription/>\r\n";
inline constexpr const char* kFakeNodeMapSha1 = "0123456789abcdef0123456789abcdef01234567";

// Knobs a test sets before TLOpen; the system module reads them through a shared pointer.
struct FakeHostBehaviour {
    std::vector<std::string> interfaceIds{"Fake Interface A", "Fake Interface B",
                                          "Fake Interface C"};
    std::atomic<int> updateCalls{0};
    std::atomic<int> closeCalls{0};
    // When set, GetNumInterfaces answers through it instead of counting.
    std::function<GC_ERROR(uint32_t*)> numInterfacesOverride;
    bool updateThrowsBadAlloc = false;
};

class FakeHostSystem : public CDefaultSystem {
public:
    FakeHostSystem(IEnumerationInfoPtr info, std::shared_ptr<FakeHostBehaviour> behaviour)
        : CDefaultSystem(std::move(info)), m_behaviour(std::move(behaviour)) {}
    // The qualified call bypasses the override below, so destroying a system does not raise
    // closeCalls.
    ~FakeHostSystem() override { CDefaultSystem::Close(); }

    void CreatePortInfo() override {
        std::lock_guard lock(m_lock);
        m_portInfo = std::make_shared<CDefaultPortInfo>(
            CDefaultPortInfo::kBigEndian, kFakeSystemPortId, "TLSystem", "TLPort", "Fake Vendor",
            "Fake Model", "2.0.0.0", "GEV", "fake");
    }

    GC_ERROR UpdateInterfaceList(bool8_t* pbChanged, uint64_t) override {
        std::lock_guard lock(m_lock);
        if (!m_open) {
            return GC_ERR_NOT_INITIALIZED;
        }
        // Counted after the open check but before the optional throw: a refused call leaves the
        // counter alone, a throwing one is still counted.
        ++m_behaviour->updateCalls;
        if (m_behaviour->updateThrowsBadAlloc) {
            throw std::bad_alloc();
        }
        bool added = false;
        for (const auto& id : m_behaviour->interfaceIds) {
            // The |= operator does not short-circuit, so the remaining ids are still passed on
            // after one has been added.
            added |= AddOrUpdateInterface(
                std::make_shared<CDefaultInterfaceInfo>(id, "GEV", id + " display", 0));
        }
        if (pbChanged != nullptr) {
            *pbChanged = added ? 1 : 0;
        }
        // Runs after the loop so that the selector is adjusted against the updated list.
        ClampInterfaceSelector();
        return GC_ERR_SUCCESS;
    }

    GC_ERROR GetNumInterfaces(uint32_t* piNumIfaces) override {
        if (m_behaviour->numInterfacesOverride) {
            return m_behaviour->numInterfacesOverride(piNumIfaces);
        }
        return CDefaultSystem::GetNumInterfaces(piNumIfaces);
    }

    void Close() override {
        ++m_behaviour->closeCalls;
        CDefaultSystem::Close();
    }

protected:
    GC_ERROR OpenInterfaceImpl(size_t index, IF_HANDLE* phIface) override {
        // The index must have an info entry, because the result is dereferenced directly.
        auto iface =
            std::make_shared<StubInterface>(GetInterfaceInfoAt(index)->GetID(), GetHandle());
        // Opening comes before registration, so a failed open returns with no handle registered,
        // no list entry assigned and *phIface unwritten.
        const GC_ERROR r = iface->Open();
        if (r != GC_ERR_SUCCESS) {
            return r;
        }
        void* handle = RegisterInterfaceHandle(iface);
        iface->SetHandle(handle);
        AssignInterfaceListEntry(index, iface);
        *phIface = handle;
        return GC_ERR_SUCCESS;
    }

private:
    std::shared_ptr<FakeHostBehaviour> m_behaviour;
};

// Installs the fakes for the life of the object and restores the defaults afterwards.
class FakeHostInstallation {
public:
    FakeHostInstallation() : behaviour(std::make_shared<FakeHostBehaviour>()) {
        // Capturing this local copy instead of the member keeps the lambda free of the
        // installation's address. Systems that outlive the installation still share ownership of
        // the behaviour.
        auto b = behaviour;
        InstallSystemModuleFactory([b](IEnumerationInfoPtr info) {
            return std::make_shared<FakeHostSystem>(std::move(info), b);
        });
        InstallNodeMapUrlSource([](const char* moduleId, std::vector<uint8_t>& file,
                                   IEnumerationInfoPtr& url, uint64_t address) {
            // Other module ids get false, with file and url left untouched.
            if (std::string(moduleId) != kFakeSystemPortId) {
                return false;
            }
            file.assign(kFakeNodeMap.begin(), kFakeNodeMap.end());
            // The size comes from the filled buffer, 48 bytes for the current text, so the file
            // must be assigned first.
            url = MakeUrlInfo(std::make_unique<CDefaultUrlInfo>(
                "GenTLSystem.xml", address, file.size(), 1, 1, 0, 1, 0, false, kFakeNodeMapSha1));
            return true;
        });
    }
    ~FakeHostInstallation() {
        InstallSystemModuleFactory(nullptr);
        InstallNodeMapUrlSource(nullptr);
    }
    // A second copy would reset both hooks on destruction while the first was still in use.
    FakeHostInstallation(const FakeHostInstallation&) = delete;
    FakeHostInstallation& operator=(const FakeHostInstallation&) = delete;

    std::shared_ptr<FakeHostBehaviour> behaviour;
};

}  // namespace rg::gentl::testing
