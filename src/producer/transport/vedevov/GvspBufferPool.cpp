/*
 * Builds and hands out the fixed set of buffer contexts a stream receives frames into, along with
 * a bitmap per context that records which payload packets have arrived. Creating the pool sizes
 * the maps and loss-tracking vectors for its largest payload. A context then moves from the free
 * list to attached and back, while the stream itself drives the queued and delivered states in
 * between. Nothing here takes a lock: the stream holds its pool lock around attach, detach and
 * lookup, and its packet lock around map changes.
 */
#include "transport/vedevov/GvspBufferPool.h"

#include <bit>
#include <new>

#include "transport/vedevov/vedevov.h"

uint32_t GvspReceiveMapCreate(GvspReceiveMap* map, uint32_t bits) {
    // With UINT32_MAX as the top bit, the loop in GvspReceiveMapCount could wrap its counter and
    // never end.
    if (!map || bits == UINT32_MAX) return GVSP_E_INVALID_PARAMETER;
    try {
        // Bits 0..bits make bits + 1 flags, rounded up to whole words: 31 needs one word, 32 needs
        // two. The sum is 64-bit so it cannot wrap.
        map->words.assign((static_cast<uint64_t>(bits) + 1 + 31) / 32, 0);
    } catch (const std::bad_alloc&) {
        return GVSP_E_RESOURCES;
    }
    map->bits = bits;
    return GVSP_OK;
}

void GvspReceiveMapDestroy(GvspReceiveMap* map) {
    if (!map) return;
    // Swapping with an empty vector releases the memory, which clear() would keep.
    std::vector<uint32_t>().swap(map->words);
    map->bits = 0;
}

void GvspReceiveMapClear(GvspReceiveMap* map) {
    for (auto& w : map->words)
        w = 0;
}

// True only when the bit was newly set, so the caller counts a packet once; a duplicate and an id
// out of range both answer false.
bool GvspReceiveMapSet(GvspReceiveMap* map, uint32_t k) {
    if (k > map->bits) return false;
    uint32_t& word = map->words[k / 32];
    const uint32_t bit = 1u << (k % 32);
    if (word & bit) return false;
    word |= bit;
    return true;
}

void GvspReceiveMapUnset(GvspReceiveMap* map, uint32_t k) {
    if (k <= map->bits) map->words[k / 32] &= ~(1u << (k % 32));
}

bool GvspReceiveMapTest(const GvspReceiveMap* map, uint32_t k) {
    return k <= map->bits && (map->words[k / 32] >> (k % 32) & 1u) != 0;
}

// Whole words are counted at once, the ragged ends bit by bit: for 1..70, bits 1..31 singly,
// 32..63 as one word, 64..70 singly. An empty range, first above last, gives 0.
uint32_t GvspReceiveMapCount(const GvspReceiveMap* map, uint32_t first, uint32_t last) {
    if (last > map->bits) last = map->bits;
    uint32_t n = 0;
    for (uint32_t k = first; k <= last;) {
        if (k % 32 == 0 && last - k >= 31) {
            n += std::popcount(map->words[k / 32]);
            k += 32;
        } else {
            n += (map->words[k / 32] >> (k % 32)) & 1u;
            ++k;
        }
    }
    return n;
}

uint32_t GvspBufferPoolCreate(GvspBufferPool** out, uint32_t contexts, uint64_t largestPayload,
                              uint32_t payloadPerPacket) {
    if (!out || payloadPerPacket == 0) return GVSP_E_INVALID_PARAMETER;
    *out = nullptr;
    // Payload packets rounded up, plus one id for the trailer: 10000 bytes at 1440 per packet give
    // 7 packets and bits = 8. A largest payload of 0 wraps in the subtraction and back in the
    // addition, giving 1.
    const uint64_t bits = (largestPayload - 1 + payloadPerPacket) / payloadPerPacket + 1;
    if (bits >= UINT32_MAX) return GVSP_E_INVALID_PARAMETER;
    GvspBufferPool* pool = new (std::nothrow) GvspBufferPool;
    if (!pool) return GVSP_E_RESOURCES;
    pool->contexts.reset(new (std::nothrow) GvspBufferContext[contexts]);
    if (!pool->contexts) {
        delete pool;
        return GVSP_E_RESOURCES;
    }
    pool->count = contexts;
    pool->largestPayload = largestPayload;
    pool->payloadPerPacket = payloadPerPacket;
    for (uint32_t i = 0; i < contexts; ++i) {
        GvspBufferContext& c = pool->contexts[i];
        if (GvspReceiveMapCreate(&c.map, static_cast<uint32_t>(bits)) != GVSP_OK) {
            GvspBufferPoolDestroy(pool);  // no pool without every receive map
            return GVSP_E_RESOURCES;
        }
        try {
            // One entry per packet id 0..bits, so the leader (0) and the trailer have theirs too.
            c.asks.assign(bits + 1, 0);
            c.due.assign(bits + 1, 0);
            c.taken.assign(bits + 1, 0);
        } catch (const std::bad_alloc&) {
            GvspBufferPoolDestroy(pool);
            return GVSP_E_RESOURCES;
        }
        // Pushing at the head means the highest index is attached first.
        c.next = pool->freeHead;
        pool->freeHead = &c;
    }
    *out = pool;
    return GVSP_OK;
}

