#pragma once
// Checks of a grab result's parts before anything is copied from them: the producer's
// two-part layout (Coord3D_ABC32f points, Mono16 intensity of the same size). Dimensions are
// validated before they size a copy: zero, overflowing or missing dimensions and missing data
// are refused. Each failure is logged with its specific message.
#include <cstdint>
#include <vector>

#include "consumer/PartInfo.h"

namespace PartCheck {

inline constexpr std::uint64_t kCoord3D_ABC32f = 0x026000C0;
inline constexpr std::uint32_t kMono16 = 0x01100007;

[[nodiscard]] bool checkPartConsistency(const std::vector<GenTLConsumerHelper::PartInfo>& parts);
[[nodiscard]] bool checkMonoPart(const std::vector<GenTLConsumerHelper::PartInfo>& parts,
                                 std::size_t index, std::uint32_t pixelFormat, std::size_t width,
                                 std::size_t height);

}  // namespace PartCheck
