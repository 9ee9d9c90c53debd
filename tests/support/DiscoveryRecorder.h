#pragma once
// A discovery callee that keeps what each answer said.

#include "transport/gvcp/Enumerator.h"

#include <arpa/inet.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace rgtest {

struct FoundDevice {
    sockaddr_in sender;
    std::string local;  // the adapter that received the answer
    std::string model, serial;
    uint32_t ip, mode, macHigh, macLow;  // bootstrap words, host order
};

struct DiscoveryRecorder : Lx::Enumerator::Callee {
    std::vector<FoundDevice> found;

    LxStatus OnDeviceFound(const sockaddr_in& sender, const uint8_t* p,
                           const sockaddr_in& local) override {
        FoundDevice f{};
        f.sender = sender;
        char text[16];
        inet_ntop(AF_INET, &local.sin_addr, text, sizeof text);
        f.local = text;
        f.model = Text(p + 0x68, 32);
        f.serial = Text(p + 0xD8, 16);
        std::memcpy(&f.mode, p + 0x04, 4);
        std::memcpy(&f.macHigh, p + 0x08, 4);
        std::memcpy(&f.macLow, p + 0x0C, 4);
        std::memcpy(&f.ip, p + 0x24, 4);
        found.push_back(f);
        return LX_OK;
    }

    std::multiset<std::string> Models() const {
        std::multiset<std::string> m;
        for (const auto& f : found)
            m.insert(f.model);
        return m;
    }

private:
    static std::string Text(const uint8_t* p, size_t max) {
        const char* c = reinterpret_cast<const char*>(p);
        return std::string(c, strnlen(c, max));
    }
};

}  // namespace rgtest
