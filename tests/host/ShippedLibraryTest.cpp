// rangegate.cti as a consumer loads it: dlopen of the built file, the host layer in place (one
// interface, its ID and display name), the system port's URL naming the embedded file with
// its address, size and SHA-1 (the digest of the bytes read through GCReadPort), no thread
// left behind by GCCloseLib and dlclose, and a second load cycle.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "GenTL.h"
#include "NetnsRig.h"
#include "Sha1Sum.h"
#include "ThreadCount.h"

namespace {

// The exports a consumer looks up by name.
struct Producer {
    // Null until Load succeeds in opening the file. The struct has no destructor, so LoadCycle
    // itself passes this handle to dlclose.
    void* lib = nullptr;
    // Each pointer takes its type from the declaration in GenTL.h, so a changed signature there
    // shows up at compile time. decltype does not evaluate its operand, so the test needs no
    // link-time symbol.
    decltype(&::GCInitLib) GCInitLib = nullptr;
    decltype(&::GCCloseLib) GCCloseLib = nullptr;
    decltype(&::TLOpen) TLOpen = nullptr;
    decltype(&::TLClose) TLClose = nullptr;
    decltype(&::TLUpdateInterfaceList) TLUpdateInterfaceList = nullptr;
    decltype(&::TLGetNumInterfaces) TLGetNumInterfaces = nullptr;
    decltype(&::TLGetInterfaceID) TLGetInterfaceID = nullptr;
    decltype(&::TLGetInterfaceInfo) TLGetInterfaceInfo = nullptr;
    decltype(&::TLOpenInterface) TLOpenInterface = nullptr;
    decltype(&::GCGetNumPortURLs) GCGetNumPortURLs = nullptr;
    decltype(&::GCGetPortURLInfo) GCGetPortURLInfo = nullptr;
    decltype(&::GCReadPort) GCReadPort = nullptr;

