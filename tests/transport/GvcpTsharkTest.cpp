// Our GVCP builders and answers read by an independent dissector: the packets are written to a
// capture file and tshark must decode every field as we meant it, with nothing malformed.
#include "CGvcpListener.h"
#include "GvcpPackets.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

namespace {

// A capture file of raw IPv4 packets (link type 101) between 10.50.61.1:50000 and
// 10.50.61.2:3956.
class Capture {
public:
    void Add(const Bytes& payload, bool toDevice) {
        Bytes ip(28 + payload.size(), 0);
        ip[0] = 0x45;
        const uint16_t total = static_cast<uint16_t>(ip.size());
        ip[2] = static_cast<uint8_t>(total >> 8), ip[3] = static_cast<uint8_t>(total);
        ip[8] = 64, ip[9] = 17;
        const uint8_t host[4] = {10, 50, 61, 1}, dev[4] = {10, 50, 61, 2};
        std::memcpy(&ip[12], toDevice ? host : dev, 4);
        std::memcpy(&ip[16], toDevice ? dev : host, 4);
        uint32_t sum = 0;
        for (int i = 0; i < 20; i += 2) sum += (ip[i] << 8) | ip[i + 1];
        while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
        ip[10] = static_cast<uint8_t>(~sum >> 8), ip[11] = static_cast<uint8_t>(~sum);
        const uint16_t sport = toDevice ? 50000 : 3956, dport = toDevice ? 3956 : 50000;
        const uint16_t ulen = static_cast<uint16_t>(8 + payload.size());
        ip[20] = sport >> 8, ip[21] = sport & 0xFF, ip[22] = dport >> 8, ip[23] = dport & 0xFF;
        ip[24] = ulen >> 8, ip[25] = ulen & 0xFF;
        std::memcpy(&ip[28], payload.data(), payload.size());
        packets_.push_back(ip);
    }
    bool Write(const std::string& path) const {
        std::ofstream f(path, std::ios::binary);
        auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
        auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
        u32(0xA1B2C3D4), u16(2), u16(4), u32(0), u32(0), u32(65535), u32(101);
        uint32_t t = 0;
        for (const auto& p : packets_) {
            u32(++t), u32(0), u32(static_cast<uint32_t>(p.size())), u32(static_cast<uint32_t>(p.size()));
            f.write(reinterpret_cast<const char*>(p.data()), static_cast<std::streamsize>(p.size()));
        }
        return f.good();
    }

private:
    std::vector<Bytes> packets_;
};

std::string Shell(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return out;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    pclose(p);
    return out;
}

Bytes Built(size_t n, const uint8_t* p) { return Bytes(p, p + n); }

}  // namespace

TEST(GvcpTshark, TsharkReadsOurPacketsAsMeant) {
    if (access("/usr/bin/tshark", X_OK) != 0) GTEST_SKIP() << "tshark is not installed";
    uint8_t out[Gvcp::kMaxMessage];
    Capture cap;

    Gvcp::BuildDiscoveryCommand(out, 1);
    cap.Add(Built(8, out), true);
    Bytes ack(256, 0);
    Gvcp::PutAckHeader(ack.data(), 0, Gvcp::kDiscoveryAck, 248, 0xFFFF);
    Gvcp::Put32(ack.data(), 8, 0x00020000);
    Gvcp::Put32(ack.data(), 8 + 0x24, 0x0A323D02);
    std::memcpy(&ack[8 + 0x68], "vireo-3d-640", 12);
    std::memcpy(&ack[8 + 0xD8], "CS000001", 8);
    cap.Add(ack, false);

    const uint32_t regs[] = {0x0934, 0x0A00};
    cap.Add(Built(Gvcp::BuildReadRegCommand(out, 1, regs, 2), out), true);
    const uint32_t values[] = {0x2, 0x6000};
    cap.Add(Built(Gvcp::BuildWriteRegCommand(out, 2, regs, values, 2), out), true);
    cap.Add(Built(Gvcp::BuildReadMemCommand(out, 3, 0x0200, 512), out), true);
    const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    cap.Add(Built(Gvcp::BuildWriteMemCommand(out, 4, 0x02570000, data, 8), out), true);
    cap.Add(Built(Gvcp::BuildPacketResendCommand(out, 5, 0, 0x1234, 5, 9), out), true);
    cap.Add(Built(Gvcp::BuildPacketResendCommandExtended(out, 6, 0, 0x123456789Aull, 7, 11), out), true);
    // The listener's answer to an EVENT_CMD with id 9.
    uint8_t event[24] = {0x42, 0x01, 0x00, 0xC0, 0x00, 0x10, 0x00, 0x09};
    size_t answerSize = 0;
    LxImp::CGvcpListener::BuildAnswer(event, sizeof event, LX_OK, out, &answerSize);
    cap.Add(Built(answerSize, out), true);

    char path[] = "/tmp/rg5-gvcp-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_TRUE(cap.Write(path));
    const std::string fields = Shell(std::string("tshark -r ") + path +
        " -T fields -E separator=, -e gvcp.cmd.command -e gvcp.cmd.req_id -e gvcp.cmd.flags"
        " -e gvcp.ack -e gvcp.bootstrap.modelname -e gvcp.bootstrap.currentip"
        " -e gvcp.cmd.readmem.count -e gvcp.cmd.resend.blockid -e gvcp.cmd.resend.firstpacketid"
        " -e gvcp.cmd.resend.lastpacketid -e gvcp.cmd.resend.extendedblockid -e _ws.malformed 2>/dev/null");
    const std::string verbose = Shell(std::string("tshark -r ") + path + " -V 2>/dev/null");
    unlink(path);
    SCOPED_TRACE(fields);
    EXPECT_EQ(verbose.find("Malformed"), std::string::npos);
    EXPECT_EQ(verbose.find("Expert Info (Error"), std::string::npos);

    std::vector<std::string> lines;
    std::istringstream in(fields);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    ASSERT_EQ(lines.size(), 9u);
    const char* expected[] = {
        "0x0002,0xffff,0x19,,,,,,,,,",  // discovery, all subnets
        ",0xffff,,0x0003,vireo-3d-640,10.50.61.2,,,,,,",  // discovery answer
        "0x0080,0x0001,0x01,,,,,,,,,",  // READREG
        "0x0082,0x0002,0x01,,,,,,,,,",  // WRITEREG
        "0x0084,0x0003,0x01,,,,0x0200,,,,,",  // READMEM of 512 bytes
        "0x0086,0x0004,0x01,,,,,,,,,",  // WRITEMEM
        "0x0040,0x0005,0x00,,,,,0x1234,0x000005,0x000009,,",  // PACKETRESEND
        "0x0040,0x0006,0x10,,,,,,0x00000007,0x0000000b,0x000000123456789a,",  // PACKETRESEND, 64-bit ids
        ",0x0009,,0x00c1,,,,,,,,",  // EVENT_ACK of the listener
    };
    for (size_t i = 0; i < lines.size() && i < std::size(expected); ++i) EXPECT_EQ(lines[i], expected[i]) << i;
}
