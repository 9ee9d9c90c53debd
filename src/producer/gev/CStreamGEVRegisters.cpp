// CStreamGEV: its GigE Vision registers (StreamRegistersGEV.h), the destination handling behind
// them and the application of the tuning registers to the grabber.
#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "gev/CStreamGEV.h"
#include "transport/base/LxStatus.h"
#include "gev/StreamRegistersGEV.h"
#include "gentl/core/Trace.h"

namespace rg::gev {

using namespace rg::gentl;
namespace reg = streamreg;

namespace {

// Copies the value in the host's byte order. The register must be exactly 8 bytes long, so a
// 4-byte access to a statistic throws instead of returning half a counter.
void SetRegisterDataUInt64(uint64_t value, uint8_t* data, size_t size) {
    if (data == nullptr) throw std::invalid_argument("pUiRegisterData is not valid.");
    if (size != 8) throw std::invalid_argument("uiRegisterDataSize not match needed size");
    std::memcpy(data, &value, sizeof value);
}

// A write of any size but 4 counts as 0 instead of throwing here. Each caller therefore has to be
// clear about what 0 means for its register; the grabber type register, for one, refuses it.
uint32_t WrittenUInt32(const uint8_t* data, size_t size) {
    return size == 4 ? GetRegisterDataUInt32(data, size) : 0;
}

// Does not return, so callers need no error path after it. The address is printed in decimal: a
// failure at 0xA00 is reported as property 2560.
[[noreturn]] void ThrowGrabberFailure(const char* verb, uint64_t address, LxStatus status) {
    throw std::runtime_error(FormatText("Failed to %s stream grabber property (%llu): %s (0x%08X)",
                                        verb, static_cast<unsigned long long>(address),
                                        LxStatusDescription(status).c_str(), LxValue(status)));
}

std::string DottedText(const sockaddr_in& a) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    return text;
}

// Compares address and port only, both still in network byte order. The family and the padding
// bytes of sockaddr_in play no part, which a memcmp of the whole structure would not allow for.
bool SameDestination(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

}  // namespace

// Registers declared with this have a case in OnRegisterRead, OnRegisterWrite or both. Those
// declared with nullptr have none and live on their stored bytes alone, so a new register that
// needs handling must be declared with this and given a case.
void CStreamGEV::DeclareGevRegisters() {
    for (const auto& stat : reg::kStatistics)
        m_registers.DeclareUInt64(stat.address, kRegisterRead, 0, this);
    for (const auto& setting : reg::kSettings)
        m_registers.DeclareUInt32(setting.address, kRegisterReadWrite, setting.initial, this);
    // The register holds the grabber type plus one, which keeps 0 free as a value that names no
    // grabber. OnRegisterRead adds the one and OnRegisterWrite takes it off again.
    m_registers.DeclareUInt32(reg::kType, kRegisterReadWrite, m_grabberType + 1, this);
    // The 0 is only the stored start value: once a grabber and helper exist, OnRegisterRead
    // answers from m_receiveWindow. The three availability registers and the prepared flag below
    // work the same way.
    m_registers.DeclareUInt32(reg::kReceiveWindowSize, kRegisterReadWrite, 0, this);
    m_registers.DeclareUInt32(reg::kGrabbingDestinationPort, kRegisterReadWrite, 0, nullptr);
    m_registers.DeclareUInt32(reg::kTransmissionType, kRegisterReadWrite, m_transmissionType, this);
    m_registers.DeclareString(reg::kDestinationAddr, kRegisterReadWrite, "",
                              reg::kDestinationAddrLength, this);
    m_registers.DeclareUInt32(reg::kDestinationPort, kRegisterReadWrite, 0, this);
    m_registers.DeclareUInt32(reg::kFilterDriverAvailable, kRegisterReadWrite, 0, this);
    m_registers.DeclareUInt32(reg::kNicDriverAvailable, kRegisterReadWrite, 0, this);
    m_registers.DeclareUInt32(reg::kSocketAvailable, kRegisterReadWrite, 0, this);
    m_registers.DeclareUInt32(reg::kStatusIsPrepared, kRegisterRead, 0, this);
    // Read/write access shows as 2, read only as 1 and any other status as 0, so these numbers do
    // not follow DEVICE_ACCESS_STATUS, where read/write is 1.
    const uint32_t accessMode = m_accessStatus == DEVICE_ACCESS_STATUS_READWRITE  ? 2
                                : m_accessStatus == DEVICE_ACCESS_STATUS_READONLY ? 1
                                                                                  : 0;
    m_registers.DeclareUInt32(reg::kAccessMode, kRegisterRead, accessMode, nullptr);
    m_registers.DeclareUInt32(reg::kSocketBufferSizeMax, kRegisterReadWrite,
                              reg::kSocketBufferSizeMaxKb, nullptr);
    // Has to follow the declarations, since it writes both the address and the port register.
    PublishDestination();
}

void CStreamGEV::PublishDestination() {
    const sockaddr_in& d = m_destinations[m_transmissionType];
    m_registers.WriteString(reg::kDestinationAddr, DottedText(d).c_str());
    m_registers.WriteUInt32(reg::kDestinationPort, ntohs(d.sin_port));
}

uint32_t CStreamGEV::GetTransmissionType() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return m_transmissionType;
}

