// The acquisition commands the producer tells old frames by: a write is the start or the stop
// only with that command's bytes at its register, and the commands are the writes the camera's
// description makes when they are executed.

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "gev/AcquisitionCommands.h"
#include "gev/CarriedCommands.h"
#include "GenicamXml.h"
#include "Registers.h"

namespace {

using rg::gev::CarriedCommands;
using Bytes = std::vector<uint8_t>;

// One register write as the test plays it to CarriedCommands; acknowledged reaches AfterWrite
// only.
struct Write {
    uint64_t address;
    Bytes data;
    bool acknowledged;
};

// One row of the listener test: the two commands to look for, the writes played in order, and the
// events expected as words with one space between them, empty for none.
struct CarriedCase {
    const char* name;
    CarriedCommands::Command start, stop;
    std::vector<Write> writes;
    const char* heard;  // what the listener hears, in order
};

// A case's name as a test name: letters and digits, the rest '_'.
std::string CaseName(std::string n) {
    // GoogleTest takes only letters, digits and '_' in parameter names and needs them unique, so
    // two case names must not differ in punctuation alone: "big-endian registers" becomes
    // "big_endian_registers". The cast is needed because isalnum is undefined for negative char
    // values.
    for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
}

// The values 1 and 2 as four little-endian bytes. They must stay above the tables that copy them,
// since objects in one file are initialized in the order of their definitions.
const Bytes kOne = {1, 0, 0, 0};
const Bytes kTwo = {2, 0, 0, 0};

// In the covering row, 16 bytes from 0xFC reach to 0x10B: offset 4 falls on 0x100 and offset 12 on
// 0x108, and both hold 1, so one write carries both commands. In the partial row, two bytes at
// 0x100 and two at 0x10A each touch only half of a four-byte command.
const CarriedCase kCarried[] = {
    {"start and stop at their registers",
     {0x100, kOne},
     {0x108, kOne},
     {{0x100, kOne, true}, {0x108, kOne, true}},
     "start stop"},
    // A camera that stops with value 2 of its start register.
    {"the stop as another value of the start register",
     {0x100, kOne},
     {0x100, kTwo},
     {{0x100, kTwo, true}, {0x100, kOne, true}},
     "stop start"},
    {"other values of the command registers are neither",
     {0x100, kOne},
     {0x100, kTwo},
     {{0x100, {0, 0, 0, 0}, true}, {0x100, {3, 0, 0, 0}, true}, {0x108, kOne, true}},
     ""},
    {"a stop the camera did not acknowledge is not heard",
     {0x100, kOne},
     {0x108, kOne},
     {{0x108, kOne, false}},
     ""},
    // A start is heard before it is sent, whether the camera acknowledges it or not.
    {"a start is heard before it is acknowledged",
     {0x100, kOne},
     {0x108, kOne},
     {{0x100, kOne, false}},
     "start"},
    {"a write that covers the command carries it",
     {0x100, kOne},
     {0x108, kOne},
     {{0xFC, {9, 9, 9, 9, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}, true}},
     "start stop"},
    {"a write of part of the command's register is neither",
     {0x100, kOne},
     {0x108, kOne},
     {{0x100, {1, 0}, true}, {0x10A, {0, 0}, true}},
     ""},
    {"unknown commands hear nothing", {0x100, {}}, {0x108, {}}, {{0x100, kOne, true}}, ""},
};

class CarriedCommandsTable : public ::testing::TestWithParam<CarriedCase> {};

// Plays each write through the pair of hooks and compares the events gathered with the row's text.
TEST_P(CarriedCommandsTable, HeardOnlyWithTheCommandsBytes) {
    const CarriedCase& c = GetParam();
    CarriedCommands carried;
    carried.SetAcquisitionCommands(c.start, c.stop);
    std::string heard;
    const uint64_t id = carried.Listen([&](CarriedCommands::Event e) {
        // The separator goes in front of every word but the first. Any event other than
        // kStartSending is recorded as "stop".
        heard += std::string(heard.empty() ? "" : " ") +
                 (e == CarriedCommands::Event::kStartSending ? "start" : "stop");
    });
    for (const Write& w : c.writes) {
        // The order matters: a start is expected even when acknowledged is false, while a stop
        // needs a true one. That is why the covering write gives "start stop" and not the reverse.
        carried.BeforeWrite(w.address, w.data.data(), w.data.size());
        carried.AfterWrite(w.address, w.data.data(), w.data.size(), w.acknowledged);
    }
    // The listener holds a reference to heard, which is destroyed before carried, so it is taken
    // off first.
    carried.Unlisten(id);
    EXPECT_EQ(heard, c.heard);
    // The commands count as known only when both have bytes; the row with empty bytes expects
    // false.
    EXPECT_EQ(carried.KnowsAcquisitionCommands(), !c.start.bytes.empty() && !c.stop.bytes.empty());
}

INSTANTIATE_TEST_SUITE_P(Writes, CarriedCommandsTable, ::testing::ValuesIn(kCarried),
                         [](const auto& info) { return CaseName(info.param.name); });

// Wraps the nodes in the smallest description the cases need, with the "Device" port that the
// register nodes refer to by name. The XML declaration has to be the very first text, so no line
// break may come after the opening parenthesis of the raw string.
std::string Describe(const std::string& nodes) {
    return R"(<?xml version="1.0" encoding="utf-8"?>
<RegisterDescription ModelName="TestCam" VendorName="Rangegate Tests" ToolTip="test map"
  StandardNameSpace="None" SchemaMajorVersion="1" SchemaMinorVersion="1" SchemaSubMinorVersion="0"
  MajorVersion="1" MinorVersion="0" SubMinorVersion="0" ProductGuid="11111111-2222-3333-4444-555555555555"
  VersionGuid="66666666-7777-8888-9999-000000000000" xmlns="http://www.genicam.org/GenApi/Version_1_1">
)" + nodes +
           R"(
  <Port Name="Device"/>
</RegisterDescription>
)";
}

