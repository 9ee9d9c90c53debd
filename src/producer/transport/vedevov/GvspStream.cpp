#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>

#include "transport/vedevov/GvspBufferPool.h"
#include "transport/base/LxStatus.h"
#include "transport/vedevov/vedevov.h"

namespace {

struct GvspReceiveWindow {
    int32_t extendedIds = 0;
    uint64_t expectedBlock = 0;  // 0: not started
    uint32_t expectedPacket = 0;
    uint64_t lossFirstBlock = 0;  // 0: nothing pending
    uint64_t lossLastBlock = 0;
    uint32_t lossFirstPacket = 0;
    uint32_t lossLastPacket = 0;
    // Where the window stood when the packet time-out reset it (block 0: no reset since the
    // start): the packets of a new block before the one that restarts the window were lost
    // in the stall and are asked for.
    uint64_t resetBlock = 0;
    uint32_t resetPacket = 0;
};

}  // namespace

struct GvspStream {
    void* user = nullptr;
    ResendRequestCallback callback = nullptr;
    // Settings and counters are read by the application while the receive thread writes
    // them, so they are atomics rather than plain words.
    std::atomic<uint32_t> enableResend{0};
    std::atomic<uint32_t> packetTimeout{40};
    std::atomic<uint32_t> frameRetention{200};
    std::atomic<uint32_t> dropEveryNth{0};
    std::atomic<uint32_t> checkTestimage{0};
    std::atomic<uint32_t> resendHoldoff{kGvspResendHoldoffDefaultMs};
    std::atomic<uint32_t> resendLimit{kGvspResendLimitDefault};

    // Lock order: pool, packet, in-progress, output; never the other way round.
    std::mutex poolLock;
    uint32_t payloadPerPacket = 0;
    GvspBufferPool* pool = nullptr;
    std::mutex packetLock;
    GvspReceiveWindow window;
    uint32_t lastPacketTick = 0;
    // Tick of the last delivery walk made for a packet: retention is counted in whole
    // milliseconds, so one walk per tick finds every buffer whose time is up.
    uint32_t lastWalkTick = 0;
    bool walkPending = true;
    // The buffer the last packet went to: a stream's packets come block after block, so the
    // next one almost always belongs there too and the in-progress list need not be searched.
    // Only a delivery takes a buffer out of progress, and every delivery runs under the packet
    // lock and forgets it here. Packet lock.
    GvspBufferContext* current = nullptr;
    // Blocks finished last (delivered, or dropped because their leader found no buffer), so
    // that a duplicate or straggler of such a block does not start a ghost frame in the next
    // unused buffer. Packet lock.
    static constexpr int kRecent = 16;
    uint64_t recentBlocks[kRecent] = {};
    int recentNext = 0;
    // Some buffer in progress has a gap to ask for, at the earliest at tick lossDue. Packet
    // lock.
    bool lossPending = false;
    uint32_t lossDue = 0;
    // Packet id of the last trailer seen: blocks mostly have the size of the one before, which
    // a buffer larger than the payload does not tell. Packet lock.
    uint32_t lastTrailerId = 0;
    std::mutex progressLock;
    GvspBufferContext* progressHead = nullptr;
    GvspBufferContext* progressTail = nullptr;
    std::mutex outputLock;
    GvspBufferContext* outputHead = nullptr;
    GvspBufferContext* outputTail = nullptr;
    rg::ManualResetEventPtr outputEvent;

    // Written only under the packet lock (see Bump), read by the application at any time.
    std::atomic<uint32_t> buffersTotal{0}, buffersFailed{0}, bufferUnderruns{0}, packetsTotal{0},
        packetsFailed{0}, resendRequests{0}, resendPackets{0};

    std::atomic<GvspTickSource> tick{&GvspSystemTick};
    std::atomic<void*> tickContext{nullptr};

    uint32_t Now() const { return tick.load()(tickContext.load()); }
};

uint32_t GvspSystemTick(void*) {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                                 static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

namespace {

uint16_t Be16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}
uint32_t Be32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}
uint64_t Be64(const uint8_t* p) {
    return static_cast<uint64_t>(Be32(p)) << 32 | Be32(p + 4);
}

// Flags of a header with 64-bit block ids (where 16-bit ids put the block id): the packet
// answers a resend request.
constexpr uint16_t kGvspFlagResent = 0x0001;

