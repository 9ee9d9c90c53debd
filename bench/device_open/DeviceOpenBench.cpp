// What a consumer waits when it opens a camera through rangegate.cti, builds of the producer
// side by side, taking turns, with the simulated camera in the namespace rig:
//
//   device_open_bench [--cti PATH]... [--opens N] [--grabs N] [--rounds R] [--discovery-ms MS]
//                                                                    (root: namespace rig)
//
//   open   DevOpen (IFOpenDevice for control) and DevClose of the camera, N times over on an
//          open interface, nothing done between them.
//   grab   a consumer that opens the camera and grabs, N times over, timed from TLOpen to the
//          first frame: TLOpen, the interface, discovery (each update of the device list waits
//          MS, 200 by default), DevOpen, the camera's description read through the port's
//          first URL (one GCReadPort, as a consumer reads it to build its node map), the stream
//          opened with 4 producer-allocated buffers, started, AcquisitionStart written, one
//          frame; then the close of all of it. The phases are printed beside the whole. The
//          consumer's node map is not built: it costs the same whichever producer answers.
//
// The camera logs every READMEM it receives (camsim --read-log): the reads of its description
// (the range the port's URL names) are counted in commands and bytes during each DevOpen, and
// during the consumer's own read of it, so that a producer that reads the file at open shows it.
// The first open and the first grab of each run are not timed: they meet code and pages the
// process never touched, in every build alike. The camera runs at 100 frames/s, 640 x 480.
//
// Each --cti runs in a process of its own, R rounds over (A, B, A, B, ...), so that the builds
// meet the same load. The summary gives each build's median and quartiles over every
// timed open and grab of its runs, and the first build's over the second's both as the ratio of
// the medians and as the median of each round's ratio; then the size of each file (on disk and
// what its loadable segments take in memory). The load average stands beside the figures.

#include <elf.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench/BenchClock.h"
#include "bench/BenchFigures.h"
#include "bench/BenchTurns.h"
#include "bench/host/HostBenchRun.h"
#include "CamsimRig.h"
#include "GenTL.h"
#include "NetnsRig.h"

namespace {

using rgbench::Figures;
using rgbench::Now;
using rgbench::Percentile;

constexpr const char* kProgram = "device_open_bench";
constexpr const char* kFiguresTag = "device_open_bench figures:";
constexpr uint64_t kAcquisitionStart = 0x01000100;
constexpr uint64_t kAcquisitionStop = 0x01000108;
constexpr int kGrabBuffers = 4;

struct Options {
    std::vector<std::string> ctis;
    int opens = 15, grabs = 7, rounds = 1, discoveryMs = 200;
};

int64_t MonotonicNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

// A stretch of time on the clock of the camera's read log.
struct Window {
    int64_t from = 0, to = 0;
};

// Where the port's first URL puts the description: "local:NAME;ADDRESS;LENGTH" in hexadecimal.
struct Described {
    uint64_t address = 0, length = 0;
};

bool ReadUrl(rgbench::CtiConsumer& gentl, PORT_HANDLE port, Described& d) {
    char url[1024] = {};
    size_t size = sizeof url - 1;
    INFO_DATATYPE type = 0;
    if (gentl.GCGetPortURLInfo(port, 0, URL_INFO_URL, &type, url, &size)) return false;
    std::string text(url);
    text = text.substr(0, text.find('?'));
    const size_t lengthAt = text.rfind(';');
    if (lengthAt == std::string::npos || lengthAt == 0) return false;
    const size_t addressAt = text.rfind(';', lengthAt - 1);
    if (addressAt == std::string::npos) return false;
    d.address = std::strtoull(text.c_str() + addressAt + 1, nullptr, 16);
    d.length = std::strtoull(text.c_str() + lengthAt + 1, nullptr, 16);
    return d.length > 0 && d.length <= 64u << 20;
}

// The description read whole through the port, as a consumer reads it; false when it is not.
bool ReadDescription(rgbench::CtiConsumer& gentl, PORT_HANDLE port) {
    Described d;
    if (!ReadUrl(gentl, port, d)) return false;
    std::vector<char> file(d.length);
    size_t size = file.size();
    return gentl.GCReadPort(port, d.address, file.data(), &size) == GC_ERR_SUCCESS &&
           size == file.size();
}

// READMEM commands of the camera's read log that touch the description within `w`, and the
// bytes of the description they asked for.
struct Reads {
    double commands = 0, bytes = 0;
};

struct ReadLog {
    struct Line {
        int64_t ns;
        uint64_t address, count;
    };
    std::vector<Line> lines;

