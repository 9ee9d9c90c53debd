#pragma once
// The GigE Vision registers of the data-stream module's own map (little-endian), behind the
// "Extended Stream Control" features of the stream node map: grabber choice and tuning,
// statistics, transmission type and destination. Defaults live here, in one place.

#include <cstdint>

#include "transport/gvsp/StreamParamHelper.h"

namespace rg::gev::streamreg {

// Statistics, 8 bytes each, read from the grabber.
inline constexpr uint64_t kTotalBufferCount = 0xA00;
inline constexpr uint64_t kFailedBufferCount = 0xA08;
inline constexpr uint64_t kBufferUnderrunCount = 0xA10;
inline constexpr uint64_t kTotalPacketCount = 0xA18;
inline constexpr uint64_t kFailedPacketCount = 0xA20;
inline constexpr uint64_t kResendRequestCount = 0xA28;
inline constexpr uint64_t kResendPacketCount = 0xA30;
// Tuning and choice, 4 bytes each.
inline constexpr uint64_t kEnableResend = 0xA38;
inline constexpr uint64_t kType = 0xA3C;  // grabber type + 1; 0 = none
inline constexpr uint64_t kFrameRetention = 0xA40;
inline constexpr uint64_t kPacketTimeout = 0xA44;
inline constexpr uint64_t kReceiveWindowSize = 0xA48;
inline constexpr uint64_t kResendRequestThreshold = 0xA4C;
inline constexpr uint64_t kResendRequestBatching = 0xA50;
inline constexpr uint64_t kResendTimeout = 0xA54;
inline constexpr uint64_t kResendRequestResponseTimeout = 0xA58;
inline constexpr uint64_t kMaximumNumberResendRequests = 0xA5C;
inline constexpr uint64_t kGrabbingDestinationPort = 0xA60;  // the grabber's port while prepared
inline constexpr uint64_t kTransmissionType = 0xA64;
inline constexpr uint64_t kDestinationAddr = 0xA68;  // dotted text
inline constexpr uint32_t kDestinationAddrLength = 20;
inline constexpr uint64_t kDestinationPort = 0xA7C;
inline constexpr uint64_t kFilterDriverAvailable = 0xA80;
inline constexpr uint64_t kNicDriverAvailable = 0xA84;
inline constexpr uint64_t kSocketAvailable = 0xA88;
inline constexpr uint64_t kStatusIsPrepared = 0xA8C;
inline constexpr uint64_t kAccessMode = 0xA90;        // 0 not initialised, 1 monitor, 2 control
inline constexpr uint64_t kSocketBufferSize = 0xA94;  // kB
inline constexpr uint64_t kSocketBufferSizeMax = 0xA98;

// A statistic register and the grabber parameter behind it.
struct Statistic {
    uint64_t address;
    Lx::StreamParameter parameter;
};
inline constexpr Statistic kStatistics[] = {
    {kTotalBufferCount, Lx::StatisticTotalBufferCount},
    {kFailedBufferCount, Lx::StatisticFailedBufferCount},
    {kBufferUnderrunCount, Lx::StatisticBufferUnderrunCount},
    {kTotalPacketCount, Lx::StatisticTotalPacketCount},
    {kFailedPacketCount, Lx::StatisticFailedPacketCount},
    {kResendRequestCount, Lx::StatisticResendRequestCount},
    {kResendPacketCount, Lx::StatisticResendPacketCount},
};

// A tuning register, its default, the grabber parameter it sets and its name in messages.
struct Setting {
    uint64_t address;
    uint32_t initial;
    Lx::StreamParameter parameter;
    const char* name;
};
inline constexpr Setting kSettings[] = {
    {kEnableResend, 1, Lx::EnableResend, "EnableResend"},
    {kFrameRetention, 200, Lx::FrameRetention, "FrameRetention"},
    {kPacketTimeout, 40, Lx::PacketTimeout, "PacketTimeout"},
    {kResendRequestThreshold, 5, Lx::ResendRequestThreshold, "ResendRequestThreshold"},
    {kResendRequestBatching, 10, Lx::ResendRequestBatching, "ResendRequestBatching"},
    {kResendTimeout, 2, Lx::ResendTimeout, "ResendTimeout"},
    {kResendRequestResponseTimeout, 2, Lx::ResendRequestResponseTimeout,
     "ResendRequestResponseTimeout"},
    {kMaximumNumberResendRequests, 25, Lx::MaximumNumberResendRequests,
     "MaximumNumberResendRequests"},
    {kSocketBufferSize, 2048, Lx::SocketBufferSize, "SocketBufferSize"},
};
inline constexpr uint32_t kSocketBufferSizeMaxKb = 0x40000;

}  // namespace rg::gev::streamreg
