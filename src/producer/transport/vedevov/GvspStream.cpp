#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <optional>

#include "transport/vedevov/GvspBufferPool.h"
#include "transport/vedevov/GvspHeader.h"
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
    // Cleared for a start its user noted: the stream was receiving all along, so a block that
    // the next packet seats the window in, with nothing of it on record, lost whatever of it
    // came before that packet (its leader, at the least). Blocks on record from before the start
    // are asked for nothing (see Tracked).
    bool clearedByStart = false;
};

}  // namespace

struct GvspStream {
    void* m_user = nullptr;
    ResendRequestCallback m_callback = nullptr;
    // Settings and counters are read by the application while the receive thread writes
    // them, so they are atomics rather than plain words.
    std::atomic<uint32_t> m_enableResend{0};
    // The packet time-out (ms) decides when a camera that stopped inside a block is asked
    // for the rest; the frame retention (ms) how long an incomplete buffer waits for its
    // packets, and so how long the complete buffers behind it wait, since buffers leave in
    // order: 200 ms is 6 frames at 30 frames/s, 12 at 60.
    std::atomic<uint32_t> m_packetTimeout{40};
    std::atomic<uint32_t> m_frameRetention{200};
    std::atomic<uint32_t> m_dropEveryNth{0};
    std::atomic<uint32_t> m_checkTestimage{0};
    std::atomic<uint32_t> m_resendHoldoff{kGvspResendHoldoffDefaultMs};
    std::atomic<uint32_t> m_resendLimit{kGvspResendLimitDefault};

    // Lock order: pool, packet, in-progress, output; never the other way round.
    std::mutex m_poolLock;
    uint32_t m_payloadPerPacket = 0;
    GvspBufferPool* m_pool = nullptr;
    std::mutex m_packetLock;
    GvspReceiveWindow m_window;
    uint32_t m_lastPacketTick = 0;
    // Round trip of a resend request (request out to its first missing packet in), smoothed
    // in eighths of a ms, and its mean deviation in quarters of a ms, from packets asked for
    // once. Until the first one is known, a request is repeated a packet time-out after it.
    // Packet lock.
    bool m_roundTripKnown = false;
    uint32_t m_roundTrip8 = 0;
    uint32_t m_roundTripDeviation4 = 0;
    // Tick of the last delivery walk made for a packet: retention is counted in whole
    // milliseconds, so one walk per tick finds every buffer whose time is up.
    uint32_t m_lastWalkTick = 0;
    bool m_walkPending = true;
    // The buffer the last packet went to: a stream's packets come block after block, so the
    // next one almost always belongs there too and the in-progress list need not be searched.
    // Only a delivery takes a buffer out of progress, and every delivery runs under the packet
    // lock and forgets it here. Packet lock.
    GvspBufferContext* m_current = nullptr;
    // Blocks finished last (delivered, let go, or lost for want of a buffer), so that a
    // duplicate or straggler of such a block starts no frame until it shows itself one (see
    // vedevov.h): whether this stream asked for its leader (with 16-bit ids such a leader may be
    // the late answer), the trailers its requests for the block's tail may still bring, whether
    // it ended (its trailer came), and the start count it began under: after a later start the
    // packets of one that had not ended may be its rest. A request brings one trailer at most
    // (flagged, with 64-bit ids) and the camera sent one of its own, so once an unflagged trailer
    // more than the requests came (with 64-bit ids, one at all), no trailer of that id is an
    // answer. Packet lock.
    static constexpr int kRecent = 64;
    struct Finished {
        uint64_t block = 0;
        bool askedLeader = false;
        uint32_t trailerAnswers = 0;
        bool asked = false;
        bool ended = true;
        uint32_t starts = 0;
        // Where its first request for the tail began (see GvspBufferContext::tailFrom).
        uint32_t tailFrom = 0;
    };
    Finished m_finished[kRecent] = {};
    int m_finishedNext = 0;
    // The user's counts of the starts it carried to the camera and of those that cut its
    // acquisition (see GvspStreamNoteStarts). Written by the user at any time; read per packet.
    std::atomic<uint32_t> m_startsCarried{0};
    std::atomic<uint32_t> m_starts{0};
    // The count of starts carried the receive window was last cleared for. Packet lock.
    uint32_t m_windowStarts = 0;
    // Some buffer in progress has a gap to ask for, at the earliest at tick m_lossDue. Packet
    // lock.
    bool m_lossPending = false;
    uint32_t m_lossDue = 0;
    // Packets the stream took (modulo 2^32): how far it has moved on past a gap. Packet lock.
    uint32_t m_packetsTaken = 0;
    // Some gap is past its hold-off but may still be a packet out of order: it is asked for
    // once m_packetsTaken reaches m_heldUntil, or, where its block has ended (m_heldQuiet),
    // once the stream takes nothing for the hold-off. Packet lock.
    bool m_heldPending = false;
    bool m_heldQuiet = false;
    uint32_t m_heldUntil = 0;
    // Packet id of the last trailer seen: blocks mostly have the size of the one before, which
    // a buffer larger than the payload does not tell. Packet lock.
    uint32_t m_lastTrailerId = 0;
    // The packet being placed belongs to a block behind the window (before the packet moved
    // it), and further behind than the finished blocks remembered. Packet lock.
    bool m_olderBlock = false;
    bool m_behindWindow = false;
    // The packet being placed took the stream into its block. Packet lock.
    bool m_enteredBlock = false;
    // The block the stream went into with no buffer for it (0: none since it last went into
    // one). Its first packets are gone, so the rest of it takes no buffer queued meanwhile:
    // it could never be complete and would hold back every frame behind it for the whole
    // retention. The finished blocks remembered above may have forgotten it by then (a
    // resend that completes the head frees every buffer at once). Packet lock.
    uint64_t m_unplacedBlock = 0;
    // The latest blocks that could not yet be told from a straggler (see vedevov.h) and found
    // no buffer, each with the start count it came under: what of it came unasked, whether that
    // showed it a frame sent now, lost for want of a buffer and counted so (its rest then takes
    // no buffer queued meanwhile), and whether any trailer of it came. A few, for packets of
    // blocks that come interleaved or with a straggler between. Packet lock.
    struct UnplacedUnshown {
        uint64_t block = 0;
        uint32_t starts = 0;
        bool continues = false;
        bool leader = false;
        bool trailer = false;
        bool payload = false;
        bool counted = false;
        bool trailerCame = false;
        // Payload below where the finished block's first request for its tail began came.
        bool payloadBeforeTail = false;
        // The start of its leader (0 bytes: none came): another leader under its id is another
        // frame.
        uint32_t leaderBytes = 0;
        uint8_t leaderStart[64] = {};
    };
    static constexpr int kUnplacedUnshown = 4;
    UnplacedUnshown m_unplacedUnshown[kUnplacedUnshown] = {};
    int m_unplacedUnshownNext = 0;
    std::mutex m_progressLock;
    GvspBufferContext* m_progressHead = nullptr;
    GvspBufferContext* m_progressTail = nullptr;
    std::mutex m_outputLock;
    GvspBufferContext* m_outputHead = nullptr;
    GvspBufferContext* m_outputTail = nullptr;
    rg::ManualResetEventPtr m_outputEvent;

    // Written only under the packet lock (see Bump), read by the application at any time.
    std::atomic<uint32_t> m_buffersTotal{0}, m_buffersFailed{0}, m_bufferUnderruns{0},
        m_packetsTotal{0}, m_packetsFailed{0}, m_resendRequests{0}, m_resendPackets{0},
        m_packetsStale{0};

    std::atomic<GvspTickSource> m_tick{&GvspSystemTick};
    std::atomic<void*> m_tickContext{nullptr};

    uint32_t Now() const { return m_tick.load()(m_tickContext.load()); }
};

