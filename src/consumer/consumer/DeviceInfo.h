#pragma once
// One camera as the producer's interface lists it. "N/A" until filled; a property the producer
// did not answer reads "<not available>".
#include <string>

namespace GenTLConsumerHelper {

inline constexpr const char* kNotAssigned = "N/A";
inline constexpr const char* kNotAvailable = "<not available>";

struct DeviceInfo {
    std::string m_id = kNotAssigned;
    std::string m_model = kNotAssigned;
    std::string m_displayName = kNotAssigned;
    std::string m_serialNumber = kNotAssigned;
    std::string m_userDefinedName = kNotAssigned;
    std::string m_ipAddress = kNotAssigned;
};

}  // namespace GenTLConsumerHelper
