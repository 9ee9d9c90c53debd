#pragma once
// The subscriber list of a subject: walked by notifications without a lock.
//
// Notifications and the freeing of removed nodes keep apart through two atomics: a notification
// counts itself in `users` before it looks at the sweep flag and walks only once the flag is
// clear; a sweep frees nothing unless it read `users` as zero after taking the flag, and reads it
// again before every node it frees. Subscribing, unsubscribing and sweeping take turns on a
// mutex of their own that notifications never take.
//
// A node goes live, then removed (notifications skip it), then released (its unsubscribe has
// seen every other thread leave its callback), then freed by a sweep. So once unsubscribe has
// returned, the callback is not running on another thread and is never called again, and a
// callback may unsubscribe itself or any other subscriber while it runs: it is the one call
// unsubscribe does not wait for, and its node stays allocated until no notification walks.
//
// A subscriber added while notifications run is first called by the notifications that start
// after it was added.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>

#include "registerlayer/observable/detail/collection_base.h"

namespace observable::detail {

// The callbacks this thread is inside of, innermost first; unsubscribe must not wait for these.
struct call_frame {
    const void* node;
    const call_frame* outer;
};
inline thread_local const call_frame* t_innermost_call = nullptr;

template <class F>
class collection final : public collection_base {
public:
    collection() = default;
    collection(const collection&) = delete;
    collection& operator=(const collection&) = delete;

    // Nobody else holds the list any more (subscriptions reach it through weak references and
    // hold it while they unsubscribe), so every node goes.
    ~collection() override {
        node* n = m_head.load();
        while (n != nullptr) {
            node* next = n->next.load();
            delete n;
            n = next;
        }
    }

    // Appends a subscriber; the answer identifies its node to unsubscribe.
    [[nodiscard]] const void* subscribe(F callback) {
        auto* n = new node(std::move(callback));
        std::lock_guard<std::mutex> lock(m_writers);
        sweep_locked();
        node* tail = m_tail.load();
        if (tail != nullptr) {
            tail->next.store(n);
        } else {
            m_head.store(n);
        }
        m_tail.store(n);
        return n;
    }

    void unsubscribe(const void* id) override {
        node* n = static_cast<node*>(const_cast<void*>(id));
        n->removed.store(true);
        uint32_t own = 0;
        for (const call_frame* f = t_innermost_call; f != nullptr; f = f->outer) {
            if (f->node == n) {
                ++own;
            }
        }
        while (n->calls.load() > own) {
            std::this_thread::yield();
        }
        n->released.store(true);
        sweep();
    }

    // Calls every live subscriber, in the order they subscribed, on this thread. A callback that
    // throws ends the walk; the exception leaves notify.
    template <class... Args>
    void notify(Args&&... args) {
        m_users.fetch_add(1);
        users_guard users{m_users};
        while (m_sweeping.load()) {
            std::this_thread::yield();
        }
        node* const last = m_tail.load();
        if (last == nullptr) {
            return;
        }
        for (node* n = m_head.load(); n != nullptr; n = n->next.load()) {
            if (!n->removed.load()) {
                n->calls.fetch_add(1);
                call_guard call{n};
                // Checked again after counting the call: an unsubscribe that marked the node
                // before the count was visible does not wait for this call, so it must not happen.
                if (!n->removed.load()) {
                    n->callback(args...);
                }
            }
            if (n == last) {
                break;
            }
        }
    }

    // Frees released nodes when no notification walks the list.
    void sweep() {
        std::lock_guard<std::mutex> lock(m_writers);
        sweep_locked();
    }

private:
    struct node {
        explicit node(F cb) : callback(std::move(cb)) {}
        std::atomic<node*> next{nullptr};
        F callback;
        std::atomic<bool> removed{false};
        std::atomic<bool> released{false};
        // Threads inside this node's callback at the moment.
        std::atomic<uint32_t> calls{0};
    };

    struct users_guard {
        std::atomic<uint64_t>& users;
        ~users_guard() { users.fetch_sub(1); }
    };

    struct call_guard {
        explicit call_guard(node* n) : m_node(n), m_frame{n, t_innermost_call} {
            t_innermost_call = &m_frame;
        }
        ~call_guard() {
            t_innermost_call = m_frame.outer;
            m_node->calls.fetch_sub(1);
        }
        call_guard(const call_guard&) = delete;
        call_guard& operator=(const call_guard&) = delete;
        node* m_node;
        call_frame m_frame;
    };

    void sweep_locked() {
        if (m_users.load() != 0) {
            return;
        }
        if (m_sweeping.exchange(true)) {
            return;
        }
        node* previous = nullptr;
        node* n = m_head.load();
        while (n != nullptr) {
            if (m_users.load() != 0) {
                break;
            }
            node* next = n->next.load();
            if (n->released.load()) {
                if (previous != nullptr) {
                    previous->next.store(next);
                } else {
                    m_head.exchange(next);
                }
                if (m_tail.load() == n) {
                    m_tail.store(previous);
                }
                delete n;
            } else {
                previous = n;
            }
            n = next;
        }
        m_sweeping.exchange(false);
    }

    std::atomic<node*> m_head{nullptr};
    std::atomic<uint64_t> m_users{0};
    std::atomic<bool> m_sweeping{false};
    std::atomic<node*> m_tail{nullptr};
    std::mutex m_writers;
};

}  // namespace observable::detail
