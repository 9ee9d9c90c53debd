// The stream's batched sender on loopback: every datagram leaves whole and in order, also past
// one batch and to several destinations; one the kernel refuses is lost alone; nothing is held
// after a flush or a discard.
#include "DatagramBatch.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <optional>

using namespace camsim;

namespace {

constexpr uint32_t kLoopback = 0x7F000001;

struct Socket {
    Socket() {
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(kLoopback);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        int buf = 4 << 20;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buf, sizeof buf);
    }
    ~Socket() { ::close(fd); }
    // What has arrived (all of it is there once sendmmsg returned on loopback).
    std::optional<Bytes> Next() {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 1000) <= 0) return std::nullopt;
        Bytes b(70000);
        ssize_t n = ::recv(fd, b.data(), b.size(), 0);
        if (n < 0) return std::nullopt;
        b.resize(size_t(n));
        return b;
    }
    int fd;
    uint16_t port;
};

// Datagram i: a head of i % 40 + 1 bytes, then a body slice of (i * 37) % 900 bytes.
Bytes Expected(const Bytes& body, size_t i) {
    Bytes d(i % 40 + 1, uint8_t(i));
    d.insert(d.end(), body.begin(), body.begin() + long((i * 37) % 900));
    return d;
}

}  // namespace

TEST(DatagramBatch, SendsEveryDatagramInOrderPastOneBatch) {
    Socket out, a, b;
    auto body = std::make_shared<Bytes>(900);
    for (size_t i = 0; i < body->size(); ++i)
        (*body)[i] = uint8_t(i * 7 + 3);
    DatagramBatch batch(out.fd, 0);
    const size_t count = DatagramBatch::kCapacity * 2 + 5;
    for (size_t i = 0; i < count; ++i) {
        Bytes d = Expected(*body, i);
        const size_t head = i % 40 + 1;
        batch.Add(kLoopback, i % 3 ? a.port : b.port, {d.data(), head},
                  {body->data(), d.size() - head}, body);
    }
    EXPECT_EQ(batch.Flush(), count - 2 * DatagramBatch::kCapacity);  // the rest left when full
    EXPECT_TRUE(batch.Empty());
    EXPECT_EQ(body.use_count(), 1) << "a sent datagram still holds its body";
    for (size_t i = 0; i < count; ++i) {
        auto got = (i % 3 ? a : b).Next();
        ASSERT_TRUE(got) << "datagram " << i;
        EXPECT_EQ(*got, Expected(*body, i)) << "datagram " << i;
    }
}

TEST(DatagramBatch, ARefusedDatagramIsLostAlone) {
    Socket out, in;
    DatagramBatch batch(out.fd, 0);
    auto small = std::make_shared<const Bytes>(Bytes{1, 2, 3});
    auto tooLarge = std::make_shared<const Bytes>(Bytes(66000, 9));  // beyond any UDP datagram
    const uint8_t head[] = {0xAB};
    batch.Add(kLoopback, in.port, small);
    batch.Add(kLoopback, in.port, {head, 1}, *tooLarge, tooLarge);
    batch.Add(kLoopback, in.port, {head, 1}, *small, small);
    EXPECT_EQ(batch.Flush(), 2u);
    EXPECT_EQ(in.Next(), *small);
    EXPECT_EQ(in.Next(), (Bytes{0xAB, 1, 2, 3}));
    EXPECT_EQ(tooLarge.use_count(), 1);

    batch.Add(kLoopback, in.port, small);
    batch.Discard();
    EXPECT_EQ(small.use_count(), 1);
    EXPECT_EQ(batch.Flush(), 0u);
    pollfd p{in.fd, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 50), 0) << "a discarded datagram was sent";
}
