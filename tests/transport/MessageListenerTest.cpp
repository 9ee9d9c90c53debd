#include "transport/gvcp/CGvcpListener.h"
#include "transport/base/BigEndian.h"
#include "transport/gvcp/GvcpPackets.h"
#include "platform/ManualResetEvent.h"
#include "transport/gvcp/MessageListener.h"
#include "FakeGvcpDevice.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

using Bytes = std::vector<uint8_t>;
using rgtest::MakeAddress;
using namespace std::chrono_literals;

namespace {

struct ListenerDeleter {
    void operator()(Lx::MessageListener* l) const { (void)l->Release(); }  // frees; cannot fail
};
using ListenerPtr = std::unique_ptr<Lx::MessageListener, ListenerDeleter>;

// A device's side of the message channel: sends commands to the listener, reads its answers.
struct Device {
    int fd;
    sockaddr_in to{};
    explicit Device(const char* ip = "127.0.0.1") {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const sockaddr_in a = MakeAddress(ip, 0);
        bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    }
    ~Device() { close(fd); }
    void Send(const Bytes& b) {
        sendto(fd, b.data(), b.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    // The next answer, or an empty vector when none comes within ms.
    Bytes Answer(int ms = 500) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return {};
        Bytes b(600);
        const ssize_t n = recv(fd, b.data(), b.size(), 0);
        b.resize(n < 0 ? 0 : static_cast<size_t>(n));
        return b;
    }
};

Bytes Command(uint8_t flags, uint16_t command, uint16_t id, size_t body, uint16_t lengthField,
              uint8_t fill = 0x11) {
    Bytes b(8 + body, fill);
    EXPECT_TRUE(Gvcp::PutCommandHeader(b, flags, command, lengthField, id));
    return b;
}
Bytes Event(uint16_t id, bool ack, uint16_t eventId = 0x9001) {
    Bytes b = Command(ack ? 0x01 : 0x00, 0x00C0, id, 16, 16);
    BigEndian::Store16(b.data() + 10, eventId);
    return b;
}

struct Fixture {
    ListenerPtr listener;
    rg::ManualResetEventPtr event = std::make_shared<rg::ManualResetEvent>();
    Device device;
    explicit Fixture(uint32_t buffers = 100, bool withPeer = true,
                     const char* localIp = "127.0.0.1") {
        const sockaddr_in peer = MakeAddress("127.0.0.1", 0);
        const sockaddr_in local = MakeAddress(localIp, 0);
        Lx::MessageListener* l = nullptr;
        EXPECT_EQ(Lx::MessageListener::Create(withPeer ? &peer : nullptr, &local, &l), LX_OK);
        listener.reset(l);
        EXPECT_EQ(listener->GetLocalAddress(&device.to), LX_OK);
        EXPECT_EQ(listener->SetMessageEvent(event), LX_OK);
        EXPECT_EQ(listener->AllocateResources(buffers), LX_OK);
    }
    // Messages currently queued (drains them).
    std::vector<Bytes> Drain() {
        std::vector<Bytes> out;
        for (;;) {
            Bytes b(600);
            uint32_t n = 0;
            if (listener->GetMessage(b.data(), static_cast<uint32_t>(b.size()), &n) != LX_OK) break;
            b.resize(n);
            out.push_back(b);
        }
        return out;
    }
    // Sends a marker event with an ack and waits for its answer: everything sent before it has
    // been handled when this returns.
    void Sync(uint16_t id) {
        device.Send(Event(id, true, 0x7777));
        EXPECT_FALSE(device.Answer(2000).empty());
    }
};

}  // namespace

TEST(MessageListener, EventsAreQueuedAndAcknowledgedWhenAsked) {
    Fixture f;
    EXPECT_FALSE(f.event->IsSet());
    uint32_t n = 0;
    Bytes b(64);
    EXPECT_EQ(f.listener->GetMessage(b.data(), 64, &n), LX_I_NO_DATA);

    f.device.Send(Event(5, true));
    Bytes ack = f.device.Answer();
    EXPECT_EQ(ack, (Bytes{0x00, 0x00, 0x00, 0xC1, 0x00, 0x00, 0x00, 0x05}));
    EXPECT_TRUE(f.event->Wait(1000));

    Bytes data = Command(0x01, 0x00C2, 6, 24, 24, 0x22);
    f.device.Send(data);
    EXPECT_EQ(f.device.Answer(), (Bytes{0x00, 0x00, 0x00, 0xC3, 0x00, 0x00, 0x00, 0x06}));
    f.device.Send(Event(7, false));
    EXPECT_TRUE(f.device.Answer(300).empty());  // not asked for, not sent
    f.Sync(8);

    const auto messages = f.Drain();
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[0], Event(5, true));
    EXPECT_EQ(messages[1], data);
    EXPECT_EQ(messages[2], Event(7, false));
    EXPECT_FALSE(f.event->IsSet());  // reset once the queue is empty