// Counts up a counter whose only writer holds the packet lock: a plain load and store, no
// read-modify-write on every packet. Readers still see whole values.
void Bump(std::atomic<uint32_t>& counter, uint32_t n = 1) {
    counter.store(counter.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
}

void Append(GvspBufferContext*& head, GvspBufferContext*& tail, GvspBufferContext* c) {
    c->next = nullptr;
    c->prev = tail;
    if (tail)
        tail->next = c;
    else
        head = c;
    tail = c;
}

void Unlink(GvspBufferContext*& head, GvspBufferContext*& tail, GvspBufferContext* c) {
    if (c->prev)
        c->prev->next = c->next;
    else
        head = c->next;
    if (c->next)
        c->next->prev = c->prev;
    else
        tail = c->prev;
    c->next = c->prev = nullptr;
}

// Packet lock held.
void ForgetFinished(GvspStream* s) {
    for (uint64_t& b : s->recentBlocks)
        b = 0;
    s->recentNext = 0;
}

// Packet lock held.
void RememberFinished(GvspStream* s, uint64_t block) {
    if (!block) return;
    s->recentBlocks[s->recentNext] = block;
    s->recentNext = (s->recentNext + 1) % GvspStream::kRecent;
}

// Packet and progress locks held.
void Deliver(GvspStream* s, GvspBufferContext* c, uint32_t status) {
    Unlink(s->progressHead, s->progressTail, c);
    if (s->current == c) s->current = nullptr;
    c->status = status;
    c->state = GVSP_DELIVERED;
    RememberFinished(s, c->blockId);
    Bump(s->buffersTotal);
    std::lock_guard out(s->outputLock);
    const bool wasEmpty = s->outputHead == nullptr;
    Append(s->outputHead, s->outputTail, c);
    if (wasEmpty && s->outputEvent) s->outputEvent->Set();
}

// Every payload packet of the block is in place and whole.
bool IsComplete(const GvspBufferContext* c) {
    return c->leaderReceived && c->trailerReceived &&
           c->payloadPacketsReceived >= c->expectedPayloadPackets && !c->overflow &&
           c->firstShortPacket >= c->expectedPayloadPackets;
}

// Packet lock held, so no packet is being written into a buffer this walk hands out.
void DeliverWalk(GvspStream* s, uint32_t retention) {
    const uint32_t now = s->Now();
    std::lock_guard progress(s->progressLock);
    while (GvspBufferContext* head = s->progressHead) {
        if (head->blockId == 0) break;
        if (IsComplete(head)) {
            Deliver(s, head, LX_OK);
            continue;
        }
        if (!GvspTickPassed(head->lastPacketTick, retention, now)) break;
        // "Delivering incomplete buffer": a frame with data missing never leaves as complete.
        Bump(s->buffersFailed);
        Deliver(s, head, LX_E_BUFFER_INCOMPLETE);
    }
}

void ResendRequest(GvspStream* s, uint64_t block, uint32_t first, uint32_t last) {
    if (!s->callback) return;  // "Not sending resend request due to missing ResendRequestCallback"
    s->callback(block, s->window.extendedIds, first, last, s->user);
    Bump(s->resendRequests);
    Bump(s->resendPackets, last == 0xFFFFFFFFu ? 1u : last - first + 1);
}

GvspBufferContext* FindBuffer(GvspStream* s, uint64_t block, GvspBufferContext** unused);

// A tick `interval` ms after `now` has passed, as GvspTickPassed counts it; 0 means now.
uint32_t After(uint32_t now, uint32_t interval) {
    return interval ? now + interval + 1 : now;
}
bool IsDue(uint32_t due, uint32_t now) {
    return static_cast<int32_t>(now - due) >= 0;
}

// Packet lock held.
void NoteDue(GvspStream* s, GvspBufferContext* c, uint32_t due) {
    c->lossOpen = true;
    if (!s->lossPending || static_cast<int32_t>(due - s->lossDue) < 0) s->lossDue = due;
    s->lossPending = true;
}

// Packet id k (0 the leader) is in the buffer.
bool Placed(const GvspBufferContext* c, uint32_t k) {
    return k == 0 ? c->leaderReceived != 0 : GvspReceiveMapTest(&c->map, k);
}

// Whether gaps of this buffer are asked for at all.
bool Tracked(const GvspStream* s, const GvspBufferContext* c) {
    return s->enableResend.load(std::memory_order_relaxed) &&
           s->resendLimit.load(std::memory_order_relaxed) && !c->resendRefused && !c->overflow &&
           c->blockId != 0;
}

// Packet lock held. Ids from..to-1 of the buffer's block are known missing from `now` on;
// those a request for the tail covered already keep its count and time.
void MarkMissing(GvspStream* s, GvspBufferContext* c, uint32_t from, uint32_t to, uint32_t now) {
    if (!Tracked(s, c)) return;
    const uint32_t holdoff = s->resendHoldoff.load(std::memory_order_relaxed);
    uint64_t end = static_cast<uint64_t>(c->expectedPayloadPackets) + 1;
    if (end > c->asks.size()) end = c->asks.size();
    if (to < end) end = to;
    for (uint32_t k = from; k < end; ++k) {
        if (c->asks[k] || Placed(c, k)) continue;
        if (c->tailAsks > 1 && k >= c->tailFirst) {
            c->asks[k] = c->tailAsks;
            c->due[k] = c->tailDue;
        } else {
            c->asks[k] = 1;
            c->due[k] = After(now, holdoff);
        }
        NoteDue(s, c, c->due[k]);
    }
}

// Packet lock held. The rest of the block after the frontier is known missing: the stream
// went on to another block without its trailer (due after the hold-off), or stalled in it
// (due at once).
void OpenTail(GvspStream* s, GvspBufferContext* c, uint32_t now, bool atOnce) {
    if (!Tracked(s, c) || c->trailerReceived || c->tailAsks) return;
    c->tailAsks = 1;
    c->tailFirst = c->frontier;
    c->tailDue = atOnce ? now : After(now, s->resendHoldoff.load(std::memory_order_relaxed));
    NoteDue(s, c, c->tailDue);
}

// Packet lock held. The packet `packet` went to buffer `c`: the ids between the buffer's
// frontier and it are known missing now.
void Track(GvspStream* s, GvspBufferContext* c, uint32_t packet, uint32_t format, uint32_t now) {
    if (format != GVSP_LEADER && format != GVSP_PAYLOAD && format != GVSP_TRAILER) return;
    if (format != GVSP_LEADER && packet == 0) return;
    if (packet < c->frontier) return;  // late or resent: it fills a known gap, or repeats
    if (c->trailerReceived && format != GVSP_TRAILER && packet > c->expectedPayloadPackets) return;
    MarkMissing(s, c, c->frontier, packet, now);
    c->frontier = packet == UINT32_MAX ? packet : packet + 1;
}

// Packet lock held. Sends the requests that are due: runs of missing ids, then the tail, per
// buffer in queue order. Requests are gathered first and sent outside the in-progress lock.
void AskDue(GvspStream* s, uint32_t now) {
    if (!s->lossPending || !IsDue(s->lossDue, now)) return;
    s->lossPending = false;
    const uint32_t limit = s->resendLimit.load(std::memory_order_relaxed);
    const uint32_t again = s->packetTimeout.load(std::memory_order_relaxed);
    struct Ask {
        uint64_t block;
        uint32_t first, last;
    };
    constexpr int kMaxAsks = 64;
    Ask asks[kMaxAsks];
    int n = 0;
    {
        std::lock_guard progress(s->progressLock);
        for (GvspBufferContext* c = s->progressHead; c; c = c->next) {
            if (!c->lossOpen) continue;
            c->lossOpen = false;
            if (!Tracked(s, c)) continue;
            if (n == kMaxAsks) {  // the rest goes out with the next call
                NoteDue(s, c, now);
                continue;
            }
            uint64_t end = static_cast<uint64_t>(c->expectedPayloadPackets) + 1;
            if (end > c->asks.size()) end = c->asks.size();
            if (c->frontier < end) end = c->frontier;
            bool inRun = false;
            for (uint32_t k = 0; k < end; ++k) {
                // Whole words of placed packets are passed over at once.
                if (k % 32 == 0 && k && k + 32 <= end && c->map.words[k / 32] == 0xFFFFFFFFu) {
                    inRun = false;
                    k += 31;
                    continue;
                }
                if (!c->asks[k] || c->asks[k] > limit || Placed(c, k)) {
                    inRun = false;
                    continue;
                }
                if (!IsDue(c->due[k], now) || (!inRun && n == kMaxAsks)) {
                    inRun = false;
                    NoteDue(s, c, IsDue(c->due[k], now) ? now : c->due[k]);
                    continue;
                }
                c->asks[k] += 1;
                c->due[k] = After(now, again);
                if (c->asks[k] <= limit) NoteDue(s, c, c->due[k]);
                if (inRun) {
                    asks[n - 1].last = k;
                } else {
                    asks[n++] = {c->blockId, k, k};
                    inRun = true;
                }
            }
            if (c->tailAsks && c->tailAsks <= limit && !c->trailerReceived) {
                if (!IsDue(c->tailDue, now) || n == kMaxAsks) {
                    NoteDue(s, c, IsDue(c->tailDue, now) ? now : c->tailDue);
                } else {
                    asks[n++] = {c->blockId, c->frontier, 0xFFFFFFFFu};
                    c->tailFirst = c->frontier;
                    c->tailAsks += 1;
                    c->tailDue = After(now, again);
                    if (c->tailAsks <= limit) NoteDue(s, c, c->tailDue);
                }
            }
        }
    }
    for (int i = 0; i < n; ++i)
        ResendRequest(s, asks[i].block, asks[i].first, asks[i].last);
}

// Packet lock held. A loss the window saw across blocks leaves the rest of the block it
// stood in missing; gaps inside a block are found by its buffer's frontier.
void TakeWindowLoss(GvspStream* s, uint32_t now) {
    GvspReceiveWindow& w = s->window;
    if (w.lossFirstBlock != 0 && w.lossFirstBlock != w.lossLastBlock) {
        GvspBufferContext* c =
            s->current && s->current->blockId == w.lossFirstBlock ? s->current : nullptr;
        if (!c) {
            std::lock_guard progress(s->progressLock);
            GvspBufferContext* unused = nullptr;
            c = FindBuffer(s, w.lossFirstBlock, &unused);
        }
        if (c) OpenTail(s, c, now, false);
    }
    w.lossFirstBlock = w.lossLastBlock = 0;
    w.lossFirstPacket = w.lossLastPacket = 0;
}

uint64_t NextBlock(const GvspReceiveWindow& w, uint64_t block) {
    uint64_t next = block + 1;
    if (!w.extendedIds) {
        next &= 0xFFFF;
        if (next == 0) next = 1;  // block id 0 is never used
    }
    return next;
}

void Advance(GvspReceiveWindow& w, uint64_t block, uint32_t packet, uint32_t format) {
    if (format == GVSP_TRAILER) {
        w.expectedBlock = NextBlock(w, block);
        w.expectedPacket = 0;
    } else {
        w.expectedBlock = block;
        w.expectedPacket = packet + 1;
    }
}

bool Older(const GvspReceiveWindow& w, uint64_t block, uint64_t than) {
    return w.extendedIds ? block < than : ((static_cast<uint16_t>(block - than) & 0x8000) != 0);
}

// Answers whether the packet takes the stream into a block it had not reached: one beyond
// every block seen since allocation, or since the packet time-out reset the window, beyond
// where the stream stood then.
bool WindowOnPacket(GvspReceiveWindow& w, uint64_t block, uint32_t packet, uint32_t format) {
    if (w.expectedBlock == 0) {
        const bool newBlock =
            w.resetBlock == 0 ||
            (block == w.resetBlock ? w.resetPacket == 0 : !Older(w, block, w.resetBlock));
        // The first packet after allocation reports no loss: the stream may be joined in the
        // middle of a block. After a packet time-out the stream was ours all along: a block
        // that starts without its first packets (its leader, at the least) lost them in the
        // stall, and nothing else would ever ask for them. The tail of the block that stalled
        // was asked for by the time-out itself.
        if (w.resetBlock != 0 && packet != 0 && newBlock) {
            w.lossFirstBlock = w.lossLastBlock = block;
            w.lossFirstPacket = 0;
            w.lossLastPacket = packet;
        }
        w.resetBlock = 0;
        w.resetPacket = 0;
        Advance(w, block, packet, format);
        return newBlock;
    }
    const uint64_t e = w.expectedBlock;
    const bool older = Older(w, block, e);
    if (older || (block == e && packet < w.expectedPacket)) return false;  // duplicate
    const bool newBlock = block != e || w.expectedPacket == 0;
    if (block != e || packet != w.expectedPacket) {
        w.lossFirstBlock = e;
        w.lossFirstPacket = w.expectedPacket;
        w.lossLastBlock = block;
        w.lossLastPacket = packet;
    }
    Advance(w, block, packet, format);
    return newBlock;
}

// Data received in place is there already: nothing is copied onto itself.
uint64_t CopyToBuffer(uint8_t* area, uint64_t size, uint64_t offset, const uint8_t* src,
                      uint64_t length, GvspCopyCallback copy) {
    const uint64_t room = size - (offset < size ? offset : size);
    const uint64_t count = room < length ? room : length;
    if (copy && count && area + offset != src) copy(area + offset, src, count, length);
    return count;
}

void MemCopy(void* destination, const void* source, uint64_t count, uint64_t) {
    std::memcpy(destination, source, count);
}

// The datagrams of one GvspStreamReceive batch that are still to be placed.
struct Batch {
    GvspSlot* slots;
    uint32_t count;
    uint32_t header;
    uint32_t next = 0;  // the first slot not yet taken up

    // Moves a datagram's data from its area behind its header, where the rest of it lies.
    void MoveOut(GvspSlot& slot) const {
        if (slot.area && slot.length >= header) {
            const uint64_t n = slot.length - header;
            std::memcpy(slot.datagram + header, slot.area, n < slot.room ? n : slot.room);
        }
        slot.area = nullptr;
        slot.room = 0;
    }
    // Before a packet is copied into a payload area: that place may be where a later datagram
    // of the batch was received (it was expected there, something else came first), so every
    // later datagram moves out of the buffers first. Areas are disjoint, so the data being
    // copied, in its own area or behind its header, is left as it is.
    void MoveOutRest() {
        for (uint32_t k = next; k < count; ++k)
            MoveOut(slots[k]);
    }
};

bool IsTestimage(const uint8_t* data, uint64_t n) {
    if (n < 16) return false;
    int misses = 0;
    for (int k = 0; k < 15; ++k)
        if (static_cast<int8_t>(data[k + 1]) - static_cast<int8_t>(data[k]) != 1) ++misses;
    return misses <= 1;
}

// Packet lock held.
bool RecentlyFinished(const GvspStream* s, uint64_t block) {
    for (uint64_t b : s->recentBlocks)
        if (b == block) return true;
    return false;
}

// Progress lock held. The buffer given to the block; else null, with `unused` the first
// buffer not yet given to any block.
GvspBufferContext* FindBuffer(GvspStream* s, uint64_t block, GvspBufferContext** unused) {
    for (GvspBufferContext* it = s->progressHead; it; it = it->next) {
        if (it->blockId == block) return it;
        if (!*unused && it->blockId == 0) *unused = it;
    }
    return nullptr;
}

// A leader for a block whose buffer holds another leader already: a duplicate, or a resend,
// carries the same bytes; a different one (its timestamp, at the least) starts another frame
// under the same block id. Without a copy callback the held leader was never written here,
// so there is nothing to compare.
bool IsNewFrame(const GvspBufferContext* c, const uint8_t* header, int32_t ei, const uint8_t* data,
                uint64_t length, GvspCopyCallback copy) {
    if (!c->leaderReceived || !copy) return false;
    if (ei && (Be16(header + 2) & kGvspFlagResent)) return false;
    const uint64_t held = c->leaderSize < length ? c->leaderSize : length;
    return c->leaderBytes != held || (held && std::memcmp(c->leader, data, held) != 0);
}

// Packet lock held. Answers the buffer the packet went to, if any, with the packet's id and
// format.
GvspBufferContext* Lookup(GvspStream* s, const uint8_t* header, const uint8_t* data,
                          uint64_t length, GvspCopyCallback copy, uint32_t now, Batch* batch,
                          uint32_t* packetId, uint32_t* formatId) {
    Bump(s->packetsTotal);
    const uint32_t word = Be32(header + 4);
    const int32_t ei = (word >> 31) != 0;
    const uint32_t format = (word >> 24) & 0x7F;
    GvspReceiveWindow& w = s->window;
    const uint16_t status = Be16(header);
    if (ei != w.extendedIds || status != 0) {  // wrong id mode, or a failed packet
        Bump(s->packetsFailed);
        if (ei == w.extendedIds && status == kGvspStatusPacketUnavailable) {
            // The camera no longer holds the block: asking again would only bring this answer.
            const uint64_t block = ei ? Be64(header + 8) : Be16(header + 2);
            GvspBufferContext* unused = nullptr;
            std::lock_guard progress(s->progressLock);
            if (GvspBufferContext* c = block ? FindBuffer(s, block, &unused) : nullptr)
                c->resendRefused = true;
        }
        return nullptr;
    }
    const uint64_t block = ei ? Be64(header + 8) : Be16(header + 2);
    const uint32_t packet = ei ? Be32(header + 16) : (word & 0xFFFFFF);
    *packetId = packet;
    *formatId = format;
    const bool late =
        block < w.expectedBlock || (block == w.expectedBlock && packet < w.expectedPacket);
    s->lastPacketTick = now;
    const uint32_t nth = s->dropEveryNth.load(std::memory_order_relaxed);
    if (nth && format == GVSP_PAYLOAD && !late && packet % nth == 0) return nullptr;
    const bool newBlock = WindowOnPacket(w, block, packet, format);
    // "Block ID 0 encountered.": no frame carries it, and 0 marks the buffers not yet given
    // to a block, so such a packet would land in one of them.
    if (block == 0) return nullptr;
    // A straggler of a finished block is older than where the stream stands. A leader that
    // takes the stream on to a block finished a moment ago comes from a camera that started
    // its block ids again (restarted while this stream stayed allocated): what the old run
    // finished says nothing about the new one, whose frames would be dropped as stragglers.
    if (format == GVSP_LEADER && newBlock && RecentlyFinished(s, block)) ForgetFinished(s);

    // The buffer of this block; else, when the block is new, the first buffer not yet given
    // to a block. Any packet of a new block may start it, not only its leader: payload that
    // arrives before a resent leader is kept instead of being lost for good.
    GvspBufferContext* c = s->current && s->current->blockId == block ? s->current : nullptr;
    GvspBufferContext* unused = nullptr;
    if (!c) {
        std::lock_guard progress(s->progressLock);
        c = FindBuffer(s, block, &unused);
    }
    if (c && format == GVSP_LEADER && IsNewFrame(c, header, ei, data, length, copy)) {
        // The camera started its block ids again while this block waited for its missing
        // packets: the rest of it would come from another frame. The old one leaves as it
        // is, incomplete, and the block starts again in a fresh buffer. What the old run
        // finished says nothing about the new one either.
        if (batch) batch->MoveOutRest();  // nothing of the batch may stay in a delivered buffer
        std::lock_guard progress(s->progressLock);
        Bump(s->buffersFailed);
        Deliver(s, c, LX_E_BUFFER_INCOMPLETE);
        ForgetFinished(s);
        c = FindBuffer(s, block, &unused);
    }
    const bool finished = !c && RecentlyFinished(s, block);
    if (!c && !finished) {
        c = unused;
        if (c) {
            c->blockId = block;
            c->leaderReceived = 0;
            c->trailerReceived = 0;
            GvspReceiveMapClear(&c->map);
            c->leaderBytes = c->trailerBytes = 0;
            c->payloadBytes = 0;
            std::fill(c->asks.begin(), c->asks.end(), 0);
            c->tailAsks = 0;
            c->lossOpen = false;
            c->resendRefused = false;
            // Ids below the first packet count as missing only where the window saw them
            // lost: not when the stream is joined in the middle of a block.
            c->frontier = w.lossLastBlock != block    ? packet
                          : w.lossFirstBlock == block ? w.lossFirstPacket
                                                      : 0;
        }
    }
    if (!c) {
        // A leader of a finished block is a duplicate, not a frame without a buffer.
        if (format == GVSP_LEADER && !finished) {
            // "Underrun": the block is lost. Its remaining packets are dropped even when a
            // buffer is queued meanwhile; they would only fill it with a frame that cannot
            // be complete and hold back the frames behind it.
            Bump(s->bufferUnderruns);
            RememberFinished(s, block);
        }
        return nullptr;
    }
    s->current = c;
    c->lastPacketTick = now;
    switch (format) {
        case GVSP_LEADER:
            if (c->leaderReceived) return c;  // "Empty buffer required (Duplicated leader ?)."
            c->leaderReceived = 1;
            c->leaderBytes = static_cast<uint32_t>(
                CopyToBuffer(c->leader, c->leaderSize, 0, data, length, copy));
            return c;
        case GVSP_TRAILER: {
            c->trailerReceived = 1;
            s->lastTrailerId = packet;
            const uint32_t payloadPackets = packet - 1;
            if (payloadPackets > c->capacityPackets && packet != 0)
                c->overflow = true;  // frame larger than the buffer
            if (payloadPackets < c->expectedPayloadPackets) {
                c->expectedPayloadPackets = payloadPackets;
                // Packets placed beyond the block's real end do not make it complete; they wrote
                // into the buffer and into its byte count, and the packets before them may have
                // left holes there, so such a block is never complete.
                const uint32_t within = GvspReceiveMapCount(&c->map, 1, payloadPackets);
                if (within < c->payloadPacketsReceived) c->overflow = true;
                c->payloadPacketsReceived = within;
            }
            c->trailerBytes = static_cast<uint32_t>(
                CopyToBuffer(c->trailer, c->trailerSize, 0, data, length, copy));
            return c;
        }
        case GVSP_PAYLOAD: {
            if (packet == 0) return c;  // id 0 is the leader's; it has no place in the payload
            if (packet > c->capacityPackets) {
                c->overflow = true;  // the block does not fit: its data beyond the area is lost
                return c;
            }
            if (packet > c->expectedPayloadPackets)
                return c;  // beyond the end the trailer announced
            if (!GvspReceiveMapSet(&c->map, packet)) return c;  // already placed
            const uint32_t ppp = s->payloadPerPacket;
            const uint64_t offset = static_cast<uint64_t>(packet - 1) * ppp;
            if (batch && c->payload + offset != data) batch->MoveOutRest();
            const uint64_t placed =
                CopyToBuffer(c->payload, c->payloadSize, offset, data, length, copy);
            if (offset + placed > c->payloadBytes) c->payloadBytes = offset + placed;
            // Only the block's last packet may be short; a short or over-long one elsewhere
            // leaves a hole or spills into its neighbour, and one cut at the end of the payload
            // area (the block is larger than the buffer) has lost its tail.
            if (length > ppp || placed < length) c->overflow = true;
            if (placed < ppp && packet < c->firstShortPacket) c->firstShortPacket = packet;
            c->payloadPacketsReceived += 1;
            if (packet == 1 && s->checkTestimage.load(std::memory_order_relaxed))
                c->testimageResult = IsTestimage(c->payload, c->payloadBytes);
            return c;
        }
        default:
            return c;  // "Unknown packet format %u encountered."
    }
}

// Packet lock held.
void PlacePacket(GvspStream* s, const uint8_t* header, const uint8_t* data, uint64_t length,
                 GvspCopyCallback copy, uint32_t now, Batch* batch) {
    uint32_t packet = 0, format = 0;
    GvspBufferContext* c = Lookup(s, header, data, length, copy, now, batch, &packet, &format);
    if (c) Track(s, c, packet, format, now);
    TakeWindowLoss(s, now);
    // A batch holds what came while the receiver waited: a packet behind this one in it may
    // fill a gap that is due by now, so a batch asks once it is placed whole.
    if (!batch) AskDue(s, now);
    // Only a packet that completes the head buffer (the one without a predecessor; only a
    // delivery, under the packet lock, changes that) lets the walk deliver anything, and
    // retention can only run out when the tick moves on.
    if (c && !c->prev && IsComplete(c)) s->walkPending = true;
    if (s->walkPending || now != s->lastWalkTick) {
        s->walkPending = false;
        s->lastWalkTick = now;
        DeliverWalk(s, s->frameRetention.load(std::memory_order_relaxed));
    }
}

// Packet lock held. Aims the slots at the places of the packets the window expects next: the
// rest of the expected block, then the block after it, each in the buffer it has or else the
// one a new block would take. Only payload packets not yet placed get a place.
void Plan(GvspStream* s, GvspSlot* slots, uint32_t count) {
    for (uint32_t k = 0; k < count; ++k) {
        slots[k].area = nullptr;
        slots[k].room = 0;
    }
    const GvspReceiveWindow& w = s->window;
    const uint32_t ppp = s->payloadPerPacket;
    if (!s->pool || w.expectedBlock == 0 || ppp == 0) return;
    const uint64_t blocks[2] = {w.expectedBlock, NextBlock(w, w.expectedBlock)};
    GvspBufferContext* buffers[2] = {};
    bool fresh[2] = {};  // not yet given to a block: its receive map is from an earlier one
    {
        std::lock_guard progress(s->progressLock);
        GvspBufferContext* unused[2] = {};
        for (GvspBufferContext* it = s->progressHead; it; it = it->next) {
            if (it->blockId == 0) {
                if (!unused[0])
                    unused[0] = it;
                else if (!unused[1])
                    unused[1] = it;
            } else if (it->blockId == blocks[0]) {
                buffers[0] = it;
            } else if (it->blockId == blocks[1]) {
                buffers[1] = it;
            }
        }
        int u = 0;
        for (int b = 0; b < 2; ++b) {
            if (buffers[b] || RecentlyFinished(s, blocks[b])) continue;
            buffers[b] = unused[u++];
            fresh[b] = true;
        }
    }
    uint32_t packet = w.expectedPacket;
    int b = 0;
    for (uint32_t k = 0; k < count; ++k) {
        const GvspBufferContext* c = buffers[b];
        if (!c) return;
        const uint32_t last = c->expectedPayloadPackets;  // the trailer comes after it
        if (packet >= 1 && packet <= last && (fresh[b] || !GvspReceiveMapTest(&c->map, packet))) {
            const uint64_t offset = static_cast<uint64_t>(packet - 1) * ppp;
            const uint64_t rest = c->payloadSize - offset;
            slots[k].area = c->payload + offset;
            slots[k].room = rest < ppp ? static_cast<uint32_t>(rest) : ppp;
        }
        if (packet <= last) {
            ++packet;
        } else if (b == 0) {
            b = 1;
            packet = 0;
        } else {
            return;
        }
    }
}

void ClearWindow(GvspReceiveWindow& w) {
    const int32_t ei = w.extendedIds;
    w = GvspReceiveWindow{};
    w.extendedIds = ei;
}

}  // namespace

