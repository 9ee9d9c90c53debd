#pragma once
// vedevov: reassembles the GVSP packets of one stream channel into whole buffers.
//
// The library knows nothing of sockets or threads. Its user receives each datagram, splits
// it into the GVSP header and the data behind it and hands both to GvspStreamOnPacket; the
// library places the data into the attached buffer of that block, notices gaps, asks the
// user (through the resend callback) to request the missing packets again, and delivers
// buffers in queue order, complete or, after the frame retention time, incomplete. Because
// the order is kept, a buffer whose data can never be completed (a packet lost with all its
// resends) holds every buffer behind it until its retention ends, 200 ms by default, not the
// 40 ms packet time-out: at 60 frames/s twelve complete frames wait, then leave at once.
// GvspStreamReceive does the same for a batch of datagrams that the user receives straight
// into the buffers, where the library expects them. Only GvspStreamDeliverCompleteBuffers
// lets complete buffers leave ahead of one still incomplete, for a user that discards them.
//
// A buffer is delivered with status GVSP_OK only when every payload packet of its block has been
// placed whole: a frame with any byte missing leaves as GVSP_E_BUFFER_INCOMPLETE.
//
// A gap inside a block is asked for once it is older than the resend hold-off and the stream
// has taken kGvspReorderPackets packets since it was found, or, once the block has ended,
// nothing at all for the hold-off; a camera that stops inside a block is waited for up to the
// packet time-out. A packet that comes out of order is thus not taken for lost, however
// slowly the camera sends the packets around it. The rest of a block the stream left without
// its trailer is asked for after the hold-off. A request is repeated a few measured round
// trips after the one before while the gap stays open, up to the resend limit per packet and
// only while its buffer is retained. A camera that answers a request with "packet
// unavailable" is not asked for that block again.
//
// Old packets and new frames, on the stream's own record alone. A packet flagged resent (64-bit
// ids) that its block's buffer never asked for answers a request made before (for another frame
// under that id, or by another receiver): it is placed nowhere. In a block under an id the stream
// finished before (a copy of the frame before under it may come late), and with 16-bit ids in one
// under an id whose packets the stream asked for before the block's buffer began, two copies of a
// payload packet that differ leave it missing, asked for again. A packet of a finished block (among
// the last 64 delivered, let go or lost) or of a block further behind the window is kept unshown in
// a fresh buffer and asked for nothing until two kinds of its packets came unasked (its leader with
// payload or trailer, its trailer with payload; not a trailer while this stream's requests for the
// tail under that id may still bring one unflagged: with 16-bit ids each brings one at most
// besides the camera's own, which a camera that stalled in the block sends after the answer, with
// 64-bit ids, whose answers come flagged, only that own copy; each unflagged trailer of that id
// placed, or dropped for want of a buffer or by its user, uses one up; with 64-bit ids payload
// below where the first such request began lifts that; with 16-bit ids not a leader this stream
// asked for under that id either): then it is a frame sent now, with or without a start, the window
// follows it, and it is asked for what it lacks. Else it is let go (counted stale) once a frame
// behind it is whole, kGvspReorderPackets packets passed it, or its retention ended. A block begun
// before the latest cutting start its user noted (GvspStreamNoteStarts) is asked for nothing; a
// packet of its id after that start goes to a fresh buffer as above (only its leader shows a frame
// there), and the old part leaves incomplete. A frame the camera sends now that finds no free
// buffer takes one holding an unshown block, which is let go. Each buffer reports the cutting
// starts noted before its first packet (GvspBufferNote): its user drops old frames. A block that
// finds no buffer is counted lost once (an underrun where its leader came, else failed; an unshown
// one once it shows itself) and its rest takes no buffer queued later. Delivered though not new: a
// finished block whose packets of two kinds come again unflagged (a network duplicate, another
// receiver's answer with 16-bit ids) is asked for the rest and delivered again: the stream cannot
// tell it from a new frame under that id without reading what the camera put in it. Delivered
// twice: a frame whose rest the network held past its retention leaves incomplete, and again
// whole when that rest shows it; with 64-bit ids, a block that stalled whose camera's own late copy
// of a packet it asked for came below where its tail request began, when the camera's own copies
// of the tail follow the answers. Counted twice: a block skipped with no buffer free is counted
// failed, and again as an underrun (or is delivered) when its packets come after all. Out of order:
// a new frame under a reused id that shows itself in a buffer a straggler of its id took leaves
// ahead of frames begun before its own first packet. Complete though not all of one frame: a late
// copy of the frame before under that id where the new frame's own copy was lost; with 16-bit ids,
// a late answer where the new frame's own copy was lost, or the second late answer to a packet
// asked for more than once before. Lost uncounted: a new frame under a reused id that lost its
// leader and trailer both, or whose other kind was lost beside a trailer this stream's requests for
// the tail under that id may still bring (with 64-bit ids, its payload below the first of them
// too), or with 16-bit ids beside such a leader.
//
// Every function returns a status below (GVSP_OK success; [[nodiscard]]) or nothing, and none
// throws.

