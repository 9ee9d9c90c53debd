/*
 * Stands in for the kernel side, so that grabber tests need no driver. Add gives the test a
 * DriverState, which the backend, its open devices and the test all share, so requests and
 * settings can still be read after a device closes. IoControl turns control codes into changes of
 * that state: attaching stores a buffer under a new id, and queueing puts the id in line. Fill
 * takes the oldest id and leaves a record for the next retrieve request. Nothing here locks, so
 * threads that touch one state must be ordered by the caller.
 */
#pragma once
// A control-device backend that behaves like the two network drivers as far as the grabbers
// can tell: it opens the named devices, lists bindings, records every request, keeps the
// attached buffers, and on Fill() writes a frame into the next queued buffer, queues its
// retrieve record and sets the registered event.

#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "transport/gvsp/IControlDevice.h"
#include "platform/ManualResetEvent.h"

namespace drivertest {

using namespace LxImp::Posix;

struct Request {
    uint32_t code;
    std::vector<uint8_t> input;
};

struct DriverState {
    std::string name;         // "RadaRezu" or "HXLINKSV"
    bool globalOnly = false;  // answers only under "\\.\Global\"
    LxWin32Error openError;   // answered by Open instead of a device
    std::vector<std::u16string> bindings;
    // Leaves off the NUL after the last name: one binding "\DEVICE\eth0" is then answered with 24
    // bytes instead of 26.
    bool unterminatedBindings = false;
    std::vector<Request> requests;
    int openDevices = 0;

    struct Buffer {
        uint64_t leader, payload, trailer, context;
        uint16_t leaderSize, trailerSize;
        uint64_t payloadSize;
    };
    std::map<uint32_t, Buffer> buffers;
    // Not reset when resources are freed, so an id from before a free is refused and cannot match
    // a newer buffer.
    uint32_t nextId = 100;
    std::deque<uint32_t> queued;
    std::deque<std::vector<uint8_t>> delivered;
    // Borrowed from whoever registered it; it must stay alive while Fill or a retrieve request can
    // still use it.
    rg::ManualResetEvent* event = nullptr;
    // Raw value bytes by tag, without the tag itself.
    std::map<uint32_t, std::vector<uint8_t>> parameters;

    size_t Count(uint32_t code) const {
        size_t n = 0;
        for (const auto& r : requests)
            n += r.code == code;
        return n;
    }
    // The pointer leads into requests and may dangle after the next IoControl, which appends
    // there.
    const Request* Last(uint32_t code) const {
        for (auto it = requests.rbegin(); it != requests.rend(); ++it)
            if (it->code == code) return &*it;
        return nullptr;
    }

    // Writes a frame into the oldest queued buffer and delivers it.
    bool Fill(uint16_t block, const std::vector<uint8_t>& payload, uint32_t status = 0) {
        // With no buffer queued the frame is lost, not kept for later.
        if (queued.empty()) return false;
        const uint32_t id = queued.front();
        queued.pop_front();
        const Buffer& b = buffers.at(id);
        // A frame larger than the buffer is cut: 5000 bytes into a 4096-byte buffer write 4096,
        // and the record reports 4096. The status stays whatever the caller passed.
        const uint64_t n = std::min<uint64_t>(payload.size(), b.payloadSize);
        std::memcpy(reinterpret_cast<void*>(b.payload), payload.data(), n);
        uint8_t leader[8] = {0, 0, 0, 1};
        const uint16_t leaderBytes = std::min<uint16_t>(8, b.leaderSize);
        if (leaderBytes) std::memcpy(reinterpret_cast<void*>(b.leader), leader, leaderBytes);
        // Retrieve record, 32 bytes in host byte order: status at 0, context at 8, payload bytes
        // written at 16, leader bytes at 24, block at 28. The gaps stay zero.
        std::vector<uint8_t> r(32, 0);
        std::memcpy(r.data(), &status, 4);
        std::memcpy(r.data() + 8, &b.context, 8);
        std::memcpy(r.data() + 16, &n, 8);
        std::memcpy(r.data() + 24, &leaderBytes, 2);
        std::memcpy(r.data() + 28, &block, 2);
        delivered.push_back(r);
        // Set only after the record is in the list, so that a woken waiter finds it.
        if (event) event->Set();
        return true;
    }
};

class EmulatedDevice final : public IControlDevice {
public:
    explicit EmulatedDevice(std::shared_ptr<DriverState> s) : s_(std::move(s)) {
        ++s_->openDevices;
    }
    ~EmulatedDevice() override { --s_->openDevices; }