    // Stops at the first failure, so the dlerror() text that LoadCycle prints belongs to the open
    // or lookup that failed.
    bool Load() {
        // RTLD_NOW makes an unresolved symbol fail here rather than at a later call. RTLD_LOCAL
        // keeps the exports out of global lookup, hence the dlsym for each.
        lib = dlopen(RG_CTI, RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr) return false;
        auto get = [this](auto& fn, const char* name) {
            // fn is a reference, and decltype keeps that, so it is stripped to get the plain
            // pointer type for the cast.
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
            return fn != nullptr;
        };
        return get(GCInitLib, "GCInitLib") && get(GCCloseLib, "GCCloseLib") &&
               get(TLOpen, "TLOpen") && get(TLClose, "TLClose") &&
               get(TLUpdateInterfaceList, "TLUpdateInterfaceList") &&
               get(TLGetNumInterfaces, "TLGetNumInterfaces") &&
               get(TLGetInterfaceID, "TLGetInterfaceID") &&
               get(TLGetInterfaceInfo, "TLGetInterfaceInfo") &&
               get(TLOpenInterface, "TLOpenInterface") &&
               get(GCGetNumPortURLs, "GCGetNumPortURLs") &&
               get(GCGetPortURLInfo, "GCGetPortURLInfo") && get(GCReadPort, "GCReadPort");
    }
    // Uses EXPECT because gtest's ASSERT macros need a void function. The zeroed buffer yields an
    // empty string if a failing call writes nothing.
    std::string UrlText(TL_HANDLE tl, URL_INFO_CMD cmd) {
        char text[512] = {};
        size_t size = sizeof text;
        INFO_DATATYPE type = 0;
        EXPECT_EQ(GCGetPortURLInfo(tl, 0, cmd, &type, text, &size), GC_ERR_SUCCESS) << cmd;
        return text;
    }
    template <class T>
    T UrlValue(TL_HANDLE tl, URL_INFO_CMD cmd) {
        T v{};
        size_t size = sizeof v;
        INFO_DATATYPE type = 0;
        EXPECT_EQ(GCGetPortURLInfo(tl, 0, cmd, &type, &v, &size), GC_ERR_SUCCESS) << cmd;
        return v;
    }
};

// A failed ASSERT returns from this function only; the test's loop carries on.
void LoadCycle() {
    Producer p;
    ASSERT_TRUE(p.Load()) << dlerror();
    ASSERT_EQ(p.GCInitLib(), GC_ERR_SUCCESS);
    TL_HANDLE tl = nullptr;
    ASSERT_EQ(p.TLOpen(&tl), GC_ERR_SUCCESS);
    // A nonzero start value, so the 0 expected below must have been written by the call.
    uint32_t count = 7;
    ASSERT_EQ(p.TLGetNumInterfaces(tl, &count), GC_ERR_SUCCESS);
    EXPECT_EQ(count, 0u) << "before the first update";
    bool8_t changed = 0;
    ASSERT_EQ(p.TLUpdateInterfaceList(tl, &changed, 0), GC_ERR_SUCCESS);
    EXPECT_TRUE(changed);
    ASSERT_EQ(p.TLGetNumInterfaces(tl, &count), GC_ERR_SUCCESS);
    ASSERT_EQ(count, 1u);
    char id[256] = {};
    size_t size = sizeof id;
    ASSERT_EQ(p.TLGetInterfaceID(tl, 0, id, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(id, "Norvex vireo GenTL Interface Module");
    char name[256] = {};
    // The previous call may have changed size, which carries the capacity in and the length out.
    size = sizeof name;
    INFO_DATATYPE type = 0;
    ASSERT_EQ(p.TLGetInterfaceInfo(tl, id, INTERFACE_INFO_DISPLAYNAME, &type, name, &size),
              GC_ERR_SUCCESS);
    EXPECT_STREQ(name, "vireo");
    ASSERT_EQ(p.TLUpdateInterfaceList(tl, &changed, 0), GC_ERR_SUCCESS);
    EXPECT_FALSE(changed);

    uint32_t urls = 0;
    ASSERT_EQ(p.GCGetNumPortURLs(tl, &urls), GC_ERR_SUCCESS);
    ASSERT_EQ(urls, 1u);
    const auto fileSize = p.UrlValue<uint64_t>(tl, URL_INFO_FILE_SIZE);
    const auto address = p.UrlValue<uint64_t>(tl, URL_INFO_FILE_REGISTER_ADDRESS);
    const std::string sha1 = p.UrlText(tl, URL_INFO_FILE_SHA1_HASH);
    char sizeHex[32];
    std::snprintf(sizeHex, sizeof sizeHex, "%llx", static_cast<unsigned long long>(fileSize));
    EXPECT_EQ(p.UrlText(tl, URL_INFO_URL), std::string("local:///GenTLSystem.xml;944;") + sizeHex);
    EXPECT_EQ(address, 0x944u);
    std::vector<uint8_t> bytes(fileSize);
    size = bytes.size();
    ASSERT_EQ(p.GCReadPort(tl, address, bytes.data(), &size), GC_ERR_SUCCESS);
    // Catches a short read before the digest is compared.
    ASSERT_EQ(size, bytes.size());
    EXPECT_EQ(rgtest::Sha1Of(bytes.data(), bytes.size()), sha1);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 22), "<?xml version=\"1.0\" ?>");

    // A new opening of the system lists the interface anew.
    ASSERT_EQ(p.TLClose(tl), GC_ERR_SUCCESS);
    ASSERT_EQ(p.TLOpen(&tl), GC_ERR_SUCCESS);
    // changed was last false, so a true value has to come from this update.
    ASSERT_EQ(p.TLUpdateInterfaceList(tl, &changed, 0), GC_ERR_SUCCESS);
    EXPECT_TRUE(changed);

    // The interface starts the transport library's threads.
    IF_HANDLE iface = nullptr;
    // Uses the ID read before the system was closed and reopened, so the ID must stay valid across
    // openings.
    ASSERT_EQ(p.TLOpenInterface(tl, id, &iface), GC_ERR_SUCCESS);
    // The interface and system are still open here, so GCCloseLib alone has to end their threads
    // before dlclose can unmap the code they run.
    ASSERT_EQ(p.GCCloseLib(), GC_ERR_SUCCESS);
    EXPECT_EQ(dlclose(p.lib), 0);
}

TEST(ShippedLibrary, LoadsServesAndUnloadsTwice) {
    // The interface module must send nothing onto the machine's own network: the test runs in
    // a namespace of its own.
    RG_REQUIRE_NETNS();
    rgtest::NetnsRig rig;
    const std::string ns = rgtest::UniqueName("rg16s");
    ASSERT_TRUE(rig.AddNamespace(ns)) << rig.LastError();
    // Entered before the library loads, because a new thread inherits the network namespace of the
    // thread that creates it.
    rgtest::NetnsEnter inside(ns);
    ASSERT_TRUE(inside.Ok());

    // Counted after the rig is set up, so threads already present are part of the baseline for
    // both cycles.
    const int before = rgtest::ThreadCount();
    for (int cycle = 0; cycle < 2; ++cycle) {
        SCOPED_TRACE(cycle);
        LoadCycle();
        // Also runs after LoadCycle returned early; a mismatch may then only reflect the skipped
        // GCCloseLib.
        EXPECT_EQ(rgtest::ThreadCount(), before) << "threads left behind";
    }
}

}  // namespace
