// Integer editors: the value rule of the slider pair, page steps, and what the editors show.
#include <gtest/gtest.h>

#include <climits>

#include "FeatureTreeFixture.h"
#include "QtTestSupport.h"
#include "widgets/controls/ComboSlider.h"
#include "widgets/editors/HexValidator.h"
#include "widgets/editors/IntEditor.h"
#include "widgets/editors/IntSliderEditor.h"

using featuretreetest::OwnedMap;

// Typing is imitated by setValue followed by a hand-emitted editingFinished, and the control and
// its spin box must then agree on the settled value.
TEST(IntegerEditorTest, ValuesSnapToTheIncrementGridWithinTheRange) {
    struct Case {
        int min, max, step, typed, settled;
    };
    // The grid is counted from the minimum, not from zero: 21 lies 11 above 10, which holds two
    // steps of 4, so it settles on 18. 1000 is first held to 100 and then falls to 10 + 22 x 4 =
    // 98, so the maximum itself can be out of reach.
    const Case cases[] = {
        {10, 100, 4, 21, 18},
        {10, 100, 4, 5, 10},
        {10, 100, 4, 1000, 98},
        {10, 100, 0, 21, 21},                         // no increment: unsnapped
        {INT_MIN, INT_MAX, 2, INT_MAX, INT_MAX - 1},  // distance beyond the int range
    };
    for (const Case& c : cases) {
        ComboSlider s;
        s.setRangeAndStep(c.min, c.max, c.step);
        s.spinBox()->setValue(c.typed);
        emit s.spinBox()->editingFinished();
        EXPECT_EQ(s.value(), c.settled) << c.typed;
        EXPECT_EQ(s.spinBox()->value(), c.settled) << c.typed;
    }
}

TEST(IntegerEditorTest, PageStepsNeverOverflow) {
    struct Case {
        int min, max, inc, page;
    };
    // The page is the larger of a twentieth of the range and twice the increment: 0..100 gives 5
    // with increment 1, but 20 with increment 10.
    const Case cases[] = {
        {0, 100, 1, 5},
        {0, 100, 10, 20},
        {INT_MIN, INT_MAX, 1, 2},    // the 32-bit difference wraps to -1
        {INT_MIN, 0, 1, 107374182},  // |INT_MIN| has no int: computed in 64 bits
        {-1000000000, 1000000000, 1, 100000000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IntSliderEditor::pageStepFor(c.min, c.max, c.inc), c.page)
            << c.min << " " << c.max;
}

TEST(IntegerEditorTest, EditorsShowTheNode) {
    OwnedMap fixture(featuretreetest::fixtureXml());
    IntEditor hex;
    hex.setEditorData(fixture.map()->GetNode("Offset"));
    EXPECT_EQ(hex.toolTip(), "Range: 0x0..0xff");
    EXPECT_EQ(hex.editorData().toString(), hex.text());
    IntSliderEditor slider;
    slider.setEditorData(fixture.map()->GetNode("Width"));
    EXPECT_EQ(slider.value(), 320);
    EXPECT_EQ(slider.minimum(), 8);
    EXPECT_EQ(slider.maximum(), 640);
    // 632 / 20 is 31 in whole numbers and beats 2 x 8. This page step is not rounded to the
    // increment of 8.
    EXPECT_EQ(slider.pageStep(), 31);
    EXPECT_TRUE(slider.isEnabled());
    EXPECT_EQ(slider.toolTip(), "Range: 8..640 (Increment: 8)");
}

TEST(IntegerEditorTest, HexValidatorReadsBothBases) {
    HexValidator v(0, 255);
    struct Case {
        const char* text;
        QValidator::State state;
    };
    // 200 is read as decimal; as hexadecimal it would be 512 and out of range.
    const Case cases[] = {{"", QValidator::Intermediate},   {" 0x ", QValidator::Intermediate},
                          {"0xff", QValidator::Acceptable}, {"200", QValidator::Acceptable},
                          {"0xfff", QValidator::Invalid},   {"zz", QValidator::Invalid}};
    for (const Case& c : cases) {
        QString text = c.text;
        int pos = 0;
        EXPECT_EQ(v.validate(text, pos), c.state) << c.text;
    }
}
