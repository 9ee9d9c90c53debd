// Our GVCP builders and answers read by an independent dissector: the packets are written to a
// capture file and tshark must decode every field as we meant it, with nothing malformed. The
// other way round, acknowledges as a device sends them are read by tshark and by our parsers,
// and both must read the same values.
#include "transport/gvcp/CGvcpListener.h"
#include "transport/base/BigEndian.h"
#include "transport/gvcp/GvcpPackets.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using Bytes = std::vector<uint8_t>;

namespace {

// A capture file of raw IPv4 packets (link type 101) between 10.50.61.1:50000 and
// 10.50.61.2:3956.
class Capture {
public:
    // Puts a 20-byte IPv4 header and an 8-byte UDP header before the payload. Fields not set here
    // stay 0, among them the UDP checksum, which in IPv4 means that none was computed.
    void Add(const Bytes& payload, bool toDevice) {
        Bytes ip(28 + payload.size(), 0);
        // IP version 4 with a header of five 32-bit words, so no options.
        ip[0] = 0x45;
        const uint16_t total = static_cast<uint16_t>(ip.size());
        ip[2] = static_cast<uint8_t>(total >> 8), ip[3] = static_cast<uint8_t>(total);
        // Time to live 64 and protocol 17, UDP.
        ip[8] = 64, ip[9] = 17;
        const uint8_t host[4] = {10, 50, 61, 1}, dev[4] = {10, 50, 61, 2};
        std::memcpy(&ip[12], toDevice ? host : dev, 4);
        std::memcpy(&ip[16], toDevice ? dev : host, 4);
        // The checksum covers the header only and is taken while its own field is still 0, so it
        // has to come after the lengths and addresses. For an 8-byte payload to the device the ten
        // half-words add up to 0x1139C; folding the carry gives 0x139D, and the complement 0xEC62
        // is stored.
        uint32_t sum = 0;
        for (int i = 0; i < 20; i += 2)
            sum += (ip[i] << 8) | ip[i + 1];
        while (sum >> 16)
            sum = (sum & 0xFFFF) + (sum >> 16);
        ip[10] = static_cast<uint8_t>(~sum >> 8), ip[11] = static_cast<uint8_t>(~sum);
        // The device side has to use port 3956, the GVCP port, for tshark to choose the GVCP
        // dissector.
        const uint16_t sport = toDevice ? 50000 : 3956, dport = toDevice ? 3956 : 50000;
        // The UDP length includes its own 8-byte header.
        const uint16_t ulen = static_cast<uint16_t>(8 + payload.size());
        ip[20] = sport >> 8, ip[21] = sport & 0xFF, ip[22] = dport >> 8, ip[23] = dport & 0xFF;
        ip[24] = ulen >> 8, ip[25] = ulen & 0xFF;
        std::memcpy(&ip[28], payload.data(), payload.size());
        packets_.push_back(ip);
    }
    // Numbers are written in the byte order of the host; a pcap reader learns that order from the
    // magic number. The stream closes on return, before tshark opens the file.
    bool Write(const std::string& path) const {
        std::ofstream f(path, std::ios::binary);
        auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
        auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
        // The pcap file header: magic, version 2.4, two unused words, the longest packet kept and
        // the link type.
        u32(0xA1B2C3D4), u16(2), u16(4), u32(0), u32(0), u32(65535), u32(101);
        uint32_t t = 0;
        for (const auto& p : packets_) {
            // Packets get the times 1, 2, 3 and so on in seconds, in the order they were added.
            // Captured and original length are equal, as nothing is cut off.
            u32(++t), u32(0), u32(static_cast<uint32_t>(p.size())),
                u32(static_cast<uint32_t>(p.size()));
            f.write(reinterpret_cast<const char*>(p.data()),
                    static_cast<std::streamsize>(p.size()));
        }
        return f.good();
    }

private:
    std::vector<Bytes> packets_;
};

// Returns what the command prints to standard output. The exit status is dropped, so a command
// that fails shows only in missing or unexpected text.
std::string Shell(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return out;
    std::array<char, 4096> buf;
    size_t n;
    // Read to the end before pclose, which waits for the command: with a full pipe that nobody
    // empties, the command could not finish.
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0)
        out.append(buf.data(), n);
    pclose(p);
    return out;
}

// The builder call can be written as the first argument with its buffer as the second: the bytes
// are copied in the body, after both have been evaluated.
Bytes Built(size_t n, const uint8_t* p) {
    return Bytes(p, p + n);
}

