// The camera's register table: every row at its address with its type and length, in table
// order, as one register map.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "LogCapture.h"
#include "registerlayer/ArrayRegister.h"
#include "registerlayer/Registers.h"

namespace {

using namespace register_layer;
using Producer::Registers;
using Producer::RegisterType;

// The camera's documented table, row by row, written as runs: `count` registers from `first`,
// `stride` bytes apart.
struct RowRun {
    uint64_t first;
    size_t count;
    // Zero for a single row, where i stays 0 and the stride adds nothing.
    uint64_t stride;
    RegisterType type;
    uint64_t length;
    // When set, a lookup by this name must return the same register object as the row.
    const char* name;  // of a single row the producer reads, else null
};

// The runs stand in table order, not address order, because the test numbers rows straight across
// them and compares each with the table row of that index. Row 0 is 0x02571403, rows 1 to 8 go
// from 0x02572120 to 0x0257213C, and row 9 is 0x0257201C. A count that is off by one therefore
// shifts the rows behind it and makes them mismatch as well.
const RowRun kDocumentedTable[] = {
    {0x02571403, 1, 0, RegisterType::UInt8, 1, nullptr},
    {0x02572120, 8, 4, RegisterType::UInt32, 4, nullptr},
    {0x0257201C, 2, 1, RegisterType::UInt8, 1, nullptr},
    {0x01000100, 1, 0, RegisterType::UInt32, 4, nullptr},
    {0x01000108, 1, 0, RegisterType::UInt32, 4, nullptr},
    {0x01100000, 1, 0, RegisterType::UInt32, 4, "SensorWidth_Reg"},
    {0x01100004, 1, 0, RegisterType::UInt32, 4, "SensorHeight_Reg"},
    {0x0100010C, 1, 0, RegisterType::UInt32, 4, nullptr},
    {0x01000124, 18, 4, RegisterType::UInt32, 4, nullptr},
    {0x00000024, 1, 0, RegisterType::UInt32, 4, nullptr},
    {0x01000110, 5, 4, RegisterType::UInt32, 4, nullptr},
    {0x01000104, 1, 0, RegisterType::Float, 4, nullptr},
    {0x01100008, 1, 0, RegisterType::Float, 4, "CenterX_Reg"},
    {0x0110000C, 1, 0, RegisterType::Float, 4, "CenterY_Reg"},
    {0x01100010, 1, 0, RegisterType::Float, 4, "fx_Reg"},
    {0x01100014, 1, 0, RegisterType::Float, 4, "fy_Reg"},
    {0x00000048, 1, 0, RegisterType::ByteArray, 32, nullptr},
    {0x00000068, 1, 0, RegisterType::ByteArray, 32, nullptr},
    {0x000000A8, 1, 0, RegisterType::ByteArray, 48, nullptr},
    {0x00000088, 1, 0, RegisterType::ByteArray, 32, nullptr},
    {0x01000000, 1, 0, RegisterType::ByteArray, 256, nullptr},
    {0x000000D8, 1, 0, RegisterType::ByteArray, 16, nullptr},
    {0x02570102, 1, 0, RegisterType::UInt8, 1, nullptr},
    {0x02571001, 1, 0, RegisterType::UInt8, 1, nullptr},
    {0x02571000, 1, 0, RegisterType::UInt8, 1, nullptr},
    {0x02572020, 1, 0, RegisterType::UInt8, 1, nullptr},
    {0x02572100, 1, 0, RegisterType::UInt8, 1, nullptr},
    {0x025721E8, 1, 0, RegisterType::UInt8, 1, nullptr},
    {0x025721B4, 4, 1, RegisterType::UInt8, 1, nullptr},
    {0x02571048, 1, 0, RegisterType::UInt16, 2, nullptr},
    {0x025721BF, 1, 0, RegisterType::UInt8, 1, nullptr},
    {0x025721BE, 1, 0, RegisterType::UInt8, 1, nullptr},
    {0x0257201E, 1, 0, RegisterType::UInt8, 1, nullptr},
    {0x02571433, 1, 0, RegisterType::UInt8, 1, nullptr},
    {0x02571434, 4, 2, RegisterType::UInt16, 2, nullptr},
    {0x02571448, 4, 2, RegisterType::UInt16, 2, nullptr},
    {0x0257145D, 4, 4, RegisterType::UInt32, 4, nullptr},
    {0x02571481, 4, 4, RegisterType::UInt32, 4, nullptr},
};

// Casts dynamically, so the register's real class decides and not what its row claims. The length
// matters only for byte arrays, where it is a template argument: a new array length in the table
// needs its own case here, or its row fails.
bool HasType(const std::shared_ptr<IRegister>& reg, RegisterType type, uint64_t length) {
    switch (type) {
        case RegisterType::UInt8:
            return std::dynamic_pointer_cast<Register<unsigned char>>(reg) != nullptr;
        case RegisterType::UInt16:
            return std::dynamic_pointer_cast<Register<unsigned short>>(reg) != nullptr;
        case RegisterType::UInt32:
            return std::dynamic_pointer_cast<Register<unsigned int>>(reg) != nullptr;
        case RegisterType::Float:
            return std::dynamic_pointer_cast<Register<float>>(reg) != nullptr;
        case RegisterType::ByteArray:
            switch (length) {
                case 16:
                    return std::dynamic_pointer_cast<ArrayRegister<unsigned char, 16>>(reg) !=
                           nullptr;
                case 32:
                    return std::dynamic_pointer_cast<ArrayRegister<unsigned char, 32>>(reg) !=
                           nullptr;
                case 48:
                    return std::dynamic_pointer_cast<ArrayRegister<unsigned char, 48>>(reg) !=
                           nullptr;
                case 256:
                    return std::dynamic_pointer_cast<ArrayRegister<unsigned char, 256>>(reg) !=
                           nullptr;
            }
    }
    // A byte array whose length has no case above also ends up here.
    return false;
}

TEST(CameraRegisterTable, EveryRowInOrderAtItsAddressWithItsTypeAndLength) {
    const Registers table;
    size_t row = 0;
    for (const RowRun& run : kDocumentedTable) {
        // The row number carries on from run to run; only i starts again.
        for (size_t i = 0; i < run.count; ++i, ++row) {
            // Must stop the test, not just report: a surplus row would index past the end of the
            // table below.
            ASSERT_LT(row, Registers::kCount);
            // The third register of the run at 0x0257145D, for example, lies at 0x0257145D + 2 * 4
            // = 0x02571465.
            const uint64_t address = run.first + i * run.stride;
            SCOPED_TRACE("row " + std::to_string(row + 1));
            const Producer::RegisterRow& described = Registers::Rows()[row];
            EXPECT_EQ(described.address, address);
            EXPECT_EQ(described.type, run.type);
            EXPECT_EQ(described.length, run.length);
            const std::shared_ptr<IRegister>& reg = table.at(row);
            EXPECT_EQ(reg->address(), address);
            EXPECT_EQ(reg->size(), run.length);
            EXPECT_TRUE(HasType(reg, run.type, run.length));
            // Shared pointers compare by the object they point to, so the lookup must give this
            // very register, not one that looks like it.
            EXPECT_EQ(table.find(address), reg);
            if (run.name != nullptr) {
                EXPECT_EQ(described.name, run.name);
                EXPECT_EQ(table.byName(run.name), reg);
            }
        }
    }
    // The assertion in the loop catches too many documented rows; this one catches too few.
    EXPECT_EQ(row, Registers::kCount);
    EXPECT_EQ(table.size(), Registers::kCount);  // no two share an address
}

TEST(CameraRegisterTable, NamesAreUniqueAndRangesDoNotOverlap) {
    const Registers table;
    std::set<std::string_view> names;
    for (const Producer::RegisterRow& row : Registers::Rows()) {
        // The second member of the result is false when the name was already in the set.
        EXPECT_TRUE(names.insert(row.name).second) << row.name;
    }
    // The first address behind the previous register; zero lets the first register pass.
    uint64_t end = 0;
    for (const auto& [address, reg] : table) {
        // Comparing neighbours relies on the table iterating by ascending address. Equality is
        // allowed because registers may touch: the array at 0x48 ends at 0x48 + 32 = 0x68, where
        // the next one begins.
        EXPECT_GE(address, end) << std::hex << address;
        end = address + reg->size();
    }
}

// Ties each named accessor to a literal address. CenterX_Reg and CenterY_Reg share type and
// length, so if the two were swapped only the address would tell.
TEST(CameraRegisterTable, TheAddressesTheProducerReadsFromTheCamera) {
    const Registers table;
    EXPECT_EQ(table.CenterX_Reg()->address(), 0x01100008u);
    EXPECT_EQ(table.CenterY_Reg()->address(), 0x0110000Cu);
    EXPECT_EQ(table.fx_Reg()->address(), 0x01100010u);
    EXPECT_EQ(table.fy_Reg()->address(), 0x01100014u);
    EXPECT_EQ(table.SensorWidth_Reg()->address(), 0x01100000u);
    EXPECT_EQ(table.SensorHeight_Reg()->address(), 0x01100004u);
}

struct TableAccess {
    // True writes and then reads the same range; false only reads from a new table.
    bool write;
    uint64_t address;
    // At most 64, the size of the buffers in the test.
    uint64_t length;
    // Expected of the write and of the read after it alike.
    bool accepted;
};

class CameraRegisterSpace : public ::testing::TestWithParam<TableAccess> {};

// The registers carry no access mode: the table refuses only what a register's size rule refuses
// or what no register holds. A write puts counting bytes and reads them back.
TEST_P(CameraRegisterSpace, ServesTheRulesOfEachRegister) {
    const TableAccess& c = GetParam();
    Registers table;
    IRegisterSpace& space = table;
    LogCapture log;
    unsigned char bytes[64];
    if (c.write) {
        for (unsigned char i = 0; i < sizeof bytes; ++i) {
            // Counts from 1 to 64, so no written byte equals the zero of a new register and a lost
            // write shows.
            bytes[i] = static_cast<unsigned char>(i + 1);
        }
        // A refused write does not end the case: the read of the same range below must be refused
        // too.
        ASSERT_EQ(space.write(c.address, bytes, c.length), c.accepted);
    }
    unsigned char back[64];
    // 0xEE is neither zero nor one of the values 1 to 64, so a read that reports success without
    // filling the buffer is noticed.
    std::memset(back, 0xEE, sizeof back);
    EXPECT_EQ(space.read(c.address, back, c.length), c.accepted);
    if (c.accepted) {
        for (uint64_t i = 0; i < c.length; ++i) {
            // A new table holds zeros.
            EXPECT_EQ(back[i], c.write ? bytes[i] : 0) << "byte " << i;
        }
    }
}

// Integers and arrays differ in what part of them may be accessed. The uint32 at 0x0257145D covers
// bytes 5D to 60: two bytes from 5D stop at 5E and are refused, two bytes from 5F stop at 60 and
// are accepted. An array only needs the range to stay inside: at 0x50 the offset is 8 and 8 + 8 =
// 16 fits into 32.
INSTANTIATE_TEST_SUITE_P(
    CameraRegisterTable, CameraRegisterSpace,
    ::testing::Values(TableAccess{false, 0x01100008, 4, true},    // CenterX_Reg, 0.0 when new
                      TableAccess{false, 0x0257145D, 4, true},    // a uint32 at an odd address
                      TableAccess{false, 0x0257145D, 2, false},   // must end at its last byte
                      TableAccess{false, 0x0257145F, 2, true},    // which its upper half does
                      TableAccess{false, 0x00000048, 16, true},   // inside a 32-byte array
                      TableAccess{false, 0x00000048, 40, false},  // beyond it
                      TableAccess{true, 0x00000050, 8, true},     // into that array at offset 8
                      TableAccess{true, 0x00000060, 16, false},   // 24 + 16 is beyond its 32
                      TableAccess{true, 0x000000D8, 16, true},    // the whole serial number
                      TableAccess{true, 0x01100008, 4, true},     // CenterX_Reg
                      TableAccess{false, 0x01000100, 4, true},    // AcquisitionStart reads too
                      TableAccess{true, 0x01000100, 4, true},     // and is written
                      TableAccess{true, 0x00000024, 4, true},     // Current IP Address
                      TableAccess{false, 0x02571490, 4, false},   // behind the last register
                      TableAccess{true, 0x00000000, 4, false}),
    [](const auto& info) {
        // Large enough for the widest values: "write_", 16 hexadecimal digits, an underscore, 20
        // decimal digits and the terminator take 44 characters.
        char name[48];
        // GoogleTest needs unique names of letters, digits and underscores. All three parts are
        // needed: 0x01000100 is both read and written with length 4, and 0x0257145D is read with
        // two lengths.
        std::snprintf(name, sizeof name, "%s_%08llx_%llu", info.param.write ? "write" : "read",
                      static_cast<unsigned long long>(info.param.address),
                      static_cast<unsigned long long>(info.param.length));
        return std::string(name);
    });

TEST(CameraRegisterTable, KeepsItsValuesInItsRegisters) {
    Registers table;
    const float cx = 319.5f;
    const unsigned width = 640;
    // Values go in by address and are then fetched both by address and through the named
    // registers, so both ways must reach the same storage.
    ASSERT_TRUE(table.write(0x01100008, &cx, 4));
    ASSERT_TRUE(table.write(0x01100000, &width, 4));
    float readCx = 0;
    unsigned readWidth = 0;
    ASSERT_TRUE(table.read(0x01100008, &readCx, 4));
    ASSERT_TRUE(table.read(0x01100000, &readWidth, 4));
    EXPECT_EQ(readCx, cx);
    EXPECT_EQ(readWidth, width);
    EXPECT_EQ(table.CenterX_Reg()->get(), cx);
    EXPECT_EQ(table.SensorWidth_Reg()->get(), width);
    // The bootstrap register holds its value in host order like every other: the table swaps
    // nothing.
    auto ip =
        std::static_pointer_cast<Register<unsigned int>>(table.byName("CurrentIPAddress_Reg"));
    // The four bytes all differ, so a swap would show as 0x1401320A. The static cast above checks
    // nothing and depends on this register staying a uint32, as the documented row at 0x24 has it.
    ip->set(0x0A320114);
    unsigned read = 0;
    ASSERT_TRUE(table.read(0x24, &read, 4));
    EXPECT_EQ(read, 0x0A320114u);
}

}  // namespace