uint32_t GvspSystemTick(void*) {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                                 static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

namespace {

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
    for (GvspStream::Finished& f : s->m_finished)
        f = {};
    s->m_finishedNext = 0;
    s->m_unplacedBlock = 0;
    for (GvspStream::UnplacedUnshown& u : s->m_unplacedUnshown)
        u = {};
}

// Packet lock held. The record of a block that found no buffer while it could not be told from
// a straggler: the one under `starts`, else a counted one under an earlier start, or null.
GvspStream::UnplacedUnshown* FindUnplacedUnshown(GvspStream* s, uint64_t block, uint32_t starts) {
    GvspStream::UnplacedUnshown* earlier = nullptr;
    for (GvspStream::UnplacedUnshown& u : s->m_unplacedUnshown) {
        if (u.block != block) continue;
        if (u.starts == starts) return &u;
        if (u.counted && !earlier) earlier = &u;
    }
    return earlier;
}

// Packet lock held. The latest record of the block among the finished ones, or null.
const GvspStream::Finished* FindFinished(const GvspStream* s, uint64_t block) {
    for (int i = 1; i <= GvspStream::kRecent; ++i) {
        const GvspStream::Finished& f =
            s->m_finished[(s->m_finishedNext - i + GvspStream::kRecent) % GvspStream::kRecent];
        if (f.block == block) return &f;
    }
    return nullptr;
}

// Packet lock held. `starts`: the start count the block began under.
void RememberFinished(GvspStream* s, uint64_t block, bool askedLeader, uint32_t trailerAnswers,
                      bool asked, bool ended, uint32_t starts, uint32_t tailFrom = 0) {
    if (!block) return;
    const GvspStream::Finished record{block, askedLeader, trailerAnswers, asked,
                                      ended, starts,      tailFrom};
    // A block finished again under the start of its latest record (a straggler's buffer let go,
    // say) keeps that record's place: the same blocks again and again must not crowd the others
    // out.
    if (auto* f = const_cast<GvspStream::Finished*>(FindFinished(s, block));
        f && f->starts == starts) {
        *f = record;
        return;
    }
    s->m_finished[s->m_finishedNext] = record;
    s->m_finishedNext = (s->m_finishedNext + 1) % GvspStream::kRecent;
}

// Packet lock held. Records the block of buffer `c`, which never showed itself a frame: its later
// packets are stragglers too until they show a frame; the rest of a block begun before the latest
// start stays that. The record keeps what the buffer took over from the one before: whether its
// leader may answer a request, and the trailers still due, less those it took. A block that ended
// under that start stays ended: a late leader of it, let go, is no beginning of a rest a later
// start may bring. So does one that ended under an earlier start when nothing but a leader came:
// a lone leader begins nothing on the stream's record.
void RememberUnshown(GvspStream* s, const GvspBufferContext* c) {
    const uint32_t starts = c->continues ? c->starts - 1 : c->starts;
    const GvspStream::Finished* f = FindFinished(s, c->blockId);
    const bool onlyLeader = c->payloadPacketsReceived == 0 && c->trailerReceived == 0;
    const bool ended =
        c->trailerReceived != 0 || (f && f->ended && (f->starts == starts || onlyLeader));
    RememberFinished(s, c->blockId, c->leaderMayBeAnswer, c->trailerAnswers, c->answersDue, ended,
                     starts, c->tailFrom);
}

// Packet and progress locks held.
void Deliver(GvspStream* s, GvspBufferContext* c, uint32_t status) {
    Unlink(s->m_progressHead, s->m_progressTail, c);
    if (s->m_current == c) s->m_current = nullptr;
    c->status = status;
    c->state = GVSP_DELIVERED;
    const uint32_t tailRequests = c->tailAsks > 1 ? c->tailAsks - 1 : 0;
    // Each request brings one trailer at most, the camera sends one of its own, and each copy
    // placed unflagged used one up. With 64-bit ids the answers come flagged: only the camera's
    // own copy may come unflagged.
    const uint32_t trailersDue = !tailRequests ? 0 : s->m_window.extendedIds ? 1 : tailRequests + 1;
    const uint32_t trailerAnswers =
        trailersDue > c->trailerCopies ? trailersDue - c->trailerCopies : 0;
    // A block that never showed itself a frame (a flush takes its buffer, say) asked for
    // nothing: the record keeps what its buffer took over of its id, the trailers still due
    // above all, as when it is let go.
    if (c->unshown)
        RememberUnshown(s, c);
    else
        RememberFinished(s, c->blockId, c->askedLeader, trailerAnswers, c->asked || c->answersDue,
                         c->trailerReceived != 0, c->starts, c->tailFrom);
    Bump(s->m_buffersTotal);
    std::lock_guard out(s->m_outputLock);
    const bool wasEmpty = s->m_outputHead == nullptr;
    Append(s->m_outputHead, s->m_outputTail, c);
    if (wasEmpty && s->m_outputEvent) s->m_outputEvent->Set();
}

// Packet and progress locks held. The unshown block of buffer `c` never showed itself a frame:
// the buffer is unused again, behind the buffers given to blocks (an unused one ahead of them
// would hold them back), and its packets count as stale.
void LetGo(GvspStream* s, GvspBufferContext* c) {
    if (s->m_current == c) s->m_current = nullptr;
    RememberUnshown(s, c);
    Unlink(s->m_progressHead, s->m_progressTail, c);
    Append(s->m_progressHead, s->m_progressTail, c);
    Bump(s->m_packetsStale, c->payloadPacketsReceived + c->leaderReceived + c->trailerReceived);
    c->unshown = false;
    c->blockId = 0;
    c->leaderReceived = 0;
    c->trailerReceived = 0;
    c->trailerCopies = 0;
    c->payloadPacketsReceived = 0;
    c->leaderBytes = c->trailerBytes = 0;
    c->payloadBytes = 0;
    c->lossOpen = false;
    c->expectedPayloadPackets = c->capacityPackets;
    c->overflow = false;
    c->firstShortPacket = UINT32_MAX;
    c->shortPackets = c->lastShortPacket = 0;
}

// Every payload packet of the block is in place and whole.
bool IsComplete(const GvspBufferContext* c) {
    return c->leaderReceived && c->trailerReceived &&
           c->payloadPacketsReceived >= c->expectedPayloadPackets && !c->overflow &&
           c->firstShortPacket >= c->expectedPayloadPackets;
}

// Progress lock held. A buffer behind `c` holds a complete frame.
bool CompleteBehind(const GvspBufferContext* c) {
    for (c = c->next; c && c->blockId != 0; c = c->next)
        if (IsComplete(c)) return true;
    return false;
}

// Packet lock held, so no packet is being written into a buffer this walk hands out.
void DeliverWalk(GvspStream* s, uint32_t retention) {
    const uint32_t now = s->Now();
    std::lock_guard progress(s->m_progressLock);
    while (GvspBufferContext* head = s->m_progressHead) {
        if (head->blockId == 0) break;
        if (IsComplete(head)) {
            Deliver(s, head, GVSP_OK);
            continue;
        }
        if (head->unshown && (GvspTickPassed(head->lastPacketTick, retention, now) ||
                              s->m_packetsTaken - head->packetsAtLast >= kGvspReorderPackets ||
                              CompleteBehind(head))) {
            // It showed no frame before the stream passed it, or before a frame behind it came
            // whole: a straggler as far as the stream can tell. The buffer serves the next
            // block, and the walk goes on to the next head.
            LetGo(s, head);
            if (s->m_progressHead == head) break;
            continue;
        }
        if (!GvspTickPassed(head->lastPacketTick, retention, now)) break;
        // Retention is over: the frame leaves with its data missing, never as complete.
        Bump(s->m_buffersFailed);
        Deliver(s, head, GVSP_E_BUFFER_INCOMPLETE);
    }
}

void ResendRequest(GvspStream* s, uint64_t block, uint32_t first, uint32_t last) {
    if (!s->m_callback) return;  // nobody to send it; resend cannot be enabled without one
    s->m_callback(block, s->m_window.extendedIds, first, last, s->m_user);
    Bump(s->m_resendRequests);
    Bump(s->m_resendPackets, last == 0xFFFFFFFFu ? 1u : last - first + 1);
}

GvspBufferContext* FindBuffer(GvspStream* s, uint64_t block, GvspBufferContext** unused);
void ClearWindow(GvspReceiveWindow& w);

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
    if (!s->m_lossPending || static_cast<int32_t>(due - s->m_lossDue) < 0) s->m_lossDue = due;
    s->m_lossPending = true;
}

// Packet lock held. Milliseconds from a request to the next one for the same packets, with
// `asks` requests made so far plus one: a few round trips of a resend as this stream sees
// them, doubled at each repeat, never longer than the packet time-out. An answer that went
// missing is thus asked for again while the frames behind its own still find buffers, and
// a camera slow to answer is not flooded.
uint32_t RepeatInterval(const GvspStream* s, uint32_t asks) {
    const uint32_t timeout = s->m_packetTimeout.load(std::memory_order_relaxed);
    if (!s->m_roundTripKnown) return timeout;
    // A tick is a whole ms: a round trip reads up to one short.
    const uint32_t base =
        (s->m_roundTrip8 + 7) / 8 + std::max<uint32_t>(2, s->m_roundTripDeviation4);
    const uint32_t repeats = asks > 2 ? std::min<uint32_t>(asks - 2, 16) : 0;
    const uint64_t interval = static_cast<uint64_t>(base) << repeats;
    return interval < timeout ? static_cast<uint32_t>(interval) : timeout;
}

// Tick when a known missing packet (or tail) is next due: the hold-off's end until it was
// asked for, a repeat interval after its last request since (`due` holds that request's tick).
uint32_t DueTick(const GvspStream* s, uint32_t asks, uint32_t due) {
    return asks <= 1 ? due : After(due, RepeatInterval(s, asks));
}

// Packet lock held. A request made once was answered after `sample` ms. When requests are
// to be repeated sooner than before, every buffer's gaps are looked at again at once:
// their next requests were timed with the longer interval.
void NoteRoundTrip(GvspStream* s, uint32_t sample, uint32_t now) {
    sample = std::min<uint32_t>(sample, 60000);
    const uint32_t before = RepeatInterval(s, 2);
    if (!s->m_roundTripKnown) {
        s->m_roundTripKnown = true;
        s->m_roundTrip8 = sample * 8;
        s->m_roundTripDeviation4 = sample * 2;
    } else {
        const int32_t delta =
            static_cast<int32_t>(sample) - static_cast<int32_t>(s->m_roundTrip8 / 8);
        const uint32_t magnitude = static_cast<uint32_t>(delta < 0 ? -delta : delta);
        s->m_roundTrip8 = static_cast<uint32_t>(static_cast<int32_t>(s->m_roundTrip8) + delta);
        s->m_roundTripDeviation4 =
            s->m_roundTripDeviation4 + magnitude - s->m_roundTripDeviation4 / 4;
    }
    if (RepeatInterval(s, 2) >= before) return;
    std::lock_guard progress(s->m_progressLock);
    bool any = false;
    for (GvspBufferContext* c = s->m_progressHead; c; c = c->next)
        if (c->asked) any = c->lossOpen = true;
    if (!any) return;
    s->m_lossPending = true;
    s->m_lossDue = now;
}

// Packet id k (0 the leader) is in the buffer.
bool Placed(const GvspBufferContext* c, uint32_t k) {
    return k == 0 ? c->leaderReceived != 0 : GvspReceiveMapTest(&c->map, k);
}

// Packet id k (0 the leader) of the buffer's block was asked for: on its own, or with a request
// for the block's tail.
bool AskedFor(const GvspBufferContext* c, uint32_t k) {
    if (k == 0) return c->askedLeader;
    return (k < c->asks.size() && c->asks[k] >= 2) || (c->tailAsks >= 2 && k >= c->tailFirst);
}

