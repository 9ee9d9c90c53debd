// Register objects and register maps: typed bytes in host order, size rules, dispatch by
// address, and accesses whose length or offset would wrap a naive bound check.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "CaseName.h"
#include "LogCapture.h"
#include "registerlayer/ArrayRegister.h"
#include "registerlayer/Register.h"
#include "registerlayer/RegisterMap.h"

namespace {

using namespace register_layer;
using Bytes = std::vector<unsigned char>;
// The largest 64-bit value, used as a length, an offset and an address so that sums wrap. An
// offset of kMax - 1 plus a length of 6 comes to 4 modulo 2^64, exactly the size of a four-byte
// register, so a check that just adds the two would let the access through.
constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

// Gives back a maker, not a register: the case table is built once, and each test then creates a
// register of its own that no other case has written to.
template <class T>
std::function<std::shared_ptr<IRegister>()> Scalar(uint64_t address, T value) {
    // Captured by copy, because the maker is called long after the parameters of Scalar are gone.
    return [=] {
        auto reg = Register<T>::create(address);
        reg->set(value);
        return reg;
    };
}

// Byte i of the register holds the value i, so the bytes of a read show where it started: three
// bytes at offset 5 come out as 5, 6, 7.
std::function<std::shared_ptr<IRegister>()> Array16(uint64_t address) {
    return [=] {
        auto reg = ArrayRegister<unsigned char, 16>::create(address);
        std::array<unsigned char, 16> counting{};
        for (unsigned char i = 0; i < 16; ++i) {
            counting[i] = i;
        }
        reg->set(counting);
        return reg;
    };
}

// ReadIntoNull is acted on by RegisterAccess alone; MapDispatch treats whatever is not Read as a
// write, so its table must keep to Read and Write.
enum class Op { Read, Write, ReadIntoNull };

struct AccessCase {
    // Becomes part of the gtest name through CaseName. Two descriptions that differ only in
    // punctuation would give the same name, which gtest does not accept within one suite.
    const char* name;
    std::function<std::shared_ptr<IRegister>()> make;
    Op op;
    uint64_t length;
    // Counted from the start of the register. The log shows the sum instead: offset 1 in the
    // register at 0x01100000 is reported as 01100001.
    uint64_t offset;
    Bytes data;  // written
    bool accepted;
    // Not looked at for a refused read. A refused write does compare it, which is why those rows
    // repeat the register's initial bytes.
    Bytes bytes;      // read; after a write, the whole register read back
    // Compared as a prefix, so rows whose address has wrapped can stop right before it.
    std::string log;  // the one line logged, or none
};

const Bytes kLE = {0x11, 0x22, 0x33, 0x44};  // 0x44332211 as this (little-endian) host holds it
const Bytes kArray = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// The rows pin two different rules. A scalar access must end exactly at the register's end: with
// size 4, offset 2 and length 2 pass, offset 0 and length 2 do not. An array access only has to
// stay inside: with size 16, offset 5 and length 3 pass, offset 13 and length 4 would end at 17
// and are refused. A length of zero follows the same rules, so it is accepted at offset 16 of the
// array and refused at 17.
const AccessCase kAccessCases[] = {
    // Scalars: the whole register or a tail of it, in host byte order.
    {"whole register", Scalar<unsigned>(0x01100000, 0x44332211), Op::Read, 4, 0, {}, true, kLE, ""},
    {"tail of it",
     Scalar<unsigned>(0x01100000, 0x44332211),
     Op::Read,
     2,
     2,
     {},
     true,
     {0x33, 0x44},
     ""},
    {"last byte", Scalar<unsigned>(0x01100000, 0x44332211), Op::Read, 1, 3, {}, true, {0x44}, ""},
    {"head refused",
     Scalar<unsigned>(0x01100000, 0x44332211),
     Op::Read,
     2,
     0,
     {},
     false,
     {},
     "Size mismatch reading 2 bytes from 01100000. Register size is 4."},
    {"read past the end",
     Scalar<unsigned>(0x01100000, 0x44332211),
     Op::Read,
     4,
     1,
     {},
     false,
     {},
     "Size mismatch reading 4 bytes from 01100001. Register size is 4."},
    {"offset plus length wrapping to the size",
     Scalar<unsigned>(0x01100000, 0x44332211),
     Op::Read,
     6,
     kMax - 1,
     {},
     false,
     {},
     "Size mismatch reading 6 bytes from "},
    {"huge length printed whole",
     Scalar<unsigned>(0x01100000, 0x44332211),
     Op::Read,
     kMax,
     0,
     {},
     false,
     {},
     "Size mismatch reading 18446744073709551615 bytes from 01100000. Register size is 4."},
    {"a bootstrap address swaps nothing either",
     Scalar<unsigned>(0x24, 0x44332211),
     Op::Read,
     4,
     0,
     {},
     true,
     kLE,
     ""},
    {"float", Scalar<float>(0x01100008, 1.5f), Op::Read, 4, 0, {}, true, {0, 0, 0xC0, 0x3F}, ""},
    {"unsigned short",
     Scalar<unsigned short>(0x02571048, 0xBEEF),
     Op::Read,
     2,
     0,
     {},
     true,
     {0xEF, 0xBE},
     ""},
    {"unsigned char",
     Scalar<unsigned char>(0x02571403, 0x5A),
     Op::Read,
     1,
     0,
     {},
     true,
     {0x5A},
     ""},
    {"nothing at the end",
     Scalar<unsigned char>(0x02571403, 0x5A),
     Op::Read,
     0,
     1,
     {},
     true,
     {},
     ""},
    {"no buffer",
     Scalar<unsigned>(0x01100000, 0x44332211),
     Op::ReadIntoNull,
     4,
     0,
     {},
     false,
     {},
     "No buffer for 4 bytes at 01100000. Register size is 4."},
    {"whole write",
     Scalar<unsigned>(0x01100000, 0x44332211),
     Op::Write,
     4,
     0,
     {1, 2, 3, 4},
     true,
     {1, 2, 3, 4},
     ""},
    {"tail write keeps the bytes below",
     Scalar<unsigned>(0x01100000, 0x44332211),
     Op::Write,
     2,
     2,
     {0xAA, 0xBB},
     true,
     {0x11, 0x22, 0xAA, 0xBB},
     ""},
    {"write at offset 1",
     Scalar<unsigned>(0x01100000, 0x44332211),
     Op::Write,
     4,
     1,
     {1, 2, 3, 4},
     false,
     kLE,
     "Size mismatch when writing 4 bytes to 01100001. Register size is 4."},
    {"write wrapping to the size",
     Scalar<unsigned>(0x01100000, 0x44332211),
     Op::Write,
     5,
     kMax,
     {1, 2, 3, 4, 5},
     false,
     kLE,
     "Size mismatch when writing 5 bytes to "},
    // A register has no access mode: whatever the camera allows, the object serves both ways.
    {"a lens register takes a write",
     Scalar<float>(0x01100008, 1.5f),
     Op::Write,
     4,
     0,
     {0, 0, 0x20, 0x40},
     true,
     {0, 0, 0x20, 0x40},
     ""},
    {"a command register reads",
     Scalar<unsigned>(0x01000100, 7),
     Op::Read,
     4,
     0,
     {},
     true,
     {7, 0, 0, 0},
     ""},
    // Byte arrays: anywhere inside.
    {"array write at 12",
     Array16(0x48),
     Op::Write,
     4,
     12,
     {0xA0, 0xA1, 0xA2, 0xA3},
     true,
     {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0xA0, 0xA1, 0xA2, 0xA3},
     ""},
    {"array write at 13",
     Array16(0x48),
     Op::Write,
     4,
     13,
     {1, 2, 3, 4},
     false,
     kArray,
     "Attempt to write 4 bytes to 00000055 exceeds registers size, which is 16."},
    {"array read inside", Array16(0x48), Op::Read, 3, 5, {}, true, {5, 6, 7}, ""},
    {"array read past the end",
     Array16(0x48),
     Op::Read,
     4,
     13,
     {},
     false,
     {},
     "Attempt to read 4 bytes from 00000055 exceeds registers size, which is 16."},
    {"array nothing at the end", Array16(0x48), Op::Read, 0, 16, {}, true, {}, ""},
    {"array nothing past the end",
     Array16(0x48),
     Op::Read,
     0,
     17,
     {},
     false,
     {},
     "Attempt to read 0 bytes from 00000059 exceeds registers size, which is 16."},
    {"array offset wrapping into range",
     Array16(0x48),
     Op::Read,
     16,
     kMax,
     {},
     false,
     {},
     "Attempt to read 16 bytes from "},
    {"array huge length",
     Array16(0x48),
     Op::Write,
     kMax,
     1,
     {1},
     false,
     kArray,
     "Attempt to write 18446744073709551615 bytes to 00000049 exceeds registers size, which is "
     "16."},
    {"array of a bootstrap text takes a write",
     Array16(0x48),
     Op::Write,
     1,
     0,
     {9},
     true,
     {9, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
     ""},
};

class RegisterAccess : public ::testing::TestWithParam<AccessCase> {};

// Runs one access on a fresh register and checks its result, its log line and the bytes, in that
// order.
TEST_P(RegisterAccess, AsTheSizeRulesSay) {
    const AccessCase& c = GetParam();
    // Stands before the register is made, so a line logged while creating it would also count
    // against the case.
    LogCapture log;
    std::shared_ptr<IRegister> reg = c.make();
    // Capped at 64 because some rows ask for up to 2^64 - 1 bytes, which must be refused before
    // the buffer is touched. Accepted reads are all shorter than the cap, so for them the buffer
    // has exactly the requested length. The 0xEE filling keeps a byte that was not written from
    // passing as a zero.
    Bytes out(c.op == Op::Read ? std::min<uint64_t>(c.length, 64) : 0, 0xEE);
    bool accepted = false;
    switch (c.op) {
        case Op::Read:
            accepted = reg->read(out.data(), c.length, c.offset);
            break;
        case Op::ReadIntoNull:
            accepted = reg->read(nullptr, c.length, c.offset);
            break;
        case Op::Write:
            // The length comes from the row and not from the size of the data: the huge write
            // claims 2^64 - 1 bytes with a single one behind the pointer, so the refusal has to
            // come before any copying.
            accepted = reg->write(c.data.data(), c.length, c.offset);
            break;
    }
    EXPECT_EQ(accepted, c.accepted);
    // Taken before the register is read back below, so only the access under test is counted.
    const std::vector<std::string> lines = log.take();
    if (c.log.empty()) {
        EXPECT_THAT(lines, ::testing::IsEmpty());
    } else {
        // Must stop the test on failure, since the next line indexes the first entry.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_THAT(lines[0], ::testing::StartsWith(c.log));
    }
    if (c.op == Op::Read && c.accepted) {
        EXPECT_EQ(out, c.bytes);
    }
    // Done for refused writes as well, to show that they stored nothing. Reading the whole
    // register from offset 0 satisfies both the scalar and the array rule.
    if (c.op == Op::Write) {
        Bytes whole(reg->size());
        ASSERT_TRUE(reg->read(whole.data(), whole.size(), 0));
        EXPECT_EQ(whole, c.bytes);
    }
}

INSTANTIATE_TEST_SUITE_P(Registers, RegisterAccess, ::testing::ValuesIn(kAccessCases),
                         [](const auto& info) { return CaseName(info.param.name); });

// When a scalar register announces a write: on the first one, and whenever the value differs
// from the one last read or written, by the type's own equality.
struct AnnounceCase {
    const char* name;
    // The value beside an 'r' is only what the buffer holds before the read overwrites it.
    std::vector<std::pair<char, float>> steps;  // 'w' writes the value, 'r' reads
    std::vector<float> announced;
};

// NaN is unequal to itself, so comparing by the type's equality finds a change on every write of
// it.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// The register starts at 0.0. Writing 0.0 at once is announced, because nothing has been read or
// written yet; after a read that returned 0.0 the same write is silent. Minus zero equals plus
// zero, so writing it second is not announced.
const AnnounceCase kAnnounceCases[] = {
    {"the first write announces even the value already held", {{'w', 0.0f}}, {0.0f}},
    {"the same value twice announces once", {{'w', 5.0f}, {'w', 5.0f}}, {5.0f}},
    {"writing what was just read announces nothing", {{'r', 0}, {'w', 0.0f}}, {}},
    {"every change", {{'w', 1.0f}, {'w', 2.0f}, {'w', 1.0f}}, {1.0f, 2.0f, 1.0f}},
    {"NaN on every write", {{'w', kNaN}, {'w', kNaN}}, {kNaN, kNaN}},
    {"minus zero after plus zero", {{'w', 0.0f}, {'w', -0.0f}}, {0.0f}},
};

class RegisterAnnounce : public ::testing::TestWithParam<AnnounceCase> {};

TEST_P(RegisterAnnounce, OnChangesOnly) {
    auto reg = Register<float>::create(0x01100008);
    std::vector<float> announced;
    // The subscription has to stay alive through the steps, since destroying it ends the calls.
    observable::subscription sub = reg->subscribe([&](const float& v) { announced.push_back(v); });
    for (const auto& [op, value] : GetParam().steps) {
        float bytes = value;
        if (op == 'w') {
            ASSERT_TRUE(reg->write(&bytes, 4, 0));
        } else {
            ASSERT_TRUE(reg->read(&bytes, 4, 0));
        }
    }
    const std::vector<float>& expected = GetParam().announced;
    // Guards the indexing in the loop below, which runs over the expected values.
    ASSERT_EQ(announced.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        // An equality check would fail even for the right result, as NaN does not equal NaN.
        if (std::isnan(expected[i])) {
            EXPECT_TRUE(std::isnan(announced[i]));
        } else {
            // Equality cannot tell the two zeros apart; the sign bit shows that the one announced
            // was plus zero.
            EXPECT_EQ(std::signbit(announced[i]), std::signbit(expected[i]));
            EXPECT_EQ(announced[i], expected[i]);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Registers, RegisterAnnounce, ::testing::ValuesIn(kAnnounceCases),
                         [](const auto& info) { return CaseName(info.param.name); });

// Two bytes at offset 0 do not reach the end of a four-byte register, so the write is refused.
// Neither the subscriber nor the stored value may notice it.
TEST(Register, ARefusedWriteTouchesNothing) {
    LogCapture log;
    auto reg = Register<unsigned>::create(0x01100000);
    int announced = 0;
    observable::subscription sub = reg->subscribe([&](const unsigned&) { ++announced; });
    const unsigned char two[2] = {1, 2};
    EXPECT_FALSE(reg->write(two, 2, 0));
    EXPECT_EQ(announced, 0);
    EXPECT_EQ(reg->get(), 0u);
}

// An array compares a write with the bytes it holds, so zeros over the initial zeros stay silent,
// whereas the first write to a scalar register is announced even when the value is the same.
TEST(ArrayRegister, AnnouncesChangedBytesOnly) {
    auto reg = ArrayRegister<unsigned char, 32>::create(0x68);
    std::vector<std::string> events;
    observable::subscription changed =
        reg->change_subject().subscribe([&] { events.push_back("change"); });
    // The subscriber is given all 32 bytes even though the write changes one; the byte written at
    // offset 3 is therefore found at index 3.
    observable::subscription valued = reg->value_subject().subscribe(
        [&](const std::array<unsigned char, 32>& b) { events.push_back(std::string(1, b[3])); });
    const unsigned char zeros[4] = {};
    ASSERT_TRUE(reg->write(zeros, 4, 0));
    EXPECT_TRUE(events.empty());
    const unsigned char x = 'x';
    ASSERT_TRUE(reg->write(&x, 1, 3));
    EXPECT_EQ(events, (std::vector<std::string>{"change", "x"}));
}

// Drops the store function it is handed, so the value can't change through it. It is there only so
// that the register has an updater, which makes its value read-only.
class FrozenBytes : public observable::value_updater<std::array<unsigned char, 16>> {
public:
    void attach(std::function<void(const std::array<unsigned char, 16>&)>) override {}
};

// The order of the two checks shows in the outcome: a write inside the array gets as far as the
// read-only value and throws, while one byte at offset 16 is already out of bounds and just
// returns false.
TEST(ArrayRegister, WithAnUpdaterWritesThrowAfterTheBoundCheck) {
    LogCapture log;
    auto reg = ArrayRegister<unsigned char, 16>::create(0xD8);
    reg->set_updater(std::make_unique<FrozenBytes>());
    const unsigned char byte = 1;
    EXPECT_THROW((void)reg->write(&byte, 1, 0), observable::readonly_value);
    EXPECT_FALSE(reg->write(&byte, 1, 16));
    EXPECT_EQ(reg->get(), (std::array<unsigned char, 16>{}));
}

// The switches decide whether a refusal is logged; it is refused either way.
struct GateCase {
    int32_t categories;
    int32_t level;
    bool logged;
};

class RefusalGate : public ::testing::TestWithParam<GateCase> {};

TEST_P(RefusalGate, LogsOnlyWhenEnabled) {
    // The capture sets the switches for this case and puts the defaults back when it goes, so the
    // rows do not influence each other.
    LogCapture log(GetParam().categories, GetParam().level);
    auto reg = Register<unsigned>::create(0x01100000);
    unsigned char two[2];
    EXPECT_FALSE(reg->read(two, 2, 0));
    EXPECT_EQ(log.take().size(), GetParam().logged ? 1u : 0u);
}

// The rows show that both switches must let the message through. Category 0x4 logs it at level 2,
// while 0x8 or no category stays silent even at level 4; with -1129, level 1 is too low and level
// -1 logs.
INSTANTIATE_TEST_SUITE_P(Registers, RefusalGate,
                         ::testing::Values(GateCase{-1129, 4, true}, GateCase{0x4, 2, true},
                                           GateCase{0x8, 4, false}, GateCase{0, 4, false},
                                           GateCase{-1129, 1, false}, GateCase{-1129, -1, true}));

// --- register map

struct MapCase {
    const char* name;
    Op op;
    // An absolute address, unlike the offset in AccessCase; the map has to work out the offset
    // itself.
    uint64_t address;
    uint64_t length;
    Bytes data;
    bool accepted;
    Bytes bytes;  // read; or what a read of the same range gives after the write
    // Compared whole, not as a prefix. It is also empty for refusals at addresses that no register
    // holds, which the map does not log.
    std::string log;
};

// The map under test holds the array at 0x48 to 0x67 and two four-byte registers at 0x100 and
// 0x104. An access is never split between neighbours: four bytes at 0x102 are offset 2 of the
// first register and would end at 6, so they are refused although 0x104 follows directly. Likewise
// 16 bytes at 0x60 start at offset 24 of the array and would end at 40, past its 32.
const MapCase kMapCases[] = {
    {"first byte of a register", Op::Read, 0x100, 4, {}, true, {0x11, 0x22, 0x33, 0x44}, ""},
    {"the next register", Op::Read, 0x104, 4, {}, true, {0x55, 0x66, 0x77, 0x88}, ""},
    {"upper half of the first", Op::Read, 0x102, 2, {}, true, {0x33, 0x44}, ""},
    {"inside but not to its end",
     Op::Read,
     0x101,
     2,
     {},
     false,
     {},
     "Size mismatch reading 2 bytes from 00000101. Register size is 4."},
    {"running into the next register",
     Op::Read,
     0x102,
     4,
     {},
     false,
     {},
     "Size mismatch reading 4 bytes from 00000102. Register size is 4."},
    {"behind every register", Op::Read, 0x108, 4, {}, false, {}, ""},
    {"below every register", Op::Read, 0x0, 4, {}, false, {}, ""},
    {"the last address", Op::Read, kMax, 1, {}, false, {}, ""},
    {"a length that wraps",
     Op::Read,
     0x104,
     kMax,
     {},
     false,
     {},
     "Size mismatch reading 18446744073709551615 bytes from 00000104. Register size is 4."},
    {"array at an offset",
     Op::Write,
     0x50,
     8,
     {1, 2, 3, 4, 5, 6, 7, 8},
     true,
     {1, 2, 3, 4, 5, 6, 7, 8},
     ""},
    {"array past its end",
     Op::Write,
     0x60,
     16,
     Bytes(16, 7),
     false,
     {},
     "Attempt to write 16 bytes to 00000060 exceeds registers size, which is 32."},
    {"last byte of the array", Op::Read, 0x67, 1, {}, true, {0}, ""},
    {"just past the array", Op::Read, 0x68, 1, {}, false, {}, ""},
    {"tail write through the map", Op::Write, 0x103, 1, {0x99}, true, {0x99}, ""},
};

class MapDispatch : public ::testing::TestWithParam<MapCase> {};

TEST_P(MapDispatch, ReachesTheRegisterThatHoldsTheAddress) {
    const MapCase& c = GetParam();
    RegisterMap map;
    auto first = Register<unsigned>::create(0x100);
    first->set(0x44332211);
    auto second = Register<unsigned>::create(0x104);
    second->set(0x88776655);
    map.add(first);
    map.add(second);
    // Added last although it has the lowest address, so the lookup cannot rely on registers
    // arriving in address order.
    map.add(ArrayRegister<unsigned char, 32>::create(0x48));
    LogCapture log;
    // Stays empty for a write and is sized only for the read back.
    Bytes out(c.op == Op::Read ? std::min<uint64_t>(c.length, 64) : 0);
    const bool accepted = c.op == Op::Read ? map.read(c.address, out.data(), c.length)
                                           : map.write(c.address, c.data.data(), c.length);
    EXPECT_EQ(accepted, c.accepted);
    const std::vector<std::string> lines = log.take();
    if (c.log.empty()) {
        EXPECT_THAT(lines, ::testing::IsEmpty());
    } else {
        EXPECT_THAT(lines, ::testing::ElementsAre(c.log));
    }
    if (c.accepted) {
        if (c.op == Op::Write) {
            out.resize(c.length);
            // The range just written can be read again as it is, because reads and writes follow
            // the same size rules.
            ASSERT_TRUE(map.read(c.address, out.data(), c.length));
        }
        EXPECT_EQ(out, c.bytes);
    }
}

INSTANTIATE_TEST_SUITE_P(RegisterMap, MapDispatch, ::testing::ValuesIn(kMapCases),
                         [](const auto& info) { return CaseName(info.param.name); });

// The first register at an address wins, and adding another neither replaces it nor throws.
TEST(RegisterMap, ASecondRegisterAtAnAddressIsDropped) {
    RegisterMap map;
    auto first = Register<unsigned>::create(0x100);
    first->set(7);
    map.add(first);
    map.add(Register<unsigned short>::create(0x100));
    EXPECT_EQ(map.size(), 1u);
    EXPECT_EQ(map.find(0x100), first);
    EXPECT_EQ(map.find(0x103), first);  // the dropped register's 2 bytes play no part
    unsigned value = 0;
    // Four bytes fit only the first register; the two-byte one would refuse them.
    EXPECT_TRUE(map.read(0x100, &value, 4));
    EXPECT_EQ(value, 7u);
}

// A missing register is an ordinary refusal for read and write, which return false, but an
// exception from find.
TEST(RegisterMap, FindNamesAMissingRegister) {
    RegisterMap map;
    unsigned value = 0;
    EXPECT_FALSE(map.read(0x100, &value, 4));
    EXPECT_FALSE(map.write(0x100, &value, 4));
    try {
        (void)map.find(0x100);
        // Reached only if find returns. The try block is used in place of EXPECT_THROW so that the
        // message can be checked too.
        ADD_FAILURE() << "find did not throw";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "No register object found");
    }
    EXPECT_THROW(map.add(nullptr), std::invalid_argument);
}

// The subscriber throws the same type that find uses for a missing register. If write caught that
// type around the whole access and returned false, the subscriber's error would be lost, so it has
// to reach the caller.
TEST(RegisterMap, ASubscribersErrorIsNotAMissingRegister) {
    RegisterMap map;
    auto reg = Register<unsigned>::create(0x100);
    map.add(reg);
    observable::subscription sub =
        reg->subscribe([](const unsigned&) { throw std::out_of_range("subscriber"); });
    const unsigned value = 3;
    EXPECT_THROW((void)map.write(0x100, &value, 4), std::out_of_range);
    EXPECT_EQ(reg->get(), 3u);  // stored before the subscribers heard of it
}

// The register covers the last four addresses, so its start plus its size wraps to 0, and a lookup
// comparing against that end would find nothing. The address kMax - 1 is offset 2, and two bytes
// from there are a valid tail.
TEST(RegisterMap, ARegisterAtTheTopOfTheAddressSpace) {
    RegisterMap map;
    auto reg = Register<unsigned>::create(kMax - 3);
    reg->set(0x44332211);
    map.add(reg);
    unsigned char two[2] = {};
    EXPECT_TRUE(map.read(kMax - 1, two, 2));
    EXPECT_EQ(two[1], 0x44);
    LogCapture log;
    // At offset 3 only one byte is left, so two are refused, even though the address itself
    // belongs to the register.
    EXPECT_FALSE(map.read(kMax, two, 2));
}

TEST(RegisterMap, ServesThroughItsRegisterSpace) {
    RegisterMap map;
    map.add(Register<unsigned>::create(0x100));
    // Both calls go through the interface, as they would from code that knows only a register
    // space and not the map behind it.
    IRegisterSpace& space = map;
    const unsigned in = 0xCAFE;
    unsigned out = 0;
    EXPECT_TRUE(space.write(0x100, &in, 4));
    EXPECT_TRUE(space.read(0x100, &out, 4));
    EXPECT_EQ(out, in);
}

}  // namespace
