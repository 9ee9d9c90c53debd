#include "transport/gvcp/CControlChannel.h"
#include "transport/posix/CRetriggerableTimer.h"
#include "transport/gvcp/ControlChannel.h"
#include "FakeGvcpDevice.h"
#include "transport/base/LxSettings.h"
#include "transport/gvsp/CStreamGrabberSocket.h"
#include "transport/base/LxTrace.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <string>
#include <thread>

using Lx::ControlChannel;
using rgtest::FakeBehaviour;
using rgtest::FakeGvcpDevice;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

struct ChannelDeleter {
    void operator()(ControlChannel* c) const { (void)c->Release(); }  // frees; cannot fail
};
using ChannelPtr = std::unique_ptr<ControlChannel, ChannelDeleter>;

ChannelPtr Open(FakeGvcpDevice& dev, uint32_t access = 0, uint32_t heartbeatMs = 60000,
                LxStatus* status = nullptr) {
    ControlChannel* c = nullptr;
    const LxStatus s = ControlChannel::Create(dev.Address(), access, heartbeatMs, &c);
    if (status) *status = s;
    return ChannelPtr(c);
}

void SetTimeouts(ControlChannel& c, uint32_t ms) {
    for (uint32_t tag = ControlChannel::ReadRegTimeout; tag <= ControlChannel::WriteMemTimeout;
         ++tag) {
        ASSERT_EQ(c.SetProperty(tag, &ms, 4), LX_OK);
    }
}

// Counts notices and where they ran.
struct Subscriber : ControlChannel::SurpriseRemovalCallback {
    std::atomic<int> calls{0};
    std::atomic<bool> onCallerThread{false};
    std::thread::id caller = std::this_thread::get_id();
    void OnSurpriseRemoval() override {
        if (std::this_thread::get_id() == caller) onCallerThread = true;
        ++calls;
    }
    bool WaitCalls(int n, std::chrono::milliseconds limit) {
        const auto end = Clock::now() + limit;
        while (calls < n && Clock::now() < end)
            std::this_thread::sleep_for(2ms);
        return calls >= n;
    }
};

size_t CountCommands(FakeGvcpDevice& dev, uint16_t code) {
    size_t n = 0;
    for (const auto& s : dev.Seen())
        n += s.command == code;
    return n;
}

std::vector<uint32_t> Items(FakeGvcpDevice& dev, uint16_t code) {
    std::vector<uint32_t> v;
    for (const auto& s : dev.Seen()) {
        if (s.command == code) v.push_back(s.items);
    }
    return v;
}

