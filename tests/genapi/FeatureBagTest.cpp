// Feature bag: what StoreToBag collects, the text format, the reader's errors and LoadFromBag.
#include <gtest/gtest.h>

#include <sstream>

#include "TestSupport.h"

using namespace GenApi;
using rgtest::Camera;

namespace {

// Puts the camera into the state that kExpectedLines spells out; a value changed here must be
// changed there and in the round-trip test too.
void Configure(Camera& cam) {
    CIntegerPtr(cam.Node("Width"))->SetValue(64);
    CIntegerPtr(cam.Node("Height"))->SetValue(100);
    CEnumerationPtr(cam.Node("PixelFormat"))->FromString("Mono16");
    CBooleanPtr(cam.Node("ReverseX"))->SetValue(true);
    CFloatPtr(cam.Node("ExposureTime"))->SetValue(123.456789012345678);
    CFloatPtr(cam.Node("FrameRate"))->SetValue(40.0);
    CEnumerationPtr sel = cam.Node("GainSelector");
    const std::pair<const char*, int> gains[] = {{"All", 11}, {"Red", 22}, {"Blue", 33}};
    // Gain is written once under each selector value, so the three gains differ and a store that
    // mixed up the selector would show it.
    for (auto [name, gain] : gains) {
        sel->FromString(name);
        CIntegerPtr(cam.Node("Gain"))->SetValue(gain);
    }
    // Red is neither the first value walked (All) nor the last (Blue), so a store that fails to
    // put the selector back cannot pass by chance.
    sel->FromString("Red");
    CStringPtr(cam.Node("DeviceUserID"))->SetValue("cam-1");
}

// The 15 lines, in stored order, that Configure leads to. GainSelector appears first as a feature
// of its own, then before each Gain line so that a replay writes 11, 22 and 33 under the right
// selector, and once more after the walk so that a replay ends on Red. ExposureTime carries 17
// significant digits, enough to get the same double back.
const char* const kExpectedLines =
    "Width\t64\n"
    "Height\t100\n"
    "PixelFormat\tMono16\n"
    "ReverseX\t1\n"
    "ExposureTime\t123.45678901234568\n"
    "FrameRate\t40\n"
    "GainSelector\tRed\n"
    "GainSelector\tAll\n"
    "Gain\t11\n"
    "GainSelector\tRed\n"
    "Gain\t22\n"
    "GainSelector\tBlue\n"
    "Gain\t33\n"
    "GainSelector\tRed\n"
    "DeviceUserID\tcam-1\n";

TEST(FeatureBagTest, StoreWritesStreamableFeaturesPerSelectorAndRestoresSelectors) {
    Camera cam;
    Configure(cam);
    CFeatureBag bag;
    // The result counts stored lines, not distinct features: the repeated GainSelector and Gain
    // lines are included in the 15.
    EXPECT_EQ(bag.StoreToBag(cam.map), 15);
    std::ostringstream os;
    os << bag;
    EXPECT_EQ(os.str(), std::string("# {05D8C294-F295-4dfb-9D01-096BD04049F4}\n"
                                    "# GenApi persistence file (version 3.1.0)\n"
                                    "# Device: Rangegate Tests TestCam version 2.3.4 "
                                    "ProductGuid: 11111111-2222-3333-4444-555555555555 "
                                    "VersionGuid: 66666666-7777-8888-9999-000000000000\n") +
                            kExpectedLines);
    // The walk over All, Red and Blue writes to the camera itself, so the selector is checked
    // there as well as in the text.
    EXPECT_EQ(CEnumerationPtr(cam.Node("GainSelector"))->ToString(), "Red");

    CFeatureBag limited;
    EXPECT_EQ(limited.StoreToBag(cam.map, 2), 2);
    gcstring_vector filter{"Height", "DeviceUserID"};
    CFeatureBag filtered;
    // With -1 the count is not capped: DeviceUserID, the last line of a full store, is still
    // reached, and only the filter reduces the result to two.
    EXPECT_EQ(filtered.StoreToBag(cam.map, -1, &filter), 2);
    EXPECT_EQ(filtered.Entries()[1].first, "DeviceUserID");

    // A feature whose access mode says it is not available now is left out; one whose access
    // mode or selector cannot be asked now fails the whole bag, naming the feature.
    const char* const gate = R"(
      <IntReg Name="Gone"><Address>0x100000</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>Device</pPort></IntReg>
      <Integer Name="Off"><Value>0</Value></Integer>
      <Integer Name="A"><Value>1</Value><Streamable>Yes</Streamable></Integer>
      <Integer Name="B"><Value>3</Value><Streamable>Yes</Streamable></Integer>)";
    // Each case adds its own Root to the shared nodes. Reading Gone fails because its address,
    // 0x100000 (1048576), lies outside the port's memory, whereas Off answers 0. So pIsAvailable
    // pointing to Off gives a clear "no", and pointing to Gone gives no answer at all. Sel is not
    // listed under Root; the store meets it only as the selector of B.
    const struct {
        const char* name;
        const char* nodes;
        const char* error;  // null: stored, holding A and B only
    } gates[] = {
        {"not available", R"(
      <Category Name="Root"><pFeature>A</pFeature><pFeature>Hidden</pFeature><pFeature>B</pFeature></Category>
      <Integer Name="Hidden"><Value>2</Value><Streamable>Yes</Streamable><pIsAvailable>Off</pIsAvailable></Integer>)",
         nullptr},
        {"access mode unanswered", R"(
      <Category Name="Root"><pFeature>A</pFeature><pFeature>Broken</pFeature><pFeature>B</pFeature></Category>
      <Integer Name="Broken"><Value>2</Value><Streamable>Yes</Streamable><pIsAvailable>Gone</pIsAvailable></Integer>)",
         "Failed to read the access mode of feature 'Broken': MemoryPort: access 1048576+4 out of "
         "range"},
        {"selector unanswered", R"(
      <Category Name="Root"><pFeature>A</pFeature><pFeature>B</pFeature></Category>
      <Integer Name="Sel"><Value>0</Value><Min>0</Min><Max>3</Max><pIsAvailable>Gone</pIsAvailable><pSelected>B</pSelected></Integer>)",
         "Failed to read the selectors of feature 'B': MemoryPort: access 1048576+4 out of range"},
    };
    for (const auto& g : gates) {
        CNodeMapRef map;
        rgtest::MemoryPort port;
        map._LoadXMLFromString(rgtest::Describe(std::string(gate) + g.nodes));
        map._Connect(&port);
        CFeatureBag bag;
        if (!g.error) {
            ASSERT_EQ(bag.StoreToBag(map), 2) << g.name;
            EXPECT_EQ(bag.Entries()[0].first, "A");
            EXPECT_EQ(bag.Entries()[1].first, "B");
            continue;
        }
        try {
            bag.StoreToBag(map);
            ADD_FAILURE() << g.name << ": stored " << bag.Entries().size() << " lines";
        } catch (const GenICam::AccessException& e) {
            EXPECT_EQ(std::string(e.GetDescription()), g.error) << g.name;
        }
        // A comes before the failing feature in both error cases, so an empty bag shows that
        // entries already collected are dropped too.
        EXPECT_TRUE(bag.Entries().empty()) << g.name;
    }
}

