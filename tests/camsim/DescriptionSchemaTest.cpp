// camsim's device description is valid against the GenApi schema it declares, for any identity
// camsim is given, and the schema check finds each kind of fault a strict GenICam consumer
// refuses.
#include "GenApiSchemaCheck.h"
#include "GenicamXml.h"

#include "GenApi/GenApi.h"

#include <gtest/gtest.h>

#include <cstring>

using rgtest::GenApiSchemaViolations;

namespace {

// Puts each violation on an indented line of its own for a failure message; an empty list gives an
// empty string.
std::string Joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines)
        s += "  " + l + "\n";
    return s;
}

struct IdentityCase {
    const char* vendor;
    const char* model;
    const char* modelName;  // the identifier the description gives
};
// The expected identifiers show the conversion: hyphens and blanks become underscores, and a name
// that is empty or starts with a digit gets an M in front, so "3D cam" becomes "M3D_cam" and ""
// becomes "M".
const IdentityCase kIdentities[] = {
    {"Norvex", "vireo-3d-640", "vireo_3d_640"},
    {"Maker Inc.", "3D cam", "M3D_cam"},
    {"", "", "M"},
};

TEST(DescriptionSchema, CamsimDescriptionIsValidForAnyIdentity) {
    RG_SKIP_WITHOUT_GENAPI_SCHEMA();
    for (const auto& c : kIdentities) {
        // The raw vendor and model go in, not identifiers, so the builder itself has to turn them
        // into values the schema's patterns accept.
        const auto violations = GenApiSchemaViolations(camsim::BuildGenicamXml(c.vendor, c.model));
        EXPECT_TRUE(violations.empty()) << c.model << ":\n" << Joined(violations);
    }
    // AcquisitionStop as a value of the AcquisitionStart register.
    const auto violations = GenApiSchemaViolations(camsim::BuildGenicamXml("Norvex", "v", true));
    EXPECT_TRUE(violations.empty()) << "--stop-as-start-value:\n" << Joined(violations);
}

// Our engine loads it and names the model by its identifier.
TEST(DescriptionSchema, CamsimDescriptionLoadsForAnyIdentity) {
    // The loader is the judge here, not the schema, so this test has no skip at its start.
    for (const auto& c : kIdentities) {
        const std::string xml = camsim::BuildGenicamXml(c.vendor, c.model);
        GenApi::CNodeMapRef map;
        ASSERT_NO_THROW(map._LoadXMLFromString(xml.c_str())) << c.model;
        // The node map object is expected to implement the device information interface too. The
        // cast gives null if it does not, and the assertion then ends the test before the pointer
        // is used.
        auto* info = dynamic_cast<GenApi::IDeviceInfo*>(map._Ptr);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->GetModelName(), c.modelName);
    }
}

