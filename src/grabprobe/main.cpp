// grabprobe: loads the producer, opens the first camera, applies the 3D operating mode and the
// three filter switches, grabs continuously and reports throughput, errors and lost frames every
// 10 seconds and at the end. Runs until CTRL-C (or SIGTERM or SIGHUP, which end the run the same
// way, with the camera closed, also while it is being opened), a grab timeout, a failed wait, 100
// grab errors or a report that cannot be written; the exit code says whether the run was clean.
#include <boost/program_options.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <iostream>
#include <iterator>
#include <string>

#include "FrameGapCounter.h"
#include "GrabStatistics.h"
#include "consumer/CVireoCamera.h"

namespace po = boost::program_options;
using namespace GenTLConsumerHelper;
using grabprobe::GrabStatistics;

namespace {

volatile std::sig_atomic_t lastSignal = 0;

extern "C" void OnSignal(int signal) {
    lastSignal = signal;
}

// SIGTERM, as sent by kill, a service manager or a session's end, and SIGHUP, as sent when the
// terminal closes, ask for the same end as CTRL-C: the report, and the camera released for the
// next run rather than held until its heartbeat time-out. A signal ignored at start stays
// ignored: nohup, or a script that starts grabprobe in the background (SIGINT), asks for a run
// that outlives the terminal or its CTRL-C.
void CatchEndSignals() {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction inherited {};
        if (::sigaction(signal, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN)
            continue;
        struct sigaction action {};
        action.sa_handler = OnSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(signal, &action, nullptr);
    }
}

constexpr int64_t kReportIntervalNs = 10'000'000'000LL;
constexpr uint32_t kBufferCount = 3;
constexpr uint32_t kGrabTimeoutMs = 5000;

// The camera's 3D operating modes, the default first.
constexpr const char* kOperatingModes[] = {"LongRangeHQ", "LongRange", "MidRange", "ShortRange"};

// Set once a write of the report to stdout has failed: nothing more is written there.
bool reportLost = false;

// Whether the report written so far reached stdout. A failed write (a full disk, a reader that
// has gone) is reported once on stderr and ends the run as CTRL-C does, so that the camera is
// stopped and closed rather than grabbed for a report nobody gets.
bool ReportWritten() {
    if (reportLost) return false;
    if (std::cout) return true;
    const int error = errno;
    reportLost = true;
    std::cerr << "Cannot write the report";
    if (error != 0) std::cerr << ": " << std::strerror(error);
    std::cerr << std::endl;
    return false;
}

struct TestStatistics {
    TestStatistics() {
        m_interval.Reset();
        m_total.Reset();
    }
    GrabStatistics m_interval;
    GrabStatistics m_total;
    bool m_timeout = false;
    uint32_t m_errorLimit = 100;
    grabprobe::FrameGapCounter m_frameIds;
};

// The time it was made, so that the lines of one report carry the same time.
struct Timestamp {
    std::time_t m_time = std::time(nullptr);
};

std::ostream& operator<<(std::ostream& os, Timestamp t) {
    std::tm local{};
    localtime_r(&t.m_time, &local);
    char text[64];
    std::strftime(text, sizeof text, "%F %T", &local);
    return os << text << ": ";
}

bool OnGrabResult(TestStatistics& s, const GrabResult& result) {
    if (result.m_status == GrabTimeout) {
        std::cerr << Timestamp{} << "Grab timeout!" << std::endl;
        s.m_timeout = true;
        return false;
    }
    if (result.m_status == GrabIncomplete) {
        std::cerr << Timestamp{} << "Grab error. " << std::endl;
        ++s.m_interval.m_errors;
        ++s.m_total.m_errors;
        s.m_frameIds.Forget(result.m_frameId);
    } else {
        ++s.m_interval.m_grabbed;
        ++s.m_total.m_grabbed;
        s.m_interval.m_bytes += result.m_filledSize;
        s.m_total.m_bytes += result.m_filledSize;
        if (const uint64_t missed = s.m_frameIds.Add(result.m_frameId)) {
            s.m_interval.m_missed += missed;
            s.m_total.m_missed += missed;
            std::cerr << Timestamp{} << " missed " << missed << "images" << std::endl;
        }
    }
    const int64_t now = grabprobe::NowNs();
    s.m_interval.m_last = now;
    if (now - s.m_interval.m_start > kReportIntervalNs) {
        const Timestamp time;
        std::cout << time;
        grabprobe::PrintStatistics(std::cout, s.m_interval) << '\n' << time;
        grabprobe::PrintMissed(std::cout, s.m_interval) << std::endl;
        s.m_interval.Reset();
        if (!ReportWritten()) return false;
    }
    return s.m_total.m_errors < s.m_errorLimit && lastSignal == 0;
}

// Closes the producer before main returns, on every path, so that its library is closed while
// its own static objects still exist.
struct ProducerSession {
    ~ProducerSession() { CVireoCamera::TerminateProducer(); }
};

int Run(const po::variables_map& vm) {
    TestStatistics stats;
    CVireoCamera camera;
    CVireoCamera::InitProducer();
    // A signal that comes while the camera is opened and set up (a second or more on a slow link)
    // ends the run before the grab, as one during the grab does: the report, the camera closed.
    if (lastSignal == 0) camera.Open();
    if (lastSignal == 0) {
        GenApi::INodeMap* map = camera.RemoteDeviceNodeMap;
        GenApi::CEnumerationPtr mode = map ? map->GetNode("OperatingMode") : nullptr;
        mode->FromString(vm["operating-mode"].as<std::string>().c_str(), true);
        GenApi::CBooleanPtr spatial = map ? map->GetNode("FilterSpatial") : nullptr;
        spatial->SetValue(vm["enable-spatial-filter"].as<bool>(), true);
        GenApi::CBooleanPtr temporal = map ? map->GetNode("FilterTemporal") : nullptr;
        temporal->SetValue(vm["enable-temporal-filter"].as<bool>(), true);
        GenApi::CBooleanPtr outliers = map ? map->GetNode("OutlierRemoval") : nullptr;
        outliers->SetValue(vm["enable-outlier-removal"].as<bool>(), true);
    }

    stats.m_interval.Reset();
    stats.m_total.Reset();
    if (lastSignal == 0) {
        std::cout << "End test by pressing CTRL-C" << std::endl;
        if (ReportWritten()) {
            camera.GrabContinuous(
                kBufferCount, kGrabTimeoutMs,
                [&stats](GrabResult r, std::vector<PartInfo>) { return OnGrabResult(stats, r); });
        }
    }

    stats.m_total.m_last = grabprobe::NowNs();
    if (!reportLost) {
        std::cout << std::string(50, '-') << std::endl;
        std::cout << "Test ran for ";
        grabprobe::PrintDuration(std::cout, stats.m_total.m_last - stats.m_total.m_start)
            << std::endl;
        grabprobe::PrintStatistics(std::cout, stats.m_total) << '\n';
        grabprobe::PrintMissed(std::cout, stats.m_total) << std::endl;
        ReportWritten();
    }
    if (camera.IsOpen()) camera.Close();
    const bool clean = !reportLost && !stats.m_timeout && stats.m_total.m_errors == 0 &&
                       stats.m_total.m_bytes != 0;
    return clean ? 0 : 1;
}

// The help of --operating-mode, listing the modes.
std::string OperatingModeHelp() {
    std::string help = "The 3D operating mode. Allowed values:\n";
    for (const char* mode : kOperatingModes)
        help += std::string(mode) + (mode == kOperatingModes[0] ? " [default]\n" : "\n");
    return help;
}

// Refuses a mode the camera does not have before the camera is opened, naming the valid ones.
void CheckOperatingMode(const std::string& mode) {
    if (std::find(std::begin(kOperatingModes), std::end(kOperatingModes), mode) !=
        std::end(kOperatingModes))
        return;
    std::string valid;
    for (const char* m : kOperatingModes)
        valid += (valid.empty() ? "" : ", ") + std::string(m);
    throw po::error("the argument ('" + mode +
                    "') for option '--operating-mode' is invalid. Valid values: " + valid);
}

}  // namespace

