// Where the camera sends the stream: each transmission type of the destination table as the
// simulated camera sees it, refused destinations that leave a working grabber, and two hosts
// on one multicast group, the second one read-only with the camera's own configuration.
#include "GevStreamFixture.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <vector>

using namespace gevstreamtest;
namespace reg = rg::gev::streamreg;

namespace {

class GevStreamDestinations : public GevStreamFixture {
protected:
    void SetUp() override { RG_REQUIRE_NETNS(); }
    std::string Prefix() {
        const std::string host = m_rig->HostAddress();
        return host.substr(0, host.rfind('.'));
    }
    GC_ERROR WriteDestinationText(const void* text, size_t size) {
        return GCWritePort(m_ds, reg::kDestinationAddr, text, &size);
    }
};

TEST_F(GevStreamDestinations, EachTransmissionTypeIsWhereTheCameraSends) {
    StartCamera("10.15.5.0/24", {});
    OpenStream(DEVICE_ACCESS_CONTROL, 0);
    EXPECT_EQ(StreamReg32(reg::kTransmissionType), 1u);  // unicast under control access
    EXPECT_EQ(StreamReg32(reg::kAccessMode), 2u);
    struct Case {
        uint32_t type;
        std::string address;  // what the camera's SCDA holds
        uint32_t port;        // the destination port; 0: any free port
    };
    const Case cases[] = {
        {2, "239.0.0.1", 49152},
        {3, "255.255.255.255", 49153},
        {4, Prefix() + ".255", 49154},
        {1, m_rig->HostAddress(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        ASSERT_TRUE(StreamRegWritten(reg::kTransmissionType, c.type));
        EXPECT_EQ(StreamReg32(reg::kTransmissionType), c.type);
        EXPECT_EQ(DestinationText(), c.address);
        EXPECT_EQ(StreamReg32(reg::kDestinationPort), c.port);
        // Queueing prepares the grab; later starts find the buffers in the input queue.
        if (c.type == cases[0].type)
            for (int i = 0; i < 4; ++i)
                AnnounceAndQueue();
        Start();
        EXPECT_EQ(CameraDestination(), c.address);
        const uint32_t scp = CameraRegister(m_port, kScp0) & 0xFFFF;
        EXPECT_EQ(scp, StreamReg32(reg::kGrabbingDestinationPort));
        if (c.port != 0) {
            EXPECT_EQ(scp, c.port);
        }
        EXPECT_TRUE(WholeFrames(3));
        // While prepared no grabber can be replaced: a type change is refused.
        if (c.type == 1) {
            EXPECT_EQ(WriteStreamReg(reg::kTransmissionType, 2), GC_ERR_ERROR);
            EXPECT_EQ(StreamReg32(reg::kTransmissionType), 1u);
        }
        Stop();
    }
}

TEST_F(GevStreamDestinations, RefusedChangesLeaveAWorkingGrabber) {
    StartCamera("10.15.7.0/24", {});
    OpenStream(DEVICE_ACCESS_CONTROL, 0);
    // A transmission type beyond the table.
    EXPECT_EQ(WriteStreamReg(reg::kTransmissionType, 5), GC_ERR_ERROR);
    EXPECT_EQ(WriteStreamReg(reg::kTransmissionType, 0xFFFFFFFF), GC_ERR_ERROR);
    EXPECT_EQ(StreamReg32(reg::kTransmissionType), 1u);
    // A grabber kind that is not there (no NIC driver): the socket grabber stays.
    EXPECT_EQ(WriteStreamReg(reg::kType, 2), GC_ERR_ERROR);
    EXPECT_EQ(WriteStreamReg(reg::kType, 0), GC_ERR_ERROR);
    EXPECT_EQ(StreamReg32(reg::kType), 3u);
    // The unicast grabber at the port of the multicast destination: a unicast port is shared
    // with no other socket, so the multicast grabber takes it over from the one it replaces.
    ASSERT_TRUE(StreamRegWritten(reg::kDestinationPort, 49152));
    // Ports another socket holds exclusively: a new grabber cannot bind them, and the stored
    // text names the port.
    ASSERT_TRUE(StreamRegWritten(reg::kTransmissionType, 2));
    std::vector<int> blockers;
    for (uint32_t port : {kBlockedPort, 49153u}) {
        const int blocker = socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_GE(blocker, 0);
        blockers.push_back(blocker);
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_port = htons(static_cast<uint16_t>(port));
        ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    }
    const struct {
        uint64_t address;
        uint32_t value;
        std::string cause;  // in the stored text
    } refusals[] = {
        {reg::kDestinationPort, kBlockedPort, "destination port " + std::to_string(kBlockedPort)},
        {reg::kDestinationPort, 70000, "port 70000 is beyond 65535"},
        {reg::kTransmissionType, 3, "destination port 49153"},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.cause);
        EXPECT_EQ(WriteStreamReg(r.address, r.value), GC_ERR_ERROR);
        GC_ERROR code = GC_ERR_SUCCESS;
        EXPECT_NE(LastErrorText(&code).find(r.cause), std::string::npos) << LastErrorText(&code);
        EXPECT_EQ(code, GC_ERR_ERROR);
    }
    EXPECT_EQ(StreamReg32(reg::kDestinationPort), 49152u);
    EXPECT_EQ(StreamReg32(reg::kTransmissionType), 2u);
    for (int blocker : blockers)
        close(blocker);
    // Addresses: outside the multicast range, and a text that fills the register without a
    // NUL. Neither changes anything.
    const char outside[] = "10.0.0.1";
    EXPECT_EQ(WriteDestinationText(outside, sizeof outside), GC_ERR_INVALID_ADDRESS);
    char unterminated[reg::kDestinationAddrLength];
    std::memset(unterminated, '2', sizeof unterminated);
    EXPECT_EQ(WriteDestinationText(unterminated, sizeof unterminated), GC_ERR_INVALID_ADDRESS);
    EXPECT_EQ(DestinationText(), "239.0.0.1");
    // A group in range is taken.
    const char group[] = "239.1.2.3";
    ASSERT_EQ(WriteDestinationText(group, sizeof group), GC_ERR_SUCCESS);
    EXPECT_EQ(DestinationText(), "239.1.2.3");
    for (int i = 0; i < 4; ++i)
        AnnounceAndQueue();
    Start();
    EXPECT_EQ(CameraDestination(), "239.1.2.3");
    EXPECT_EQ(CameraRegister(m_port, kScp0) & 0xFFFF, 49152u);
    EXPECT_TRUE(WholeFrames(3));
    Stop();
}

// The monitor program in a namespace of the rig (the rig's second namespace is a second
// host), started with a pipe on its standard output; as another user when one is named.
class Monitor {
public:
    Monitor(const std::string& ns, int frames, const char* user = nullptr) {
        int fds[2];
        if (pipe(fds) != 0) return;
        m_pid = fork();
        if (m_pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            dup2(fds[1], 1);
            close(fds[0]);
            close(fds[1]);
            const std::string n = std::to_string(frames);
            std::vector<const char*> argv{"ip", "netns", "exec", ns.c_str()};
            const std::string uid = user ? std::string("--reuid=") + user : "";
            if (user)
                argv.insert(argv.end(),
                            {"setpriv", uid.c_str(), "--regid=nogroup", "--clear-groups"});
            argv.insert(argv.end(), {RG_STREAM_MONITOR, n.c_str(), nullptr});
            execvp("ip", const_cast<char* const*>(argv.data()));
            _exit(127);
        }
        close(fds[1]);
        m_out = fds[0];
        fcntl(m_out, F_SETFL, O_NONBLOCK);
    }
    ~Monitor() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_out >= 0) close(m_out);
    }
    // Collects output; true once the program has ended (its exit status in `status`).
    bool Finished(int* status) {
        char b[4096];
        ssize_t n;
        while ((n = read(m_out, b, sizeof b)) > 0)
            m_text.append(b, n);
        if (m_pid <= 0) return true;
        if (waitpid(m_pid, status, WNOHANG) != m_pid) return false;
        m_pid = -1;
        while ((n = read(m_out, b, sizeof b)) > 0)
            m_text.append(b, n);
        return true;
    }
    const std::string& Text() const { return m_text; }

private:
    pid_t m_pid = -1;
    int m_out = -1;
    std::string m_text;
};

