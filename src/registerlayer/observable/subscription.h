#pragma once
// One subscriber's place in a subject's list. Leaving it (unsubscribe, or destroying or
// overwriting the subscription) stops the calls: once it has returned, the callback is not
// running on another thread and is not called again. A callback may end its own subscription or
// another one while it runs. A subscription that outlives its subject does nothing when it ends.
//
// Ending a subscription waits for the calls of its callback that run on other threads, so two
// callbacks that end each other's subscriptions on two threads at once wait for each other.

#include <memory>

#include "registerlayer/observable/detail/collection_base.h"

namespace observable {

class subscription {
public:
    subscription() = default;
    subscription(std::weak_ptr<detail::collection_base> list, const void* node)
        : m_list(std::move(list)), m_node(node) {}
    subscription(subscription&& other) noexcept
        : m_list(std::move(other.m_list)), m_node(other.m_node) {
        other.m_node = nullptr;
    }
    subscription& operator=(subscription&& other) noexcept {
        if (this != &other) {
            unsubscribe();
            m_list = std::move(other.m_list);
            m_node = other.m_node;
            other.m_node = nullptr;
        }
        return *this;
    }
    subscription(const subscription&) = delete;
    subscription& operator=(const subscription&) = delete;
    ~subscription() { unsubscribe(); }

    void unsubscribe() {
        const void* node = m_node;
        m_node = nullptr;
        if (node == nullptr) {
            return;
        }
        if (std::shared_ptr<detail::collection_base> list = m_list.lock()) {
            list->unsubscribe(node);
        }
        m_list.reset();
    }

    [[nodiscard]] bool subscribed() const { return m_node != nullptr && !m_list.expired(); }

private:
    std::weak_ptr<detail::collection_base> m_list;
    const void* m_node = nullptr;
};

}  // namespace observable
