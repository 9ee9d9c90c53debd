// A module's register space: lookups, access bits, range checks and callbacks.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>

#include "gentl/core/CRegisterMap.h"

namespace rg::gentl {
namespace {

// Records the base address before it runs the optional hook, so an access is noted even when the
// hook throws. An empty hook leaves the register bytes unchanged.
class RecordingSpace : public IRegisterSpace {
public:
    bool OnRegisterWrite(uint64_t address, uint8_t* data, size_t size) override {
        writes.push_back(address);
        if (onWrite) {
            onWrite(data, size);
        }
        return true;
    }
    bool OnRegisterRead(uint64_t address, uint8_t* data, size_t size) override {
        reads.push_back(address);
        if (onRead) {
            onRead(data, size);
        }
        return true;
    }
    std::vector<uint64_t> writes, reads;
    std::function<void(uint8_t*, size_t)> onWrite, onRead;
};

class RegisterMapTest : public ::testing::Test {
protected:
    // Runs before each test, so every test starts with a new map and the same registers. The tests
    // rely on the gaps between them, such as 0x30, to hit undeclared addresses.
    void SetUp() override {
        // Stored low byte first, so addresses 0x4 to 0x7 hold 44 33 22 11.
        map.DeclareUInt32(0x4, kRegisterReadWrite, 0x11223344, &space);
        map.DeclareUInt32(0xC, kRegisterRead, 7, nullptr);
        map.DeclareUInt32(0x10, kRegisterWrite, 0, nullptr);
        map.Declare(0x20, kRegisterReadWrite, "\x5A", 1, nullptr);
        map.DeclareString(0x40, kRegisterRead, "No device selected", 64, nullptr);
        map.Declare(0x100, kRegisterReadWrite, nullptr, 16, nullptr);  // no bytes: length 0
    }
    CRegisterMap map;
    RecordingSpace space;
};

// Returns the outcome as text so that one comparison checks both type and message: a different
// exception or none at all gives a string that cannot equal the expected one. The handler for E
// must stand first, because the types used here also derive from std::exception.
template <class E>
std::string MessageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const E& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("wrong exception: ") + e.what();
    }
    return "no exception";
}

TEST_F(RegisterMapTest, RefusalsNameTheAddressAndTheReason) {
    uint8_t buffer[8] = {};
    // Messages print addresses in decimal, so 0x30 appears as 48. The huge sizes are chosen to
    // wrap: with 64-bit sizes, 0x6 + SIZE_MAX - 1 and 0x7 + SIZE_MAX - 2 both come to 4, which a
    // plain test of the end address against 8 would accept. The text of 64 characters needs 65
    // bytes with its terminating null, one more than its register has.
    struct Case {
        const char* what;
        std::function<void()> access;
        std::function<std::string(std::function<void()>)> catcher;
        std::string message;
    } cases[] = {
        {"undeclared", [&] { map.ReadExternal(0x30, buffer, 4); }, MessageOf<std::invalid_argument>,
         "Register 48 is not available."},
        {"beyond the end", [&] { map.ReadExternal(0x6, buffer, 4); }, MessageOf<std::out_of_range>,
         "Register 6 read access range error."},
        {"size near SIZE_MAX cannot wrap", [&] { map.ReadExternal(0x6, buffer, SIZE_MAX - 1); },
         MessageOf<std::out_of_range>, "Register 6 read access range error."},
        {"write size near SIZE_MAX", [&] { map.WriteExternal(0x7, buffer, SIZE_MAX - 2); },
         MessageOf<std::out_of_range>, "Register 7 write access range error."},
        {"not writable", [&] { map.WriteExternal(0xC, buffer, 4); },
         MessageOf<CRegisterMap::access_error>, "Register 12 is not writable."},
        {"not readable", [&] { map.ReadExternal(0x10, buffer, 4); },
         MessageOf<CRegisterMap::access_error>, "Register 16 is not readable."},
        {"all-ones address", [&] { map.ReadExternal(~uint64_t{0}, buffer, 4); },
         MessageOf<std::invalid_argument>, "Address is invalid."},
        {"declared twice", [&] { map.DeclareUInt32(0xC, kRegisterRead, 0, nullptr); },
         MessageOf<std::runtime_error>, "Register 12 already declared."},
        {"zero-length register", [&] { map.ReadExternal(0x100, buffer, 1); },
         MessageOf<std::out_of_range>, "Register 256 read access range error."},
        {"text too long for its register",
         [&] { map.WriteString(0x40, std::string(64, 'x').c_str()); }, MessageOf<std::out_of_range>,
         "Register 64 write access range error."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.catcher(c.access), c.message) << c.what;
    }
}