#include <cstdint>

#include "platform/ManualResetEvent.h"

struct GvspStream;

// Status of the library's functions and of a delivered buffer: a plain number. Each has the
// number of the transport status of the same meaning, so that its user turns one into its own
// status without a table.
constexpr uint32_t GVSP_OK = 0x00000000;
constexpr uint32_t GVSP_I_NO_DATA = 0x21000001;  // nothing to hand out, nothing failed
constexpr uint32_t GVSP_E_INVALID_PARAMETER = 0xE1000006;
constexpr uint32_t GVSP_E_BUFFER_INCOMPLETE = 0xE1000014;  // delivered with data missing
constexpr uint32_t GVSP_E_BUFFER_FLUSHED = 0xE1000017;     // delivered by a flush, no data
constexpr uint32_t GVSP_E_RESOURCES = 0xE100001D;

// What the stream saw of a delivered buffer's block.
struct GvspBufferNote {
    // The user's start count (GvspStreamNoteStarts) when the block's first packet came.
    uint32_t starts = 0;
    // Some packet of it came flagged resent (64-bit ids); this stream asked for some of it.
    bool resent = false;
    bool asked = false;
};

// Asks the camera to send packets [first, last] of a block again; last 0xFFFFFFFF means to
// the end of the block. The result is not looked at.
using ResendRequestCallback = uint32_t (*)(uint64_t blockId, int32_t extendedIds,
                                           uint32_t firstPacket, uint32_t lastPacket, void* user);
// Copies `count` bytes of packet data into a buffer; `packetLength` is the unclipped length.
using GvspCopyCallback = void (*)(void* destination, const void* source, uint64_t count,
                                  uint64_t packetLength);
// A 32-bit millisecond tick that wraps after 2^32 ms.
using GvspTickSource = uint32_t (*)(void* context);

// Bytes of the GVSP header in front of the data: 8, or 20 with 64-bit block ids.
constexpr uint32_t kGvspHeaderSize = 8;
constexpr uint32_t kGvspHeaderSizeExtended = 20;
// IP and UDP headers that the stream channel's packet size includes.
constexpr uint32_t kGvspIpUdpOverhead = 28;

enum GvspPacketFormat : uint8_t { GVSP_LEADER = 1, GVSP_TRAILER = 2, GVSP_PAYLOAD = 3 };

// Status of a packet by which the camera answers a resend request it cannot serve.
constexpr uint16_t kGvspStatusPacketUnavailable = 0x800C;

// Defaults of the resend settings below; the socket grabber takes its values from the
// environment (LxStreamSettings).
constexpr uint32_t kGvspResendHoldoffDefaultMs = 1;
constexpr uint32_t kGvspResendLimitDefault = 4;
// Packets the stream takes after a gap inside a block before the gap counts as lost: a
// camera or network that shuffles its packets within windows of up to this many is not
// asked for any of them. With a hold-off of 0 a gap is asked for at once.
constexpr uint32_t kGvspReorderPackets = 64;

// Life cycle and buffers.
[[nodiscard]] uint32_t GvspStreamCreate(void* user, ResendRequestCallback callback,
                                        GvspStream** stream);
void GvspStreamDestroy(GvspStream* stream);
[[nodiscard]] uint32_t GvspStreamAllocResources(GvspStream* stream, uint32_t maxBuffers,
                                                uint64_t largestPayload, uint16_t packetSize,
                                                int32_t extendedIds);
// Freeing keeps the record of the finished blocks (see GvspStreamNoteDiscarded); only an
// allocation for ids of the other width forgets it.
[[nodiscard]] uint32_t GvspStreamFreeResources(GvspStream* stream);
// A datagram its user received while the stream had no resources and dropped unplaced (the first
// `length` bytes of it, its header at least): its block came before anything the stream takes
// now and is on record as finished, so that its rest, coming later, is no new frame and is asked
// for nothing.
[[nodiscard]] uint32_t GvspStreamNoteDiscarded(GvspStream* stream, const uint8_t* header,
                                               uint64_t length);
[[nodiscard]] uint32_t GvspStreamAttachBuffer(GvspStream* stream, void* leader, uint32_t leaderSize,
                                              void* payload, uint64_t payloadSize, void* trailer,
                                              uint32_t trailerSize, uintptr_t userContext,
                                              uint32_t* index);
