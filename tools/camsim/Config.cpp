/*
 * Turns the simulated camera's command line into a Config and reads the two compact notations,
 * BLOCK:FIRST-LAST and N:MS, that some of its options take. Most options are bound straight to
 * Config fields, while drop rules, the clock step and the principal point pass through local
 * variables and are converted or merged after parsing. The range checks come next, and the first
 * one that fails ends the work with a message. The two small parsers report failure only by an
 * empty result, and the caller words the error. An empty result from ParseCommandLine means either
 * a failure or that help was printed, which helpShown tells apart.
 */
#include "Config.h"

#include <boost/program_options.hpp>

#include <iostream>
#include <sstream>

namespace po = boost::program_options;

namespace camsim {

// Numbers are read with base 0, so a 0x prefix means hexadecimal and a leading 0 octal.
// "0x10:3-5*" gives block 16, packets 3 to 5, resends included. "5:3" gives packet 3 alone, and
// "5:3-t" everything from packet 3 through the trailer.
std::optional<DropRule> ParseDropRule(const std::string& textIn) {
    std::string text = textIn;
    DropRule r;
    // The star goes first, because the checks below insist that every remaining character belongs
    // to a number. A lone "*" leaves an empty text, which then fails for want of a colon.
    if (!text.empty() && text.back() == '*') {
        r.always = true;
        text.pop_back();
    }
    auto colon = text.find(':');
    // Both sides of the colon need at least one character, so ":3" and "5:" are refused, and so is
    // "5:*", whose star is already gone.
    if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size()) return std::nullopt;
    try {
        size_t used = 0;
        r.block = std::stoull(text.substr(0, colon), &used, 0);
        // stoull stops at the first character it cannot use and reports no error, so the count of
        // used characters has to reach the colon. "5x:3" uses one character where the colon stands
        // at 2, and is refused.
        if (used != colon) return std::nullopt;
        std::string packets = text.substr(colon + 1);
        auto dash = packets.find('-');
        // Without a dash, substr gets npos as its length and returns the whole text. The second
        // bound then copies the first, which makes a single packet a range of one.
        std::string a = packets.substr(0, dash);
        std::string b = dash == std::string::npos ? a : packets.substr(dash + 1);
        if (a == "t") {
            // "t" and "t-t" both mean the trailer alone. A range that starts at the trailer and
            // goes on to a number, such as "t-5", is refused.
            if (b != "t") return std::nullopt;
            r.trailer = true;
            r.first = 1;  // an empty range: the trailer alone
            r.last = 0;
            return r;
        }
        r.first = uint32_t(std::stoul(a, &used, 0));
        if (used != a.size()) return std::nullopt;
        if (b == "t") {
            r.trailer = true;
            // The number of packets in a block is not known here, so the open end becomes the
            // largest 32-bit number.
            r.last = 0xFFFFFFFFu;
        } else {
            r.last = uint32_t(std::stoul(b, &used, 0));
            // "5-3" is refused rather than swapped. A result with first above last therefore
            // occurs only for the trailer alone.
            if (used != b.size() || r.last < r.first) return std::nullopt;
        }
    } catch (const std::exception&) {
        // stoul and stoull throw when there are no digits or the number does not fit their type.
        // "5:-3" ends here too, because the text before its dash is empty.
        return std::nullopt;
    }
    return r;
}