// Whether gaps of this buffer are asked for at all: not those of a block begun before the
// latest start, whose frame its user drops.
bool Tracked(const GvspStream* s, const GvspBufferContext* c) {
    return s->m_enableResend.load(std::memory_order_relaxed) &&
           s->m_resendLimit.load(std::memory_order_relaxed) && !c->resendRefused && !c->overflow &&
           !c->unshown && c->blockId != 0 &&
           c->starts == s->m_starts.load(std::memory_order_relaxed);
}

// Packet lock held. Ids from..to-1 of the buffer's block are known missing from `now` on;
// those a request for the tail covered already keep its count and time.
void MarkMissing(GvspStream* s, GvspBufferContext* c, uint32_t from, uint32_t to, uint32_t now) {
    if (!Tracked(s, c)) return;
    const uint32_t holdoff = s->m_resendHoldoff.load(std::memory_order_relaxed);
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
            c->taken[k] = s->m_packetsTaken;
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
    c->tailDue = atOnce ? now : After(now, s->m_resendHoldoff.load(std::memory_order_relaxed));
    NoteDue(s, c, c->tailDue);
}

// Packet lock held. The packet `packet` went to buffer `c`: the ids between the buffer's
// frontier and it are known missing now.
void Track(GvspStream* s, GvspBufferContext* c, uint32_t packet, uint32_t format, uint32_t now) {
    if (format != GVSP_LEADER && format != GVSP_PAYLOAD && format != GVSP_TRAILER) return;
    if (format != GVSP_LEADER && packet == 0) return;
    if (packet < c->frontier) {  // late or resent: it fills a known gap, or repeats
        // The answer to a packet asked for once times the round trip; one asked for more
        // often cannot tell which request it answers.
        if (packet < c->asks.size() && c->asks[packet] == 2 && Placed(c, packet)) {
            c->asks[packet] = 0;
            NoteRoundTrip(s, now - c->due[packet], now);
        }
        return;
    }
    if (c->trailerReceived && format != GVSP_TRAILER && packet > c->expectedPayloadPackets) return;
    MarkMissing(s, c, c->frontier, packet, now);
    c->frontier = packet == UINT32_MAX ? packet : packet + 1;
}

// Packet lock held. The stream took nothing for the hold-off.
bool Quiet(const GvspStream* s, uint32_t now) {
    return GvspTickPassed(s->m_lastPacketTick, s->m_resendHoldoff.load(std::memory_order_relaxed),
                          now);
}

// Packet lock held. The stream has gone past the buffer's block: every packet of it was sent
// once.
bool BlockEnded(const GvspStream* s, const GvspBufferContext* c) {
    return c->blockId != s->m_window.expectedBlock;
}

// Packet lock held. Gap k of the buffer, past its hold-off and never asked for, may still be a
// packet out of order: the stream has taken fewer than kGvspReorderPackets packets since it
// found the gap, and has not fallen quiet after the end of the gap's block. A camera's packets
// come in bursts, and a receiver takes them in batches: how long a shuffled packet takes to
// come says little, how many packets came past it says whether it is lost. A camera that
// stops in the middle of a block is waited for up to the packet time-out.
bool HeldBack(const GvspStream* s, const GvspBufferContext* c, uint32_t k, uint32_t now) {
    return s->m_resendHoldoff.load(std::memory_order_relaxed) != 0 &&
           s->m_packetsTaken - c->taken[k] < kGvspReorderPackets &&
           !(BlockEnded(s, c) && Quiet(s, now));
}

// Packet lock held. Gap k of the buffer is held back until the stream has taken enough
// packets past it.
void NoteHeld(GvspStream* s, GvspBufferContext* c, uint32_t k) {
    c->lossOpen = true;
    const uint32_t until = c->taken[k] + kGvspReorderPackets;
    if (!s->m_heldPending || static_cast<int32_t>(until - s->m_heldUntil) < 0)
        s->m_heldUntil = until;
    s->m_heldPending = true;
    if (BlockEnded(s, c)) s->m_heldQuiet = true;
}

