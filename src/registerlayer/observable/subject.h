#pragma once
// A list of subscribers that are all called with the same arguments, synchronously, in the order
// they subscribed. Several threads may notify one subject at once; their callbacks then run
// concurrently. See detail/collection.h for the rules of subscribing and leaving.

#include <functional>
#include <memory>
#include <utility>

#include "registerlayer/observable/detail/collection.h"
#include "registerlayer/observable/subscription.h"

namespace observable {

template <class Signature>
class subject;

template <class... Args>
class subject<void(Args...)> {
public:
    using callback = std::function<void(Args...)>;

    subject() : m_list(std::make_shared<detail::collection<callback>>()) {}
    subject(const subject&) = delete;
    subject& operator=(const subject&) = delete;

    [[nodiscard]] subscription subscribe(callback function) {
        const void* node = m_list->subscribe(std::move(function));
        return subscription(m_list, node);
    }

    // An empty callback raises std::bad_function_call; a throwing one ends the walk.
    void notify(Args... args) const {
        // Held for the walk, so a callback that destroys the subject does not free the list
        // under it.
        const std::shared_ptr<detail::collection<callback>> list = m_list;
        list->notify(args...);
    }

private:
    std::shared_ptr<detail::collection<callback>> m_list;
};

}  // namespace observable