TEST_F(GevStreamDestinations, TwoHostsReceiveOneMulticastStream) {
    // The rig's second namespace is the second host, on the same switch as the first.
    StartCamera("10.15.6.0/24", {}, 2);
    ASSERT_EQ(
        std::system(
            ("ip -n " + m_rig->Host() + " link set br0 type bridge mcast_snooping 0").c_str()),
        0);
    OpenStream(DEVICE_ACCESS_CONTROL, 0);
    ASSERT_TRUE(StreamRegWritten(reg::kTransmissionType, 2));
    for (int i = 0; i < 16; ++i)
        AnnounceAndQueue();
    Start();
    // The camera sends to the group, not to the controlling host.
    EXPECT_EQ(CameraDestination(), "239.0.0.1");
    EXPECT_EQ(CameraRegister(m_port, kScp0) & 0xFFFF, 49152u);

    constexpr int kMonitorFrames = 10;
    MarkStarvation();
    Monitor monitor(m_rig->Name() + "-c1", kMonitorFrames);
    std::set<uint64_t> ours;
    uint64_t newest = 0;
    // Only the ids here: the monitor compares the bytes, and this host must keep up with the
    // camera (a sanitizer build compares slowly).
    auto takeFrame = [&] {
        Frame f;
        if (!Next(f, 200, true)) return;
        if (!f.incomplete) ours.insert(f.frameId);
        newest = std::max(newest, f.frameId);
        Requeue(f);
    };
    int status = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!monitor.Finished(&status)) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << monitor.Text();
        takeFrame();
    }
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << monitor.Text();
    std::istringstream lines(monitor.Text());
    std::string word, destination;
    std::vector<uint64_t> theirs;
    while (lines >> word) {
        if (word == "block") {
            uint64_t id = 0;
            lines >> id;
            theirs.push_back(id);
        } else if (word == "destination") {
            lines >> destination;
        }
    }
    // The monitor took the camera's own configuration and received the same blocks.
    EXPECT_EQ(destination, "239.0.0.1:49152");
    ASSERT_EQ(theirs.size(), static_cast<size_t>(kMonitorFrames)) << monitor.Text();
    // The monitor's last blocks may still wait in this host's queue when it ends: this host
    // takes frames until it is past the monitor's newest block.
    const uint64_t last = *std::max_element(theirs.begin(), theirs.end());
    while (newest < last) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "newest block here " << newest;
        takeFrame();
    }
    // A block this host missed while it starved (the stream and the kernel say so) is the
    // machine's; one missed on a host that kept up is the product's.
    const std::string starved = Starvation();
    for (uint64_t id : theirs)
        if (starved.empty()) {
            EXPECT_EQ(ours.count(id), 1u) << "block " << id;
        } else if (ours.count(id) == 0) {
            std::printf("block %llu missed here while this host starved: %s\n",
                        static_cast<unsigned long long>(id), starved.c_str());
        }
    // It wrote nothing to the camera: the stream still goes to the group and on to us.
    EXPECT_EQ(CameraDestination(), "239.0.0.1");
    EXPECT_EQ(CameraRegister(m_port, kScp0) & 0xFFFF, 49152u);
    EXPECT_TRUE(WholeFrames(3));
    Stop();
}