uint32_t GvspStreamCreate(void* user, ResendRequestCallback callback, GvspStream** stream) {
    if (!stream) return LX_E_INVALID_PARAMETER;
    GvspStream* s = new (std::nothrow) GvspStream;
    if (!s) return LX_E_RESOURCES;
    s->user = user;
    s->callback = callback;
    s->enableResend = callback ? 1 : 0;
    *stream = s;
    return LX_OK;
}

void GvspStreamDestroy(GvspStream* stream) {
    if (!stream) return;
    GvspBufferPoolDestroy(stream->pool);
    delete stream;
}

uint32_t GvspStreamAllocResources(GvspStream* s, uint32_t maxBuffers, uint64_t largestPayload,
                                  uint16_t packetSize, int32_t extendedIds) {
    const uint32_t h = extendedIds ? kGvspHeaderSizeExtended : kGvspHeaderSize;
    // A packet size that leaves no payload byte would make every offset a division by zero.
    if (!s || packetSize <= h + kGvspIpUdpOverhead) return LX_E_INVALID_PARAMETER;
    std::lock_guard poolLock(s->poolLock);
    if (s->pool) return LX_E_RESOURCES;  // "Resources already allocated."
    const uint32_t ppp = packetSize - h - kGvspIpUdpOverhead;
    GvspBufferPool* pool = nullptr;
    if (uint32_t st = GvspBufferPoolCreate(&pool, maxBuffers, largestPayload, ppp); st != LX_OK)
        return st;
    std::lock_guard packet(s->packetLock);
    for (auto* c : {&s->buffersTotal, &s->buffersFailed, &s->bufferUnderruns, &s->packetsTotal,
                    &s->packetsFailed, &s->resendRequests, &s->resendPackets})
        c->store(0);
    s->pool = pool;
    s->current = nullptr;
    s->payloadPerPacket = ppp;
    // A restart must not take the new stream's packets for duplicates of the old one.
    s->window = GvspReceiveWindow{};
    s->window.extendedIds = extendedIds ? 1 : 0;
    s->lossPending = false;
    s->lastTrailerId = 0;
    ForgetFinished(s);
    return LX_OK;
}