[[nodiscard]] uint32_t GvspStreamDetachBuffer(GvspStream* stream, uint32_t index);
[[nodiscard]] uint32_t GvspStreamQueue(GvspStream* stream, uint32_t index);

// The starts its user carried to the camera, and those of them that cut its acquisition (a
// start after a stop), each counted from any number. Every block notes the cutting count at its
// first packet. A new count of starts carried clears the receive window: the stream was
// receiving all along, so a block the next packet seats it in, with nothing of it on record,
// lost what of it came before that packet and asks for it. Call it before the start goes out:
// it returns once no request for a block begun before it can still be sent.
[[nodiscard]] uint32_t GvspStreamNoteStarts(GvspStream* stream, uint32_t carried, uint32_t cutting);

// Packet path (the receive thread).
void GvspStreamOnPacket(GvspStream* stream, const uint8_t* header, const uint8_t* data,
                        uint64_t dataLength, GvspCopyCallback copy);

// One datagram of a receive batch.
struct GvspSlot {
    // The receiver's own memory for this datagram, as long as the longest datagram it takes;
    // set once. The GVSP header (8 or 20 bytes, see GvspStreamGetExtendedIds) goes to its start.
    uint8_t* datagram = nullptr;
    // Set by the library before each receive: where the data of the packet it expects at this
    // place of the batch belongs, and how many bytes fit there; null and 0 when it knows of no
    // such place (a leader or trailer next, a packet placed already, no buffer for the block).
    // The receiver puts the first `room` data bytes there and the rest at datagram + header +
    // room; without an area, all data follows the header in `datagram`.
    uint8_t* area = nullptr;
    uint32_t room = 0;
    // Set by the receiver: the datagram's length, header included; 0 drops it (a datagram cut
    // short, say). Whatever went to the area of a dropped datagram is never taken for data.
    uint64_t length = 0;
};
// Receives up to `count` datagrams into the slots without blocking; answers how many it took,
// or a negative number when it took none (its own error report, passed back unchanged).
using GvspReceiveCallback = int32_t (*)(GvspSlot* slots, uint32_t count, void* context);
// Aims the slots at the places of the packets expected next, calls `receive` once, and places
// the datagrams it took in order, as GvspStreamOnPacket would place each of them. A packet
// that came where it was expected is not copied again; one that came elsewhere is copied to
// its place. What lands in the place of a packet that never comes is not data: the buffer
// leaves incomplete. The packet lock is held throughout, so the areas stay the stream's until
// `receive` returns (a flush from another thread waits for the batch; `receive` must not
// block). `received` is what `receive` answered.
[[nodiscard]] uint32_t GvspStreamReceive(GvspStream* stream, GvspSlot* slots, uint32_t count,
                                         GvspReceiveCallback receive, void* context,
                                         int32_t* received);
// Asks for the gaps whose hold-off or packet time-out has passed; after PacketTimeout without
// any packet, also for the rest of the block the stream stood in, and starts the loss window
// again. The user calls it when nothing came for GvspStreamGetTimeToNextDue.
[[nodiscard]] uint32_t GvspStreamHandlePacketTimeout(GvspStream* stream);
// Milliseconds until the stream has something to do that no packet brings about: a gap to ask
// for, the packet time-out, the retention of the oldest buffer; UINT32_MAX when nothing waits.
[[nodiscard]] uint32_t GvspStreamGetTimeToNextDue(GvspStream* stream, uint32_t* ms);
// Packets of the block in progress still to come up to its trailer, the trailer included; 0
// when the stream stands between blocks or does not know.
[[nodiscard]] uint32_t GvspStreamGetPacketsToCome(GvspStream* stream, uint32_t* packets);
[[nodiscard]] uint32_t GvspStreamDeliverBuffers(GvspStream* stream);
[[nodiscard]] uint32_t GvspStreamDeliverAllBuffers(GvspStream* stream);
// Delivers now every complete buffer still in progress: those waiting behind one that still
// waits for its packets (a resend, or the rest of its block). They leave ahead of that one,
// out of queue order, so this is for a user that discards them: a discarding flush drops
// every frame finished before it. A buffer not complete stays in progress with its retention
// running, whether its block is being received or waits for resends: it is delivered when it
// completes, or incomplete when its retention ends, ahead of the buffers queued behind it.
[[nodiscard]] uint32_t GvspStreamDeliverCompleteBuffers(GvspStream* stream);
[[nodiscard]] uint32_t GvspStreamFlush(GvspStream* stream);

