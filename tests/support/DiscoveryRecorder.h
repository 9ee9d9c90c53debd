/*
 * Collects discovery answers as plain values: each OnDeviceFound call parses one payload and
 * appends a FoundDevice to found, which a test reads once the enumeration has run.
 */
#pragma once
// A discovery callee that keeps what each answer said.

#include "transport/gvcp/Enumerator.h"

#include <arpa/inet.h>

#include <set>
#include <string>
#include <vector>

namespace rgtest {

struct FoundDevice {
    sockaddr_in sender;
    std::string local;  // the adapter that received the answer
    std::string model, serial;
    uint32_t ip, mode;  // bootstrap registers
    uint64_t mac;
};

struct DiscoveryRecorder : Lx::Enumerator::Callee {
    std::vector<FoundDevice> found;

    LxStatus OnDeviceFound(const sockaddr_in& sender, Gvcp::DiscoveryPayload payload,
                           const sockaddr_in& local) override {
        const Gvcp::DiscoveryAnswer answer = Gvcp::ParseDiscoveryPayload(payload);
        FoundDevice f{};
        f.sender = sender;
        // Fits the longest dotted address, 15 characters, and its terminating zero.
        char text[16];
        inet_ntop(AF_INET, &local.sin_addr, text, sizeof text);
        f.local = text;
        f.model = answer.model;
        f.serial = answer.serialNumber;
        f.mode = answer.deviceMode;
        f.mac = answer.macAddress;
        f.ip = answer.currentIp;
        // Repeated answers are not merged: a device that answers twice has two entries.
        found.push_back(f);
        return LX_OK;
    }

    // A multiset, so two cameras of the same model count as two.
    std::multiset<std::string> Models() const {
        std::multiset<std::string> m;
        for (const auto& f : found)
            m.insert(f.model);
        return m;
    }
};

}  // namespace rgtest