    // A READREG sent to the listener is not answered and not queued.
    f.device.Send(Command(0x01, 0x0080, 9, 4, 4));
    EXPECT_TRUE(f.device.Answer(300).empty());
    f.Sync(10);
    EXPECT_EQ(f.Drain().size(), 1u);
}

// A device that lost our acknowledge repeats its command with the same id: it gets the cached
// answer again and the event is queued once. The same id from another host is a new request.
TEST(MessageListener, RepeatedRequestsOfThePeerAreAnsweredFromTheCache) {
    Fixture f;
    f.device.Send(Event(42, true));
    EXPECT_FALSE(f.device.Answer().empty());
    f.device.Send(Event(42, true));
    EXPECT_EQ(f.device.Answer(), (Bytes{0x00, 0x00, 0x00, 0xC1, 0x00, 0x00, 0x00, 0x2A}));
    Device other("127.0.0.2");
    other.to = f.device.to;
    other.Send(Event(42, true));
    EXPECT_FALSE(other.Answer().empty());
    f.Sync(43);
    EXPECT_EQ(f.Drain().size(), 3u);  // once from the peer, once from the other host, the marker
}

TEST(MessageListener, AFullPoolAcknowledgesAndDrops) {
    Fixture f(3);
    for (uint16_t id = 1; id <= 5; ++id) {
        f.device.Send(Event(id, true));
        EXPECT_FALSE(f.device.Answer().empty()) << id;
    }
    const auto messages = f.Drain();
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0], Event(1, true));
    EXPECT_EQ(messages[2], Event(3, true));
    // The buffers are free again.
    f.device.Send(Event(6, true));
    EXPECT_FALSE(f.device.Answer().empty());
    EXPECT_EQ(f.Drain().size(), 1u);
}

// Sizes: an over-long datagram is lost, a short one ignored, a long length field keeps the
// first 548 bytes, and a datagram shorter than its length field is kept as it arrived (no older
// bytes of the receive buffer behind it).
TEST(MessageListener, StoredSizeIsWhatArrived) {
    Fixture f;
    f.device.Send(Command(0x01, 0x00C0, 1, 592, 592));  // 600 bytes: longer than any GVCP datagram
    EXPECT_TRUE(f.device.Answer(300).empty());
    f.device.Send(Bytes{0x42, 0x01, 0x00, 0xC0});
    Bytes badKey = Command(0x01, 0x00C0, 7, 16, 16);
    badKey[0] = 0x43;
    f.device.Send(badKey);  // not GVCP: neither answered nor stored
    EXPECT_TRUE(f.device.Answer(300).empty());
    f.device.Send(Command(0x01, 0x00C0, 2, 568, 1000, 0x33));  // 576 bytes, says 1008
    EXPECT_FALSE(f.device.Answer().empty());
    f.device.Send(Command(0x01, 0x00C0, 3, 32, 500, 0x44));  // 40 bytes, says 508
    EXPECT_FALSE(f.device.Answer().empty());
    const auto messages = f.Drain();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].size(), 548u);
    EXPECT_EQ(messages[1], Command(0x01, 0x00C0, 3, 32, 500, 0x44));

    // A small buffer takes the head of the message; the message is gone.
    f.device.Send(Command(0x01, 0x00C0, 4, 32, 32, 0x55));
    EXPECT_FALSE(f.device.Answer().empty());
    Bytes head(16);
    uint32_t n = 0;
    ASSERT_EQ(f.listener->GetMessage(head.data(), 16, &n), LX_OK);
    EXPECT_EQ(n, 16u);
    EXPECT_EQ(head[8], 0x55);
    EXPECT_EQ(f.listener->GetMessage(head.data(), 16, &n), LX_I_NO_DATA);
}