// Gives up the right to raise thread priorities for good (as a user process runs), then opens
// a channel with the privilege and its heartbeat, reads a register and runs a timer, and twice
// starts a socket stream grabber with a socket buffer beyond net.core.rmem_max. Exits 0 when all
// of it worked and each refusal was traced exactly once at information grade (not at all below
// it); otherwise says what failed.
[[noreturn]] void RunWithoutPriorityPrivilege() {
    std::string failures;
    auto check = [&](bool ok, const char* what) {
        if (!ok) failures += std::string(what) + "; ";
    };
    FILE* trace = std::tmpfile();
    const int savedStderr = dup(STDERR_FILENO);
    if (trace == nullptr || savedStderr < 0 || dup2(fileno(trace), STDERR_FILENO) < 0)
        std::_Exit(2);
    const rlimit none{0, 0};
    const bool dropped = setrlimit(RLIMIT_NICE, &none) == 0 &&
                         setrlimit(RLIMIT_RTPRIO, &none) == 0 && setuid(65534) == 0 &&
                         setpriority(PRIO_PROCESS, 0, -1) != 0;
    check(dropped, "the privilege to raise priorities could not be given up");
    {
        FakeGvcpDevice dev(rgtest::MakeAddress("127.0.0.1", 0));
        auto channel = Open(dev, 2, 600);  // the heartbeat timer ticks every 200 ms
        check(channel != nullptr, "the channel did not open");
        if (channel) {
            const uint32_t address = 0x1000;
            uint32_t value = 0;
            dev.SetReg(address, 0xCAFE);
            check(channel->ReadReg(&address, &value, 1) == LX_OK && value == 0xCAFE,
                  "ReadReg failed");
        }
        struct TickTimer : LxImp::Posix::CRetriggerableTimer {
            std::atomic<int> ticks{0};
            ~TickTimer() override { StopAndWait(); }
            void OnTimer() override { ++ticks; }
        } timer;
        check(timer.Start(10) == LX_OK, "the timer did not start");
        for (int i = 0; i < 500 && timer.ticks < 3; ++i)
            std::this_thread::sleep_for(10ms);
        check(timer.ticks >= 3, "the timer did not tick");

        Lx::StreamGrabber* g = nullptr;
        const sockaddr_in camera = rgtest::MakeAddress("127.0.0.1", 3956);
        const sockaddr_in local = rgtest::MakeAddress("127.0.0.1", 0);
        const sockaddr_in none = rgtest::MakeAddress("255.255.255.255", 0);
        check(LxImp::CStreamGrabberSocket::Create(0, camera, local, none, false, &g) == LX_OK,
              "no socket grabber");
        for (int round = 0; g && round < 2; ++round) {
            const uint32_t kb = 1 << 20;  // 1 GB: beyond any net.core.rmem_max
            check(
                g->SetProperty(LxImp::CStreamGrabberSocket::kTagSocketBufferSize, &kb, 4) == LX_OK,
                "a capped socket buffer failed");
            check(g->AllocateResources(2, 1000, 1500, 0, false) == LX_OK,
                  "the grabber did not start");
            check(g->FreeResources() == LX_OK, "the grabber did not stop");
        }
        if (g) check(g->Release() == LX_OK, "the grabber was not released");
    }
    std::fflush(stderr);
    dup2(savedStderr, STDERR_FILENO);
    std::string text;
    std::rewind(trace);
    for (int ch; (ch = std::fgetc(trace)) != EOF;)
        text += static_cast<char>(ch);
    const size_t want = LxTraceSettings().level >= LX_GRADE_INFO ? 1 : 0;
    auto count = [&](const char* what) {
        size_t n = 0;
        for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; ++at)
            ++n;
        return n;
    };
    check(count("raising the thread priority was refused") == want,
          "the refusal was not traced once, as information");
    check(count("Failed to set receive thread prio") == want,
          "the receive thread's refusal was not traced once, as information");
    check(count("(net.core.rmem_max)") == want,
          "the capped socket buffer was not traced once, as information");
    if (failures.empty()) std::_Exit(0);
    std::fprintf(stderr, "%s\ntrace:\n%s", failures.c_str(), text.c_str());
    std::_Exit(1);
}

}  // namespace

// A process without the right to raise priorities (any user's) runs every transaction and
// timer at the normal priority: the refusal is traced once and fails nothing. Root may raise,
// so the check runs in a child that gives the right up; the child is a fresh process of this
// program, which reads the trace switches set here when it loads.
TEST(ControlChannelDeathTest, RefusedPriorityRaiseFailsNothingAndIsTracedOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    setenv(LxSettings::kTraceFlagsVariable, "9", 1);  // operating-system and stream categories
    for (const char* level : {"3", "4"}) {            // warnings; information
        setenv(LxSettings::kTraceLevelVariable, level, 1);
        EXPECT_EXIT(RunWithoutPriorityPrivilege(), testing::ExitedWithCode(0), "")
            << "trace level " << level;
    }
    unsetenv(LxSettings::kTraceFlagsVariable);
    unsetenv(LxSettings::kTraceLevelVariable);
}

