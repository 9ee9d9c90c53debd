#include "transport/gvcp/GvcpPackets.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

using Bytes = std::vector<uint8_t>;

namespace {
Bytes Built(size_t n, const uint8_t* p) { return Bytes(p, p + n); }
Bytes Ack(uint16_t status, uint16_t answer, uint16_t length, uint16_t id, size_t body) {
    Bytes v(8 + body, 0);
    Gvcp::PutAckHeader(v.data(), status, answer, length, id);
    return v;
}
}  // namespace

TEST(GvcpPackets, BuildersGiveTheWireBytes) {
    uint8_t out[Gvcp::kMaxMessage];
    Gvcp::BuildDiscoveryCommand(out, 0);
    EXPECT_EQ(Built(8, out), (Bytes{0x42, 0x01, 0x00, 0x02, 0x00, 0x00, 0xFF, 0xFF}));
    Gvcp::BuildDiscoveryCommand(out, 1);
    EXPECT_EQ(Built(8, out), (Bytes{0x42, 0x19, 0x00, 0x02, 0x00, 0x00, 0xFF, 0xFF}));

    EXPECT_EQ(Gvcp::BuildPacketResendCommand(out, 1, 0, 0x1234, 5, 9), 20u);
    EXPECT_EQ(Built(20, out), (Bytes{0x42, 0x00, 0x00, 0x40, 0x00, 0x0C, 0x00, 0x01, 0x00, 0x00,
                                     0x12, 0x34, 0, 0, 0, 5, 0, 0, 0, 9}));
    EXPECT_EQ(Gvcp::BuildPacketResendCommandExtended(out, 2, 1, 0x0102030405060708ull, 5, 0x01000009), 28u);
    EXPECT_EQ(Built(28, out), (Bytes{0x42, 0x10, 0x00, 0x40, 0x00, 0x14, 0x00, 0x02, 0x00, 0x01,
                                     0x00, 0x00, 0, 0, 0, 5, 0x01, 0, 0, 9,
                                     1, 2, 3, 4, 5, 6, 7, 8}));

    std::vector<uint32_t> addresses(136, 0x0934);
    EXPECT_EQ(Gvcp::BuildReadRegCommand(out, 7, addresses.data(), 135), 548u);
    EXPECT_EQ(Gvcp::BuildReadRegCommand(out, 7, addresses.data(), 136), 0u);
    EXPECT_EQ(Gvcp::BuildReadRegCommand(out, 7, addresses.data(), 0), 0u);
    EXPECT_EQ(Gvcp::CmdLength(out, 548), 540u);
    std::vector<uint32_t> values(68, 1);
    EXPECT_EQ(Gvcp::BuildWriteRegCommand(out, 7, addresses.data(), values.data(), 67), 544u);
    EXPECT_EQ(Gvcp::BuildWriteRegCommand(out, 7, addresses.data(), values.data(), 68), 0u);
    EXPECT_EQ(Gvcp::BuildReadMemCommand(out, 3, 0x200, 536), 16u);
    EXPECT_EQ(Built(16, out), (Bytes{0x42, 0x01, 0x00, 0x84, 0x00, 0x08, 0x00, 0x03,
                                     0, 0, 2, 0, 0, 0, 0x02, 0x18}));
    EXPECT_EQ(Gvcp::BuildReadMemCommand(out, 3, 0x200, 537), 0u);
    Bytes data(536, 0xAB);
    EXPECT_EQ(Gvcp::BuildWriteMemCommand(out, 3, 0x200, data.data(), 536), 548u);
    EXPECT_EQ(Gvcp::BuildStopRequest(out), 8u);
    EXPECT_EQ(Built(8, out), (Bytes{0x42, 0x01, 0x00, 0xFE, 0, 0, 0, 0}));
}