// Only the listener's own stop request stops it; a second allocation fails before it touches
// the running pool; resources can be freed and allocated again.
TEST(MessageListener, StopRequestOnlyFromItsOwnSocket) {
    Fixture f(100, true, "127.0.0.2");
    // Foreign stop requests: from the device, and from the listener's own port number on the
    // loopback address (a socket of another program).
    Device samePort;
    close(samePort.fd);
    samePort.fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in loopbackSamePort = MakeAddress("127.0.0.1", ntohs(f.device.to.sin_port));
    ASSERT_EQ(bind(samePort.fd, reinterpret_cast<const sockaddr*>(&loopbackSamePort),
                   sizeof loopbackSamePort),
              0);
    samePort.to = f.device.to;
    for (Device* sender : {&f.device, &samePort}) {
        sender->Send(Command(0x01, 0x00FE, 0, 0, 0));
        EXPECT_TRUE(sender->Answer(300).empty());
    }
    f.device.Send(Event(1, true));
    EXPECT_FALSE(f.device.Answer().empty());  // still listening

    EXPECT_EQ(f.listener->AllocateResources(5), LX_E_NOT_AVAILABLE);
    EXPECT_EQ(f.Drain().size(), 1u);  // the queue survived the refused call

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(f.listener->FreeResources(), LX_OK);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    f.device.Send(Event(2, true));
    EXPECT_TRUE(f.device.Answer(300).empty());  // stopped

    // Allocated again, it serves what waited in its socket and what comes next.
    EXPECT_EQ(f.listener->AllocateResources(2), LX_OK);
    f.device.Send(Event(3, true));
    EXPECT_FALSE(f.device.Answer().empty());
    EXPECT_FALSE(f.device.Answer().empty());
    EXPECT_EQ(f.Drain().size(), 2u);
    // Release with the pump running stops and joins it.
}

// The stop request ends the pump by itself, whatever address the listener is bound to (bound
// to every address, its request arrives from the loopback address). Here the request flag, which
// would also end the pump, is cleared before the pump starts: only the datagram can stop it.
TEST(MessageListener, OwnStopDatagramAloneEndsThePump) {
    struct Listener : LxImp::CGvcpListener {
        std::atomic<int> stops{0};
        LxStatus Open(const sockaddr_in& local) { return m_socket.OpenAndBind(local); }
        void ForgetStopFlag() { m_stopRequested = false; }
        LxStatus OnRequest(const uint8_t*, size_t, const sockaddr_in&, uint8_t*,
                           size_t* answerSize) override {
            *answerSize = 0;
            return LX_OK;
        }
        LxStatus OnStopRequest(const uint8_t* request, size_t size, const sockaddr_in& sender,
                               uint8_t* answer, size_t* answerSize) override {
            ++stops;
            return CGvcpListener::OnStopRequest(request, size, sender, answer, answerSize);
        }
    };
    for (const char* ip : {"0.0.0.0", "127.0.0.2"}) {
        SCOPED_TRACE(ip);
        Listener listener;
        ASSERT_EQ(listener.Open(MakeAddress(ip, 0)), LX_OK);
        ASSERT_EQ(listener.SendStopRequest(), LX_OK);  // waits in the socket
        listener.ForgetStopFlag();
        std::promise<void> ended;
        std::thread pump([&] {
            listener.Run();
            ended.set_value();
        });
        const bool stopped = ended.get_future().wait_for(5s) == std::future_status::ready;
        EXPECT_TRUE(stopped);
        if (!stopped) {
            EXPECT_EQ(listener.SendStopRequest(), LX_OK);
        }
        pump.join();
        EXPECT_EQ(listener.stops, 1);
    }
}
