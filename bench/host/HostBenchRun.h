#pragma once
// What the runs of the end-to-end benchmarks with one camera share: the simulated camera at a
// set rate in the namespace rig, logging the frames it sends; its device and stream opened
// through the producer; the consumer raised above the camera; the load average, percentiles and
// the medians of the runs' figures.

#include <pthread.h>
#include <sched.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench/BenchFigures.h"
#include "CamsimRig.h"
#include "CtiConsumer.h"
#include "GenTL.h"

namespace rgbench {

// SCHED_FIFO priorities: the camera below the producer's threads and the consumer. The camera is
// hardware of its own on a real rig: at a real-time priority, other work on the machine does
// not hold its pace back.
inline constexpr const char* kCameraPriority = "5";
inline constexpr int kConsumerPriority = 8;

// The system's load average over the last minute.
inline double LoadAverage() {
    double load = 0;
    std::ifstream("/proc/loadavg") >> load;
    return load;
}

inline double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

inline double MedianOf(const std::vector<Figures>& runs, const char* key) {
    std::vector<double> x;
    for (const Figures& f : runs)
        x.push_back(f.at(key));
    return Percentile(x, 0.5);
}

// camsim in camera 0's namespace at `rate` frames/s, its other options `more`, writing a line
// per frame sent: its block id and the monotonic time its last packet left.
class LoggingCamera {
public:
    LoggingCamera(grabbertest::CamsimRig& rig, double rate, std::vector<std::string> more) {
        if (mkdtemp(m_dir) == nullptr) return;
        m_log = std::string(m_dir) + "/sent";
        char text[32];
        std::snprintf(text, sizeof text, "%g", rate);
        std::vector<std::string> args = {"chrt",         "--fifo", kCameraPriority, RG_CAMSIM,
                                         "--frame-rate", text,     "--send-log",    m_log};
        args.insert(args.end(), more.begin(), more.end());
        rig.StartInCamera(0, args);
    }
    ~LoggingCamera() {
        if (m_log.empty()) return;
        std::remove(m_log.c_str());
        rmdir(m_dir);
    }
    LoggingCamera(const LoggingCamera&) = delete;
    LoggingCamera& operator=(const LoggingCamera&) = delete;
    bool Ok() const { return !m_log.empty(); }

    // Seconds on the monotonic clock by block id. Block ids are 16-bit here and start at 1: a
    // run shorter than 65535 frames never wraps.
    std::map<uint64_t, double> Sent() const {
        std::map<uint64_t, double> sent;
        std::ifstream in(m_log);
        unsigned long long block = 0, ns = 0;
        while (in >> block >> ns)
            sent[block] = double(ns) * 1e-9;
        return sent;
    }

private:
    char m_dir[40] = "/tmp/rg_host_bench.XXXXXX";
    std::string m_log;
};

// The first listed camera opened for control, its port and its first stream, with the
// stream's payload size.
struct OpenCamera {
    DEV_HANDLE dev = nullptr;
    PORT_HANDLE port = nullptr;
    DS_HANDLE ds = nullptr;
    size_t payload = 0;

    bool Open(CtiConsumer& gentl, const char* program) {
        char id[256] = {};
        size_t size = sizeof id;
        INFO_DATATYPE type = 0;
        if (gentl.IFGetDeviceID(gentl.iface, 0, id, &size) ||
            gentl.IFOpenDevice(gentl.iface, id, DEVICE_ACCESS_CONTROL, &dev) ||
            gentl.DevGetPort(dev, &port) || gentl.DevOpenDataStream(dev, "Stream0", &ds)) {
            std::fprintf(stderr, "%s: camera not opened\n", program);
            return false;
        }
        size = sizeof payload;
        if (gentl.DSGetInfo(ds, STREAM_INFO_PAYLOAD_SIZE, &type, &payload, &size)) {
            std::fprintf(stderr, "%s: no payload size\n", program);
            return false;
        }
        return true;
    }
    // The camera's AcquisitionStart, once the stream's acquisition has started.
    void StartCamera(CtiConsumer& gentl) {
        uint32_t one = 1;
        size_t size = 4;
        (void)gentl.GCWritePort(port, 0x01000100, &one, &size);
    }
    // The stream's underruns; then its acquisition stops and the producer closes.
    uint64_t StopAndClose(CtiConsumer& gentl) {
        uint64_t underruns = 0;
        size_t size = sizeof underruns;
        INFO_DATATYPE type = 0;
        (void)gentl.DSGetInfo(ds, STREAM_INFO_NUM_UNDERRUN, &type, &underruns, &size);
        (void)gentl.DSStopAcquisition(ds, ACQ_STOP_FLAGS_DEFAULT);
        gentl.Close();
        return underruns;
    }
};

// Raises the calling thread (the consumer) above the camera; says so when it cannot.
inline void RaiseConsumer(const char* program) {
    sched_param priority{};
    priority.sched_priority = kConsumerPriority;
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority) != 0)
        std::fprintf(stderr, "%s: the consumer runs at the normal priority\n", program);
}

}  // namespace rgbench
