/*
 * Keeps the camera's stream buffers and new-buffer event together, so that one call or the
 * destructor can tear them down. Outside code raises m_level as setup proceeds, and Release
 * compares it with fixed thresholds to choose the steps to undo. Release ends at level 0 with no
 * entries, so a second call finds nothing to undo.
 */
#pragma once
// One prepared acquisition: how far its setup has come (level 0 to 6) and what it holds.
// Releasing undoes exactly the steps that were done, in reverse, whatever the point of failure.
#include <cstdio>
#include <vector>

#include "GenICam.h"
#include "GenTL.h"
#include "consumer/BufferAllocator.h"
#include "consumer/BufferEntry.h"

namespace GenTLConsumerHelper {

template <class Camera>
class GrabResources {
public:
    GrabResources(size_t count, Camera* camera, BufferAllocator* allocator)
        : m_entries(count), m_camera(camera), m_allocator(allocator) {}
    ~GrabResources() { Release(); }
    GrabResources(const GrabResources&) = delete;
    GrabResources& operator=(const GrabResources&) = delete;

    // A null handle never matches, so entries already revoked cannot be found.
    size_t IndexOf(BUFFER_HANDLE handle) const {
        for (size_t i = 0; i < m_entries.size(); ++i)
            if (handle && m_entries[i].m_handle == handle) return i;
        throw LOGICAL_ERROR_EXCEPTION("Invalid handle passed to QueueBuffer");
    }

    // Never throws: every step's failure is swallowed after it was reported.
    void Release() noexcept {
        m_releasing = true;
        const auto& proxy = Camera::Proxy();
        // Read even at level 0, so the camera must outlive this object.
        const DS_HANDLE stream = m_camera->StreamHandle();
        // At level 3, for example, both stops and the flush are skipped, but the event, handles
        // and memory are still released.
        if (m_level >= 6) Swallow([this] { m_camera->ExecuteAcquisitionStop(); });
        if (m_level >= 5) Swallow([this] { m_camera->StopAcquisition(); });
        if (m_level >= 3 && m_event) {
            const auto turn = m_camera->ForgetNewBufferEvent();
            (void)proxy.GCUnregisterEvent(stream, EVENT_NEW_BUFFER);
            m_event = nullptr;
        }
        // Flushing comes before revoking because GenTL refuses to revoke a buffer that is still
        // queued.
        if (m_level >= 4) (void)proxy.DSFlushQueue(stream, ACQ_QUEUE_ALL_DISCARD);
        if (m_level >= 2)
            for (auto& e : m_entries) {
                if (!e.m_handle) continue;
                (void)proxy.DSRevokeBuffer(stream, e.m_handle, nullptr, nullptr);
                e.m_handle = nullptr;
                e.m_queued = false;
            }
        // Without an allocator the memory is not freed here.
        if (m_level >= 1 && m_allocator)
            for (auto& e : m_entries) {
                void* p = e.m_buffer;
                e.m_buffer = nullptr;
                if (p) m_allocator->FreeBuffer(p);
            }
        m_level = 0;
        m_entries.clear();
    }

    int m_level = 0;
    bool m_releasing = false;
    std::vector<BufferEntry> m_entries;
    Camera* m_camera;
    BufferAllocator* m_allocator;
    EVENT_HANDLE m_event = nullptr;

private:
    // Any other exception type leaving f would terminate the program, because this function is
    // noexcept.
    template <class F>
    static void Swallow(F f) noexcept {
        try {
            f();
        } catch (const GenICam::GenericException& e) {
            std::fprintf(stderr, "%s\n", e.GetDescription());
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
        }
    }
};

}  // namespace GenTLConsumerHelper