int main(int argc, char** argv) {
    // From the start, so that a signal during the open, too, ends the run with the camera closed.
    CatchEndSignals();
    po::options_description options("Options", 80, 40);
    const std::string modeHelp = OperatingModeHelp();
    options.add_options()("help,h", "print help")(
        "operating-mode,m",
        po::value<std::string>()->default_value(kOperatingModes[0])->notifier(CheckOperatingMode),
        modeHelp.c_str())("enable-temporal-filter", po::value<bool>()->default_value(true),
                          "0: temporal filter disabled, 1: enabled (default)")(
        "enable-spatial-filter", po::value<bool>()->default_value(true),
        "0: spatial filter disabled, 1: enabled (default)")(
        "enable-outlier-removal", po::value<bool>()->default_value(true),
        "0: outlier removal disabled, 1: enabled (default)");
    po::variables_map vm;
    try {
        // No positional arguments: a stray word is refused like an unknown option.
        po::store(po::command_line_parser(argc, argv)
                      .options(options)
                      .positional(po::positional_options_description())
                      .run(),
                  vm);
        po::notify(vm);
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        std::cout << options << std::endl;
        return 1;
    }
    if (vm.count("help")) {
        std::cout << options << std::endl;
        return 1;
    }
    // With stdout closed, a descriptor the producer opens could take its number and receive the
    // report; there is nowhere to write it, so the camera is not opened.
    if (::fcntl(STDOUT_FILENO, F_GETFD) < 0) {
        std::cerr << "Cannot write the report: standard output is closed" << std::endl;
        return 1;
    }
    // A reader that has gone (`grabprobe | head`) is a failed write to end the run on, not a
    // signal that kills the program with the camera still controlled.
    std::signal(SIGPIPE, SIG_IGN);
    ProducerSession session;
    try {
        return Run(vm);
    } catch (const GenICam::GenericException& e) {
        std::cerr << "Exception occurred: " << e.what() << std::endl;
    } catch (const std::exception& e) {
        std::cerr << "Exception occurred: " << e.what() << std::endl;
    }
    return 1;
}
