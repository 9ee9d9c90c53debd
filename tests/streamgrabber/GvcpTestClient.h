#pragma once
// Just enough GVCP to point a camera's stream channel at a grabber in a test: register reads
// and writes with acknowledge and retries. The producer's own control channel is tested on
// its own; the stream tests need only these few commands.

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <thread>

namespace grabbertest {

class GvcpTestClient {
public:
    explicit GvcpTestClient(const sockaddr_in& camera) : camera_(camera) {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        camera_.sin_port = htons(3956);
    }
    ~GvcpTestClient() { close(fd_); }

    bool Write(uint32_t address, uint32_t value) {
        uint8_t cmd[16];
        Header(cmd, 0x0082, 8);
        Put32(cmd + 8, address);
        Put32(cmd + 12, value);
        uint8_t ack[64];
        return Transact(cmd, sizeof cmd, ack) >= 12 && ack[0] == 0 && ack[1] == 0;
    }
    bool Read(uint32_t address, uint32_t* value) {
        uint8_t cmd[12];
        Header(cmd, 0x0080, 4);
        Put32(cmd + 8, address);
        uint8_t ack[64];
        if (Transact(cmd, sizeof cmd, ack) < 12 || ack[0] != 0 || ack[1] != 0) return false;
        *value = uint32_t(ack[8]) << 24 | uint32_t(ack[9]) << 16 | uint32_t(ack[10]) << 8 | ack[11];
        return true;
    }
    // Waits until the camera answers (it may still be starting).
    bool WaitReady(int ms) {
        uint32_t v = 0;
        for (int t = 0; t < ms; t += 100) {
            if (Read(0x0000, &v)) return true;
        }
        return false;
    }

private:
    static void Put32(uint8_t* p, uint32_t v) {
        p[0] = v >> 24;
        p[1] = v >> 16;
        p[2] = v >> 8;
        p[3] = v;
    }
    void Header(uint8_t* p, uint16_t command, uint16_t length) {
        if (++id_ == 0) id_ = 1;
        p[0] = 0x42;
        p[1] = 0x01;  // acknowledge wanted
        p[2] = command >> 8;
        p[3] = command & 0xFF;
        p[4] = length >> 8;
        p[5] = length & 0xFF;
        p[6] = id_ >> 8;
        p[7] = id_ & 0xFF;
    }
    int Transact(const uint8_t* cmd, size_t len, uint8_t (&ack)[64]) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            sendto(fd_, cmd, len, 0, reinterpret_cast<const sockaddr*>(&camera_), sizeof camera_);
            pollfd p{fd_, POLLIN, 0};
            while (poll(&p, 1, 100) > 0) {
                const ssize_t n = recv(fd_, ack, sizeof ack, 0);
                if (n >= 8 && ack[6] == (id_ >> 8) && ack[7] == (id_ & 0xFF)) return static_cast<int>(n);
            }
        }
        return -1;
    }

    int fd_;
    sockaddr_in camera_;
    uint16_t id_ = 0;
};

}  // namespace grabbertest