// A camera that stops answering part-way through a store: wherever the reads stop, the store
// fails naming a feature and the reason, keeps nothing, and puts the walked selector back; it
// never returns a bag that lacks a feature.
TEST(FeatureBagTest, ACameraLostDuringTheStoreFailsIt) {
    // Tries each possible stopping point in turn: with answered at 0 the first read of the store
    // fails, with 1 the second, and so on until a store gets all the reads it needs and the loop
    // breaks. A new camera per round keeps one failure from affecting the next.
    int failures = 0;
    for (int answered = 0;; ++answered) {
        ASSERT_LT(answered, 1000) << "the store never completes";
        Camera cam;
        Configure(cam);
        // Set after Configure, so that the allowance is spent by the store alone and not by the
        // set-up.
        cam.port.readsLeft = answered;
        CFeatureBag bag;
        try {
            bag.StoreToBag(cam.map);
        } catch (const GenICam::AccessException& e) {
            ++failures;
            const std::string text = e.GetDescription();
            EXPECT_EQ(text.rfind("Failed to read the ", 0), 0u) << text;
            EXPECT_NE(text.find(" of feature '"), std::string::npos) << text;
            EXPECT_NE(text.find("': MemoryPort: no answer"), std::string::npos) << text;
            EXPECT_TRUE(bag.Entries().empty()) << answered;
            // The port has to answer again before the selector can be checked, and InvalidateNodes
            // drops cached values so that the check does not rest on what the map remembered from
            // before the failure.
            cam.port.readsLeft = -1;
            cam.map._Ptr->InvalidateNodes();
            EXPECT_EQ(CEnumerationPtr(cam.Node("GainSelector"))->ToString(), "Red") << answered;
            continue;
        }
        // Reached only when the store did not throw. The whole text is compared, so a store that
        // swallowed a failed read and left out a line is caught here.
        std::string lines;
        for (const auto& [name, value] : bag.Entries())
            lines += std::string(name.c_str()) + "\t" + value.c_str() + "\n";
        EXPECT_EQ(lines, kExpectedLines) << "after " << answered << " reads";
        break;
    }
    // Guards the test itself: if the read limit had no effect, the first round would complete and
    // no failure would have been checked.
    EXPECT_GT(failures, 0);
}

