// Fuzzes the feature-bag reader and applies whatever it accepted to a camera map.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "TestSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace GenApi;
    static rgtest::Camera* cam = new rgtest::Camera();
    std::istringstream is(std::string(reinterpret_cast<const char*>(data), size));
    CFeatureBag bag;
    try {
        is >> bag;
    } catch (const GenICam::GenericException&) {
        return 0;
    }
    if (is.fail()) return 0;
    gcstring_vector errors;
    try {
        bag.LoadFromBag(cam->map, true, &errors);
    } catch (const GenICam::GenericException&) {
    }
    return 0;
}