// Frees the contexts with their maps, but not the leader, payload and trailer areas, which the
// pool only points to.
void GvspBufferPoolDestroy(GvspBufferPool* pool) {
    delete pool;
}

uint32_t GvspBufferPoolAttach(GvspBufferPool* pool, void* leader, uint32_t leaderSize,
                              void* payload, uint64_t payloadSize, void* trailer,
                              uint32_t trailerSize, uintptr_t userContext, uint32_t* index) {
    // 0 is also a valid index, so only the returned status tells success.
    if (index) *index = 0;
    if (!pool || !index) return GVSP_E_INVALID_PARAMETER;
    // The receive maps are sized for the largest payload.
    if (payloadSize > pool->largestPayload) return GVSP_E_INVALID_PARAMETER;
    // Areas that claim bytes without memory behind them would be written through null.
    if ((!leader && leaderSize) || (!payload && payloadSize) || (!trailer && trailerSize))
        return GVSP_E_INVALID_PARAMETER;
    GvspBufferContext* c = pool->freeHead;
    if (!c) return GVSP_E_RESOURCES;  // every context of the pool is in use
    pool->freeHead = c->next;
    c->next = c->prev = nullptr;
    c->leader = static_cast<uint8_t*>(leader);
    c->leaderSize = leaderSize;
    c->payload = static_cast<uint8_t*>(payload);
    c->payloadSize = payloadSize;
    c->trailer = static_cast<uint8_t*>(trailer);
    c->trailerSize = trailerSize;
    c->userContext = userContext;
    c->leaderBytes = c->trailerBytes = 0;
    c->payloadBytes = 0;
    c->testimageResult = 0;
    // Rounded up, so a partial last packet counts: 3000 bytes at 1440 give 3. The narrowing below
    // fits because the size is within the largest payload checked at creation.
    const uint64_t packets = (payloadSize + pool->payloadPerPacket - 1) / pool->payloadPerPacket;
    c->expectedPayloadPackets = c->capacityPackets = static_cast<uint32_t>(packets);
    c->state = GVSP_ATTACHED;
    *index = static_cast<uint32_t>(c - pool->contexts.get());
    return GVSP_OK;
}

// Finds a context in any state, free ones included; callers check the state themselves.
uint32_t GvspBufferPoolGetContext(GvspBufferPool* pool, uint32_t index,
                                  GvspBufferContext** context) {
    if (!pool || !context) return GVSP_E_INVALID_PARAMETER;
    if (index >= pool->count)
        return GVSP_E_INVALID_PARAMETER;  // an index of no context of this pool
    *context = &pool->contexts[index];
    return GVSP_OK;
}

uint32_t GvspBufferPoolDetach(GvspBufferPool* pool, uint32_t index) {
    GvspBufferContext* c = nullptr;
    if (uint32_t s = GvspBufferPoolGetContext(pool, index, &c); s != GVSP_OK) return s;
    // A free context is turned away here too, so a second detach cannot put it on the free list
    // twice.
    if (c->state != GVSP_ATTACHED)
        return GVSP_I_NO_DATA;  // queued or delivered: the stream holds it
    c->userContext = 0;
    c->leader = c->payload = c->trailer = nullptr;
    c->leaderSize = c->trailerSize = 0;
    c->payloadSize = 0;
    c->leaderBytes = c->trailerBytes = 0;
    c->payloadBytes = 0;
    c->expectedPayloadPackets = c->capacityPackets = 0;
    c->testimageResult = 0;
    c->state = GVSP_FREE;
    c->prev = nullptr;
    c->next = pool->freeHead;
    pool->freeHead = c;
    return GVSP_OK;
}