// Writes the capture to a temporary file and runs tshark on it with the given arguments.
std::string Tshark(const Capture& cap, const std::string& arguments) {
    // A writable array, because mkstemp replaces the X characters in place with the name it chose.
    char path[] = "/tmp/rg5-gvcp-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return "mkstemp failed";
    // Only the name is needed from here on; the capture opens the file again by path.
    close(fd);
    // Failures come back as text instead of packet lines, so the line counts checked in the tests
    // do not match. Messages on standard error are discarded.
    std::string out =
        cap.Write(path) ? Shell(std::string("tshark -r ") + path + " " + arguments + " 2>/dev/null")
                        : "the capture could not be written";
    // Shell has waited for tshark by now, so nothing still reads the file.
    unlink(path);
    return out;
}

// Empty parts in the middle are kept, but an empty part after the last separator is not: "a||b"
// gives three parts and "a|b|" gives two. Output that ends in a newline therefore yields one entry
// a line.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::istringstream in(text);
    for (std::string part; std::getline(in, part, separator);)
        parts.push_back(part);
    return parts;
}

// Values as tshark prints them.
std::string Hex(uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*x", digits, value);
    return text;
}
std::string HexBytes(const uint8_t* data, size_t size) {
    std::string text;
    char pair[3];
    for (size_t i = 0; i < size; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", data[i]);
        text += pair;
    }
    return text;
}
std::string Ip(uint32_t hostOrder) {
    const in_addr a{htonl(hostOrder)};
    char text[16];
    return inet_ntop(AF_INET, &a, text, sizeof text);
}
// The length field is taken from the body, so these acknowledges are consistent.
Bytes Ack(uint16_t status, uint16_t answer, uint16_t id, const Bytes& body) {
    Bytes ack(Gvcp::kHeaderSize + body.size());
    EXPECT_TRUE(Gvcp::PutAckHeader(ack, status, answer, static_cast<uint16_t>(body.size()), id));
    std::copy(body.begin(), body.end(), ack.begin() + Gvcp::kHeaderSize);
    return ack;
}

// Shifts out the highest byte first, which gives network order on any host: 0x0A323D02 becomes 0A
// 32 3D 02.
Bytes Words(std::initializer_list<uint32_t> words) {
    Bytes b;
    for (uint32_t w : words) {
        for (int shift = 24; shift >= 0; shift -= 8)
            b.push_back(static_cast<uint8_t>(w >> shift));
    }
    return b;
}

}  // namespace