uint32_t GvspStreamFreeResources(GvspStream* s) {
    if (!s) return LX_E_INVALID_PARAMETER;
    std::lock_guard poolLock(s->poolLock);
    std::lock_guard packet(s->packetLock);
    std::lock_guard progress(s->progressLock);
    std::lock_guard out(s->outputLock);
    s->progressHead = s->progressTail = nullptr;
    s->current = nullptr;
    s->outputHead = s->outputTail = nullptr;
    if (s->outputEvent) s->outputEvent->Reset();
    s->outputEvent.reset();
    s->payloadPerPacket = 0;
    GvspBufferPoolDestroy(s->pool);
    s->pool = nullptr;
    ClearWindow(s->window);
    ForgetFinished(s);
    return LX_OK;
}

uint32_t GvspStreamAttachBuffer(GvspStream* s, void* leader, uint32_t leaderSize, void* payload,
                                uint64_t payloadSize, void* trailer, uint32_t trailerSize,
                                uintptr_t userContext, uint32_t* index) {
    if (index) *index = 0;
    if (!s || !index) return LX_E_INVALID_PARAMETER;
    std::lock_guard poolLock(s->poolLock);
    return GvspBufferPoolAttach(s->pool, leader, leaderSize, payload, payloadSize, trailer,
                                trailerSize, userContext, index);
}

