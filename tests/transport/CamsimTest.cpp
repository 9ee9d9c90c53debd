// The transport against the simulated camera, each in a network namespace of its own: the two
// independent readings of the protocol have to agree.
#include "transport/gvcp/ControlChannel.h"
#include "transport/gvcp/Enumerator.h"
#include "transport/gvcp/GvcpPackets.h"
#include "platform/ManualResetEvent.h"
#include "transport/gvcp/MessageListener.h"
#include "DiscoveryRecorder.h"
#include "NetnsRig.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

using rgtest::NetnsEnter;
using rgtest::NetnsRig;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// camsim running inside a namespace, its stdin a pipe for control commands.
class Camsim {
public:
    Camsim(const std::string& ns, std::vector<std::string> args) {
        int fds[2];
        if (pipe(fds) != 0) return;
        std::vector<std::string> argv = {"ip", "netns", "exec", ns, RG_CAMSIM};
        argv.insert(argv.end(), args.begin(), args.end());
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);  // no camera outlives a crashed test
            dup2(fds[0], 0);
            close(fds[0]);
            close(fds[1]);
            std::vector<char*> a;
            for (auto& s : argv)
                a.push_back(s.data());
            a.push_back(nullptr);
            execvp("ip", a.data());
            _exit(127);
        }
        close(fds[0]);
        stdin_ = fds[1];
    }
    ~Camsim() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status;
            waitpid(pid_, &status, 0);
        }
        if (stdin_ >= 0) close(stdin_);
    }
    void Command(const std::string& line) {
        const std::string l = line + "\n";
        ssize_t ignored = write(stdin_, l.data(), l.size());
        (void)ignored;
    }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
};

using Found = rgtest::FoundDevice;
using Recorder = rgtest::DiscoveryRecorder;

struct Subscriber : Lx::ControlChannel::SurpriseRemovalCallback {
    std::atomic<int> calls{0};
    void OnSurpriseRemoval() override { ++calls; }
};

// Discovery until the camera answers (it needs a moment to start).
std::vector<Found> DiscoverIn(const std::string& ns, int tries = 30) {
    NetnsEnter in(ns);
    for (int i = 0; i < tries; ++i) {
        Recorder r;
        (void)Lx::Enumerator::Enumerate(&r, 200, 0, nullptr);  // a failed round finds nothing
        if (!r.found.empty()) return r.found;
    }
    return {};
}

// A host namespace and a camera namespace joined by one link (10.50.<subnet>.1 and .2), with
// camsim started in the camera's and found by discovery from the host's.
struct CamsimRig {
    NetnsRig rig;
    std::unique_ptr<Camsim> cam;
    std::vector<Found> found;
    std::string host;

    bool Up(const std::string& name, int subnet, std::vector<std::string> args) {
        host = rgtest::UniqueName(name + "h");
        const std::string camera = rgtest::UniqueName(name + "c");
        const std::string net = "10.50." + std::to_string(subnet) + ".";
        if (!rig.AddNamespace(host) || !rig.AddNamespace(camera) ||
            !rig.Link(host, "v1", net + "1/24", camera, "c1", net + "2/24")) {
            return false;
        }
        cam = std::make_unique<Camsim>(camera, std::move(args));
        found = DiscoverIn(host);
        return found.size() == 1;
    }
};

}  // namespace

