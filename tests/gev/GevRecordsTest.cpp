// The GigE Vision layer's pure parts: device records from discovery answers, the camera's URL,
// transport failures as the consumer reads them, event message decoding, the heartbeat time-out
// setting and debugger detection.
#include "gev/CCameraDevicePortGEV.h"
#include "gev/CCameraEventStreamGEV.h"
#include "gev/CDefaultStaticStreamInfo.h"
#include "gev/CDeviceInfoGEV.h"
#include "gev/DescriptionSchema.h"
#include "platform/DebuggerPresent.h"
#include "FakeGvcpDevice.h"
#include "gev/HeartbeatTimeout.h"
#include "gev/TransportError.h"
#include "transport/base/BigEndian.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

using namespace rg::gev;
namespace d = Gvcp::DiscoveryField;

namespace {

// Stands for the payload of one discovery answer. It starts all zero, so a field that no setter
// touches reads as an empty text or the number 0, and the setters return the object itself so that
// a case can chain its changes.
struct Answer {
    std::array<uint8_t, Gvcp::kDiscoveryPayloadSize> payload{};
    // Copies the characters without a terminator and relies on the zeros around them to end the
    // text. A text as long as its field therefore has no NUL, which the 16-character serial case
    // needs. Offset and length must stay inside the payload, and a shorter text written over a
    // longer one leaves the longer one's tail.
    Answer& Text(size_t offset, const std::string& text) {
        std::memcpy(payload.data() + offset, text.data(), text.size());
        return *this;
    }
    // Numbers travel most significant byte first: 0x0A000105 is stored as 0A 00 01 05, whatever
    // the host's own byte order.
    Answer& Word(size_t offset, uint32_t value) {
        BigEndian::Store32(payload.data() + offset, value);
        return *this;
    }
};

// Takes dotted IPv4 text, since inet_pton resolves no names. Port and address are both kept in
// network byte order, as sockaddr_in requires.
sockaddr_in Address(const char* ip) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(3956);
    inet_pton(AF_INET, ip, &a.sin_addr);
    return a;
}

// The base record that the cases vary one or two fields of. It leaves the user-defined name empty,
// so the display name falls back to model and serial unless a case sets a name.
Answer Camera() {
    Answer a;
    a.Text(d::kManufacturer, "Norvex")
        .Text(d::kModel, "vireo-3d-640")
        .Text(d::kDeviceVersion, "1.2")
        .Text(d::kManufacturerInfo, "info")
        .Text(d::kSerialNumber, "CS000001")
        .Word(d::kMacHigh, 0x0000A1B2)
        .Word(d::kMacLow, 0xC3D4E5F6)
        .Word(d::kCurrentIp, 0x0A000105)
        .Word(d::kSubnetMask, 0xFFFFFF00)
        .Word(d::kGateway, 0x0A000101);
    return a;
}

// Reads one text answer through the public or the private query. It checks with EXPECT because a
// function that returns a value cannot use ASSERT; after a failed call it goes on with the zeroed
// buffer, so the comparison in the caller reports a mismatch too.
std::string Text(rg::gentl::IEnumerationInfo& info, uint32_t cmd, bool priv = false) {
    char text[128] = {};
    size_t size = sizeof text;
    INFO_DATATYPE type = 0;
    const GC_ERROR rc =
        priv ? info.GetPrivateInfo(cmd, &type, text, &size) : info.GetInfo(cmd, &type, text, &size);
    EXPECT_EQ(rc, GC_ERR_SUCCESS) << cmd;
    EXPECT_EQ(type, INFO_DATATYPE_STRING) << cmd;
    return text;
}

}  // namespace

