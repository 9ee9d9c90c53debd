// Node map: loading, values through registers, verification, caching, access modes, text forms.
#include <gtest/gtest.h>

#include <zip.h>

#include <cstdio>
#include <fstream>
#include <functional>

#include "CommaLocale.h"
#include "TestSupport.h"

using namespace GenApi;
using rgtest::Camera;
using rgtest::Describe;

namespace {

// ---------------------------------------------------------------- loading

std::string ZipOf(const std::vector<std::pair<std::string, std::string>>& files,
                  zip_int32_t method = ZIP_CM_DEFAULT) {
    // mkstemp writes the chosen name over the X characters, so path has to be a writable array. It
    // also creates the file and opens it; the descriptor is closed at once because libzip opens
    // the archive by name.
    char path[] = "/tmp/genapi-zip-XXXXXX";
    const int fd = mkstemp(path);
    close(fd);
    int err = 0;
    // The file already exists and is empty; ZIP_TRUNCATE makes libzip ignore its contents and
    // start a new archive.
    zip_t* za = zip_open(path, ZIP_TRUNCATE, &err);
    for (const auto& [name, content] : files) {
        // The last argument 0 leaves the buffer with the caller. libzip reads it when the archive
        // is closed, so the strings in files have to stay alive and unchanged until zip_close; the
        // reference to the caller's vector ensures that.
        zip_source_t* s = zip_source_buffer(za, content.data(), content.size(), 0);
        const zip_int64_t index = zip_file_add(za, name.c_str(), s, ZIP_FL_OVERWRITE);
        // The method is set per entry, which lets a test ask for stored bytes that appear
        // unchanged in the archive. Level 0 means the default level of the method.
        zip_set_file_compression(za, static_cast<zip_uint64_t>(index), method, 0);
    }
    // The archive is written here, not by the add calls, so reading the file back has to come
    // after this.
    zip_close(za);
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses around the first iterator keep the line from being parsed as a
    // function declaration.
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(path);
    return data;
}

// Turns a map into comparable text, one "name=value/mode" string per node in the map's own order.
// Comparing two dumps therefore checks names, order, values and access modes at once.
std::vector<std::string> Dump(INodeMap* map) {
    NodeList_t nodes;
    map->GetNodes(nodes);
    std::vector<std::string> out;
    for (INode* n : nodes) {
        // A node without a value, such as a category, gives a null pointer here and is listed with
        // an empty value.
        CValuePtr v = n;
        std::string value;
        try {
            value = v ? v->ToString().str() : "";
        } catch (const GenICam::GenericException& e) {
            // A failed read becomes part of the text, marked with "!", so two maps also have to
            // fail with the same description and one unreadable node does not end the dump.
            value = std::string("!") + e.GetDescription();
        }
        out.push_back(n->GetName().str() + "=" + value + "/" + std::to_string(n->GetAccessMode()));
    }
    return out;
}

TEST(NodeMapLoadTest, ZippedAndPlainGiveTheSameMap) {
    // The loader has to pick the one real description among decoys: a resource folder and a dot
    // file that both end in .xml, a directory entry and a text file. The upper-case extension has
    // to be accepted as well.
    const std::string zip = ZipOf({{"__MACOSX/._Camera.xml", "junk"},
                                   {"docs/", ""},
                                   {"._Camera.xml", "junk"},
                                   {"readme.txt", "not xml"},
                                   {"Camera.XML", rgtest::CameraXml()}});
    rgtest::MemoryPort port;
    port.Poke32(0x10, 320);
    CNodeMapRef plain, zipped;
    plain._LoadXMLFromString(rgtest::CameraXml());
    zipped._LoadXMLFromZIPData(zip.data(), zip.size());
    // Both maps use the same port, so any difference between the dumps comes from loading and not
    // from the register contents.
    plain._Connect(&port);
    zipped._Connect(&port);
    EXPECT_EQ(Dump(plain), Dump(zipped));
    EXPECT_EQ(CIntegerPtr(zipped._GetNode("Width"))->GetValue(), 320);
}

TEST(NodeMapLoadTest, MalformedDescriptionsGiveUsefulExceptions) {
    struct Case {
        std::string xml;
        const char* expectedText;
    };
    // Each row pairs a broken description with a fragment of the message. Where a node is at fault
    // the message should lead to it: the missing link names both the target and the node that
    // refers to it.
    const Case cases[] = {
        {"", "empty"},
        {"<RegisterDescription><Integer Name=\"A\">", "not well-formed"},
        {"<Foo/>", "<RegisterDescription>"},
        {Describe("<Integer Name=\"A\"><pValue>Missing</pValue></Integer>"),
         "'Missing' referenced by node 'A'"},
        {Describe("<Integer Name=\"A\"><Value>1</Value></Integer><Integer "
                  "Name=\"A\"><Value>2</Value></Integer>"),
         "twice"},
        {Describe("<Integer Name=\"A\"><pValue>B</pValue></Integer><Integer "
                  "Name=\"B\"><pValue>A</pValue></Integer>"),
         "cycle"},
        {Describe("<Integer Name=\"A\"><Value>abc</Value></Integer>"), "not an integer"},
        {Describe("<IntSwissKnife Name=\"K\"><Formula>1 +</Formula></IntSwissKnife>"), "Formula"},
        {Describe("<IntReg Name=\"R\"><Address>0</Address><Length>4</Length></IntReg>"), "pPort"},
        {Describe(
             "<IntReg "
             "Name=\"R\"><Address>0</Address><Length>0</Length><pPort>Device</pPort></IntReg>"),
         "invalid Length"},
        {Describe(
             "<IntReg Name=\"R\"><Address>0</Address><Length>4</Length><pPort>R</pPort></IntReg>"),
         "not a port"},
        {Describe("<Integer><Value>1</Value></Integer>"), "no Name"},
    };
    for (const Case& c : cases) {
        CNodeMapRef map;
        try {
            map._LoadXMLFromString(c.xml);
            ADD_FAILURE() << "loaded: " << c.xml;
        } catch (const GenICam::RuntimeException& e) {
            // Just a fragment is searched for, so the wording around it can change without
            // breaking the test.
            EXPECT_NE(std::string(e.GetDescription()).find(c.expectedText), std::string::npos)
                << e.GetDescription() << " / expected " << c.expectedText;
            EXPECT_NE(std::string(e.what()).find("RuntimeException"), std::string::npos);
        }
    }
    CNodeMapRef map;
    // The bytes start with a ZIP signature but no archive follows, so the failure has to come from
    // opening the archive. The next case is a valid archive without any description in it.
    const char notZip[] = "PK\x03\x04 definitely not a zip";
    EXPECT_THROW(map._LoadXMLFromZIPData(notZip, sizeof notZip), GenICam::RuntimeException);
    const std::string noXml = ZipOf({{"a.txt", "x"}});
    EXPECT_THROW(map._LoadXMLFromZIPData(noXml.data(), noXml.size()), GenICam::RuntimeException);
}

// A damaged archive entry is refused, whether its bytes or its stored checksum are wrong and
// whether it is deflated or stored; the intact archive loads.
TEST(NodeMapLoadTest, ZippedDescriptionWithWrongChecksumIsRefused) {
    // Offsets of the CRC-32 in the single entry's local and central headers.
    auto crcFields = [](const std::string& zip) {
        // In the ZIP format the CRC-32 stands 14 bytes into a local file header and 16 bytes into
        // a central directory header. Searching for the first signature is enough because the
        // archive has one entry.
        const size_t local = zip.find("PK\x03\x04");
        const size_t central = zip.find("PK\x01\x02");
        // EXPECT is used because the lambda returns a value; ASSERT contains a bare return and
        // would not compile here.
        EXPECT_NE(local, std::string::npos);
        EXPECT_NE(central, std::string::npos);
        return std::pair<size_t, size_t>{local + 14, central + 16};
    };
    // Both stored copies get the same change, so the two headers still agree with each other and
    // just the comparison with the unpacked data can fail. XOR with a nonzero value is sure to
    // alter the byte.
    auto flipCrc = [&](std::string& zip) {
        const auto [local, central] = crcFields(zip);
        zip[local] = static_cast<char>(zip[local] ^ 0x5A);
        zip[central] = static_cast<char>(zip[central] ^ 0x5A);
    };
    auto flipStoredByte = [](std::string& zip) {
        // The stored description's bytes appear verbatim: one digit of a value changes, which
        // leaves a well-formed description that only the checksum can tell from the intact one.
        const size_t at = zip.find("<Value>640<");
        ASSERT_NE(at, std::string::npos);
        // "<Value>" is seven characters long, so at + 7 is the 6 of 640, and the value becomes
        // 740. The length stays the same, which keeps the archive's sizes and offsets valid.
        zip[at + 7] = '7';
    };
    struct Case {
        const char* what;
        zip_int32_t method;
        std::function<void(std::string&)> damage;
    };
    // The byte change needs the stored method, since the search text would not appear in deflated
    // data. The checksum change works with either method.
    const Case cases[] = {
        {"deflated, checksum changed", ZIP_CM_DEFLATE, flipCrc},
        {"stored, checksum changed", ZIP_CM_STORE, flipCrc},
        {"stored, one byte changed", ZIP_CM_STORE, flipStoredByte},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string zip = ZipOf({{"Camera.xml", rgtest::CameraXml()}}, c.method);
        {
            // Loading the untouched archive first shows that the later refusal is due to the
            // damage and not to the way the archive was built.
            CNodeMapRef intact;
            EXPECT_NO_THROW(intact._LoadXMLFromZIPData(zip.data(), zip.size()));
        }
        c.damage(zip);
        CNodeMapRef map;
        try {
            map._LoadXMLFromZIPData(zip.data(), zip.size());
            ADD_FAILURE() << "a damaged archive loaded";
        } catch (const GenICam::RuntimeException& e) {
            const std::string text = e.GetDescription();
            // The message has to name the entry and the checksum, so that a damaged file can be
            // told apart from a bad description.
            EXPECT_NE(text.find("'Camera.xml' is damaged"), std::string::npos) << text;
            EXPECT_NE(text.find("CRC"), std::string::npos) << text;
        }
    }
}

TEST(NodeMapLoadTest, HostileDescriptionsAreBounded) {
    // A chain of value links longer than evaluation may recurse is refused at load.
    std::string chain;
    // N0 links to N1 and so on to N1500, which holds the value. There is no cycle and no missing
    // node, so the length of the chain is the one reason left to refuse it.
    for (int i = 0; i < 1500; ++i)
        chain += "<Integer Name=\"N" + std::to_string(i) + "\"><pValue>N" + std::to_string(i + 1) +
                 "</pValue></Integer>";
    chain += "<Integer Name=\"N1500\"><Value>1</Value></Integer>";
    CNodeMapRef deep;
    EXPECT_THROW(deep._LoadXMLFromString(Describe(chain)), GenICam::RuntimeException);

    // Access gates are not value links: a long chain of them is refused when asked, not by
    // exhausting the stack.
    std::string gates;
    for (int i = 0; i < 5000; ++i)
        gates += "<Integer Name=\"G" + std::to_string(i) + "\"><pIsAvailable>G" +
                 std::to_string(i + 1) + "</pIsAvailable><Value>1</Value></Integer>";
    gates += "<Integer Name=\"G5000\"><Value>1</Value></Integer>";
    CNodeMapRef gated;
    gated._LoadXMLFromString(Describe(gates));
    // G0 has 5000 gates below it and is refused. G4000 has 1000 and still gets an answer
    // afterwards, so the refusal depends on the depth from the node asked and does not spoil the
    // rest of the map.
    EXPECT_THROW(gated._GetNode("G0")->GetAccessMode(), GenICam::RuntimeException);
    EXPECT_EQ(gated._GetNode("G4000")->GetAccessMode(), RW);

    // Formulas that fan out into each other would take exponential time: a read fails instead.
    std::string fan = "<Integer Name=\"K0\"><Value>1</Value></Integer>";
    // Each formula names the node below it three times. If every mention costs a read, K5 needs
    // 3^5 = 243 reads of K0, while K40 would need 3^40. The value itself stays 1 at each step,
    // because A + A - A is A.
    for (int i = 1; i <= 40; ++i)
        fan += "<IntSwissKnife Name=\"K" + std::to_string(i) + "\"><pVariable Name=\"A\">K" +
               std::to_string(i - 1) + "</pVariable><Formula>A + A - A</Formula></IntSwissKnife>";
    CNodeMapRef map;
    map._LoadXMLFromString(Describe(fan));
    EXPECT_EQ(CIntegerPtr(map._GetNode("K5"))->GetValue(), 1);
    try {
        // The load accepted this map, since a depth of 40 is harmless; the amount of work shows up
        // during the read, so that is where it has to be limited.
        CIntegerPtr(map._GetNode("K40"))->GetValue();
        FAIL();
    } catch (const GenICam::RuntimeException& e) {
        EXPECT_NE(std::string(e.GetDescription()).find("too complex"), std::string::npos);
    }
}

TEST(NodeMapLoadTest, SchemaNamespacesPrefixesBomAndGroups) {
    const std::string body =
        R"(<Group Comment="g"><Integer Name="A"><Value>5</Value></Integer></Group>)";
    const std::string v10 = Describe(body, "http://www.genicam.org/GenApi/Version_1_0");
    // The three leading bytes are the UTF-8 byte order mark, which the loader has to skip before
    // the XML.
    std::string prefixed = "\xEF\xBB\xBF" + Describe(body);
    // Same description with an explicit namespace prefix on every element.
    for (const char* tag : {"RegisterDescription", "Group", "Integer", "Value", "Port"}) {
        for (const std::string& open : {std::string("<") + tag, std::string("</") + tag}) {
            // Cuts the tag name off and puts "g:" in front of it: "<Value" becomes "<g:Value" and
            // "</Value" becomes "</g:Value".
            const std::string repl = open.substr(0, open.size() - std::strlen(tag)) + "g:" + tag;
            // The search goes on behind the inserted text. A letter right after the match means a
            // longer element name that merely starts with this tag, and such a match is left
            // alone.
            for (size_t p = prefixed.find(open); p != std::string::npos;
                 p = prefixed.find(open, p + repl.size()))
                if (!std::isalpha(static_cast<unsigned char>(prefixed[p + open.size()])))
                    prefixed.replace(p, open.size(), repl);
        }
    }
    // The prefix has to be declared as well: turning the default namespace into xmlns:g binds g to
    // the same namespace, without which the prefixed document would not be valid.
    prefixed.replace(prefixed.find("xmlns="), 6, "xmlns:g=");
    for (const std::string& xml : {v10, prefixed}) {
        CNodeMapRef map;
        ASSERT_NO_THROW(map._LoadXMLFromString(xml)) << xml;
        EXPECT_EQ(CIntegerPtr(map._GetNode("A"))->GetValue(), 5);
        // The body has no node of this name, so finding it shows that the port Describe adds was
        // read as well.
        EXPECT_NE(map._GetNode("Device"), nullptr);
    }
}

// A node's value never reads its own limits or access gates, so links from those back to the
// node are no cycle: Width and OffsetX limit each other, and an entry's availability may
// follow its own enumeration.
TEST(NodeMapLoadTest, RangeAndAccessLinksBackToANodeAreNoCycle) {
    CNodeMapRef map;
    ASSERT_NO_THROW(map._LoadXMLFromString(Describe(R"(
      <Integer Name="SensorWidth"><Value>1024</Value></Integer>
      <Integer Name="Width"><Value>640</Value><Min>16</Min><pMax>WidthMax</pMax></Integer>
      <IntSwissKnife Name="WidthMax"><pVariable Name="S">SensorWidth</pVariable>
        <pVariable Name="O">OffsetX</pVariable><Formula>S - O</Formula></IntSwissKnife>
      <Integer Name="OffsetX"><Value>0</Value><Min>0</Min><pMax>OffsetXMax</pMax></Integer>
      <IntSwissKnife Name="OffsetXMax"><pVariable Name="S">SensorWidth</pVariable>
        <pVariable Name="W">Width</pVariable><Formula>S - W</Formula></IntSwissKnife>
      <Enumeration Name="Mode"><EnumEntry Name="A"><Value>0</Value></EnumEntry>
        <EnumEntry Name="B"><Value>1</Value><pIsAvailable>BAvailable</pIsAvailable></EnumEntry>
        <Value>0</Value></Enumeration>
      <IntSwissKnife Name="BAvailable"><pVariable Name="M">Mode</pVariable><Formula>M = 0</Formula></IntSwissKnife>)")));
    CIntegerPtr width = map._GetNode("Width"), offset = map._GetNode("OffsetX");
    // WidthMax is 1024 - 0 at first. An offset of 100 lowers it to 924, so 1000 is refused and 900
    // accepted, after which OffsetXMax is 1024 - 900 = 124. Each limit has to follow the other
    // feature without an explicit invalidation.
    EXPECT_EQ(width->GetMax(), 1024);
    offset->SetValue(100);
    EXPECT_EQ(width->GetMax(), 924);
    EXPECT_THROW(width->SetValue(1000), GenICam::OutOfRangeException);
    width->SetValue(900);
    EXPECT_EQ(offset->GetMax(), 124);
    NodeList_t children;
    width->GetNode()->GetChildren(children);
    EXPECT_EQ(children.size(), 1u);  // the limit is still a reading child

    CEnumerationPtr mode = map._GetNode("Mode");
    // BAvailable is true while Mode is 0, so B can be chosen. Choosing it makes Mode 1 and the
    // formula false: B is then NA, yet the enumeration still has to name it as its current entry.
    EXPECT_EQ(mode->GetEntryByName("B")->GetAccessMode(), RO);
    mode->FromString("B");
    EXPECT_EQ(mode->ToString(), "B");
    EXPECT_EQ(mode->GetEntryByName("B")->GetAccessMode(), NA);

    // A loop of value links stays refused, also through a formula variable.
    CNodeMapRef loop;
    // Here A takes its value from K and K from A, so neither could ever be computed, and the load
    // has to fail.
    EXPECT_THROW(loop._LoadXMLFromString(Describe(R"(
      <Integer Name="A"><pValue>K</pValue></Integer>
      <IntSwissKnife Name="K"><pVariable Name="X">A</pVariable><Formula>X</Formula></IntSwissKnife>)")),
                 GenICam::RuntimeException);
}

TEST(NodeMapLoadTest, LoadDoesNotTouchThePortAndUnboundPortsAreNA) {
    CNodeMapRef map;
    rgtest::MemoryPort port;
    map._LoadXMLFromString(rgtest::CameraXml());
    // Before a port is connected, a register-backed feature and the port node itself are NA;
    // asking for the mode does not throw.
    EXPECT_EQ(map._GetNode("Width")->GetAccessMode(), NA);
    EXPECT_EQ(map._GetNode("Device")->GetAccessMode(), NA);
    // A port name that the description lacks is reported by the return value and leaves the map
    // unconnected.
    EXPECT_FALSE(map._Connect(&port, "NoSuchPort"));
    EXPECT_TRUE(map._Connect(&port));
    // Loading, asking for modes and connecting must not read the device. The counter is checked
    // before any later step could add a read.
    EXPECT_EQ(port.reads.load(), 0);
    EXPECT_EQ(map._GetNode("Width")->GetAccessMode(), RW);
    port.mode = NA;  // camera closed: the port's own mode wins after invalidation
    // The port changed without the map's knowledge, so modes already worked out have to be dropped
    // before asking again.
    map._Ptr->InvalidateNodes();
    EXPECT_EQ(map._GetNode("Width")->GetAccessMode(), NA);
    // SensorWidth stays RW with the port closed, which shows that a closed port affects just the
    // nodes that depend on it.
    EXPECT_EQ(map._GetNode("SensorWidth")->GetAccessMode(), RW);
}

TEST(NodeMapLoadTest, DeviceInfoAndIntrospection) {
    Camera cam;
    // The device information is a second interface on the map object, reached by a cast; null
    // would mean that the map does not offer it.
    auto* info = dynamic_cast<IDeviceInfo*>(cam.map._Ptr);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->GetModelName(), "TestCam");
    EXPECT_EQ(info->GetVendorName(), "Rangegate Tests");
    uint16_t a, b, c;
    info->GetDeviceVersion(a, b, c);
    // Packs the three version parts into one number for a single check: 2, 3 and 4 give 234.
    EXPECT_EQ(a * 100 + b * 10 + c, 234);

    INode* width = cam.Node("Width");
    EXPECT_EQ(width->GetNodeMap(), cam.map._Ptr);
    EXPECT_TRUE(width->IsFeature());
    EXPECT_FALSE(cam.Node("WidthReg")->IsFeature());
    EXPECT_EQ(width->GetPrincipalInterfaceType(), intfIInteger);
    EXPECT_EQ(cam.Node("Root")->GetPrincipalInterfaceType(), intfICategory);
    EXPECT_EQ(CValuePtr(cam.Node("Root")), nullptr);  // categories have no value
    EXPECT_EQ(width->GetToolTip(), "Image width");
    EXPECT_EQ(width->GetDisplayName(), "Width");

    NodeList_t children;
    cam.Node("Root")->GetChildren(children, ctReadingChildren);
    ASSERT_EQ(children.size(), 3u);
    EXPECT_EQ(children[0]->GetName(), "ImageFormat");
    // The same list is passed again and then holds one node, so GetChildren replaces the contents
    // instead of appending. With ctParentNodes the links are followed backwards, from the register
    // to the feature that uses it.
    cam.Node("WidthReg")->GetChildren(children, ctParentNodes);
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(children[0]->GetName(), "Width");

    gcstring_vector names;
    width->GetPropertyNames(names);
    // The list holds properties written in the description as well as derived ones such as
    // pDependent, which come from links of other nodes.
    EXPECT_NE(std::find(names.begin(), names.end(), gcstring("pValue")), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), gcstring("pDependent")), names.end());
    gcstring value, attr;
    // GetProperty returns whether the property exists and fills two outputs: the value, and the
    // attributes in name=value form, such as "Offset=4" for the index of GainReg.
    EXPECT_TRUE(width->GetProperty("pValue", value, attr));
    EXPECT_EQ(value, "WidthReg");
    EXPECT_TRUE(width->GetProperty("pTerminal", value, attr));
    EXPECT_EQ(value, "WidthReg");
    EXPECT_TRUE(cam.Node("GainReg")->GetProperty("pIndex", value, attr));
    EXPECT_EQ(attr, "Offset=4");
    // pSelecting is the backward link: asked on the selected feature, it names the selector.
    EXPECT_TRUE(cam.Node("Gain")->GetProperty("pSelecting", value, attr));
    EXPECT_EQ(value, "GainSelector");
    EXPECT_FALSE(width->GetProperty("NoSuchProperty", value, attr));

    EXPECT_EQ(width->GetUserData(), nullptr);
    int tag = 2;
    // SetUserData returns the pointer it replaces, which is null the first time. The map keeps
    // just the pointer, so tag has to stay alive as long as it may be read.
    EXPECT_EQ(cam.Node("Root")->SetUserData(&tag), nullptr);
    EXPECT_EQ(cam.Node("Root")->GetUserData(), &tag);

    NodeList_t entries;
    CEnumerationPtr(cam.Node("PixelFormat"))->GetEntries(entries);
    // GetEntries also returns the entry that is not available at the moment, hence three, while
    // GetSymbolics lists two in the verification test.
    ASSERT_EQ(entries.size(), 3u);
    // The node name carries the enumeration's name as a prefix, so entries of different
    // enumerations cannot clash; the symbolic is the short name that users select.
    EXPECT_EQ(entries[2]->GetName(), "EnumEntry_PixelFormat_Coord3D_C16");
    EXPECT_EQ(CEnumEntryPtr(entries[2])->GetSymbolic(), "Coord3D_C16");
}

// ---------------------------------------------------------------- values

TEST(NodeMapValueTest, ReadsAndWritesThroughRegisters) {
    Camera cam;
    CIntegerPtr width = cam.Node("Width");
    EXPECT_EQ(width->GetValue(), 320);
    width->SetValue(400);
    EXPECT_EQ(cam.port.Peek32(0x10), 400u);
    // The payload size is computed from other features, so it has to follow each write at once:
    // 400 * 240 is 96000 with one byte per pixel, and the change to Mono16 doubles it.
    EXPECT_EQ(CIntegerPtr(cam.Node("PayloadSize"))->GetValue(), 400 * 240);
    CEnumerationPtr(cam.Node("PixelFormat"))->FromString("Mono16");
    EXPECT_EQ(cam.port.Peek32(0x18), 0x01100007u);
    EXPECT_EQ(CIntegerPtr(cam.Node("PayloadSize"))->GetValue(), 400 * 240 * 2);

    EXPECT_DOUBLE_EQ(CFloatPtr(cam.Node("ExposureTime"))->GetValue(), 500.0);
    EXPECT_DOUBLE_EQ(CFloatPtr(cam.Node("FrameRate"))->GetValue(), 25.0);
    // The register holds a period: 1000000 / 30 is 33333.3, which is stored as 33333.
    CFloatPtr(cam.Node("FrameRate"))->SetValue(30.0);
    EXPECT_EQ(cam.port.Peek32(0x30), 33333u);  // rounded, not truncated
    EXPECT_DOUBLE_EQ(CFloatPtr(cam.Node("Temperature"))->GetValue(), 25.0);

    // Masked registers share 0x1C: writing one keeps the other's bits.
    CBooleanPtr rev = cam.Node("ReverseX");
    CIntegerPtr mode = cam.Node("ModeField");
    // -3 in eight bits is 0xFD, and the field occupies bits 8 to 15, so it adds 0xFD00. ReverseX
    // is the bit 0x08, which makes 0xFD08 together. Clearing it leaves the field alone.
    mode->SetValue(-3);
    rev->SetValue(true);
    EXPECT_EQ(cam.port.Peek32(0x1C), 0x0000FD08u);
    EXPECT_EQ(mode->GetValue(), -3);
    // The limits come from the width of the field: a signed value of eight bits runs from -128 to
    // 127.
    EXPECT_EQ(mode->GetMin(), -128);
    EXPECT_EQ(mode->GetMax(), 127);
    rev->SetValue(false);
    EXPECT_EQ(cam.port.Peek32(0x1C), 0x0000FD00u);

    // Selected register: pIndex moves the address.
    CEnumerationPtr sel = cam.Node("GainSelector");
    CIntegerPtr gain = cam.Node("Gain");
    // The first write goes to 0x40. Blue moves the address by two steps of 4 to 0x48, so the two
    // values end up in different registers.
    gain->SetValue(11);
    sel->FromString("Blue");
    gain->SetValue(33);
    EXPECT_EQ(cam.port.Peek32(0x40), 11u);
    EXPECT_EQ(cam.port.Peek32(0x48), 33u);
    sel->FromString("All");
    // Gain was last written as 33 for another selector position. Reading 11 shows that a cached
    // value is not carried over to a different address.
    EXPECT_EQ(gain->GetValue(), 11);

    CStringPtr id = cam.Node("DeviceUserID");
    id->SetValue("left-cam");
    EXPECT_EQ(id->GetValue(), "left-cam");
    // The register holds 16 bytes. A longer text has to be refused instead of being cut or written
    // past the end.
    EXPECT_EQ(id->GetMaxLength(), 16);
    EXPECT_THROW(id->SetValue("this text is far too long"), GenICam::OutOfRangeException);

    CCommandPtr start = cam.Node("AcquisitionStart");
    start->Execute();
    EXPECT_EQ(cam.port.Peek32(0x20), 1u);
}

TEST(NodeMapValueTest, VerifyChecksAccessRangeIncrementAndEntries) {
    Camera cam;
    CIntegerPtr width = cam.Node("Width");
    struct Case {
        int64_t v;
        bool verify;
        bool throws;
    };
    // The rows run in order on one camera, and the last one leaves 648 in the register, which the
    // verified read below relies on. 648 exceeds the maximum of 640, and 12 is not a multiple of
    // the increment 8. With verify off both are written as they are.
    const Case cases[] = {{640, true, false}, {648, true, true},  {0, true, true},
                          {12, true, true},   {12, false, false}, {648, false, false}};
    for (const Case& c : cases) {
        if (c.throws) {
            EXPECT_THROW(width->SetValue(c.v, c.verify), GenICam::OutOfRangeException) << c.v;
        } else {
            EXPECT_NO_THROW(width->SetValue(c.v, c.verify)) << c.v;
        }
    }
    EXPECT_EQ(width->GetMax(), 640);  // pMax
    EXPECT_EQ(width->GetInc(), 8);
    EXPECT_THROW(width->GetValue(true),
                 GenICam::OutOfRangeException);  // 648 was written unverified

    // Range errors and access errors have different types. The three access cases are a feature
    // that cannot be written, a command register that cannot be read, and a computed value that
    // has nothing to write to.
    EXPECT_THROW(CFloatPtr(cam.Node("ExposureTime"))->SetValue(5.0), GenICam::OutOfRangeException);
    EXPECT_THROW(CIntegerPtr(cam.Node("DeviceIP"))->SetValue(1), GenICam::AccessException);
    EXPECT_THROW(CIntegerPtr(cam.Node("AcqCmdReg"))->GetValue(), GenICam::AccessException);
    EXPECT_THROW(CIntegerPtr(cam.Node("PayloadSize"))->SetValue(1), GenICam::AccessException);

    CEnumerationPtr pf = cam.Node("PixelFormat");
    // Three failures are kept apart: a name that no entry has, an entry that exists but is not
    // available, and a number that belongs to no entry.
    EXPECT_THROW(pf->FromString("Mono12"), GenICam::InvalidArgumentException);
    EXPECT_THROW(pf->FromString("Coord3D_C16"), GenICam::AccessException);  // entry not available
    EXPECT_THROW(pf->SetIntValue(12345), GenICam::OutOfRangeException);
    gcstring_vector symbolics;
    pf->GetSymbolics(symbolics);
    EXPECT_EQ(symbolics.size(), 2u);
    // The value is changed behind the map's back, so the cached register has to be invalidated
    // before the map can notice it.
    cam.port.Poke32(0x18, 77);
    cam.map._Ptr->InvalidateNodes();
    // No entry has the value 77. Asking for the text throws, whereas asking for the current entry
    // returns null, so callers of GetCurrentEntry have to check the pointer.
    EXPECT_THROW(pf->ToString(), GenICam::OutOfRangeException);
    EXPECT_EQ(pf->GetCurrentEntry(), nullptr);

    // The whole text has to be a number; a valid beginning such as "12" is not enough.
    EXPECT_THROW(CIntegerPtr(cam.Node("Width"))->FromString("12abc"),
                 GenICam::InvalidArgumentException);
    EXPECT_THROW(CBooleanPtr(cam.Node("ReverseX"))->FromString("maybe"),
                 GenICam::InvalidArgumentException);
}

TEST(NodeMapValueTest, RegisterCacheFollowsCachingModes) {
    Camera cam;
    CIntegerPtr width = cam.Node("Width");
    EXPECT_EQ(width->GetValue(), 320);
    // Reads are counted from here, so those made while setting up and for the first value do not
    // matter.
    const int reads = cam.port.reads;
    EXPECT_EQ(width->GetValue(), 320);  // cached
    // PayloadSize also needs Width, but that value is in the cache already. The second evaluation
    // finds all its inputs there and adds no reads.
    EXPECT_EQ(CIntegerPtr(cam.Node("PayloadSize"))->GetValue(), 320 * 240);
    EXPECT_EQ(CIntegerPtr(cam.Node("PayloadSize"))->GetValue(), 320 * 240);
    EXPECT_EQ(cam.port.reads.load(), reads + 2);  // Height and PixelFormat once each
    cam.port.Poke32(0x10, 480);
    EXPECT_EQ(width->GetValue(), 320);             // still the cached value
    // The forced read also refreshes the cache, as the plain read after it returns 480 too.
    EXPECT_EQ(width->GetValue(false, true), 480);  // ignoreCache forces a port read
    EXPECT_EQ(width->GetValue(), 480);

    width->SetValue(64);  // WriteThrough keeps the written value
    const int afterWrite = cam.port.reads;
    EXPECT_EQ(width->GetValue(), 64);
    EXPECT_EQ(cam.port.reads.load(), afterWrite);

    CFloatPtr temp = cam.Node("Temperature");  // NoCache register: every read goes to the port
    const int before = cam.port.reads;
    temp->GetValue();
    temp->GetValue();
    EXPECT_EQ(cam.port.reads.load(), before + 2);

    // A masked-register write invalidates the other cached field of the same register.
    CIntegerPtr mode = cam.Node("ModeField");
    // This puts 0 into the cache, so the 5 expected at the end can come only from a new read.
    EXPECT_EQ(mode->GetValue(), 0);
    CBooleanPtr(cam.Node("ReverseX"))->SetValue(true);
    // Done after the ReverseX write, so the field changes just in the port's memory: 0x500 shifted
    // down by 8 is 5. A cached field that outlived the write to the shared register would still
    // give 0.
    cam.port.Poke32(0x1C, cam.port.Peek32(0x1C) | 0x500);
    EXPECT_EQ(mode->GetValue(), 5);
}

TEST(NodeMapValueTest, WriteAroundDropsTheCache) {
    rgtest::DescribedMap described(Describe(R"(
      <IntReg Name="R"><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode>
        <pPort>Device</pPort><Cachable>WriteAround</Cachable></IntReg>)"));
    CNodeMapRef& map = described.map;
    rgtest::MemoryPort& port = described.port;
    CIntegerPtr r = map._GetNode("R");
    // The value goes to the port but is not kept, so the next read costs exactly one port access,
    // in contrast to WriteThrough.
    r->SetValue(7);
    const int reads = port.reads;
    EXPECT_EQ(r->GetValue(), 7);
    EXPECT_EQ(port.reads.load(), reads + 1);
}

TEST(NodeMapValueTest, AccessModeCombination) {
    struct Case {
        const char* extra;         // properties added to an Integer over an RW register
        const char* registerMode;  // AccessMode of the register
        EAccessMode expected;
    };
    // NI wins over NA when both gates are off. A lock takes away writing, so a write-only register
    // has nothing left and becomes NA. An imposed mode can only narrow: RW over a read-only
    // register stays RO.
    const Case cases[] = {
        {"", "RW", RW},
        {"", "RO", RO},
        {"", "WO", WO},
        {"<pIsImplemented>Zero</pIsImplemented>", "RW", NI},
        {"<pIsImplemented>One</pIsImplemented>", "RW", RW},
        {"<pIsAvailable>Zero</pIsAvailable>", "RW", NA},
        {"<pIsImplemented>Zero</pIsImplemented><pIsAvailable>Zero</pIsAvailable>", "RW", NI},
        {"<pIsLocked>One</pIsLocked>", "RW", RO},
        {"<pIsLocked>One</pIsLocked>", "WO", NA},
        {"<pIsLocked>Zero</pIsLocked>", "RW", RW},
        {"<ImposedAccessMode>RO</ImposedAccessMode>", "RW", RO},
        {"<ImposedAccessMode>WO</ImposedAccessMode>", "RO", NA},
        {"<ImposedAccessMode>RW</ImposedAccessMode>", "RO", RO},
    };
    for (const Case& c : cases) {
        // Zero and One are constant nodes for the gates to point at, so the result of each row
        // depends on the extra property and the register's mode alone.
        rgtest::DescribedMap described(Describe(std::string(R"(
          <Integer Name="Zero"><Value>0</Value></Integer>
          <Integer Name="One"><Value>1</Value></Integer>
          <Integer Name="N">)") + c.extra + R"(<pValue>R</pValue></Integer>
          <IntReg Name="R"><Address>0</Address><Length>4</Length><AccessMode>)" +
                                                c.registerMode +
                                                R"(</AccessMode><pPort>Device</pPort></IntReg>)"));
        CNodeMapRef& map = described.map;
        EXPECT_EQ(map._GetNode("N")->GetAccessMode(), c.expected)
            << c.extra << " " << c.registerMode;
    }
}

TEST(NodeMapValueTest, GatesBehindAnUnboundOrClosedPortAreNA) {
    struct Case {
        const char* gate;  // access property of the gated nodes
        const char* node;  // the node it names
        uint32_t open;     // register value that lets the gated nodes be read
    };
    // A lock opens at 0, the other two gates at 1. Each gate is tried once as a register and once
    // behind a formula, since the unreadable register has to show through the formula as well.
    const Case cases[] = {
        {"pIsImplemented", "GateReg", 1}, {"pIsAvailable", "GateReg", 1},
        {"pIsLocked", "GateReg", 0},      {"pIsImplemented", "GateKnife", 1},
        {"pIsAvailable", "GateKnife", 1}, {"pIsLocked", "GateKnife", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.gate) + " " + c.node);
        const std::string gate = std::string("<") + c.gate + ">" + c.node + "</" + c.gate + ">";
        CNodeMapRef map;
        map._LoadXMLFromString(Describe(R"(
          <IntReg Name="GateReg"><Address>0</Address><Length>4</Length><AccessMode>RO</AccessMode>
            <pPort>Device</pPort></IntReg>
          <IntSwissKnife Name="GateKnife"><pVariable Name="G">GateReg</pVariable><Formula>G</Formula></IntSwissKnife>
          <Integer Name="N">)" + gate + R"(<Value>5</Value></Integer>
          <Enumeration Name="E">
            <EnumEntry Name="Gated">)" + gate +
                                        R"(<Value>1</Value></EnumEntry>
            <EnumEntry Name="Plain"><Value>0</Value></EnumEntry>
            <Value>0</Value>
          </Enumeration>
          <Integer Name="Picked"><pIndex>GateReg</pIndex><ValueIndexed Index="1">7</ValueIndexed>
            <ValueDefault>0</ValueDefault></Integer>)"));
        rgtest::MemoryPort port;
        port.Poke32(0, c.open);
        // Set before connecting, so the second pass of the loop sees a port that is bound but
        // closed.
        port.mode = NA;  // a closed device
        gcstring_vector symbolics;
        // The first pass runs without a port, the second with the closed one. Both have to give
        // the same answers, without an exception from a gate that cannot be read.
        for (bool bound : {false, true}) {
            if (bound) map._Connect(&port);
            EXPECT_EQ(map._GetNode("N")->GetAccessMode(), NA) << bound;
            EXPECT_FALSE(IsReadable(map._GetNode("N"))) << bound;
            // Picked has no gate, but its index comes from the same register, so without that
            // register nobody can tell which value applies.
            EXPECT_EQ(map._GetNode("Picked")->GetAccessMode(), NA) << bound;
            CEnumerationPtr(map._GetNode("E"))->GetSymbolics(symbolics);
            // An entry whose gate cannot be read is left out, while its ungated neighbour remains
            // selectable.
            EXPECT_EQ(symbolics, gcstring_vector{"Plain"}) << bound;
        }
        // The answers must come from the port's mode alone; a closed device must not be read.
        EXPECT_EQ(port.reads.load(), 0);

        port.mode = RW;  // opened: the gate's value decides again
        // Opening the port does not tell the map, so the NA results have to be dropped first.
        map._Ptr->InvalidateNodes();
        EXPECT_EQ(map._GetNode("N")->GetAccessMode(), RW);
        EXPECT_EQ(map._GetNode("Picked")->GetAccessMode(), RW);
        CEnumerationPtr(map._GetNode("E"))->GetSymbolics(symbolics);
        EXPECT_EQ(symbolics.size(), 2u);
    }
}

TEST(NodeMapValueTest, FeaturesGatingEachOtherAreNA) {
    // Each is available only while the other is off: neither gate can be read without the other.
    CNodeMapRef map;
    map._LoadXMLFromString(Describe(R"(
      <Integer Name="ModeA"><pIsAvailable>BOff</pIsAvailable><Value>0</Value></Integer>
      <Integer Name="ModeB"><pIsAvailable>AOff</pIsAvailable><Value>0</Value></Integer>
      <IntSwissKnife Name="AOff"><pVariable Name="X">ModeA</pVariable><Formula>X = 0</Formula></IntSwissKnife>
      <IntSwissKnife Name="BOff"><pVariable Name="X">ModeB</pVariable><Formula>X = 0</Formula></IntSwissKnife>)"));
    // Asking ModeA leads to BOff, then ModeB, then AOff and back to ModeA. The result must not
    // depend on where the loop is entered, so each start begins with fresh nodes and then asks all
    // four.
    for (const char* first : {"ModeA", "ModeB", "AOff"}) {
        map._Ptr->InvalidateNodes();
        EXPECT_EQ(map._GetNode(first)->GetAccessMode(), NA) << first;
        for (const char* n : {"ModeA", "ModeB", "AOff", "BOff"})
            EXPECT_EQ(map._GetNode(n)->GetAccessMode(), NA) << n;
    }
}

TEST(NodeMapValueTest, RuntimeImposeAndDynamicLocks) {
    Camera cam;
    INode* width = cam.Node("Width");
    EXPECT_EQ(width->GetAccessMode(), RW);
    CIntegerPtr(cam.Node("TLParamsLocked"))->SetValue(1);  // pIsLocked follows at once
    EXPECT_EQ(width->GetAccessMode(), RO);
    EXPECT_THROW(CIntegerPtr(width)->SetValue(64), GenICam::AccessException);
    CIntegerPtr(cam.Node("TLParamsLocked"))->SetValue(0);
    EXPECT_EQ(width->GetAccessMode(), RW);
    // Imposing RO narrows the node at run time. Imposing RW afterwards limits nothing, so the
    // node's own mode shows again.
    width->ImposeAccessMode(RO);
    EXPECT_EQ(width->GetAccessMode(), RO);
    width->ImposeAccessMode(RW);
    EXPECT_EQ(width->GetAccessMode(), RW);

    EXPECT_EQ(width->GetVisibility(), Beginner);
    width->ImposeVisibility(Invisible);
    EXPECT_EQ(width->GetVisibility(), Invisible);

    // Entries are read-only while implemented and available.
    CEnumerationPtr pf = cam.Node("PixelFormat");
    EXPECT_EQ(CNodePtr(pf->GetEntryByName("Mono8"))->GetAccessMode(), RO);
    EXPECT_EQ(CNodePtr(pf->GetEntryByName("Coord3D_C16"))->GetAccessMode(), NA);
    // This value gates the entry, which turns from NA to RO without an invalidation and can then
    // be selected.
    CIntegerPtr(cam.Node("RangeAvailable"))->SetValue(1);
    EXPECT_EQ(CNodePtr(pf->GetEntryByName("Coord3D_C16"))->GetAccessMode(), RO);
    pf->FromString("Coord3D_C16");
    EXPECT_EQ(pf->ToString(), "Coord3D_C16");
}

TEST(NodeMapValueTest, StringConversions) {
    Camera cam;
    struct Case {
        const char* node;
        const char* input;     // FromString text (null: read only)
        const char* expected;  // ToString afterwards
    };
    // The rows run in order on one camera, so several rows can test the same node with different
    // input. Number input may be hexadecimal or have spaces around it, and booleans are accepted
    // in either case but read back as 1 or 0.
    const Case cases[] = {
        {"Width", "64", "64"},
        {"Width", "0x50", "80"},
        {"Height", " 120 ", "120"},
        {"DeviceIP", nullptr, "192.168.10.2"},
        {"ReverseX", "true", "1"},
        {"ReverseX", "0", "0"},
        {"ReverseX", "TRUE", "1"},
        {"ExposureTime", "1234.5678", "1234.57"},  // Fixed notation, precision 2
        {"ExposureTime", "1e2", "100.00"},
        {"FrameRate", "50", "50"},
        {"PixelFormat", "Mono16", "Mono16"},
        {"DeviceUserID", "abc", "abc"},
        {"AcquisitionStart", "1", nullptr},  // executes; WO so not readable
    };
    {
        rgtest::CommaLocale comma;  // a decimal comma must not leak in
        for (const Case& c : cases) {
            CValuePtr v = cam.Node(c.node);
            ASSERT_TRUE(v.IsValid()) << c.node;
            // A null input skips the write and a null expectation skips the read, which is how
            // read-only and write-only nodes share the table.
            if (c.input) v->FromString(c.input);
            if (c.expected) {
                EXPECT_EQ(v->ToString(), c.expected) << c.node << " " << (c.input ? c.input : "");
            }
        }
    }
    // The "1" given to AcquisitionStart was no plain assignment: it ran the command, which wrote 1
    // to its register.
    EXPECT_EQ(cam.port.Peek32(0x20), 1u);

    // Hex, IPv4 and MAC forms read back through an integer with that representation.
    CNodeMapRef map;
    map._LoadXMLFromString(Describe(R"(
      <Integer Name="Hex"><Value>0</Value><Representation>HexNumber</Representation></Integer>
      <Integer Name="Ip"><Value>0</Value><Representation>IPV4Address</Representation></Integer>
      <Integer Name="Mac"><Value>0</Value><Representation>MACAddress</Representation></Integer>
      <Float Name="Big"><Value>0</Value><DisplayNotation>Fixed</DisplayNotation><DisplayPrecision>2</DisplayPrecision></Float>)"));
    // An address node also accepts a plain number: 3232235777 is 0xC0A80101, that is 192, 168, 1
    // and 1. MAC input may use dashes and capitals, while the output has colons and small letters.
    const Case reps[] = {
        {"Hex", "255", "0xff"},
        {"Hex", "0xABC", "0xabc"},
        {"Hex", "0xffffffffffffffff", "0xffffffffffffffff"},  // hexadecimal fills all 64 bits
        {"Ip", "10.0.0.1", "10.0.0.1"},
        {"Ip", "3232235777", "192.168.1.1"},
        {"Mac", "00:11:22:aa:bb:cc", "00:11:22:aa:bb:cc"},
        {"Mac", "00-11-22-AA-BB-CD", "00:11:22:aa:bb:cd"},
    };
    for (const Case& c : reps) {
        CValuePtr v = map._GetNode(c.node);
        v->FromString(c.input);
        EXPECT_EQ(v->ToString(), c.expected) << c.node << " " << c.input;
    }
    // 256 does not fit in one part of an address. The last two texts lie one above and one below
    // the range of a signed 64-bit integer; unlike hexadecimal input, decimal input must not wrap.
    for (const char* bad :
         {"1.2.3", "1.2.3.256", "00:11:22", "zz", "9223372036854775808", "-9223372036854775809"})
        EXPECT_THROW(CValuePtr(map._GetNode("Ip"))->FromString(bad),
                     GenICam::InvalidArgumentException)
            << bad;

    // Fixed notation keeps its precision also for a value wider than any display.
    CFloatPtr big = map._GetNode("Big");
    big->SetValue(1e150);
    const std::string text = big->ToString().str();
    // In fixed notation this value has 151 digits before the point. If the text were cut to a
    // fixed length, the two decimals would be the first to go.
    EXPECT_EQ(text.substr(text.size() - 3), ".00") << text;
    EXPECT_DOUBLE_EQ(std::stod(text), 1e150);
}

TEST(NodeMapValueTest, CommandIsDoneNeverThrowsForWriteOnly) {
    Camera cam;
    CCommandPtr start = cam.Node("AcquisitionStart");
    EXPECT_EQ(start->GetAccessMode(), WO);
    start->Execute();
    // The register cannot be read, so progress is unknown; the command counts as done instead of
    // raising an access error.
    EXPECT_TRUE(start->IsDone(true));
    EXPECT_TRUE(start->IsDone(false));

    // A readable self-clearing command reports progress from its register.
    rgtest::DescribedMap described(Describe(R"(
      <Command Name="Reset"><pValue>R</pValue><CommandValue>1</CommandValue></Command>
      <IntReg Name="R"><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></IntReg>)"));
    CNodeMapRef& map = described.map;
    rgtest::MemoryPort& port = described.port;
    CCommandPtr reset = map._GetNode("Reset");
    reset->Execute();
    // The register still holds the command value 1, so the command is running.
    EXPECT_FALSE(reset->IsDone());
    // The change bypasses the map, so IsDone has to look at the port and not at the value Execute
    // wrote.
    port.Poke32(0, 0);  // the device clears the register when done
    EXPECT_TRUE(reset->IsDone());
}

TEST(NodeMapValueTest, NullPointerDereferenceText) {
    CIntegerPtr none;
    EXPECT_FALSE(none.IsValid());
    // Converting the empty pointer to a raw one gives null without throwing; just the arrow
    // operator raises the exception tested below.
    EXPECT_FALSE(IsReadable(static_cast<IInteger*>(none)));
    try {
        none->GetValue();
        FAIL();
    } catch (const GenICam::LogicalErrorException& e) {
        EXPECT_STREQ(e.GetDescription(), "NULL pointer dereferenced");
    }
    Camera cam;
    // A node that exists but lacks the requested interface gives an empty pointer, so IsValid has
    // to be checked after such a conversion. An unknown name already gives null from the map.
    EXPECT_FALSE(CFloatPtr(cam.Node("Width")).IsValid());  // wrong interface: empty
    EXPECT_TRUE(CRegisterPtr(cam.Node("WidthReg")).IsValid());
    EXPECT_EQ(cam.map._GetNode("NoSuchNode"), nullptr);
}

TEST(NodeMapValueTest, PortExceptionsPassThroughUnchanged) {
    // Just Read is replaced, so the port still reports its normal access mode and the map gets as
    // far as reading the register.
    struct FailingPort : rgtest::MemoryPort {
        void Read(void*, int64_t, int64_t) override {
            throw RUNTIME_EXCEPTION("Device has been removed.");
        }
    } port;
    CNodeMapRef map;
    map._LoadXMLFromString(rgtest::CameraXml());
    map._Connect(&port);
    try {
        CIntegerPtr(map._GetNode("Width"))->GetValue();
        FAIL();
    } catch (const GenICam::RuntimeException& e) {
        // Both the type and the full text have to survive, with nothing added about the node or
        // register being read.
        EXPECT_STREQ(e.GetDescription(), "Device has been removed.");
    }
}

TEST(NodeMapValueTest, ValueIndexedAndCopies) {
    CNodeMapRef map;
    map._LoadXMLFromString(Describe(R"(
      <Integer Name="Sel"><Value>0</Value></Integer>
      <Integer Name="Other"><Value>100</Value></Integer>
      <Integer Name="Copy"><Value>0</Value></Integer>
      <Integer Name="V">
        <pIndex>Sel</pIndex>
        <ValueIndexed Index="1">10</ValueIndexed>
        <pValueIndexed Index="2">Other</pValueIndexed>
        <ValueDefault>-1</ValueDefault>
      </Integer>
      <Integer Name="W"><Value>3</Value><pValueCopy>Copy</pValueCopy></Integer>)"));
    CIntegerPtr sel = map._GetNode("Sel"), v = map._GetNode("V");
    // Index 0 and index 7 have no entry and use the default -1; 1 has a constant of its own, and 2
    // takes the value of Other.
    const std::pair<int64_t, int64_t> cases[] = {{0, -1}, {1, 10}, {2, 100}, {7, -1}};
    for (auto [index, expected] : cases) {
        sel->SetValue(index);
        EXPECT_EQ(v->GetValue(), expected) << index;
    }
    sel->SetValue(2);
    // With index 2 selected, a write follows the same link as a read, so it changes Other and not
    // the default or the constant.
    v->SetValue(55);
    EXPECT_EQ(CIntegerPtr(map._GetNode("Other"))->GetValue(), 55);
    // pValueCopy names a second target: a write to W also goes to Copy.
    CIntegerPtr(map._GetNode("W"))->SetValue(9);
    EXPECT_EQ(CIntegerPtr(map._GetNode("Copy"))->GetValue(), 9);
}

TEST(NodeMapValueTest, RegistersWithComputedAddressAndLength) {
    CNodeMapRef map;
    rgtest::MemoryPort port;
    // The port is little-endian here: the bytes from 0x108 on are 01 02 03 04.
    port.Poke32(0x108, 0x04030201);
    map._LoadXMLFromString(Describe(R"(
      <Integer Name="Base"><Value>0x100</Value></Integer>
      <Integer Name="Idx"><Value>2</Value></Integer>
      <Integer Name="Len"><Value>2</Value></Integer>
      <Integer Name="Off"><Value>4</Value></Integer>
      <IntReg Name="R"><pAddress>Base</pAddress><pIndex pOffset="Off">Idx</pIndex>
        <pLength>Len</pLength><AccessMode>RW</AccessMode><pPort>Device</pPort><Sign>Signed</Sign></IntReg>
      <Register Name="Raw"><Address>0x108</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>Device</pPort></Register>
      <FloatReg Name="F4"><Address>0x200</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Endianess>BigEndian</Endianess></FloatReg>)"));
    map._Connect(&port);
    CIntegerPtr r = map._GetNode("R");
    // The address is 0x100 + 2 * 4 = 0x108. A length of 2 takes the bytes 01 02, which is 0x0201,
    // and a signed register of two bytes has its minimum at -32768.
    EXPECT_EQ(r->GetValue(), 0x0201);
    EXPECT_EQ(CRegisterPtr(map._GetNode("R"))->GetAddress(), 0x108);
    EXPECT_EQ(r->GetMin(), -32768);
    // A new length has to drop the two cached bytes; the next read then covers all four and gives
    // 0x04030201.
    CIntegerPtr(map._GetNode("Len"))->SetValue(4);
    EXPECT_EQ(r->GetValue(), 0x04030201);
    // A raw register shows its bytes in memory order, so the text looks reversed beside the
    // integer read from the same place.
    EXPECT_EQ(CValuePtr(map._GetNode("Raw"))->ToString(), "0x01020304");
    CFloatPtr(map._GetNode("F4"))->SetValue(-10.0);
    // -10 is -1.25 * 2^3, which is 0xC1200000 as a 32-bit float. Peek32 is told to read
    // big-endian, to match the register.
    EXPECT_EQ(port.Peek32(0x200, true), 0xc1200000u);
}

TEST(NodeMapValueTest, IndexStepsByOffsetOrByRegisterLength) {
    struct Case {
        const char* index;   // the pIndex element
        const char* length;  // the length element
        int64_t address;     // expected with base 0x100 and index 3
    };
    // The step is the constant Offset if given, or the value of the pOffset node. Without either
    // it is the register's own length, so a length of 8 gives 0x118 and the linked length of 4
    // gives 0x10C.
    const Case cases[] = {
        {R"(<pIndex Offset="4">Idx</pIndex>)", "<Length>2</Length>", 0x100 + 3 * 4},
        {R"(<pIndex pOffset="Off">Idx</pIndex>)", "<Length>2</Length>", 0x100 + 3 * 6},
        {"<pIndex>Idx</pIndex>", "<Length>2</Length>", 0x100 + 3 * 2},
        {"<pIndex>Idx</pIndex>", "<Length>8</Length>", 0x100 + 3 * 8},
        {"<pIndex>Idx</pIndex>", "<pLength>Len</pLength>", 0x100 + 3 * 4},
    };
    for (const Case& c : cases) {
        rgtest::DescribedMap described(Describe(
            std::string(R"(
          <Integer Name="Idx"><Value>3</Value></Integer>
          <Integer Name="Off"><Value>6</Value></Integer>
          <Integer Name="Len"><Value>4</Value></Integer>
          <IntReg Name="R"><Address>0x100</Address>)") +
            c.index + c.length + R"(<AccessMode>RW</AccessMode><pPort>Device</pPort></IntReg>)"));
        CNodeMapRef& map = described.map;
        EXPECT_EQ(CRegisterPtr(map._GetNode("R"))->GetAddress(), c.address) << c.index << c.length;
    }
}

TEST(NodeMapValueTest, IgnoreCacheReachesFormulasAndAddressLinks) {
    // Registers: Raw at 0, Idx at 4, Off at 8, Len at 12, words at 0x100.
    const std::string xml = Describe(R"(
      <IntReg Name="Raw"><Address>0</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>Device</pPort></IntReg>
      <IntReg Name="Idx"><Address>4</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>Device</pPort></IntReg>
      <IntReg Name="Off"><Address>8</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>Device</pPort></IntReg>
      <IntReg Name="Len"><Address>12</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>Device</pPort></IntReg>
      <SwissKnife Name="Knife"><pVariable Name="R">Raw</pVariable><Formula>R * 2</Formula></SwissKnife>
      <IntSwissKnife Name="IntKnife"><pVariable Name="R">Raw</pVariable><Formula>R + 1</Formula></IntSwissKnife>
      <Integer Name="Zero"><Value>0</Value></Integer>
      <IntConverter Name="Conv"><pVariable Name="R">Raw</pVariable><FormulaTo>FROM</FormulaTo>
        <FormulaFrom>TO + R</FormulaFrom><pValue>Zero</pValue></IntConverter>
      <Converter Name="FloatConv"><pVariable Name="R">Raw</pVariable><FormulaTo>FROM</FormulaTo>
        <FormulaFrom>TO + R / 2</FormulaFrom><pValue>Zero</pValue></Converter>
      <IntReg Name="Indexed"><Address>0x100</Address><pIndex>Idx</pIndex><Length>4</Length>
        <AccessMode>RO</AccessMode><pPort>Device</pPort></IntReg>
      <IntReg Name="Addressed"><Address>0x100</Address><pAddress>Off</pAddress><Length>4</Length>
        <AccessMode>RO</AccessMode><pPort>Device</pPort></IntReg>
      <IntReg Name="Sized"><Address>0x108</Address><pLength>Len</pLength>
        <AccessMode>RO</AccessMode><pPort>Device</pPort></IntReg>
      <Integer Name="Picked"><pIndex>Idx</pIndex><ValueIndexed Index="0">100</ValueIndexed>
        <ValueDefault>200</ValueDefault></Integer>)");
    struct Case {
        const char* node;
        double cached, fresh;  // before and after the device changed its registers
    };
    // Raw goes from 1 to 5, so Knife goes from 2 to 10 and FloatConv from 0.5 to 2.5. Idx and Off
    // both move the word read from 0x100 to 0x104. Sized grows from two bytes, 0x000C, to four.
    // Picked leaves index 0 for the default.
    const Case cases[] = {
        {"Knife", 2, 10},    {"IntKnife", 2, 6},    {"Conv", 1, 5},         {"FloatConv", 0.5, 2.5},
        {"Indexed", 10, 20}, {"Addressed", 10, 20}, {"Sized", 12, 0x3000C}, {"Picked", 100, 200},
    };
    for (const Case& c : cases) {
        // Each case gets its own port and map, so no case starts with values that another one has
        // cached.
        rgtest::MemoryPort port;
        const uint32_t before[] = {1, 0, 0, 2}, after[] = {5, 1, 4, 4};
        for (int i = 0; i < 4; ++i)
            port.Poke32(4 * i, before[i]);
        port.Poke32(0x100, 10);
        port.Poke32(0x104, 20);
        port.Poke32(0x108, 0x3000C);  // 12 in two bytes
        CNodeMapRef map;
        map._LoadXMLFromString(xml);
        map._Connect(&port);
        // Tries the node as a float first and falls back to integer. Verification stays off, so
        // ignoreCache is the one thing that differs between the reads.
        auto read = [&](bool ignoreCache) {
            if (CFloatPtr f = map._GetNode(c.node)) return f->GetValue(false, ignoreCache);
            return static_cast<double>(
                CIntegerPtr(map._GetNode(c.node))->GetValue(false, ignoreCache));
        };
        EXPECT_DOUBLE_EQ(read(false), c.cached) << c.node;
        for (int i = 0; i < 4; ++i)
            port.Poke32(4 * i, after[i]);
        // The registers changed without the map knowing, so a normal read has to repeat the old
        // result. This also proves that the forced read below gets its value from the port.
        EXPECT_DOUBLE_EQ(read(false), c.cached) << c.node;
        EXPECT_DOUBLE_EQ(read(true), c.fresh) << c.node;
    }
}

TEST(NodeMapValueTest, FloatOverIntegerRoundsToNearest) {
    CNodeMapRef map;
    map._LoadXMLFromString(Describe(R"(
      <Integer Name="Steps"><Value>0</Value></Integer>
      <Float Name="F"><pValue>Steps</pValue></Float>)"));
    CFloatPtr f = map._GetNode("F");
    // Halves go away from zero, so 0.5 becomes 1 and -0.5 becomes -1. Plain truncation would turn
    // 2.9999999 into 2.
    const std::pair<double, int64_t> cases[] = {{2.4, 2},   {2.6, 3}, {2.9999999, 3},
                                                {-2.6, -3}, {0.5, 1}, {-0.5, -1}};
    for (auto [written, stored] : cases) {
        f->SetValue(written);
        EXPECT_EQ(CIntegerPtr(map._GetNode("Steps"))->GetValue(), stored) << written;
    }
}

TEST(NodeMapValueTest, ConvertersAndTheirRanges) {
    Camera cam;
    CFloatPtr rate = cam.Node("FrameRate");  // 1e6 / period, period 1000..1000000
    // A longer period means a lower rate: 1000000 / 1000000 is the minimum and 1000000 / 1000 the
    // maximum. A rate of 2000 would need a period of 500, which is below the allowed 1000.
    EXPECT_DOUBLE_EQ(rate->GetMin(), 1.0);
    EXPECT_DOUBLE_EQ(rate->GetMax(), 1000.0);
    EXPECT_THROW(rate->SetValue(2000.0), GenICam::OutOfRangeException);

    CNodeMapRef map;
    // FormulaFrom turns the raw value into the one shown, and FormulaTo goes the other way on a
    // write. Gain is declared after the converter that uses it, so links have to work regardless
    // of the order of the nodes.
    map._LoadXMLFromString(Describe(R"(
      <Integer Name="Raw"><Value>10</Value><Min>0</Min><Max>100</Max></Integer>
      <IntConverter Name="Scaled">
        <pVariable Name="K">Gain</pVariable>
        <FormulaTo>FROM / K</FormulaTo><FormulaFrom>TO * K</FormulaFrom>
        <pValue>Raw</pValue>
      </IntConverter>
      <Integer Name="Gain"><Value>3</Value></Integer>
      <IntConverter Name="Inverted">
        <FormulaTo>100 - FROM</FormulaTo><FormulaFrom>100 - TO</FormulaFrom><pValue>Raw</pValue>
      </IntConverter>
      <IntConverter Name="ReadOnly"><FormulaFrom>TO + 1</FormulaFrom><pValue>Raw</pValue></IntConverter>
      <IntConverter Name="Quarter"><FormulaTo>FROM * 4</FormulaTo><FormulaFrom>ROUND(TO / 4)</FormulaFrom>
        <pValue>Raw</pValue></IntConverter>
      <Converter Name="Sixteenths"><FormulaTo>FROM * 16</FormulaTo><FormulaFrom>(TO >> 4) * 1.5</FormulaFrom>
        <pValue>Raw</pValue></Converter>)"));
    CIntegerPtr scaled = map._GetNode("Scaled"), inverted = map._GetNode("Inverted");
    EXPECT_EQ(scaled->GetValue(), 30);
    EXPECT_EQ(scaled->GetMin(), 0);
    EXPECT_EQ(scaled->GetMax(), 300);
    // 60 / 3 stores 20 in Raw. The checks below build on that: Inverted shows 100 - 20 = 80.
    scaled->SetValue(60);
    EXPECT_EQ(CIntegerPtr(map._GetNode("Raw"))->GetValue(), 20);
    EXPECT_EQ(inverted->GetValue(), 80);
    EXPECT_EQ(inverted->GetMin(), 0);  // decreasing conversion: the ends swap
    EXPECT_EQ(inverted->GetMax(), 100);
    // Without a FormulaTo nothing says how to write the value back, so the converter is read-only
    // although Raw can be written.
    EXPECT_EQ(map._GetNode("ReadOnly")->GetAccessMode(), RO);

    // The ends of the range go through the formula in both arithmetics: a function works in
    // floating point inside an integer formula, a bit operator in integers inside a float one.
    CIntegerPtr quarter = map._GetNode("Quarter");
    CFloatPtr sixteenths = map._GetNode("Sixteenths");
    // Raw is still 20: ROUND(20 / 4) is 5, and (20 >> 4) * 1.5 is 1.5. At the upper end, 100 gives
    // 25 and (100 >> 4) * 1.5 = 9.
    EXPECT_EQ(quarter->GetValue(), 5);
    EXPECT_EQ(quarter->GetMin(), 0);
    EXPECT_EQ(quarter->GetMax(), 25);
    EXPECT_DOUBLE_EQ(sixteenths->GetValue(), 1.5);
    EXPECT_DOUBLE_EQ(sixteenths->GetMin(), 0.0);
    EXPECT_DOUBLE_EQ(sixteenths->GetMax(), 9.0);
}

TEST(NodeMapFactoryTest, CreateAndDestroy) {
    // The caller owns the returned map and gives it back through DestroyNodeMap. A broken
    // description throws, as the last check shows, so a null result is not how failure is
    // reported.
    INodeMap* map = CreateNodeMapFromXml(rgtest::CameraXml());
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->GetDeviceName(), "Device");
    EXPECT_NE(map->GetNode("Width"), nullptr);
    DestroyNodeMap(map);
    DestroyNodeMap(map);  // second time: unknown, ignored
    EXPECT_THROW(CreateNodeMapFromXml("<x"), GenICam::RuntimeException);
}

}  // namespace