// Reads N:MS, so "3:-250" gives frame 3 and a step of -250 ms. Both numbers are decimal, which
// makes "010" ten here, whereas a drop rule would read it as eight.
std::optional<std::pair<uint32_t, int64_t>> ParseClockStep(const std::string& text) {
    const auto colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size()) return std::nullopt;
    try {
        size_t used = 0;
        const unsigned long frame = std::stoul(text.substr(0, colon), &used, 10);
        // Frames count from 1, so 0 is refused. The upper bound matters where unsigned long has 64
        // bits: 5000000000 would pass stoul there and lose its upper bits in the cast to uint32_t
        // below. Where it has 32 bits, stoul throws instead.
        if (used != colon || frame == 0 || frame > 0xFFFFFFFFul) return std::nullopt;
        const std::string ms = text.substr(colon + 1);
        const long long step = std::stoll(ms, &used, 10);
        // The same check as for the frame: "3:20ms" would otherwise pass as 20 with its unit
        // silently dropped.
        if (used != ms.size()) return std::nullopt;
        return std::pair<uint32_t, int64_t>{uint32_t(frame), step};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The error text is written only on failure. After help it keeps what the caller passed in, so
// helpShown has to be looked at before the text is used.
std::optional<Config> ParseCommandLine(int argc, char** argv, std::string& error, bool& helpShown) {
    Config c;
    helpShown = false;
    // Drop rules and the clock step arrive as plain text and are parsed later, so that an error
    // message can quote them as typed.
    std::vector<std::string> drops;
    std::string clockStep;
    // A negative value stands for "not given", since 0 is a valid coordinate.
    float cx = -1, cy = -1;
    // Passing a field as its own default_value keeps the defaults in Config and shows them in the
    // help text. Options without a default leave their field untouched when they are absent. A
    // bool_switch brings its own default of false and writes it even when the switch is not given,
    // so a flag that Config started as true would be reset. The options hold addresses into c and
    // the locals above, which have to stay in place until notify has run.
    po::options_description d("camsim: a simulated GigE Vision time-of-flight camera.\nOptions");
    // clang-format off
    d.add_options()
        ("help,h", "show this help")
        ("address", po::value(&c.address), "IPv4 address to serve on (default: every interface)")
        ("gvcp-port", po::value(&c.gvcpPort)->default_value(c.gvcpPort), "UDP port of the control channel")
        ("vendor", po::value(&c.vendor)->default_value(c.vendor), "manufacturer name")
        ("model", po::value(&c.model)->default_value(c.model), "model name")
        ("serial", po::value(&c.serial)->default_value(c.serial), "serial number (at most 15 characters)")
        ("user-name", po::value(&c.userName), "user-defined name (at most 15 characters)")
        ("mac", po::value(&c.mac), "MAC address aa:bb:cc:dd:ee:ff (default: the interface's)")
        ("width", po::value(&c.width)->default_value(c.width), "image width in pixels")
        ("height", po::value(&c.height)->default_value(c.height), "rows per half-image (frames have twice as many)")
        ("cx", po::value(&cx), "principal point, column (default: width / 2)")
        ("cy", po::value(&cy), "principal point, row (default: height / 2)")
        ("fx", po::value(&c.fx)->default_value(c.fx), "focal length in pixels, horizontal")
        ("fy", po::value(&c.fy)->default_value(c.fy), "focal length in pixels, vertical")
        ("frame-rate", po::value(&c.frameRate)->default_value(c.frameRate), "frames per second; 0: as fast as the link allows")
        ("link-mbps", po::value(&c.linkMbps)->default_value(c.linkMbps), "stream pacing in Mbit/s; 0: no pacing")
        ("packet-size", po::value(&c.packetSize)->default_value(c.packetSize), "initial stream packet size (SCPS)")
        ("extended-ids-only", po::bool_switch(&c.extendedIdsOnly), "support only 64-bit block ids")
        ("no-concatenation", po::bool_switch(&c.noConcatenation), "refuse several registers per command")
        ("no-writemem", po::bool_switch(&c.noWriteMem), "do not offer WRITEMEM")
        ("first-block-id", po::value(&c.firstBlockId)->default_value(c.firstBlockId), "block id of the first frame")
        ("heartbeat-timeout", po::value(&c.heartbeatTimeoutMs)->default_value(c.heartbeatTimeoutMs), "initial heartbeat timeout in ms")
        ("xml-zip", po::bool_switch(&c.xmlZip), "serve the device description zipped")
        ("xml-zip-bad-crc", po::bool_switch(&c.xmlZipBadCrc), "serve the device description zipped, with a wrong CRC-32")
        ("url-query", po::value(&c.urlQuery), "text appended to the first URL, e.g. ?SchemaVersion=1.1.0")
        ("sfnc-major", po::value(&c.sfncMajor)->default_value(c.sfncMajor), "DeviceSFNCVersionMajor")
        ("history", po::value(&c.historyFrames)->default_value(c.historyFrames), "frames kept for packet resends")
        ("clock-reset-at-start", po::bool_switch(&c.clockResetAtStart), "the timestamp clock starts again at 0 at every AcquisitionStart")
        ("clock-step-at-start", po::value(&c.clockStepAtStartMs)->default_value(c.clockStepAtStartMs), "the timestamp clock moves by MS at every AcquisitionStart (negative: back; never below 0)")
        ("clock-start", po::value(&c.clockStartMs)->default_value(c.clockStartMs), "the timestamp clock reads MS when the camera starts")
        ("zero-timestamps", po::bool_switch(&c.zeroTimestamps), "leaders carry timestamp 0")
        ("restart-ids-at-start", po::bool_switch(&c.restartIdsAtStart), "block ids start again at 1 at every AcquisitionStart")
        ("fixed-frame-timing", po::bool_switch(&c.fixedFrameTiming), "leaders carry the clock at AcquisitionStart plus whole frame periods")
        ("clock-tick-ms", po::value(&c.clockTickMs)->default_value(c.clockTickMs), "the timestamp clock counts in steps of MS (0: 1 ns)")
        ("frames-per-acquisition", po::value(&c.framesPerAcquisition)->default_value(c.framesPerAcquisition), "the acquisition ends by itself after N frames (0: runs until stopped)")
        ("clock-step-at-frame", po::value(&clockStep), "the clock moves by MS as frame N (from 1) of every acquisition begins: N:MS (negative: back; never below 0)")
        ("clock-bits", po::value(&c.clockBits)->default_value(c.clockBits), "the clock counts modulo 2^BITS (32: a nanosecond counter that wraps every 4.3 s)")
        ("leaders-from-start", po::bool_switch(&c.leadersFromStart), "leaders carry 1 ms plus whole frame periods from the acquisition's start; the latched clock runs on")
        ("leaders-in-us", po::bool_switch(&c.leadersInMicroseconds), "leaders carry the clock in microseconds; the latch and the tick frequency say nanoseconds")
        ("leader-tick-ms", po::value(&c.leaderTickMs)->default_value(c.leaderTickMs), "leaders alone carry the clock in steps of MS (the latch stays exact)")
        ("latch-offset", po::value(&c.latchOffsetMs)->default_value(c.latchOffsetMs), "the latched clock reads MS ahead of the one leaders carry (negative: behind)")
        ("tick-frequency", po::value(&c.tickFrequency)->default_value(c.tickFrequency), "what the tick frequency register says, in Hz (the clock counts nanoseconds whatever it says)")
        ("restart-ids-every", po::value(&c.restartIdsEvery)->default_value(c.restartIdsEvery), "block ids start again at 1 after every N frames, without a start (0: never)")
        ("stop-as-start-value", po::bool_switch(&c.stopAsStartValue), "the description's AcquisitionStop writes 2 to the AcquisitionStart register, and the camera stops on that value")
        ("drop", po::value(&drops)->composing(), "drop packets BLOCK:FIRST[-LAST][*] (t = trailer; * = also their resends); repeatable")
        ("loss", po::value(&c.loss)->default_value(c.loss), "probability of losing a stream packet")
        ("loss-resends", po::bool_switch(&c.lossOnResends), "random loss also hits resent packets")
        ("loss-spares-tail", po::bool_switch(&c.lossSparesTail), "random loss spares the last payload packet and the trailer")
        ("seed", po::value(&c.seed)->default_value(c.seed), "seed of the random faults")
        ("reorder", po::value(&c.reorderWindow)->default_value(c.reorderWindow), "shuffle stream packets within windows of N")
        ("duplicate", po::value(&c.duplicate)->default_value(c.duplicate), "probability of sending a stream packet twice")
        ("stream-delay", po::value(&c.streamDelayMs)->default_value(c.streamDelayMs), "hold every stream packet back by MS")
        ("ignore-resend", po::bool_switch(&c.ignoreResend), "ignore packet resend requests")
        ("ack-drop", po::value(&c.ackDrop)->default_value(c.ackDrop), "probability of dropping a control acknowledge")
        ("ack-drop-start", po::bool_switch(&c.ackDropStart), "lose the first acknowledge of each AcquisitionStart; its repeat is acknowledged, not carried out again")
        ("ack-drop-every", po::value(&c.ackDropEvery)->default_value(c.ackDropEvery), "drop every N-th control acknowledge")
        ("ack-delay", po::value(&c.ackDelayMs)->default_value(c.ackDelayMs), "delay every control acknowledge by MS")
        ("ack-duplicate", po::bool_switch(&c.ackDuplicate), "send every control acknowledge twice")
        ("discovery-delay", po::value(&c.discoveryDelayMs)->default_value(c.discoveryDelayMs), "delay discovery answers by MS")
        ("pull-cable-at", po::value(&c.pullCableAtMs)->default_value(c.pullCableAtMs), "stop answering MS after start (-1: never)")
        ("pull-cable-for", po::value(&c.pullCableForMs)->default_value(c.pullCableForMs), "answer again after MS (0: only on \"plug\")")
        ("vanish-at", po::value(&c.vanishAtMs)->default_value(c.vanishAtMs), "exit MS after start (-1: never)")
        ("frame-events", po::bool_switch(&c.frameEvents), "send a FrameEnd event after every frame")
        ("event-every", po::value(&c.eventEveryMs)->default_value(c.eventEveryMs), "send a test event every MS (0: off)")
        ("send-log", po::value(&c.sendLog), "append a line per frame sent to FILE: block id and CLOCK_MONOTONIC ns of its last packet")
        ("frame-log", po::value(&c.frameLog), "append a line per frame begun to FILE once it is on the wire: acquisition number, block id, timestamp, sent or cut, CLOCK_MONOTONIC ns around the sending of its first packet and after its last")
        ("resend-log", po::value(&c.resendLog), "append a line per resend request received to FILE: CLOCK_MONOTONIC ns, acquisition number, block id, first and last packet")
        ("read-log", po::value(&c.readLog), "append a line per READMEM received to FILE: CLOCK_MONOTONIC ns, address and bytes asked for")
        ("verbose,v", po::bool_switch(&c.verbose), "log every command to stderr");
    // clang-format on
    po::variables_map vm;
    // store parses and collects, and only notify writes to the bound variables, so no field may be
    // read before it. An unknown option, a value of the wrong type or a repeated option that is
    // not composing throws, and the library's text becomes the error.
    try {
        po::store(po::parse_command_line(argc, argv, d), vm);
        po::notify(vm);
    } catch (const std::exception& e) {
        error = e.what();
        return std::nullopt;
    }
    // Help comes after parsing but before the checks below. "--help --width 5" therefore prints
    // the help, while "--help" next to an unknown option has already failed above.
    if (vm.count("help")) {
        // The option list is generated from the descriptions, but the list of control commands is
        // written by hand and has to be changed along with the commands it describes.
        std::cout
            << d
            << "\nControl input (one command per line on stdin):\n"
               "  pull | plug | vanish                  cable out, cable back, exit\n"
               "  event ID | eventdata ID HEX           send one event\n"
               "  burst N [ID]                          send N events at once\n"
               "  malformed short|badkey|oversize|tiny|badcmd\n"
               "  ack-drop-next N                       drop the next N acknowledges\n"
               "  ack-id-ahead-next N                   answer the next N commands with\n"
               "                                        the id after theirs\n"
               "  ack-delay MS                          delay every acknowledge by MS\n"
               "  ignore-resend 0|1 | loss P | drop RULE\n"
               "  resend BLOCK                          send a block again whole, as resent\n";
        helpShown = true;
        return std::nullopt;
    }
    // Rules keep the order of the command line. One bad rule ends the whole start, so a mistyped
    // fault is not silently left out of a run.
    for (const auto& t : drops) {
        auto r = ParseDropRule(t);
        if (!r) {
            error = "bad --drop rule '" + t + "'";
            return std::nullopt;
        }
        c.drops.push_back(*r);
    }
    // An empty text means the option was not given, and both clock step fields then keep the
    // values Config starts with.
    if (!clockStep.empty()) {
        auto step = ParseClockStep(clockStep);
        if (!step) {
            error = "bad --clock-step-at-frame '" + clockStep + "' (N:MS, N from 1)";
            return std::nullopt;
        }
        c.clockStepFrame = step->first;
        c.clockStepMs = step->second;
    }
    // 0 bits would make the clock count modulo 1 and stand at 0 for good. Both ends of the range,
    // 1 and 64, are accepted.
    if (c.clockBits < 1 || c.clockBits > 64) {
        error = "--clock-bits takes 1 to 64";
        return std::nullopt;
    }
    // Only a coordinate of 0 or more replaces the field; otherwise it keeps its initial value.
    if (cx >= 0) c.cx = cx;
    if (cy >= 0) c.cy = cy;
    // The height counts the rows of one half-image, so the limit of 4096 allows frames of 8192
    // rows. The check looks at the final values, whether typed or taken from the defaults.
    if (c.width < 16 || c.width > 4096 || c.height < 8 || c.height > 4096) {
        error = "image size out of range (width 16-4096, height 8-4096)";
        return std::nullopt;
    }
    // The limits leave room for a terminating zero in string registers of 16 and 32 bytes. size()
    // counts bytes, so a letter that takes two bytes in UTF-8 uses up two of the 15.
    if (c.serial.size() > 15 || c.userName.size() > 15 || c.model.size() > 31 ||
        c.vendor.size() > 31) {
        error = "serial and user name take at most 15 characters, vendor and model 31";
        return std::nullopt;
    }
    // Both ends are allowed: 0 turns a fault off and 1 makes it certain. The three options share
    // one message, which does not say which of them was wrong.
    if (c.loss < 0 || c.loss > 1 || c.duplicate < 0 || c.duplicate > 1 || c.ackDrop < 0 ||
        c.ackDrop > 1) {
        error = "probabilities lie between 0 and 1";
        return std::nullopt;
    }
    // Unlike the checks above, a short timeout is raised and not refused: 300 becomes 500 without
    // a message.
    if (c.heartbeatTimeoutMs < 500) c.heartbeatTimeoutMs = 500;
    return c;
}

}  // namespace camsim
