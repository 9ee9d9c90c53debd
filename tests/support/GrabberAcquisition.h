#pragma once
// One acquisition on a stream grabber, in the calling order a stream module uses: event,
// resources, buffers attached and queued; then wait, retrieve, check, queue again; at the
// end free, unregister and detach.

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "BufferMarker.h"
#include "transport/base/LxStatus.h"
#include "platform/ManualResetEvent.h"
#include "platform/ReceiveMemory.h"
#include "transport/gvsp/StreamGrabber.h"

namespace grabbertest {

struct Tally {
    uint32_t complete = 0, incomplete = 0, flushed = 0, other = 0;
    uint32_t Total() const { return complete + incomplete + flushed + other; }
};

class GrabberAcquisition {
public:
    // Each buffer holds its leader, payload and trailer back to back: the leader lies
    // kLeaderBytes before the payload that Check is given.
    static constexpr uint32_t kLeaderBytes = 64;
    static constexpr uint32_t kTrailerBytes = 64;

    GrabberAcquisition(Lx::StreamGrabber* g, uint32_t buffers, uint64_t payloadSize,
                       uint16_t packetSize, bool ei)
        : g_(g), event_(std::make_shared<rg::ManualResetEvent>()) {
        status_ = g_->RegisterEvent(event_);
        if (status_ != LX_OK) return;
        status_ = g_->AllocateResources(buffers, payloadSize, packetSize, 0, ei);
        if (status_ != LX_OK) return;
        mem_.resize(buffers);
        handles_.resize(buffers);
        for (uint32_t i = 0; i < buffers; ++i) {
            // Zeroed the way the producer zeroes the buffers it receives into.
            mem_[i].resize(kLeaderBytes + payloadSize + kTrailerBytes);
            rg::ZeroForFrames(mem_[i].data(), mem_[i].size());
            uint8_t* m = mem_[i].data();
            status_ =
                g_->AttachBuffer(m, kLeaderBytes, m + kLeaderBytes, payloadSize,
                                 m + kLeaderBytes + payloadSize, kTrailerBytes, i, &handles_[i]);
            if (status_ != LX_OK) return;
            Queue(i);
        }
    }
    ~GrabberAcquisition() {
        // Teardown after the test's checks: a failure here has nothing left to spoil.
        (void)g_->FreeResources();
        (void)g_->RegisterEvent(nullptr);
        for (auto* h : handles_)
            if (h) (void)h->Detach();
    }
    LxStatus Status() const { return status_; }
    // Buffers are marked (BufferMarker.h) each time they are queued again, unless a benchmark,
    // which checks no byte and counts the process's CPU time, turns it off.
    void SetMarking(bool on) { marking_ = on; }

    using Check = std::function<void(const Lx::GrabbedBufferInfo&, const uint8_t* payload)>;

    // Retrieves until `frames` buffers came back, `timeoutMs` passed or `stop` says so (asked
    // at least every 50 ms; a lost camera, say).
    Tally Run(uint32_t frames, uint32_t timeoutMs, const Check& check = {},
              const std::function<bool()>& stop = {}) {
        Tally t;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (t.Total() < frames && std::chrono::steady_clock::now() < end && !(stop && stop())) {
            if (!event_->Wait(50)) continue;
            uintptr_t ctx = 0;
            Lx::GrabbedBufferInfo info;
            while (t.Total() < frames && g_->RetrieveBuffer(&ctx, &info) == LX_OK) {
                if (info.status == LX_OK)
                    ++t.complete;
                else if (info.status == LX_E_BUFFER_INCOMPLETE)
                    ++t.incomplete;
                else if (info.status == LX_E_BUFFER_FLUSHED)
                    ++t.flushed;
                else
                    ++t.other;
                if (check) check(info, mem_[ctx].data() + kLeaderBytes);
                Queue(ctx);
            }
        }
        return t;
    }
    Lx::StreamGrabber* grabber() { return g_; }

private:
    void Queue(uintptr_t i) {
        if (marking_) rgtest::MarkUnwritten(mem_[i].data(), mem_[i].size());
        const LxStatus queued = handles_[i]->Queue();
        if (queued != LX_OK && status_ == LX_OK) status_ = queued;
    }

    Lx::StreamGrabber* g_;
    rg::ManualResetEventPtr event_;
    LxStatus status_ = LX_OK;
    bool marking_ = true;
    std::vector<std::vector<uint8_t>> mem_;
    std::vector<Lx::StreamGrabber::AttachedBuffer*> handles_;
};

inline uint32_t Property(Lx::StreamGrabber* g, uint32_t tag) {
    uint32_t v = 0;
    (void)g->GetProperty(tag, &v, 4, nullptr);  // a tag the grabber does not know reads as 0
    return v;
}

}  // namespace grabbertest