// Returns a copy, which stays valid after the lock is released. A type outside the table gives an
// all-zero structure, whose family is not AF_INET either.
sockaddr_in CStreamGEV::GetDestination(uint32_t transmissionType) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (transmissionType >= kTransmissionTypeCount) return sockaddr_in{};
    return m_destinations[transmissionType];
}

// The base class goes first and its answer is final. After that, true means pData was filled here,
// and a failed query of the grabber throws.
bool CStreamGEV::OnRegisterRead(uint64_t address, uint8_t* pData, size_t size) {
    if (CDefaultStream::OnRegisterRead(address, pData, size)) return true;
    std::lock_guard<std::recursive_mutex> g(m_lock);
    // Without a grabber and helper no register is answered live, not even those kept in plain
    // members.
    if (!m_grabber || !m_helper) return false;
    for (const auto& stat : reg::kStatistics) {
        if (stat.address != address) continue;
        uint64_t value = 0;
        // Statistics are fetched from the grabber on every read. The underrun count is also kept
        // in m_underrunCount, which thus holds the value as of the last successful read.
        const LxStatus s = m_helper->GetParameter64(stat.parameter, &value);
        if (LxFailed(s)) ThrowGrabberFailure("get", address, s);
        if (stat.parameter == Lx::StatisticBufferUnderrunCount) m_underrunCount = value;
        SetRegisterDataUInt64(value, pData, size);
        return true;
    }
    uint32_t value = 0;
    switch (address) {
        case reg::kType: {
            Lx::StreamGrabberType type = 0;
            // Asks the grabber itself and refreshes m_grabberType with the answer, so a read also
            // updates the type that later grabber changes reuse.
            const LxStatus s = m_grabber->GetType(&type);
            if (LxFailed(s)) ThrowGrabberFailure("get", address, s);
            m_grabberType = type;
            value = type + 1;
            break;
        }
        case reg::kReceiveWindowSize:
            value = m_receiveWindow;
            break;
        case reg::kTransmissionType:
            value = m_transmissionType;
            break;
        case reg::kFilterDriverAvailable:
            value = m_filterDriverAvailable;
            break;
        case reg::kNicDriverAvailable:
            value = m_nicDriverAvailable;
            break;
        case reg::kSocketAvailable:
            value = m_socketAvailable;
            break;
        case reg::kStatusIsPrepared:
            value = m_prepared;
            break;
        default:
            return false;  // the stored bytes are the answer
    }
    SetRegisterDataUInt32(value, pData, size);
    return true;
}

