/*
 * Checks UDP sockets and the library's global network functions against the real kernel, with
 * traffic kept on the loopback address. LoopbackPair gives a test a bound receiver and a sender
 * aimed at it, so a datagram of a chosen size can be set against a buffer of known size. The later
 * tests cover opening, binding and options, then adapter enumeration through a callback, and last
 * the broadcast buffer size, which is taken from an environment variable when LxStartup runs.
 */
#include "transport/posix/CUdpSocket.h"
#include "transport/base/LxSettings.h"
#include "transport/posix/LxSocket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <climits>
#include <cstdlib>
#include <vector>

using LxImp::CUdpSocket;

namespace {

sockaddr_in Loopback(uint16_t port = 0) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

// A bound receiver and a sender on 127.0.0.1.
struct LoopbackPair {
    CUdpSocket rx, tx;
    sockaddr_in rxAddress{};
    // Both sockets bind port 0, so the kernel picks free ports and parallel runs do not collide.
    // The receiver's real port is known only after the bind, which is why its address is read back
    // last.
    LoopbackPair() {
        EXPECT_EQ(rx.OpenAndBind(Loopback()), LX_OK);
        EXPECT_EQ(tx.OpenAndBind(Loopback()), LX_OK);
        rx.GetLocalAddress(&rxAddress);
    }
    // A failed ASSERT leaves only this function, not the calling test, which then goes on to its
    // own receive.
    void Send(size_t bytes) {
        std::vector<uint8_t> data(bytes, 0x5A);
        size_t sent = 0;
        ASSERT_EQ(tx.SendTo(data.data(), data.size(), rxAddress, &sent), LX_OK);
        ASSERT_EQ(sent, bytes);
    }
};

}  // namespace

TEST(LxSocket, ReceiveTimesOutAtOnceWithZeroWait) {
    LoopbackPair p;
    uint8_t buf[16];
    size_t len = 99;
    EXPECT_EQ(p.rx.Recv(buf, sizeof buf, 0, &len, nullptr, nullptr), LX_E_TIMEOUT);
    EXPECT_EQ(p.rx.Recv(buf, sizeof buf, 20, &len, nullptr, nullptr), LX_E_TIMEOUT);
}

// The kernel cuts an over-long datagram silently; both receive paths must say so, lose only
// that datagram and deliver the next one whole.
TEST(LxSocket, OverLongDatagramIsReportedNotCutOnEveryReceivePath) {
    LoopbackPair p;
    uint8_t buf[64];
    size_t len = 0;
    sockaddr_in from{};
    socklen_t fromLen = sizeof from;

    // 65 bytes are one more than buf holds, while the 64 sent next fill it exactly: a full buffer
    // alone must not count as a cut datagram.
    p.Send(65);
    EXPECT_EQ(p.rx.Recv(buf, sizeof buf, 1000, &len, &from, &fromLen), LX_E_MESSAGE_TOO_LONG);
    p.Send(64);
    ASSERT_EQ(p.rx.Recv(buf, sizeof buf, 1000, &len, &from, &fromLen), LX_OK);
    EXPECT_EQ(len, 64u);

    // The limit is the sum of the parts, 8 + 8 = 16, so 17 bytes are too long and 16 fit.
    uint8_t head[8], body[8];
    const LxBuffer parts[] = {{head, sizeof head}, {body, sizeof body}};
    p.Send(17);
    EXPECT_EQ(LxSocketRecvBuffers(p.rx.GetSocket(), parts, 2, 1000, &len), LX_E_MESSAGE_TOO_LONG);
    p.Send(16);
    ASSERT_EQ(LxSocketRecvBuffers(p.rx.GetSocket(), parts, 2, 1000, &len), LX_OK);
    EXPECT_EQ(len, 16u);
    // A zero wait shows that nothing of the earlier datagrams is still queued.
    EXPECT_EQ(LxSocketRecvBuffers(p.rx.GetSocket(), parts, 2, 0, &len), LX_E_TIMEOUT);

    // An empty datagram is a real message: LX_OK with length 0, not a time-out.
    p.Send(0);
    ASSERT_EQ(p.rx.Recv(buf, sizeof buf, 1000, &len, nullptr, nullptr), LX_OK);
    EXPECT_EQ(len, 0u);
}

