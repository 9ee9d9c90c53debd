/*
 * Reads one datagram from a ready socket, filters it by sender subnet and then by discovery
 * acknowledge format, and passes the payload with the sender and adapter addresses to the callee.
 * A failed receive or an empty datagram returns an error, while a filtered or malformed answer is
 * traced and returns LX_OK.
 */
#include "transport/gvcp/CEnumCollector.h"

#include "transport/gvcp/GvcpPackets.h"
#include "transport/base/LxTrace.h"

#include <arpa/inet.h>

namespace LxImp {

LxStatus CEnumCollector::OnReady(CUdpSocket& socket, const Lx::AdapterEntry& adapter) {
    uint8_t answer[Gvcp::kDiscoveryAckSize];
    sockaddr_in sender{};
    socklen_t senderLength = sizeof sender;
    size_t received = 0;
    // No wait: the socket is known to be ready. A longer answer is reported, not cut.
    LxStatus status = socket.Recv(answer, sizeof answer, 0, &received, &sender, &senderLength);
    if (status != LX_OK) {
        LX_TRACE(LX_TRACE_DISCOVERY, LX_GRADE_FAILURE,
                 "Failed to receive discovery response with socketerror %d: %s",
                 static_cast<int>(LxValue(status) & 0xFFFF), LxStatusDescription(status).c_str());
        return status;
    }
    if (received == 0) {
        LX_TRACE(LX_TRACE_DISCOVERY, LX_GRADE_FAILURE, "recvfrom() returned zero, aborting");
        return LX_E_NOT_AVAILABLE;
    }
    char from[16], via[16];
    LX_TRACE(LX_TRACE_DISCOVERY, LX_GRADE_INFO, "indication from %s:%hu",
             LxAddressText(sender.sin_addr.s_addr, from), ntohs(sender.sin_port));
    LX_TRACE(LX_TRACE_DISCOVERY, LX_GRADE_INFO, "\tvia %s",
             LxAddressText(adapter.address.sin_addr.s_addr, via));
    const uint32_t mask = adapter.netmask;
    // With a 24-bit mask, a sender that differs from the adapter only in the last octet passes; a
    // difference in the third octet drops the answer before its content is checked.
    if (!m_acceptAll &&
        (mask & adapter.address.sin_addr.s_addr) != (mask & sender.sin_addr.s_addr)) {
        LX_TRACE(LX_TRACE_DISCOVERY, LX_GRADE_INFO, "\t==>dropped");
        return LX_OK;
    }
    // Only the received bytes are passed on, because the rest of the buffer is uninitialised.
    status = Gvcp::CheckDiscoveryAck({answer, received});
    if (status == LX_E_INCOMPLETE_MESSAGE) {
        LX_TRACE(LX_TRACE_DISCOVERY, LX_GRADE_FAILURE, "Invalid discover response size received %d",
                 static_cast<int>(received));
        return LX_OK;
    }
    if (status != LX_OK) {
        LX_TRACE(LX_TRACE_DISCOVERY, LX_GRADE_FAILURE,
                 "Unexpected response during device discovering %#hx",
                 Gvcp::ParseAckHeader({answer, received}).value_or(Gvcp::AckHeader{}).answer);
        return LX_OK;
    }
    if (m_callee == nullptr) return LX_OK;
    // A whole DISCOVERY_ACK (CheckDiscoveryAck) fills the buffer: the payload is its tail.
    const std::span<const uint8_t, Gvcp::kDiscoveryAckSize> whole(answer);
    // The payload span points into the stack buffer, so it is valid only during this call; the
    // callee's status becomes the result.
    return m_callee->OnDeviceFound(
        sender, whole.subspan<Gvcp::kHeaderSize, Gvcp::kDiscoveryPayloadSize>(), adapter.address);
}

}  // namespace LxImp