// Sends the settings through the text form into a second camera, so that both the writer and the
// reader, and the order in which lines are applied, have to agree.
TEST(FeatureBagTest, RoundTripIntoAnotherCamera) {
    Camera source;
    Configure(source);
    CFeatureBag bag;
    bag.StoreToBag(source.map);
    std::stringstream ss;
    ss << bag;

    Camera target;
    CFeatureBag read;
    ss >> read;
    ASSERT_FALSE(ss.fail());
    EXPECT_EQ(read.GetInfo(), bag.GetInfo());
    gcstring_vector errors;
    EXPECT_TRUE(read.LoadFromBag(target.map, true, &errors))
        << (errors.empty() ? "" : errors[0].c_str());
    EXPECT_EQ(CIntegerPtr(target.Node("Width"))->GetValue(), 64);
    EXPECT_EQ(CEnumerationPtr(target.Node("PixelFormat"))->ToString(), "Mono16");
    EXPECT_EQ(CFloatPtr(target.Node("ExposureTime"))->GetValue(), 123.456789012345678);  // exact
    EXPECT_EQ(CStringPtr(target.Node("DeviceUserID"))->GetValue(), "cam-1");
    EXPECT_EQ(CEnumerationPtr(target.Node("GainSelector"))->ToString(), "Red");
    // The registers are read directly because the Gain node shows only the gain of the current
    // selector, Red. Each selector value has its own register, four bytes apart.
    EXPECT_EQ(target.port.Peek32(0x40), 11u);
    EXPECT_EQ(target.port.Peek32(0x44), 22u);
    EXPECT_EQ(target.port.Peek32(0x48), 33u);
}

// Separates two kinds of failure: an empty stream or a wrong first line throws, while a bad line
// after a valid first line only sets the stream's fail state.
TEST(FeatureBagTest, ReaderErrorsAndLineHandling) {
    struct ErrorCase {
        std::string text;
        const char* message;
    };
    const ErrorCase errors[] = {
        {"", "The stream is eof"},
        {"Width\t64\n",
         "The stream is not a GenApi feature stream since it is missing the magic GUID in the "
         "first line"},
        {"# {4709CB3C-7322-4460-84C3-DA11DDA09939}\nWidth\t64\n",
         "The stream has been created using the CFeatureBagger class thus must be restored using "
         "the CFeatureBagger class as well"},
    };
    for (const ErrorCase& c : errors) {
        std::istringstream is(c.text);
        CFeatureBag bag;
        try {
            is >> bag;
            ADD_FAILURE() << c.text;
        } catch (const GenICam::RuntimeException& e) {
            EXPECT_STREQ(e.GetDescription(), c.message);
        }
    }

    struct LineCase {
        std::string body;  // after the GUID line
        bool fails;
        // Entries expected in the bag even when the read fails: the line without a tab stops the
        // reading, so Width before it is kept and Height after it is not read.
        std::vector<std::string> names;
    };
    const LineCase lines[] = {
        {"Width\t64\nHeight\t100\n", false, {"Width", "Height"}},
        {"# a comment\n\nWidth\t64\n# another\nHeight\t100\n", false, {"Width", "Height"}},
        {"Width\t64\r\nHeight\t100\r\n", false, {"Width", "Height"}},
        {"Width\t64\nHeight\t100", false, {"Width", "Height"}},  // last line without a line end
        {"Width\t64\nno tab here\nHeight\t100\n", true, {"Width"}},
        {"DeviceUserID\twith\ttabs inside\n", false, {"DeviceUserID"}},
    };
    for (const LineCase& c : lines) {
        std::istringstream is("# {05D8C294-F295-4dfb-9D01-096BD04049F4}\n" + c.body);
        CFeatureBag bag;
        is >> bag;
        EXPECT_EQ(is.fail(), c.fails) << c.body;
        std::vector<std::string> names;
        for (const auto& e : bag.Entries())
            names.push_back(e.first.str());
        EXPECT_EQ(names, c.names) << c.body;
    }
    // Only the first tab separates name from value; later tabs belong to the value, here on a last
    // line without a line end.
    std::istringstream is(
        "# {05D8C294-F295-4dfb-9D01-096BD04049F4}\nDeviceUserID\twith\ttabs inside");
    CFeatureBag bag;
    is >> bag;
    EXPECT_EQ(bag.Entries().at(0).second, "with\ttabs inside");
}

