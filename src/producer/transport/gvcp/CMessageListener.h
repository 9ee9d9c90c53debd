#pragma once
// Implementation of Lx::MessageListener: the GVCP server of the message channel with a pump
// thread, a fixed pool of message buffers allocated up front, a FIFO of received messages and
// the consumer's event. The pump never allocates and never blocks on a full pool: a burst
// larger than the free buffers is acknowledged and dropped.

#include "transport/gvcp/CGvcpListener.h"
#include "transport/posix/CThread.h"
#include "transport/gvcp/MessageListener.h"

#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace LxImp {

class CMessageListener final : public Lx::MessageListener, public CGvcpListener {
public:
    // At most the 8-byte header and 540 bytes of body are kept.
    static constexpr size_t kMaxStoredMessage = Gvcp::kMaxMessage;
    // Datagrams a stopped pump leaves behind that are discarded at most (more than a receive
    // buffer holds of small ones).
    static constexpr int kMaxLeftovers = 512;

    explicit CMessageListener(const sockaddr_in& remote);
    ~CMessageListener() override;

    LxStatus Open(const sockaddr_in& local);

    LxStatus Release() override;
    LxStatus GetLocalAddress(sockaddr_in* address) override;
    LxStatus AllocateResources(uint32_t messageCount) override;
    LxStatus FreeResources() override;
    LxStatus GetMessage(void* buffer, uint32_t size, uint32_t* copied) override;
    LxStatus SetMessageEvent(rg::ManualResetEventPtr event) override;

    LxStatus OnRequest(const uint8_t* request, size_t size, const sockaddr_in& sender,
                       uint8_t* answer, size_t* answerSize) override;

    class CPumper final : public Posix::CThread {
    public:
        explicit CPumper(CMessageListener* listener) : m_listener(listener) {}
        // An unbounded join from another thread only ends in success.
        ~CPumper() override { (void)Join(nullptr, Posix::LX_INFINITE); }
        LxStatus Run() override;

    private:
        CMessageListener* m_listener;
    };

private:
    struct Message {
        size_t size = 0;
        uint8_t data[kMaxStoredMessage];
    };

    void StopPump();
    void Store(const uint8_t* request, size_t size);

    std::mutex m_lock;  // pool, free list, queue, event
    std::unique_ptr<Message[]> m_pool;
    std::vector<Message*> m_free;
    std::deque<Message*> m_queue;
    sockaddr_in m_remote;
    rg::ManualResetEventPtr m_event;
    CPumper m_pumper{this};
};

}  // namespace LxImp