// Adds nine packets in a fixed order and compares one line of tshark's output with each. The
// expected lines depend on that order and on the order of the requested fields.
TEST(GvcpTshark, TsharkReadsOurPacketsAsMeant) {
    if (access("/usr/bin/tshark", X_OK) != 0) GTEST_SKIP() << "tshark is not installed";
    // Reused for each packet; Built copies the bytes out before the next builder runs.
    uint8_t out[Gvcp::kMaxMessage];
    Capture cap;

    EXPECT_EQ(Gvcp::BuildDiscoveryCommand(out, 1), 8u);
    cap.Add(Built(8, out), true);
    // 8 bytes of header and the 248 bytes of payload it announces. The zeros left around the texts
    // below also end them.
    Bytes ack(256, 0);
    EXPECT_TRUE(Gvcp::PutAckHeader(ack, 0, Gvcp::kDiscoveryAck, 248, 0xFFFF));
    BigEndian::Store32(ack.data() + 8, 0x00020000);
    // Offsets in the payload are counted behind the 8-byte header, so the current address at 0x24
    // lands at byte 44.
    BigEndian::Store32(ack.data() + 8 + 0x24, 0x0A323D02);
    std::memcpy(&ack[8 + 0x68], "vireo-3d-640", 12);
    std::memcpy(&ack[8 + 0xD8], "CS000001", 8);
    cap.Add(ack, false);

    const uint32_t regs[] = {0x0934, 0x0A00};
    cap.Add(Built(Gvcp::BuildReadRegCommand(out, 1, {regs, 2}), out), true);
    const uint32_t values[] = {0x2, 0x6000};
    cap.Add(Built(Gvcp::BuildWriteRegCommand(out, 2, {regs, 2}, {values, 2}), out), true);
    cap.Add(Built(Gvcp::BuildReadMemCommand(out, 3, 0x0200, 512), out), true);
    const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    cap.Add(Built(Gvcp::BuildWriteMemCommand(out, 4, 0x02570000, {data, 8}), out), true);
    cap.Add(Built(Gvcp::BuildPacketResendCommand(out, 5, 0, 0x1234, 5, 9), out), true);
    cap.Add(Built(Gvcp::BuildPacketResendCommandExtended(out, 6, 0, 0x123456789Aull, 7, 11), out),
            true);
    // The listener's answer to an EVENT_CMD with id 9.
    uint8_t event[24] = {0x42, 0x01, 0x00, 0xC0, 0x00, 0x10, 0x00, 0x09};
    size_t answerSize = 0;
    LxImp::CGvcpListener::BuildAnswer(event, sizeof event, LX_OK, out, &answerSize);
    cap.Add(Built(answerSize, out), true);

    // One line a packet, with the columns in the order of the -e options and an empty column where
    // a packet lacks the field. Twelve fields give eleven commas.
    const std::string fields = Tshark(
        cap,
        "-T fields -E separator=, -e gvcp.cmd.command -e gvcp.cmd.req_id -e gvcp.cmd.flags"
        " -e gvcp.ack -e gvcp.bootstrap.modelname -e gvcp.bootstrap.currentip"
        " -e gvcp.cmd.readmem.count -e gvcp.cmd.resend.blockid -e gvcp.cmd.resend.firstpacketid"
        " -e gvcp.cmd.resend.lastpacketid -e gvcp.cmd.resend.extendedblockid -e _ws.malformed");
    // The full decode covers problems that have no column of their own.
    const std::string verbose = Tshark(cap, "-V");
    SCOPED_TRACE(fields);
    EXPECT_EQ(verbose.find("Malformed"), std::string::npos);
    EXPECT_EQ(verbose.find("Expert Info (Error"), std::string::npos);

    const auto lines = Split(fields, '\n');
    // ASSERT, because with another number of lines the comparison by index would pair packets with
    // the wrong expectations.
    ASSERT_EQ(lines.size(), 9u);
    // The two resend requests differ in width: the standard one shows a 16-bit block id and 24-bit
    // packet ids, the extended one 32-bit packet ids and its block id in a separate column,
    // leaving the usual one empty.
    const char* expected[] = {
        "0x0002,0xffff,0x19,,,,,,,,,",                        // discovery, all subnets
        ",0xffff,,0x0003,vireo-3d-640,10.50.61.2,,,,,,",      // discovery answer
        "0x0080,0x0001,0x01,,,,,,,,,",                        // READREG
        "0x0082,0x0002,0x01,,,,,,,,,",                        // WRITEREG
        "0x0084,0x0003,0x01,,,,0x0200,,,,,",                  // READMEM of 512 bytes
        "0x0086,0x0004,0x01,,,,,,,,,",                        // WRITEMEM
        "0x0040,0x0005,0x00,,,,,0x1234,0x000005,0x000009,,",  // PACKETRESEND
        "0x0040,0x0006,0x10,,,,,,0x00000007,0x0000000b,0x000000123456789a,",  // PACKETRESEND,
                                                                              // 64-bit ids
        ",0x0009,,0x00c1,,,,,,,,",  // EVENT_ACK of the listener
    };
    for (size_t i = 0; i < lines.size() && i < std::size(expected); ++i)
        EXPECT_EQ(lines[i], expected[i]) << i;
}