uint32_t GvspStreamDetachBuffer(GvspStream* s, uint32_t index) {
    if (!s) return LX_E_INVALID_PARAMETER;
    std::lock_guard poolLock(s->poolLock);
    return GvspBufferPoolDetach(s->pool, index);
}

uint32_t GvspStreamQueue(GvspStream* s, uint32_t index) {
    if (!s) return LX_E_INVALID_PARAMETER;
    std::lock_guard poolLock(s->poolLock);
    GvspBufferContext* c = nullptr;
    if (uint32_t st = GvspBufferPoolGetContext(s->pool, index, &c); st != LX_OK) return st;
    if (c->state != GVSP_ATTACHED) return LX_I_NO_DATA;
    if (s->checkTestimage.load(std::memory_order_relaxed) && c->payloadSize)
        std::memset(c->payload, 0x03, c->payloadSize);
    std::lock_guard progress(s->progressLock);
    c->state = GVSP_QUEUED;
    c->status = 0;
    c->blockId = 0;
    c->trailerReceived = 0;
    c->leaderReceived = 0;
    c->payloadPacketsReceived = 0;
    c->lastPacketTick = 0;
    // A buffer flushed before its leader came reports nothing of the frame it held before.
    c->leaderBytes = c->trailerBytes = 0;
    c->payloadBytes = 0;
    c->lossOpen = false;
    c->tailAsks = 0;
    c->resendRefused = false;
    c->expectedPayloadPackets = c->capacityPackets;
    c->overflow = false;
    c->firstShortPacket = UINT32_MAX;
    Append(s->progressHead, s->progressTail, c);
    return LX_OK;
}