    explicit ReadLog(const std::string& path) {
        std::ifstream in(path);
        long long ns = 0;
        unsigned long long address = 0, count = 0;
        while (in >> ns >> address >> count)
            lines.push_back({ns, address, count});
    }
    Reads Of(const Described& d, const Window& w) const {
        Reads r;
        for (const Line& l : lines) {
            const uint64_t from = std::max(l.address, d.address);
            const uint64_t to = std::min(l.address + l.count, d.address + d.length);
            if (l.ns < w.from || l.ns > w.to || from >= to) continue;
            ++r.commands;
            r.bytes += double(to - from);
        }
        return r;
    }
};

// What each timed grab took, in ms, phase by phase.
struct Grab {
    double whole = 0, discovery = 0, open = 0, description = 0, stream = 0, close = 0;
    Window devOpen, descriptionRead, streamToFirst;
};

// One consumer's open and grab, from TLOpen; false when a step fails.
bool OpenAndGrab(rgbench::CtiConsumer& gentl, int discoveryMs, Grab& g) {
    const double t0 = Now();
    if (gentl.Discover(1, kProgram, uint64_t(discoveryMs)) < 1) return false;
    const double found = Now();
    char id[256] = {};
    size_t size = sizeof id;
    DEV_HANDLE dev = nullptr;
    PORT_HANDLE port = nullptr;
    if (gentl.IFGetDeviceID(gentl.iface, 0, id, &size)) return false;
    g.devOpen.from = MonotonicNs();
    if (gentl.IFOpenDevice(gentl.iface, id, DEVICE_ACCESS_CONTROL, &dev)) return false;
    g.devOpen.to = MonotonicNs();
    const double opened = Now();
    g.descriptionRead.from = MonotonicNs();
    if (gentl.DevGetPort(dev, &port) || !ReadDescription(gentl, port)) return false;
    g.descriptionRead.to = MonotonicNs();
    g.streamToFirst.from = g.descriptionRead.to;
    const double described = Now();

    DS_HANDLE ds = nullptr;
    EVENT_HANDLE event = nullptr;
    INFO_DATATYPE type = 0;
    size_t payload = 0;
    size = sizeof payload;
    if (gentl.DevOpenDataStream(dev, "Stream0", &ds) ||
        gentl.DSGetInfo(ds, STREAM_INFO_PAYLOAD_SIZE, &type, &payload, &size))
        return false;
    for (int i = 0; i < kGrabBuffers; ++i) {
        BUFFER_HANDLE h = nullptr;
        if (gentl.DSAllocAndAnnounceBuffer(ds, payload, nullptr, &h) || gentl.DSQueueBuffer(ds, h))
            return false;
    }
    uint32_t one = 1;
    size = sizeof one;
    EVENT_NEW_BUFFER_DATA data{};
    size_t dataSize = sizeof data;
    if (gentl.GCRegisterEvent(ds, EVENT_NEW_BUFFER, &event) ||
        gentl.DSStartAcquisition(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE) ||
        gentl.GCWritePort(port, kAcquisitionStart, &one, &size) ||
        gentl.EventGetData(event, &data, &dataSize, 10000))
        return false;
    g.streamToFirst.to = MonotonicNs();
    const double first = Now();

    size = sizeof one;
    if (gentl.GCWritePort(port, kAcquisitionStop, &one, &size) ||
        gentl.DSStopAcquisition(ds, ACQ_STOP_FLAGS_DEFAULT) ||
        gentl.DSFlushQueue(ds, ACQ_QUEUE_ALL_DISCARD) || gentl.DSClose(ds) || gentl.DevClose(dev) ||
        !gentl.CloseSystem())
        return false;
    const double closed = Now();
    g.whole = (first - t0) * 1e3;
    g.discovery = (found - t0) * 1e3;
    g.open = (opened - found) * 1e3;
    g.description = (described - opened) * 1e3;
    g.stream = (first - described) * 1e3;
    g.close = (closed - first) * 1e3;
    return true;
}

// Median and the quartiles around it, "M [Q1-Q3]": the interquartile range, and on a busy
// machine where times fall into two groups, both groups.
std::string Spread(const std::vector<double>& v) {
    char t[64];
    std::snprintf(t, sizeof t, "%.2f [%.2f-%.2f]", Percentile(v, 0.5), Percentile(v, 0.25),
                  Percentile(v, 0.75));
    return t;
}

int RunOne(const Options& o) {
    const std::string why = rgtest::NetnsRig::Unavailable();
    if (!why.empty()) {
        std::fprintf(stderr, "%s: no namespace rig: %s\n", kProgram, why.c_str());
        return 1;
    }
    grabbertest::CamsimRig rig("rg20o", "10.20.97.0/24", 1);
    if (!rig.Ok()) return 1;
    char logDir[] = "/tmp/device_open_bench.XXXXXX";
    if (mkdtemp(logDir) == nullptr) return 1;
    const std::string readLog = std::string(logDir) + "/reads";
    rig.StartInCamera(0, {RG_CAMSIM, "--frame-rate", "100", "--width", "640", "--height", "480",
                          "--read-log", readLog});
    rgtest::NetnsEnter inHost(rig.Host());
    if (!inHost.Ok()) return 1;
    rgbench::CtiConsumer gentl;
    if (!gentl.Load(o.ctis.front().c_str(), kProgram) || gentl.OpenAndDiscover(1, kProgram) < 1)
        return 1;
    const double loadAtStart = rgbench::LoadAverage();

    // open
    char id[256] = {};
    size_t size = sizeof id;
    if (gentl.IFGetDeviceID(gentl.iface, 0, id, &size)) return 1;
    Described described;
    std::vector<double> openMs, closeMs;
    std::vector<Window> openWindows;
    for (int c = 0; c <= o.opens; ++c) {
        DEV_HANDLE dev = nullptr;
        const Window w{MonotonicNs(), 0};
        const double t = Now();
        if (gentl.IFOpenDevice(gentl.iface, id, DEVICE_ACCESS_CONTROL, &dev)) {
            std::fprintf(stderr, "%s: open %d failed\n", kProgram, c);
            return 1;
        }
        const double opened = Now();
        const int64_t openedNs = MonotonicNs();
        PORT_HANDLE port = nullptr;
        if (c == 0 && (gentl.DevGetPort(dev, &port) || !ReadUrl(gentl, port, described))) {
            std::fprintf(stderr, "%s: the camera's description URL is not read\n", kProgram);
            return 1;
        }
        const double t2 = Now();
        if (gentl.DevClose(dev)) {
            std::fprintf(stderr, "%s: close %d failed\n", kProgram, c);
            return 1;
        }
        if (c == 0) continue;
        closeMs.push_back((Now() - t2) * 1e3);
        openMs.push_back((opened - t) * 1e3);
        openWindows.push_back({w.from, openedNs});
    }
    if (!gentl.CloseSystem()) return 1;

    // grab
    std::vector<Grab> grabs;
    for (int c = 0; c <= o.grabs; ++c) {
        Grab g;
        if (!OpenAndGrab(gentl, o.discoveryMs, g)) {
            std::fprintf(stderr, "%s: grab %d failed\n", kProgram, c);
            return 1;
        }
        if (c > 0) grabs.push_back(g);
    }
    const double load = (loadAtStart + rgbench::LoadAverage()) / 2;
    gentl.Close();

    const ReadLog reads(readLog);
    std::remove(readLog.c_str());
    ::rmdir(logDir);
    std::vector<double> openReads, openBytes, consumerReads, consumerBytes, grabOpenReads,
        streamReads;
    for (const Window& w : openWindows) {
        const Reads r = reads.Of(described, w);
        openReads.push_back(r.commands);
        openBytes.push_back(r.bytes);
    }
    std::vector<double> whole, discovery, open, description, stream, close;
    for (const Grab& g : grabs) {
        const Reads r = reads.Of(described, g.descriptionRead);
        consumerReads.push_back(r.commands);
        consumerBytes.push_back(r.bytes);
        grabOpenReads.push_back(reads.Of(described, g.devOpen).commands);
        streamReads.push_back(reads.Of(described, g.streamToFirst).commands);
        whole.push_back(g.whole);
        discovery.push_back(g.discovery);
        open.push_back(g.open);
        description.push_back(g.description);
        stream.push_back(g.stream);
        close.push_back(g.close);
    }
    const auto median = [](const std::vector<double>& v) { return Percentile(v, 0.5); };
    std::printf(
        "%s %s: DevOpen %s ms, DevClose %s ms; each DevOpen read %.0f commands, %.1f KB of the "
        "%.1f KB description; TLOpen to first frame %s ms (discovery %.1f, DevOpen %.1f, "
        "description read through the port %.1f in %.0f commands, stream to first frame %.1f "
        "with %.0f reads of the description; closing all %.1f); load average %.2f\n",
        kProgram, o.ctis.front().c_str(), Spread(openMs).c_str(), Spread(closeMs).c_str(),
        median(openReads), median(openBytes) / 1e3, double(described.length) / 1e3,
        Spread(whole).c_str(), median(discovery), median(open), median(description),
        median(consumerReads), median(stream), median(streamReads), median(close), load);

    std::string figures;
    auto add = [&](const std::string& key, double value) {
        char t[96];
        std::snprintf(t, sizeof t, " %s=%.4f", key.c_str(), value);
        figures += t;
    };
    auto samples = [&](const char* key, const std::vector<double>& v) {
        add(key, median(v));
        for (size_t i = 0; i < v.size(); ++i)
            add(std::string(key) + "." + std::to_string(i), v[i]);
    };
    samples("open", openMs);
    samples("close", closeMs);
    samples("grab", whole);
    add("discovery", median(discovery));
    add("grab_open", median(open));
    add("description", median(description));
    add("stream", median(stream));
    add("grab_close", median(close));
    add("open_reads", median(openReads));
    add("open_bytes", median(openBytes));
    add("grab_open_reads", median(grabOpenReads));
    add("consumer_reads", median(consumerReads));
    add("consumer_bytes", median(consumerBytes));
    add("stream_reads", median(streamReads));
    add("description_bytes", double(described.length));
    add("load", load);
    std::printf("%s%s\n", kFiguresTag, figures.c_str());
    return 0;
}

// Every sample "KEY.N" of every run, pooled.
std::vector<double> Pooled(const std::vector<Figures>& runs, const std::string& key) {
    std::vector<double> v;
    for (const Figures& f : runs)
        for (const auto& [k, value] : f)
            if (k.size() > key.size() + 1 && k.compare(0, key.size() + 1, key + ".") == 0)
                v.push_back(value);
    return v;
}

// The file's size on disk and the bytes its loadable segments take in memory (0 when it is not
// a 64-bit ELF file), in MB.
std::pair<double, double> FileSizes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(0, std::ios::end);
    const double onDisk = double(in.tellg()) / 1e6;
    in.seekg(0);
    Elf64_Ehdr header{};
    if (!in.read(reinterpret_cast<char*>(&header), sizeof header) ||
        std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64)
        return {onDisk, 0};
    double loaded = 0;
    for (int i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment{};
        in.seekg(std::streamoff(header.e_phoff + uint64_t(i) * header.e_phentsize));
        if (!in.read(reinterpret_cast<char*>(&segment), sizeof segment)) return {onDisk, 0};
        if (segment.p_type == PT_LOAD) loaded += double(segment.p_memsz);
    }
    return {onDisk, loaded / 1e6};
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    rgbench::TurnCommandLine line;
    if (!line.Parse(
            argc, argv,
            {{"--opens", &o.opens}, {"--grabs", &o.grabs}, {"--discovery-ms", &o.discoveryMs}})) {
        std::fprintf(stderr,
                     "usage: device_open_bench [--cti PATH]... [--opens N] [--grabs N] "
                     "[--rounds R] [--discovery-ms MS]\n");
        return 2;
    }
    o.ctis = line.ctis;
    o.rounds = line.rounds;
    if (o.ctis.empty()) o.ctis.push_back(RG_CTI);
    if (o.opens < 1 || o.grabs < 1 || o.rounds < 1 || o.discoveryMs < 1) {
        std::fprintf(stderr, "%s: bad opens, grabs, rounds or discovery time\n", kProgram);
        return 2;
    }
    if (line.one) return RunOne(o);