// A register with side effects takes them here under the module lock, and a refusal leaves by
// exception. The mutex is recursive, so code below may call methods that lock again.
bool CStreamGEV::OnRegisterWrite(uint64_t address, uint8_t* pData, size_t size) {
    if (CDefaultStream::OnRegisterWrite(address, pData, size)) return true;
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (!m_grabber || !m_helper) return false;
    for (const auto& setting : reg::kSettings) {
        if (setting.address != address) continue;
        // Passes the new value straight to the current grabber. ApplyGrabberSettings later takes
        // its values from the registers, not from the grabber.
        const LxStatus s = m_helper->SetParameter(setting.parameter, WrittenUInt32(pData, size));
        if (LxFailed(s)) ThrowGrabberFailure("set", address, s);
        return true;
    }
    switch (address) {
        case reg::kType: {
            const uint32_t v = WrittenUInt32(pData, size);
            // Testing for 0 first matters because v - 1 would wrap to 4294967295. While prepared,
            // even writing the current type is refused; otherwise that write does nothing.
            if (v == 0 || m_prepared) ThrowGrabberFailure("set", address, LX_E_NOT_AVAILABLE);
            if (v - 1 != m_grabberType)
                ChangeGrabber(address, v - 1, m_destinations[m_transmissionType]);
            return true;
        }
        case reg::kReceiveWindowSize:
            // The window cannot exceed MaxNumBuffer(): with a limit of 8, writing 10 gives 8. The
            // capped value is also put back into pData, so the caller's bytes agree with
            // m_receiveWindow.
            m_receiveWindow = std::min(WrittenUInt32(pData, size), MaxNumBuffer());
            SetRegisterDataUInt32(m_receiveWindow, pData, size);
            return true;
        case reg::kTransmissionType:
            SetTransmissionType(WrittenUInt32(pData, size), address);
            return true;
        case reg::kDestinationAddr: {
            // The text need not end in a NUL within the register.
            const auto* text = reinterpret_cast<const char*>(pData);
            // The length is bounded by the register size, and a null pData is never passed to
            // strnlen. The copy supplies the NUL that inet_addr needs.
            const std::string dotted(text, pData ? strnlen(text, size) : 0);
            SetDestinationAddress(inet_addr(dotted.c_str()), address);
            return true;
        }
        case reg::kDestinationPort:
            SetDestinationPort(WrittenUInt32(pData, size), address);
            return true;
        default:
            return false;
    }
}

// A normal return means the new grabber is in place. Callers rely on this and store the new
// destination or type only afterwards, so an exception leaves their state matching the grabber
// still in use.
void CStreamGEV::ChangeGrabber(uint64_t address, Lx::StreamGrabberType type,
                               const sockaddr_in& destination) {
    if (m_prepared) ThrowGrabberFailure("set", address, LX_E_NOT_AVAILABLE);
    const LxStatus s = BuildGrabber(type, destination);
    if (s == MapErrno(EADDRINUSE)) {
        // Another socket of this host holds the port: the text names it.
        throw std::runtime_error(FormatText(
            "Failed to set stream grabber property (%llu): destination port %u: %s (0x%08X)",
            static_cast<unsigned long long>(address), ntohs(destination.sin_port),
            LxStatusDescription(s).c_str(), LxValue(s)));
    }
    if (s != LX_OK) ThrowGrabberFailure("set", address, s);
}

void CStreamGEV::SetTransmissionType(uint32_t type, uint64_t address) {
    if (type >= kTransmissionTypeCount) {
        throw std::runtime_error(FormatText(
            "Failed to set stream grabber property (%llu): transmission type %u is not one of "
            "0 to 4",
            static_cast<unsigned long long>(address), type));
    }
    sockaddr_in destination = m_destinations[type];
    // The camera is asked again on each such write, even if this type is already selected, so
    // writing 0 again picks up a destination that has changed in the camera.
    if (type == kUseCameraConfig && m_controlChannel) {
        // Unreadable: no destination (0.0.0.0, port 0).
        sockaddr_in camera{};
        camera.sin_family = AF_INET;
        (void)ReadCameraDestination(&camera);
        // Thrown before anything is altered: the grabber, the table and the current type stay as
        // they were.
        if (const std::string refusal = MonitorRefusal(camera); !refusal.empty())
            throw std::runtime_error(refusal);
        destination = camera;
    }
    // For types 1 to 4 the destination came from this same table, so the comparison can differ
    // only for the camera's configuration. A change of type rebuilds the grabber even if address
    // and port are equal.
    if (type == m_transmissionType && SameDestination(destination, m_destinations[type])) return;
    ChangeGrabber(address, m_grabberType, destination);
    m_destinations[type] = destination;
    m_transmissionType = type;
    PublishDestination();
}