void GvspStreamOnPacket(GvspStream* s, const uint8_t* header, const uint8_t* data, uint64_t length,
                        GvspCopyCallback copy) {
    if (!s || !header) return;  // "pStream parameter is NULL. Ignoring call"
    if (!data) length = 0;
    std::lock_guard packet(s->packetLock);
    if (!s->pool) return;  // no resources: nothing to place into
    PlacePacket(s, header, data, length, copy, s->Now(), nullptr);
}

uint32_t GvspStreamReceive(GvspStream* s, GvspSlot* slots, uint32_t count,
                           GvspReceiveCallback receive, void* context, int32_t* received) {
    if (received) *received = 0;
    if (!s || !slots || !receive || !received) return LX_E_INVALID_PARAMETER;
    std::lock_guard packet(s->packetLock);
    Plan(s, slots, count);
    const int32_t n = receive(slots, count, context);
    *received = n;
    if (n <= 0 || !s->pool) return LX_OK;  // no resources: nothing to place into
    const uint32_t h = s->window.extendedIds ? kGvspHeaderSizeExtended : kGvspHeaderSize;
    // One clock read for the batch: it is taken in far less than the tick's millisecond.
    const uint32_t now = s->Now();
    Batch batch{slots, static_cast<uint32_t>(n) < count ? static_cast<uint32_t>(n) : count, h};
    for (uint32_t k = 0; k < batch.count; ++k) {
        GvspSlot& slot = slots[k];
        batch.next = k + 1;
        if (slot.length < h) continue;
        const uint64_t length = slot.length - h;
        // Longer than its place: the whole of it goes behind the header, as if it had no place.
        if (slot.area && length > slot.room) batch.MoveOut(slot);
        PlacePacket(s, slot.datagram, slot.area ? slot.area : slot.datagram + h, length, &MemCopy,
                    now, &batch);
    }
    AskDue(s, now);
    return LX_OK;
}

