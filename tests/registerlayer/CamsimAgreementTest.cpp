// The camera register table against the simulated camera's GenICam description: every register
// of the table that the description also covers sits at the same address with the same length
// and a node kind of its type there, so the host and the camera it is tested with cannot drift
// apart.

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "GenicamXml.h"
#include "registerlayer/Registers.h"

namespace {

using Producer::RegisterType;

// A register node of the description with a fixed address and length.
struct DescribedRegister {
    std::string name;
    std::string kind;  // IntReg, MaskedIntReg, FloatReg, StringReg, ...
    uint64_t address;
    uint64_t length;
};

std::vector<DescribedRegister> RegistersOf(const std::string& xml) {
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed = doc.load_string(xml.c_str());
    EXPECT_TRUE(parsed) << parsed.description();
    std::vector<DescribedRegister> registers;
    for (pugi::xml_node node : doc.child("RegisterDescription").children()) {
        if (!node.child("Address") && !node.child("pAddress")) {
            continue;
        }
        DescribedRegister r;
        r.name = node.attribute("Name").as_string();
        r.kind = node.name();
        EXPECT_TRUE(node.child("Address") && node.child("Length"))
            << r.name << ": a register whose place the test cannot read";
        r.address = std::stoull(node.child_value("Address"), nullptr, 0);
        r.length = std::stoull(node.child_value("Length"), nullptr, 0);
        registers.push_back(r);
    }
    return registers;
}

bool KindFits(RegisterType type, const std::string& kind) {
    switch (type) {
        case RegisterType::Float:
            return kind == "FloatReg";
        case RegisterType::ByteArray:
            return kind == "StringReg" || kind == "Register";
        default:
            return kind == "IntReg" || kind == "MaskedIntReg";
    }
}

TEST(CamsimAgreement, TheTableAndTheCamerasDescriptionAgree) {
    const std::vector<DescribedRegister> described =
        RegistersOf(camsim::BuildGenicamXml("Norvex", "vireo-3d-640"));
    ASSERT_FALSE(described.empty());
    std::set<std::string> covered;
    for (const Producer::RegisterRow& row : Producer::Registers::Rows()) {
        for (const DescribedRegister& d : described) {
            const bool overlaps =
                d.address < row.address + row.length && row.address < d.address + d.length;
            if (!overlaps) {
                continue;
            }
            SCOPED_TRACE(std::string(row.name) + " and the camera's " + d.name);
            // A node that covers part of a register, or more than it, is a drift.
            EXPECT_EQ(d.address, row.address);
            EXPECT_EQ(d.length, row.length);
            EXPECT_TRUE(KindFits(row.type, d.kind)) << d.kind;
            covered.insert(std::string(row.name));
        }
    }
    // The check cannot pass by finding nothing: the registers the producer reads from the camera
    // are all described there.
    for (const char* name : {"SensorWidth_Reg", "SensorHeight_Reg", "CenterX_Reg", "CenterY_Reg",
                             "fx_Reg", "fy_Reg"}) {
        EXPECT_EQ(covered.count(name), 1u) << name;
    }
}

}  // namespace
