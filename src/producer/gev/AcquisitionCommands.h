#pragma once
// The acquisition commands as the camera's description has them written: each executed on a
// port that records its writes and reads the camera, so that the register and the bytes are
// the ones a consumer executing the command sends, whatever the description makes of its value
// (another register, a value of the start register, a byte order, a mask).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "gev/CarriedCommands.h"

namespace rg::gev {

// Reads `length` bytes at `address` from the camera; false when it cannot.
using CameraRead = std::function<bool(uint64_t address, void* data, size_t length)>;

// What executing the description's AcquisitionStart and AcquisitionStop writes. False, with
// both left as they are, when the description cannot be loaded, lacks either command, or
// executing one fails or writes other than once.
bool DescribedAcquisitionCommands(const std::string& xml, const CameraRead& read,
                                  CarriedCommands::Command& start, CarriedCommands::Command& stop);

}  // namespace rg::gev
