#pragma once
// What a camera calls when its remote port finds the device gone.
namespace GenTLConsumerHelper {

class Callback {
public:
    virtual void operator()() = 0;
    virtual ~Callback() = default;
};

}  // namespace GenTLConsumerHelper