TEST(Camsim, DiscoveryRegistersMemoryHeartbeatAndPulledCable) {
    RG_REQUIRE_NETNS();
    CamsimRig r;
    ASSERT_TRUE(r.Up("rg5k1", 41, {"--serial", "CS5K1", "--heartbeat-timeout", "3000"}));
    const auto& found = r.found;
    Camsim& cam = *r.cam;
    EXPECT_EQ(found[0].local, "10.50.41.1");
    EXPECT_EQ(found[0].model, "vireo-3d-640");
    EXPECT_EQ(found[0].serial, "CS5K1");
    EXPECT_EQ(found[0].ip, 0x0A322902u);  // 10.50.41.2, in host order

    NetnsEnter in(r.host);
    Lx::ControlChannel* channel = nullptr;
    ASSERT_EQ(Lx::ControlChannel::Create(found[0].sender, 1, 1500, &channel), LX_OK);
    Subscriber sub;
    ASSERT_EQ(channel->AddSurpriseRemovalCallback(&sub), LX_OK);

    // Batched reads of the bootstrap block agree with the discovery answer.
    std::vector<uint32_t> addresses(0x48 / 4), values(addresses.size());
    std::iota(addresses.begin(), addresses.end(), 0u);
    for (auto& a : addresses)
        a *= 4;
    ASSERT_EQ(
        channel->ReadReg(addresses.data(), values.data(), static_cast<uint32_t>(values.size())),
        LX_OK);
    EXPECT_EQ(values[0x24 / 4], 0x0A322902u);
    char url[512] = {};
    ASSERT_EQ(channel->ReadMem(0x0200, url, sizeof url), LX_OK);
    EXPECT_EQ(std::string(url, 6), "Local:");

    // Long memory writes and reads, in several commands, come back intact.
    std::vector<uint8_t> data(1200), back(1200);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 7 + 3);
    ASSERT_EQ(channel->WriteMem(0x02570000, data.data(), 1200), LX_OK);
    ASSERT_EQ(channel->ReadMem(0x02570000, back.data(), 1200), LX_OK);
    EXPECT_EQ(back, data);

    // Beyond the device's heartbeat time-out, our heartbeat kept the privilege: writes work.
    std::this_thread::sleep_for(2500ms);
    const uint32_t reg = 0x02570000, value = 0x12345678;
    uint32_t read = 0;
    ASSERT_EQ(channel->WriteReg(&reg, &value, 1), LX_OK);
    ASSERT_EQ(channel->ReadReg(&reg, &read, 1), LX_OK);
    EXPECT_EQ(read, value);
    EXPECT_EQ(sub.calls, 0);

    // The camera's acknowledge faults, as a table: what it does -> status, time-outs counted.
    struct Case {
        const char* what;
        const char* before;
        const char* after;
        LxStatus status;
        uint32_t timeouts;
    };
    const Case cases[] = {
        {"answers", nullptr, nullptr, LX_OK, 0},
        {"one acknowledge lost", "ack-drop-next 1", nullptr, LX_OK, 1},
        {"acknowledge later than the time-out", "ack-delay 300", "ack-delay 0", LX_OK, 1},
    };
    ASSERT_EQ(channel->SetHeartbeatTimeout(30000), LX_OK);  // no tick inside the table
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t zero = 0;
        ASSERT_EQ(
            channel->SetProperty(Lx::ControlChannel::StatisticReadWriteTimeoutCount, &zero, 4),
            LX_OK);
        if (c.before) cam.Command(c.before);
        std::this_thread::sleep_for(100ms);  // camsim reads its stdin on its own thread
        EXPECT_EQ(channel->ReadReg(&reg, &read, 1), c.status);
        if (c.after) cam.Command(c.after);
        uint32_t timeouts = 0;
        ASSERT_EQ(channel->GetProperty(Lx::ControlChannel::StatisticReadWriteTimeoutCount,
                                       &timeouts, 4, nullptr),
                  LX_OK);
        EXPECT_EQ(timeouts, c.timeouts);
    }
    // Another host cannot read while we hold exclusive access: its channel fails to open.
    Lx::ControlChannel* second = nullptr;
    EXPECT_EQ(Lx::ControlChannel::Create(found[0].sender, 0, 3000, &second),
              LX_E_GVCP_ACCESS_DENIED);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(channel->ReadReg(&reg, &read, 1), LX_OK);
    EXPECT_EQ(sub.calls, 0);
    ASSERT_EQ(channel->RemoveSurpriseRemovalCallback(&sub), LX_OK);
    EXPECT_EQ(channel->Release(), LX_OK);

    // Pulled cable, at either end: the heartbeat declares the camera lost within a period and
    // one command's attempts (or, when nothing can be sent at all, once the camera has given up
    // our privilege), and the subscriber hears it once.
    struct Pull {
        const char* what;
        std::string pull, plug;  // camsim command, or a shell command when it starts with "ip"
    };
    const std::string link = "ip -n " + r.host + " link set v1 ";
    const Pull pulls[] = {
        {"the camera falls silent", "pull", "plug"},
        {"the host's link goes down", link + "down", link + "up"},
    };
    auto run = [&](const std::string& command) {
        if (command.rfind("ip ", 0) == 0) {
            EXPECT_TRUE(r.rig.Sh(command)) << r.rig.LastError();
        } else {
            cam.Command(command);
        }
    };
    for (const auto& p : pulls) {
        SCOPED_TRACE(p.what);
        // The camera may still hold the privilege of the channel lost before: it frees it once
        // that channel's heartbeat time-out has passed.
        LxStatus status = LX_E_GVCP_ACCESS_DENIED;
        for (int i = 0; i < 50 && status != LX_OK; ++i) {
            status = Lx::ControlChannel::Create(found[0].sender, 1, 1500, &channel);
            if (status != LX_OK) std::this_thread::sleep_for(100ms);
        }
        ASSERT_EQ(status, LX_OK);
        Subscriber lost;
        ASSERT_EQ(channel->AddSurpriseRemovalCallback(&lost), LX_OK);
        const auto start = Clock::now();
        run(p.pull);
        while (lost.calls == 0 && Clock::now() - start < 6s)
            std::this_thread::sleep_for(5ms);
        EXPECT_EQ(lost.calls, 1);
        // 500 ms period + 3 x 200 ms, or the 1500 ms heartbeat time-out + a period, with room.
        EXPECT_LT(Clock::now() - start, 4000ms);
        EXPECT_EQ(channel->ReadReg(&reg, &read, 1), LX_E_DISCONNECTED);
        std::this_thread::sleep_for(600ms);
        EXPECT_EQ(lost.calls, 1);
        ASSERT_EQ(channel->RemoveSurpriseRemovalCallback(&lost), LX_OK);
        EXPECT_EQ(channel->Release(), LX_OK);
        run(p.plug);
    }
}