// The command node names its register through pValue, so reg must match the Name of a register
// node in the same description. Two commands may name the same register with different values.
std::string Command(const char* name, const char* reg, int value) {
    return std::string("<Command Name=\"") + name + "\"><pValue>" + reg +
           "</pValue><CommandValue>" + std::to_string(value) + "</CommandValue></Command>\n";
}

// A four-byte register whose byte order decides the expected bytes: value 1 is 1 0 0 0 in
// little-endian and 0 0 0 1 in big-endian. The spelling "Endianess" is the GenICam schema's own
// and must stay.
std::string IntReg(const char* name, const char* address, const char* endianess = "LittleEndian") {
    return std::string("<IntReg Name=\"") + name + "\"><Address>" + address +
           "</Address><Length>4</Length><AccessMode>WO</AccessMode><pPort>Device</pPort>"
           "<Sign>Unsigned</Sign><Endianess>" +
           endianess + "</Endianess></IntReg>\n";
}

// When found is false, start and stop are not compared with anything and are left empty.
struct DescribedCase {
    const char* name;
    std::string xml;
    bool found;
    CarriedCommands::Command start, stop;
};

const std::string kStartReg = IntReg("StartReg", "0x01000100");
const std::string kStopReg = IntReg("StopReg", "0x01000108");