    LxWin32Error IoControl(uint32_t code, const void* input, uint32_t inputSize, void* output,
                           uint32_t outputSize, uint32_t* bytes) override {
        const auto* in = static_cast<const uint8_t*>(input);
        // Recorded before any check, so refused requests count too. A null input is stored as
        // empty, whatever its stated size.
        s_->requests.push_back({code, std::vector<uint8_t>(in, in + (in ? inputSize : 0))});
        *bytes = 0;
        switch (code) {
            case kIoctlListBindings: {
                std::u16string all;
                for (const auto& b : s_->bindings)
                    all += b + u'\0';
                if (s_->unterminatedBindings && !all.empty()) all.pop_back();
                const uint32_t need = static_cast<uint32_t>(all.size() * 2);
                // Nothing is copied and *bytes stays 0, so the caller does not learn the size it
                // needs. An empty list succeeds with 0 bytes.
                if (need > outputSize) return kErrorMoreData;
                std::memcpy(output, all.data(), need);
                *bytes = need;
                return LxWin32Error(0);
            }
            case kIoctlOpenAdapter:
            case kIoctlAllocateResources:
                return LxWin32Error(0);
            // Drops frames not yet retrieved along with the buffers; the registered event and the
            // stream parameters survive.
            case kIoctlFreeResources:
                s_->queued.clear();
                s_->delivered.clear();
                s_->buffers.clear();
                return LxWin32Error(0);
            case kIoctlAttachBuffer: {
                if (inputSize != kAttachRecordSize || outputSize < 4) return LxWin32Error(87);
                DriverState::Buffer b{};
                // Each 2-byte size is followed by 6 bytes of padding, which keeps the 64-bit
                // fields on multiples of 8. The context is handed back unchanged in the retrieve
                // record.
                std::memcpy(&b.leader, in, 8);
                std::memcpy(&b.leaderSize, in + 8, 2);
                std::memcpy(&b.payload, in + 16, 8);
                std::memcpy(&b.payloadSize, in + 24, 8);
                std::memcpy(&b.trailer, in + 32, 8);
                std::memcpy(&b.trailerSize, in + 40, 2);
                std::memcpy(&b.context, in + 48, 8);
                const uint32_t id = s_->nextId++;
                s_->buffers[id] = b;
                std::memcpy(output, &id, 4);
                *bytes = 4;
                return LxWin32Error(0);
            }
            case kIoctlQueueBuffer:
            case kIoctlDetachBuffer: {
                uint32_t id = 0;
                std::memcpy(&id, in, 4);
                if (!s_->buffers.count(id)) return LxWin32Error(87);
                if (code == kIoctlQueueBuffer)
                    s_->queued.push_back(id);
                else
                    s_->buffers.erase(id);
                return LxWin32Error(0);
            }
            case kIoctlRetrieveBuffer:
                if (s_->delivered.empty()) return LxWin32Error(259);  // ERROR_NO_MORE_ITEMS
                std::memcpy(output, s_->delivered.front().data(), 32);
                s_->delivered.pop_front();
                // The event stays set while records remain: after two fills the first retrieve
                // leaves it set and the second clears it.
                if (s_->delivered.empty() && s_->event) s_->event->Reset();
                *bytes = 32;
                return LxWin32Error(0);
            case kIoctlFlush:
                return LxWin32Error(0);
            case kIoctlRegisterEvent: {
                uint64_t h = 0;
                std::memcpy(&h, in, 8);
                // The handle is the address of the event object in this process; 0 unregisters.
                s_->event = reinterpret_cast<rg::ManualResetEvent*>(h);
                return LxWin32Error(0);
            }
            case kIoctlSetStreamParameter: {
                uint32_t tag = 0;
                std::memcpy(&tag, in, 4);
                // Everything after the 4-byte tag is the value, so an 8-byte input stores 4 bytes
                // and replaces the earlier value.
                s_->parameters[tag].assign(in + 4, in + inputSize);
                return LxWin32Error(0);
            }
            case kIoctlGetStreamParameter: {
                uint32_t tag = 0;
                std::memcpy(&tag, in, 4);
                auto it = s_->parameters.find(tag);
                // There are no defaults: a tag that was never set fails just like an output too
                // small for its value.
                if (it == s_->parameters.end() || it->second.size() > outputSize)
                    return LxWin32Error(87);
                std::memcpy(output, it->second.data(), it->second.size());
                *bytes = static_cast<uint32_t>(it->second.size());
                return LxWin32Error(0);
            }
        }
        return LxWin32Error(1);  // ERROR_INVALID_FUNCTION
    }

private:
    std::shared_ptr<DriverState> s_;
};

// Installs itself for the life of the object.
class EmulatedDrivers final : public IControlDeviceBackend {
public:
    // One instance at a time: a second would replace the first, and destroying either leaves no
    // backend set.
    EmulatedDrivers() { SetControlDeviceBackend(this); }
    ~EmulatedDrivers() override { SetControlDeviceBackend(nullptr); }

    std::shared_ptr<DriverState> Add(const std::string& name) {
        auto s = std::make_shared<DriverState>();
        s->name = name;
        drivers_.push_back(s);
        return s;
    }

    LxWin32Error Open(const char* path, std::unique_ptr<IControlDevice>* device) override {
        const std::string p = path;
        for (const auto& s : drivers_) {
            const bool global = p == "\\\\.\\Global\\" + s->name;
            if (p != "\\\\.\\" + s->name && !global) continue;
            // The plain path is passed over here, so it ends in kErrorFileNotFound unless a later
            // entry matches.
            if (s->globalOnly && !global) continue;
            if (s->openError != 0) return s->openError;
            *device = std::make_unique<EmulatedDevice>(s);
            return LxWin32Error(0);
        }
        return kErrorFileNotFound;
    }

private:
    std::vector<std::shared_ptr<DriverState>> drivers_;
};

}  // namespace drivertest