// A read-only open, by another process of this user or of another one, while this host
// controls the camera and receives its unicast stream: the open is refused with a text that
// says why, and this host keeps every frame.
TEST_F(GevStreamDestinations, AReadOnlyOpenNeverTakesAUnicastStream) {
    StartCamera("10.15.11.0/24", {});
    OpenStream(DEVICE_ACCESS_CONTROL, 0);
    for (int i = 0; i < 16; ++i)
        AnnounceAndQueue();
    Start();
    EXPECT_EQ(CameraDestination(), m_rig->HostAddress());
    const std::string port = std::to_string(StreamReg32(reg::kGrabbingDestinationPort));
    for (const char* user : {static_cast<const char*>(nullptr), "nobody"}) {
        SCOPED_TRACE(user ? user : "root");
        MarkStarvation();
        Monitor monitor(m_rig->Host(), 5, user);
        std::vector<uint64_t> ids;
        size_t incomplete = 0;
        int status = -1;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        // Frames while the monitor tries, and as many again after it has ended.
        for (bool ended = false; !ended || ids.size() < 60;) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << monitor.Text();
            ended = ended || monitor.Finished(&status);
            Frame f;
            ASSERT_TRUE(Next(f)) << monitor.Text();
            if (f.incomplete) ++incomplete;
            ids.push_back(f.frameId);
            Requeue(f);
        }
        ASSERT_TRUE(WIFEXITED(status)) << monitor.Text();
        EXPECT_EQ(WEXITSTATUS(status), 1) << monitor.Text();
        EXPECT_NE(
            monitor.Text().find("failed DevOpenDataStream -1005: The camera streams unicast to " +
                                m_rig->HostAddress() + ":" + port),
            std::string::npos)
            << monitor.Text();
        // Frames lost or given up incomplete: the machine's only where this host starved.
        size_t lost = 0;
        for (size_t i = 1; i < ids.size(); ++i) {
            ASSERT_GT(ids[i], ids[i - 1]) << "frames out of order";
            lost += ids[i] - ids[i - 1] - 1;
        }
        const std::string starved = Starvation();
        if (lost + incomplete > 0 && !starved.empty())
            std::printf("%zu frames lost, %zu incomplete while this host starved: %s\n", lost,
                        incomplete, starved.c_str());
        else {
            EXPECT_EQ(incomplete, 0u);
            for (size_t i = 1; i < ids.size(); ++i)
                EXPECT_EQ(ids[i], ids[i - 1] + 1) << "a frame lost after " << ids[i - 1];
        }
    }
    Stop();
}

}  // namespace