TEST(FeatureBagTest, LoadReportsEveryFailureAndAppliesTheRest) {
    Camera cam;
    std::istringstream is(
        "# {05D8C294-F295-4dfb-9D01-096BD04049F4}\n"
        "NoSuchFeature\t1\n"
        "DeviceIP\t10.0.0.1\n"
        "Width\t13\n"
        "Root\tx\n"
        "Height\t77\n"
        "PixelFormat\tMono12\n");
    CFeatureBag bag;
    is >> bag;
    gcstring_vector errors;
    EXPECT_FALSE(bag.LoadFromBag(cam.map, true, &errors));
    // Five of the six lines fail, and the errors come in line order. Height stands between two
    // failing lines and is still applied, so loading goes on after an error.
    ASSERT_EQ(errors.size(), 5u);
    EXPECT_EQ(errors[0], "Node 'NoSuchFeature' does not exist");
    EXPECT_EQ(errors[1], "Node 'DeviceIP' is not writable");
    EXPECT_NE(errors[2].str().find("increment"), std::string::npos) << errors[2];
    EXPECT_EQ(errors[3], "Node 'Root' has no value");
    EXPECT_NE(errors[4].str().find("Mono12"), std::string::npos) << errors[4];
    EXPECT_EQ(CIntegerPtr(cam.Node("Height"))->GetValue(), 77);
    EXPECT_FALSE(bag.LoadFromBag(cam.map, false));  // without a list it still reports failure
    // A null map is a caller's mistake and throws, unlike the per-feature problems, which are
    // reported through the result.
    EXPECT_THROW(bag.LoadFromBag(nullptr), GenICam::InvalidArgumentException);
}

TEST(SelectorSetTest, ListsAndWalksSelectors) {
    Camera cam;
    CSelectorSet none(cam.Node("Width"));
    EXPECT_TRUE(none.IsEmpty());
    CSelectorSet set(cam.Node("Gain"));
    ASSERT_FALSE(set.IsEmpty());
    FeatureList_t list;
    set.GetSelectorList(list);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->GetName(), "GainSelector");
    CEnumerationPtr sel = cam.Node("GainSelector");
    // Set after the CSelectorSet was built: Restore has to return to the value in force when the
    // walk starts, not to one noted at construction.
    sel->FromString("Blue");
    std::vector<std::string> seen;
    set.SetFirst();
    // SetFirst already selects the first value, so the body runs before SetNext is asked; a plain
    // while loop would miss All.
    do
        seen.push_back(sel->ToString().str());
    while (set.SetNext());
    EXPECT_EQ(seen, (std::vector<std::string>{"All", "Red", "Blue"}));
    set.Restore();
    EXPECT_EQ(sel->ToString(), "Blue");
    CSelectorSet null(nullptr);
    EXPECT_TRUE(null.IsEmpty());

    // An integer selector without a maximum: the walk stops after its bounded number of values.
    CNodeMapRef map;
    map._LoadXMLFromString(rgtest::Describe(R"(
      <Integer Name="Index"><Value>0</Value><Min>-2</Min><pSelected>Value</pSelected></Integer>
      <Integer Name="Value"><Value>0</Value></Integer>)"));
    CSelectorSet wide(map._GetNode("Value"));
    CIntegerPtr index = map._GetNode("Index");
    // Counts values rather than moves, starting at 1 because SetFirst already stands on the
    // minimum, -2. SetNext must then return false once kMaxIntegerSelectorValues values have been
    // visited.
    size_t steps = 1;
    wide.SetFirst();
    EXPECT_EQ(index->GetValue(), -2);
    while (wide.SetNext())
        ++steps;
    EXPECT_EQ(steps, CSelectorSet::kMaxIntegerSelectorValues);
    wide.Restore();
    // The walk began at -2 and went upwards, so 0 here comes from Restore putting back the
    // starting value.
    EXPECT_EQ(index->GetValue(), 0);
}

}  // namespace