// One table: what the camera does -> what a one-register read answers, whether the device is
// declared lost (notice once, on another thread, later calls refused) and how many commands
// went on the wire.
TEST(ControlChannel, CameraBehaviourTable) {
    struct Case {
        const char* what;
        FakeBehaviour behaviour;
        bool hostDuplicates;
        LxStatus status;
        bool lost;
        size_t commands;
    };
    auto b = [](auto set) {
        FakeBehaviour x;
        set(x);
        return x;
    };
    const Case cases[] = {
        {"answers", {}, false, LX_OK, false, 1},
        {"mute", b([](auto& x) { x.mute = true; }), false, LX_E_GVCP_NO_MESSAGE, true, 3},
        {"first ack dropped", b([](auto& x) { x.dropAcks = 1; }), false, LX_OK, false, 2},
        {"late ack of the earlier id first", b([](auto& x) { x.lateAckBefore = true; }), false,
         LX_OK, false, 1},
        {"ack with a newer id", b([](auto& x) { x.wrongIdAhead = true; }), false,
         LX_E_UNEXPECTED_RESPONSE, false, 1},
        {"access denied", b([](auto& x) { x.accessDeniedAfter = 0; }), false,
         LX_E_GVCP_ACCESS_DENIED, true, 1},
        {"not implemented", b([](auto& x) { x.status = 0x8001; }), false, LX_E_GVCP_NOT_IMPLEMENTED,
         false, 1},
        {"first ack oversize", b([](auto& x) { x.oversizeFirst = 1; }), false, LX_OK, false, 2},
        {"every ack oversize", b([](auto& x) { x.oversizeAlways = true; }), false,
         LX_E_GVCP_NO_MESSAGE, true, 3},
        {"device answers twice", b([](auto& x) { x.duplicateAcks = true; }), false, LX_OK, false,
         1},
        {"host sends twice", {}, true, LX_OK, false, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeGvcpDevice dev(rgtest::MakeAddress("127.0.0.1", 0));
        auto channel = Open(dev);
        ASSERT_TRUE(channel);
        // Long enough that a loaded machine never needs a retry the case does not expect.
        SetTimeouts(*channel, 300);
        Subscriber sub;
        ASSERT_EQ(channel->AddSurpriseRemovalCallback(&sub), LX_OK);
        EXPECT_EQ(channel->SetCommandDuplication(c.hostDuplicates), LX_OK);
        dev.SetBehaviour(c.behaviour);
        dev.ClearSeen();

        const uint32_t address = 0x1000;
        uint32_t value = 0;
        dev.SetReg(address, 0xCAFE);
        EXPECT_EQ(channel->ReadReg(&address, &value, 1), c.status);
        if (c.status == LX_OK) {
            EXPECT_EQ(value, 0xCAFEu);
        }
        dev.WaitSeen(c.commands, 1000);
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(CountCommands(dev, 0x0080), c.commands);

        // A second command: refused at once after a loss, else it works (stale second
        // answers of a duplicated exchange are skipped).
        dev.SetBehaviour({});
        const uint32_t other = 0x1004;
        dev.SetReg(other, 0xBEEF);
        const LxStatus again = channel->ReadReg(&other, &value, 1);
        if (c.lost) {
            EXPECT_EQ(again, LX_E_DISCONNECTED);
            EXPECT_TRUE(sub.WaitCalls(1, 2s));
            std::this_thread::sleep_for(50ms);
            EXPECT_EQ(sub.calls, 1);
            EXPECT_FALSE(sub.onCallerThread);
        } else {
            EXPECT_EQ(again, LX_OK);
            EXPECT_EQ(value, 0xBEEFu);  // not a stray answer to the earlier command
            EXPECT_EQ(sub.calls, 0);
        }
        EXPECT_EQ(channel->RemoveSurpriseRemovalCallback(&sub), LX_OK);
    }
}

// Skipped acknowledges must not restart the wait: a camera that keeps sending stale ones
// cannot hold a transaction beyond attempts x time-out.
TEST(ControlChannel, StaleAcksCannotStretchATransaction) {
    FakeGvcpDevice dev(rgtest::MakeAddress("127.0.0.1", 0));
    auto channel = Open(dev);
    ASSERT_TRUE(channel);
    SetTimeouts(*channel, 100);
    FakeBehaviour flood;
    flood.staleFloodMs = 4000;
    dev.SetBehaviour(flood);
    const uint32_t address = 0x1000;
    uint32_t value = 0;
    const auto start = Clock::now();
    EXPECT_EQ(channel->ReadReg(&address, &value, 1), LX_E_GVCP_NO_MESSAGE);
    EXPECT_LT(Clock::now() - start, 2500ms);
    uint32_t timeouts = 0;
    ASSERT_EQ(
        channel->GetProperty(ControlChannel::StatisticReadWriteTimeoutCount, &timeouts, 4, nullptr),
        LX_OK);
    EXPECT_EQ(timeouts, 3u);
}

TEST(ControlChannel, CreateChecksHeartbeatAndFailsOnAMuteCamera) {
    FakeGvcpDevice dev(rgtest::MakeAddress("127.0.0.1", 0));
    LxStatus status = LX_OK;
    EXPECT_FALSE(Open(dev, 2, 499, &status));
    EXPECT_EQ(status, LX_E_HEARTBEAT_TOO_SMALL);
    EXPECT_TRUE(dev.Seen().empty());  // nothing was sent

    FakeBehaviour mute;
    mute.mute = true;
    dev.SetBehaviour(mute);
    EXPECT_FALSE(Open(dev, 0, 3000, &status));
    EXPECT_EQ(status, LX_E_GVCP_NO_MESSAGE);
    EXPECT_EQ(CountCommands(dev, 0x0080), 3u);
}

TEST(ControlChannel, PrivilegeHeartbeatRegisterAndRelease) {
    FakeGvcpDevice dev(rgtest::MakeAddress("127.0.0.1", 0));
    auto channel = Open(dev, 2, 60000);
    ASSERT_TRUE(channel);
    EXPECT_EQ(dev.Reg(0x0A00), 2u);
    EXPECT_EQ(dev.Reg(0x0938), 60000u);
    // A longer time-out reaches the device before the tick slows down; a shorter one too.
    EXPECT_EQ(channel->SetHeartbeatTimeout(90000), LX_OK);
    EXPECT_EQ(dev.Reg(0x0938), 90000u);
    EXPECT_EQ(channel->SetHeartbeatTimeout(30000), LX_OK);
    EXPECT_EQ(dev.Reg(0x0938), 30000u);
    EXPECT_EQ(channel->SetHeartbeatTimeout(499), LX_E_HEARTBEAT_TOO_SMALL);
    channel.reset();  // Release gives the privilege back
    EXPECT_EQ(dev.Reg(0x0A00), 0u);
}

TEST(ControlChannel, PropertiesAreCheckedAndTimeOutsCounted) {
    FakeGvcpDevice dev(rgtest::MakeAddress("127.0.0.1", 0));
    auto channel = Open(dev);
    ASSERT_TRUE(channel);
    uint32_t v = 0, size = 0;
    uint16_t small = 0;
    EXPECT_EQ(channel->GetProperty(7, &v, 4, &size), LX_E_INVALID_PARAMETER);
    EXPECT_EQ(channel->GetProperty(0, &small, 2, &size), LX_E_INVALID_PARAMETER);
    EXPECT_EQ(channel->GetProperty(0, nullptr, 4, &size), LX_E_INVALID_PARAMETER);
    EXPECT_EQ(channel->SetProperty(0, &small, 2), LX_E_INVALID_PARAMETER);
    EXPECT_EQ(channel->SetProperty(7, &v, 4), LX_E_INVALID_PARAMETER);
    const uint32_t defaults[] = {200, 200, 200, 200, 2, 2, 0};
    for (uint32_t tag = 0; tag < 7; ++tag) {
        ASSERT_EQ(channel->GetProperty(tag, &v, 4, &size), LX_OK);
        EXPECT_EQ(v, defaults[tag]) << tag;
        EXPECT_EQ(size, 4u);
    }
    SetTimeouts(*channel, 300);
    FakeBehaviour drop;
    drop.dropAcks = 1;
    dev.SetBehaviour(drop);
    const uint32_t address = 0x1000;
    ASSERT_EQ(channel->ReadReg(&address, &v, 1), LX_OK);
    ASSERT_EQ(channel->GetProperty(6, &v, 4, nullptr), LX_OK);
    EXPECT_EQ(v, 1u);
    const uint32_t zero = 0;
    ASSERT_EQ(channel->SetProperty(6, &zero, 4), LX_OK);
    ASSERT_EQ(channel->GetProperty(6, &v, 4, nullptr), LX_OK);
    EXPECT_EQ(v, 0u);
}

// Large accesses are cut into the largest commands the device allows; the bytes arrive intact.
TEST(ControlChannel, BatchesRegistersAndMemoryByCapability) {
    struct Case {
        const char* what;
        uint32_t capability;
        bool bigEndian;
    };
    const Case cases[] = {
        {"concatenation and WRITEMEM", 0x1 | 0x2 | 0x18, true},
        {"single commands, big-endian", 0x0, true},
        {"single commands, little-endian", 0x0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeGvcpDevice dev(rgtest::MakeAddress("127.0.0.1", 0));
        FakeBehaviour be;
        be.capability = c.capability;
        be.bigEndian = c.bigEndian;
        dev.SetBehaviour(be);
        auto channel = Open(dev);
        ASSERT_TRUE(channel);
        const bool concat = c.capability & 0x1;

        std::vector<uint32_t> addresses(300), values(300), back(300);
        for (uint32_t i = 0; i < 300; ++i) {
            addresses[i] = 0x2000 + 4 * i;
            values[i] = 0xA0000000u + i;
        }
        dev.ClearSeen();
        ASSERT_EQ(channel->WriteReg(addresses.data(), values.data(), 150), LX_OK);
        EXPECT_EQ(Items(dev, 0x0082),
                  concat ? std::vector<uint32_t>({67, 67, 16}) : std::vector<uint32_t>(150, 1));
        ASSERT_EQ(channel->WriteReg(addresses.data() + 150, values.data() + 150, 150), LX_OK);
        dev.ClearSeen();
        ASSERT_EQ(channel->ReadReg(addresses.data(), back.data(), 300), LX_OK);
        EXPECT_EQ(back, values);
        EXPECT_EQ(Items(dev, 0x0080),
                  concat ? std::vector<uint32_t>({135, 135, 30}) : std::vector<uint32_t>(300, 1));

        std::vector<uint8_t> data(1200), read(1200);
        std::iota(data.begin(), data.end(), uint8_t{1});
        dev.ClearSeen();
        ASSERT_EQ(channel->WriteMem(FakeGvcpDevice::kMemBase, data.data(), 600), LX_OK);
        if (c.capability & 0x2) {
            EXPECT_EQ(Items(dev, 0x0086), std::vector<uint32_t>({536, 64}));
        } else {
            EXPECT_EQ(Items(dev, 0x0082), std::vector<uint32_t>(150, 1));
        }
        // Memory order is kept whatever the device's byte order.
        EXPECT_EQ(dev.Mem(FakeGvcpDevice::kMemBase, 600),
                  std::vector<uint8_t>(data.begin(), data.begin() + 600));
        dev.ClearSeen();
        ASSERT_EQ(channel->ReadMem(FakeGvcpDevice::kMemBase, read.data(), 600), LX_OK);
        EXPECT_EQ(Items(dev, 0x0084), std::vector<uint32_t>({536, 64}));
        EXPECT_TRUE(std::equal(read.begin(), read.begin() + 600, data.begin()));

        // Zero lengths do nothing; a length a register write cannot carry is refused whole.
        dev.ClearSeen();
        EXPECT_EQ(channel->ReadReg(addresses.data(), back.data(), 0), LX_OK);
        EXPECT_EQ(channel->WriteMem(FakeGvcpDevice::kMemBase, data.data(), 0), LX_OK);
        const LxStatus odd = channel->WriteMem(FakeGvcpDevice::kMemBase + 0x1000, data.data(), 6);
        if (c.capability & 0x2) {
            EXPECT_EQ(odd, LX_OK);
        } else {
            EXPECT_EQ(odd, LX_E_INVALID_PARAMETER);
            EXPECT_TRUE(dev.Seen().empty());
        }
    }
}

TEST(ControlChannel, StreamAndMessageChannelRegisters) {
    FakeGvcpDevice dev(rgtest::MakeAddress("127.0.0.1", 0));
    auto channel = Open(dev);
    ASSERT_TRUE(channel);
    const sockaddr_in host = rgtest::MakeAddress("10.50.1.1", 50000);
    dev.ClearSeen();
    ASSERT_EQ(channel->OpenStreamChannel(1, host), LX_OK);
    EXPECT_EQ(dev.Reg(0x0D58), 0x0A320101u);
    EXPECT_EQ(dev.Reg(0x0D40), 50000u);
    EXPECT_EQ(CountCommands(dev, 0x0082), 1u);  // one command, address before port
    ASSERT_EQ(channel->CloseStreamChannel(1), LX_OK);
    EXPECT_EQ(dev.Reg(0x0D40), 0u);
    ASSERT_EQ(channel->OpenMessageChannel(host, 3000, 1), LX_OK);
    EXPECT_EQ(dev.Reg(0x0B10), 0x0A320101u);
    EXPECT_EQ(dev.Reg(0x0B14), 3000u);
    EXPECT_EQ(dev.Reg(0x0B18), 1u);
    EXPECT_EQ(dev.Reg(0x0B00), 50000u);
    ASSERT_EQ(channel->CloseMessageChannel(), LX_OK);
    EXPECT_EQ(dev.Reg(0x0B00), 0u);
    sockaddr_in v6 = host;
    v6.sin_family = AF_INET6;
    EXPECT_EQ(channel->OpenStreamChannel(0, v6), LX_E_UNSUPPORTED_ADDRESS);
}

TEST(ControlChannel, NoMessageChannelWithoutEventCapability) {
    FakeGvcpDevice dev(rgtest::MakeAddress("127.0.0.1", 0));
    FakeBehaviour be;
    be.capability = 0x1;
    dev.SetBehaviour(be);
    auto channel = Open(dev);
    ASSERT_TRUE(channel);
    EXPECT_EQ(channel->OpenMessageChannel(rgtest::MakeAddress("10.50.1.1", 1), 3000, 1),
              LX_E_NO_MESSAGE_CHANNEL);
}

// The heartbeat keeps the privilege alive by writing the heartbeat register; without the
// privilege it reads it, which keeps the device answering and tells us when it stops. When the
// camera goes mute the heartbeat declares it lost within one period plus one command's
// attempts, and each subscriber hears it once.
TEST(ControlChannel, HeartbeatKeepsTheChannelAndDeclaresAMuteCameraLost) {
    struct Case {
        const char* what;
        uint32_t access;
        uint16_t beat;           // the command each tick sends to the heartbeat register
        uint32_t registerAfter;  // what the device's heartbeat register holds then
    };
    const Case cases[] = {
        {"control", 2, 0x0082, 600},
        {"monitor", 0, 0x0080, 3000},  // the device's own default, untouched
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeGvcpDevice dev(rgtest::MakeAddress("127.0.0.1", 0));
        auto channel = Open(dev, c.access, 600);  // tick every 200 ms
        ASSERT_TRUE(channel);
        Subscriber first, second, removed;
        EXPECT_EQ(channel->AddSurpriseRemovalCallback(&first), LX_OK);
        EXPECT_EQ(channel->AddSurpriseRemovalCallback(&second), LX_OK);
        EXPECT_EQ(channel->AddSurpriseRemovalCallback(&removed), LX_OK);
        EXPECT_EQ(channel->AddSurpriseRemovalCallback(&first),
                  LX_OK);  // adding twice keeps one entry
        EXPECT_EQ(channel->RemoveSurpriseRemovalCallback(&removed), LX_OK);

        dev.ClearSeen();
        // Two ticks come within about 400 ms; a loaded machine may hold the heartbeat thread back.
        auto beats = [&](const std::vector<rgtest::SeenCommand>& seen) {
            size_t n = 0;
            for (const auto& s : seen)
                n += s.command == c.beat && s.address == 0x0938;
            return n;
        };
        for (const auto end = Clock::now() + 5s; beats(dev.Seen()) < 2 && Clock::now() < end;)
            std::this_thread::sleep_for(10ms);
        const auto seen = dev.Seen();
        EXPECT_GE(beats(seen), 2u);
        EXPECT_EQ(seen.size(), beats(seen));  // nothing else went out
        EXPECT_EQ(dev.Reg(0x0938), c.registerAfter);

        FakeBehaviour mute;
        mute.mute = true;
        const auto start = Clock::now();
        dev.SetBehaviour(mute);
        ASSERT_TRUE(first.WaitCalls(1, 5s));
        // One period (200 ms) plus three attempts of 200 ms, with room for a slow machine.
        EXPECT_LT(Clock::now() - start, 3000ms);
        ASSERT_TRUE(second.WaitCalls(1, 1s));
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(first.calls, 1);
        EXPECT_EQ(second.calls, 1);
        EXPECT_EQ(removed.calls, 0);
        EXPECT_FALSE(first.onCallerThread);
        uint32_t v;
        const uint32_t a = 0x1000;
        EXPECT_EQ(channel->ReadReg(&a, &v, 1), LX_E_DISCONNECTED);
        // A lost channel keeps its properties.
        EXPECT_EQ(channel->GetProperty(0, &v, 4, nullptr), LX_OK);
        EXPECT_EQ(channel->RemoveSurpriseRemovalCallback(&first), LX_OK);
        EXPECT_EQ(channel->RemoveSurpriseRemovalCallback(&second), LX_OK);
    }
}

// A module that subscribes after the device was lost (nobody was subscribed then, or the
// others were told already) still hears of it: once, on a pool thread.
TEST(ControlChannel, SubscribersAddedAfterTheLossAreToldOnce) {
    FakeGvcpDevice dev(rgtest::MakeAddress("127.0.0.1", 0));
    auto channel = Open(dev);
    ASSERT_TRUE(channel);
    FakeBehaviour denied;
    denied.accessDeniedAfter = 0;
    dev.SetBehaviour(denied);
    const uint32_t a = 0x1000;
    uint32_t v;
    ASSERT_EQ(channel->ReadReg(&a, &v, 1), LX_E_GVCP_ACCESS_DENIED);  // lost, nobody to tell

    Subscriber late, later;
    ASSERT_EQ(channel->AddSurpriseRemovalCallback(&late), LX_OK);
    ASSERT_TRUE(late.WaitCalls(1, 2s));
    EXPECT_FALSE(late.onCallerThread);
    EXPECT_EQ(channel->AddSurpriseRemovalCallback(&late), LX_OK);  // already subscribed and told
    ASSERT_EQ(channel->AddSurpriseRemovalCallback(&later), LX_OK);
    ASSERT_TRUE(later.WaitCalls(1, 2s));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(late.calls, 1);
    EXPECT_EQ(later.calls, 1);
    EXPECT_FALSE(later.onCallerThread);
    EXPECT_EQ(channel->RemoveSurpriseRemovalCallback(&late), LX_OK);
    EXPECT_EQ(channel->RemoveSurpriseRemovalCallback(&later), LX_OK);
}

// A device whose port is closed answers with "port unreachable": the connection has failed and
// the device is lost at once, without waiting out the attempts.
TEST(ControlChannel, RefusedConnectionDeclaresTheDeviceLost) {
    auto dev = std::make_unique<FakeGvcpDevice>(rgtest::MakeAddress("127.0.0.1", 0));
    auto channel = Open(*dev);
    ASSERT_TRUE(channel);
    Subscriber sub;
    EXPECT_EQ(channel->AddSurpriseRemovalCallback(&sub), LX_OK);
    dev.reset();
    const uint32_t a = 0x1000;
    uint32_t v;
    EXPECT_EQ(channel->ReadReg(&a, &v, 1), MapErrno(ECONNREFUSED));
    uint32_t timeouts = 1;
    ASSERT_EQ(
        channel->GetProperty(ControlChannel::StatisticReadWriteTimeoutCount, &timeouts, 4, nullptr),
        LX_OK);
    EXPECT_EQ(timeouts, 0u);
    EXPECT_TRUE(sub.WaitCalls(1, 2s));
    EXPECT_FALSE(sub.onCallerThread);
    EXPECT_EQ(channel->ReadReg(&a, &v, 1), LX_E_DISCONNECTED);
    EXPECT_EQ(channel->RemoveSurpriseRemovalCallback(&sub), LX_OK);
}

// The notice holds a reference: releasing the channel while it runs is safe, and a
// subscriber may remove itself from inside the notice.
TEST(ControlChannel, ReleaseDuringTheNoticeAndSelfRemoval) {
    FakeGvcpDevice dev(rgtest::MakeAddress("127.0.0.1", 0));
    ControlChannel* raw = nullptr;
    ASSERT_EQ(ControlChannel::Create(dev.Address(), 0, 60000, &raw), LX_OK);
    struct SelfRemoving : ControlChannel::SurpriseRemovalCallback {
        ControlChannel* channel = nullptr;
        std::atomic<int> calls{0};
        void OnSurpriseRemoval() override {
            std::this_thread::sleep_for(100ms);
            EXPECT_EQ(channel->RemoveSurpriseRemovalCallback(this), LX_OK);
            ++calls;
        }
    } sub;
    sub.channel = raw;
    EXPECT_EQ(raw->AddSurpriseRemovalCallback(&sub), LX_OK);
    const uint32_t ms = 50;
    EXPECT_EQ(raw->SetProperty(0, &ms, 4), LX_OK);
    FakeBehaviour mute;
    mute.mute = true;
    dev.SetBehaviour(mute);
    const uint32_t a = 0x1000;
    uint32_t v;
    EXPECT_EQ(raw->ReadReg(&a, &v, 1), LX_E_GVCP_NO_MESSAGE);
    // The notice is queued (it sleeps before it counts); the owner lets go meanwhile.
    EXPECT_EQ(raw->Release(), LX_OK);
    for (int i = 0; i < 1000 && sub.calls == 0; ++i)
        std::this_thread::sleep_for(2ms);
    EXPECT_EQ(sub.calls, 1);
}

// Properties are read by every transaction (also on the heartbeat thread) without the channel
// lock; setting them meanwhile must be safe (the ThreadSanitizer build checks it).
TEST(ControlChannel, PropertiesChangeWhileTransactionsRun) {
    FakeGvcpDevice dev(rgtest::MakeAddress("127.0.0.1", 0));
    auto channel = Open(dev);
    ASSERT_TRUE(channel);
    std::atomic<bool> done{false};
    std::thread setter([&] {
        for (uint32_t i = 0; !done; ++i) {
            const uint32_t ms = 200 + i % 50;
            EXPECT_EQ(channel->SetProperty(i % 4, &ms, 4), LX_OK);
            EXPECT_EQ(channel->SetCommandDuplication(i % 2), LX_OK);
        }
    });
    const uint32_t address = 0x1000;
    uint32_t value = 0;
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(channel->ReadReg(&address, &value, 1), LX_OK);
    done = true;
    setter.join();
}

// Request ids run 1 to 65535 and wrap to 1, never 0.
TEST(ControlChannel, RequestIdsWrapToOne) {
    FakeGvcpDevice dev(rgtest::MakeAddress("127.0.0.1", 0));
    auto channel = Open(dev);
    ASSERT_TRUE(channel);
    const uint32_t address = 0x1000;
    uint32_t value = 0;
    // Open used ids 1 and 2 (device mode, capability).
    for (uint32_t i = 3; i <= 65535 + 2; ++i) {
        ASSERT_EQ(channel->ReadReg(&address, &value, 1), LX_OK) << i;
        if (i == 65532) dev.ClearSeen();
    }
    const auto seen = dev.Seen();
    ASSERT_EQ(seen.size(), 5u);
    std::vector<uint16_t> ids;
    for (const auto& s : seen)
        ids.push_back(s.id);
    EXPECT_EQ(ids, (std::vector<uint16_t>{65533, 65534, 65535, 1, 2}));
}