// Each acknowledge follows the command it answers (tshark reads register values only with the
// addresses of the request). Every field our code reads must come out as tshark reads it.
TEST(GvcpTshark, TsharkAndOurParsersReadAcknowledgesAlike) {
    if (access("/usr/bin/tshark", X_OK) != 0) GTEST_SKIP() << "tshark is not installed";
    using Fields = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        const char* what;
        Bytes command;  // empty: none
        Bytes ack;
        LxStatus status;
        // Our reading of the acknowledge: the parser's status and its values as tshark fields.
        std::function<LxStatus(const Bytes&, Fields*)> read;
    };
    uint8_t out[Gvcp::kMaxMessage];
    const uint32_t regs[] = {0x00010000, 0x00020004, 0x0003FFFC};
    const uint32_t values[] = {0x11223344, 0xDEADBEEF};
    // Twelve different bytes, from 0xA0 up to 0xA0 + 77 = 0xED, so a shift by one or more bytes
    // would show.
    Bytes memory(12);
    for (size_t i = 0; i < memory.size(); ++i)
        memory[i] = static_cast<uint8_t>(0xA0 + i * 7);
    // A READMEM acknowledge repeats the address before the data.
    Bytes readMemBody = Words({0x00010000});
    readMemBody.insert(readMemBody.end(), memory.begin(), memory.end());

    Bytes discovery(Gvcp::kDiscoveryPayloadSize, 0);
    // Six words in a row from the start of the payload: version, device mode, the two MAC words,
    // and the supported and current IP configuration.
    const Bytes words =
        Words({0x00020001, 0x80000001, 0x00000A0B, 0x0C0D0E0F, 0x80000007, 0x00000006});
    std::copy(words.begin(), words.end(), discovery.begin());
    // These three addresses do not follow one another, so each is placed at its own offset.
    for (const auto& [offset, word] :
         {std::pair{0x24, 0x0A323D02u}, {0x34, 0xFFFFFF00u}, {0x44, 0x0A323DFEu}}) {
        const Bytes w = Words({word});
        std::copy(w.begin(), w.end(), discovery.begin() + offset);
    }
    const std::pair<size_t, std::string> strings[] = {
        {0x48, "Maker"}, {0x68, "vireo-3d-640"},    {0x88, "1.2.3"},
        {0xA8, "Info"},  {0xD8, "SN0000000000001"}, {0xE8, "left"},
    };
    // Copied without a terminator, as the payload is already zero. The longest serial number text
    // has 15 characters and leaves one NUL in its 16-byte field.
    for (const auto& [offset, text] : strings)
        std::memcpy(&discovery[offset], text.data(), text.size());

    // The entries of a braced list are evaluated in order and each command is copied at once, so
    // all of them can be built in the same buffer.
    const Case cases[] = {
        {"READREG of three registers", Built(Gvcp::BuildReadRegCommand(out, 0x21, {regs, 3}), out),
         Ack(0, Gvcp::kReadRegAck, 0x21, Words({0x11223344, 0xDEADBEEF, 0x00000001})), LX_OK,
         [](const Bytes& ack, Fields* f) {
             // The size of the array tells the parser how many registers to expect. The values are
             // joined with ';' because tshark is told to join repeated fields that way.
             uint32_t v[3] = {};
             const LxStatus status = Gvcp::ParseReadRegAck(ack, v);
             f->push_back({"gvcp.bootstrap.custom.register.read_value",
                           Hex(v[0], 8) + ";" + Hex(v[1], 8) + ";" + Hex(v[2], 8)});
             return status;
         }},
        {"READMEM of 12 bytes", Built(Gvcp::BuildReadMemCommand(out, 0x22, 0x00010000, 12), out),
         Ack(0, Gvcp::kReadMemAck, 0x22, readMemBody), LX_OK,
         [](const Bytes& ack, Fields* f) {
             uint8_t data[12] = {};
             const LxStatus status = Gvcp::ParseReadMemAck(ack, data);
             f->push_back({"gvcp.cmd.readmem.data", HexBytes(data, sizeof data)});
             return status;
         }},
        {"WRITEREG of two registers",
         Built(Gvcp::BuildWriteRegCommand(out, 0x23, {regs, 2}, {values, 2}), out),
         Ack(0, Gvcp::kWriteRegAck, 0x23, Words({0x00000002})), LX_OK,
         [](const Bytes& ack, Fields*) { return Gvcp::ParseWriteRegAck(ack); }},
        {"WRITEREG refused",
         Built(Gvcp::BuildWriteRegCommand(out, 0x24, {regs, 1}, {values, 1}), out),
         Ack(0x8006, Gvcp::kWriteRegAck, 0x24, Words({0x00000000})), LX_E_GVCP_ACCESS_DENIED,
         [](const Bytes& ack, Fields*) {
             // Reads the refusal from the header status: 0x8006 has to map to access denied.
             return MapGvcpStatus(Gvcp::ParseAckHeader(ack)->status);
         }},
        {"DISCOVERY",
         {},
         Ack(0, Gvcp::kDiscoveryAck, Gvcp::kDiscoveryRequestId, discovery),
         LX_OK,
         [](const Bytes& ack, Fields* f) {
             const LxStatus status = Gvcp::CheckDiscoveryAck(ack);
             const Gvcp::DiscoveryAnswer a = Gvcp::ParseDiscoveryPayload(
                 std::span<const uint8_t>(ack)
                     .subspan<Gvcp::kHeaderSize, Gvcp::kDiscoveryPayloadSize>());
             // Six pairs of digits, five colons and a NUL make 18. The words 0x00000A0B and
             // 0x0C0D0E0F should give 0a:0b:0c:0d:0e:0f.
             char mac[18];
             std::snprintf(mac, sizeof mac, "%02x:%02x:%02x:%02x:%02x:%02x",
                           static_cast<unsigned>(a.macAddress >> 40) & 0xFF,
                           static_cast<unsigned>(a.macAddress >> 32) & 0xFF,
                           static_cast<unsigned>(a.macAddress >> 24) & 0xFF,
                           static_cast<unsigned>(a.macAddress >> 16) & 0xFF,
                           static_cast<unsigned>(a.macAddress >> 8) & 0xFF,
                           static_cast<unsigned>(a.macAddress) & 0xFF);
             *f = {{"gvcp.bootstrap.specversion",
                    Hex(uint32_t{a.versionMajor} << 16 | a.versionMinor, 8)},
                   {"gvcp.ack.discovery.devicemode", Hex(a.deviceMode, 8)},
                   {"gvcp.cmd.discovery.devicemacaddress", mac},
                   {"gvcp.bootstrap.supportedipconfig", Hex(a.ipConfigOptions, 8)},
                   {"gvcp.bootstrap.currentipconfig", Hex(a.ipConfigCurrent, 8)},
                   {"gvcp.bootstrap.currentip", Ip(a.currentIp)},
                   {"gvcp.bootstrap.currentsubnetmask", Ip(a.subnetMask)},
                   {"gvcp.bootstrap.currentdefaultgateway", Ip(a.gateway)},
                   {"gvcp.bootstrap.manufacturername", std::string(a.manufacturer)},
                   {"gvcp.bootstrap.modelname", std::string(a.model)},
                   {"gvcp.bootstrap.deviceversion", std::string(a.deviceVersion)},
                   {"gvcp.bootstrap.manufacturerspecificinfo", std::string(a.manufacturerInfo)},
                   {"gvcp.bootstrap.serialnumber", std::string(a.serialNumber)},
                   {"gvcp.bootstrap.userdefinedname", std::string(a.userDefinedName)}};
             return status;
         }},
    };

    Capture cap;
    std::vector<Fields> ours;
    std::vector<std::string> columns;
    std::map<std::string, size_t> column;
    for (const auto& c : cases) {
        // Each command goes in just before its acknowledge and shares its request id. DISCOVERY
        // has no command here.
        if (!c.command.empty()) cap.Add(c.command, true);
        cap.Add(c.ack, false);
        // An acknowledge that could not be parsed yields a default header, so the comparison fails
        // instead of an empty optional being read.
        const Gvcp::AckHeader h = Gvcp::ParseAckHeader(c.ack).value_or(Gvcp::AckHeader{});
        Fields f = {{"gvcp.cmd.status", Hex(h.status, 4)},
                    {"gvcp.ack", Hex(h.answer, 4)},
                    {"gvcp.cmd.payloadlength", Hex(h.length, 4)},
                    {"gvcp.cmd.req_id", Hex(h.ackId, 4)}};
        Fields body;
        // The parser fills body here, so this has to come before the insertion below.
        EXPECT_EQ(c.read(c.ack, &body), c.status) << c.what;
        f.insert(f.end(), body.begin(), body.end());
        for (const auto& [name, value] : f) {
            // The index is the number of columns so far, and a name is appended only when it is
            // new. The four header fields take 0 to 3, the register values 4, the memory data 5,
            // and the discovery fields follow.
            if (column.emplace(name, columns.size()).second) columns.push_back(name);
        }
        ours.push_back(f);
    }
    // The filter leaves only acknowledges, so each case gives one line although the commands are
    // in the capture too. The separators are quoted because '|' and ';' mean something to the
    // shell.
    std::string arguments =
        "-Y gvcp.ack -T fields -E separator='|' -E aggregator=';' -E occurrence=a";
    for (const auto& name : columns)
        arguments += " -e " + name;
    const std::string fields = Tshark(cap, arguments);
    // Run without the filter, so the commands are checked for errors as well.
    const std::string verbose = Tshark(cap, "-V");
    SCOPED_TRACE(fields);
    EXPECT_EQ(verbose.find("Malformed"), std::string::npos);
    EXPECT_EQ(verbose.find("Expert Info (Error"), std::string::npos);

    const auto lines = Split(fields, '\n');
    ASSERT_EQ(lines.size(), std::size(cases));
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        auto values = Split(lines[i], '|');
        // Split drops an empty last column; this restores it, so that each column index is valid.
        values.resize(columns.size());
        // Only the fields our side read in this case are compared; the columns of other cases are
        // ignored.
        for (const auto& [name, value] : ours[i])
            EXPECT_EQ(values[column[name]], value) << name;
    }
}