TEST(DeviceInfoGEV, RecordFromADiscoveryAnswer) {
    struct Case {
        const char* what;
        // Holds a copy. In Camera().Text(...) the setter returns a reference to a temporary, which
        // lives until the initializer is done, long enough to be copied here.
        Answer answer;
        const char* device;
        // Manufacturer without its trailing blanks, then the model, then the serial in
        // parentheses. The user-defined name does not enter, so renaming a camera keeps its ID.
        const char* id;
        // The user-defined name exactly as sent, if it holds more than blanks and tabs: " left "
        // keeps both its blanks. Otherwise it is the model with the serial in parentheses.
        const char* displayName;
        const char* serial;
        const char* ip;
    };
    Case cases[] = {
        {"plain", Camera(), "10.0.1.5", "Norvex vireo-3d-640 (CS000001)", "vireo-3d-640 (CS000001)",
         "CS000001", "10.0.1.5"},
        {"user name of blanks and tabs", Camera().Text(d::kUserDefinedName, " \t \t"), "10.0.1.5",
         "Norvex vireo-3d-640 (CS000001)", "vireo-3d-640 (CS000001)", "CS000001", "10.0.1.5"},
        {"user name used untrimmed", Camera().Text(d::kUserDefinedName, " left "), "10.0.1.5",
         "Norvex vireo-3d-640 (CS000001)", " left ", "CS000001", "10.0.1.5"},
        {"16-character serial without NUL",
         Camera().Text(d::kSerialNumber, "ABCDEFGHIJKLMNOP").Text(d::kUserDefinedName, "right arm"),
         "10.0.1.5", "Norvex vireo-3d-640 (ABCDEFGHIJKLMNOP)", "right arm", "ABCDEFGHIJKLMNOP",
         "10.0.1.5"},
        {"current IP 0: the sender's address", Camera().Word(d::kCurrentIp, 0), "10.0.1.77",
         "Norvex vireo-3d-640 (CS000001)", "vireo-3d-640 (CS000001)", "CS000001", "10.0.1.77"},
        {"manufacturer with trailing blanks", Camera().Text(d::kManufacturer, "Norvex \t  "),
         "10.0.1.5", "Norvex vireo-3d-640 (CS000001)", "vireo-3d-640 (CS000001)", "CS000001",
         "10.0.1.5"},
        {"32-character manufacturer without NUL",
         Camera().Text(d::kManufacturer, "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345"), "10.0.1.5",
         "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345 vireo-3d-640 (CS000001)", "vireo-3d-640 (CS000001)",
         "CS000001", "10.0.1.5"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        CDeviceInfoGEV info(Address(c.device), c.answer.payload, Address("10.0.1.1"));
        EXPECT_STREQ(info.GetID(), c.id);
        EXPECT_EQ(Text(info, DEVICE_INFO_ID), c.id);
        EXPECT_EQ(Text(info, DEVICE_INFO_DISPLAYNAME), c.displayName);
        EXPECT_EQ(Text(info, DEVICE_INFO_SERIAL_NUMBER), c.serial);
        // The serial number can be asked for through both the public and the private command, and
        // the two must agree.
        EXPECT_EQ(Text(info, DEVICE_PRIVATE_INFO_SERIAL_NUMBER, true), c.serial);
        EXPECT_EQ(Text(info, DEVICE_INFO_IPADDR), c.ip);
        auto clone = info.Clone();
        EXPECT_STREQ(clone->GetID(), c.id);
        // The copy must keep its dynamic type. One made as a plain base object could still return
        // the right ID but would fail this cast.
        EXPECT_NE(dynamic_cast<CDeviceInfoGEV*>(clone.get()), nullptr);
    }
}

TEST(DeviceInfoGEV, FieldsAndAddresses) {
    const Answer a = Camera();
    CDeviceInfoGEV info(Address("10.0.1.5"), a.payload, Address("10.0.1.1"));
    EXPECT_EQ(Text(info, DEVICE_INFO_VENDOR), "Norvex");
    EXPECT_EQ(Text(info, DEVICE_INFO_MODEL), "vireo-3d-640");
    EXPECT_EQ(Text(info, DEVICE_INFO_TLTYPE), "GEV");
    EXPECT_EQ(Text(info, DEVICE_INFO_VERSION), "1.2");
    EXPECT_EQ(Text(info, DEVICE_PRIVATE_INFO_MANUFACTURER, true), "info");
    // An empty text is a successful answer here: the helper also checks for GC_ERR_SUCCESS and the
    // string type, so a refusal would not pass.
    EXPECT_EQ(Text(info, DEVICE_PRIVATE_INFO_PRODUCT, true), "");
    // Joined from two words of the payload: 0x0000A1B2 supplies the upper 16 bits and 0xC3D4E5F6
    // the lower 32.
    EXPECT_EQ(info.GetMACAddress(), 0xA1B2C3D4E5F6ull);
    EXPECT_EQ(info.GetIPAddress(), 0x0A000105u);
    EXPECT_EQ(info.GetSubnetMask(), 0xFFFFFF00u);
    EXPECT_EQ(info.GetGateway(), 0x0A000101u);
    // This description has two blanks before the serial where the ID has one, so the two texts are
    // not interchangeable.
    EXPECT_EQ(DescribeDevice(info), "Norvex vireo-3d-640  (CS000001)");

    // 77 and -1 are markers that no expected answer uses; they show whether a call wrote to its
    // outputs.
    INFO_DATATYPE type = 77;
    int32_t status = -1;
    size_t size = sizeof status;
    ASSERT_EQ(info.GetInfo(DEVICE_INFO_ACCESS_STATUS, &type, &status, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(status, 0);
    ASSERT_EQ(info.GetPrivateInfo(MODULE_PRIVATE_INFO_TL_TYPE_VALUE, &type, &status, &size),
              GC_ERR_SUCCESS);
    EXPECT_EQ(status, 0);
    // The time-stamp frequency is not known: type and size stay; unknown commands zero them.
    type = 77;
    // The 8 is a marker like the 77, not the size of the status variable. Both must survive the
    // call below.
    size = 8;
    EXPECT_EQ(info.GetInfo(DEVICE_INFO_TIMESTAMP_FREQUENCY, &type, &status, &size),
              GC_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(type, 77);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(info.GetInfo(11, &type, &status, &size), GC_ERR_NOT_IMPLEMENTED);
    // Both outputs still held their markers, 77 and 8, before this call, so the zeros can only
    // come from it.
    EXPECT_EQ(type, 0);
    EXPECT_EQ(size, 0u);
    // A short buffer is refused.
    char small[4];
    // The ID has 30 characters and needs 31 bytes with its terminator, so four bytes cannot hold
    // it. The call refuses and does not hand out a shortened ID.
    size = sizeof small;
    EXPECT_EQ(info.GetInfo(DEVICE_INFO_ID, &type, small, &size), GC_ERR_BUFFER_TOO_SMALL);
}

TEST(DefaultStaticStreamInfo, Answers) {
    // The record answers from what it is built with: the ID and the transport layer's name come
    // back unchanged, and a command it has no value for is refused.
    CDefaultStaticStreamInfo info("Stream0", "GEV", 0);
    EXPECT_EQ(Text(info, STREAM_INFO_ID), "Stream0");
    EXPECT_EQ(Text(info, STREAM_INFO_TLTYPE), "GEV");
    INFO_DATATYPE type = 0;
    int32_t v = -1;
    size_t size = sizeof v;
    EXPECT_EQ(info.GetPrivateInfo(MODULE_PRIVATE_INFO_TL_TYPE_VALUE, &type, &v, &size),
              GC_ERR_SUCCESS);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(info.GetInfo(1, &type, &v, &size), GC_ERR_NOT_IMPLEMENTED);
    // The clone is a temporary, so its ID is compared within the same expression, while the clone
    // still exists.
    EXPECT_STREQ(info.Clone()->GetID(), "Stream0");
}

// Address and length are read as "%x;%x" reads them; the length is the file's own.
TEST(CameraUrl, Parsing) {
    struct Case {
        const char* url;
        GC_ERROR result;
        // Starts at the last dot before the first ';', so "cam.v2.xml" gives ".xml" and
        // "cam.xml.gz" gives ".gz". Accepted extensions are returned in lower case.
        const char* extension;
        uint32_t address;
        // Wider than the numbers accepted: FFFFFFFF is the largest length and 1FFFFFFFF is
        // refused. Address and length are checked separately, so FFFFFFFC with FFFFFFFD passes
        // although the sum is 0x1FFFFFFF9; code that adds them needs 64 bits.
        uint64_t length;
        const char* why;  // what is wrong with a refused URL
    };
    // A number ends at the first character that is not a hexadecimal digit. "5A00zz" is 0x5A00,
    // but "5A00abc" is 0x5A00ABC. After the address that character must be the ';': "1G0" stops at
    // G, "0x" is read as 0 and stops at x, and "100 " stops at the blank, so all three are
    // refused. After the length, whatever follows is ignored.
    const Case cases[] = {
        {"Local:camera_file.zip;10000;5A00", GC_ERR_SUCCESS, ".zip", 0x10000, 0x5A00, ""},
        {"local:name.xml;8000;1FFF", GC_ERR_SUCCESS, ".xml", 0x8000, 0x1FFF, ""},
        {"LOCAL:///cam.v2.xml;100000;3", GC_ERR_SUCCESS, ".xml", 0x100000, 3, ""},
        {"Local:cam.xml;100000;5A00?SchemaVersion=1.1.0", GC_ERR_SUCCESS, ".xml", 0x100000, 0x5A00,
         ""},
        {"Local:cam.zip;0;FFFFFFFF", GC_ERR_SUCCESS, ".zip", 0, 0xFFFFFFFF, ""},
        {"Local:cam.xml;0x10000;0x3E8", GC_ERR_SUCCESS, ".xml", 0x10000, 0x3E8, ""},
        {"Local:cam.xml;FFFFFFFC;FFFFFFFD", GC_ERR_SUCCESS, ".xml", 0xFFFFFFFC, 0xFFFFFFFD, ""},
        // Blanks before each number, anything after the length, signs and prefixes as "%x".
        {"Local:cam.xml; 10000; 5A00", GC_ERR_SUCCESS, ".xml", 0x10000, 0x5A00, ""},
        {"Local:cam.xml;\t10000;\n5A00", GC_ERR_SUCCESS, ".xml", 0x10000, 0x5A00, ""},
        {"Local:cam.xml;10000;5A00 ", GC_ERR_SUCCESS, ".xml", 0x10000, 0x5A00, ""},
        {"Local:cam.xml;10000;5A00 bytes", GC_ERR_SUCCESS, ".xml", 0x10000, 0x5A00, ""},
        {"Local:cam.xml;10000;5A00;", GC_ERR_SUCCESS, ".xml", 0x10000, 0x5A00, ""},
        {"Local:cam.xml;10000;5A00zz", GC_ERR_SUCCESS, ".xml", 0x10000, 0x5A00, ""},
        {"Local:cam.xml;10000;5A00abc", GC_ERR_SUCCESS, ".xml", 0x10000, 0x5A00ABC, ""},
        {"Local:cam.xml;+10000;+0x5A00", GC_ERR_SUCCESS, ".xml", 0x10000, 0x5A00, ""},
        {"Local:cam.xml;000010000;5A00", GC_ERR_SUCCESS, ".xml", 0x10000, 0x5A00, ""},
        {"file:///cam.xml", GC_ERR_IO, "", 0, 0, "its scheme is not \"local\""},
        {"http://host/cam.xml", GC_ERR_IO, "", 0, 0, "its scheme is not \"local\""},
        {"loca:cam.xml;0;10", GC_ERR_IO, "", 0, 0, "its scheme is not \"local\""},
        {"cam.xml;0;10", GC_ERR_IO, "", 0, 0, "its scheme is not \"local\""},
        {"Local:camxml;0;10", GC_ERR_IO, "", 0, 0, "it names no file extension"},
        {"Local:cam.xml", GC_ERR_IO, "", 0, 0, "no ';' follows the file's extension"},
        {"Local:cam.xml;100", GC_ERR_IO, "", 0, 0, "no ';' follows the address"},
        {"Local:cam.xml;100 ;10", GC_ERR_IO, "", 0, 0, "no ';' follows the address"},
        {"Local:cam.xml;100;", GC_ERR_IO, "", 0, 0, "its hexadecimal length is missing"},
        {"Local:cam.xml;100; ", GC_ERR_IO, "", 0, 0, "its hexadecimal length is missing"},
        {"Local:cam.xml;;100", GC_ERR_IO, "", 0, 0, "its hexadecimal address is missing"},
        {"Local:cam.xml;1G0;10", GC_ERR_IO, "", 0, 0, "no ';' follows the address"},
        {"Local:cam.xml;100000000;10", GC_ERR_IO, "", 0, 0,
         "its hexadecimal address does not fit in 32 bits"},
        {"Local:cam.xml;10;1FFFFFFFF", GC_ERR_IO, "", 0, 0,
         "its hexadecimal length does not fit in 32 bits"},
        {"Local:cam.xml;-10;10", GC_ERR_IO, "", 0, 0, "its hexadecimal address is negative"},
        {"Local:cam.xml;10;-4", GC_ERR_IO, "", 0, 0, "its hexadecimal length is negative"},
        {"Local:cam.xml;0x;10", GC_ERR_IO, "", 0, 0, "no ';' follows the address"},
        {"", GC_ERR_IO, "", 0, 0, "its scheme is not \"local\""},
        // Only the two kinds of description, in any case; announced in one spelling.
        {"Local:CAM.XML;100;10", GC_ERR_SUCCESS, ".xml", 0x100, 0x10, ""},
        {"Local:cam.Zip;100;10", GC_ERR_SUCCESS, ".zip", 0x100, 0x10, ""},
        {"Local:../../etc/passwd;100;10", GC_ERR_IO, "", 0, 0,
         "its file extension \"./etc/passwd\" is neither .xml nor .zip"},
        {"Local:cam.txt;100;10", GC_ERR_IO, "", 0, 0,
         "its file extension \".txt\" is neither .xml nor .zip"},
        {"Local:cam.xml.gz;100;10", GC_ERR_IO, "", 0, 0,
         "its file extension \".gz\" is neither .xml nor .zip"},
        {"Local:cam.;100;10", GC_ERR_IO, "", 0, 0,
         "its file extension \".\" is neither .xml nor .zip"},
    };
    for (const auto& c : cases) {
        CCameraDevicePortGEV::CameraUrl url;
        std::string why;
        // The first wrong result ends the whole test, because the comparisons below would then
        // have no meaning.
        ASSERT_EQ(CCameraDevicePortGEV::ParseCameraUrl(c.url, url, &why), c.result) << c.url;
        // Also compared for accepted URLs, where the reason must stay empty.
        EXPECT_EQ(why, c.why) << c.url;
        // A refused URL promises nothing about the parsed fields, so they are not looked at.
        if (c.result != GC_ERR_SUCCESS) continue;
        EXPECT_EQ(url.extension, c.extension) << c.url;
        EXPECT_EQ(url.address, c.address) << c.url;
        EXPECT_EQ(url.length, c.length) << c.url;
    }
}

// The schema version a description's root declares, from the file's first bytes: a head cut
// anywhere inside the root's start tag asks for more, never for a guess.
TEST(DescriptionSchema, RootAttributesGiveTheVersion) {
    // Carries numbers that must not be mistaken for the schema's: the XML declaration's 1.0, the
    // description's own version 3.2.7 in attributes whose names end like the wanted ones, and the
    // 1.1 in the name space. The right answer is 1.1.0.
    const std::string camsimLike =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<RegisterDescription ModelName=\"vireo\" "
        "VendorName=\"Norvex\" StandardNameSpace=\"GEV\" SchemaMajorVersion=\"1\" "
        "SchemaMinorVersion=\"1\" SchemaSubMinorVersion=\"0\" MajorVersion=\"3\" "
        "MinorVersion=\"2\" SubMinorVersion=\"7\" xmlns=\"http://x/1.1\">\n<Category/>";
    struct Case {
        std::string xml;
        SchemaScan scan;
        SchemaVersion version;
    };
    // Attributes may come in any order, in either kind of quote and with blanks around '='. A
    // comment before the root is skipped even if it contains a root tag, and a prefix such as "g:"
    // is allowed. Major and minor are required, while a missing sub-minor counts as 0. Values that
    // are negative, not numeric or too large make the version absent, not incomplete, since
    // reading further could not mend them.
    const Case cases[] = {
        {camsimLike, SchemaScan::kFound, {1, 1, 0}},
        {"<RegisterDescription SchemaSubMinorVersion='3' SchemaMinorVersion = '0' "
         "SchemaMajorVersion='1'/>",
         SchemaScan::kFound,
         {1, 0, 3}},
        {"\xEF\xBB\xBF<!-- a comment <RegisterDescription SchemaMajorVersion=\"9\"> -->\n"
         "<!DOCTYPE x><?pi x?><g:RegisterDescription SchemaMajorVersion=\"1\" "
         "SchemaMinorVersion=\"12\">",
         SchemaScan::kFound,
         {1, 12, 0}},
        {"<RegisterDescription SchemaMajorVersion=\"1\" SchemaMinorVersion=\"1\"",
         SchemaScan::kIncomplete,
         {}},
        {"<?xml version=\"1.0\"", SchemaScan::kIncomplete, {}},
        {"<!-- only a comment", SchemaScan::kIncomplete, {}},
        {"", SchemaScan::kIncomplete, {}},
        {"<RegisterDescription ModelName=\"a\">", SchemaScan::kAbsent, {}},
        {"<RegisterDescription SchemaMajorVersion=\"1\" SchemaMinorVersion=\"x\">",
         SchemaScan::kAbsent,
         {}},
        {"<RegisterDescription SchemaMajorVersion=\"1\" SchemaMinorVersion=\"1\" "
         "SchemaSubMinorVersion=\"-1\">",
         SchemaScan::kAbsent,
         {}},
        {"<RegisterDescription SchemaMajorVersion=\"99999999999\" SchemaMinorVersion=\"1\">",
         SchemaScan::kAbsent,
         {}},
        {"<Other SchemaMajorVersion=\"1\" SchemaMinorVersion=\"1\">", SchemaScan::kAbsent, {}},
        {"PK\x03\x04", SchemaScan::kAbsent, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        // Starts from 7.7.7 so that each number has to be written by the scan; a sub-minor left
        // alone would show as 7 and not as the expected 0.
        SchemaVersion version{7, 7, 7};
        ASSERT_EQ(ScanSchemaVersion(c.xml, version), c.scan);
        // The version is compared only when one was found; the expected values of the other cases
        // are just placeholders.
        if (c.scan != SchemaScan::kFound) continue;
        EXPECT_EQ(version.major, c.version.major);
        EXPECT_EQ(version.minor, c.version.minor);
        EXPECT_EQ(version.subMinor, c.version.subMinor);
    }
    // Every cut of the root's start tag is incomplete; the whole tag is enough.
    const size_t tagEnd = camsimLike.find('>', camsimLike.find("<Register")) + 1;
    // The end was searched from "<Register" on, past the '>' that closes the XML declaration. The
    // last cut lacks only the root's own '>' and is still incomplete although all the attributes
    // are there, because another could follow.
    for (size_t cut = 0; cut < tagEnd; ++cut) {
        SchemaVersion version;
        EXPECT_EQ(ScanSchemaVersion(camsimLike.substr(0, cut), version), SchemaScan::kIncomplete)
            << cut;
    }
    SchemaVersion version;
    EXPECT_EQ(ScanSchemaVersion(camsimLike.substr(0, tagEnd), version), SchemaScan::kFound);
}

// A transport failure reaches the consumer as "Error 0x<status>: <text>", with a text for the
// library's own statuses too (a lost camera, a refused packet size).
TEST(TransportError, EveryStatusSaysWhatHappened) {
    struct Case {
        LxStatus status;
        std::string text;
    };
    // The library's own statuses have fixed texts. The one that carries a system error takes the C
    // library's wording, so the expected text is built with strerror and not spelled out.
    const Case cases[] = {
        {LX_E_DISCONNECTED, "Error 0xe1000016: The camera does not answer any more"},
        {LX_E_INVALID_PARAMETER, "Error 0xe1000006: A parameter is invalid or out of range"},
        {LxStatus{0xC0072728}, std::string("Error 0xc0072728: ") + std::strerror(EMFILE)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rg::gev::TransportErrorText(c.status), c.text);
    }
}

TEST(CameraEventStream, MessageDecodingAndSizes) {
    auto stream = std::make_shared<CCameraEventStreamGEV>();
    EXPECT_EQ(stream->GetMaxSize(EVENT_SIZE_MAX), 576u);
    // The largest message less its 8-byte header: 576 - 8 = 568.
    EXPECT_EQ(stream->GetMaxSize(EVENT_INFO_DATA_SIZE_MAX), 568u);
    EXPECT_EQ(stream->GetMaxSize(EVENT_NUM_FIRED), 0u);

    // An 8-byte header and 16 bytes of data. Bytes 2 and 3 hold the command 0x00C0, bytes 4 and 5
    // the data length 0x0010, bytes 6 and 7 the request number, and bytes 10 and 11 the event
    // number 0x9001. The remaining bytes are zero.
    uint8_t message[24] = {0x42, 0x00, 0x00, 0xC0, 0x00, 0x10, 0x00, 0x07, 0x00, 0x00, 0x90, 0x01};
    EXPECT_EQ(stream->GetEventDataInfo(2, message, sizeof message), 0x9001u);
    // One return type serves numbers and addresses alike. For the value it is the address of the
    // data inside the caller's own message, so it is good only as long as that buffer is.
    EXPECT_EQ(stream->GetEventDataInfo(1, message, sizeof message),
              reinterpret_cast<uintptr_t>(message + 8));
    // The size of the data behind the header: 24 - 8 = 16.
    EXPECT_EQ(stream->GetEventDataInfo(1000, message, sizeof message), 16u);
    message[3] = 0xC2;  // EVENTDATA
    EXPECT_EQ(stream->GetEventDataInfo(2, message, sizeof message), 0x9001u);
    // Bad queries and malformed messages are reported by exception, not by an error code, so a
    // caller that must return a GC_ERROR has to catch it.
    EXPECT_THROW(stream->GetEventDataInfo(0, message, sizeof message), std::runtime_error);
    EXPECT_THROW(stream->GetEventDataInfo(3, message, sizeof message), std::runtime_error);
    // One byte less than the 8 + 16 that the header announces: a cut message is refused as a
    // whole, even though the event number would still be readable.
    EXPECT_THROW(stream->GetEventDataInfo(2, message, 23), std::runtime_error);
    message[3] = 0x80;
    EXPECT_THROW(stream->GetEventDataInfo(2, message, sizeof message), std::runtime_error);
    // The valid command is put back first, so that the next refusal can only be due to the first
    // byte.
    message[3] = 0xC0;
    message[0] = 0x43;
    EXPECT_THROW(stream->GetEventDataInfo(2, message, sizeof message), std::runtime_error);

    // Not open: nothing to read, nothing waiting.
    uint8_t buffer[576];
    size_t size = sizeof buffer;
    EXPECT_EQ(stream->GetMessage(buffer, &size), GC_ERR_NOT_INITIALIZED);
    EXPECT_FALSE(stream->HasMessage());
    EVENT_HANDLE ev = nullptr;
    // This stream serves the remote device's events; a module event is refused as not implemented,
    // whether or not the stream is open.
    EXPECT_EQ(stream->RegisterEvent(EVENT_MODULE, &ev), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(stream->UnregisterEvent(EVENT_REMOTE_DEVICE), GC_ERR_NOT_INITIALIZED);
}

// GEV_HEARTBEAT_TIMEOUT is read at every open; each case runs in a child of its own so the
// variable is never changed under a running thread.
TEST(HeartbeatTimeout, FromTheEnvironment) {
    struct Case {
        const char* value;  // null: unset
        uint32_t expected;
    };
    // Unset, zero, negative and non-numeric values give the default of 3000 ms. Positive values
    // below 500 are raised to it, as 250 and 499 show, and from there on the value is taken as it
    // is.
    const Case cases[] = {
        {nullptr, 3000}, {"0", 3000},  {"-5", 3000}, {"abc", 3000},
        {"250", 500},    {"499", 500}, {"500", 500}, {"5000", 5000},
    };
    for (const auto& c : cases) {
        const pid_t pid = fork();
        // The child reports through its exit status, because a failed EXPECT in it would never
        // reach the parent's results. It leaves by _exit, which neither runs the parent's exit
        // handlers nor writes out its buffered output a second time.
        if (pid == 0) {
            if (c.value)
                setenv(kHeartbeatTimeoutVariable, c.value, 1);
            else
                unsetenv(kHeartbeatTimeoutVariable);
            _exit(GetHeartbeatTimeout() == c.expected ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // WIFEXITED comes first, so a child killed by a signal counts as a failure and its status
        // is not read as an exit code.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << (c.value ? c.value : "unset");
    }
}

TEST(HeartbeatTimeout, LongUnderADebugger) {
    // The text has the form of /proc/self/status. A tracer is present only if the TracerPid line
    // exists with a number other than 0.
    EXPECT_TRUE(rg::TracerNamedIn("Name:\tx\nTracerPid:\t4711\nUid:\t0\n"));
    EXPECT_FALSE(rg::TracerNamedIn("Name:\tx\nTracerPid:\t0\nUid:\t0\n"));
    EXPECT_FALSE(rg::TracerNamedIn("Name:\tx\n"));
    // A real tracer: the child asks its parent to trace it.
    const pid_t pid = fork();
    if (pid == 0) {
        // An inherited setting must not take part, so that the expected time-out can come only
        // from the tracer being noticed.
        unsetenv(kHeartbeatTimeoutVariable);
        // Exit code 2 sets "tracing is not permitted" apart from 1, "the wrong answer": the parent
        // skips the test for the first and fails it for the second.
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(2);
        const bool traced = rg::IsDebuggerPresent();
        _exit(traced && GetHeartbeatTimeout() == kDebuggerHeartbeatTimeoutMs ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "ptrace is not permitted here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The parent traced the child but is not traced itself. This holds only while the test program
    // is not run under a debugger.
    EXPECT_FALSE(rg::IsDebuggerPresent());
}

// Last in this file: the forks above run before any thread exists.
// A reader woken for a message that another thread took meanwhile gets no answer, so its
// event waits on; nothing reads as a message that is not there.
TEST(CameraEventStreamOnLoopback, NothingWaitingIsNoData) {
    // Port 0 lets the system choose a free port, so parallel runs do not collide; the channel
    // below connects to the address the device reports.
    rgtest::FakeGvcpDevice device(rgtest::MakeAddress("127.0.0.1", 0));
    Lx::ControlChannel* channel = nullptr;
    ASSERT_EQ(Lx::ControlChannel::Create(device.Address(), 2, 3000, &channel), LX_OK);
    {
        // The inner block ends the stream's life before the channel is released, since the stream
        // was opened on that channel.
        auto stream = std::make_shared<CCameraEventStreamGEV>();
        ASSERT_EQ(stream->Open(channel, device.Address(), rgtest::MakeAddress("127.0.0.1", 0)),
                  GC_ERR_SUCCESS);
        uint8_t buffer[576];
        // The fill pattern shows that a read without a message leaves the buffer alone, and the
        // size must stay as passed in, too.
        std::memset(buffer, 0xEE, sizeof buffer);
        size_t size = sizeof buffer;
        EXPECT_EQ(stream->GetMessage(buffer, &size), GC_ERR_NO_DATA);
        EXPECT_EQ(size, sizeof buffer);
        EXPECT_EQ(buffer[0], 0xEE);
        // A size query with nothing waiting answers the largest message's size.
        size = 0;
        EXPECT_EQ(stream->GetMessage(nullptr, &size), GC_ERR_SUCCESS);
        EXPECT_EQ(size, 576u);
        // Without a size there is nowhere to put even the answer to a size query, so this is a
        // parameter error and not "no data".
        EXPECT_EQ(stream->GetMessage(nullptr, nullptr), GC_ERR_INVALID_PARAMETER);
        EXPECT_FALSE(stream->HasMessage());
        // Discarding from an empty queue succeeds, so a caller need not ask first whether a
        // message is waiting.
        EXPECT_EQ(stream->FlushMessages(), GC_ERR_SUCCESS);
        stream->Close();
    }
    EXPECT_EQ(channel->Release(), LX_OK);
}
