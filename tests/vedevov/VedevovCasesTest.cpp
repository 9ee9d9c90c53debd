// The packet path of vedevov, case by case: each case is a script of packets and clock
// steps against an in-test camera, with the resend requests and deliveries it must cause.
// Each runs packet by packet and again in receive batches (the packets between two other
// steps in one batch, received where the stream expects them).

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "GvspTestCamera.h"

using namespace gvsptest;

namespace {

// Frames of 60 bytes in packets of 16: payload packets 1-4 (the last one 12 bytes), trailer 5.
constexpr uint64_t kPayload = 60;
constexpr uint32_t kPerPacket = 16;

struct Case {
    const char* name;
    const char* script;
    const char* resends;    // "block:first-last", '*' for to the end of the block
    const char* delivered;  // "block:ok|inc|flush"; ok also means byte-exact
    uint32_t buffers = 3;
    bool requeue = true;
    uint32_t startTick = 1000;
    uint32_t dropEveryNth = 0;
    uint32_t underruns = 0;
    uint32_t packetsFailed = 0;
    uint64_t area = 0;  // payload area of each buffer; 0: the frame's size
    bool resend = true;
    // Resend hold-off in ms: 0 asks for a gap at once, which keeps the scripts about what is
    // asked for free of clock steps.
    uint32_t holdoff = 0;
    uint32_t limit = 4;  // requests per missing packet
    // What the batched run asks for where it differs: a batch asks once it is placed whole,
    // so a gap that a later packet of the same batch fills, or a frame the batch shows can
    // never be complete, is not asked for.
    const char* batchedResends = nullptr;
    // What the standard-id form asks for and delivers where it differs: its header carries no
    // resend flag (batched: where that differs again).
    const char* resends16 = nullptr;
    const char* batchedResends16 = nullptr;
    const char* delivered16 = nullptr;
    uint32_t failed = 0;  // buffers delivered incomplete or lost whole without a buffer
    // Where set: the starts noted before each delivered block's first packet, "block:count"
    // (count 0 before the script's first start or note), what its user judges old frames by.
    const char* notes = nullptr;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

std::string Join(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& x : v)
        s += (s.empty() ? "" : " ") + x;
    return s;
}

class Script {
public:
    Script(const Case& c, InTestCamera& cam, uint32_t batch)
        : c_(c), cam_(cam), rx_(cam, c.buffers, true, c.startTick, c.area) {
        EXPECT_EQ(GvspStreamSetDropEveryNthPayloadPacket(rx_.stream(), c.dropEveryNth), GVSP_OK);
        rx_.SetBatch(batch);
        EXPECT_EQ(GvspStreamSetEnableResend(rx_.stream(), c.resend), GVSP_OK);
        EXPECT_EQ(GvspStreamSetResendHoldoff(rx_.stream(), c.holdoff), GVSP_OK);
        EXPECT_EQ(GvspStreamSetResendLimit(rx_.stream(), c.limit), GVSP_OK);
    }

    // Tokens: F<b> whole frame; L<b> leader; P<b>.<k>[-<m>] payload; T<b>[.<id>] trailer;
    // W<b> whole frame and Q<b> leader sent as resends (flagged so in the extended form);
    // S<b>.<k> short payload; X<b>.<k> packet with a failed status; U<b>.<k> the camera's
    // "packet unavailable" answer; E<b>.<k> packet of the other id mode; t<ms> clock; R answer
    // the resend requests; R1 answer the oldest of them; lost (their answers are lost);
    // timeout; deliver; flush; complete (every complete buffer leaves, wherever it stands);
    // queue (the buffers taken without requeue);
    // restart (the camera starts its block ids again, with other frames under them);
    // start (the user carried a start after a stop: restart, noted in the stream);
    // note (the same, the camera's ids and frames run on); carry (the user carried a start with
    // no stop before it: the camera's ids and frames run on);
    // was (the packets that follow are ones the camera sent before its last restart, held up
    // on the way), now (back to the camera's current run); anew (the user flushes the stream
    // and frees and allocates its resources again); D<b>.<k>[-<m>] payload that came while the
    // stream had no resources, dropped by its user and noted in the stream.
    void Run() {
        std::istringstream in(c_.script);
        std::string tok;
        while (in >> tok) {
            const bool packets = std::string("FLPTSXUEWQD").find(tok[0]) != std::string::npos;
            if (!packets) {
                rx_.ReceiveGathered();
                Collect();
            }
            if (tok == "R" || tok == "R1")
                rx_.AnswerResends(tok == "R1");
            else if (tok == "lost")
                rx_.LoseResends();
            else if (tok == "timeout")
                EXPECT_EQ(GvspStreamHandlePacketTimeout(rx_.stream()), GVSP_OK);
            else if (tok == "deliver")
                EXPECT_EQ(GvspStreamDeliverBuffers(rx_.stream()), GVSP_OK);
            else if (tok == "flush")
                EXPECT_EQ(GvspStreamFlush(rx_.stream()), GVSP_OK);
            else if (tok == "complete")
                EXPECT_EQ(GvspStreamDeliverCompleteBuffers(rx_.stream()), GVSP_OK);
            else if (tok == "queue")
                rx_.QueueHeld();
            else if (tok == "anew") {
                EXPECT_EQ(GvspStreamFlush(rx_.stream()), GVSP_OK);
                Collect();
                rx_.Reallocate();
            } else if (tok == "restart")
                cam_.Restart();
            else if (tok == "was") {
                cam_.Back();
                back_ = 1;
            } else if (tok == "now") {
                cam_.Restart();
                back_ = -1;
            } else if (tok == "note")
                EXPECT_EQ(GvspStreamNoteStarts(rx_.stream(), ++carried_, ++starts_), GVSP_OK);
            else if (tok == "carry")
                EXPECT_EQ(GvspStreamNoteStarts(rx_.stream(), ++carried_, starts_), GVSP_OK);
            else if (tok == "start") {
                cam_.Restart();
                EXPECT_EQ(GvspStreamNoteStarts(rx_.stream(), ++carried_, ++starts_), GVSP_OK);
            } else if (tok[0] == 't')
                rx_.Advance(std::stoul(tok.substr(1)));
            else
                Packets(tok);
            Collect();
        }
        rx_.ReceiveGathered();
        Collect();
    }

    std::string Resends() const {
        std::vector<std::string> v;
        for (const auto& r : rx_.requests)
            v.push_back(std::to_string(r.block) + ":" + std::to_string(r.first) + "-" +
                        (r.last == 0xFFFFFFFFu ? std::string("*") : std::to_string(r.last)));
        return Join(v);
    }
    std::string Delivered() const { return Join(delivered_); }
    std::string Notes() const { return Join(notes_); }
    const std::vector<std::string>& DeliveredList() const { return delivered_; }
    Receiver& rx() { return rx_; }

private:
    void Packets(const std::string& tok) {
        const char kind = tok[0];
        const std::string rest = tok.substr(1);
        const auto dot = rest.find('.');
        const uint64_t block = std::stoull(rest.substr(0, dot));
        uint32_t first = 0, last = 0;
        if (dot != std::string::npos) {
            const std::string ids = rest.substr(dot + 1);
            const auto dash = ids.find('-');
            first = std::stoul(ids.substr(0, dash));
            last = dash == std::string::npos ? first : std::stoul(ids.substr(dash + 1));
        }
        const bool ei = cam_.Extended();
        switch (kind) {
            case 'F':
                for (const Packet& p : cam_.Frame(block))
                    rx_.Send(p);
                break;
            case 'W':
                for (const Packet& p : cam_.Frame(block, true))
                    rx_.Send(p);
                break;
            case 'L':
            case 'Q':
                rx_.Send(cam_.PacketOf(block, 0, kind == 'Q'));
                break;
            case 'P':
                for (uint32_t k = first; k <= last; ++k)
                    rx_.Send(cam_.PacketOf(block, k));
                break;
            case 'T':
                if (dot == std::string::npos)
                    rx_.Send(cam_.PacketOf(block, cam_.PayloadPackets() + 1));
                else
                    rx_.Send(
                        MakePacket(ei, GVSP_TRAILER, block, first, std::vector<uint8_t>(8, 0)));
                break;
            case 'D':
                for (uint32_t k = first; k <= last; ++k)
                    rx_.Discard(cam_.PacketOf(block, k));
                break;
            case 'S': {
                Packet p = cam_.PacketOf(block, first);
                p.data.resize(p.data.size() / 2);
                rx_.Send(p);
                break;
            }
            case 'X':
                rx_.Send(MakePacket(ei, GVSP_PAYLOAD, block, first,
                                    std::vector<uint8_t>(kPerPacket, 0), 0x8001));
                break;
            case 'U':
                rx_.Send(
                    MakePacket(ei, GVSP_PAYLOAD, block, first, {}, kGvspStatusPacketUnavailable));
                break;
            case 'E':
                rx_.Send(MakePacket(!ei, GVSP_PAYLOAD, block, first,
                                    std::vector<uint8_t>(kPerPacket, 0)));
                break;
            default:
                FAIL() << "bad token " << tok;
        }
    }

