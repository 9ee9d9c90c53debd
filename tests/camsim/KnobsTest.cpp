// The fault knobs' decisions: which stream packets and acknowledges are lost, from the options
// as a user writes them.
#include "Config.h"
#include "Knobs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace camsim;

namespace {

// Block 3 of packets 0 (leader) to 9 (trailer).
constexpr uint64_t kBlock = 3;
constexpr uint32_t kTrailer = 9;

Config WithDrops(std::initializer_list<const char*> rules) {
    Config c;
    for (const char* r : rules)
        c.drops.push_back(*ParseDropRule(r));
    return c;
}

// One letter per packet 0..kTrailer of block `block`: 'x' lost, '.' sent.
std::string Losses(Knobs& k, bool resent, uint64_t block = kBlock) {
    std::string s;
    for (uint32_t id = 0; id <= kTrailer; ++id)
        s += k.DropPacket(block, id, kTrailer, resent) ? 'x' : '.';
    return s;
}

}  // namespace

TEST(Knobs, StreamPacketLoss) {
    Config loss1;
    loss1.loss = 1.0;
    Config lossResends = loss1;
    lossResends.lossOnResends = true;
    Config sparesTail = loss1;
    sparesTail.lossSparesTail = true;
    Config sparesTailAndRule = WithDrops({"3:t"});
    sparesTailAndRule.loss = 1.0;
    sparesTailAndRule.lossSparesTail = true;
    struct Case {
        const char* name;
        Config config;
        const char* first;   // packets 0..9 of block 3, first transmission
        const char* resend;  // the same packets resent
    } cases[] = {
        {"no knob", Config{}, "..........", ".........."},
        {"one packet", WithDrops({"3:5"}), ".....x....", ".........."},
        {"a range, its ends included", WithDrops({"3:2-4"}), "..xxx.....", ".........."},
        {"leader", WithDrops({"3:0"}), "x.........", ".........."},
        {"trailer alone", WithDrops({"3:t"}), ".........x", ".........."},
        {"from a packet to the trailer", WithDrops({"3:7-t"}), ".......xxx", ".........."},
        {"the whole block", WithDrops({"3:0-t"}), "xxxxxxxxxx", ".........."},
        {"* also drops resends", WithDrops({"3:5*"}), ".....x....", ".....x...."},
        {"trailer and its resends", WithDrops({"3:t*"}), ".........x", ".........x"},
        {"the whole block for good", WithDrops({"3:0-t*"}), "xxxxxxxxxx", "xxxxxxxxxx"},
        {"rules add up", WithDrops({"3:1", "3:4*"}), ".x..x.....", "....x....."},
        {"another block's rule", WithDrops({"4:0-t*"}), "..........", ".........."},
        {"random loss spares resends", loss1, "xxxxxxxxxx", ".........."},
        {"--loss-resends", lossResends, "xxxxxxxxxx", "xxxxxxxxxx"},
        {"--loss-spares-tail", sparesTail, "xxxxxxxx..", ".........."},
        {"a rule still drops the spared tail", sparesTailAndRule, "xxxxxxxx.x", ".........."},
    };
    for (auto& c : cases) {
        Knobs k(c.config);
        EXPECT_EQ(Losses(k, false), c.first) << c.name;
        EXPECT_EQ(Losses(k, true), c.resend) << c.name;
    }

    // Rules added while running (control input "drop RULE") act like those from the start.
    Knobs k(Config{});
    k.AddDrop(*ParseDropRule("3:2*"));
    EXPECT_EQ(Losses(k, true), "..x.......");
    EXPECT_EQ(Losses(k, false, 4), "..........");
}

TEST(Knobs, AcknowledgeLoss) {
    auto with = [](double p, uint32_t every) {
        Config c;
        c.ackDrop = p;
        c.ackDropEvery = every;
        return c;
    };
    struct Case {
        const char* name;
        Config config;
        uint32_t dropNext;  // control input "ack-drop-next N" before the first acknowledge
        const char* acks;   // 8 acknowledges in turn: 'x' dropped
    } cases[] = {
        {"no knob", with(0, 0), 0, "........"},
        {"--ack-drop 1", with(1, 0), 0, "xxxxxxxx"},
        {"every third", with(0, 3), 0, "..x..x.."},
        {"the next two", with(0, 0), 2, "xx......"},
        {"the next two count towards every third", with(0, 3), 2, "xxx..x.."},
    };
    for (auto& c : cases) {
        Knobs k(c.config);
        k.DropNextAcks(c.dropNext);
        std::string got;
        for (int i = 0; i < 8; ++i)
            got += k.DropAck() ? 'x' : '.';
        EXPECT_EQ(got, c.acks) << c.name;
    }
}

TEST(Knobs, ASeedGivesOneFaultSequence) {
    // Random loss, duplicates and the reorder shuffle draw from one source: the same seed
    // repeats a run's faults, another seed changes them.
    auto run = [](uint64_t seed) {
        Config c;
        c.loss = 0.3;
        c.duplicate = 0.3;
        c.seed = seed;
        Knobs k(c);
        std::vector<int> faults;
        for (uint32_t id = 0; id < 200; ++id) {
            faults.push_back(k.DropPacket(1, id, 1000, false));
            faults.push_back(k.DuplicatePacket());
            size_t pick = k.Pick(8);
            EXPECT_LT(pick, 8u);
            faults.push_back(int(pick));
        }
        return faults;
    };
    EXPECT_EQ(run(7), run(7));
    EXPECT_NE(run(7), run(8));
}