TEST(GvcpPackets, AcknowledgeParsersCheckCodeSizeAndLength) {
    struct Case {
        const char* what;
        Bytes ack;
        int kind;  // 0 READREG(2), 1 READMEM(6), 2 WRITEREG, 3 WRITEMEM
        LxStatus want;
    };
    auto rr = Ack(0, 0x0081, 8, 1, 8);
    rr[8] = 0x12, rr[11] = 0x34, rr[15] = 0x56;
    auto rm = Ack(0, 0x0085, 10, 1, 10);
    for (int i = 0; i < 6; ++i) rm[12 + i] = static_cast<uint8_t>(i + 1);
    const Case cases[] = {
        {"readreg ok", rr, 0, LX_OK},
        {"readreg wrong answer", Ack(0, 0x0083, 8, 1, 8), 0, LX_E_UNEXPECTED_RESPONSE},
        {"readreg fewer bytes than announced", Ack(0, 0x0081, 8, 1, 4), 0, LX_E_INCOMPLETE_MESSAGE},
        {"readreg wrong length field", Ack(0, 0x0081, 4, 1, 8), 0, LX_E_INCOMPLETE_MESSAGE},
        {"readreg header only", Ack(0, 0x0081, 8, 1, 0), 0, LX_E_INCOMPLETE_MESSAGE},
        {"readreg shorter than a header", Bytes{0, 0, 0, 0x81}, 0, LX_E_UNEXPECTED_RESPONSE},
        {"readmem ok", rm, 1, LX_OK},
        {"readmem wrong answer", Ack(0, 0x0081, 10, 1, 10), 1, LX_E_UNEXPECTED_RESPONSE},
        {"readmem short", Ack(0, 0x0085, 10, 1, 9), 1, LX_E_INCOMPLETE_MESSAGE},
        {"readmem wrong length field", Ack(0, 0x0085, 6, 1, 10), 1, LX_E_INCOMPLETE_MESSAGE},
        {"writereg ok", Ack(0, 0x0083, 4, 1, 4), 2, LX_OK},
        {"writereg answered as readreg", Ack(0, 0x0081, 4, 1, 4), 2, LX_E_UNEXPECTED_RESPONSE},
        {"writereg pending ack", Ack(0, 0x0089, 4, 1, 4), 2, LX_E_UNEXPECTED_RESPONSE},
        {"writemem ok", Ack(0, 0x0087, 4, 1, 4), 3, LX_OK},
        {"writemem answered as writereg", Ack(0, 0x0083, 4, 1, 4), 3, LX_E_UNEXPECTED_RESPONSE},
    };
    for (const auto& c : cases) {
        uint32_t values[2] = {};
        uint8_t mem[6] = {};
        LxStatus got = 0;
        switch (c.kind) {
        case 0: got = Gvcp::ParseReadRegAck(c.ack.data(), c.ack.size(), 2, values); break;
        case 1: got = Gvcp::ParseReadMemAck(c.ack.data(), c.ack.size(), 6, mem); break;
        case 2: got = Gvcp::ParseWriteRegAck(c.ack.data(), c.ack.size()); break;
        case 3: got = Gvcp::ParseWriteMemAck(c.ack.data(), c.ack.size()); break;
        }
        EXPECT_EQ(got, c.want) << c.what;
        if (c.kind == 0 && c.want == LX_OK) {
            EXPECT_EQ(values[0], 0x12000034u);
            EXPECT_EQ(values[1], 0x00000056u);
        }
        if (c.kind == 1 && c.want == LX_OK) {
            EXPECT_EQ(Bytes(mem, mem + 6), (Bytes{1, 2, 3, 4, 5, 6}));
        }
    }
}

TEST(GvcpPackets, DiscoveryAnswersAreCheckedAndTurnedToHostOrder) {
    Bytes ack = Ack(0, 0x0003, 248, 0xFFFF, 248);
    ack[8 + 0x24] = 10, ack[8 + 0x25] = 50, ack[8 + 0x26] = 1, ack[8 + 0x27] = 2;
    ack[8 + 0x48] = 'N';
    EXPECT_EQ(Gvcp::CheckDiscoveryAck(ack.data(), ack.size()), LX_OK);
    EXPECT_EQ(Gvcp::CheckDiscoveryAck(ack.data(), 200), LX_E_INCOMPLETE_MESSAGE);
    Bytes wrong = Ack(0, 0x0005, 248, 0xFFFF, 248);
    EXPECT_EQ(Gvcp::CheckDiscoveryAck(wrong.data(), wrong.size()), LX_E_UNEXPECTED_RESPONSE);
    EXPECT_EQ(Gvcp::CheckDiscoveryAck(nullptr, 0), LX_E_INCOMPLETE_MESSAGE);
    Gvcp::DiscoveryPayloadToHostOrder(ack.data() + 8);
    uint32_t ip;
    std::memcpy(&ip, ack.data() + 8 + 0x24, 4);
    EXPECT_EQ(ip, 0x0A320102u);
    EXPECT_EQ(ack[8 + 0x48], 'N');  // text fields stay as received
}

TEST(GvcpPackets, AccessorsNeverReadPastTheDatagram) {
    const uint8_t two[2] = {0x80, 0x06};
    EXPECT_EQ(Gvcp::AckStatus(two, 2), 0x8006);
    EXPECT_EQ(Gvcp::AckAnswer(two, 2), 0);
    EXPECT_EQ(Gvcp::AckId(two, 2), 0);
    uint32_t v = 7;
    EXPECT_FALSE(Gvcp::Read32(two, 2, 0, &v));
    EXPECT_FALSE(Gvcp::Read32(two, 2, SIZE_MAX - 1, &v));
    EXPECT_EQ(v, 7u);
    EXPECT_EQ(Gvcp::CmdFlags(two, 1), 0);
}