// Takes one small valid document, spoils it in a single place per case and looks for the expected
// text in the first violation reported.
TEST(DescriptionSchema, CheckFindsEachFault) {
    RG_SKIP_WITHOUT_GENAPI_SCHEMA();
    const std::string head =
        "<RegisterDescription ModelName=\"Cam\" VendorName=\"Maker\" StandardNameSpace=\"GEV\""
        " SchemaMajorVersion=\"1\" SchemaMinorVersion=\"1\" SchemaSubMinorVersion=\"0\""
        " MajorVersion=\"1\" MinorVersion=\"0\" SubMinorVersion=\"0\""
        " ProductGuid=\"6C1C4F57-3A0E-4B7E-9B1E-5F0A2D6A7E01\""
        " VersionGuid=\"A3E9C3B0-2E1D-4D8C-8F55-0C6B1F7D9E02\""
        " xmlns=\"http://www.genicam.org/GenApi/Version_1_1\">\n";
    // Device and R are what the inserted nodes refer to in pPort, pValue, pSelected and
    // pInvalidator, so these references resolve and add no fault of their own.
    const std::string port = "<Port Name=\"Device\"/>\n";
    const std::string reg =
        "<IntReg Name=\"R\"><Address>0</Address><Length>4</Length>"
        "<AccessMode>RW</AccessMode><pPort>Device</pPort><Endianess>LittleEndian</Endianess>"
        "</IntReg>\n";
    // Replaces the first occurrence in the root tag. The text has to occur there, as find would
    // otherwise return npos and replace would throw. The blank before MinorVersion in one case
    // matters: without it the first match would lie inside SchemaSubMinorVersion="0", and another
    // attribute would be damaged.
    auto withRoot = [&](const std::string& from, const std::string& to) {
        std::string h = head;
        h.replace(h.find(from), from.size(), to);
        return h + port + reg + "</RegisterDescription>";
    };
    // The extra node comes last, behind the nodes it refers to; an empty string gives the plain
    // base document.
    auto withNode = [&](const std::string& node) {
        return head + port + reg + node + "</RegisterDescription>";
    };
    struct Case {
        const char* fault;
        std::string xml;
        const char* expected;  // a piece of the first violation reported
    };
    // The cases go from root attributes through element order to names and values. For a wrong
    // order the message names the element at which the sequence breaks, which need not be the
    // misplaced one: with pInvalidator ahead of Cachable it is Cachable that is no longer
    // expected.
    const Case cases[] = {
        {"model name with a hyphen", withRoot("\"Cam\"", "\"cam-3d\""),
         "attribute 'ModelName': [facet 'pattern'] The value 'cam-3d'"},
        {"vendor name with a blank", withRoot("\"Maker\"", "\"Ma ker\""), "attribute 'VendorName'"},
        {"model name starting with a digit", withRoot("\"Cam\"", "\"3d\""),
         "attribute 'ModelName'"},
        {"bad GUID", withRoot("6C1C4F57-", "6C1C4F5-"), "attribute 'ProductGuid'"},
        {"missing version", withRoot(" MinorVersion=\"0\"", ""),
         "The attribute 'MinorVersion' is required but missing"},
        {"namespace of another version", withRoot("Version_1_1", "Version_1_0"),
         "is not the one of the schema version it declares"},
        {"namespace of no GenApi schema", withRoot("Version_1_1\"", "Version_9_9\""),
         "is not the one of the schema version it declares"},
        {"unknown name space", withRoot("\"GEV\"", "\"Gige\""), "attribute 'StandardNameSpace'"},
        {"pSelected before the entries",
         withNode("<Enumeration Name=\"E\"><pSelected>R</pSelected><EnumEntry Name=\"A\">"
                  "<Value>0</Value></EnumEntry><pValue>R</pValue></Enumeration>"),
         "Element 'pSelected': This element is not expected"},
        {"ToolTip after Visibility",
         withNode("<Integer Name=\"I\"><Visibility>Expert</Visibility><ToolTip>t</ToolTip>"
                  "<pValue>R</pValue></Integer>"),
         "Element 'ToolTip': This element is not expected"},
        {"pIsLocked after Streamable",
         withNode("<Integer Name=\"I\"><Streamable>Yes</Streamable><pIsLocked>R</pIsLocked>"
                  "<pValue>R</pValue></Integer>"),
         "Element 'pIsLocked': This element is not expected"},
        {"Sign before pPort",
         withNode("<IntReg Name=\"S\"><Address>0</Address><Length>4</Length><Sign>Signed</Sign>"
                  "<pPort>Device</pPort></IntReg>"),
         "Element 'Sign': This element is not expected"},
        {"pInvalidator between the port and Cachable",
         withNode("<IntReg Name=\"S\"><Address>0</Address><Length>4</Length>"
                  "<AccessMode>RW</AccessMode><pPort>Device</pPort><pInvalidator>R</pInvalidator>"
                  "<Cachable>NoCache</Cachable><Endianess>LittleEndian</Endianess></IntReg>"),
         "Element 'Cachable': This element is not expected"},
        {"pInvalidator before a register's address",
         withNode("<IntReg Name=\"S\"><Visibility>Invisible</Visibility>"
                  "<pInvalidator>R</pInvalidator><Address>0</Address><Length>4</Length>"
                  "<AccessMode>RW</AccessMode><pPort>Device</pPort><Cachable>NoCache</Cachable>"
                  "<Endianess>LittleEndian</Endianess></IntReg>"),
         "Element 'pInvalidator': This element is not expected"},
        {"event ID of an odd number of digits",
         withNode("<Port Name=\"P\"><EventID>4D2</EventID></Port>"),
         "Element 'EventID': [facet 'pattern'] The value '4D2' is not accepted"},
        {"element of another node kind",
         withNode("<Boolean Name=\"B\"><pValue>R</pValue><Min>0</Min></Boolean>"),
         "Element 'Min': This element is not expected"},
        {"value given twice",
         withNode("<Integer Name=\"I\"><pValue>R</pValue><Value>1</Value></Integer>"),
         "Element 'Value': This element is not expected"},
        {"required element missing", withNode("<Command Name=\"C\"><pValue>R</pValue></Command>"),
         "Element 'Command': Missing child element(s). Expected is one of ( CommandValue"},
        {"node name not an identifier",
         withNode("<Integer Name=\"my-int\"><Value>1</Value></Integer>"),
         "The value 'my-int' is not accepted by the pattern"},
        {"two nodes of one name", withNode("<Integer Name=\"R\"><Value>1</Value></Integer>"),
         "Duplicate key-sequence ['R'] in key identity-constraint 'FeatureKey'"},
        {"value outside the enumeration",
         withNode("<Integer Name=\"I\"><Visibility>Novice</Visibility><Value>1</Value></Integer>"),
         "The value 'Novice' is not an element of the set"},
        {"unknown node kind", withNode("<Integr Name=\"I\"/>"),
         "Element 'Integr': This element is not expected"},
        {"not well-formed", head + "<Port", "not well-formed"},
    };
    // The base has to be valid by itself; otherwise a fault of its own could pass for the one that
    // a case means to show.
    EXPECT_TRUE(GenApiSchemaViolations(withNode("")).empty())
        << Joined(GenApiSchemaViolations(withNode("")));
    for (const auto& c : cases) {
        const auto violations = GenApiSchemaViolations(c.xml);
        // Ends the test at a case without violations, since the next check reads the first one.
        ASSERT_FALSE(violations.empty()) << c.fault;
        // Just the first violation is compared, because one fault can bring others after it; the
        // whole list is printed when the text is not found.
        EXPECT_NE(violations[0].find(c.expected), std::string::npos) << c.fault << ":\n"
                                                                     << Joined(violations);
    }
}

}  // namespace