uint32_t GvspStreamHandlePacketTimeout(GvspStream* s) {
    if (!s) return LX_E_INVALID_PARAMETER;
    std::lock_guard packet(s->packetLock);
    GvspReceiveWindow& w = s->window;
    const uint32_t now = s->Now();
    AskDue(s, now);
    if (w.expectedBlock == 0) return LX_OK;
    if (!GvspTickPassed(s->lastPacketTick, s->packetTimeout.load(std::memory_order_relaxed), now))
        return LX_OK;
    // The window restarts after a stall whether or not resend is on: it also tells a camera
    // that started its block ids again from a straggler of the blocks before the stall.
    if (w.expectedPacket != 0) {
        GvspBufferContext* c =
            s->current && s->current->blockId == w.expectedBlock ? s->current : nullptr;
        if (!c) {
            GvspBufferContext* unused = nullptr;
            std::lock_guard progress(s->progressLock);
            c = FindBuffer(s, w.expectedBlock, &unused);
        }
        if (c) {
            OpenTail(s, c, now, true);  // "resend (3)"
            AskDue(s, now);
        }
    }
    const uint64_t stalledBlock = w.expectedBlock;
    const uint32_t stalledPacket = w.expectedPacket;
    ClearWindow(w);
    w.resetBlock = stalledBlock;
    w.resetPacket = stalledPacket;
    return LX_OK;
}

uint32_t GvspStreamGetTimeToNextDue(GvspStream* s, uint32_t* ms) {
    if (!s || !ms) return LX_E_INVALID_PARAMETER;
    std::lock_guard packet(s->packetLock);
    const uint32_t now = s->Now();
    uint32_t best = UINT32_MAX;
    auto consider = [&](uint32_t due) {
        const int32_t d = static_cast<int32_t>(due - now);
        const uint32_t wait = d > 0 ? static_cast<uint32_t>(d) : 0;
        if (wait < best) best = wait;
    };
    if (s->lossPending) consider(s->lossDue);
    if (s->window.expectedBlock != 0)
        consider(After(s->lastPacketTick, s->packetTimeout.load(std::memory_order_relaxed)));
    {
        std::lock_guard progress(s->progressLock);
        const GvspBufferContext* head = s->progressHead;
        if (head && head->blockId != 0)
            consider(
                After(head->lastPacketTick, s->frameRetention.load(std::memory_order_relaxed)));
    }
    *ms = best;
    return LX_OK;
}

uint32_t GvspStreamGetPacketsToCome(GvspStream* s, uint32_t* packets) {
    if (!s || !packets) return LX_E_INVALID_PARAMETER;
    *packets = 0;
    std::lock_guard packet(s->packetLock);
    const GvspReceiveWindow& w = s->window;
    const GvspBufferContext* c = s->current;
    if (w.expectedBlock == 0 || w.expectedPacket == 0 || !c || c->blockId != w.expectedBlock ||
        c->trailerReceived)
        return LX_OK;
    uint64_t trailer = static_cast<uint64_t>(c->expectedPayloadPackets) + 1;
    if (s->lastTrailerId && s->lastTrailerId < trailer) trailer = s->lastTrailerId;
    *packets =
        w.expectedPacket <= trailer ? static_cast<uint32_t>(trailer - w.expectedPacket + 1) : 1;
    return LX_OK;
}

uint32_t GvspStreamDeliverBuffers(GvspStream* s) {
    if (!s) return LX_E_INVALID_PARAMETER;
    std::lock_guard packet(s->packetLock);
    DeliverWalk(s, s->frameRetention.load(std::memory_order_relaxed));
    return LX_OK;
}

uint32_t GvspStreamDeliverAllBuffers(GvspStream* s) {
    if (!s) return LX_E_INVALID_PARAMETER;
    std::lock_guard packet(s->packetLock);
    DeliverWalk(s, 0);
    return LX_OK;
}

uint32_t GvspStreamFlush(GvspStream* s) {
    if (!s) return LX_E_INVALID_PARAMETER;
    std::lock_guard packet(s->packetLock);
    std::lock_guard progress(s->progressLock);
    while (GvspBufferContext* head = s->progressHead)
        Deliver(s, head, LX_E_BUFFER_FLUSHED);
    return LX_OK;
}