    void Collect() {
        for (const gvsptest::Delivered& d : rx_.Take(c_.requeue)) {
            std::string what = d.status == GVSP_OK                    ? "ok"
                               : d.status == GVSP_E_BUFFER_INCOMPLETE ? "inc"
                               : d.status == GVSP_E_BUFFER_FLUSHED    ? "flush"
                                                                      : "?";
            if (d.status == GVSP_OK) {
                // Complete means every byte, exactly where the camera put it: one frame it sent
                // under that id, of its current run or, where the script sends packets held up
                // from the run before, of that one; never a mix of two.
                EXPECT_EQ(d.payloadBytes, kPayload) << c_.name << " block " << d.block;
                if (back_ != 0 && !SentWhole(d)) {
                    back_ > 0 ? cam_.Restart() : cam_.Back();
                    const bool other = SentWhole(d);
                    back_ > 0 ? cam_.Back() : cam_.Restart();
                    if (other) {
                        delivered_.push_back(std::to_string(d.block) + ":ok");
                        notes_.push_back(std::to_string(d.block) + ":" + Starts(d));
                        continue;
                    }
                }
                EXPECT_EQ(d.payload, cam_.FramePayload(d.block)) << c_.name << " block " << d.block;
                EXPECT_EQ(d.leader, cam_.LeaderData(d.block)) << c_.name << " block " << d.block;
            }
            if (d.block == 0) {
                // Nothing of a frame this buffer held before is reported with it.
                EXPECT_EQ(d.leaderBytes, 0u) << c_.name;
                EXPECT_EQ(d.payloadBytes, 0u) << c_.name;
                EXPECT_EQ(d.trailerBytes, 0u) << c_.name;
            }
            delivered_.push_back(std::to_string(d.block) + ":" + what);
            notes_.push_back(std::to_string(d.block) + ":" + Starts(d));
        }
    }

    bool SentWhole(const gvsptest::Delivered& d) const {
        return d.payload == cam_.FramePayload(d.block) && d.leader == cam_.LeaderData(d.block);
    }
    // The cutting starts noted before the block's first packet, counted from the script's first.
    static std::string Starts(const gvsptest::Delivered& d) {
        return std::to_string(d.note.starts);
    }

