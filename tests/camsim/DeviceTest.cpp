// The camera's register, memory and privilege rules, driven through its command handler.
#include "Be32s.h"
#include "Device.h"
#include "Registers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace camsim;
using Clock = std::chrono::steady_clock;

namespace {

const Peer kHost{0x0A000001, 50000};
const Peer kOther{0x0A000002, 50001};

// The body is an address word and a second word whose low 16 bits are the count: Be32s makes 8
// bytes, and bytes 6 and 7 are then overwritten. The high half stays 0.
Bytes ReadMemBody(uint32_t addr, uint16_t count) {
    Bytes b = Be32s({addr, 0});
    Put16(&b[6], count);
    return b;
}

// SetUp gives each test a device with the default configuration. A test that changes config calls
// Make() afterwards, which replaces the device and with it the control holder, the registers and
// the stream state.
class DeviceTest : public ::testing::Test {
protected:
    Config config;
    std::unique_ptr<Device> dev;
    Clock::time_point t0 = Clock::now();

    void Make() {
        dev = std::make_unique<Device>(config, NetworkIdentity{0x0A00000A, 0xFFFFFF00, 0, {}});
    }
    void SetUp() override { Make(); }

    // Takes the way of a real datagram: the command is built, parsed again and then handled, with
    // request id 1. A `when` left at the clock's epoch means now, so tests that don't depend on
    // time can omit it.
    Bytes Send(const Peer& p, uint16_t command, const Bytes& body, Effects* fxOut = nullptr,
               Clock::time_point when = {}) {
        Bytes d = BuildCommand(0x01, command, 1, body);
        Effects fx;
        Bytes ack = dev->Handle(*ParseGvcpCommand(d), p,
                                when == Clock::time_point{} ? Clock::now() : when, fx);
        if (fxOut) *fxOut = fx;
        return ack;
    }
    // The status is the first 16-bit word of the acknowledge, so this is for commands that get an
    // answer.
    uint16_t Status(const Peer& p, uint16_t command, const Bytes& body) {
        return Get16(&Send(p, command, body)[0]);
    }
    // Writes the privilege word: 2 asks for control, 3 for exclusive access, and 0 releases. A
    // failed ASSERT leaves just this helper, not the test that called it.
    void TakeControl(const Peer& p, uint32_t ccp = 2) {
        ASSERT_EQ(Status(p, kWriteRegCmd, Be32s({reg::kCcp, ccp})), kStatusSuccess);
    }
};

TEST_F(DeviceTest, StatusOfEachKindOfBadAccess) {
    // Control is taken first, so that the writes fail for the reason in the table and not with
    // access denied.
    TakeControl(kHost);
    // Here it is the number of registers that is refused, as each address is an aligned 0. For
    // memory reads, 536 bytes pass: with the address word they fill a body of 540. The next
    // aligned count, 540, is refused. The read at kBootstrapEnd - 4 has its first word inside the
    // region and its second past it.
    Bytes big(136 * 4, 0);
    struct Case {
        const char* name;
        uint16_t command;
        Bytes body;
        uint16_t status;
    } cases[] = {
        {"read version", kReadRegCmd, Be32s({reg::kVersion}), kStatusSuccess},
        {"unaligned read", kReadRegCmd, Be32s({0x0002}), kStatusBadAlignment},
        {"unmapped read", kReadRegCmd, Be32s({0x00F00000}), kStatusInvalidAddress},
        {"136 registers", kReadRegCmd, big, kStatusInvalidParameter},
        {"write read-only", kWriteRegCmd, Be32s({reg::kVersion, 5}), kStatusWriteProtect},
        {"unaligned write", kWriteRegCmd, Be32s({0x0D01, 5}), kStatusBadAlignment},
        {"unmapped write", kWriteRegCmd, Be32s({0x00F00000, 5}), kStatusInvalidAddress},
        {"odd pair length", kWriteRegCmd, Be32s({reg::kScp}), kStatusInvalidParameter},
        {"readmem 540", kReadMemCmd, ReadMemBody(0x0200, 540), kStatusInvalidParameter},
        {"readmem 6 bytes", kReadMemCmd, ReadMemBody(0x0200, 6), kStatusBadAlignment},
        {"readmem unaligned", kReadMemCmd, ReadMemBody(0x0202, 8), kStatusBadAlignment},
        {"readmem past region", kReadMemCmd, ReadMemBody(reg::kBootstrapEnd - 4, 8),
         kStatusInvalidAddress},
        {"readmem 536", kReadMemCmd, ReadMemBody(0x0200, 536), kStatusSuccess},
        {"writemem read-only", kWriteMemCmd, Be32s({reg::kManufacturerName, 0x41414141}),
         kStatusWriteProtect},
        {"writemem user name", kWriteMemCmd, Be32s({reg::kUserName, 0x41424300}), kStatusSuccess},
        {"bad operating mode", kWriteRegCmd, Be32s({reg::kOperatingMode, 0x09000000}),
         kStatusInvalidParameter},
        {"unknown command", 0x0090, {}, kStatusNotImplemented},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Status(kHost, c.command, c.body), c.status) << c.name;
}

TEST_F(DeviceTest, AcknowledgesCarryWhatWasAskedFor) {
    TakeControl(kHost);
    // The values come back in the order asked, one word each behind the 8-byte header, so the
    // three stand at 8, 12 and 16.
    Bytes ack = Send(kHost, kReadRegCmd, Be32s({reg::kVersion, reg::kGvcpCapability, reg::kCcp}));
    ASSERT_EQ(ack.size(), 8u + 12u);
    EXPECT_EQ(Get16(&ack[2]), kReadRegAck);
    EXPECT_EQ(Get16(&ack[4]), 12);
    EXPECT_EQ(Get32(&ack[8]), 0x00020000u);
    EXPECT_TRUE(Get32(&ack[12]) & reg::kGvcpCapConcatenation);
    EXPECT_EQ(Get32(&ack[16]), 2u);

    ack = Send(kHost, kReadMemCmd, ReadMemBody(reg::kFirstUrl, 64));
    ASSERT_EQ(ack.size(), 8u + 4u + 64u);
    EXPECT_EQ(Get32(&ack[8]), reg::kFirstUrl);
    std::string url(reinterpret_cast<const char*>(&ack[12]));
    EXPECT_EQ(url.rfind("Local:camsim_vireo.xml;100000;", 0), 0u) << url;

    // A write that fails half way acknowledges how many pairs it wrote.
    ack = Send(kHost, kWriteRegCmd,
               Be32s({reg::kScpd, 10, reg::kMctt, 100, reg::kVersion, 1, reg::kMcrc, 3}));
    // The pairs are written in turn until the third meets a read-only register. The count 2 in the
    // last half of the 4-byte body tells the host how far it got; the pairs before the failure
    // stay written, as kMctt shows.
    EXPECT_EQ(Get16(&ack[0]), kStatusWriteProtect);
    ASSERT_EQ(ack.size(), 12u);
    EXPECT_EQ(Get16(&ack[10]), 2);
    EXPECT_EQ(dev->ReadBE(reg::kMctt), 100u);
    EXPECT_EQ(dev->ReadBE(reg::kMcrc), 2u);  // not reached
}

TEST_F(DeviceTest, WithheldCapabilities) {
    config.noConcatenation = true;
    config.noWriteMem = true;
    Make();
    TakeControl(kHost);
    // Two addresses in one request need concatenation, so the read is refused once that is
    // withheld. The capability word has to drop the same bits, or a host would rely on commands
    // that fail.
    EXPECT_EQ(Status(kHost, kReadRegCmd, Be32s({0, 4})), kStatusInvalidParameter);
    EXPECT_EQ(Status(kHost, kWriteMemCmd, Be32s({reg::kUserName, 0})), kStatusNotImplemented);
    uint32_t cap = dev->ReadBE(reg::kGvcpCapability);
    EXPECT_FALSE(cap & (reg::kGvcpCapConcatenation | reg::kGvcpCapWriteMem));
}

TEST_F(DeviceTest, PrivilegeRules) {
    // Nobody in control: anyone reads, nobody writes.
    EXPECT_EQ(Status(kOther, kReadRegCmd, Be32s({reg::kVersion})), kStatusSuccess);
    EXPECT_EQ(Status(kOther, kWriteRegCmd, Be32s({reg::kScp, 1000})), kStatusAccessDenied);

    // Control access: others monitor but cannot write or take over.
    TakeControl(kHost, 2);
    EXPECT_EQ(Status(kOther, kReadRegCmd, Be32s({reg::kVersion})), kStatusSuccess);
    EXPECT_EQ(Status(kOther, kWriteRegCmd, Be32s({reg::kScp, 1000})), kStatusAccessDenied);
    EXPECT_EQ(Status(kOther, kWriteRegCmd, Be32s({reg::kCcp, 2})), kStatusAccessDenied);
    EXPECT_EQ(Status(kHost, kWriteRegCmd, Be32s({reg::kScp, 1000})), kStatusSuccess);
    EXPECT_EQ(dev->ReadBE(reg::kPrimaryAddress), kHost.address);
    EXPECT_EQ(dev->ReadBE(reg::kPrimaryPort), kHost.port);

    // The same address from another port is another application.
    EXPECT_EQ(Status(Peer{kHost.address, 50002}, kWriteRegCmd, Be32s({reg::kScp, 1})),
              kStatusAccessDenied);

    // Exclusive access: others may not even read; discovery still answers.
    TakeControl(kHost, 3);
    EXPECT_EQ(Status(kOther, kReadRegCmd, Be32s({reg::kVersion})), kStatusAccessDenied);
    EXPECT_EQ(Status(kOther, kReadMemCmd, ReadMemBody(0x0200, 8)), kStatusAccessDenied);
    EXPECT_EQ(dev->DiscoveryAck(0xFFFF).size(), 256u);

    // Release: channels close, someone else can take over.
    TakeControl(kHost, 0);
    // The port was set to 1000 above, so 0 here shows that giving up control resets the channel.
    // The other host can then take over, which was refused while control was held.
    EXPECT_EQ(dev->ReadBE(reg::kScp), 0u);
    TakeControl(kOther, 2);
}

TEST_F(DeviceTest, EitherWriteCommandTakesAndReleasesControl) {
    // The CCP word follows the same rules whether WRITEREG or WRITEMEM carries it: both carry
    // an address and a value here.
    for (uint16_t command : {kWriteRegCmd, kWriteMemCmd}) {
        // A fresh device for each command keeps the state left by WRITEREG out of the WRITEMEM
        // round.
        Make();
        const char* name = command == kWriteRegCmd ? "WRITEREG" : "WRITEMEM";
        EXPECT_EQ(Status(kHost, command, Be32s({reg::kCcp, 2})), kStatusSuccess) << name;
        EXPECT_EQ(dev->Holder(), kHost) << name;
        EXPECT_EQ(Status(kOther, command, Be32s({reg::kCcp, 2})), kStatusAccessDenied) << name;
        EXPECT_EQ(Status(kOther, command, Be32s({reg::kCcp, 0})), kStatusAccessDenied) << name;
        EXPECT_EQ(Status(kHost, command, Be32s({reg::kCcp, 0})), kStatusSuccess) << name;
        EXPECT_FALSE(dev->Holder()) << name;
        // Nobody in control: other registers still refuse a write.
        EXPECT_EQ(Status(kOther, command, Be32s({reg::kScp, 1000})), kStatusAccessDenied) << name;
    }
}

TEST_F(DeviceTest, HeartbeatLapseEndsControlAndStream) {
    config.heartbeatTimeoutMs = 1000;
    Make();
    Send(kHost, kWriteRegCmd, Be32s({reg::kCcp, 2}), nullptr, t0);
    Send(kHost, kWriteRegCmd, Be32s({reg::kScda, 0x0A000001, reg::kScp, 40000}), nullptr, t0);
    // Feature registers such as this one hold little-endian words, so the value 1 is sent as
    // 0x01000000.
    Send(kHost, kWriteRegCmd, Be32s({reg::kAcquisitionStart, 0x01000000}), nullptr, t0);
    EXPECT_TRUE(dev->Stream().streaming);

    // Reads by the holder count as heartbeats; reads by others do not.
    Send(kHost, kReadRegCmd, Be32s({reg::kHeartbeatTimeout}), nullptr,
         t0 + std::chrono::milliseconds(900));
    Send(kOther, kReadRegCmd, Be32s({reg::kVersion}), nullptr,
         t0 + std::chrono::milliseconds(1800));
    // The holder's read at 900 ms moves the deadline to 1900, so 1800 is still in time and 1901 is
    // not. Had the other host's read at 1800 counted, control would last until 2800; had the
    // holder's not counted, it would have ended at 1000.
    EXPECT_FALSE(dev->ExpireHeartbeat(t0 + std::chrono::milliseconds(1800)));
    EXPECT_TRUE(dev->ExpireHeartbeat(t0 + std::chrono::milliseconds(1901)));
    EXPECT_FALSE(dev->Stream().streaming);
    EXPECT_EQ(dev->ReadBE(reg::kScp), 0u);
    EXPECT_EQ(dev->ReadBE(reg::kCcp), 0u);
    EXPECT_FALSE(dev->Holder());

    // The heartbeat timeout never goes below 500 ms; the disable bit keeps the privilege.
    TakeControl(kHost);
    Send(kHost, kWriteRegCmd, Be32s({reg::kHeartbeatTimeout, 100}));
    EXPECT_EQ(dev->ReadBE(reg::kHeartbeatTimeout), 500u);
    Send(kHost, kWriteRegCmd, Be32s({reg::kGvcpConfiguration, reg::kGvcpConfigHeartbeatDisable}));
    EXPECT_FALSE(dev->ExpireHeartbeat(Clock::now() + std::chrono::hours(1)));
}

TEST_F(DeviceTest, DiscoveryAnswerIsTheBootstrapBlock) {
    Bytes ack = dev->DiscoveryAck(0xFFFF);
    ASSERT_EQ(ack.size(), 8u + 248u);
    EXPECT_EQ(Get16(&ack[2]), kDiscoveryAck);
    EXPECT_EQ(Get16(&ack[4]), 248);
    EXPECT_EQ(Get16(&ack[6]), 0xFFFF);
    // The block follows the 8-byte header, so offsets from here are bootstrap register addresses.
    // The address and the mask checked first are the ones Make() gives the device.
    const uint8_t* b = &ack[8];
    EXPECT_EQ(Get32(b + 0x24), 0x0A00000Au);
    EXPECT_EQ(Get32(b + 0x34), 0xFFFFFF00u);
    EXPECT_STREQ(reinterpret_cast<const char*>(b + 0x48), "Norvex");
    std::string model(reinterpret_cast<const char*>(b + 0x68));
    EXPECT_EQ(model.rfind("vireo", 0), 0u);
    EXPECT_EQ(model.find("tof"), std::string::npos);
    EXPECT_STREQ(reinterpret_cast<const char*>(b + 0xD8), "CS000001");
}

TEST_F(DeviceTest, FeatureWritesTakeEffect) {
    TakeControl(kHost);
    // The wire word is big-endian while feature registers hold little-endian values, so the bytes
    // are swapped first: 320, or 0x00000140, is sent as 0x40010000.
    auto le = [](uint32_t v) {
        return ((v & 0xFF) << 24) | ((v & 0xFF00) << 8) | ((v >> 8) & 0xFF00) | (v >> 24);
    };
    auto write = [&](uint32_t addr, uint32_t value) {
        return Status(kHost, kWriteRegCmd, Be32s({addr, le(value)}));
    };

    // The payload follows the width at 14 bytes a pixel: 4,300,800 bytes at 640 x 480, and half of
    // that, 2,150,400, at a width of 320.
    EXPECT_EQ(dev->ReadLE(reg::kPayloadSize), 640u * 480u * 14u);
    EXPECT_EQ(write(reg::kSensorWidth, 320), kStatusSuccess);
    EXPECT_EQ(dev->ReadLE(reg::kPayloadSize), 320u * 480u * 14u);
    EXPECT_EQ(dev->Stream().scene.width, 320u);
    float cx;
    // The register holds the bits of a 32-bit float, so they are copied and not converted; the
    // centre is then half the new width.
    uint32_t bits = dev->ReadLE(reg::kCenterX);
    std::memcpy(&cx, &bits, 4);
    EXPECT_EQ(cx, 160.0f);

    // While this is 1 a new width is refused. It is set back to 0 so that the lock has no
    // influence on the writes that follow.
    EXPECT_EQ(write(reg::kTLParamsLocked, 1), kStatusSuccess);
    EXPECT_EQ(write(reg::kSensorWidth, 640), kStatusWriteProtect);
    EXPECT_EQ(write(reg::kTLParamsLocked, 0), kStatusSuccess);

    EXPECT_EQ(write(reg::kOperatingMode, 3), kStatusSuccess);
    EXPECT_EQ(dev->ReadLE(reg::kDepthMax), 1500u);
    EXPECT_EQ(dev->Stream().scene.range_limit_mm, 1500.0);

    // Selected registers follow their selector.
    EXPECT_EQ(dev->ReadLE(reg::kPixelFormat), 0x026000C0u);
    // Component 1 has its own pixel format and enable flag. The format of component 0 is refused
    // for it, and disabling it leaves component 0 enabled, as selecting 0 again shows.
    EXPECT_EQ(write(reg::kComponentSelector, 1), kStatusSuccess);
    EXPECT_EQ(dev->ReadLE(reg::kPixelFormat), 0x01100007u);
    EXPECT_EQ(write(reg::kPixelFormat, 0x026000C0), kStatusInvalidParameter);
    EXPECT_EQ(write(reg::kComponentEnable, 0), kStatusSuccess);
    EXPECT_EQ(write(reg::kComponentSelector, 0), kStatusSuccess);
    EXPECT_EQ(dev->ReadLE(reg::kComponentEnable), 1u);

    // Sequencer sets store and load the ToF settings.
    EXPECT_EQ(write(reg::kSequencerSetSelector, 2), kStatusSuccess);
    // Mode 3 is stored in set 2 and then mode 0 is written, so the 3 read after the load has to
    // come from the set.
    EXPECT_EQ(write(reg::kSequencerSetSave, 1), kStatusSuccess);
    EXPECT_EQ(write(reg::kOperatingMode, 0), kStatusSuccess);
    EXPECT_EQ(write(reg::kSequencerSetLoad, 1), kStatusSuccess);
    EXPECT_EQ(dev->ReadLE(reg::kOperatingMode), 3u);
    EXPECT_EQ(write(reg::kSequencerSetSelector, 4), kStatusInvalidParameter);

    // Extended ids: on request, or always when legacy ids are not offered.
    EXPECT_EQ(
        Status(kHost, kWriteRegCmd, Be32s({reg::kGvspConfiguration, reg::kGvspConfig64BitIds})),
        kStatusSuccess);
    EXPECT_TRUE(dev->Stream().extendedIds);
    config.extendedIdsOnly = true;
    Make();
    TakeControl(kHost);
    EXPECT_FALSE(dev->ReadBE(reg::kGvspCapability) & reg::kGvspCapLegacyBlockId);
    // The write of 0 is accepted but does not turn extended ids off here, in keeping with the
    // capability word, which no longer offers legacy ones.
    EXPECT_EQ(Status(kHost, kWriteRegCmd, Be32s({reg::kGvspConfiguration, 0})), kStatusSuccess);
    EXPECT_TRUE(dev->Stream().extendedIds);
}

// What the camera says of its clock: the tick frequency register, and the clock a latch reads
// (the one its leaders carry, unless it reads another). `before` and `after` are the clock read
// around the latch.
TEST_F(DeviceTest, WhatTheCameraSaysOfItsClock) {
    struct Case {
        const char* name;
        void (*apply)(Config&);
        uint32_t tickFrequency;
        void (*check)(uint64_t before, uint64_t latched, uint64_t after);
    } cases[] = {
        {"no knob", [](Config&) {}, 1000000000u,
         [](uint64_t before, uint64_t latched, uint64_t after) {
             EXPECT_LE(before, latched);
             EXPECT_LE(latched, after);
         }},
        {"--tick-frequency 1000000", [](Config& c) { c.tickFrequency = 1000000; }, 1000000u,
         [](uint64_t before, uint64_t latched, uint64_t after) {
             EXPECT_LE(before, latched);
             EXPECT_LE(latched, after);
         }},
        {"--latch-offset 10000", [](Config& c) { c.latchOffsetMs = 10000; }, 1000000000u,
         [](uint64_t before, uint64_t latched, uint64_t after) {
             // 10000 ms are 10,000,000,000 ticks at 1 GHz, so the latch runs ahead of both clock
             // readings by that much.
             EXPECT_LE(before + 10000000000ull, latched);
             EXPECT_LE(latched, after + 10000000000ull);
         }},
        {"--clock-bits 32, --clock-start 10000",
         [](Config& c) {
             c.clockBits = 32;
             c.clockStartMs = 10000;
         },
         1000000000u,
         [](uint64_t before, uint64_t latched, uint64_t after) {
             // The start of 10000 ms is 10,000,000,000 ticks, already beyond 2^32 = 4,294,967,296,
             // so the limit is put to the test from the first reading.
             EXPECT_LT(latched, 1ull << 32);
             EXPECT_LT(after, 1ull << 32);
             // Unless the counter wrapped in between, which it does every 4.3 s.
             if (before <= after) {
                 EXPECT_LE(before, latched);
             }
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting again from the default configuration keeps the knobs of one case out of the
        // next.
        config = Config{};
        c.apply(config);
        Make();
        TakeControl(kHost);
        EXPECT_EQ(dev->ReadBE(reg::kTickFrequencyLow), c.tickFrequency);
        EXPECT_EQ(dev->ReadBE(reg::kTickFrequencyHigh), 0u);
        const uint64_t before = dev->Timestamp();
        ASSERT_EQ(
            Status(kHost, kWriteRegCmd, Be32s({reg::kTimestampControl, reg::kTimestampLatch})),
            kStatusSuccess);
        const uint64_t after = dev->Timestamp();
        const uint64_t latched =
            uint64_t{dev->ReadBE(reg::kTimestampHigh)} << 32 | dev->ReadBE(reg::kTimestampLow);
        c.check(before, latched, after);
    }
}

// AcquisitionStart's register takes its command value: 1 starts; with --stop-as-start-value,
// 2 stops (the description's AcquisitionStop writes it), otherwise any value but 0 starts.
TEST_F(DeviceTest, AcquisitionCommandsByTheirValues) {
    // The last number counts starts: without the option, 1 and 2 both start, giving 2; with it,
    // the 2 stops and the count stays at 1. A stop with no start before it leaves 0, and writing 0
    // neither starts nor stops.
    struct Case {
        bool stopAsStartValue;
        std::vector<uint32_t> writes;  // to AcquisitionStart, in turn
        bool streaming;
        uint64_t acquisitions;
    } cases[] = {
        {false, {1}, true, 1},      {false, {1, 2}, true, 2}, {true, {1, 2}, false, 1},
        {true, {1, 2, 1}, true, 2}, {true, {2}, false, 0},    {false, {1, 0}, true, 1},
    };
    for (const Case& c : cases) {
        std::string name = c.stopAsStartValue ? "stop as value 2:" : "values:";
        for (uint32_t v : c.writes)
            name += " " + std::to_string(v);
        SCOPED_TRACE(name);
        config.stopAsStartValue = c.stopAsStartValue;
        Make();
        TakeControl(kHost);
        ASSERT_EQ(Status(kHost, kWriteRegCmd, Be32s({reg::kScda, 0x0A000001, reg::kScp, 40000})),
                  kStatusSuccess);
        // The swap makes the register hold v in little-endian form: 2 is sent as 0x02000000.
        for (uint32_t v : c.writes)
            ASSERT_EQ(
                Status(kHost, kWriteRegCmd, Be32s({reg::kAcquisitionStart, __builtin_bswap32(v)})),
                kStatusSuccess);
        const StreamSettings s = dev->Stream();
        EXPECT_EQ(s.streaming, c.streaming);
        EXPECT_EQ(s.acquisition, c.acquisitions);
    }
}

}  // namespace
