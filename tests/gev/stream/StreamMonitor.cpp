// The read-only second host of the multicast test: opens the first camera it discovers with
// read-only access, receives with the camera's own stream configuration and prints
// "destination ADDRESS:PORT" and then "block ID" for each of FRAMES whole frames. A failed step
// prints "failed STEP RESULT: LAST ERROR TEXT" and ends with exit status 1.
//   gev_stream_monitor FRAMES
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "GenTL.h"
#include "GevFirstDevice.h"
#include "gev/StreamRegistersGEV.h"
#include "camsim_scene.h"

namespace reg = rg::gev::streamreg;

namespace {

int Fail(const char* what, GC_ERROR rc) {
    GC_ERROR code = GC_ERR_SUCCESS;
    char text[1024] = {};
    size_t size = sizeof text;
    GCGetLastError(&code, text, &size);
    std::printf("failed %s %d: %s\n", what, rc, text);
    std::fflush(stdout);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const int frames = std::atoi(argv[1]);
    gevtest::GevFirstDevice opened;
    GC_ERROR rc;
    if (const char* step = gevtest::OpenGevFirstDevice(DEVICE_ACCESS_READONLY, opened, rc))
        return Fail(step, rc);
    DEV_HANDLE dev = opened.dev;
    DS_HANDLE ds = opened.ds;
    size_t size = 0;
    // Room for stalls of a loaded machine, as the controlling host has (GevStreamFixture.h).
    for (const auto& [address, value] : {std::pair<uint64_t, uint32_t>{reg::kFrameRetention, 2000},
                                         {reg::kSocketBufferSize, 65536}}) {
        uint32_t v = value;
        size = sizeof v;
        if ((rc = GCWritePort(ds, address, &v, &size)) != GC_ERR_SUCCESS)
            return Fail("stream setting", rc);
    }
    camsim_scene scene;
    camsim_scene_default(&scene);
    const size_t frameSize = camsim_frame_size(&scene);
    EVENT_HANDLE event = nullptr;
    if (const char* step = gevtest::StartGevStream(ds, frameSize, 8, event, rc))
        return Fail(step, rc);
    char text[reg::kDestinationAddrLength + 1] = {};
    size = reg::kDestinationAddrLength;
    GCReadPort(ds, reg::kDestinationAddr, text, &size);
    uint32_t port = 0;
    size = sizeof port;
    GCReadPort(ds, reg::kDestinationPort, &port, &size);
    std::printf("destination %s:%u\n", text, port);
    std::vector<uint8_t> expected(frameSize);
    for (int got = 0; got < frames;) {
        EVENT_NEW_BUFFER_DATA data{};
        size = sizeof data;
        if ((rc = EventGetData(event, &data, &size, 20000)) != GC_ERR_SUCCESS)
            return Fail("EventGetData", rc);
        INFO_DATATYPE type = 0;
        bool8_t incomplete = 1;
        uint64_t block = 0;
        void* base = nullptr;
        size = sizeof incomplete;
        DSGetBufferInfo(ds, data.BufferHandle, BUFFER_INFO_IS_INCOMPLETE, &type, &incomplete,
                        &size);
        size = sizeof block;
        DSGetBufferInfo(ds, data.BufferHandle, BUFFER_INFO_FRAMEID, &type, &block, &size);
        size = sizeof base;
        DSGetBufferInfo(ds, data.BufferHandle, BUFFER_INFO_BASE, &type, &base, &size);
        if (!incomplete) {
            camsim_fill_frame(&scene, block, expected.data());
            if (std::memcmp(expected.data(), base, frameSize) != 0) {
                std::fprintf(stderr, "monitor: block %llu differs from the scene\n",
                             static_cast<unsigned long long>(block));
                return 1;
            }
            std::printf("block %llu\n", static_cast<unsigned long long>(block));
            ++got;
        }
        DSQueueBuffer(ds, data.BufferHandle);
    }
    std::fflush(stdout);
    if ((rc = DSStopAcquisition(ds, ACQ_STOP_FLAGS_DEFAULT)) != GC_ERR_SUCCESS)
        return Fail("stop", rc);
    DSClose(ds);
    DevClose(dev);
    GCCloseLib();
    return 0;
}
