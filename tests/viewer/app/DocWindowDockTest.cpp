// The documentation dock's page for each kind of node: headings, samples by access mode,
// selectors, the accessors of each node-map kind, and the camera's texts escaped.
#include <gtest/gtest.h>

#include <QTextEdit>
#include <cstdint>
#include <vector>

#include "GenApi/GenApi.h"
#include "TestSupport.h"
#include "app/DocWindowDock.h"

namespace {

// Loads a small node map from this description, has the dock build HTML pages for its nodes, and
// compares parts of those pages with expected text. Most checks search the string returned for a
// node; a few first make the node current and read the text view, which shows what the markup
// turns into. The nodes differ in type, access mode, availability and selector, so each one leads
// to a different mix of samples.
const std::string kXml = rgtest::Describe(R"(
  <Category Name="Root">
    <pFeature>Width</pFeature><pFeature>Height</pFeature><pFeature>Label</pFeature>
    <pFeature>Flag</pFeature><pFeature>Go</pFeature><pFeature>Trigger</pFeature>
    <pFeature>Mode</pFeature><pFeature>Empty</pFeature><pFeature>GainSelector</pFeature>
    <pFeature>Gain</pFeature><pFeature>Hidden</pFeature>
  </Category>
  <Integer Name="Width">
    <DisplayName>Image Width</DisplayName>
    <Description>Width &lt;b&gt;in&lt;/b&gt; pixels &amp; more</Description>
    <Value>640</Value><Min>8</Min><Max>640</Max>
  </Integer>
  <Integer Name="Height">
    <ImposedAccessMode>RO</ImposedAccessMode><Value>480</Value>
  </Integer>
  <String Name="Label"><Value>a&lt;script&gt;</Value></String>
  <Boolean Name="Flag"><Value>1</Value></Boolean>
  <Command Name="Go"><Value>0</Value><CommandValue>1</CommandValue></Command>
  <Command Name="Trigger"><pValue>TriggerReg</pValue><CommandValue>1</CommandValue></Command>
  <IntReg Name="TriggerReg">
    <Address>0x20</Address><Length>4</Length><AccessMode>WO</AccessMode><pPort>Device</pPort>
  </IntReg>
  <Enumeration Name="Mode">
    <EnumEntry Name="Continuous">
      <DisplayName>Continuous Mode</DisplayName>
      <Description>Grabs &lt;forever&gt;</Description>
      <Value>0</Value>
    </EnumEntry>
    <EnumEntry Name="Single">
      <Description>Single</Description>
      <Value>1</Value>
    </EnumEntry>
    <Value>0</Value>
  </Enumeration>
  <Enumeration Name="Empty">
    <EnumEntry Name="One"><Value>1</Value></EnumEntry>
    <Value>5</Value>
  </Enumeration>
  <Enumeration Name="GainSelector">
    <pSelected>Gain</pSelected>
    <EnumEntry Name="All"><Value>0</Value></EnumEntry>
    <Value>0</Value>
  </Enumeration>
  <Float Name="Gain"><Value>1.5</Value><Min>0</Min><Max>10</Max></Float>
  <Integer Name="Hidden"><pIsAvailable>Never</pIsAvailable><Value>1</Value></Integer>
  <Integer Name="Never"><Value>0</Value></Integer>
)");

// The fixture is built anew for each test, so a tag set on the map in one test does not reach the
// next. Member order matters: the dock is declared last and so destroyed first, while the nodes it
// was given still exist.
struct DocFixture : ::testing::Test {
    rgtest::DescribedMap described{kXml};
    DocWindowDock dock{QStringLiteral("Documentation")};
    // The node belongs to the map in the fixture, so the pointer is valid only as long as that
    // map.
    GenApi::INode* node(const char* name) { return described.map._Ptr->GetNode(name); }
    // The number itself is stored in the pointer-sized user data of the root node and is never
    // dereferenced. A map left untagged gives the same accessors as kind 0, which the other tests
    // rely on.
    void tagMap(intptr_t kind) { node("Root")->SetUserData(reinterpret_cast<void*>(kind)); }
};

// Returning int keeps the comparison with int literals free of mixed integer types, whatever type
// QString::count yields.
int count(const QString& text, const QString& part) {
    return text.count(part);
}

TEST_F(DocFixture, PageByNodeKind) {
    const QString setH = QStringLiteral("How to set a value");
    const QString getH = QStringLiteral("How to get a value");
    struct Case {
        const char* node;
        std::vector<const char*> present;
        // An empty list here checks nothing.
        std::vector<const char*> absent;
    };
    // Height is read-only, so it gets a get sample and no set sample. Trigger writes to a
    // write-only register and shows no sample headings, while Go holds its own value and shows
    // both. Empty has the value 5 but its single entry stands for 1, so there is no current symbol
    // to put into a sample. Hidden takes its availability from Never, which is 0. Gain is selected
    // by GainSelector, so its sample first sets the selector to the current entry, All.
    const Case cases[] = {
        {"Width",
         {"<h1>Image Width</h1>", "<b>Interface Type:</b> IInteger",
          "GenApi::CIntegerPtr ptrWidth =  camera.GetParameter(\"Width\");",
          "ptrWidth->SetValue(640);", "ptrWidth->GetValue()",
          "camera.SetParameterValue(\"Width\", \"640\");",
          "Console.WriteLine(\"Width is {0}\", camera.GetParameterValue(\"Width\"));"},
         {"No Sample Code available."}},
        {"Height",
         {"ptrHeight->GetValue()", "GenApi::CIntegerPtr ptrHeight"},
         {"SetValue", "How to set"}},
        {"Label", {"ptrLabel->SetValue(\"a&lt;script&gt;\")"}, {"<script>"}},
        {"Flag",
         {"ptrFlag->SetValue(true)", "String value = camera.GetParameterValue(\"Flag\");<br>",
          "Convert.ToBoolean(value));"},
         {}},
        {"Mode",
         {"<b>C++ Enum Type:</b> ModeEnums", "<h2>Possible Values</h2>",
          "<strong>Continuous Mode</strong><br>Grabs &lt;forever&gt;<br><br>"
          "<b>Symbolic Name:</b> Continuous<br><b>Node Name:</b> EnumEntry_Mode_Continuous",
          "ptrMode->FromString(\"Continuous\")", "ptrMode->ToString()"},
         {"<forever>"}},
        {"Go",
         {"<h2>C++ Sample Code:</h2>\n<div", "<h2>C# Sample Code:</h2>\n</body>"},
         {"<blockquote>"}},
        {"Trigger", {"<b>Interface Type:</b> ICommand"}, {"Sample Code:"}},
        {"Empty", {"<b>Interface Type:</b> IEnumeration"}, {"Sample Code:"}},
        {"Hidden", {"No Sample Code available."}, {"<blockquote>"}},
        {"Gain", {"ptrGainSelector->FromString(\"All\")", "ptrGain->SetValue(1.5)"}, {}},
    };
    for (const Case& c : cases) {
        const QString page = dock.pageOf(node(c.node));
        for (const char* part : c.present)
            EXPECT_TRUE(page.contains(QString::fromUtf8(part))) << c.node << ": " << part;
        for (const char* part : c.absent)
            EXPECT_FALSE(page.contains(QString::fromUtf8(part))) << c.node << ": " << part;
    }
}

// The XML parser already decodes the entities once, so the node's description holds real angle
// brackets and the page has to escape them again. Unescaped, the view would take the b tags as
// markup and show "Width in pixels & more".
TEST_F(DocFixture, CameraTextsAreEscaped) {
    const QString page = dock.pageOf(node("Width"));
    EXPECT_TRUE(page.contains("Width &lt;b&gt;in&lt;/b&gt; pixels &amp; more"));
    dock.setCurrentNode(node("Width"));
    // The description reads as text, not as markup.
    EXPECT_TRUE(dock.textView()->toPlainText().contains("Width <b>in</b> pixels & more"));
}

TEST_F(DocFixture, HeadingsOncePerLanguageAndOrder) {
    // One language is requested because a whole page repeats the headings for C++ and C#. The
    // count of 1 also shows that the selector's set sample and the feature's own share one
    // heading.
    const QString cpp = dock.sampleCode(node("Gain"), DocWindowDock::Cpp);
    EXPECT_EQ(count(cpp, "How to set a value"), 1);
    EXPECT_EQ(count(cpp, "How to get a value"), 1);
    // The selector's set sample comes first, then the feature's own set and get.
    EXPECT_LT(cpp.indexOf("ptrGainSelector"), cpp.indexOf("ptrGain->SetValue"));
    // The counts above establish that both headings occur, so neither index is the -1 of a failed
    // search.
    EXPECT_LT(cpp.indexOf("How to set a value"), cpp.indexOf("How to get a value"));
    // The get sample after a set sample declares no pointer of its own.
    EXPECT_EQ(count(cpp, "GenApi::CFloatPtr ptrGain "), 1);
    // The last entry of an enumeration has no trailing break.
    const QString mode = dock.pageOf(node("Mode"));
    EXPECT_TRUE(mode.contains("Interface Type:</b> IEnumEntry<hr></hr>"));
    // An entry whose description equals its symbolic name shows none.
    EXPECT_TRUE(mode.contains("</strong><br><br><br><b>Symbolic Name:</b> Single<br>"));
}

TEST_F(DocFixture, AccessorsFollowTheNodeMapKind) {
    struct Case {
        intptr_t kind;
        // The opening parenthesis and quote are part of the text, so GetParameter does not match
        // inside GetParameterValue.
        const char* cppPointer;
        const char* csRead;
        const char* csWrite;
    };
    const Case cases[] = {
        {0, " camera.GetParameter(\"", "camera.GetParameterValue(\"",
         "camera.SetParameterValue(\""},
        {1, " camera.GetDeviceModuleParameter(\"", "camera.GetDeviceModuleParameterValue(\"",
         "camera.SetDeviceModuleParameterValue(\""},
        {2, " camera.GetDataStreamParameter(\"", "camera.GetDataStreamParameterValue(\"",
         "camera.SetDataStreamParameterValue(\""},
    };
    for (const Case& c : cases) {
        // The same dock and node serve all three kinds, so the page has to follow the tag as it is
        // at the time of the call.
        tagMap(c.kind);
        const QString page = dock.pageOf(node("Width"));
        EXPECT_TRUE(page.contains(c.cppPointer)) << c.kind;
        EXPECT_TRUE(page.contains(c.csRead)) << c.kind;
        EXPECT_TRUE(page.contains(c.csWrite)) << c.kind;
    }
}

TEST_F(DocFixture, NullNodeClearsAndHintHeight) {
    dock.setCurrentNode(node("Width"));
    // Text must be there first, or the empty view after the null node would prove nothing.
    EXPECT_FALSE(dock.textView()->toPlainText().isEmpty());
    dock.setCurrentNode(nullptr);
    EXPECT_TRUE(dock.textView()->toPlainText().isEmpty());
    EXPECT_EQ(dock.sizeHint().height(), 100);
}

}  // namespace