TEST_F(RegisterMapTest, ContainedAddressesAndPaddedLengths) {
    uint8_t two[2] = {};
    // 0x6 is not a declared address but lies inside the register at 0x4, so the read starts at its
    // third byte.
    map.ReadExternal(0x6, two, 2);
    EXPECT_EQ(two[0], 0x22);
    EXPECT_EQ(two[1], 0x11);

    // Starts with all bits set, so the test fails if the three padding bytes are left unwritten
    // instead of being read as zero.
    uint32_t padded = 0xFFFFFFFF;
    map.ReadExternal(0x20, &padded, 4);
    EXPECT_EQ(padded, 0x5Au) << "a one-byte register holds four bytes";

    char text[64];
    map.ReadExternal(0x40, text, sizeof text);
    EXPECT_STREQ(text, "No device selected");
    // The rest of the register must be zero up to its end, not just the byte that ends the text.
    for (size_t i = std::strlen(text); i < sizeof text; ++i) {
        ASSERT_EQ(text[i], 0) << i;
    }
    EXPECT_THROW(map.ReadExternal(0x101, two, 1), std::invalid_argument)
        << "a zero-length register contains nothing";
    // Internal writes ignore the access bits.
    map.WriteUInt32(0xC, 9);
    EXPECT_EQ(map.ReadUInt32(0xC), 9u);
}

TEST_F(RegisterMapTest, CallbacksSeeBaseAddressAndWholeRegister) {
    // The hook gets all four bytes although only two are read; SetRegisterDataUInt32 throws for
    // any other size.
    space.onRead = [](uint8_t* data, size_t size) { SetRegisterDataUInt32(0xCAFE, data, size); };
    uint16_t half = 0;
    map.ReadExternal(0x4, &half, 2);
    EXPECT_EQ(half, 0xCAFE) << "the refresh happens before the copy";
    map.ReadUInt32(0x4);
    ASSERT_EQ(space.reads.size(), 1u) << "internal reads never call back";
    EXPECT_EQ(space.reads[0], 0x4u);

    uint32_t seen = 0;
    // The refresh above left 0x0000CAFE in the register. Writing 0xBEEF at offset 2 replaces only
    // the upper half, so the hook reads 0xBEEFCAFE and is told the base address 0x4, not 0x6.
    space.onWrite = [&](uint8_t* data, size_t size) { seen = GetRegisterDataUInt32(data, size); };
    const uint16_t high = 0xBEEF;
    map.WriteExternal(0x6, &high, 2);
    EXPECT_EQ(space.writes.back(), 0x4u);
    EXPECT_EQ(seen, 0xBEEFCAFEu) << "the callback reads the stored new bytes";
}

// The callback runs after the new bytes are stored, so a refusal has to put the old ones back
// before the exception reaches the caller. ReadUInt32 checks this without triggering a read
// callback.
TEST_F(RegisterMapTest, FailedWriteCallbackRestoresThePreviousBytes) {
    space.onWrite = [](uint8_t*, size_t) { throw std::invalid_argument("refused"); };
    const uint32_t value = 99;
    EXPECT_THROW(map.WriteExternal(0x4, &value, 4), std::invalid_argument);
    EXPECT_EQ(map.ReadUInt32(0x4), 0x11223344u);
}

// Reading needs at least four bytes and ignores the rest, so size 8 gives 1 and size 3 is refused.
// Writing needs exactly four, so the same 8 bytes are refused there.
TEST(RegisterDataTest, HelpersCheckPointerAndSize) {
    uint8_t bytes[8] = {1, 0, 0, 0, 2, 0, 0, 0};
    EXPECT_EQ(GetRegisterDataUInt32(bytes, 8), 1u);
    EXPECT_EQ(MessageOf<std::invalid_argument>([&] { GetRegisterDataUInt32(nullptr, 4); }),
              "pUiRegisterData is not valid.");
    EXPECT_EQ(MessageOf<std::invalid_argument>([&] { GetRegisterDataUInt32(bytes, 3); }),
              "uiRegisterDataSize is to small");
    EXPECT_EQ(MessageOf<std::invalid_argument>([&] { SetRegisterDataUInt32(5, bytes, 8); }),
              "uiRegisterDataSize not match needed size");
    SetRegisterDataUInt32(5, bytes, 4);
    EXPECT_EQ(bytes[0], 5);
}

}  // namespace
}  // namespace rg::gentl