// Packet lock held. Sends the requests that are due: runs of missing ids, then the tail, per
// buffer in queue order. Requests are gathered first and sent outside the in-progress lock.
// `stalled`: the stream took nothing for the packet time-out, so no gap is held back.
void AskDue(GvspStream* s, uint32_t now, bool stalled = false) {
    const bool timeDue = s->m_lossPending && IsDue(s->m_lossDue, now);
    const bool heldDue =
        s->m_heldPending &&
        (stalled || static_cast<int32_t>(s->m_packetsTaken - s->m_heldUntil) >= 0 ||
         (s->m_heldQuiet && Quiet(s, now)));
    if (!timeDue && !heldDue) return;
    s->m_lossPending = false;
    s->m_heldPending = false;
    s->m_heldQuiet = false;
    const uint32_t limit = s->m_resendLimit.load(std::memory_order_relaxed);
    struct Ask {
        uint64_t block;
        uint32_t first, last;
    };
    constexpr int kMaxAsks = 64;
    Ask asks[kMaxAsks];
    int n = 0;
    {
        std::lock_guard progress(s->m_progressLock);
        for (GvspBufferContext* c = s->m_progressHead; c; c = c->next) {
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
                const uint32_t due = DueTick(s, c->asks[k], c->due[k]);
                if (!IsDue(due, now) || (!inRun && n == kMaxAsks)) {
                    inRun = false;
                    NoteDue(s, c, IsDue(due, now) ? now : due);
                    continue;
                }
                if (c->asks[k] == 1 && !stalled && HeldBack(s, c, k, now)) {
                    inRun = false;
                    NoteHeld(s, c, k);
                    continue;
                }
                c->asks[k] += 1;
                c->due[k] = now;
                c->asked = true;
                if (k == 0) c->askedLeader = true;
                if (c->asks[k] <= limit) NoteDue(s, c, DueTick(s, c->asks[k], now));
                if (inRun) {
                    asks[n - 1].last = k;
                } else {
                    asks[n++] = {c->blockId, k, k};
                    inRun = true;
                }
            }
            if (c->tailAsks && c->tailAsks <= limit && !c->trailerReceived) {
                const uint32_t due = DueTick(s, c->tailAsks, c->tailDue);
                if (!IsDue(due, now) || n == kMaxAsks) {
                    NoteDue(s, c, IsDue(due, now) ? now : due);
                } else {
                    asks[n++] = {c->blockId, c->frontier, 0xFFFFFFFFu};
                    if (c->tailAsks == 1) c->tailFrom = c->frontier;
                    c->tailFirst = c->frontier;
                    c->tailAsks += 1;
                    c->tailDue = now;
                    c->asked = true;
                    if (c->frontier == 0) c->askedLeader = true;
                    if (c->tailAsks <= limit) NoteDue(s, c, DueTick(s, c->tailAsks, now));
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
    GvspReceiveWindow& w = s->m_window;
    if (w.lossFirstBlock != 0 && w.lossFirstBlock != w.lossLastBlock) {
        GvspBufferContext* c =
            s->m_current && s->m_current->blockId == w.lossFirstBlock ? s->m_current : nullptr;
        if (!c) {
            std::lock_guard progress(s->m_progressLock);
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

// Blocks from an older `block` up to the one the window expects.
uint64_t BlocksBehind(const GvspReceiveWindow& w, uint64_t block) {
    return w.extendedIds ? w.expectedBlock - block : static_cast<uint16_t>(w.expectedBlock - block);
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
        // middle of a block. After a packet time-out or a start the stream was ours all along:
        // a block that starts without its first packets (its leader, at the least) lost them,
        // and nothing else would ever ask for them. The tail of the block that stalled was
        // asked for by the time-out itself.
        if ((w.resetBlock != 0 || w.clearedByStart) && packet != 0 && newBlock) {
            w.lossFirstBlock = w.lossLastBlock = block;
            w.lossFirstPacket = 0;
            w.lossLastPacket = packet;
        }
        w.resetBlock = 0;
        w.resetPacket = 0;
        w.clearedByStart = false;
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
    GvspSlot* m_slots;
    uint32_t m_count;
    uint32_t m_header;
    uint32_t m_next = 0;  // the first slot not yet taken up

    // Moves a datagram's data from its area behind its header, where the rest of it lies.
    void MoveOut(GvspSlot& slot) const {
        if (slot.area && slot.length >= m_header) {
            const uint64_t n = slot.length - m_header;
            std::memcpy(slot.datagram + m_header, slot.area, n < slot.room ? n : slot.room);
        }
        slot.area = nullptr;
        slot.room = 0;
    }
    // Before a packet is copied into a payload area: that place may be where a later datagram
    // of the batch was received (it was expected there, something else came first), so every
    // later datagram moves out of the buffers first. Areas are disjoint, so the data being
    // copied, in its own area or behind its header, is left as it is.
    void MoveOutRest() {
        for (uint32_t k = m_next; k < m_count; ++k)
            MoveOut(m_slots[k]);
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
    return FindFinished(s, block) != nullptr;
}

// Progress lock held. The buffer given to the block; else null, with `unused` the first
// buffer not yet given to any block.
GvspBufferContext* FindBuffer(GvspStream* s, uint64_t block, GvspBufferContext** unused) {
    for (GvspBufferContext* it = s->m_progressHead; it; it = it->next) {
        if (it->blockId == block) return it;
        if (!*unused && it->blockId == 0) *unused = it;
    }
    return nullptr;
}

// A leader for a block whose buffer holds another leader already: a duplicate, or a resend,
// carries the same bytes; a different one (its timestamp, at the least) starts another frame
// under the same block id. Without a copy callback the held leader was never written here,
// so there is nothing to compare.
// Whether a leader of `length` bytes differs from the one kept before: `keptBytes` of it, at
// most `capacity`.
bool LeaderDiffers(const uint8_t* kept, uint64_t keptBytes, uint64_t capacity, const uint8_t* data,
                   uint64_t length) {
    const uint64_t held = capacity < length ? capacity : length;
    return keptBytes != held || (held && std::memcmp(kept, data, held) != 0);
}

bool IsNewFrame(const GvspBufferContext* c, const Gvsp::Header& h, const uint8_t* data,
                uint64_t length, GvspCopyCallback copy) {
    if (!c->leaderReceived || !copy) return false;
    if (h.extended && (h.flags & Gvsp::kFlagResent)) return false;
    return LeaderDiffers(c->leader, c->leaderBytes, c->leaderSize, data, length);
}

// Packet lock held. A camera that answers a resend request with "packet unavailable" no
// longer holds the block: asking again would only bring the same answer.
void StopAskingFor(GvspStream* s, uint64_t block) {
    if (block == 0) return;
    GvspBufferContext* unused = nullptr;
    std::lock_guard progress(s->m_progressLock);
    if (GvspBufferContext* c = FindBuffer(s, block, &unused)) c->resendRefused = true;
}

// Packet lock held. Moves the loss window on by the packet. Answers whether the packet is to
// be placed at all: it is not when it is dropped on purpose (the test setting that drops every
// n-th payload packet) or carries block id 0, which no frame carries and which marks the
// buffers not yet given to a block.
bool TakeIntoWindow(GvspStream* s, const Gvsp::Header& h, uint32_t now) {
    GvspReceiveWindow& w = s->m_window;
    // A start carried to the camera may begin its block ids anew: the next packet seats the
    // window, wherever the one before stood.
    const uint32_t carried = s->m_startsCarried.load(std::memory_order_relaxed);
    if (carried != s->m_windowStarts) {
        s->m_windowStarts = carried;
        ClearWindow(w);
        w.clearedByStart = true;
    }
    const bool late = h.blockId < w.expectedBlock ||
                      (h.blockId == w.expectedBlock && h.packetId < w.expectedPacket);
    s->m_lastPacketTick = now;
    const uint32_t nth = s->m_dropEveryNth.load(std::memory_order_relaxed);
    if (nth && h.format == GVSP_PAYLOAD && !late && h.packetId % nth == 0) return false;
    ++s->m_packetsTaken;
    s->m_olderBlock = w.expectedBlock != 0 && Older(w, h.blockId, w.expectedBlock);
    s->m_behindWindow = s->m_olderBlock && BlocksBehind(w, h.blockId) > GvspStream::kRecent;
    const bool newBlock = WindowOnPacket(w, h.blockId, h.packetId, h.format);
    s->m_enteredBlock = newBlock;
    // The block of a gap held back may have ended with this packet.
    if (s->m_heldPending && (newBlock || h.format == GVSP_TRAILER)) s->m_heldQuiet = true;
    if (newBlock) s->m_unplacedBlock = 0;
    return h.blockId != 0;
}

// Packet lock held. Gives an unused buffer to a block; the ids below the packet that starts
// it count as missing only where the window saw them lost, not when the stream is joined in
// the middle of a block.
void StartBlock(const GvspStream* s, GvspBufferContext* c, uint64_t block, uint32_t packet) {
    const GvspReceiveWindow& w = s->m_window;
    c->blockId = block;
    c->leaderReceived = 0;
    c->trailerReceived = 0;
    c->trailerCopies = 0;
    GvspReceiveMapClear(&c->map);
    c->leaderBytes = c->trailerBytes = 0;
    c->payloadBytes = 0;
    c->payloadPacketsReceived = 0;
    c->expectedPayloadPackets = c->capacityPackets;
    c->overflow = false;
    c->firstShortPacket = UINT32_MAX;
    c->shortPackets = c->lastShortPacket = 0;
    c->starts = s->m_starts.load(std::memory_order_relaxed);
    c->unshown = false;
    c->unaskedLeader = c->unaskedTrailer = c->unaskedPayload = false;
    c->leaderMayBeAnswer = c->continues = false;
    c->trailerAnswers = 0;
    c->resentSeen = false;
    c->answersDue = false;
    c->idReused = false;
    std::fill(c->asks.begin(), c->asks.end(), 0);
    c->tailAsks = 0;
    c->tailFrom = 0;
    c->lossOpen = false;
    c->asked = false;
    c->askedLeader = false;
    c->resendRefused = false;
    c->frontier = w.lossLastBlock != block    ? packet
                  : w.lossFirstBlock == block ? w.lossFirstPacket
                                              : 0;
}

// Packet lock held. The packet took the stream from one block over whole blocks of which
// nothing came (lost on the way, or dropped when the socket's buffer overran) into its own.
// Each of them takes a buffer ahead of the packet's, in queue order, and is asked for whole:
// it arrives complete, or leaves incomplete after the retention, instead of never being
// reported at all. A longer jump is the camera's own, not a burst of loss, and without
// resend nothing could fill such a buffer. Answers whether a buffer was taken.
bool StartSkippedBlocks(GvspStream* s, uint64_t block, uint32_t now) {
    constexpr int kMaxSkippedBlocks = 8;
    const GvspReceiveWindow& w = s->m_window;
    if (!s->m_enableResend.load(std::memory_order_relaxed) ||
        !s->m_resendLimit.load(std::memory_order_relaxed) || w.lossFirstBlock == 0 ||
        w.lossLastBlock != block || w.lossFirstBlock == block)
        return false;
    uint64_t skipped[kMaxSkippedBlocks];
    int n = 0;
    // The block the stream stood in when nothing of it had come yet is one of them.
    for (uint64_t b = w.lossFirstPacket == 0 ? w.lossFirstBlock : NextBlock(w, w.lossFirstBlock);
         b != block; b = NextBlock(w, b)) {
        if (n == kMaxSkippedBlocks) return false;
        skipped[n++] = b;
    }
    bool taken = false;
    std::lock_guard progress(s->m_progressLock);
    for (int i = 0; i < n; ++i) {
        if (RecentlyFinished(s, skipped[i])) continue;
        GvspBufferContext* unused = nullptr;
        if (FindBuffer(s, skipped[i], &unused)) continue;
        if (!unused) {  // nothing of it came and no buffer is free to ask for it: lost
            Bump(s->m_buffersFailed);
            RememberFinished(s, skipped[i], false, 0, false, true,
                             s->m_starts.load(std::memory_order_relaxed));
            continue;
        }
        StartBlock(s, unused, skipped[i], 0);
        unused->lastPacketTick = now;  // its retention runs from when its loss was seen
        OpenTail(s, unused, now, false);
        taken = true;
    }
    return taken;
}

// Packet lock held. An unflagged trailer of a finished block that found no buffer free is one of
// those the stream's requests for its tail, or the camera itself, may still send: it uses one up,
// as one placed would.
void UseUpTrailerAnswer(GvspStream* s, const Gvsp::Header& h) {
    if (h.format != GVSP_TRAILER || (h.extended && (h.flags & Gvsp::kFlagResent))) return;
    auto* f = const_cast<GvspStream::Finished*>(FindFinished(s, h.blockId));
    if (f && f->trailerAnswers) --f->trailerAnswers;
}

// Packet lock held. A packet of a block that cannot yet be told from a straggler found no
// buffer. What came of the block unasked shows it a frame sent now as it would in a buffer (see
// ShowsItself): from then on it is a frame lost for want of a buffer, counted once, as an
// underrun where its leader came, else as a failed buffer. A lone leader, a duplicate or a late
// answer shows nothing and counts nothing.
void NoteUnplacedUnshown(GvspStream* s, uint64_t block, uint32_t starts, bool continues,
                         const GvspStream::Finished* f, const Gvsp::Header& h, const uint8_t* data,
                         uint64_t length, GvspCopyCallback copy) {
    GvspStream::UnplacedUnshown* found = FindUnplacedUnshown(s, block, starts);
    if (!found || found->starts != starts) {
        found = &s->m_unplacedUnshown[s->m_unplacedUnshownNext];
        s->m_unplacedUnshownNext = (s->m_unplacedUnshownNext + 1) % GvspStream::kUnplacedUnshown;
        *found = {block, starts};
    }
    GvspStream::UnplacedUnshown& u = *found;
    u.continues = u.continues || continues;
    if (h.format == GVSP_TRAILER) u.trailerCame = true;
    if (h.format == GVSP_LEADER && copy && u.leaderBytes == 0 && length > 0) {
        u.leaderBytes = static_cast<uint32_t>(std::min<uint64_t>(length, sizeof u.leaderStart));
        std::memcpy(u.leaderStart, data, u.leaderBytes);
    }
    if (h.format == GVSP_LEADER && !(!h.extended && f && f->askedLeader)) u.leader = true;
    if (h.format == GVSP_PAYLOAD) {
        u.payload = true;
        if (h.extended && f && h.packetId < f->tailFrom) u.payloadBeforeTail = true;
    }
    const bool trailerAsked = f && f->trailerAnswers && !(h.extended && u.payloadBeforeTail);
    if (u.trailerCame && !trailerAsked && !u.continues) u.trailer = true;
    UseUpTrailerAnswer(s, h);
    const bool shows = (u.leader && (u.trailer || u.payload)) || (u.trailer && u.payload);
    if (!shows || u.counted) return;
    u.counted = true;
    Bump(u.leader ? s->m_bufferUnderruns : s->m_buffersFailed);
}

// Packet lock held. The buffer the packet belongs in: the one of its block; else, when the
// block is new, the first buffer not yet given to a block. Any packet of a new block may
// start it, not only its leader: payload that arrives before its leader is kept instead
// of being lost for good. Null when the packet has no place.
GvspBufferContext* BufferForPacket(GvspStream* s, const Gvsp::Header& h, const uint8_t* data,
                                   uint64_t length, GvspCopyCallback copy, uint32_t now,
                                   Batch* batch) {
    const uint64_t block = h.blockId;
    const bool flagged = h.extended && (h.flags & Gvsp::kFlagResent);
    const uint32_t starts = s->m_starts.load(std::memory_order_relaxed);
    GvspBufferContext* c = s->m_current && s->m_current->blockId == block ? s->m_current : nullptr;
    GvspBufferContext* unused = nullptr;
    if (!c) {
        std::lock_guard progress(s->m_progressLock);
        c = FindBuffer(s, block, &unused);
    }
    bool unshown = false;
    bool continues = false;
    if (c && c->starts != starts && !flagged) {
        // The block began before the latest start: an unflagged packet of its id now may be
        // the rest of it or a new frame under an id the camera began again. The old part leaves
        // as it is; the packet goes to a fresh buffer that shows which it is.
        if (batch) batch->MoveOutRest();  // nothing of the batch may stay in a delivered buffer
        std::lock_guard progress(s->m_progressLock);
        if (c->unshown) {
            LetGo(s, c);
        } else {
            Bump(s->m_buffersFailed);
            Deliver(s, c, GVSP_E_BUFFER_INCOMPLETE);
            s->m_walkPending = true;
        }
        unused = nullptr;
        c = FindBuffer(s, block, &unused);
        unshown = continues = true;
    }
    if (c && h.format == GVSP_LEADER && IsNewFrame(c, h, data, length, copy)) {
        // The camera started its block ids again while this block waited for its missing
        // packets: the rest of it would come from another frame. The old one leaves as it
        // is, incomplete, and the block starts again in a fresh buffer.
        if (batch) batch->MoveOutRest();  // nothing of the batch may stay in a delivered buffer
        std::lock_guard progress(s->m_progressLock);
        Bump(s->m_buffersFailed);
        Deliver(s, c, GVSP_E_BUFFER_INCOMPLETE);
        // The frames it held back may be complete: they leave now.
        s->m_walkPending = true;
        c = FindBuffer(s, block, &unused);
    }
    if (c) return c;
    // This stream asks only for blocks that hold a buffer: a packet flagged resent for any
    // other block answers a request made before (by an earlier acquisition, or another
    // receiver of the stream), never begins a frame.
    if (flagged) {
        Bump(s->m_packetsStale);
        return nullptr;
    }
    // A finished block's packets may be a straggler's, or a new frame's under its id; after a
    // later start, those of a block that had not ended may be its rest.
    const GvspStream::Finished* f = FindFinished(s, block);
    if (f) {
        unshown = true;
        if (!f->ended && f->starts != starts) continues = true;
    }
    // A block further behind the window than the finished ones remembered: a straggler of one
    // finished long ago, or a frame of a camera that began its ids again.
    if (s->m_behindWindow) unshown = true;
    // The rest of a block that found no buffer takes none; its leader again is the frame sent
    // again, or a duplicate that shows itself as one.
    if (!s->m_enteredBlock && h.format != GVSP_LEADER && block == s->m_unplacedBlock)
        return nullptr;
    GvspStream::UnplacedUnshown* lost = unshown ? FindUnplacedUnshown(s, block, starts) : nullptr;
    if (lost && lost->counted) {
        // The rest of a frame counted lost for want of a buffer takes none queued meanwhile.
        // After a later start, a packet of its id continues it while its trailer has not come
        // (only a leader shows a frame again); once it has, the packet is of a block sent now.
        const bool otherLeader = h.format == GVSP_LEADER && copy && lost->leaderBytes != 0 &&
                                 LeaderDiffers(lost->leaderStart, lost->leaderBytes,
                                               sizeof lost->leaderStart, data, length);
        if (otherLeader) {
            // Another frame under its id: what was counted lost was another one.
            *lost = {};
        } else if (lost->starts == starts) {
            if (h.format == GVSP_TRAILER) lost->trailerCame = true;
            Bump(s->m_packetsStale);
            return nullptr;
        } else if (!lost->trailerCame) {
            continues = true;
        }
    }
    if (!unshown && s->m_enteredBlock && StartSkippedBlocks(s, block, now)) {
        unused = nullptr;
        std::lock_guard progress(s->m_progressLock);
        (void)FindBuffer(s, block, &unused);
    }
    if (!unused && !unshown && (h.format == GVSP_LEADER || s->m_enteredBlock)) {
        // A frame the camera sends now finds no free buffer: one holding a block that showed
        // no frame yet (a late duplicate, a straggler) yields it, its packets stale.
        std::lock_guard progress(s->m_progressLock);
        for (GvspBufferContext* it = s->m_progressHead; it; it = it->next)
            if (it->unshown && it->blockId != 0) {
                LetGo(s, it);
                (void)FindBuffer(s, block, &unused);
                break;
            }
    }
    if (unused) {
        StartBlock(s, unused, block, h.packetId);
        unused->unshown = unshown;
        unused->continues = continues;
        unused->leaderMayBeAnswer = !h.extended && f && f->askedLeader;
        unused->trailerAnswers = f ? f->trailerAnswers : 0;
        unused->tailFrom = f ? f->tailFrom : 0;
        unused->answersDue = !h.extended && f && f->asked;
        unused->idReused = unshown;
        if (!unshown && s->m_olderBlock) {
            // A block begun behind the window (a straggler seated it, or packets come shuffled
            // across blocks): the window follows the stream from here.
            GvspReceiveWindow& w = s->m_window;
            Advance(w, block, h.packetId, h.format);
            w.lossFirstBlock = w.lossLastBlock = 0;
        }
        return unused;
    }
    if (unshown) {
        NoteUnplacedUnshown(s, block, starts, continues, f, h, data, length, copy);
        Bump(s->m_packetsStale);
        return nullptr;
    }
    if (h.format == GVSP_LEADER) {
        // No buffer is queued for the block's leader: the frame found no room (an underrun).
        Bump(s->m_bufferUnderruns);
    } else if (s->m_enteredBlock) {
        // The first packet of the block that came is not its leader, and no buffer is free:
        // the frame is lost, but it never showed itself as one that wanted a buffer.
        Bump(s->m_buffersFailed);
    }
    if (h.format == GVSP_LEADER || s->m_enteredBlock) {
        // Its remaining packets are dropped even when a buffer is queued meanwhile; they would
        // only fill it with a frame that cannot be complete and hold back the frames behind it.
        RememberFinished(s, block, false, 0, f && f->asked, false, starts);
        if (s->m_enteredBlock) s->m_unplacedBlock = block;
    }
    return nullptr;
}

// Copies a leader into its buffer; a second leader of the block (a duplicate or a resend)
// changes nothing.
void CopyLeader(GvspBufferContext* c, const uint8_t* data, uint64_t length, GvspCopyCallback copy) {
    if (c->leaderReceived) return;
    c->leaderReceived = 1;
    c->leaderBytes =
        static_cast<uint32_t>(CopyToBuffer(c->leader, c->leaderSize, 0, data, length, copy));
}

// Packet lock held. Copies a trailer into its buffer; its packet id tells where the block
// ends.
void CopyTrailer(GvspStream* s, GvspBufferContext* c, uint32_t packet, const uint8_t* data,
                 uint64_t length, GvspCopyCallback copy) {
    c->trailerReceived = 1;
    s->m_lastTrailerId = packet;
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
    c->trailerBytes =
        static_cast<uint32_t>(CopyToBuffer(c->trailer, c->trailerSize, 0, data, length, copy));
}

// Packet lock held. A second copy of payload packet `packet` in a buffer whose block may still
// receive late answers to requests made before it began (answersDue), or late copies of the frame
// before under its id (idReused): one of the two copies may be such a one, and the record cannot
// tell which. Copies that agree stand; copies that
// differ leave the packet missing, asked for again (without a copy callback nothing was
// written to compare).
void Dispute(GvspStream* s, GvspBufferContext* c, uint32_t packet, const uint8_t* data,
             uint64_t length, GvspCopyCallback copy, uint32_t now) {
    const uint64_t offset = static_cast<uint64_t>(packet - 1) * s->m_payloadPerPacket;
    if (!copy || offset >= c->payloadSize || c->payload + offset == data) return;
    const uint64_t n = std::min<uint64_t>(length, c->payloadSize - offset);
    if (std::memcmp(c->payload + offset, data, n) == 0) return;
    GvspReceiveMapUnset(&c->map, packet);
    c->payloadPacketsReceived -= 1;
    // The copy taken out may have been short (the last packet of a smaller frame before): the
    // frame is no longer short there. With more short ones than two placed, which are left is not
    // known: the frame stays incomplete.
    if (c->shortPackets && c->shortPackets <= 2 &&
        (packet == c->firstShortPacket || packet == c->lastShortPacket)) {
        const uint32_t left =
            packet == c->firstShortPacket ? c->lastShortPacket : c->firstShortPacket;
        c->shortPackets -= 1;
        c->firstShortPacket = c->shortPackets ? left : UINT32_MAX;
        c->lastShortPacket = c->shortPackets ? left : 0;
    }
    c->asks[packet] = 0;
    MarkMissing(s, c, packet, packet + 1, now);
}

// Packet lock held. Copies a payload packet to its place in the buffer's payload area, unless
// it was received there already.
void CopyPayload(GvspStream* s, GvspBufferContext* c, uint32_t packet, const uint8_t* data,
                 uint64_t length, GvspCopyCallback copy, Batch* batch, uint32_t now) {
    if (packet == 0) return;  // id 0 is the leader's; it has no place in the payload
    if (packet > c->capacityPackets) {
        c->overflow = true;  // the block does not fit: its data beyond the area is lost
        return;
    }
    if (packet > c->expectedPayloadPackets) return;  // beyond the end the trailer announced
    const uint32_t ppp = s->m_payloadPerPacket;
    if (!GvspReceiveMapSet(&c->map, packet)) {  // already placed
        if (c->answersDue || c->idReused) Dispute(s, c, packet, data, length, copy, now);
        return;
    }
    const uint64_t offset = static_cast<uint64_t>(packet - 1) * ppp;
    if (batch && c->payload + offset != data) batch->MoveOutRest();
    const uint64_t placed = CopyToBuffer(c->payload, c->payloadSize, offset, data, length, copy);
    if (offset + placed > c->payloadBytes) c->payloadBytes = offset + placed;
    // Only the block's last packet may be short; a short or over-long one elsewhere leaves a
    // hole or spills into its neighbour, and one cut at the end of the payload area (the
    // block is larger than the buffer) has lost its tail.
    if (length > ppp || placed < length) c->overflow = true;
    if (placed < ppp) {
        c->firstShortPacket = std::min(c->firstShortPacket, packet);
        c->lastShortPacket = std::max(c->lastShortPacket, packet);
        c->shortPackets += 1;
    }
    c->payloadPacketsReceived += 1;
    if (packet == 1 && s->m_checkTestimage.load(std::memory_order_relaxed))
        c->testimageResult = IsTestimage(c->payload, c->payloadBytes);
}

// Packet lock held. Decodes the packet's header, moves the loss window on and copies the
// packet's data into the buffer of its block. Answers that buffer, or null when the packet
// went nowhere, with the decoded header in `h`.
GvspBufferContext* CopyPacketToBuffer(GvspStream* s, const uint8_t* header, const uint8_t* data,
                                      uint64_t length, GvspCopyCallback copy, uint32_t now,
                                      Batch* batch, Gvsp::Header* h) {
    Bump(s->m_packetsTotal);
    const bool extendedIds = s->m_window.extendedIds != 0;
    const std::optional<Gvsp::Header> decoded =
        Gvsp::ParseHeader({header, extendedIds ? kGvspHeaderSizeExtended : kGvspHeaderSize});
    if (!decoded || decoded->extended != extendedIds || decoded->status != 0) {
        // A header of the other id mode, or a failed packet.
        Bump(s->m_packetsFailed);
        if (decoded && decoded->extended == extendedIds &&
            decoded->status == kGvspStatusPacketUnavailable)
            StopAskingFor(s, decoded->blockId);
        return nullptr;
    }
    *h = *decoded;
    if (!TakeIntoWindow(s, *h, now)) return nullptr;
    GvspBufferContext* c = BufferForPacket(s, *h, data, length, copy, now, batch);
    if (!c) return nullptr;
    if (h->extended && (h->flags & Gvsp::kFlagResent) && !AskedFor(c, h->packetId)) {
        // An answer to a request this buffer's block never made: one made before for another
        // frame under the same id (the camera began its ids again), or another receiver's.
        Bump(s->m_packetsStale);
        return nullptr;
    }
    s->m_current = c;
    c->lastPacketTick = now;
    c->packetsAtLast = s->m_packetsTaken;
    if (h->extended && (h->flags & Gvsp::kFlagResent)) c->resentSeen = true;
    switch (h->format) {
        case GVSP_LEADER:
            CopyLeader(c, data, length, copy);
            break;
        case GVSP_TRAILER:
            if (!(h->extended && (h->flags & Gvsp::kFlagResent))) c->trailerCopies += 1;
            CopyTrailer(s, c, h->packetId, data, length, copy);
            break;
        case GVSP_PAYLOAD:
            CopyPayload(s, c, h->packetId, data, length, copy, batch, now);
            break;
        default:
            break;  // a format this stream does not place; the window has counted it
    }
    return c;
}

// Packet lock held. Notes the packet `h` just placed in the unshown block of buffer `c`, and
// answers whether the block now shows itself a frame the camera sends now. A camera sending a
// frame sends all its packets unasked; a duplicate, a straggler or a late answer brings a few.
// Two kinds of them unflagged show it: its leader with payload or its trailer, or its trailer
// with payload. A leader or trailer that may answer this stream's own request made before
// counts for nothing. So does a trailer this stream asked for under that id with either id
// width: a camera that stalled inside a block may serve the request for its tail ahead of the
// rest of the block, whose own copies, unflagged, then come after the answers made it whole
// (with flagged ids, payload below where that request began shows the block sent anew). So
// does the trailer of a block that continues one begun before the start (the camera's late rest
// of a frame of the acquisition before, or a new frame under that id: only its leader tells).
bool ShowsItself(GvspBufferContext* c, const Gvsp::Header& h) {
    if (h.extended && (h.flags & Gvsp::kFlagResent)) return false;
    if (h.format == GVSP_LEADER) c->unaskedLeader = true;
    if (h.format == GVSP_TRAILER) {
        // A trailer is taken for one that this stream's requests for the tail may still bring
        // while any is due; only one beyond them shows the frame.
        if (c->trailerAnswers)
            --c->trailerAnswers;
        else
            c->unaskedTrailer = true;
    }
    if (h.format == GVSP_PAYLOAD) {
        c->unaskedPayload = true;
        // Flagged ids: payload below where the request for the tail began is no own copy of what
        // was asked for. The block is sent anew, and a trailer of it shows it.
        if (h.extended && h.packetId < c->tailFrom) {
            c->trailerAnswers = 0;
            if (c->trailerReceived) c->unaskedTrailer = true;
        }
    }
    const bool leader = c->unaskedLeader && !c->leaderMayBeAnswer;
    const bool trailer = c->unaskedTrailer && !c->continues;
    return (leader && (c->trailerReceived || c->unaskedPayload)) || (trailer && c->unaskedPayload);
}

// Packet lock held.
void PlacePacket(GvspStream* s, const uint8_t* header, const uint8_t* data, uint64_t length,
                 GvspCopyCallback copy, uint32_t now, Batch* batch) {
    Gvsp::Header h;
    GvspBufferContext* c = CopyPacketToBuffer(s, header, data, length, copy, now, batch, &h);
    if (c && c->unshown && ShowsItself(c, h)) {
        // A frame the camera sends now, not a straggler: its gaps are asked for from now on, and
        // the window follows it when it lies behind (a camera that began its ids again).
        c->unshown = false;
        GvspReceiveWindow& w = s->m_window;
        if (w.expectedBlock != 0 && Older(w, c->blockId, w.expectedBlock)) {
            Advance(w, c->blockId, h.packetId, h.format);
            w.lossFirstBlock = w.lossLastBlock = 0;
        }
        MarkMissing(s, c, 0, c->frontier, now);
    }
    if (c) Track(s, c, h.packetId, h.format, now);
    TakeWindowLoss(s, now);
    // A batch holds what came while the receiver waited: a packet behind this one in it may
    // fill a gap that is due by now, so a batch asks once it is placed whole.
    if (!batch) AskDue(s, now);
    // Only a packet that completes a buffer lets the walk deliver anything (the head, or one
    // behind an unshown head that is let go then), and retention can only run out when the
    // tick moves on.
    if (c && IsComplete(c)) s->m_walkPending = true;
    if (s->m_walkPending || now != s->m_lastWalkTick) {
        s->m_walkPending = false;
        s->m_lastWalkTick = now;
        DeliverWalk(s, s->m_frameRetention.load(std::memory_order_relaxed));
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
    const GvspReceiveWindow& w = s->m_window;
    const uint32_t ppp = s->m_payloadPerPacket;
    if (!s->m_pool || w.expectedBlock == 0 || ppp == 0) return;
    const uint64_t blocks[2] = {w.expectedBlock, NextBlock(w, w.expectedBlock)};
    GvspBufferContext* buffers[2] = {};
    bool fresh[2] = {};  // not yet given to a block: its receive map is from an earlier one
    {
        std::lock_guard progress(s->m_progressLock);
        GvspBufferContext* unused[2] = {};
        for (GvspBufferContext* it = s->m_progressHead; it; it = it->next) {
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
            if (buffers[b] || RecentlyFinished(s, blocks[b]) ||
                (b == 0 && blocks[0] == s->m_unplacedBlock))
                continue;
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
    if (!stream) return GVSP_E_INVALID_PARAMETER;
    GvspStream* s = new (std::nothrow) GvspStream;
    if (!s) return GVSP_E_RESOURCES;
    s->m_user = user;
    s->m_callback = callback;
    s->m_enableResend = callback ? 1 : 0;
    *stream = s;
    return GVSP_OK;
}

void GvspStreamDestroy(GvspStream* stream) {
    if (!stream) return;
    GvspBufferPoolDestroy(stream->m_pool);
    delete stream;
}

uint32_t GvspStreamAllocResources(GvspStream* s, uint32_t maxBuffers, uint64_t largestPayload,
                                  uint16_t packetSize, int32_t extendedIds) {
    const uint32_t h = extendedIds ? kGvspHeaderSizeExtended : kGvspHeaderSize;
    // A packet size that leaves no payload byte would make every offset a division by zero.
    if (!s || packetSize <= h + kGvspIpUdpOverhead) return GVSP_E_INVALID_PARAMETER;
    std::lock_guard poolLock(s->m_poolLock);
    if (s->m_pool) return GVSP_E_RESOURCES;  // a second pool would orphan the buffers of the first
    const uint32_t ppp = packetSize - h - kGvspIpUdpOverhead;
    GvspBufferPool* pool = nullptr;
    if (uint32_t st = GvspBufferPoolCreate(&pool, maxBuffers, largestPayload, ppp); st != GVSP_OK)
        return st;
    std::lock_guard packet(s->m_packetLock);
    for (auto* c :
         {&s->m_buffersTotal, &s->m_buffersFailed, &s->m_bufferUnderruns, &s->m_packetsTotal,
          &s->m_packetsFailed, &s->m_resendRequests, &s->m_resendPackets, &s->m_packetsStale})
        c->store(0);
    s->m_pool = pool;
    s->m_current = nullptr;
    s->m_payloadPerPacket = ppp;
    // The finished blocks stay on record across a restart of the stream: the camera's late rest
    // of them, and late answers to requests made for them, are no new frames. Ids of the other
    // width name other blocks.
    const bool otherIds = s->m_window.extendedIds != (extendedIds ? 1 : 0);
    // A restart must not take the new stream's packets for duplicates of the old one.
    s->m_window = GvspReceiveWindow{};
    s->m_window.extendedIds = extendedIds ? 1 : 0;
    s->m_lossPending = false;
    s->m_heldPending = false;
    s->m_heldQuiet = false;
    s->m_lastTrailerId = 0;
    s->m_windowStarts = s->m_startsCarried.load();
    if (otherIds) ForgetFinished(s);
    return GVSP_OK;
}

uint32_t GvspStreamFreeResources(GvspStream* s) {
    if (!s) return GVSP_E_INVALID_PARAMETER;
    std::lock_guard poolLock(s->m_poolLock);
    std::lock_guard packet(s->m_packetLock);
    std::lock_guard progress(s->m_progressLock);
    std::lock_guard out(s->m_outputLock);
    s->m_progressHead = s->m_progressTail = nullptr;
    s->m_current = nullptr;
    s->m_outputHead = s->m_outputTail = nullptr;
    if (s->m_outputEvent) s->m_outputEvent->Reset();
    s->m_outputEvent.reset();
    s->m_payloadPerPacket = 0;
    GvspBufferPoolDestroy(s->m_pool);
    s->m_pool = nullptr;
    ClearWindow(s->m_window);
    return GVSP_OK;
}

uint32_t GvspStreamNoteDiscarded(GvspStream* s, const uint8_t* header, uint64_t length) {
    if (!s || (!header && length)) return GVSP_E_INVALID_PARAMETER;
    std::lock_guard packet(s->m_packetLock);
    const bool extendedIds = s->m_window.extendedIds != 0;
    const uint64_t size = extendedIds ? kGvspHeaderSizeExtended : kGvspHeaderSize;
    if (length < size) return GVSP_OK;
    const std::optional<Gvsp::Header> h = Gvsp::ParseHeader({header, size});
    if (!h || h->extended != extendedIds || h->blockId == 0) return GVSP_OK;
    const uint32_t starts = s->m_starts.load(std::memory_order_relaxed);
    auto* f = const_cast<GvspStream::Finished*>(FindFinished(s, h->blockId));
    const bool trailer = h->format == GVSP_TRAILER;
    if (f && f->starts == starts) {
        // Once on record: a block's packets must not crowd the others out. An unflagged trailer
        // of it may be the one still due.
        if (trailer) {
            f->ended = true;
            const bool flagged = h->extended && (h->flags & Gvsp::kFlagResent);
            if (f->trailerAnswers && !flagged) --f->trailerAnswers;
        }
        return GVSP_OK;
    }
    RememberFinished(s, h->blockId, false, 0, false, trailer, starts);
    return GVSP_OK;
}

uint32_t GvspStreamAttachBuffer(GvspStream* s, void* leader, uint32_t leaderSize, void* payload,
                                uint64_t payloadSize, void* trailer, uint32_t trailerSize,
                                uintptr_t userContext, uint32_t* index) {
    if (index) *index = 0;
    if (!s || !index) return GVSP_E_INVALID_PARAMETER;
    std::lock_guard poolLock(s->m_poolLock);
    return GvspBufferPoolAttach(s->m_pool, leader, leaderSize, payload, payloadSize, trailer,
                                trailerSize, userContext, index);
}

uint32_t GvspStreamDetachBuffer(GvspStream* s, uint32_t index) {
    if (!s) return GVSP_E_INVALID_PARAMETER;
    std::lock_guard poolLock(s->m_poolLock);
    return GvspBufferPoolDetach(s->m_pool, index);
}

uint32_t GvspStreamQueue(GvspStream* s, uint32_t index) {
    if (!s) return GVSP_E_INVALID_PARAMETER;
    std::lock_guard poolLock(s->m_poolLock);
    GvspBufferContext* c = nullptr;
    if (uint32_t st = GvspBufferPoolGetContext(s->m_pool, index, &c); st != GVSP_OK) return st;
    if (c->state != GVSP_ATTACHED) return GVSP_I_NO_DATA;
    if (s->m_checkTestimage.load(std::memory_order_relaxed) && c->payloadSize)
        std::memset(c->payload, 0x03, c->payloadSize);
    std::lock_guard progress(s->m_progressLock);
    c->state = GVSP_QUEUED;
    c->status = 0;
    c->blockId = 0;
    c->trailerReceived = 0;
    c->trailerCopies = 0;
    c->leaderReceived = 0;
    c->payloadPacketsReceived = 0;
    c->lastPacketTick = 0;
    // A buffer flushed before its leader came reports nothing of the frame it held before.
    c->leaderBytes = c->trailerBytes = 0;
    c->payloadBytes = 0;
    c->unshown = false;
    c->resentSeen = false;
    c->lossOpen = false;
    c->asked = false;
    c->askedLeader = false;
    c->tailAsks = 0;
    c->resendRefused = false;
    c->expectedPayloadPackets = c->capacityPackets;
    c->overflow = false;
    c->firstShortPacket = UINT32_MAX;
    c->shortPackets = c->lastShortPacket = 0;
    Append(s->m_progressHead, s->m_progressTail, c);
    return GVSP_OK;
}

void GvspStreamOnPacket(GvspStream* s, const uint8_t* header, const uint8_t* data, uint64_t length,
                        GvspCopyCallback copy) {
    if (!s || !header) return;  // no stream or no packet: nothing to place, nothing to report
    if (!data) length = 0;
    std::lock_guard packet(s->m_packetLock);
    if (!s->m_pool) return;  // no resources: nothing to place into
    PlacePacket(s, header, data, length, copy, s->Now(), nullptr);
}

uint32_t GvspStreamReceive(GvspStream* s, GvspSlot* slots, uint32_t count,
                           GvspReceiveCallback receive, void* context, int32_t* received) {
    if (received) *received = 0;
    if (!s || !slots || !receive || !received) return GVSP_E_INVALID_PARAMETER;
    std::lock_guard packet(s->m_packetLock);
    Plan(s, slots, count);
    const int32_t n = receive(slots, count, context);
    *received = n;
    if (n <= 0 || !s->m_pool) return GVSP_OK;  // no resources: nothing to place into
    const uint32_t h = s->m_window.extendedIds ? kGvspHeaderSizeExtended : kGvspHeaderSize;
    // One clock read for the batch: it is taken in far less than the tick's millisecond.
    const uint32_t now = s->Now();
    Batch batch{slots, static_cast<uint32_t>(n) < count ? static_cast<uint32_t>(n) : count, h};
    for (uint32_t k = 0; k < batch.m_count; ++k) {
        GvspSlot& slot = slots[k];
        batch.m_next = k + 1;
        if (slot.length < h) continue;
        const uint64_t length = slot.length - h;
        // Longer than its place: the whole of it goes behind the header, as if it had no place.
        if (slot.area && length > slot.room) batch.MoveOut(slot);
        PlacePacket(s, slot.datagram, slot.area ? slot.area : slot.datagram + h, length, &MemCopy,
                    now, &batch);
    }
    AskDue(s, now);
    return GVSP_OK;
}

uint32_t GvspStreamHandlePacketTimeout(GvspStream* s) {
    if (!s) return GVSP_E_INVALID_PARAMETER;
    std::lock_guard packet(s->m_packetLock);
    GvspReceiveWindow& w = s->m_window;
    const uint32_t now = s->Now();
    const bool stalled = w.expectedBlock != 0 &&
                         GvspTickPassed(s->m_lastPacketTick,
                                        s->m_packetTimeout.load(std::memory_order_relaxed), now);
    AskDue(s, now, stalled);
    if (!stalled) return GVSP_OK;
    // The window restarts after a stall whether or not resend is on: the camera may send any
    // block id next (one it began again, say).
    if (w.expectedPacket != 0) {
        GvspBufferContext* c =
            s->m_current && s->m_current->blockId == w.expectedBlock ? s->m_current : nullptr;
        if (!c) {
            GvspBufferContext* unused = nullptr;
            std::lock_guard progress(s->m_progressLock);
            c = FindBuffer(s, w.expectedBlock, &unused);
        }
        if (c) {
            OpenTail(s, c, now, true);  // the rest of the stalled block is asked for at once
            AskDue(s, now);
        }
    }
    const uint64_t stalledBlock = w.expectedBlock;
    const uint32_t stalledPacket = w.expectedPacket;
    ClearWindow(w);
    w.resetBlock = stalledBlock;
    w.resetPacket = stalledPacket;
    return GVSP_OK;
}

uint32_t GvspStreamNoteStarts(GvspStream* s, uint32_t carried, uint32_t cutting) {
    if (!s) return GVSP_E_INVALID_PARAMETER;
    // Requests go out under the packet lock: once this returns, none is on its way for a block
    // begun before the start, so none reaches the camera after the start command its user sends
    // next.
    std::lock_guard packet(s->m_packetLock);
    s->m_starts.store(cutting, std::memory_order_relaxed);
    s->m_startsCarried.store(carried, std::memory_order_relaxed);
    return GVSP_OK;
}

uint32_t GvspStreamGetTimeToNextDue(GvspStream* s, uint32_t* ms) {
    if (!s || !ms) return GVSP_E_INVALID_PARAMETER;
    std::lock_guard packet(s->m_packetLock);
    const uint32_t now = s->Now();
    uint32_t best = UINT32_MAX;
    auto consider = [&](uint32_t due) {
        const int32_t d = static_cast<int32_t>(due - now);
        const uint32_t wait = d > 0 ? static_cast<uint32_t>(d) : 0;
        if (wait < best) best = wait;
    };
    if (s->m_lossPending) consider(s->m_lossDue);
    if (s->m_heldPending && s->m_heldQuiet)
        consider(After(s->m_lastPacketTick, s->m_resendHoldoff.load(std::memory_order_relaxed)));
    if (s->m_window.expectedBlock != 0)
        consider(After(s->m_lastPacketTick, s->m_packetTimeout.load(std::memory_order_relaxed)));
    {
        std::lock_guard progress(s->m_progressLock);
        const GvspBufferContext* head = s->m_progressHead;
        if (head && head->blockId != 0)
            consider(
                After(head->lastPacketTick, s->m_frameRetention.load(std::memory_order_relaxed)));
    }
    *ms = best;
    return GVSP_OK;
}

uint32_t GvspStreamGetPacketsToCome(GvspStream* s, uint32_t* packets) {
    if (!s || !packets) return GVSP_E_INVALID_PARAMETER;
    *packets = 0;
    std::lock_guard packet(s->m_packetLock);
    const GvspReceiveWindow& w = s->m_window;
    const GvspBufferContext* c = s->m_current;
    if (w.expectedBlock == 0 || w.expectedPacket == 0 || !c || c->blockId != w.expectedBlock ||
        c->trailerReceived)
        return GVSP_OK;
    uint64_t trailer = static_cast<uint64_t>(c->expectedPayloadPackets) + 1;
    if (s->m_lastTrailerId && s->m_lastTrailerId < trailer) trailer = s->m_lastTrailerId;
    *packets =
        w.expectedPacket <= trailer ? static_cast<uint32_t>(trailer - w.expectedPacket + 1) : 1;
    return GVSP_OK;
}

uint32_t GvspStreamDeliverBuffers(GvspStream* s) {
    if (!s) return GVSP_E_INVALID_PARAMETER;
    std::lock_guard packet(s->m_packetLock);
    DeliverWalk(s, s->m_frameRetention.load(std::memory_order_relaxed));
    return GVSP_OK;
}

uint32_t GvspStreamDeliverAllBuffers(GvspStream* s) {
    if (!s) return GVSP_E_INVALID_PARAMETER;
    std::lock_guard packet(s->m_packetLock);
    DeliverWalk(s, 0);
    return GVSP_OK;
}

uint32_t GvspStreamDeliverCompleteBuffers(GvspStream* s) {
    if (!s) return GVSP_E_INVALID_PARAMETER;
    // The packet lock keeps every packet out of the buffers while they are looked at.
    std::lock_guard packet(s->m_packetLock);
    std::lock_guard progress(s->m_progressLock);
    for (GvspBufferContext* c = s->m_progressHead; c != nullptr;) {
        GvspBufferContext* next = c->next;
        if (c->blockId != 0 && IsComplete(c)) Deliver(s, c, GVSP_OK);
        c = next;
    }
    return GVSP_OK;
}

uint32_t GvspStreamFlush(GvspStream* s) {
    if (!s) return GVSP_E_INVALID_PARAMETER;
    std::lock_guard packet(s->m_packetLock);
    std::lock_guard progress(s->m_progressLock);
    while (GvspBufferContext* head = s->m_progressHead)
        Deliver(s, head, GVSP_E_BUFFER_FLUSHED);
    return GVSP_OK;
}

uint32_t GvspStreamGetBuffer(GvspStream* s, uintptr_t* userContext, uint16_t* leaderBytes,
                             uint64_t* payloadBytes, uint16_t* trailerBytes, uint64_t* blockId,
                             uint32_t* status, GvspBufferNote* note) {
    if (!s) return GVSP_E_INVALID_PARAMETER;
    std::lock_guard out(s->m_outputLock);
    GvspBufferContext* c = s->m_outputHead;
    if (!c) return GVSP_I_NO_DATA;
    Unlink(s->m_outputHead, s->m_outputTail, c);
    if (userContext) *userContext = c->userContext;
    if (leaderBytes) *leaderBytes = static_cast<uint16_t>(c->leaderBytes);
    if (payloadBytes) *payloadBytes = c->payloadBytes;
    if (trailerBytes) *trailerBytes = static_cast<uint16_t>(c->trailerBytes);
    if (blockId) *blockId = c->blockId;
    if (status) *status = c->status;
    if (note) *note = {c->starts, c->resentSeen, c->asked};
    c->state = GVSP_ATTACHED;
    if (!s->m_outputHead && s->m_outputEvent) s->m_outputEvent->Reset();
    return GVSP_OK;
}

uint32_t GvspStreamRegisterEvent(GvspStream* s, rg::ManualResetEventPtr event) {
    if (!s) return GVSP_E_INVALID_PARAMETER;
    std::lock_guard out(s->m_outputLock);
    s->m_outputEvent = std::move(event);
    if (s->m_outputEvent && s->m_outputHead) s->m_outputEvent->Set();
    return GVSP_OK;
}

uint32_t GvspStreamGetReceivePointer(GvspStream* s, void** pointer, uint32_t* length) {
    if (!s || !pointer || !length) return GVSP_E_INVALID_PARAMETER;
    // The packet lock comes before the in-progress lock, also here.
    s->m_packetLock.lock();
    std::lock_guard progress(s->m_progressLock);
    GvspBufferContext* c = s->m_progressHead;
    const uint32_t ppp = s->m_payloadPerPacket;
    if (c && ppp && c->payloadBytes <= c->payloadSize && c->payloadSize - c->payloadBytes >= ppp) {
        *pointer = c->payload + c->payloadBytes;
        *length = ppp;
        return GVSP_OK;  // the packet lock stays held until GvspStreamReleaseReceivePointer
    }
    s->m_packetLock.unlock();
    return GVSP_I_NO_DATA;
}

uint32_t GvspStreamReleaseReceivePointer(GvspStream* s) {
    if (!s) return GVSP_E_INVALID_PARAMETER;
    s->m_packetLock.unlock();
    return GVSP_OK;
}

uint32_t GvspStreamGetExtendedIds(GvspStream* s, int32_t* extendedIds) {
    if (!s || !extendedIds) return GVSP_E_INVALID_PARAMETER;
    std::lock_guard packet(s->m_packetLock);
    *extendedIds = s->m_window.extendedIds;
    return GVSP_OK;
}

#define GVSP_GETTER(Name, field)                           \
    uint32_t Name(GvspStream* s, uint32_t* value) {        \
        if (!s || !value) return GVSP_E_INVALID_PARAMETER; \
        *value = s->field.load(std::memory_order_relaxed); \
        return GVSP_OK;                                    \
    }
GVSP_GETTER(GvspStreamGetEnableResend, m_enableResend)
GVSP_GETTER(GvspStreamGetPacketTimeout, m_packetTimeout)
GVSP_GETTER(GvspStreamGetFrameRetention, m_frameRetention)
GVSP_GETTER(GvspStreamGetDropEveryNthPayloadPacket, m_dropEveryNth)
GVSP_GETTER(GvspStreamGetCheckTestimage, m_checkTestimage)
GVSP_GETTER(GvspStreamGetResendHoldoff, m_resendHoldoff)
GVSP_GETTER(GvspStreamGetResendLimit, m_resendLimit)
GVSP_GETTER(GvspStreamGetCounterBufferTotal, m_buffersTotal)
GVSP_GETTER(GvspStreamGetCounterBufferFailed, m_buffersFailed)
GVSP_GETTER(GvspStreamGetCounterBufferUnderruns, m_bufferUnderruns)
GVSP_GETTER(GvspStreamGetCounterPacketsTotal, m_packetsTotal)
GVSP_GETTER(GvspStreamGetCounterPacketsFailed, m_packetsFailed)
GVSP_GETTER(GvspStreamGetCounterResendRequests, m_resendRequests)
GVSP_GETTER(GvspStreamGetCounterResendPackets, m_resendPackets)
GVSP_GETTER(GvspStreamGetCounterPacketsStale, m_packetsStale)
#undef GVSP_GETTER

uint32_t GvspStreamSetEnableResend(GvspStream* s, uint32_t value) {
    if (!s) return GVSP_E_INVALID_PARAMETER;
    if (value && !s->m_callback) return GVSP_E_RESOURCES;  // nobody to send the requests
    s->m_enableResend = value ? 1 : 0;
    return GVSP_OK;
}

// Settings that take any value.
#define GVSP_SETTER(Name, field)                   \
    uint32_t Name(GvspStream* s, uint32_t value) { \
        if (!s) return GVSP_E_INVALID_PARAMETER;   \
        s->field = value;                          \
        return GVSP_OK;                            \
    }
GVSP_SETTER(GvspStreamSetPacketTimeout, m_packetTimeout)
GVSP_SETTER(GvspStreamSetFrameRetention, m_frameRetention)
GVSP_SETTER(GvspStreamSetDropEveryNthPayloadPacket, m_dropEveryNth)
GVSP_SETTER(GvspStreamSetResendHoldoff, m_resendHoldoff)
#undef GVSP_SETTER

// A packet's request count lives in a byte.
uint32_t GvspStreamSetResendLimit(GvspStream* s, uint32_t value) {
    if (!s) return GVSP_E_INVALID_PARAMETER;
    s->m_resendLimit = value < 254 ? value : 254;
    return GVSP_OK;
}

uint32_t GvspStreamSetCheckTestimage(GvspStream* s, uint32_t value) {
    if (!s) return GVSP_E_INVALID_PARAMETER;
    s->m_checkTestimage = value ? 1 : 0;
    return GVSP_OK;
}

uint32_t GvspStreamSetTickSource(GvspStream* s, GvspTickSource source, void* context) {
    if (!s) return GVSP_E_INVALID_PARAMETER;
    s->m_tickContext = context;
    s->m_tick = source ? source : &GvspSystemTick;
    return GVSP_OK;
}