TEST(LxSocket, UdpSocketLifecycleAndOptionLimits) {
    CUdpSocket s;
    EXPECT_FALSE(s.IsOpen());
    EXPECT_EQ(s.Close(), LX_OK);  // closing a closed socket does nothing
    ASSERT_EQ(s.Open(), LX_OK);
    ASSERT_EQ(s.BindPort(0), LX_OK);
    sockaddr_in local{};
    s.GetLocalAddress(&local);
    EXPECT_NE(local.sin_port, 0);
    int one = 1;
    // The cast comes before the addition, since INT_MAX + 1 would overflow as an int. The size is
    // refused because socket option lengths must fit an int.
    EXPECT_EQ(s.SetOption(SOL_SOCKET, SO_REUSEADDR, &one, size_t(INT_MAX) + 1),
              LX_E_BUFFER_OVERFLOW);
    EXPECT_EQ(s.SetOption(SOL_SOCKET, SO_REUSEADDR, &one, sizeof one), LX_OK);
    int value = 0;
    size_t size = sizeof value;
    EXPECT_EQ(s.GetOption(SOL_SOCKET, SO_REUSEADDR, &value, &size), LX_OK);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(s.Close(), LX_OK);
    EXPECT_FALSE(s.IsOpen());
    EXPECT_EQ(s.Close(), LX_OK);

    // Binding an address that is not local fails with the socket error's status.
    CUdpSocket t;
    sockaddr_in foreign = Loopback();
    // This address is reserved for documentation, so no interface of the test machine should own
    // it.
    foreign.sin_addr.s_addr = inet_addr("192.0.2.1");
    EXPECT_EQ(t.OpenAndBind(foreign), LxStatus{0xC0072741});  // EADDRNOTAVAIL
    EXPECT_FALSE(t.IsOpen());
}

TEST(LxSocket, AdapterListHasLoopbackAndStopsOnCallbackStatus) {
    struct Seen {
        int count = 0;
        bool loopback = false;
    } seen;
    // The lambda captures nothing; it reaches its counters through the ctx pointer handed to
    // LxEnumerateAdapters.
    auto cb = [](void* ctx, const Lx::AdapterEntry& e) -> LxStatus {
        auto* s = static_cast<Seen*>(ctx);
        ++s->count;
        if (e.address.sin_addr.s_addr == htonl(INADDR_LOOPBACK)) {
            s->loopback = (e.flags & Lx::kAdapterLoopback) && (e.flags & Lx::kAdapterUp);
            EXPECT_EQ(e.netmask, htonl(0xFF000000u));
        }
        return LX_OK;
    };
    ASSERT_EQ(LxEnumerateAdapters(cb, &seen), LX_OK);
    EXPECT_GE(seen.count, 1);
    EXPECT_TRUE(seen.loopback);

    int calls = 0;
    auto stop = [](void* ctx, const Lx::AdapterEntry&) -> LxStatus {
        ++*static_cast<int*>(ctx);
        return LX_E_ABORTED;
    };
    // The callback's failure status comes back unchanged, and the single call shows that
    // enumeration ended there.
    EXPECT_EQ(LxEnumerateAdapters(stop, &calls), LX_E_ABORTED);
    EXPECT_EQ(calls, 1);
}

TEST(LxSocket, BroadcastReceiveBufferTakesOnlyPositiveSizes) {
    EXPECT_EQ(LxBroadcastRecvBufSize(), LxSettings::kBroadcastRecvBufDefault);
    for (const char* ignored : {"0", "-4096", "lots", ""}) {
        setenv(LxSettings::kBroadcastRecvBufVariable, ignored, 1);
        // The variable has to be set before this call, which takes over its value.
        EXPECT_EQ(LxStartup(), LX_OK);
        EXPECT_EQ(LxBroadcastRecvBufSize(), 65536) << ignored;
    }
    setenv(LxSettings::kBroadcastRecvBufVariable, "262144", 1);
    EXPECT_EQ(LxStartup(), LX_OK);
    EXPECT_EQ(LxBroadcastRecvBufSize(), 262144);
    unsetenv(LxSettings::kBroadcastRecvBufVariable);
    EXPECT_EQ(LxCleanup(), LX_OK);
    uint32_t major = 0, minor = 0;
    EXPECT_EQ(LxGetVersion(&major, &minor), LX_OK);
    EXPECT_EQ(major, 10u);
    EXPECT_EQ(minor, 5u);
}