// Output.
[[nodiscard]] uint32_t GvspStreamGetBuffer(GvspStream* stream, uintptr_t* userContext,
                                           uint16_t* leaderBytes, uint64_t* payloadBytes,
                                           uint16_t* trailerBytes, uint64_t* blockId,
                                           uint32_t* status, GvspBufferNote* note = nullptr);
[[nodiscard]] uint32_t GvspStreamRegisterEvent(GvspStream* stream, rg::ManualResetEventPtr event);
[[nodiscard]] uint32_t GvspStreamGetReceivePointer(GvspStream* stream, void** pointer,
                                                   uint32_t* length);
[[nodiscard]] uint32_t GvspStreamReleaseReceivePointer(GvspStream* stream);

// Whether AllocResources was asked for 64-bit block ids (the header size follows from it).
[[nodiscard]] uint32_t GvspStreamGetExtendedIds(GvspStream* stream, int32_t* extendedIds);

// Settings: plain atomics, never a lock.
[[nodiscard]] uint32_t GvspStreamGetEnableResend(GvspStream* stream, uint32_t* value);
[[nodiscard]] uint32_t GvspStreamSetEnableResend(GvspStream* stream, uint32_t value);
[[nodiscard]] uint32_t GvspStreamGetPacketTimeout(GvspStream* stream, uint32_t* value);
[[nodiscard]] uint32_t GvspStreamSetPacketTimeout(GvspStream* stream, uint32_t value);
[[nodiscard]] uint32_t GvspStreamGetFrameRetention(GvspStream* stream, uint32_t* value);
[[nodiscard]] uint32_t GvspStreamSetFrameRetention(GvspStream* stream, uint32_t value);
// Milliseconds a gap waits before it is asked for (kGvspResendHoldoffDefaultMs).
[[nodiscard]] uint32_t GvspStreamGetResendHoldoff(GvspStream* stream, uint32_t* value);
[[nodiscard]] uint32_t GvspStreamSetResendHoldoff(GvspStream* stream, uint32_t value);
// Requests per missing packet at most (kGvspResendLimitDefault; 254 at most).
[[nodiscard]] uint32_t GvspStreamGetResendLimit(GvspStream* stream, uint32_t* value);
[[nodiscard]] uint32_t GvspStreamSetResendLimit(GvspStream* stream, uint32_t value);
[[nodiscard]] uint32_t GvspStreamGetDropEveryNthPayloadPacket(GvspStream* stream, uint32_t* value);
[[nodiscard]] uint32_t GvspStreamSetDropEveryNthPayloadPacket(GvspStream* stream, uint32_t value);
[[nodiscard]] uint32_t GvspStreamGetCheckTestimage(GvspStream* stream, uint32_t* value);
[[nodiscard]] uint32_t GvspStreamSetCheckTestimage(GvspStream* stream, uint32_t value);

// Counters, zeroed by AllocResources. Failed: buffers delivered incomplete, and blocks lost
// whole or begun without their leader that found no buffer. Underruns: leaders that found no
// buffer queued (a frame that came with no room for it).
[[nodiscard]] uint32_t GvspStreamGetCounterBufferTotal(GvspStream* stream, uint32_t* value);
[[nodiscard]] uint32_t GvspStreamGetCounterBufferFailed(GvspStream* stream, uint32_t* value);
[[nodiscard]] uint32_t GvspStreamGetCounterBufferUnderruns(GvspStream* stream, uint32_t* value);
[[nodiscard]] uint32_t GvspStreamGetCounterPacketsTotal(GvspStream* stream, uint32_t* value);
[[nodiscard]] uint32_t GvspStreamGetCounterPacketsFailed(GvspStream* stream, uint32_t* value);
[[nodiscard]] uint32_t GvspStreamGetCounterResendRequests(GvspStream* stream, uint32_t* value);
[[nodiscard]] uint32_t GvspStreamGetCounterResendPackets(GvspStream* stream, uint32_t* value);
// Packets placed nowhere as stragglers, and those of unshown blocks let go (see above).
[[nodiscard]] uint32_t GvspStreamGetCounterPacketsStale(GvspStream* stream, uint32_t* value);

// The clock behind packet time-outs and frame retention; null restores the system tick.
// Tests drive it by hand, across the 2^32 ms wrap.
[[nodiscard]] uint32_t GvspStreamSetTickSource(GvspStream* stream, GvspTickSource source,
                                               void* context);
// The system's monotonic millisecond tick, cut to 32 bits.
[[nodiscard]] uint32_t GvspSystemTick(void* context);

// True when the 32-bit tick `since` plus `interval` lies before `now`, across the wrap.
inline bool GvspTickPassed(uint32_t since, uint32_t interval, uint32_t now) {
    return static_cast<int32_t>(since + interval - now) < 0;
}
