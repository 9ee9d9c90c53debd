// No thread of the transport library may outlive it: once a consumer unloads the producer, a
// thread still running would run unmapped code. The library is loaded from a small shared
// object, runs its threads, and is unloaded.
#include "FakeGvcpDevice.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>

#include <chrono>
#include <thread>

using namespace std::chrono_literals;

namespace {

int TaskCount() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

using RunThreads = int (*)(const sockaddr_in*, void (*)(void*), void*);

void RefuseEveryCommand(void* device) {
    rgtest::FakeBehaviour denied;
    denied.accessDeniedAfter = 0;
    static_cast<rgtest::FakeGvcpDevice*>(device)->SetBehaviour(denied);
}

}  // namespace

TEST(TransportUnload, UnloadingTheLibraryLeavesNoThread) {
    rgtest::FakeGvcpDevice dev(rgtest::MakeAddress("127.0.0.1", 0));
    const int before = TaskCount();
    void* library = dlopen(RG_UNLOAD_PROBE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto run = reinterpret_cast<RunThreads>(dlsym(library, "RgProbeRunTransportThreads"));
    ASSERT_NE(run, nullptr) << dlerror();
    const sockaddr_in address = dev.Address();
    ASSERT_EQ(run(&address, RefuseEveryCommand, &dev), 0);
    EXPECT_GT(TaskCount(), before);  // the work pool keeps its thread while the library is loaded

    ASSERT_EQ(dlclose(library), 0);
    EXPECT_EQ(dlopen(RG_UNLOAD_PROBE, RTLD_NOW | RTLD_NOLOAD), nullptr) << "still loaded";
    // A joined thread leaves the task list a moment after the join returns.
    for (int i = 0; i < 200 && TaskCount() != before; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(TaskCount(), before);
}