// Takes the address in network byte order. Only multicast has a destination address to choose, so
// in other modes the write is ignored without an error.
void CStreamGEV::SetDestinationAddress(uint32_t address, uint64_t registerAddress) {
    sockaddr_in destination = m_destinations[kMulticast];
    if (m_transmissionType != kMulticast || address == destination.sin_addr.s_addr) return;
    if (!IN_MULTICAST(ntohl(address))) {
        // Puts the address still in use back into the register before throwing, so the refused
        // text does not remain there.
        m_registers.WriteString(reg::kDestinationAddr, DottedText(destination).c_str());
        throw std::invalid_argument(
            "The valid range of destination address is 224.0.0.0 - 239.255.255.255 in "
            "multicast mode.");
    }
    destination.sin_addr.s_addr = address;
    ChangeGrabber(registerAddress, m_grabberType, destination);
    m_destinations[kMulticast] = destination;
    PublishDestination();
}

// Applies to whichever transmission type is selected, unlike the address. Without the range check,
// the cast to 16 bits would turn 70000 into port 4464.
void CStreamGEV::SetDestinationPort(uint32_t port, uint64_t address) {
    if (port > 0xFFFF) {
        throw std::runtime_error(
            FormatText("Failed to set stream grabber property (%llu): port %u is beyond 65535",
                       static_cast<unsigned long long>(address), port));
    }
    sockaddr_in destination = m_destinations[m_transmissionType];
    if (ntohs(destination.sin_port) == port) return;
    destination.sin_port = htons(static_cast<uint16_t>(port));
    ChangeGrabber(address, m_grabberType, destination);
    m_destinations[m_transmissionType] = destination;
    PublishDestination();
}

// Needs both grabber and helper. A refused setting throws, and the settings applied before it stay
// applied; a failed type query or an unknown type comes back as a status instead, so callers must
// handle both.
LxStatus CStreamGEV::ApplyGrabberSettings() {
    Lx::StreamGrabberType type = 0;
    if (const LxStatus s = m_grabber->GetType(&type); s != LX_OK) return s;
    m_grabberType = type;
    auto apply = [&](const reg::Setting& setting) {
        const uint32_t value = m_registers.ReadUInt32(setting.address);
        const LxStatus s = m_helper->SetParameter(setting.parameter, value);
        if (s != LX_OK) {
            throw std::runtime_error(
                FormatText("Failed to set stream grabber property (%s): %s (0x%08X)", setting.name,
                           LxStatusDescription(s).c_str(), LxValue(s)));
        }
    };
    // The address must be one of reg::kSettings, as there is no result for one that is not found.
    auto setting = [](uint64_t address) -> const reg::Setting& {
        return *std::find_if(std::begin(reg::kSettings), std::end(reg::kSettings),
                             [&](const reg::Setting& s) { return s.address == address; });
    };
    // Each grabber type gets only the settings listed for it. A setting added to reg::kSettings is
    // not applied here until its address joins the matching lists.
    switch (type) {
        case Lx::kStreamGrabberNdisIm:
            for (uint64_t a : {reg::kEnableResend, reg::kPacketTimeout, reg::kFrameRetention})
                apply(setting(a));
            return LX_OK;
        case Lx::kStreamGrabberNi:
            for (uint64_t a :
                 {reg::kEnableResend, reg::kPacketTimeout, reg::kResendRequestThreshold,
                  reg::kResendRequestBatching, reg::kResendTimeout,
                  reg::kResendRequestResponseTimeout, reg::kMaximumNumberResendRequests})
                apply(setting(a));
            return LX_OK;
        case Lx::kStreamGrabberSocket: {
            for (uint64_t a : {reg::kEnableResend, reg::kPacketTimeout, reg::kFrameRetention,
                               reg::kSocketBufferSize})
                apply(setting(a));
            const uint32_t requested = m_registers.ReadUInt32(reg::kSocketBufferSize);
            uint32_t granted = 0;
            // Read back after setting, because the grabber can accept the request and still use
            // another size. A difference is only traced: the register keeps the requested size and
            // the call succeeds.
            if (const LxStatus s = m_helper->GetParameter32(Lx::SocketBufferSize, &granted);
                s != LX_OK) {
                throw std::runtime_error(FormatText(
                    "Failed to read stream grabber property (SocketBufferSize): %s (0x%08X)",
                    LxStatusDescription(s).c_str(), LxValue(s)));
            }
            if (granted != requested) {
                RG_TRACE(kTraceStream, 3,
                         "Failed to set stream grabber SocketBufferSize to %i kB, Use %i kB",
                         static_cast<int>(requested), static_cast<int>(granted));
            }
            return LX_OK;
        }
        default:
            return LX_E_INVALID_GRABBER_TYPE;
    }
}

}  // namespace rg::gev
