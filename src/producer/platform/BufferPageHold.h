#pragma once
// Buffer memory a closing stream frees, kept in memory for a few seconds so that a reopen of
// the same size takes it back warm, then given back to the kernel. On a paravirtualised guest
// the first touch of a page costs hundreds of times a later one: a consumer that closes and
// reopens a stream (or revokes its buffers and allocates them again) would otherwise pay that
// for every page of every buffer before its first frame. Memory nobody takes back leaves the
// process within the hold time (kHoldDefaultMs, at most kHoldMaxMs), so the process's resident
// memory falls back within seconds of a close; GCCloseLib gives back whatever is held at once.
//
// One timer thread gives the memory back at its time: it runs only while memory is held, is
// woken and joined by ReleaseAll (and by the destructor of the one instance, so that it has
// ended before the library can be unloaded or the process exits).
//
// The producer lives in its consumer's process, which may fork at any moment, also while the
// timer waits. The child has only the thread that forked: the timer the hold's objects name is
// not there, and its condition variable counts a waiter that never wakes (destroying or
// notifying it, or joining the timer, would wait for ever). Fork handlers of the one instance
// keep the state whole across the fork (every mapping either held or given back, none being
// unmapped) and give the child a hold of its own: empty, with fresh synchronisation objects and
// no timer, the inherited ones left untouched. Held memory is not given to a child at all (see
// AllocateBufferPages); a mapping the kernel gave it nonetheless leaves the child at once. Where
// the handlers cannot be installed, nothing is held.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace rg {

class BufferPageHold {
public:
    // How long freed buffer memory is kept for a reopen, in milliseconds: its variable when that
    // holds a whole number (at most kHoldMaxMs, so that the memory always leaves within 5 s of
    // a close), else kHoldDefaultMs. 0 gives the memory back at once.
    static constexpr const char* kHoldVariable = "RANGEGATE_BUFFER_HOLD_MS";
    static constexpr uint32_t kHoldDefaultMs = 3000;
    static constexpr uint32_t kHoldMaxMs = 4000;
    static uint32_t HoldMs();

    // The one hold of the process (of the loaded producer).
    static BufferPageHold& Instance();
    // False once that one has been destroyed (the process exits, or the library is unloaded,
    // with buffers still to free): memory is then given back at once, without the hold.
    static bool InstanceAlive();

    BufferPageHold() = default;
    ~BufferPageHold();
    BufferPageHold(const BufferPageHold&) = delete;
    BufferPageHold& operator=(const BufferPageHold&) = delete;

    // Memory of exactly `size` bytes freed within the hold time, taken out of the hold (the most
    // recently freed first: its pages are the likeliest in the caches), or null.
    void* Take(std::size_t size);
    // Keeps a mapping of `size` bytes for the hold time, then unmaps it; unmaps it at once when
    // the hold time is 0 or the timer thread cannot be started.
    void Keep(void* memory, std::size_t size);
    // Unmaps everything held, now, and ends the timer thread.
    void ReleaseAll();

    // Bytes held now, those being given back included (tests, benchmarks).
    std::size_t HeldBytes();

    // Fork handlers (of the one instance): before the fork, holds the lock with nothing being
    // unmapped; after it, the parent goes on as before, the child gets an empty hold of its own.
    void BeforeFork();
    void AfterForkInParent();
    void AfterForkInChild();

private:
    struct Held {
        void* memory;
        std::size_t size;
        std::chrono::steady_clock::time_point until;
        bool inChild;  // a forked child gets the mapping too
    };
    void Run(uint64_t generation);
    static void Unmap(const std::vector<Held>& held);
    // Bytes unmapped outside the lock have left (lock held).
    void LeftLocked(std::size_t bytes);

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Held> m_held;   // oldest first
    std::size_t m_leaving = 0;  // bytes being unmapped outside the lock now
    std::thread m_timer;
    bool m_timerRunning = false;
    uint64_t m_generation = 0;  // of the timer that may run; ReleaseAll ends it
};

}  // namespace rg
