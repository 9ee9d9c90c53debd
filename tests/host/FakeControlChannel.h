#pragma once
// An in-process control channel for the host layer's tests: 4-byte camera registers by
// address (read one or several in a row), reads that fail, property writes with chosen answers,
// and the loss-notice subscribers.

#include <bit>
#include <cstring>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "transport/gvcp/ControlChannel.h"

namespace hosttest {

class FakeControlChannel final : public Lx::ControlChannel {
public:
    std::map<uint32_t, uint32_t> registers;
    std::set<uint32_t> failing;
    std::set<SurpriseRemovalCallback*> subscribers;
    int removals = 0;
    int reads = 0;  // ReadMem calls

    void SetFloat(uint32_t address, float v) { registers[address] = std::bit_cast<uint32_t>(v); }
    void NotifyRemoval() {
        for (SurpriseRemovalCallback* s : subscribers)
            s->OnSurpriseRemoval();
    }

    LxStatus Release() override { return LX_OK; }
    LxStatus GetProperty(uint32_t, void*, uint32_t, uint32_t*) override { return LX_OK; }
    std::map<uint32_t, LxStatus> propertyStatus;               // answer per tag (LX_OK when absent)
    std::vector<std::pair<uint32_t, uint32_t>> propertiesSet;  // tag, value

    LxStatus SetProperty(uint32_t tag, const void* value, uint32_t size) override {
        uint32_t v = 0;
        if (size == 4) std::memcpy(&v, value, 4);
        propertiesSet.emplace_back(tag, v);
        auto it = propertyStatus.find(tag);
        return it == propertyStatus.end() ? LX_OK : it->second;
    }
    LxStatus ReadReg(const uint32_t*, uint32_t*, uint32_t) override { return LX_E_NOT_AVAILABLE; }
    LxStatus WriteReg(const uint32_t*, const uint32_t*, uint32_t) override {
        return LX_E_NOT_AVAILABLE;
    }
    // Whole registers, one or more in a row; the read fails (nothing written) when one of
    // them is failing or absent.
    LxStatus ReadMem(uint32_t address, void* buffer, uint32_t size) override {
        ++reads;
        if (size == 0 || size % 4 != 0) return LX_E_TIMEOUT;
        std::vector<uint8_t> bytes;
        for (uint32_t at = address; at - address < size; at += 4) {
            if (failing.count(at) != 0) return LX_E_TIMEOUT;
            auto it = registers.find(at);
            if (it == registers.end()) return LX_E_GVCP_INVALID_PARAMETER;
            const uint32_t v = it->second;  // stored little-endian, as the camera holds them
            bytes.insert(bytes.end(),
                         {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                          static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)});
        }
        std::memcpy(buffer, bytes.data(), size);
        return LX_OK;
    }
    LxStatus WriteMem(uint32_t, const void*, uint32_t) override { return LX_E_NOT_AVAILABLE; }
    LxStatus OpenStreamChannel(uint32_t, const sockaddr_in&) override { return LX_OK; }
    LxStatus CloseStreamChannel(uint32_t) override { return LX_OK; }
    LxStatus SetHeartbeatTimeout(uint32_t) override { return LX_OK; }
    LxStatus SetCommandDuplication(bool) override { return LX_OK; }
    LxStatus AddSurpriseRemovalCallback(SurpriseRemovalCallback* c) override {
        subscribers.insert(c);
        return LX_OK;
    }
    LxStatus RemoveSurpriseRemovalCallback(SurpriseRemovalCallback* c) override {
        ++removals;
        return subscribers.erase(c) != 0 ? LX_OK : LX_E_INVALID_PARAMETER;
    }
    LxStatus OpenMessageChannel(const sockaddr_in&, uint32_t, uint16_t) override { return LX_OK; }
    LxStatus CloseMessageChannel() override { return LX_OK; }
};

}  // namespace hosttest
