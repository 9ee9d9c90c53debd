// The embedded node maps: the table and the node-map source, the bytes as shipped, the XML
// valid against the GenApi schema it declares, Aravis's parser and our engine reading
// every feature through GCReadPort, and every register node against the register map of the
// module behind its port (the host modules of a simulated vireo camera, opened through the
// exports).

#include <arv.h>
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "gentl/info/CDefaultUrlInfo.h"
#include "host/EmbeddedFiles.h"
#include "GenApi/GenApi.h"
#include "GenApiSchemaCheck.h"
#include "host/NodeMapSource.h"
#include "HostFixture.h"
#include "ReadEveryFeature.h"
#include "Sha1Sum.h"

using namespace rg::host;

namespace {

// Copies the file by the size the table reports, not up to the first NUL. An unknown name gives an
// empty string, so callers catch a failed lookup through the length or content they expect.
std::string Embedded(const char* name) {
    uint64_t size = 0;
    const uint8_t* data = GetEmbeddedFile(name, &size);
    return data ? std::string(reinterpret_cast<const char*>(data), size) : std::string();
}

// One row ties together the names a single file goes by: the embedded name, the root attributes,
// the port node, the ID of the module that serves it, and the file name and address in its URL.
// The embedded and URL names differ: System.xml is published as GenTLSystem.xml.
struct FileCase {
    const char* file;
    const char* model;
    const char* tooltip;
    const char* port;
    const char* moduleId;
    const char* urlFile;
    uint64_t address;
};

// The rows must keep the order of kEmbeddedFileTable, and there must be at least
// kEmbeddedFileCount of them, because the first test walks both arrays with one index. Two rows
// can share address 0x1000 because each file is read through its own module's port.
const FileCase kFiles[] = {
    {"DeviceGEV.xml", "GigEVisionDeviceParams",
     "Interface to the GigEVision device specific parameters", "DevicePort",
     "Norvex vireo GenTL Device Port", "GenTLDevice.xml", 0x1000},
    {"DataStreamGEV.xml", "GigEVisionStreamParams",
     "Interface to the GigEVision stream grabber parameters", "StreamPort",
     "Norvex vireo GenTL Stream Port", "GenTLStream.xml", 0x1000},
    {"System.xml", "SystemParams", "Interface to the system specific parameters", "TLPort",
     "Norvex vireo System Module", "GenTLSystem.xml", 0x944},
    {"Interface.xml", "InterfaceParams", "Interface specific parameters", "InterfacePort",
     "Norvex vireo GenTL Interface Module", "GenTLInterface.xml", 0x700},
};

// Recomputes each offset from the sizes before it, so a gap, an overlap or a reordered record
// shows up. With sizes 100 and 50 the expected offsets are 0 and 101, since one NUL follows each
// file.
TEST(EmbeddedFiles, TableBlobAndDigests) {
    int64_t offset = 0;
    for (size_t i = 0; i < kEmbeddedFileCount; ++i) {
        const FileCase& c = kFiles[i];
        SCOPED_TRACE(c.file);
        const EmbeddedFileRecord& r = kEmbeddedFileTable[i];
        EXPECT_STREQ(r.name, c.file);
        EXPECT_EQ(r.offset, offset);
        // The index is the byte just past the contents. That terminator is not counted in the
        // record's size, which is why the running offset below adds one.
        EXPECT_EQ(kEmbeddedBlob[r.offset + static_cast<int64_t>(r.size)], 0) << "NUL after it";
        offset += static_cast<int64_t>(r.size) + 1;

        const std::string bytes = Embedded(c.file);
        // A name the lookup does not find comes back as an empty string and stops the test here,
        // before digests and contents are compared.
        ASSERT_EQ(bytes.size(), r.size);
        EXPECT_EQ(GetEmbeddedFileSha1(c.file), rgtest::Sha1Of(bytes.data(), bytes.size()));
        EXPECT_TRUE(std::regex_match(GetEmbeddedFileSha1(c.file), std::regex("[0-9a-f]{40}")));
        // The source with CRLF line ends, every line.
        std::ifstream in(std::string(RG_NODEMAP_DIR) + "/" + c.file, std::ios::binary);
        std::stringstream source;
        source << in.rdbuf();
        std::string crlf;
        // Drops each CR and puts one before each LF, so a source checked out with either line
        // ending gives the same text: "a\nb" and "a\r\nb" both become "a\r\nb". A source that
        // cannot be opened leaves the string empty, and the comparison fails.
        for (char ch : source.str()) {
            if (ch == '\n') crlf += '\r';
            if (ch != '\r') crlf += ch;
        }
        EXPECT_EQ(bytes, crlf);
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test. A byte order mark ahead of the declaration would fail it.
        EXPECT_EQ(bytes.rfind("<?xml version=\"1.0\" ?>\r\n", 0), 0u);

        // The vector starts with three bytes so that the comparison also shows the load replaces
        // old contents instead of appending to them.
        std::vector<uint8_t> loaded{1, 2, 3};
        LoadEmbeddedFile(loaded, c.file);
        EXPECT_EQ(std::string(loaded.begin(), loaded.end()), bytes);
    }
}

TEST(EmbeddedFiles, UnknownNamesFindNothing) {
    // A nonzero start value, so the zero expected below proves that a failed lookup writes the
    // size.
    uint64_t size = 77;
    EXPECT_EQ(GetEmbeddedFile("system.xml", &size), nullptr);  // names are case-sensitive
    EXPECT_EQ(size, 0u);
    // The name is a known one here: without somewhere to put the size, the lookup returns null all
    // the same.
    EXPECT_EQ(GetEmbeddedFile("System.xml", nullptr), nullptr);
    EXPECT_EQ(GetEmbeddedFile(nullptr, &size), nullptr);
    EXPECT_EQ(GetEmbeddedFileSha1("Interface"), "");
    // GenTLSystem.xml is a name used in URLs, not an embedded one. The load must empty the vector,
    // not leave the old byte behind as if it were a file.
    std::vector<uint8_t> v{1};
    LoadEmbeddedFile(v, "GenTLSystem.xml");
    EXPECT_TRUE(v.empty());
}

std::string UrlText(rg::gentl::IEnumerationInfoPtr& entry, uint32_t cmd) {
    char text[512] = {};
    size_t size = sizeof text;
    INFO_DATATYPE type = 0;
    if (entry->GetInfo(cmd, &type, text, &size) != GC_ERR_SUCCESS) return "<none>";
    return text;
}

TEST(NodeMapSource, HandsEachHostModuleItsFileAndUrl) {
    for (const FileCase& c : kFiles) {
        SCOPED_TRACE(c.moduleId);
        std::vector<uint8_t> file;
        rg::gentl::IEnumerationInfoPtr url;
        ASSERT_TRUE(rg::host::RegisterNodeMapUrl(c.moduleId, file, url, c.address));
        EXPECT_EQ(std::string(file.begin(), file.end()), Embedded(c.file));
        ASSERT_TRUE(url);
        std::ostringstream expected;
        expected << "local:///" << c.urlFile << ";" << std::hex << c.address << ";" << file.size();
        EXPECT_EQ(UrlText(url, URL_INFO_URL), expected.str());
        EXPECT_EQ(UrlText(url, URL_INFO_FILE_SHA1_HASH), GetEmbeddedFileSha1(c.file));
        EXPECT_EQ(UrlText(url, URL_INFO_FILENAME), c.urlFile);
    }
    // Every other ID, the plain GigE Vision modules' among them: nothing, outputs untouched.
    for (const char* id : {"Norvex GEV GenTL Stream Port", "Norvex GEV GenTL Interface Module",
                           "norvex vireo System Module", ""}) {
        // The 9 is there to be found again: a refused ID must neither clear nor fill the vector.
        // The address passed below is the one System.xml uses, so the refusal has to come from the
        // ID.
        std::vector<uint8_t> file{9};
        rg::gentl::IEnumerationInfoPtr url;
        EXPECT_FALSE(rg::host::RegisterNodeMapUrl(id, file, url, 0x944)) << id;
        EXPECT_EQ(file, std::vector<uint8_t>{9});
        EXPECT_FALSE(url);
    }
    std::vector<uint8_t> file;
    rg::gentl::IEnumerationInfoPtr url;
    EXPECT_FALSE(rg::host::RegisterNodeMapUrl(nullptr, file, url, 0));
}

// ---- The schema -------------------------------------------------------------------

// Elements whose text names another node.
bool IsReference(const std::string& element) {
    // The capital after the p is what separates pValue or pAddress from an ordinary word in lower
    // case, and "Port" fails on its first letter. The length test comes first so that a bare "p"
    // is rejected.
    return element.size() > 1 && element[0] == 'p' && std::isupper(element[1]) != 0;
}

// Gathers every violation it finds so that one run reports them all; only XML that does not parse
// returns at once, as there is no tree to inspect. These checks need no schema file, so they also
// run where the schema test below is skipped.
std::vector<std::string> SchemaViolations(const std::string& xml, const FileCase& c) {
    std::vector<std::string> out;
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed = doc.load_buffer(xml.data(), xml.size());
    if (!parsed) return {std::string("not well formed: ") + parsed.description()};
    const pugi::xml_node root = doc.document_element();
    if (std::string(root.name()) != "RegisterDescription") out.push_back("root element");
    const std::regex identifier("[A-Za-z_][A-Za-z0-9_]*");
    const std::regex guid("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
    // pugixml does not process namespaces, so xmlns can be compared like any other attribute.
    const std::map<std::string, std::string> attributes = {
        {"ModelName", c.model},
        {"VendorName", "Norvex"},
        {"ToolTip", c.tooltip},
        {"StandardNameSpace", "None"},
        {"SchemaMajorVersion", "1"},
        {"SchemaMinorVersion", "1"},
        {"SchemaSubMinorVersion", "0"},
        {"MajorVersion", "1"},
        {"MinorVersion", "1"},
        {"SubMinorVersion", "2"},
        {"xmlns", "http://www.genicam.org/GenApi/Version_1_1"},
    };
    for (const auto& [name, value] : attributes) {
        // An absent attribute reads as an empty string, so it is reported in the same way as a
        // wrong value.
        if (root.attribute(name.c_str()).value() != value) out.push_back("attribute " + name);
    }
    if (!std::regex_match(root.attribute("ModelName").value(), identifier)) {
        out.push_back("ModelName is not an identifier");
    }
    for (const char* g : {"ProductGuid", "VersionGuid"}) {
        if (!std::regex_match(root.attribute(g).value(), guid)) out.push_back(g);
    }

    std::set<std::string> names;
    std::vector<std::pair<std::string, std::string>> references;  // node, referenced name
    std::map<std::string, int> ports;
    for (pugi::xml_node node : root.children()) {
        if (node.type() != pugi::node_element) continue;
        const std::string kind = node.name();
        const std::string name = node.attribute("Name").value();
        if (!std::regex_match(name, identifier)) out.push_back("name '" + name + "'");
        if (!names.insert(name).second) out.push_back(name + " defined twice");
        if (kind == "Port") ++ports[name];
        // The query takes descendants at any depth, so references nested inside other elements are
        // collected too, each under the name of the top-level node that holds it.
        for (const pugi::xpath_node& element : node.select_nodes(".//*")) {
            if (IsReference(element.node().name()))
                references.emplace_back(name, element.node().text().get());
        }
    }
    if (names.count("Root") == 0) out.push_back("no Root category");
    if (ports.count(c.port) == 0) out.push_back(std::string("no port ") + c.port);
    // References are resolved only after the whole file has been walked, because a node may name
    // one that is defined further down.
    for (const auto& [where, target] : references) {
        if (names.count(target) == 0) out.push_back(where + " refers to unknown " + target);
    }
    return out;
}

TEST(NodeMapFiles, FollowTheSchemaTheyDeclare) {
    for (const FileCase& c : kFiles) {
        SCOPED_TRACE(c.file);
        for (const std::string& v : SchemaViolations(Embedded(c.file), c))
            ADD_FAILURE() << v;
    }
}

// The order and content of every node: the GenApi schema itself.
TEST(NodeMapFiles, MeetTheGenApiSchema) {
    RG_SKIP_WITHOUT_GENAPI_SCHEMA();
    for (const FileCase& c : kFiles) {
        SCOPED_TRACE(c.file);
        for (const std::string& v : rgtest::GenApiSchemaViolations(Embedded(c.file)))
            ADD_FAILURE() << v;
    }
}

TEST(NodeMapFiles, AravisParsesEveryNode) {
    for (const FileCase& c : kFiles) {
        SCOPED_TRACE(c.file);
        const std::string xml = Embedded(c.file);
        // No device is passed: this test covers parsing and lookup, not register access.
        ArvGc* gc = arv_gc_new(nullptr, xml.data(), xml.size());
        ASSERT_NE(gc, nullptr);
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_buffer(xml.data(), xml.size()));
        size_t nodes = 0;
        for (pugi::xml_node node : doc.document_element().children()) {
            if (node.type() != pugi::node_element) continue;
            ++nodes;
            const char* name = node.attribute("Name").value();
            ArvGcNode* theirs = arv_gc_get_node(gc, name);
            ASSERT_NE(theirs, nullptr) << name;
            // Finding the name is not enough; the node Aravis built must also come from the same
            // element type as the one pugixml sees.
            EXPECT_STREQ(arv_dom_node_get_node_name(ARV_DOM_NODE(theirs)), node.name()) << name;
        }
        // Keeps the loop from passing without having compared anything, as it would on a root with
        // no child elements.
        EXPECT_GT(nodes, 10u);
        // The nodes looked up belong to gc, so only gc is released, and only after their last use.
        g_object_unref(gc);
    }
}

// ---- Against the modules ------------------------------------------------------------------

// GenApi's port on a module's GenTL port handle.
class ModulePort : public GenApi::IPort {
public:
    // The handle is borrowed and not closed here, so the module must stay open for as long as the
    // port is used.
    explicit ModulePort(void* handle) : m_handle(handle) {}
    // Success with fewer bytes than requested also throws. If 4 bytes are wanted and the module
    // reports 2, the engine must not decode a buffer that is only partly filled.
    void Read(void* buffer, int64_t address, int64_t length) override {
        size_t size = static_cast<size_t>(length);
        const GC_ERROR r = GCReadPort(m_handle, static_cast<uint64_t>(address), buffer, &size);
        if (r != GC_ERR_SUCCESS || size != static_cast<size_t>(length)) {
            throw ACCESS_EXCEPTION("GCReadPort at 0x%llx of %lld bytes: %d",
                                   static_cast<unsigned long long>(address),
                                   static_cast<long long>(length), static_cast<int>(r));
        }
    }
    void Write(const void*, int64_t, int64_t) override {
        throw ACCESS_EXCEPTION("the test only reads");
    }
    // Reports both directions although Write throws, so the port itself does not present the
    // features as unreadable.
    GenApi::EAccessMode GetAccessMode() const override { return GenApi::RW; }

private:
    void* m_handle;
};

// The four host modules as the producer opens them: a vireo camera (camsim) in the rig, its
// device and data stream opened through the exports from the rig's host namespace.
class NodeMapModules : public hosttest::HostFixture {
protected:
    // The order matters: the camera needs the rig, and the stream needs the camera. A fatal
    // failure inside StartRig returns only from that function, so it is checked here before going
    // on.
    void SetUp() override {
        RG_REQUIRE_NETNS();
        StartRig("10.16.20.0/24", 1);
        ASSERT_FALSE(HasFatalFailure());
        StartCamera(0, {});
        OpenStream();
    }
    // Any name not listed gets the data stream's handle, so a file added to kFiles for another
    // module needs its own branch here.
    void* HandleFor(const std::string& file) {
        if (file == "System.xml") return m_tl;
        if (file == "Interface.xml") return m_if;
        if (file == "DeviceGEV.xml") return m_dev;
        return m_ds;
    }
};

// Each host module names itself by the port ID its node map is found by, and serves that
// file through its port: the URL names it with address, size and digest, and the bytes read
// at the address are the embedded file.
TEST_F(NodeMapModules, EachModuleServesItsFileThroughItsPort) {
    for (const FileCase& c : kFiles) {
        SCOPED_TRACE(c.file);
        void* port = HandleFor(c.file);
        // Uses EXPECT because the ASSERT macros return without a value and cannot be used in a
        // lambda that returns a string. The zeroed buffer makes a failed call yield an empty
        // string, if the call wrote nothing.
        auto text = [&](PORT_INFO_CMD cmd) {
            char value[256] = {};
            size_t size = sizeof value;
            INFO_DATATYPE type = 0;
            EXPECT_EQ(GCGetPortInfo(port, cmd, &type, value, &size), GC_ERR_SUCCESS) << cmd;
            return std::string(value);
        };
        EXPECT_EQ(text(PORT_INFO_ID), c.moduleId);
        EXPECT_EQ(text(PORT_INFO_PORTNAME), c.port);
        bool8_t big = 0;
        size_t size = sizeof big;
        INFO_DATATYPE type = 0;
        EXPECT_EQ(GCGetPortInfo(port, PORT_INFO_BIG_ENDIAN, &type, &big, &size), GC_ERR_SUCCESS);
        EXPECT_TRUE(big);

        const std::string bytes = Embedded(c.file);
        char url[512] = {};
        // The size is both input and output: it goes in as the capacity and comes back as the
        // length. It therefore has to be set again before each call that reuses it.
        size = sizeof url;
        ASSERT_EQ(GCGetPortURLInfo(port, 0, URL_INFO_URL, &type, url, &size), GC_ERR_SUCCESS);
        char expected[256];
        std::snprintf(expected, sizeof expected, "local:///%s;%llx;%zx", c.urlFile,
                      static_cast<unsigned long long>(c.address), bytes.size());
        EXPECT_STREQ(url, expected);
        char sha1[64] = {};
        size = sizeof sha1;
        ASSERT_EQ(GCGetPortURLInfo(port, 0, URL_INFO_FILE_SHA1_HASH, &type, sha1, &size),
                  GC_ERR_SUCCESS);
        EXPECT_EQ(sha1, GetEmbeddedFileSha1(c.file));
        // The whole file is requested in one read, with the buffer sized from the embedded copy.
        std::string read(bytes.size(), '\0');
        size = read.size();
        ASSERT_EQ(GCReadPort(port, c.address, read.data(), &size), GC_ERR_SUCCESS);
        EXPECT_EQ(read, bytes);
    }
}

TEST_F(NodeMapModules, OurEngineReadsEveryFeature) {
    for (const FileCase& c : kFiles) {
        SCOPED_TRACE(c.file);
        // Declared before the map so that it is destroyed after it; the map holds a pointer to
        // this port once connected.
        ModulePort port(HandleFor(c.file));
        GenApi::CNodeMapRef map;
        map._LoadXMLFromString(Embedded(c.file).c_str());
        ASSERT_TRUE(map._Connect(&port, c.port));
        // A lower bound, so that a map yielding hardly any features cannot pass as fully read.
        EXPECT_GT(rgtest::ReadEveryFeature(map), 5u);
    }
}

struct RegisterNode {
    std::string name;
    std::vector<uint64_t> addresses;
    uint64_t length;
    std::string access;
};

// Picks out the IntReg and StringReg nodes and ignores other kinds. A missing or non-numeric
// Length or Address makes std::stoull throw, so a malformed node fails the test and is not
// skipped.
std::vector<RegisterNode> RegisterNodes(const std::string& xml) {
    // A register whose address a formula picks: every address it can take.
    const std::map<std::string, std::vector<uint64_t>> computed = {
        {"DestinationPortAddress", {0xA60, 0xA7C}}};
    std::vector<RegisterNode> out;
    pugi::xml_document doc;
    doc.load_buffer(xml.data(), xml.size());
    for (pugi::xml_node node : doc.document_element().children()) {
        const std::string kind = node.name();
        if (kind != "IntReg" && kind != "StringReg") continue;
        RegisterNode r{node.attribute("Name").value(),
                       {},
                       std::stoull(node.child_value("Length"), nullptr, 0),
                       node.child_value("AccessMode")};
        if (node.child("pAddress")) {
            // The lookup throws for a formula missing from the table above, so a new computed
            // register has to be listed there before this test can pass.
            r.addresses = computed.at(node.child_value("pAddress"));
        } else {
            // Base 0 lets the prefix decide: "0x944" is read as hex and "16" as decimal, while a
            // leading zero would mean octal.
            r.addresses = {std::stoull(node.child_value("Address"), nullptr, 0)};
        }
        out.push_back(r);
    }
    return out;
}

// Registers whose node map access differs from the module's register by design.
struct AccessException {
    const char* file;
    const char* node;
    // The first kind is a node marked RO whose register accepts a write; the second is a node
    // marked RW whose register refuses one.
    enum { kReadOnlyOverReadWrite, kWriteNeedsNicDriver } kind;
};
// Rows are keyed by file and node together, because names such as GevDeviceMACAddress_Reg occur in
// more than one file. A listed register is held to its exception: if it starts to behave as its
// node says, the test fails and the row has to go.
const AccessException kAccessExceptions[] = {
    // The selected or opened device's addresses: the modules fill the registers, consumers
    // only read them.
    {"Interface.xml", "GevDeviceMACAddress_Reg", AccessException::kReadOnlyOverReadWrite},
    {"Interface.xml", "GevDeviceIPAddress_Reg", AccessException::kReadOnlyOverReadWrite},
    {"Interface.xml", "GevDeviceSubnetMask_Reg", AccessException::kReadOnlyOverReadWrite},
    {"DeviceGEV.xml", "GevDeviceMACAddress_Reg", AccessException::kReadOnlyOverReadWrite},
    {"DeviceGEV.xml", "GevDeviceIPAddress_Reg", AccessException::kReadOnlyOverReadWrite},
    {"DeviceGEV.xml", "GevDeviceSubnetMask_Reg", AccessException::kReadOnlyOverReadWrite},
    {"DeviceGEV.xml", "GevDeviceGateway_Reg", AccessException::kReadOnlyOverReadWrite},
    {"DataStreamGEV.xml", "TypeIsSocketDriverAvailable_Reg",
     AccessException::kReadOnlyOverReadWrite},
    {"DataStreamGEV.xml", "TypeIsWindowsFilterDriverAvailable_Reg",
     AccessException::kReadOnlyOverReadWrite},
    {"DataStreamGEV.xml", "TypeIsWindowsIntelPerformanceDriverAvailable_Reg",
     AccessException::kReadOnlyOverReadWrite},
    // Features of the NIC driver's grabber only (not available with the socket grabber the
    // rig uses): the register refuses what the grabber cannot take.
    {"DataStreamGEV.xml", "ResendRequestThreshold_Reg", AccessException::kWriteNeedsNicDriver},
    {"DataStreamGEV.xml", "ResendRequestBatching_Reg", AccessException::kWriteNeedsNicDriver},
    {"DataStreamGEV.xml", "ResendTimeout_Reg", AccessException::kWriteNeedsNicDriver},
    {"DataStreamGEV.xml", "ResendRequestResponseTimeout_Reg",
     AccessException::kWriteNeedsNicDriver},
    {"DataStreamGEV.xml", "MaximumNumberResendRequests_Reg", AccessException::kWriteNeedsNicDriver},
};

// Returns a pointer into the static table, or null when the ordinary access rules apply. The file
// name is wrapped in a std::string so that text is compared, not pointers.
const AccessException* AccessExceptionFor(const char* file, const std::string& node) {
    for (const AccessException& e : kAccessExceptions) {
        if (std::string(e.file) == file && node == e.node) return &e;
    }
    return nullptr;
}

// Checks each register's length and access by real reads and writes through the port, then
// compares the results with what the node map declares.
TEST_F(NodeMapModules, EveryRegisterAgreesWithTheModulesRegisterMap) {
    size_t checked = 0;
    for (const FileCase& c : kFiles) {
        SCOPED_TRACE(c.file);
        void* port = HandleFor(c.file);
        for (const RegisterNode& r : RegisterNodes(Embedded(c.file))) {
            for (uint64_t address : r.addresses) {
                SCOPED_TRACE(r.name);
                // Counts addresses, not nodes, so a register with two possible addresses adds two.
                ++checked;
                // The map keeps each register's bytes in whole 4-byte words.
                const size_t words = (r.length + 3) / 4 * 4;
                // One byte more than the rounded length leaves room for the oversized read below.
                // A length of 6 rounds to 8 and gives 9 bytes; a length of 4 gives 5.
                std::vector<uint8_t> bytes(words + 1);
                size_t size = r.length;
                const GC_ERROR read = GCReadPort(port, address, bytes.data(), &size);
                // The first length that must fail is one past the last whole word. For a 6-byte
                // register that is 9; reads of 7 or 8 bytes fall within the padding and are not
                // tried.
                size_t beyond = words + 1;
                EXPECT_NE(GCReadPort(port, address, bytes.data(), &beyond), GC_ERR_SUCCESS)
                    << "register longer than the node map says";
                if (r.access == "WO") {
                    EXPECT_EQ(read, GC_ERR_ACCESS_DENIED);
                    // The value written is zero, whatever the variable's name suggests. It holds 4
                    // bytes, so the write below relies on WO registers being no longer than that.
                    uint32_t one = 0;
                    size = r.length;
                    EXPECT_EQ(GCWritePort(port, address, &one, &size), GC_ERR_SUCCESS);
                    // A WO register gives no bytes to write back, so the remaining checks do not
                    // apply to it.
                    continue;
                }
                ASSERT_EQ(read, GC_ERR_SUCCESS);
                EXPECT_EQ(size, r.length);
                size = r.length;
                // Writes from the buffer the register was read into, not an invented value, so the
                // access check needs no knowledge of what each register accepts.
                const GC_ERROR write = GCWritePort(port, address, bytes.data(), &size);
                // Exceptions are looked up before the ordinary rules. A node marked RO over a
                // writable register would otherwise be expected to answer with access denied.
                if (const AccessException* e = AccessExceptionFor(c.file, r.name)) {
                    if (e->kind == AccessException::kReadOnlyOverReadWrite) {
                        EXPECT_EQ(r.access, "RO");
                        EXPECT_EQ(write, GC_ERR_SUCCESS);
                    } else {
                        EXPECT_EQ(r.access, "RW");
                        EXPECT_NE(write, GC_ERR_SUCCESS);
                    }
                } else if (r.access == "RO") {
                    EXPECT_EQ(write, GC_ERR_ACCESS_DENIED);
                } else {
                    // A node with no AccessMode, or an unknown one, ends up here and fails, as its
                    // text is not "RW".
                    EXPECT_EQ(r.access, "RW");
                    EXPECT_EQ(write, GC_ERR_SUCCESS);
                }
            }
        }
    }
    // Guards against an empty or much shortened register list, with which the loops would pass
    // after checking little or nothing.
    EXPECT_GT(checked, 60u);
}

}  // namespace
