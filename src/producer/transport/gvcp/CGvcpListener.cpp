#include "transport/gvcp/CGvcpListener.h"

#include "transport/base/LxTrace.h"

#include <arpa/inet.h>
#include <cstring>

namespace LxImp {

CGvcpListener::CGvcpListener() = default;

void CGvcpListener::Run() {
    m_running = true;
    while (m_running && !m_stopRequested) {
        size_t n = 0;
        sockaddr_in sender{};
        socklen_t senderLength = sizeof sender;
        // Time-outs, errors (an over-long datagram is reported and lost) and datagrams too short
        // for a header are ignored.
        const LxStatus status = m_socket.Recv(m_receive, sizeof m_receive, kReceiveTimeoutMs, &n,
                                              &sender, &senderLength);
        // A datagram without the GVCP key is not a command of any device: it is not answered
        // and not stored.
        const std::optional<Gvcp::CommandHeader> header =
            status == LX_OK ? Gvcp::ParseCommandHeader({m_receive, n}) : std::nullopt;
        if (header && header->key == Gvcp::kKey) {
            (void)Dispatch(m_receive, n, sender);  // traces its failures; the next datagram waits
        }
    }
    m_running = false;
}

void CGvcpListener::BuildAnswer(const uint8_t* request, size_t size, LxStatus status,
                                uint8_t* answer, size_t* answerSize) {
    *answerSize = 0;
    const Gvcp::CommandHeader header =
        Gvcp::ParseCommandHeader({request, size}).value_or(Gvcp::CommandHeader{});
    if ((header.flags & Gvcp::kFlagAckRequired) == 0) return;
    // answer holds at least a header (the listener passes a whole datagram).
    if (Gvcp::PutAckHeader({answer, Gvcp::kHeaderSize}, MapToGvcpStatus(status),
                           static_cast<uint16_t>(header.command + 1), 0, header.requestId)) {
        *answerSize = Gvcp::kHeaderSize;
    }
}

bool CGvcpListener::FromOwnSocket(const sockaddr_in& sender) const {
    sockaddr_in local{};
    m_socket.GetLocalAddress(&local);
    if (sender.sin_port != local.sin_port) return false;
    // A socket bound to every address sends its stop request to itself through the loopback
    // address; one bound to an address sends it from that address. Another program's socket may
    // own our port number on any other address.
    const uint32_t own =
        local.sin_addr.s_addr == htonl(INADDR_ANY) ? htonl(INADDR_LOOPBACK) : local.sin_addr.s_addr;
    return sender.sin_addr.s_addr == own;
}

LxStatus CGvcpListener::OnStopRequest(const uint8_t* request, size_t size, const sockaddr_in&,
                                      uint8_t* answer, size_t* answerSize) {
    LX_TRACE(LX_TRACE_MESSAGE, LX_GRADE_INFO, "Shutting down GVCP listener");
    m_running = false;
    BuildAnswer(request, size, LX_OK, answer, answerSize);
    return LX_OK;
}

LxStatus CGvcpListener::Dispatch(const uint8_t* request, size_t size, const sockaddr_in& sender) {
    const Gvcp::CommandHeader header =
        Gvcp::ParseCommandHeader({request, size}).value_or(Gvcp::CommandHeader{});
    const uint16_t id = header.requestId;
    const bool fromPeer = sender.sin_addr.s_addr == m_peerAddress;
    char text[16];
    if (fromPeer && m_lastAnswerId != 0 && id == m_lastAnswerId) {
        LX_TRACE(LX_TRACE_MESSAGE, LX_GRADE_INFO, "Resending response to %s.",
                 LxAddressText(sender.sin_addr.s_addr, text));
        size_t sent = 0;
        const LxStatus status = m_socket.SendTo(m_cached, m_cachedSize, sender, &sent);
        if (status != LX_OK) {
            LX_TRACE(LX_TRACE_MESSAGE, LX_GRADE_FAILURE, "Error resending response 0x%08X",
                     LxValue(status));
            return status;
        }
        return LX_I_NO_DATA;
    }
    size_t answerSize = 0;
    const uint16_t command = header.command;
    LxStatus handled;
    if (command == Gvcp::kStopRequest) {
        // Anyone on the network could send this command; only our own is obeyed.
        if (!FromOwnSocket(sender)) {
            LX_TRACE(LX_TRACE_MESSAGE, LX_GRADE_FAILURE,
                     "Stop request from %s:%hu ignored: not sent by this listener.",
                     LxAddressText(sender.sin_addr.s_addr, text), ntohs(sender.sin_port));
            return LX_OK;
        }
        handled = OnStopRequest(request, size, sender, m_answer, &answerSize);
    } else {
        handled = OnRequest(request, size, sender, m_answer, &answerSize);
    }
    if (handled != LX_OK) {
        LX_TRACE(LX_TRACE_MESSAGE, LX_GRADE_FAILURE,
                 "Failed to handle request %#hx. Status = 0x%08X.", command, LxValue(handled));
    }
    if (answerSize == 0) return LX_OK;
    size_t sent = 0;
    const LxStatus status = m_socket.SendTo(m_answer, answerSize, sender, &sent);
    if (status != LX_OK) {
        LX_TRACE(LX_TRACE_MESSAGE, LX_GRADE_FAILURE, "LxSocketSendTo failed. (Status = 0x%08lx)",
                 static_cast<unsigned long>(status));
        LX_TRACE(LX_TRACE_MESSAGE, LX_GRADE_FAILURE, "Error sending response %#x", LxValue(status));
        return status;
    }
    if (fromPeer) {
        std::memcpy(m_cached, m_answer, answerSize);
        m_cachedSize = answerSize;
        m_lastAnswerId =
            Gvcp::ParseAckHeader({m_answer, answerSize}).value_or(Gvcp::AckHeader{}).ackId;
    }
    return LX_OK;
}

LxStatus CGvcpListener::SendStopRequest() {
    m_stopRequested = true;
    sockaddr_in self{};
    m_socket.GetLocalAddress(&self);
    if (self.sin_addr.s_addr == htonl(INADDR_ANY)) self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    char text[16];
    LX_TRACE(LX_TRACE_MESSAGE, LX_GRADE_INFO, "Sending stop request to %s:%hu",
             LxAddressText(self.sin_addr.s_addr, text), ntohs(self.sin_port));
    uint8_t request[Gvcp::kHeaderSize];
    (void)Gvcp::BuildStopRequest(request);  // the array holds a header
    size_t sent = 0;
    const LxStatus status = m_socket.SendTo(request, sizeof request, self, &sent);
    if (status != LX_OK) {
        LX_TRACE(LX_TRACE_MESSAGE, LX_GRADE_FAILURE, "LxSocketSendTo failed. (Status = 0x%08lx)",
                 static_cast<unsigned long>(status));
    }
    return status;
}

}  // namespace LxImp