    rgbench::TurnResults turns =
        rgbench::RunInTurns(argv[0], o.ctis, o.rounds, line.passedOn, kFiguresTag);
    auto& runs = turns.runs;
    std::printf(
        "\n%s summary: %d opens and %d grabs a run, %d round(s), builds taking turns; median "
        "[interquartile range] over every timed one, ms; a grab is TLOpen to the first frame, "
        "discovery waiting %d ms; description reads: READMEM commands (KB) of the camera's "
        "description file the camera received in a DevOpen, in the consumer's read of it, and "
        "from then to the first frame\n",
        kProgram, o.opens, o.grabs, o.rounds, o.discoveryMs);
    std::printf("%-44s %17s %17s %23s %6s %5s %5s %6s %10s %10s %5s %5s\n", "producer", "DevOpen",
                "DevClose", "TLOpen->first", "disc", "open", "descr", "stream", "reads/open",
                "reads/cons", "/strm", "load");
    for (const std::string& cti : o.ctis) {
        const auto& v = runs[cti];
        if (v.empty()) {
            std::printf("%-44s no figures\n", cti.c_str());
            continue;
        }
        auto m = [&](const char* key) { return rgbench::MedianOf(v, key); };
        char openReads[32], consumerReads[32];
        std::snprintf(openReads, sizeof openReads, "%.0f (%.1f)", m("open_reads"),
                      m("open_bytes") / 1e3);
        std::snprintf(consumerReads, sizeof consumerReads, "%.0f (%.1f)", m("consumer_reads"),
                      m("consumer_bytes") / 1e3);
        std::printf("%-44s %17s %17s %23s %6.1f %5.1f %5.1f %6.1f %10s %10s %5.0f %5.2f\n",
                    cti.c_str(), Spread(Pooled(v, "open")).c_str(),
                    Spread(Pooled(v, "close")).c_str(), Spread(Pooled(v, "grab")).c_str(),
                    m("discovery"), m("grab_open"), m("description"), m("stream"), openReads,
                    consumerReads, m("stream_reads"), m("load"));
    }
    for (const std::string& cti : o.ctis) {
        const auto [onDisk, loaded] = FileSizes(cti);
        std::printf("%-44s file %.2f MB, loadable segments %.2f MB\n", cti.c_str(), onDisk, loaded);
    }
    if (o.ctis.size() >= 2 && !runs[o.ctis[0]].empty() && !runs[o.ctis[1]].empty()) {
        const auto& a = runs[o.ctis[0]];
        const auto& b = runs[o.ctis[1]];
        auto ratio = [&](const char* key) {
            const double d = Percentile(Pooled(b, key), 0.5);
            char t[64];
            std::snprintf(t, sizeof t, "%.2f x (%.2f)",
                          d > 0 ? Percentile(Pooled(a, key), 0.5) / d : 0.0,
                          rgbench::PairedRatio(a, b, key));
            return std::string(t);
        };
        const auto [aDisk, aLoaded] = FileSizes(o.ctis[0]);
        const auto [bDisk, bLoaded] = FileSizes(o.ctis[1]);
        std::printf("first / second, the ratio of the medians (the median of each round's):\n");
        std::printf("  DevOpen %s, DevClose %s, TLOpen to first frame %s;\n", ratio("open").c_str(),
                    ratio("close").c_str(), ratio("grab").c_str());
        std::printf("  file %.2f x, loadable segments %.2f x\n", bDisk > 0 ? aDisk / bDisk : 0.0,
                    bLoaded > 0 ? aLoaded / bLoaded : 0.0);
    }
    return turns.failed ? 1 : 0;
}