// The bit case expects 0x81 because the test's camera memory holds 0x80 at 0x200 and the command
// sets bit 0: 0x80 | 0x01.
const DescribedCase kDescribed[] = {
    {"a register each",
     Describe(Command("AcquisitionStart", "StartReg", 1) + kStartReg +
              Command("AcquisitionStop", "StopReg", 1) + kStopReg),
     true,
     {0x01000100, kOne},
     {0x01000108, kOne}},
    {"the stop as value 2 of the start register",
     Describe(Command("AcquisitionStart", "StartReg", 1) + kStartReg +
              Command("AcquisitionStop", "StartReg", 2)),
     true,
     {0x01000100, kOne},
     {0x01000100, kTwo}},
    {"big-endian registers",
     Describe(Command("AcquisitionStart", "StartReg", 1) +
              IntReg("StartReg", "0x01000100", "BigEndian") +
              Command("AcquisitionStop", "StopReg", 1) +
              IntReg("StopReg", "0x01000108", "BigEndian")),
     true,
     {0x01000100, {0, 0, 0, 1}},
     {0x01000108, {0, 0, 0, 1}}},
    // A bit of a register the camera holds other bits of: the command writes what it read with
    // its bit set.
    {"a command bit among others the camera holds",
     Describe(Command("AcquisitionStart", "StartBit", 1) +
              "<MaskedIntReg Name=\"StartBit\"><Address>0x200</Address><Length>4</Length>"
              "<AccessMode>RW</AccessMode><pPort>Device</pPort><Bit>0</Bit>"
              "<Endianess>LittleEndian</Endianess></MaskedIntReg>\n" +
              Command("AcquisitionStop", "StopReg", 1) + kStopReg),
     true,
     {0x200, {0x81, 0, 0, 0}},
     {0x01000108, kOne}},
    {"no stop", Describe(Command("AcquisitionStart", "StartReg", 1) + kStartReg), false, {}, {}},
    {"not a description", "<html/>", false, {}, {}},
};

class DescribedCommands : public ::testing::TestWithParam<DescribedCase> {};

// Has the commands worked out from each description and compares address and bytes with the row's.
TEST_P(DescribedCommands, AreTheWritesTheDescriptionMakes) {
    const DescribedCase& c = GetParam();
    // The camera's memory: one bit besides the command's in the register at 0x200.
    const rg::gev::CameraRead read = [](uint64_t address, void* data, size_t length) {
        // Everything reads as zero except the first byte at 0x200; the length check keeps a
        // zero-length read from being written to.
        std::memset(data, 0, length);
        if (address == 0x200 && length >= 1) static_cast<uint8_t*>(data)[0] = 0x80;
        return true;
    };
    // No row expects address 7 or the single byte 7, so an output left untouched is told from one
    // that was filled in.
    CarriedCommands::Command start{7, {7}}, stop{7, {7}};
    EXPECT_EQ(rg::gev::DescribedAcquisitionCommands(c.xml, read, start, stop), c.found);
    if (!c.found) {
        // What was known before stays.
        EXPECT_EQ(start.address, 7u);
        EXPECT_EQ(stop.bytes, Bytes{7});
        return;
    }
    EXPECT_EQ(start.address, c.start.address);
    EXPECT_EQ(start.bytes, c.start.bytes);
    EXPECT_EQ(stop.address, c.stop.address);
    EXPECT_EQ(stop.bytes, c.stop.bytes);
}

// The simulated camera's own description: its commands write 1 to registers of their own,
// little-endian, as the producer's table of the camera has them.
TEST(DescribedCommandsOfTheSimulatedCamera, AreItsStartAndStopRegisters) {
    // All memory reads as zero, which is enough because these commands write whole registers and
    // not single bits.
    const rg::gev::CameraRead read = [](uint64_t, void* data, size_t length) {
        std::memset(data, 0, length);
        return true;
    };
    CarriedCommands::Command start, stop;
    ASSERT_TRUE(rg::gev::DescribedAcquisitionCommands(
        camsim::BuildGenicamXml("Norvex", "vireo-3d-640"), read, start, stop));
    // The addresses come from the simulator's own register constants, so its description and its
    // register map are held against each other.
    EXPECT_EQ(start.address, camsim::reg::kAcquisitionStart);
    EXPECT_EQ(start.bytes, kOne);
    EXPECT_EQ(stop.address, camsim::reg::kAcquisitionStop);
    EXPECT_EQ(stop.bytes, kOne);
}

INSTANTIATE_TEST_SUITE_P(Descriptions, DescribedCommands, ::testing::ValuesIn(kDescribed),
                         [](const auto& info) { return CaseName(info.param.name); });

}  // namespace
