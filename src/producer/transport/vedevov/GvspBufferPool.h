#pragma once
// The buffer contexts of one stream and their receive maps. Internal to vedevov: every
// context and map is made once per pool, so the packet path never allocates.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

struct GvspReceiveMap {
    uint32_t bits = 0;  // L: bits 0..L are valid, bit k stands for payload packet k
    std::vector<uint32_t> words;
};

enum GvspContextState : uint32_t {
    GVSP_FREE = 0,
    GVSP_ATTACHED = 1,
    GVSP_QUEUED = 2,
    GVSP_DELIVERED = 3
};

struct GvspBufferContext {
    // Read by the application's calls under the pool lock while the receive thread delivers
    // under its own locks: a queue or detach of a context in the wrong state must see a
    // whole value.
    std::atomic<uint32_t> state{GVSP_FREE};
    GvspReceiveMap map;
    GvspBufferContext* next = nullptr;
    GvspBufferContext* prev = nullptr;
    uintptr_t userContext = 0;
    uint8_t* leader = nullptr;
    uint32_t leaderSize = 0;
    uint32_t leaderBytes = 0;
    uint8_t* payload = nullptr;
    uint64_t payloadSize = 0;
    uint64_t payloadBytes = 0;
    uint8_t* trailer = nullptr;
    uint32_t trailerSize = 0;
    uint32_t trailerBytes = 0;
    uint32_t expectedPayloadPackets = 0;
    // Payload packets that fit the payload area, fixed at attach.
    uint32_t capacityPackets = 0;
    uint32_t testimageResult = 0;
    uint32_t status = 0;
    uint64_t blockId = 0;
    uint32_t trailerReceived = 0;
    // Unflagged copies of the trailer placed: each used up one the camera or, with 16-bit ids, a
    // request of this stream's may send.
    uint32_t trailerCopies = 0;
    uint32_t leaderReceived = 0;
    uint32_t payloadPacketsReceived = 0;
    uint32_t lastPacketTick = 0;
    // The block does not fit the payload area: packets beyond it were dropped.
    bool overflow = false;
    // Lowest payload packet id that came shorter than a full packet (only the last may).
    uint32_t firstShortPacket = UINT32_MAX;
    // How many short payload packets are placed, and the highest of them: a copy of one that a
    // second copy disputes is taken out again (see Dispute).
    uint32_t shortPackets = 0;
    uint32_t lastShortPacket = 0;

    // Loss tracking of the block, packet lock. Packet ids below the frontier were placed or
    // are known missing; for each known missing id k (0 the leader), asks[k] is the number of
    // requests made for it plus one (0: not known missing) and due[k] the tick when it may
    // first be asked for, or once it was, the tick of its last request. The tail (from the
    // frontier to the end of the block) is known missing once the stream went on without the
    // trailer; it has its own count and tick. taken[k] is the stream's packet count when id k
    // was found missing: a packet that comes a few places out of order is not lost.
    std::vector<uint8_t> asks;
    std::vector<uint32_t> due;
    std::vector<uint32_t> taken;
    uint32_t frontier = 0;
    uint8_t tailAsks = 0;
    uint32_t tailDue = 0;
    // Where the last request for the tail started: ids from there up were asked for with it.
    uint32_t tailFirst = 0;
    // Where the first one started: the camera had sent nothing from there up when the block
    // stalled, and its own copies of those ids may come after its answers. For an unshown
    // block, that of the finished block under its id.
    uint32_t tailFrom = 0;
    // Something is known missing and may still be asked for.
    bool lossOpen = false;
    // Something of the block was asked for; its leader among it.
    bool asked = false;
    bool askedLeader = false;
    // The camera answered "packet unavailable": nothing of this block is asked for again.
    bool resendRefused = false;
    // The user's start count when the block's first packet came.
    uint32_t starts = 0;
    // The block cannot yet be told from a straggler (see vedevov.h): nothing of it is asked
    // for until it shows itself a frame sent now. packetsAtLast: the stream's packet count at
    // its last packet, which tells when the stream has passed it.
    bool unshown = false;
    uint32_t packetsAtLast = 0;
    // What of the unshown block came unflagged: its leader, a trailer no request of this
    // stream's may have brought (see trailerAnswers), payload.
    bool unaskedLeader = false;
    bool unaskedTrailer = false;
    bool unaskedPayload = false;
    // Its leader may be the late answer to a request this stream made for a block of its id
    // before (standard ids carry no resend flag): such a one shows nothing. Likewise its
    // trailer while trailerAnswers, the unflagged trailers such requests may still bring, is not
    // 0: with flagged ids that is the camera's own copy, which a camera that stalled in the
    // block sends after the answer.
    bool leaderMayBeAnswer = false;
    uint32_t trailerAnswers = 0;
    // It continues a block begun before the latest start: only its leader shows it.
    bool continues = false;
    // A packet flagged resent was placed in it.
    bool resentSeen = false;
    // This stream asked for packets of a block under its id before the buffer began, and their
    // answers may still come (standard ids carry no resend flag): a second copy of a payload
    // packet that differs from the first leaves the packet missing (see vedevov.h).
    bool answersDue = false;
    // The block's id was finished before: a straggler of the frame before under it (held up on
    // the way, duplicated) may come beside the new frame's own copy. Two copies of a payload
    // packet that differ leave it missing too.
    bool idReused = false;
};

struct GvspBufferPool {
    GvspBufferContext* freeHead = nullptr;
    uint32_t count = 0;
    uint64_t largestPayload = 0;
    uint32_t payloadPerPacket = 0;
    std::unique_ptr<GvspBufferContext[]> contexts;
};

[[nodiscard]] uint32_t GvspReceiveMapCreate(GvspReceiveMap* map, uint32_t bits);
void GvspReceiveMapDestroy(GvspReceiveMap* map);
void GvspReceiveMapClear(GvspReceiveMap* map);
bool GvspReceiveMapSet(GvspReceiveMap* map, uint32_t k);
void GvspReceiveMapUnset(GvspReceiveMap* map, uint32_t k);
bool GvspReceiveMapTest(const GvspReceiveMap* map, uint32_t k);
// Set bits among first..last.
uint32_t GvspReceiveMapCount(const GvspReceiveMap* map, uint32_t first, uint32_t last);

[[nodiscard]] uint32_t GvspBufferPoolCreate(GvspBufferPool** pool, uint32_t contexts,
                                            uint64_t largestPayload, uint32_t payloadPerPacket);
void GvspBufferPoolDestroy(GvspBufferPool* pool);
[[nodiscard]] uint32_t GvspBufferPoolAttach(GvspBufferPool* pool, void* leader, uint32_t leaderSize,
                                            void* payload, uint64_t payloadSize, void* trailer,
                                            uint32_t trailerSize, uintptr_t userContext,
                                            uint32_t* index);
[[nodiscard]] uint32_t GvspBufferPoolDetach(GvspBufferPool* pool, uint32_t index);
[[nodiscard]] uint32_t GvspBufferPoolGetContext(GvspBufferPool* pool, uint32_t index,
                                                GvspBufferContext** context);
