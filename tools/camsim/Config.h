// Every setting and fault knob of the simulated camera, with its default.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace camsim {

// Drops the given packets of one block: leader is packet 0, the trailer can be named "t".
struct DropRule {
    uint64_t block = 0;
    uint32_t first = 0;
    uint32_t last = 0;
    bool trailer = false;  // the trailer too, whatever its id ("t": first > last, trailer alone)
    bool always = false;   // also every resend of these packets
};

struct Config {
    // Where and who
    std::string address;  // IPv4 address to serve on; empty: every interface
    uint16_t gvcpPort = 3956;
    std::string vendor = "Norvex";
    std::string model = "vireo-3d-640";
    std::string deviceVersion = "camsim 1.0";
    std::string manufacturerInfo = "simulated time-of-flight camera";
    std::string serial = "CS000001";
    std::string userName;
    std::string mac;  // empty: the interface's own, else a fixed local one

    // Image and lens
    uint32_t width = 640;
    uint32_t height = 480;        // rows per half-image; frames have twice as many
    std::optional<float> cx, cy;  // default: the image centre
    float fx = 610.0f, fy = 610.0f;
    double frameRate = 30.0;     // 0: as fast as the link allows
    double linkMbps = 1000.0;    // pacing of the stream, like a Gigabit link
    uint32_t packetSize = 1500;  // initial SCPS packet size

    // Protocol variants
    bool extendedIdsOnly = false;  // no legacy 16-bit block ids: the host must use 64-bit ones
    bool noConcatenation = false;
    bool noWriteMem = false;
    uint64_t firstBlockId = 1;
    uint32_t heartbeatTimeoutMs = 3000;
    bool xmlZip = false;
    bool xmlZipBadCrc = false;    // zipped, with a CRC-32 that does not match the description
    std::string urlQuery;         // appended to the first URL ("?SchemaVersion=1.1.0")
    uint32_t historyFrames = 16;  // frames kept for resends
    uint32_t sfncMajor = 2;       // DeviceSFNCVersionMajor: 2 selects the newer sequencer rules

    // Clock and block ids across acquisitions (a camera keeps both running by default)
    bool clockResetAtStart = false;  // the timestamp clock starts again at 0 at AcquisitionStart
    int64_t clockStepAtStartMs = 0;  // the clock moves by this much at AcquisitionStart (< 0: back)
    uint64_t clockStartMs = 0;       // the clock's reading when the camera starts
    bool zeroTimestamps = false;     // leaders carry timestamp 0
    bool restartIdsAtStart = false;  // block ids start again at 1 at AcquisitionStart
    // Leaders carry the clock's reading at AcquisitionStart plus whole frame periods, not the
    // clock's reading when each frame begins
    bool fixedFrameTiming = false;
    uint32_t clockTickMs = 0;           // the clock counts in steps of this many ms (0: 1 ns)
    uint32_t framesPerAcquisition = 0;  // the acquisition ends by itself after so many frames

    // Clock and block ids within an acquisition, and what the camera says of its clock
    uint32_t clockStepFrame = 0;  // the clock moves by clockStepMs as this frame (from 1) begins
    int64_t clockStepMs = 0;
    uint32_t clockBits = 64;  // the clock counts modulo 2^bits (32: wraps every 4.3 s)
    // Leaders carry 1 ms plus whole frame periods from the acquisition's start (frame k, from 0:
    // 1 ms + k periods), while the latched clock runs on
    bool leadersFromStart = false;
    bool leadersInMicroseconds = false;   // leaders count microseconds; the latch nanoseconds
    uint32_t leaderTickMs = 0;            // leaders alone count in steps of this many ms
    int64_t latchOffsetMs = 0;            // the latched clock reads this much ahead of the leaders'
    uint32_t tickFrequency = 1000000000;  // what the tick frequency register says
    uint32_t restartIdsEvery = 0;  // block ids start again at 1 after so many frames, no start
    // The description's AcquisitionStop writes 2 to the AcquisitionStart register, and the camera
    // stops on that value
    bool stopAsStartValue = false;

    // Stream faults
    std::vector<DropRule> drops;
    double loss = 0.0;  // probability of losing a packet
    bool lossOnResends = false;
    bool lossSparesTail = false;  // random loss never hits the last payload packet or the trailer
    uint64_t seed = 1;
    uint32_t reorderWindow = 0;  // shuffle within windows of this many packets
    double duplicate = 0.0;      // probability of sending a packet twice
    uint32_t streamDelayMs = 0;
    bool ignoreResend = false;

    // Control channel faults
    double ackDrop = 0.0;       // probability of dropping an acknowledge
    uint32_t ackDropEvery = 0;  // drop every n-th acknowledge
    uint32_t ackDelayMs = 0;
    bool ackDuplicate = false;
    bool ackDropStart = false;  // lose each AcquisitionStart's first acknowledge (see README)
    uint32_t discoveryDelayMs = 0;

    // Cable and presence (milliseconds from start; negative: never)
    int64_t pullCableAtMs = -1;
    int64_t pullCableForMs = 0;  // 0: until "plug" on the control input
    int64_t vanishAtMs = -1;

    // Events
    bool frameEvents = false;   // an event after every frame (FrameEnd notification on)
    uint32_t eventEveryMs = 0;  // a periodic test event

    bool verbose = false;
    std::string
        sendLog;  // appends "BLOCK_ID NS" per frame sent: CLOCK_MONOTONIC of its last packet
    // Appends "ACQUISITION BLOCK_ID TIMESTAMP sent|cut FIRST_FROM FIRST_TO LAST_TO" per frame
    // begun, once its packets are on the wire: the number of AcquisitionStart commands before it,
    // whether it was sent whole or cut by a stop, and CLOCK_MONOTONIC nanoseconds just before and
    // just after the system call that sent its first packet and just after the one that sent its
    // last (0 0 0: none sent).
    std::string frameLog;
    // Appends "NS ACQUISITION BLOCK_ID FIRST LAST" per packet resend request received:
    // CLOCK_MONOTONIC nanoseconds, and the number of AcquisitionStart commands carried out before.
    std::string resendLog;
    // Appends "NS ADDRESS COUNT" per READMEM received: CLOCK_MONOTONIC nanoseconds, the first
    // address and the bytes asked for.
    std::string readLog;
};

// Parses the command line. Returns nullopt after printing help (exit 0) or an error (the
// message in `error`, exit 2).
std::optional<Config> ParseCommandLine(int argc, char** argv, std::string& error, bool& helpShown);

// "5:10", "5:10-20", "5:t", "5:0-t", each optionally followed by "*".
std::optional<DropRule> ParseDropRule(const std::string& text);

// "N:MS" of --clock-step-at-frame: the frame (from 1) and the step in milliseconds ("30:-1000").
std::optional<std::pair<uint32_t, int64_t>> ParseClockStep(const std::string& text);

}  // namespace camsim
