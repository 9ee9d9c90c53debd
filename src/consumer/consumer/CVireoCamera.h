#pragma once
// The system's camera: the helper's camera over the producer file "rangegate.cti".
#include "consumer/GenTLCamera.h"

namespace GenTLConsumerHelper {

inline constexpr char VireoProducerName[] = "rangegate.cti";

class CVireoCamera : public CGenTLCamera<VireoProducerName> {
public:
    ~CVireoCamera() override = default;
};

}  // namespace GenTLConsumerHelper
