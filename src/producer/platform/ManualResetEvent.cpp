#include "platform/ManualResetEvent.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/eventfd.h>
#include <unistd.h>

namespace rg {

ManualResetEvent::ManualResetEvent(bool initiallySet)
    : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (fd_ < 0) {
        throw std::runtime_error(std::string("eventfd failed: ") + std::strerror(errno));
    }
    if (initiallySet) Set();
}

ManualResetEvent::~ManualResetEvent() {
    close(fd_);
}

void ManualResetEvent::Set() {
    // The counter only has to be non-zero; repeated Sets add up harmlessly until Reset.
    const uint64_t one = 1;
    ssize_t n;
    do {
        n = write(fd_, &one, sizeof one);
    } while (n < 0 && errno == EINTR);
}

void ManualResetEvent::Reset() {
    uint64_t value;
    ssize_t n;
    do {
        n = read(fd_, &value, sizeof value);  // zeroes the counter; EAGAIN when already clear
    } while (n < 0 && errno == EINTR);
}

bool ManualResetEvent::IsSet() const {
    return Wait(0);
}

bool ManualResetEvent::Wait(uint64_t timeoutMs) const {
    return WaitAny({this}, timeoutMs) == 0;
}

namespace {

// The lowest index whose event is set, kTimedOut when none is, or kFailed (errno set) when a
// descriptor reports a fault before any set event: we only ask for POLLIN, so anything else
// in revents means the descriptor itself is broken, and a broken kill event must not let data
// win over it.
int FirstSet(const std::vector<pollfd>& fds) {
    for (size_t i = 0; i < fds.size(); ++i) {
        if (fds[i].revents & POLLIN) return static_cast<int>(i);
        if (fds[i].revents != 0) {
            errno = (fds[i].revents & POLLNVAL) ? EBADF : EIO;
            return ManualResetEvent::kFailed;
        }
    }
    return ManualResetEvent::kTimedOut;
}

}  // namespace

int ManualResetEvent::WaitAny(const std::vector<const ManualResetEvent*>& events,
                              uint64_t timeoutMs) {
    std::vector<pollfd> fds;
    fds.reserve(events.size());
    for (const ManualResetEvent* e : events)
        fds.push_back({e->fd_, POLLIN, 0});

    using Clock = std::chrono::steady_clock;
    const bool infinite = timeoutMs == kInfinite;
    const auto deadline = infinite ? Clock::time_point::max()
                                   : Clock::now() + std::chrono::milliseconds(std::min<uint64_t>(
                                                        timeoutMs, uint64_t{1} << 40));
    for (;;) {
        int waitMs = -1;
        if (!infinite) {
            auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left < 0) left = 0;
            // Round up so that a sub-millisecond remainder does not busy-loop at 0.
            waitMs = static_cast<int>(std::min<long long>(left, 1 << 30));
        }
        int rc = poll(fds.data(), fds.size(), waitMs);
        if (rc < 0) {
            // A signal only cuts the wait short: go on with the time that is left.
            if (errno == EINTR) continue;
            return kFailed;
        }
        if (rc > 0) {
            const int found = FirstSet(fds);
            if (found != kTimedOut) return found;
        }
        if (!infinite && Clock::now() >= deadline) {
            // A last look so that an event set right at the deadline is not missed.
            rc = poll(fds.data(), fds.size(), 0);
            if (rc > 0) return FirstSet(fds);
            if (rc < 0 && errno != EINTR) return kFailed;
            return kTimedOut;
        }
    }
}

}  // namespace rg
