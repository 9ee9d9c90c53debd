// The camera's control channel on UDP 3956: discovery, register and memory commands, packet
// resend requests; the heartbeat watch; acknowledge faults; the pulled cable; and the control
// input (one command per line, usually stdin). Runs on the caller's thread until stopped.
#pragma once

#include "Device.h"
#include "Knobs.h"
#include "MessageChannel.h"
#include "Streamer.h"

#include <chrono>
#include <cstdio>
#include <deque>
#include <optional>
#include <mutex>
#include <string>

namespace camsim {

class GvcpServer {
public:
    GvcpServer(Device& device, const Config& config, Knobs& knobs, Streamer& streamer,
               MessageChannel& messages);
    ~GvcpServer();

    // The bound port (useful when the configured one was 0).
    uint16_t Port() const { return m_port; }

    // Serves until a stop request (`stopFd` readable, e.g. a signalfd), "vanish", or the
    // vanish time. controlFd < 0: no control input.
    void Run(int stopFd, int controlFd);

    // Queues one control-input line for the server thread (callable from any thread).
    void Control(const std::string& line);

private:
    struct Delayed {
        std::chrono::steady_clock::time_point due;
        uint32_t ip;
        uint16_t port;
        Bytes bytes;
    };
    bool Execute(const std::string& line);  // server thread; false for "vanish"
    bool ExecuteOrThrow(const std::string& line);
    void OnDatagram(const uint8_t* data, size_t size, uint32_t ip, uint16_t port);
    void SendAck(Bytes ack, uint32_t ip, uint16_t port);
    void SendTo(const Bytes& b, uint32_t ip, uint16_t port);
    void SetCable(bool pulled);
    void Log(const char* fmt, ...) const __attribute__((format(printf, 2, 3)));
    void LogWrites(const GvcpCommand& cmd) const;

    Device& m_device;
    Config m_config;
    Knobs& m_knobs;
    Streamer& m_streamer;
    MessageChannel& m_messages;
    int m_socket = -1;
    uint16_t m_port = 0;
    bool m_cablePulled = false;
    std::deque<Delayed> m_delayed;
    // --ack-drop-start: the AcquisitionStart whose acknowledge was lost, and that acknowledge.
    struct LostStartAck {
        uint32_t ip = 0;
        uint16_t port = 0, reqId = 0;
        Bytes ack;
    };
    std::optional<LostStartAck> m_lostStartAck;
    std::string m_controlBuffer;
    int m_wakeFd = -1;
    std::FILE* m_resendLog = nullptr;
    std::FILE* m_readLog = nullptr;
    std::mutex m_controlMutex;
    std::deque<std::string> m_controlQueue;
};

}  // namespace camsim