    const Case& c_;
    uint32_t carried_ = 0, starts_ = 0;  // as the stream counts them before any start
    // 1 while the script sends packets of the camera's run before, -1 once back from it.
    int back_ = 0;
    InTestCamera& cam_;
    Receiver rx_;
    std::vector<std::string> delivered_;
    std::vector<std::string> notes_;
};

// A straggler of block 1 again and again, each let go when its retention ends; then one of
// block 2.
std::string StragglersThenOneOfTheBlockAfter() {
    std::string s = "F1 F2";
    for (int i = 0; i < 64; ++i)
        s += " P1.2 t201 deliver";
    return s + " P2.3 t201 deliver";
}
const std::string kStragglers = StragglersThenOneOfTheBlockAfter();

const Case kCases[] = {
    {"in order", "F1 F2", "", "1:ok 2:ok"},
    {"gap filled by resend", "L1 P1.1 P1.2 P1.4 R T1", "1:3-3", "1:ok"},
    {"gap not filled waits for retention", "L1 P1.1 P1.2 P1.4 T1 t200 deliver", "1:3-3", ""},
    {"gap not filled leaves incomplete", "L1 P1.1 P1.2 P1.4 T1 t201 deliver", "1:3-3", "1:inc"},
    {.name = "late and duplicate packets",
     .script = "L1 P1.2 P1.1 P1.1 P1.3 P1.3 P1.4 T1 T1",
     .resends = "1:1-1",
     .delivered = "1:ok",
     .batchedResends = ""},
    {"lost leader is resent and its payload kept", "F1 P2.1-4 T2 R", "2:0-0", "1:ok 2:ok"},
    {"lost trailer is asked for at the next leader", "F1 L2 P2.1-4 L3 R P3.1-4 T3", "2:5-*",
     "1:ok 2:ok 3:ok"},
    {"lost trailer at the end is asked for by the packet time-out",
     "F1 L2 P2.1-4 t40 timeout t1 timeout R", "2:5-*", "1:ok 2:ok"},
    {"a leader lost after a packet time-out is still asked for", "F1 t41 timeout P2.1-4 T2 R",
     "2:0-0", "1:ok 2:ok"},
    {"a stalled block's tail is asked for once", "L1 P1.1 P1.2 t41 timeout P1.4 R T1", "1:3-*",
     "1:ok"},
    // Packet 3 is still missing a packet time-out after its request: it is asked for again.
    {"packets placed before a time-out stay whole when the window starts again below them",
     "L1 P1.1 P1.2 P1.4 t41 timeout P1.3 deliver T1", "1:3-3 1:3-3 1:5-*", "1:ok"},
    {"the first packet after allocation asks for nothing", "P1.2-4 T1", "", ""},
    // Blocks of which nothing came take a buffer each, in order, and are asked for whole; a
    // longer jump than a burst of loss, or a stream without resend, leaves them out.
    {"a newer leader asks for the rest of the expected block and the blocks between",
     "L1 P1.1 P1.2 L3", "1:3-* 2:0-*", ""},
    {"whole blocks lost between two come back by resend", "F1 L2 P2.1 L5 P5.1-4 T5 R",
     "2:2-* 3:0-* 4:0-*", "1:ok 2:ok 3:ok 4:ok 5:ok", 5},
    {"a whole block lost after a trailer comes back by resend", "F1 F3 R", "2:0-*",
     "1:ok 2:ok 3:ok"},
    {"a whole block lost and never resent leaves incomplete", "F1 F3 t201 deliver", "2:0-*",
     "1:ok 2:inc 3:ok"},
    {"a jump longer than a burst of loss asks for nothing between", "F1 F11", "", "1:ok 11:ok"},
    {.name = "whole blocks lost without resend take no buffer",
     .script = "F1 F3",
     .resends = "",
     .delivered = "1:ok 3:ok",
     .resend = false},
    // Block 3 finds no buffer, nor does block 4's leader: two frames lost, both counted.
    // Block 3 lost whole on the wire and block 4's leader: only the leader that came found no
    // buffer; the block that never came is a failed frame.
    {.name = "a whole block lost with no buffer free is no underrun",
     .script = "F1 L2 P2.1 L4 R P4.1-4 T4",
     .resends = "2:2-*",
     .delivered = "1:ok 2:ok",
     .buffers = 2,
     .requeue = false,
     .underruns = 1,
     .failed = 1},
    {"a loss across two blocks asks for both ends", "L1 P1.1 P2.2", "1:2-* 2:0-1", ""},
    // A block whose trailer comes first moves the window past it: the tail of the block before
    // is still asked for.
    {.name = "a block entered by its trailer asks for the tail of the block before",
     .script = "F1 L2 P2.1 T3 P3.1-4 L3 R",
     .resends = "2:2-* 3:0-4",
     .delivered = "1:ok 2:ok 3:ok",
     .batchedResends = "2:2-*"},
    {"16-bit ids wrap past 0 to 1", "F65534 F65535 F1 P65534.2", "", "65534:ok 65535:ok 1:ok"},
    {"an incomplete head holds back a complete frame", "L1 P1.1 F2 t200 deliver t1 deliver",
     "1:2-*", "1:inc 2:ok"},
    {"retention across the 2^32 ms wrap", "L1 P1.1 t200 deliver t1 deliver", "", "1:inc", 3, true,
     0xFFFFFFA0u},
    {"packets of block 0 never fill a buffer", "P0.1 P0.2 L1 P1.1 P1.2 T1 t201 deliver", "1:3-4",
     "1:inc"},
    {"leader without a queued buffer is an underrun", "F1 F2", "", "1:ok", 1, false, 1000, 0, 1},
    {"the rest of an underrun block stays out of a buffer queued meanwhile",
     "F1 L2 queue P2.1-4 T2 F3 t201 deliver", "", "1:ok 3:ok", 1, false, 1000, 0, 1},
    // A resend that completes the head frees every buffer at once: the 16 deliveries push
    // the underrun block out of the finished ones the stream remembers. Its rest must still
    // take no buffer: without its leader it can never be complete, and block 18 would wait
    // behind it for the whole retention.
    {.name = "the rest of an underrun block stays out when many frames leave at once",
     .script =
         "L1 P1.1 P1.3-4 T1 F2 F3 F4 F5 F6 F7 F8 F9 F10 F11 F12 F13 F14 F15 F16 L17 R deliver "
         "P17.1-4 T17 F18 deliver",
     .resends = "1:2-2",
     .delivered = "1:ok 2:ok 3:ok 4:ok 5:ok 6:ok 7:ok 8:ok 9:ok 10:ok 11:ok 12:ok 13:ok 14:ok "
                  "15:ok 16:ok 18:ok",
     .buffers = 16,
     .underruns = 1},
    // Its leader lost on the wire and no buffer free for its first packets: the same, but a
    // frame whose leader never came is a failed one, not an underrun.
    {.name = "a block whose first packets found no buffer takes none later",
     .script =
         "L1 P1.1 P1.3-4 T1 F2 F3 F4 F5 F6 F7 F8 F9 F10 F11 F12 F13 F14 F15 F16 P17.1 R deliver "
         "P17.2-4 T17 F18 deliver",
     .resends = "1:2-2",
     .delivered = "1:ok 2:ok 3:ok 4:ok 5:ok 6:ok 7:ok 8:ok 9:ok 10:ok 11:ok 12:ok 13:ok 14:ok "
                  "15:ok 16:ok 18:ok",
     .buffers = 16,
     .failed = 1},
    {"flush delivers every queued buffer in queue order", "L1 P1.1 flush", "",
     "1:flush 0:flush 0:flush"},
    // What a discarding flush drops: the complete frames, at once, also those behind one that
    // waits for its packets. Every frame not complete stays, whether it awaits a resend, a
    // late packet or the rest of its block, and leaves when it completes or its retention
    // ends, ahead of the frames queued behind it.
    {.name = "complete frames leave ahead of an incomplete one that completes later",
     .script = "L1 P1.1 P1.2 P1.4 T1 F2 F3 complete R F4",
     .resends = "1:3-3",
     .delivered = "2:ok 3:ok 1:ok 4:ok"},
    {.name = "the frames awaiting packets and the one being received stay",
     .script = "L1 P1.1 P1.2 P1.4 T1 F2 L3 P3.1 complete P1.3 P3.2-4 T3",
     .resends = "",
     .delivered = "2:ok 1:ok 3:ok",
     .resend = false},
    {.name = "an incomplete frame left behind is given up when its retention ends",
     .script = "L1 P1.1 F2 L3 P3.1 t41 timeout complete t159 deliver t1 deliver F4",
     .resends = "",
     .delivered = "2:ok 1:inc 3:inc 4:ok",
     .resend = false},
    {"failed and wrong-mode packets are refused", "L1 X1.1 E1.2 P1.1-4 T1", "", "1:ok", 3, true,
     1000, 0, 0, 2},
    // Nothing is asked for a frame that cannot be complete.
    {"a frame larger than the buffer is never complete", "L1 P1.1-4 T1.6 t201 deliver", "",
     "1:inc"},
    {"a last packet cut at the end of a smaller buffer is a loss", "F1 t201 deliver", "", "1:inc",
     3, true, 1000, 0, 0, 0, 50},
    {"a short packet inside the frame is a hole", "L1 P1.1 S1.2 P1.3-4 T1 t201 deliver", "",
     "1:inc"},
    {.name = "payload beyond the trailer's end does not count",
     .script = "L1 P1.1 P1.2 P1.4 T1.4 t201 deliver",
     .resends = "1:3-3",
     .delivered = "1:inc",
     .batchedResends = ""},
    // The trailer ends the block after packet 1: packet 3 was placed, packet 2 never was.
    {.name = "payload placed beyond the trailer's end leaves the frame incomplete",
     .script = "L1 P1.1 P1.3 T1.2 t201 deliver",
     .resends = "1:2-2",
     .delivered = "1:inc",
     .batchedResends = ""},
    {"dropping every 2nd payload packet is mended by resend", "L1 P1.1-3 R P1.4 T1 R",
     "1:2-2 1:4-4", "1:ok", 3, true, 1000, 2},
    // A camera restarted while the stream stays allocated starts its block ids again; the
    // blocks the old run finished last must not turn its frames away as stragglers. Its
    // leaders differ from those of the finished blocks under the same ids (their timestamps).
    {"a camera that starts its block ids again among the finished ones is followed",
     "F1 F2 F3 t41 timeout restart F1 F2 F3", "", "1:ok 2:ok 3:ok 1:ok 2:ok 3:ok"},
    {"a camera that starts its block ids again at a frame rate below the packet time-out",
     "F1 F2 F3 t41 timeout restart F1 t41 timeout F2 t41 timeout F3", "",
     "1:ok 2:ok 3:ok 1:ok 2:ok 3:ok"},
    {.name = "a camera that starts its block ids again without resend",
     .script = "F1 F2 F3 t41 timeout restart F1 F2 F3",
     .resends = "",
     .delivered = "1:ok 2:ok 3:ok 1:ok 2:ok 3:ok",
     .resend = false},
    // The tail of block 1 asked for twice and answered twice: the second answer comes after the
    // block is complete. With standard ids it cannot be told from a frame under that id, and is
    // let go; being the answer to this stream's own request, it counts as no lost frame.
    {.name = "a late second answer to a request repeated counts as no lost frame",
     .script = "L1 P1.1-3 t41 timeout t41 timeout R F2 F3 t201 deliver",
     .resends = "1:4-* 1:4-*",
     .delivered = "1:ok 2:ok 3:ok",
     .buffers = 4},
    // After a start, the camera begins its ids again while the consumer still holds every
    // buffer: each new frame under an old id is lost, and counted, as any that finds no room.
    {.name = "new frames under ids begun again after a start find no buffer",
     .script = "F1 F2 start F1 F2 queue F3",
     .resends = "",
     .delivered = "1:ok 2:ok 3:ok",
     .buffers = 2,
     .requeue = false,
     .underruns = 2},
    // The leader of the block that found no buffer tells the new frame under its id too.
    {.name = "a camera that starts its block ids again at a block that found no buffer",
     .script = "F1 F2 L3 queue P3.1-4 T3 t41 timeout restart F3 F4",
     .resends = "",
     .delivered = "1:ok 2:ok 3:ok 4:ok",
     .buffers = 2,
     .requeue = false,
     .underruns = 1},
    // Whole blocks resent late after a stall: flagged resent, they are stragglers, each frame
    // delivered once, however the window stands. The standard header has no flag: such a
    // block cannot be told from a camera that began the frame again, and is delivered again.
    {.name = "frames resent whole after a stall",
     .script = "F1 F2 F3 t41 timeout W1 W2 W3 F4",
     .resends = "",
     .delivered = "1:ok 2:ok 3:ok 4:ok",
     .buffers = 4,
     .delivered16 = "1:ok 2:ok 3:ok 1:ok 2:ok 3:ok 4:ok"},
    // A camera that stalled inside a block answers the request for its tail ahead of the rest
    // of the block: the answers make it whole, and its own first copies of the packets asked
    // for, trailer included, come after them unflagged. They are no frame under that id.
    {.name = "a stalled block's own packets after the answers that made it whole start no frame",
     .script = "L1 P1.1 P1.2 t41 timeout R P1.3-4 T1 R F2",
     .resends = "1:3-*",
     .delivered = "1:ok 2:ok"},
    // The same with no buffer free for those copies: no frame is counted lost.
    {.name = "a stalled block's own packets after the answers, no buffer free, count no loss",
     .script = "L1 P1.1 P1.2 t41 timeout R P1.3-4 T1 queue F2",
     .resends = "1:3-*",
     .delivered = "1:ok 2:ok",
     .buffers = 1,
     .requeue = false},
    // A new frame under that id (the camera began its ids again) that lost its leader: its
    // payload below where the request for the tail began is none of those copies, and with its
    // trailer shows the frame. The standard header cannot tell it from a late answer to a
    // request for packets there, and lets it go.
    {.name = "a reused id whose tail was asked for before, with the new frame's leader lost",
     .script = "L1 P1.1 P1.2 t41 timeout R F2 restart P1.1-4 T1 R F2",
     .resends = "1:3-* 1:0-0",
     .delivered = "1:ok 2:ok 1:ok 2:ok",
     .resends16 = "1:3-*",
     .delivered16 = "1:ok 2:ok 2:ok"},
    // A camera whose block ids and clock start again with each acquisition, with a fixed
    // frame timing, sends the frames of the acquisition before byte for byte again: each is a
    // frame of its own, whatever the length of the acquisition or the pause between them.
    {"a camera that repeats its frames after a stall is followed", "F1 F2 F3 t41 timeout F1 F2 F3",
     "", "1:ok 2:ok 3:ok 1:ok 2:ok 3:ok"},
    {"a camera that repeats its frames at once is followed", "F1 F2 F3 F1 F2 F3 F1", "",
     "1:ok 2:ok 3:ok 1:ok 2:ok 3:ok 1:ok", 7},
    {"a camera that repeats a single frame is followed", "F1 t5 F1 t5 F1", "", "1:ok 1:ok 1:ok"},
    {"a repeated frame whose first payload packet was lost is asked for it", "F1 L1 P1.2-4 T1 R",
     "1:1-1", "1:ok 1:ok"},
    // A repeated frame whose payload is lost whole: its trailer shows the frame sent from its
    // start, and the payload comes back by resend.
    {"a repeated frame whose payload packets were all lost is asked for them", "F1 L1 T1 R",
     "1:1-4", "1:ok 1:ok"},
    // The network shuffles a repeated frame's packets: those ahead of its leader are kept, and
    // the frame comes whole without a request.
    {"a repeated frame whose leader came after its first packets is kept whole",
     "F1 P1.1 P1.2 L1 P1.3-4 T1", "", "1:ok 1:ok"},
    // Its leader lost and resent on request, a block's next repetition is a frame of its own.
    // With 16-bit ids its leader may be the late answer to this stream's request and shows
    // nothing; its payload and trailer show the frame.
    {.name = "a repeated frame whose leader was resent before",
     .script = "F1 P2.1-4 T2 R t5 F1 F2",
     .resends = "2:0-0",
     .delivered = "1:ok 2:ok 1:ok 2:ok"},
    // The camera answers a request for the frame before between the repeated leader and the
    // rest of its frame: the repeat comes whole all the same.
    {"a repeated frame with the answer for the frame before behind its leader",
     "F1 L2 P2.1 P2.3-4 T2 L1 R P1.1-4 T1", "2:2-2", "1:ok 2:ok 1:ok"},
    // The network delivers a packet of the frame before twice, the second one late, between
    // the repeated leader and its payload: the late one starts nothing that shows itself a
    // frame, and lets the repeat go on.
    {"a repeated frame with a late duplicate of the frame before behind its leader is followed",
     "F1 F2 L1 T2 P1.1-4 T1 t201 deliver", "", "1:ok 2:ok 1:ok"},
    // A packet lost once and resent on request does not make the frame's next repetition a
    // late answer: the stream asked for that packet, not for the leader, and a camera answers
    // only what it is asked for (in the extended form, flagged resent).
    {"a repeated single frame whose packet was asked for is followed",
     "L1 P1.1 P1.3-4 T1 R t5 F1 t5 F1", "1:2-2", "1:ok 1:ok 1:ok"},
    {"a repeated frame whose packet was asked for is followed after the others",
     "L1 P1.1 P1.3-4 T1 R F2 F3 t5 F1 F2 F3", "1:2-2", "1:ok 2:ok 3:ok 1:ok 2:ok 3:ok", 6},
    // A leader equal to a finished block's that nothing of its block follows is a straggler:
    // the buffer it took serves the next frame, and nothing of it is asked for.
    {"a repeated leader followed by nothing of its block starts no frame",
     "F1 F2 L2 t201 deliver F3", "", "1:ok 2:ok 3:ok"},
    // A late leader of a finished block shows no frame: it is let go once a frame behind it
    // came whole, which leaves at once.
    {.name = "a late leader of a finished block is let go when a frame behind it is whole",
     .script = "L1 P1.1 P1.3-4 T1 R F2 L1 F3",
     .resends = "1:2-2",
     .delivered = "1:ok 2:ok 3:ok",
     .buffers = 4},
    // It may begin a frame: it is kept, asked for nothing, and let go when nothing of its block
    // follows within the retention.
    {"a late leader of a finished block is let go after its retention",
     "L1 P1.1 P1.3-4 T1 R F2 L1 F3 t201 deliver", "1:2-2", "1:ok 2:ok 3:ok", 4},
    // Late resent leaders of blocks just delivered, the first of them taking the window back
    // after a stall: the next one must not start its block again, nor must the blocks between
    // be asked for whole and delivered again.
    {"late resent leaders of delivered blocks after a stall start no frame",
     "F1 F2 F3 F4 t41 timeout Q1 Q3 F5 R t201 deliver", "", "1:ok 2:ok 3:ok 4:ok 5:ok", 5},
    // A late packet of a block finished a while ago shows no frame: it is let go once block 19
    // is whole, which leaves at once instead of after a retention.
    {.name = "a late packet of a block finished a while ago starts no frame",
     .script = "F1 deliver F2 deliver F3 deliver F4 deliver F5 deliver F6 deliver F7 deliver F8 "
               "deliver F9 deliver F10 deliver F11 deliver F12 deliver F13 deliver F14 deliver "
               "F15 deliver F16 deliver F17 deliver F18 deliver P1.2 F19",
     .resends = "",
     .delivered = "1:ok 2:ok 3:ok 4:ok 5:ok 6:ok 7:ok 8:ok 9:ok 10:ok 11:ok 12:ok 13:ok 14:ok "
                  "15:ok 16:ok 17:ok 18:ok 19:ok"},
    // Old and new frames around a start the stream's user carried (a camera that starts its
    // ids again with it). The new frame's payload and trailer before its leader, under the id
    // of a finished block: they show it a frame sent now, and it is whole, asked for what it
    // lacks (a hold-off of 0 asks at once; a batch places its packets first).
    {.name = "payload and trailer before the leader of a reused id after a start",
     .script = "F1 F2 start P1.2-4 T1 P1.1 L1 F2",
     .resends = "1:0-1",
     .delivered = "1:ok 2:ok 1:ok 2:ok",
     .batchedResends = ""},
    // The same with a hold-off: the packets that come a few places late are not asked for.
    {.name = "payload and trailer before the leader of a reused id after a start, hold-off",
     .script = "F1 F2 start P1.2-4 T1 P1.1 L1 F2",
     .resends = "",
     .delivered = "1:ok 2:ok 1:ok 2:ok",
     .holdoff = 1},
    // The leader of the first frame after a start lost, its resend answered: the frame takes a
    // buffer and is asked for its leader, whether its id is new or the camera began its ids
    // again.
    {.name = "the leader of the first frame after a start lost, ids run on",
     .script = "F1 F2 start P3.1-4 T3 R F4",
     .resends = "3:0-0",
     .delivered = "1:ok 2:ok 3:ok 4:ok"},
    {.name = "the leader of the first frame after a start lost, ids begun again",
     .script = "F1 F2 start P1.1-4 T1 R F2",
     .resends = "1:0-0",
     .delivered = "1:ok 2:ok 1:ok 2:ok"},
    // A frame under a reused id whose leader comes is asked for what it lacks: its trailer, a
    // payload packet.
    {.name = "a frame under a reused id after a start whose trailer is lost",
     .script = "F1 F2 start L1 P1.1-4 F2 R",
     .resends = "1:5-*",
     .delivered = "1:ok 2:ok 1:ok 2:ok"},
    {.name = "a frame under a reused id after a start whose payload packet is lost",
     .script = "F1 F2 start L1 P1.1 P1.3-4 T1 R F2",
     .resends = "1:2-2",
     .delivered = "1:ok 2:ok 1:ok 2:ok"},
    // The leader of each acquisition's first frame lost. The second answer to the repeated
    // request for it comes after that frame left, alone, and is let go: the frame had ended, so
    // the next acquisition's frame under that id is no rest of it, and its trailer shows it.
    {.name = "a frame under a reused id after a start whose leader is lost after a late answer",
     .script = "F1 F2 start P1.1-4 T1 t41 timeout R F2 start P1.1-4 T1 R F2",
     .resends = "1:0-0 1:0-0 1:0-0",
     .delivered = "1:ok 2:ok 1:ok 2:ok 1:ok 2:ok"},
    // The same where the frame before under that id also had its tail asked for twice (the
    // camera paused inside it): its own trailer and both answers came, so no trailer of that id
    // is an answer any more, and the next frame's trailer shows it.
    {.name = "a frame under a reused id whose leader is lost after its tail was answered",
     .script = "F5 start P1.1-2 t41 timeout t41 timeout P1.3-4 T1 R F2 start P1.1-4 T1 R F2",
     .resends = "1:0-0 1:0-0 1:3-* 1:0-0 1:3-* 1:0-0",
     .delivered = "5:ok 1:ok 2:ok 1:ok 2:ok"},
    // The answer to that tail comes while the stream is stopped: dropped unplaced, it is on
    // record all the same.
    {.name = "a frame under a reused id whose leader is lost after its tail was answered unplaced",
     .script = "F5 start P1.1-2 t41 timeout P1.3-4 T1 R1 lost anew D1.3-5 start P1.1-4 T1 R F2",
     .resends = "1:0-0 1:0-0 1:3-* 1:0-0",
     .delivered = "5:ok 1:ok 0:flush 0:flush 0:flush 1:ok 2:ok"},
    // Its leader lost with every resend: given up after its retention, and counted.
    {.name = "a frame under a reused id after a start whose leader never comes",
     .script = "F1 F2 start P1.1-4 T1 lost F2 t201 deliver",
     .resends = "1:0-0",
     .delivered = "1:ok 2:ok 1:inc 2:ok"},
    // A frame of the acquisition before that came whole after the start (a stream held back),
    // under an id the camera begins again: the new frame under that id is followed.
    {.name = "a new frame under the id of an old frame that came whole after a start",
     .script = "F1 F2 start F11 F1 F2 F11",
     .resends = "",
     .delivered = "1:ok 2:ok 11:ok 1:ok 2:ok 11:ok",
     .buffers = 4},
    // A block in progress at the start whose rest (no leader) comes after it: the old part
    // leaves incomplete, counted failed; the rest shows nothing (a new frame under that id shows
    // itself by its leader) and is let go uncounted.
    {.name = "the rest of a block in progress at a start shows nothing",
     .script = "F1 L2 P2.1 start P2.2-4 T2 F3 t201 deliver",
     .resends = "",
     .delivered = "1:ok 2:inc 3:ok",
     .buffers = 4},
    // A duplicated leader behind its trailer, no start since: nothing starts again.
    {.name = "a duplicated leader behind its trailer starts nothing",
     .script = "L1 P1.1-4 T1 L1 F2",
     .resends = "",
     .delivered = "1:ok 2:ok"},
    // A late packet of the acquisition before comes first after the start and seats the
    // window: the new acquisition's lower ids are received all the same. The stream was
    // receiving all along, so the packets of the straggler's block before it count as lost and
    // are asked for; unanswered, it leaves incomplete after its retention.
    {.name = "a late packet of the old acquisition first after a start",
     .script = "F1 F2 F3 start P30.3 F1 F2 F3 F4 F5 F6 F7 F8 F9 F10 F11 F12 t201 deliver",
     .resends = "30:0-2",
     .delivered = "1:ok 2:ok 3:ok 30:inc 1:ok 2:ok 3:ok 4:ok 5:ok 6:ok 7:ok 8:ok 9:ok 10:ok 11:ok "
                  "12:ok",
     .buffers = 16},
    // A block begun before the start, whose id the camera begins again after it: the old part
    // leaves incomplete, the new frame fills a buffer of its own.
    {.name = "a block in progress at a start whose id comes again",
     .script = "F1 L2 P2.1 start F1 F2",
     .resends = "",
     .delivered = "1:ok 2:inc 1:ok 2:ok",
     .buffers = 4},
    {"a late leader of a finished block after a stall starts no frame",
     "F1 F2 t41 timeout L2 F3 R t201 deliver", "", "1:ok 2:ok 3:ok"},
    // Started again while a block of the old run still waits for its missing packets: the new
    // frame under that id must not fill the old one's buffer, and the old one leaving lets
    // the new frames behind it go.
    {"a camera that starts its block ids again over a block still in progress",
     "F1 L2 P2.1 P2.2 t41 timeout restart F1 F2", "2:3-*", "1:ok 2:inc 1:ok 2:ok"},
    {"a camera that starts its block ids again before the packet time-out",
     "F1 L2 P2.1 P2.2 restart F1 F2 F3", "", "1:ok 2:inc 1:ok 2:ok 3:ok", 4},
    {"a duplicated leader inside a frame changes nothing", "L1 P1.1 P1.2 L1 P1.3-4 L1 T1", "",
     "1:ok"},
    {"a buffer flushed after a frame reports none of its bytes", "F1 flush F2 L3 P3.1 flush", "",
     "1:ok 0:flush 0:flush 0:flush 2:ok 3:flush 0:flush 0:flush"},
    // A lost resend, before any answer has timed a round trip: the packet is asked for again
    // each packet time-out while it is missing, up to the limit, and never once its buffer has
    // left.
    {"a gap whose resend is lost is asked for again", "L1 P1.1 P1.2 P1.4 T1 t41 timeout R",
     "1:3-3 1:3-3", "1:ok"},
    {.name = "a gap is asked for at most the limit",
     .script = "L1 P1.1 P1.2 P1.4 T1 t41 timeout t41 timeout t41 timeout t41 timeout t41 deliver",
     .resends = "1:3-3 1:3-3 1:3-3",
     .delivered = "1:inc",
     .limit = 3},
    {"a gap of a buffer that has left is not asked for",
     "L1 P1.1 P1.2 P1.4 T1 t201 deliver t41 timeout", "1:3-3", "1:inc"},
    // Once an answer came (2 ms after its request), a lost one is asked for again a few
    // round trips after its request (6 ms; due after 7 as ticks count), and each repeat
    // waits twice as long as the one before.
    {"a lost resend is asked for again after a few round trips of the answered ones",
     "L1 P1.1 P1.3 t2 R P1.4 T1 L2 P2.1 P2.3 lost t6 timeout t1 timeout lost t12 timeout t1 "
     "timeout R P2.4 T2",
     "1:2-2 2:2-2 2:2-2 2:2-2", "1:ok 2:ok"},
    // Block 2 was asked for before any answer had come: once the first one comes, it is not
    // left waiting for the packet time-out.
    {"a request made before the first answer is repeated after the round trips",
     "L1 P1.1 P1.3 P1.4 T1 t1 L2 P2.1 P2.3 t1 R1 lost t5 timeout t1 timeout R P2.4 T2",
     "1:2-2 2:2-2 2:2-2", "1:ok 2:ok"},
    {"a stalled block's tail is asked for again", "F1 L2 P2.1-4 t41 timeout t41 timeout R",
     "2:5-* 2:5-*", "1:ok 2:ok"},
    {"a resent tail that loses a packet asks for that packet",
     "L1 P1.1 t41 timeout P1.2 P1.4 T1 t41 timeout R", "1:2-* 1:3-3", "1:ok"},
    {.name = "a camera without the packet is not asked again",
     .script = "L1 P1.1 P1.2 P1.4 T1 deliver U1.3 t41 timeout t41 timeout t120 deliver",
     .resends = "1:3-3",
     .delivered = "1:inc",
     .packetsFailed = 1},
    // Reordering within the hold-off is not loss; a gap older than it is, once its block has
    // ended.
    {.name = "packets out of order within the hold-off are not asked for",
     .script = "L1 P1.2 P1.1 P1.4 P1.3 T1 t1 timeout F2 L3 P3.1-2 T2 P3.3-4 T3 t5 timeout",
     .resends = "",
     .delivered = "1:ok 2:ok 3:ok",
     .holdoff = 1},
    {.name = "a gap older than the hold-off is asked for",
     .script = "L1 P1.1 P1.3 P1.4 T1 t1 timeout t1 timeout R",
     .resends = "1:2-2",
     .delivered = "1:ok",
     .holdoff = 1},
    // The packets after t5 came while the receiver paused: taken in one batch, the late one
    // fills the gap before anything is asked for. The frames before the pause take the
    // stream far enough past the gap that, packet by packet, it counts as lost.
    {.name = "a gap filled within the batch that finds it due is not asked for",
     .script = "L1 P1.1 P1.3 T1 F2 F3 F4 F5 F6 F7 F8 F9 F10 F11 F12 t5 P1.4 P1.2",
     .resends = "1:2-2",
     .delivered = "1:ok 2:ok 3:ok 4:ok 5:ok 6:ok 7:ok 8:ok 9:ok 10:ok 11:ok 12:ok",
     .buffers = 16,
     .holdoff = 1,
     .batchedResends = ""},
    // The simulated camera shuffles each frame's packets within windows (here of 4: ids 0-3,
    // then 4 and the trailer) and sends them in bursts: a window may span a pause longer than
    // the hold-off. Packets that came past a gap, not the time since, tell loss from a shuffle.
    {.name = "packets shuffled within windows across the camera's pauses are not asked for",
     .script = "F1 P2.2 L2 t2 timeout P2.3 P2.1 T2 P2.4 P3.1 P3.3 t5 timeout L3 P3.2 P3.4 T3",
     .resends = "",
     .delivered = "1:ok 2:ok 3:ok",
     .holdoff = 1},
    {.name = "a packet lost among shuffled ones is asked for once its block has ended",
     .script = "F1 P2.2 L2 t2 timeout P2.3 T2 P2.4 t1 timeout t1 timeout R",
     .resends = "2:1-1",
     .delivered = "1:ok 2:ok",
     .holdoff = 1},
    // A camera that stops inside a block is waited for up to the packet time-out.
    {.name = "a gap inside a block whose camera stopped is asked for at the packet time-out",
     .script = "L1 P1.1 P1.3 t2 timeout t38 timeout t1 timeout R",
     .resends = "1:2-2 1:4-*",
     .delivered = "1:ok",
     .holdoff = 1},
    {.name = "a trailer missing after the next leader is asked for after the hold-off",
     .script = "F1 L2 P2.1-4 L3 P3.1 t1 P3.2 t1 P3.3 R P3.4 T3",
     .resends = "2:5-*",
     .delivered = "1:ok 2:ok 3:ok",
     .holdoff = 1},
    // Frames and stragglers around a start while the consumer holds every buffer, and frames
    // lost under ids the camera begins again (each row: what a sound stream does).
    // A lone late leader of the acquisition before shows no frame: the new frame under its id,
    // once a buffer is queued, is delivered, and the lone leader counts as no lost frame.
    {.name = "a lone late leader after a start with no buffer free leaves its id to the new frame",
     .script = "F1 F2 note L1 restart queue F1",
     .resends = "",
     .delivered = "1:ok 2:ok 1:ok",
     .buffers = 2,
     .requeue = false},
    // A duplicated leader of the block in progress at the start counts as no second lost frame
    // and leaves its id to the new frame.
    {.name = "a duplicated leader of a block in progress at a start with no buffer free",
     .script = "F1 L2 P2.1 note L2 restart queue F1 F2",
     .resends = "",
     .delivered = "1:ok 2:inc 1:ok 2:ok",
     .buffers = 2,
     .requeue = false},
    // No start since the stream placed block 1: its late leader is a straggler, no underrun.
    {.name = "a late leader far behind the window with no start since counts as no underrun",
     .script = "F1 F2 F3 F4 F5 F6 F7 F8 F9 F10 F11 F12 F13 F14 F15 F16 F17 F18 F19 F20 F21 F22 "
               "F23 F24 F25 F26 F27 F28 F29 F30 F31 F32 F33 F34 F35 F36 F37 F38 F39 F40 F41 "
               "F42 F43 F44 F45 F46 F47 F48 F49 F50 F51 F52 F53 F54 F55 F56 F57 F58 F59 F60 "
               "F61 F62 F63 F64 F65 F66 F67 F68 F69 F70 L1",
     .resends = "",
     .delivered = "1:ok 2:ok",
     .buffers = 2,
     .requeue = false,
     .underruns = 68},
    // A new frame under a reused id whose leader is lost, with no buffer free: counted failed.
    {.name = "a new frame under a reused id that lost its leader and found no buffer is counted",
     .script = "F1 F2 start P1.1-4 T1 queue F2",
     .resends = "",
     .delivered = "1:ok 2:ok 2:ok",
     .buffers = 2,
     .requeue = false,
     .failed = 1},
    // Its leader and payload found no buffer (counted): the rest stays out, however many
    // blocks come between.
    {.name = "a new frame that found no buffer after a start is never delivered too",
     .script = "F1 F2 start L1 P1.1 L3 L4 L5 L6 L7 L8 L9 L10 L11 L12 L13 L14 L15 L16 L17 L18 L19 "
               "L20 L21 L22 L23 L24 L25 L26 L27 L28 L29 L30 L31 L32 L33 L34 L35 L36 L37 L38 "
               "L39 L40 L41 L42 L43 L44 L45 L46 L47 L48 L49 L50 L51 L52 L53 L54 L55 L56 L57 "
               "L58 L59 L60 L61 L62 L63 L64 L65 L66 queue P1.2-4 T1 R",
     .resends = "",
     .delivered = "1:ok 2:ok",
     .buffers = 2,
     .requeue = false,
     .underruns = 65},
    // Its leader taken for the late answer to this stream's request, the new frame's payload
    // and trailer that find no buffer count it failed.
    {.name = "16-bit ids: a new frame whose leader may answer an old request, no buffer free",
     .script = "F1 P2.1-4 T2 R start F1 F2 queue F3",
     .resends = "2:0-0",
     .delivered = "1:ok 2:ok 3:ok",
     .buffers = 2,
     .requeue = false,
     .underruns = 1,
     .failed = 1},
    // The consumer judges the frame of block 3 it took before the start only after the new
    // frame under that id found no buffer (counted): the new frame's rest still stays out.
    {.name = "a new frame that found no buffer stays out when its id is judged later",
     .script = "F1 F2 F3 start F1 F2 L3 P3.1 queue P3.2-4 T3 R",
     .resends = "",
     .delivered = "1:ok 2:ok 3:ok",
     .buffers = 3,
     .requeue = false,
     .underruns = 3},
    // The rest of a block that found no buffer comes after the next start: it continues a block
    // begun before that start, and never completes with the packets a resend brings now.
    {.name = "the rest of an underrun block delayed across the next start takes no new leader",
     .script = "F1 F2 start L1 P1.1 note queue P1.2-4 T1 restart R t201 deliver",
     .resends = "",
     .delivered = "1:ok 2:ok",
     .buffers = 2,
     .requeue = false,
     .underruns = 1},
    // A one-packet reorder across two new frames: frame 1 counted once, frame 2 as an underrun.
    {.name = "a reordered packet of a frame counted lost counts it no second time",
     .script = "F1 F2 start L1 P1.1-3 L2 P1.4 T1 P2.1-4 T2 queue F3",
     .resends = "",
     .delivered = "1:ok 2:ok 3:ok",
     .buffers = 2,
     .requeue = false,
     .underruns = 2},
    // Two new frames interleaved with no buffer free: both are lost and both are counted.
    {.name = "two interleaved new frames with no buffer free are both counted",
     .script = "F1 F2 start L1 L2 P1.1 P2.1 P1.2 P2.2 P1.3 P2.3 P1.4 P2.4 T1 T2 queue F3",
     .resends = "",
     .delivered = "1:ok 2:ok 3:ok",
     .buffers = 2,
     .requeue = false,
     .underruns = 2},
    // A straggler of old block 3 between: frame 1, counted lost, keeps its rest out of the
    // buffers queued meanwhile (never counted and delivered too).
    {.name = "a straggler between keeps the rest of a frame counted lost out",
     .script = "F1 F2 F3 start L1 P1.1 P3.3 queue P1.2-4 T1 R F2",
     .resends = "",
     .delivered = "1:ok 2:ok 3:ok 2:ok",
     .buffers = 3,
     .requeue = false,
     .underruns = 1},
    // Frame 1 of the second acquisition came whole (lost, counted); the third acquisition's
    // frame 1 that lost its leader finds a buffer free and is asked for as any such frame.
    {.name = "a frame counted lost whole leaves its id to the next acquisition's frame",
     .script = "F1 F2 start F1 start queue P1.1-4 T1 R",
     .resends = "1:0-0",
     .delivered = "1:ok 2:ok 1:ok",
     .buffers = 2,
     .requeue = false,
     .underruns = 1},
    // Duplicated leader and payload of old frame 1 after the start (counted, as such a pair is
    // in a buffer); the new frame 1 that finds a buffer queued later is still delivered.
    {.name = "a duplicated pair of an old frame with no buffer free leaves the new frame in",
     .script = "F1 F2 note L1 P1.1 restart queue F1",
     .resends = "",
     .delivered = "1:ok 2:ok 1:ok",
     .buffers = 2,
     .requeue = false,
     .underruns = 1},
    // A leader and payload of block 1 far behind the window, no start carried: a frame of a
    // camera that began its ids again by itself, lost for want of a buffer and counted.
    {.name = "a leader and payload far behind the window with no buffer free are a lost frame",
     .script = "F100 F101 L1 P1.1",
     .resends = "",
     .delivered = "100:ok 101:ok",
     .buffers = 2,
     .requeue = false,
     .underruns = 1},
    // A camera that begins its ids again by itself (a hardware trigger, a restart after a
    // fault), no start carried: each new frame under a finished id shows itself and is
    // followed, asked for what it lacks like any frame.
    {.name = "a camera that begins its ids again by itself every few frames is followed",
     .script = "F1 F2 F3 restart F1 F2 F3 restart F1 F2 F3",
     .resends = "",
     .delivered = "1:ok 2:ok 3:ok 1:ok 2:ok 3:ok 1:ok 2:ok 3:ok"},
    {.name = "a frame under an id begun again by the camera itself whose leader is lost",
     .script = "F1 F2 F3 restart F1 P2.1-4 T2 R F3",
     .resends = "2:0-0",
     .delivered = "1:ok 2:ok 3:ok 1:ok 2:ok 3:ok"},
    // The window follows the frames under ids begun again: the trailer lost is asked for when
    // the next frame comes, not given up after the retention.
    {.name = "a frame under an id begun again by the camera itself whose trailer is lost",
     .script = "F1 F2 F3 F4 restart F1 L2 P2.1-4 F3 R F4",
     .resends = "2:5-*",
     .delivered = "1:ok 2:ok 3:ok 4:ok 1:ok 2:ok 3:ok 4:ok",
     .buffers = 4},
    {.name = "a frame under an id begun again by the camera itself with no buffer free is counted",
     .script = "F1 F2 restart F1 queue F2",
     .resends = "",
     .delivered = "1:ok 2:ok 2:ok",
     .buffers = 2,
     .requeue = false,
     .underruns = 1},
    // A start with no stop before it cuts nothing: the frame in progress goes on, and one that
    // lost its leader after it is asked for it as after any start.
    {.name = "a start with no stop before it cuts no frame in progress",
     .script = "F1 L2 P2.1 carry P2.2-4 T2 F3",
     .resends = "",
     .delivered = "1:ok 2:ok 3:ok"},
    {.name = "the leader of the first frame after a start with no stop before it lost",
     .script = "carry P1.1-4 T1 R F2",
     .resends = "1:0-0",
     .delivered = "1:ok 2:ok"},
    // What the stream asks for after a start: only what a frame it will deliver lacks. A block
    // begun before the start is its user's to drop: its gap is asked for no more.
    {.name = "a block begun before a start is asked for nothing after it",
     .script = "F1 L2 P2.1 P2.3 start t41 timeout F1 t201 deliver",
     .resends = "2:2-2",
     .delivered = "1:ok 2:inc 1:ok"},
    // A frame whose leader found no buffer before a start (its ids run on): its rest after the
    // start continues it, shows nothing and is asked for nothing; the frame after it leaves.
    {.name = "the rest of a frame that found no buffer before a start is asked for nothing",
     .script = "F1 F2 L3 P3.1 note queue P3.2-4 T3 F4 t201 deliver",
     .resends = "",
     .delivered = "1:ok 2:ok 4:ok",
     .buffers = 2,
     .requeue = false,
     .underruns = 1},
    // A straggler of old block 3 between the new frame 1's leader and payload: the frame,
    // lost for want of a buffer, is still counted.
    {.name = "a straggler between leader and payload leaves a lost frame counted",
     .script = "F1 F2 F3 start L1 P3.3 P1.1 queue F2 t201 deliver",
     .resends = "",
     .delivered = "1:ok 2:ok 3:ok 2:ok",
     .buffers = 3,
     .requeue = false,
     .underruns = 1},
    // A stream made anew between acquisitions keeps its record of the blocks it finished: the
    // rest of a frame begun before the start (held up on the way, or dropped unplaced while the
    // stream had no resources) is asked for nothing and leaves nothing; the frame after it does.
    {.name = "the rest of a flushed block after the stream is made anew and a start",
     .script = "F1 L2 P2.1 anew note P2.2-4 T2 R F3 t201 deliver",
     .resends = "",
     .delivered = "1:ok 2:flush 0:flush 0:flush 3:ok"},
    {.name = "the rest of a block whose packets were dropped while the stream was made anew",
     .script = "F1 anew D2.1-2 note P2.3-4 T2 R F3 t201 deliver",
     .resends = "",
     .delivered = "1:ok 0:flush 0:flush 0:flush 3:ok"},
    {.name = "a late answer for a flushed block after the stream is made anew and a start",
     .script = "F1 L2 P2.1 P2.3-4 T2 anew note R F3 t201 deliver",
     .resends = "2:2-2",
     .delivered = "1:ok 2:flush 0:flush 0:flush 3:ok"},
    // A stalled block's tail asked for twice, completed by the camera's own rest: the first answer
    // comes after the block left, in a buffer the flush of the stream made anew takes; the
    // second comes after the start and is still one of those due, no frame sent anew.
    {.name = "the second answer to a tail request after a flush that took the first and a start",
     .script = "L1 P1.1 P1.2 t41 timeout t41 timeout P1.3-4 T1 R1 anew note R1 F2 t201 deliver",
     .resends = "1:3-* 1:3-*",
     .delivered = "1:ok 0:flush 0:flush 0:flush 2:ok",
     .delivered16 = "1:ok 1:flush 0:flush 0:flush 2:ok"},
    // The record of finished blocks holds each block once: stragglers of one block, however
    // many, crowd no other out, and a straggler of that other starts no frame.
    {.name = "stragglers of one finished block crowd no other out of the record",
     .script = kStragglers.c_str(),
     .resends = "",
     .delivered = "1:ok 2:ok"},
    // What the stream notes of each block for its user's judge: a block begun before a start
    // keeps the count before it, however its rest comes; the frames after it have the new one,
    // also behind a late packet of the acquisition before that seats the window.
    {.name = "a block in progress at a start keeps the count before it",
     .script = "F1 L2 P2.1 P2.2 note P2.3 P2.4 T2 F3 F4",
     .resends = "",
     .delivered = "1:ok 2:inc 3:ok 4:ok",
     .buffers = 4,
     .notes = "1:0 2:0 3:1 4:1"},
    {.name = "a late packet of a finished block first after a start, ids run on",
     .script = "F1 F2 F3 F4 note P2.2 F5 F6",
     .resends = "",
     .delivered = "1:ok 2:ok 3:ok 4:ok 5:ok 6:ok",
     .buffers = 4,
     .notes = "1:0 2:0 3:0 4:0 5:1 6:1"},
    // Every frame lost is counted once, and an underrun only where no buffer was queued: a late
    // duplicate of a finished block's packet, kept unshown, must not take the buffer the next
    // frame needs (here the only one, or the only one the consumer left queued).
    {.name = "a late duplicate packet of a finished block leaves the only buffer to the next frame",
     .script = "F1 t0 P1.2 F2 t0 F3",
     .resends = "",
     .delivered = "1:ok 2:ok 3:ok",
     .buffers = 1},
    {.name = "a late duplicate packet leaves the one buffer the consumer keeps queued",
     .script = "F1 F2 P1.2 F3",
     .resends = "",
     .delivered = "1:ok 2:ok 3:ok",
     .buffers = 3,
     .requeue = false},
    // A complete frame is a frame the camera sent: the late answer to a request the stream made
    // before a start belongs to the block it asked for, never to the new frame under that id
    // (64-bit ids flag it resent, and the new frame was asked for nothing). Placed into the new
    // frame, it delivers a frame with another frame's bytes as complete. With 16-bit ids the
    // answer looks like the new frame's own packet: two copies that differ leave the packet
    // missing, and the answer to the request the new frame makes for it completes it, in either
    // order; the old frame never gets its answer (its user drops it as begun before the start).
    {.name = "the late answer to a request made before a start stays out of the new frame",
     .script = "F1 L2 P2.1 P2.3 P2.4 T2 start F1 L2 P2.1 was R now P2.2-4 T2 R",
     .resends = "2:2-2",
     .delivered = "1:ok 2:inc 1:ok 2:ok",
     .buffers = 4,
     .resends16 = "2:2-2 2:2-2"},
    {.name = "the late answer to a request made before a start after the new frame's own packet",
     .script = "F1 L2 P2.1 P2.3 P2.4 T2 start F1 L2 P2.1 P2.2 was R1 now P2.3-4 T2 R",
     .resends = "2:2-2",
     .delivered = "1:ok 2:inc 1:ok 2:ok",
     .buffers = 4,
     .resends16 = "2:2-2 2:2-2"},
    {.name = "the late answer to a request made before a start comes before the new frame",
     .script = "F1 L2 P2.1 P2.3 P2.4 T2 start F1 was R now F2 F3 R",
     .resends = "2:2-2",
     .delivered = "1:ok 2:ok 1:ok 2:ok 3:ok",
     .buffers = 4,
     .resends16 = "2:2-2 2:1-1 2:2-2",
     .batchedResends16 = "2:2-2 2:2-2",
     .delivered16 = "1:ok 2:inc 1:ok 2:ok 3:ok"},
    // The same where the camera began its ids again by itself: the stream's record of what it
    // asked for is the same, with or without a start.
    {.name = "the late answer to a request made before the camera began its ids again",
     .script = "F1 L2 P2.1 P2.3 P2.4 T2 restart F1 L2 P2.1 was R now P2.2-4 T2 R",
     .resends = "2:2-2",
     .delivered = "1:ok 2:inc 1:ok 2:ok",
     .buffers = 4,
     .resends16 = "2:2-2 2:2-2"},
    // A copy of the frame before under a reused id (held up on the way, or duplicated) beside
    // the new frame's own copy of that packet: complete means every byte of one frame, so two
    // copies that differ leave the packet missing, asked for, whichever came first.
    {.name = "a late copy of the frame before inside a new frame under its id",
     .script = "F1 F2 restart L1 P1.1 was P1.2 now P1.2-4 T1 R F2",
     .resends = "1:2-2",
     .delivered = "1:ok 2:ok 1:ok 2:ok"},
    {.name = "a late copy of the frame before ahead of a new frame under its id",
     .script = "F1 F2 P1.2 restart F1 t1 timeout t1 timeout R F2",
     .resends = "1:2-2",
     .delivered = "1:ok 2:ok 1:ok 2:ok",
     .holdoff = 1},
    // The tail of block 1 asked for: the camera's own trailer came, and the answer's (flagged
    // resent with 64-bit ids) after the block left. No trailer of that id is due any more: a new
    // frame under it that lost its leader and first packets shows itself by its trailer.
    {.name = "a reused id whose tail request brought its trailer after the block left",
     .script = "L1 P1.1 P1.2 t41 timeout P1.3 T1 R F2 restart P1.3-4 T1 R F2",
     .resends = "1:3-* 1:0-2",
     .delivered = "1:ok 2:ok 1:ok 2:ok"},
    // The camera's own copies after the answers found no buffer free: its trailer used up the
    // one due all the same.
    {.name = "a reused id whose tail was answered while its own trailer found no buffer",
     .script = "F1 L2 P2.1 P2.2 t41 timeout R P2.3-4 T2 queue restart F1 P2.3-4 T2 R queue F3",
     .resends = "2:3-* 2:0-2",
     .delivered = "1:ok 2:ok 1:ok 2:ok 3:ok",
     .buffers = 2,
     .requeue = false},
    // Another receiver asks for block 1 whole: its flagged copy of the trailer is none of those
    // this stream's request may bring, and the camera's own copies after the answers start no
    // frame.
    {.name = "64-bit ids: another receiver's answer between a stalled block's answers and its own",
     .script = "L1 P1.1 P1.2 t41 timeout R W1 P1.3-4 T1 F2",
     .resends = "1:3-*",
     .delivered = "1:ok 2:ok"},
    // A late leader of block 1, ended before the start before, is let go: it begins nothing, so
    // the next acquisition's frame under that id that lost its leader shows itself by its
    // payload and trailer, as after any start.
    {.name = "a late leader of a block that ended before the start before leaves its id free",
     .script = "F1 F2 note L1 F3 t201 deliver start P1.1-4 T1 R F2",
     .resends = "1:0-0",
     .delivered = "1:ok 2:ok 3:ok 1:ok 2:ok",
     .buffers = 4},
    // The late copy is the short last packet of a smaller frame before: taken out again, it
    // leaves the new frame's packet whole, and the frame complete.
    {.name = "a short late copy of a smaller frame before inside a new frame under its id",
     .script = "F1 F2 restart L1 P1.1 was S1.2 now P1.2-4 T1 R F2",
     .resends = "1:2-2",
     .delivered = "1:ok 2:ok 1:ok 2:ok"},
};

// Every case in both id forms, packet by packet and in receive batches; the cases about the
// 16-bit wrap exist in the 16-bit form only, those about the resend flag in the 64-bit form only.
std::vector<std::tuple<Case, bool, bool>> Variants() {
    std::vector<std::tuple<Case, bool, bool>> all;
    for (const Case& c : kCases)
        for (bool ei : {false, true}) {
            if (std::string(c.name).starts_with(ei ? "16-bit" : "64-bit")) continue;
            for (bool batched : {false, true})
                all.emplace_back(c, ei, batched);
        }
    return all;
}

class VedevovCases : public ::testing::TestWithParam<std::tuple<Case, bool, bool>> {};

TEST_P(VedevovCases, ResendsAndDeliveries) {
    const auto& [c, ei, batched] = GetParam();
    InTestCamera cam(ei, kPayload, kPerPacket);
    Script s(c, cam, batched ? 64 : 0);
    s.Run();
    const char* resends = batched && c.batchedResends ? c.batchedResends : c.resends;
    if (!ei && c.resends16)
        resends = batched && c.batchedResends16 ? c.batchedResends16 : c.resends16;
    EXPECT_EQ(s.Resends(), resends);
    EXPECT_EQ(s.Delivered(), !ei && c.delivered16 ? c.delivered16 : c.delivered);
    if (c.notes) {
        EXPECT_EQ(s.Notes(), c.notes);
    }
    EXPECT_EQ(s.rx().Counter(GvspStreamGetCounterBufferUnderruns), c.underruns);
    EXPECT_EQ(s.rx().Counter(GvspStreamGetCounterPacketsFailed), c.packetsFailed);
    // An incomplete delivery, a block lost whole: never counted as an underrun.
    const uint32_t incomplete = static_cast<uint32_t>(
        std::count_if(s.DeliveredList().begin(), s.DeliveredList().end(),
                      [](const std::string& d) { return d.ends_with(":inc"); }));
    EXPECT_EQ(s.rx().Counter(GvspStreamGetCounterBufferFailed), incomplete + c.failed);
}

INSTANTIATE_TEST_SUITE_P(Table, VedevovCases, ::testing::ValuesIn(Variants()),
                         [](const auto& info) {
                             std::string n = std::get<0>(info.param).name;
                             for (char& ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n + (std::get<1>(info.param) ? "_ext" : "_16bit") +
                                    (std::get<2>(info.param) ? "_batched" : "");
                         });

}  // namespace