// A device without WRITEMEM gets memory writes as register writes, in its byte order.
TEST(Camsim, EmulatedMemoryWritesKeepMemoryOrder) {
    RG_REQUIRE_NETNS();
    CamsimRig r;
    ASSERT_TRUE(r.Up("rg5k2", 42, {"--no-writemem", "--no-concatenation"}));
    const auto& found = r.found;
    NetnsEnter in(r.host);
    Lx::ControlChannel* channel = nullptr;
    ASSERT_EQ(Lx::ControlChannel::Create(found[0].sender, 2, 3000, &channel), LX_OK);
    std::vector<uint8_t> data(600), back(600);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i);
    ASSERT_EQ(channel->WriteMem(0x02570000, data.data(), 600), LX_OK);
    ASSERT_EQ(channel->ReadMem(0x02570000, back.data(), 600), LX_OK);
    EXPECT_EQ(back, data);
    EXPECT_EQ(channel->WriteMem(0x02570000, data.data(), 6), LX_E_INVALID_PARAMETER);
    EXPECT_EQ(channel->Release(), LX_OK);
}

// The device's events reach the listener through the message channel the control channel
// opened: plain events in order, a burst larger than the pool cut to the pool, and malformed
// messages dropped or stored as they arrived.
TEST(Camsim, MessageChannelCarriesEventsIntoTheListener) {
    RG_REQUIRE_NETNS();
    CamsimRig r;
    ASSERT_TRUE(r.Up("rg5k3", 43, {}));
    const auto& found = r.found;
    Camsim& cam = *r.cam;
    NetnsEnter in(r.host);
    Lx::ControlChannel* channel = nullptr;
    ASSERT_EQ(Lx::ControlChannel::Create(found[0].sender, 2, 3000, &channel), LX_OK);
    Lx::MessageListener* listener = nullptr;
    ASSERT_EQ(Lx::MessageListener::Create(&found[0].sender, nullptr, &listener), LX_OK);
    auto event = std::make_shared<rg::ManualResetEvent>();
    ASSERT_EQ(listener->SetMessageEvent(event), LX_OK);
    ASSERT_EQ(listener->AllocateResources(10), LX_OK);
    sockaddr_in local{};
    ASSERT_EQ(listener->GetLocalAddress(&local), LX_OK);
    local.sin_addr.s_addr = htonl(0x0A322B01);  // 10.50.43.1, our side of the link
    ASSERT_EQ(channel->OpenMessageChannel(local, 3000, 1), LX_OK);

    struct Message {
        uint16_t command, eventId;
        uint32_t size;
    };
    // Waits for the first message, lets the rest arrive, then takes all that is queued.
    auto drain = [&] {
        std::vector<Message> got;
        if (!event->Wait(5000)) return got;
        std::this_thread::sleep_for(500ms);
        uint8_t buf[600];
        uint32_t n = 0;
        while (listener->GetMessage(buf, sizeof buf, &n) == LX_OK) {
            got.push_back(
                {Gvcp::ParseCommandHeader({buf, n}).value_or(Gvcp::CommandHeader{}).command,
                 static_cast<uint16_t>(n >= 12 ? (buf[10] << 8) | buf[11] : 0), n});
        }
        return got;
    };

    cam.Command("event 36865");
    auto got = drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].command, 0x00C0);
    EXPECT_EQ(got[0].eventId, 0x9001);
    EXPECT_EQ(got[0].size, 24u);

    cam.Command("burst 15 4");
    got = drain();
    EXPECT_EQ(got.size(), 10u);  // the pool holds 10; the rest were acknowledged and dropped

    cam.Command("malformed short");     // says 1000 bytes, carries 16
    cam.Command("malformed badkey");    // not GVCP
    cam.Command("malformed oversize");  // 600 bytes: lost
    cam.Command("malformed tiny");      // shorter than a header
    cam.Command("event 4");
    got = drain();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].eventId, 0x9002);
    EXPECT_EQ(got[0].size, 24u);  // as it arrived, nothing behind it
    EXPECT_EQ(got[1].eventId, 0x0004);

    EXPECT_EQ(channel->CloseMessageChannel(), LX_OK);
    EXPECT_EQ(listener->FreeResources(), LX_OK);
    EXPECT_EQ(listener->Release(), LX_OK);
    EXPECT_EQ(channel->Release(), LX_OK);
}
