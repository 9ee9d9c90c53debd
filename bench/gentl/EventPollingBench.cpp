// A consumer that polls EventGetData with a 1 ms timeout while no frame comes: each call should
// sleep for its millisecond in the kernel, not spin. "Time" is the wall time per call, "CPU"
// the calling thread's CPU time per call; the ratio shows how cheap an idle poll is.
// A second figure: one full delivery cycle (engine fills, EventGetData, DSQueueBuffer).

#include "tests/gentl/modules/FakeModules.h"
#include "GenTL.h"
#include "gentl/modules/ProducerSeams.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

struct Producer {
    TL_HANDLE tl = nullptr;
    IF_HANDLE iface = nullptr;
    DEV_HANDLE dev = nullptr;
    DS_HANDLE ds = nullptr;
    EVENT_HANDLE ev = nullptr;
    std::shared_ptr<fake::FakeStream> engine;
    std::vector<std::vector<uint8_t>> memory;
    std::vector<BUFFER_HANDLE> buffers;

    explicit Producer(size_t numBuffers) {
        fake::ResetScript();
        fake::TheScript().discoveries.push_back({"CAM1"});
        rg::gentl::InstallSystemModuleFactory([](rg::gentl::IEnumerationInfoPtr info) {
            return std::make_shared<fake::FakeSystem>(std::move(info));
        });
        GCInitLib();
        TLOpen(&tl);
        TLUpdateInterfaceList(tl, nullptr, 0);
        TLOpenInterface(tl, "IF0", &iface);
        IFUpdateDeviceList(iface, nullptr, 0);
        IFOpenDevice(iface, "CAM1", DEVICE_ACCESS_CONTROL, &dev);
        DevOpenDataStream(dev, "Stream0", &ds);
        engine = fake::StreamOf(ds);
        memory.assign(numBuffers, std::vector<uint8_t>(4096));
        for (auto& m : memory) {
            BUFFER_HANDLE h = nullptr;
            DSAnnounceBuffer(ds, m.data(), m.size(), nullptr, &h);
            DSQueueBuffer(ds, h);
            buffers.push_back(h);
        }
        GCRegisterEvent(ds, EVENT_NEW_BUFFER, &ev);
        DSStartAcquisition(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE);
    }
    ~Producer() {
        engine.reset();
        GCCloseLib();
        rg::gentl::InstallSystemModuleFactory({});
    }
    bool Ok() const { return ev != nullptr && engine != nullptr; }
};

void BM_EventGetDataIdlePoll1ms(benchmark::State& state) {
    Producer p(4);
    if (!p.Ok()) {
        state.SkipWithError("producer set-up failed");
        return;
    }
    int64_t timeouts = 0;
    for (auto _ : state) {
        EVENT_NEW_BUFFER_DATA data{};
        size_t size = sizeof data;
        timeouts += EventGetData(p.ev, &data, &size, 1) == GC_ERR_TIMEOUT;
    }
    state.counters["timeouts"] = static_cast<double>(timeouts);
}
BENCHMARK(BM_EventGetDataIdlePoll1ms)->Iterations(2000);

void BM_DeliveryCycle(benchmark::State& state) {
    Producer p(4);
    if (!p.Ok()) {
        state.SkipWithError("producer set-up failed");
        return;
    }
    const std::vector<uint8_t> frame(4096, 7);
    for (auto _ : state) {
        p.engine->Deliver(1, frame);
        EVENT_NEW_BUFFER_DATA data{};
        size_t size = sizeof data;
        if (EventGetData(p.ev, &data, &size, 1000) != GC_ERR_SUCCESS) {
            state.SkipWithError("no buffer delivered");
            break;
        }
        DSQueueBuffer(p.ds, data.BufferHandle);
    }
}
BENCHMARK(BM_DeliveryCycle);

}  // namespace

BENCHMARK_MAIN();