uint32_t GvspStreamGetBuffer(GvspStream* s, uintptr_t* userContext, uint16_t* leaderBytes,
                             uint64_t* payloadBytes, uint16_t* trailerBytes, uint64_t* blockId,
                             uint32_t* status) {
    if (!s) return LX_E_INVALID_PARAMETER;
    std::lock_guard out(s->outputLock);
    GvspBufferContext* c = s->outputHead;
    if (!c) return LX_I_NO_DATA;
    Unlink(s->outputHead, s->outputTail, c);
    if (userContext) *userContext = c->userContext;
    if (leaderBytes) *leaderBytes = static_cast<uint16_t>(c->leaderBytes);
    if (payloadBytes) *payloadBytes = c->payloadBytes;
    if (trailerBytes) *trailerBytes = static_cast<uint16_t>(c->trailerBytes);
    if (blockId) *blockId = c->blockId;
    if (status) *status = c->status;
    c->state = GVSP_ATTACHED;
    if (!s->outputHead && s->outputEvent) s->outputEvent->Reset();
    return LX_OK;
}

uint32_t GvspStreamRegisterEvent(GvspStream* s, rg::ManualResetEventPtr event) {
    if (!s) return LX_E_INVALID_PARAMETER;
    std::lock_guard out(s->outputLock);
    s->outputEvent = std::move(event);
    if (s->outputEvent && s->outputHead) s->outputEvent->Set();
    return LX_OK;
}

uint32_t GvspStreamGetReceivePointer(GvspStream* s, void** pointer, uint32_t* length) {
    if (!s || !pointer || !length) return LX_E_INVALID_PARAMETER;
    // The packet lock comes before the in-progress lock, also here.
    s->packetLock.lock();
    std::lock_guard progress(s->progressLock);
    GvspBufferContext* c = s->progressHead;
    const uint32_t ppp = s->payloadPerPacket;
    if (c && ppp && c->payloadBytes <= c->payloadSize && c->payloadSize - c->payloadBytes >= ppp) {
        *pointer = c->payload + c->payloadBytes;
        *length = ppp;
        return LX_OK;  // the packet lock stays held until GvspStreamReleaseReceivePointer
    }
    s->packetLock.unlock();
    return LX_I_NO_DATA;
}

uint32_t GvspStreamReleaseReceivePointer(GvspStream* s) {
    if (!s) return LX_E_INVALID_PARAMETER;
    s->packetLock.unlock();
    return LX_OK;
}

uint32_t GvspStreamGetExtendedIds(GvspStream* s, int32_t* extendedIds) {
    if (!s || !extendedIds) return LX_E_INVALID_PARAMETER;
    std::lock_guard packet(s->packetLock);
    *extendedIds = s->window.extendedIds;
    return LX_OK;
}

#define GVSP_GETTER(Name, field)                           \
    uint32_t Name(GvspStream* s, uint32_t* value) {        \
        if (!s || !value) return LX_E_INVALID_PARAMETER;   \
        *value = s->field.load(std::memory_order_relaxed); \
        return LX_OK;                                      \
    }
GVSP_GETTER(GvspStreamGetEnableResend, enableResend)
GVSP_GETTER(GvspStreamGetPacketTimeout, packetTimeout)
GVSP_GETTER(GvspStreamGetFrameRetention, frameRetention)
GVSP_GETTER(GvspStreamGetDropEveryNthPayloadPacket, dropEveryNth)
GVSP_GETTER(GvspStreamGetCheckTestimage, checkTestimage)
GVSP_GETTER(GvspStreamGetResendHoldoff, resendHoldoff)
GVSP_GETTER(GvspStreamGetResendLimit, resendLimit)
GVSP_GETTER(GvspStreamGetCounterBufferTotal, buffersTotal)
GVSP_GETTER(GvspStreamGetCounterBufferFailed, buffersFailed)
GVSP_GETTER(GvspStreamGetCounterBufferUnderruns, bufferUnderruns)
GVSP_GETTER(GvspStreamGetCounterPacketsTotal, packetsTotal)
GVSP_GETTER(GvspStreamGetCounterPacketsFailed, packetsFailed)
GVSP_GETTER(GvspStreamGetCounterResendRequests, resendRequests)
GVSP_GETTER(GvspStreamGetCounterResendPackets, resendPackets)
#undef GVSP_GETTER

uint32_t GvspStreamSetEnableResend(GvspStream* s, uint32_t value) {
    if (!s) return LX_E_INVALID_PARAMETER;
    if (value && !s->callback) return LX_E_RESOURCES;  // nobody to send the requests
    s->enableResend = value ? 1 : 0;
    return LX_OK;
}

// Settings that take any value.
#define GVSP_SETTER(Name, field)                   \
    uint32_t Name(GvspStream* s, uint32_t value) { \
        if (!s) return LX_E_INVALID_PARAMETER;     \
        s->field = value;                          \
        return LX_OK;                              \
    }
GVSP_SETTER(GvspStreamSetPacketTimeout, packetTimeout)
GVSP_SETTER(GvspStreamSetFrameRetention, frameRetention)
GVSP_SETTER(GvspStreamSetDropEveryNthPayloadPacket, dropEveryNth)
GVSP_SETTER(GvspStreamSetResendHoldoff, resendHoldoff)
#undef GVSP_SETTER

// A packet's request count lives in a byte.
uint32_t GvspStreamSetResendLimit(GvspStream* s, uint32_t value) {
    if (!s) return LX_E_INVALID_PARAMETER;
    s->resendLimit = value < 254 ? value : 254;
    return LX_OK;
}

uint32_t GvspStreamSetCheckTestimage(GvspStream* s, uint32_t value) {
    if (!s) return LX_E_INVALID_PARAMETER;
    s->checkTestimage = value ? 1 : 0;
    return LX_OK;
}

uint32_t GvspStreamSetTickSource(GvspStream* s, GvspTickSource source, void* context) {
    if (!s) return LX_E_INVALID_PARAMETER;
    s->tickContext = context;
    s->tick = source ? source : &GvspSystemTick;
    return LX_OK;
}
