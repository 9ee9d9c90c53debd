// The delegate's choice of value editor, and the float, enumeration, boolean and command
// editors against nodes of our own description.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <climits>
#include <functional>
#include <memory>

#include "FeatureTreeFixture.h"
#include "QtTestSupport.h"
#include "widgets/editors/AbstractItemEditor.h"
#include "widgets/editors/CheckBoxEditor.h"
#include "widgets/controls/DoubleComboSlider.h"
#include "widgets/editors/EnumEditor.h"
#include "widgets/tree/FeatureTreeDelegate.h"
#include "widgets/tree/FeatureTreeINodeItem.h"
#include "widgets/tree/FeatureTreeModel.h"
#include "widgets/tree/FeatureTreeProxyModel.h"
#include "widgets/tree/FeatureTreeView.h"
#include "widgets/editors/FloatEditor.h"
#include "widgets/editors/FloatSliderEditor.h"
#include "widgets/editors/IntEditor.h"
#include "widgets/editors/IntSliderEditor.h"
#include "widgets/editors/ToolButtonEditor.h"

using featuretreetest::OwnedMap;

// createEditor is called directly, without a view, so the choice of editor is tested apart from
// the question whether a cell may be edited at all.
TEST(ValueEditorTest, DelegatePicksTheEditorByNodeTypeAndRepresentation) {
    OwnedMap fixture(featuretreetest::fixtureXml());
    FeatureTreeModel model;
    model.setHighlighter(nullptr);
    // The delegate receives this level by address, so the variable is declared first and outlives
    // it.
    int level = GenApi::Guru;
    FeatureTreeDelegate delegate(nullptr, &model, &level, nullptr);
    QWidget parent;
    struct Case {
        const char* node;
        const char* editor;  // class name; "" for no editor
    };
    const Case cases[] = {
        {"Width", "IntSliderEditor"},       // linear integer
        {"Offset", "IntEditor"},            // hexadecimal integer
        {"Gain", "FloatEditor"},            // float without representation
        {"Exposure", "FloatSliderEditor"},  // linear float with an integer alias
        {"Mode", "EnumEditor"},
        {"Flag", "CheckBoxEditor"},
        {"Go", "ToolButtonEditor"},
        {"Label", "QExpandingLineEdit"},  // the default line edit of the styled delegate
    };
    // The root lives on the stack while its rows are allocated with new and handed over through
    // appendChild. Nothing in this test deletes a row.
    FeatureTreeItem root(QString(), &model, false, "MasterRoot", QString(), nullptr, false);
    for (const Case& c : cases) {
        auto* row =
            new FeatureTreeINodeItem(fixture.map()->GetNode(c.node), &model, false, "<pFeature>",
                                     QString("Device*") + c.node, &root, false, false);
        // The row has to hang under the root before indexFromItem is asked for its index.
        root.appendChild(row);
        // Column 1 is the value cell, the one that gets an editor.
        const QModelIndex index = model.indexFromItem(row, 1);
        QWidget* editor = delegate.createEditor(&parent, QStyleOptionViewItem(), index);
        // The class name comes from the meta object of the real widget, which also allows a check
        // for QExpandingLineEdit, a private Qt class that cannot be named in a cast. A missing
        // editor turns into an empty name, so the comparison fails cleanly instead of reading
        // through a null pointer.
        EXPECT_EQ(QString(editor ? editor->metaObject()->className() : ""), c.editor) << c.node;
        // Deleting the editor here also takes it off the parent's list of children, so the parent
        // does not delete it a second time.
        delete editor;
    }
    // A category's value cell is not editable, so the view never opens an editor on it.
    auto* category =
        new FeatureTreeINodeItem(fixture.map()->GetNode("ImageFormat"), &model, false, "<pFeature>",
                                 "Device*ImageFormat", &root, false, false);
    root.appendChild(category);
    EXPECT_FALSE(model.flags(model.indexFromItem(category, 1)) & Qt::ItemIsEditable);
    // An index that is no node row gets no editor.
    auto* plain = new FeatureTreeItem("Plain", &model, false, "Dummy", "Dummy", &root, false);
    root.appendChild(plain);
    EXPECT_EQ(delegate.createEditor(&parent, QStyleOptionViewItem(), model.indexFromItem(plain, 1)),
              nullptr);
}

// Level starts at 3.0 with an increment of 0.5 and a maximum of 10. The test emits the spin box's
// step signal itself and reads the result back from the node, so it covers the way from the signal
// to the written value.
TEST(ValueEditorTest, FloatEditorClampsTypedValuesAndStepsTheNode) {
    OwnedMap fixture(featuretreetest::fixtureXml());
    auto* level = dynamic_cast<GenApi::IFloat*>(fixture.map()->GetNode("Level"));
    FloatEditor editor(nullptr, GenApi::_UndefinedRepresentation);
    editor.setEditorData(level->GetNode());
    EXPECT_DOUBLE_EQ(editor.spinBox()->value(), 3.0);
    EXPECT_DOUBLE_EQ(editor.spinBox()->pageStepValue(), 1.0);  // larger of 2 x 0.5 and 10 / 20
    struct Step {
        int steps;
        double written;
    };
    // The order matters, since each entry starts from the value the one before it wrote. One step
    // adds the increment, 3.0 to 3.5. Ten steps count as one page of 1.0, so 3.5 becomes 4.5 and
    // not 8.5, and minus ten leads back to 3.5. Minus a hundred would go far below the range and
    // stops at 0.0.
    for (const Step& s : {Step{1, 3.5}, Step{10, 4.5}, Step{-10, 3.5}, Step{-100, 0.0}}) {
        emit editor.spinBox()->stepTriggered(s.steps);
        EXPECT_DOUBLE_EQ(level->GetValue(), s.written) << s.steps;
    }
    // The spin box gets a wider range than the node, so that it accepts 12.345. Otherwise the box
    // would cut the number itself, and the limit applied in editorData would go untested.
    editor.spinBox()->setRange(-100, 100);
    editor.spinBox()->setValue(12.345);
    EXPECT_DOUBLE_EQ(editor.editorData().toDouble(), 10.0);
    // Without increment the arrows write nothing and the buttons go.
    auto* smooth = dynamic_cast<GenApi::IFloat*>(fixture.map()->GetNode("Smooth"));
    FloatEditor plain(nullptr, GenApi::_UndefinedRepresentation);
    plain.setEditorData(smooth->GetNode());
    // A handler that wrote anything for this step would move the node away from 3.0, which the
    // next check reads from the node and not from the editor.
    emit plain.spinBox()->stepTriggered(1);
    EXPECT_DOUBLE_EQ(smooth->GetValue(), 3.0);
    EXPECT_EQ(plain.spinBox()->buttonSymbols(), QAbstractSpinBox::NoButtons);
    // Numbers above 1e9 use the general form in the tool tip.
    FloatEditor big(nullptr, GenApi::_UndefinedRepresentation),
        billion(nullptr, GenApi::_UndefinedRepresentation);
    big.setEditorData(fixture.map()->GetNode("Big"));
    billion.setEditorData(fixture.map()->GetNode("Billion"));
    EXPECT_TRUE(big.toolTip().contains("e+")) << big.toolTip().toStdString();
    EXPECT_FALSE(billion.toolTip().contains("e+")) << billion.toolTip().toStdString();
}

TEST(ValueEditorTest, AliasSliderPageStepsLandOnTheGrid) {
    struct Case {
        int min, max, inc, page;
    };
    // The page, a twentieth of the range or twice the increment, is itself treated as a position
    // on the grid that starts at the minimum. With minimum 0 and increment 3, 50 falls to 48. With
    // minimum INT_MIN and increment 7, 14 lies 2147483662 above the minimum, 2 more than a
    // multiple of 7, so it falls to 12, which is no multiple of 7 itself.
    const Case cases[] = {
        {0, 1000, 3, 48},           // 1000 / 20 = 50, down to the grid
        {INT_MIN, INT_MAX, 1, 2},   // the 32-bit wrap, twice the increment
        {INT_MIN, INT_MAX, 7, 12},  // 14 down to the grid from the minimum, in 64 bits
    };
    for (const Case& c : cases) {
        DoubleComboSlider s;
        s.initControls(0.0, 1.0, 0, c.min, c.max, c.inc);
        EXPECT_EQ(s.slider()->pageStep(), c.page) << c.min << ".." << c.max;
    }
    OwnedMap fixture(featuretreetest::fixtureXml());
    FloatSliderEditor editor;
    editor.setEditorData(fixture.map()->GetNode("Exposure"));
    EXPECT_EQ(editor.intValue(), 40);
    // Setting the slider is enough to write. The result is read from the integer node ExposureRaw,
    // because the slider counts in integers and not in the float's unit.
    editor.slider()->setValue(47);  // between two steps of 3: the lower one is written
    auto* raw = dynamic_cast<GenApi::IInteger*>(fixture.map()->GetNode("ExposureRaw"));
    EXPECT_EQ(raw->GetValue(), 45);
}

TEST(ValueEditorTest, EnumerationBooleanAndCommandEditors) {
    OwnedMap fixture(featuretreetest::fixtureXml());
    // The editor takes the address of the level, so the variable has to stay alive as long as the
    // editor does.
    int level = GenApi::Beginner;
    EnumEditor enumEditor(nullptr, &level);
    enumEditor.setEditorData(fixture.map()->GetNode("Mode"));
    EXPECT_EQ(enumEditor.count(), 2);
    EXPECT_EQ(enumEditor.editorData().toString(), "Continuous");
    // The capture is set up before the call that warns, and after the valid node was loaded, so a
    // message found below comes from the wrong node type.
    viewertest::MessageCapture capture;
    // The same editor is used again on purpose: it still holds the two entries of Mode, so a count
    // of 0 shows that the old entries were cleared and not just that none were added.
    enumEditor.setEditorData(fixture.map()->GetNode("Flag"));  // wrong type: emptied, warned
    EXPECT_EQ(enumEditor.count(), 0);
    EXPECT_FALSE(viewertest::MessageCapture::messages().empty());

    CheckBoxEditor box;
    box.setEditorData(fixture.map()->GetNode("Flag"));
    EXPECT_FALSE(box.isChecked());
    box.click();
    // The box hands over its state as text, "1" for checked, and not as a boolean.
    EXPECT_EQ(box.editorData().toString(), "1");

    ToolButtonEditor button;
    button.setEditorData(fixture.map()->GetNode("Go"));
    EXPECT_FALSE(button.isChecked());
    // setChecked stands in for the user's click. A checked button yields "1", the value that
    // triggers the command, while an unchecked one yields an invalid variant, which differs from a
    // "0" in that there is no value at all.
    button.setChecked(true);  // the click that checks an idle button
    EXPECT_EQ(button.editorData().toString(), "1");
    button.setChecked(false);
    EXPECT_FALSE(button.editorData().isValid());
}

// What each value editor says when it is handed a node it cannot show: another type, a node
// that cannot be read, a float whose range or value is broken. The editor is left as it was.
TEST(ValueEditorTest, EditorsRefuseNodesTheyCannotShowWithTheirWarnings) {
    // Off is 0 and serves as pIsAvailable, which makes HiddenFloat and HiddenInt unreadable. The
    // Upside nodes have a minimum of 9 above a maximum of 0, and the Outside nodes hold 20 in a
    // range of 0..9. SlideStill is sound itself, and only its alias Still, with increment 0, is at
    // fault. The Slide nodes carry an alias because the float slider works through one.
    OwnedMap fixture(rgtest::Describe(R"(
  <Integer Name="Off"><Value>0</Value></Integer>
  <Boolean Name="Flag"><Value>0</Value></Boolean>
  <Float Name="HiddenFloat"><pIsAvailable>Off</pIsAvailable><Value>1</Value><Min>0</Min><Max>9</Max></Float>
  <Integer Name="HiddenInt"><pIsAvailable>Off</pIsAvailable><Value>1</Value><Min>0</Min><Max>9</Max></Integer>
  <Float Name="Upside"><Value>1</Value><Min>9</Min><Max>0</Max></Float>
  <Float Name="Outside"><Value>20</Value><Min>0</Min><Max>9</Max></Float>
  <Float Name="SlideUpside"><pAlias>Raw</pAlias><Value>1</Value><Min>9</Min><Max>0</Max></Float>
  <Float Name="SlideOutside"><pAlias>Raw</pAlias><Value>20</Value><Min>0</Min><Max>9</Max></Float>
  <Integer Name="Raw"><Value>4</Value><Min>0</Min><Max>9</Max><Inc>1</Inc></Integer>
  <Float Name="SlideStill"><pAlias>Still</pAlias><Value>2</Value><Min>0</Min><Max>9</Max></Float>
  <Integer Name="Still"><Value>4</Value><Min>0</Min><Max>9</Max><Inc>0</Inc></Integer>
)"));
    int level = GenApi::Guru;
    // Every case gets a newly built editor, so nothing left by one node can affect the next.
    // std::function is needed because the last maker captures the level by reference, which a
    // plain function pointer cannot do.
    const std::function<std::unique_ptr<QWidget>()> makers[] = {
        [] { return std::make_unique<FloatEditor>(nullptr, GenApi::_UndefinedRepresentation); },
        [] { return std::make_unique<FloatSliderEditor>(); },
        [] { return std::make_unique<IntEditor>(); },
        [] { return std::make_unique<IntSliderEditor>(); },
        [&] { return std::make_unique<EnumEditor>(nullptr, &level); },
    };
    // These names are indexes into the makers above, so both lists have to keep the same order.
    // The enumeration is unscoped so that its names convert to int.
    enum { Float, FloatSlider, Int, IntSlider, Enum };
    // The first warning is compared whole, including its question marks, so a change to an
    // editor's message has to be repeated here to the letter.
    const struct Case {
        int editor;
        const char* node;
        QStringList warnings;  // every warning, in order; the exception's own text last
    } cases[] = {
        {Float, "Flag", {"FloatEditor::setEditorData is called with non-float node"}},
        {FloatSlider,
         "Flag",
         {"FloatSliderEditor::setEditorData is called with non-float node????"}},
        {Int, "Flag", {"IntEditor::setEditorData is called with non-integer node????"}},
        {IntSlider, "Flag", {"IntSliderEditor::setEditorData is called with non-integer node????"}},
        {Enum, "Flag", {"EnumEditor::setEditorData is called with non-enumeration node????"}},
        {Float, "HiddenFloat", {"Non-readable comboBox: HiddenFloat"}},
        {FloatSlider, "HiddenFloat", {"Non-readable comboBox: HiddenFloat??????"}},
        {IntSlider, "HiddenInt", {"Non-readable slider: HiddenInt??????"}},
        {Float,
         "Upside",
         {"Upside: Failed to update the float value editor comboBox!",
          "The minimum value is larger than the maximum value!"}},
        {Float,
         "Outside",
         {"Outside: Failed to update the float value editor comboBox!",
          "The minimum value is larger than the to be set node value or the maximum value is "
          "smaller than the to be set node value!"}},
        {FloatSlider,
         "SlideUpside",
         {"SlideUpside: Failed to update the float value editor comboBox!",
          "The given range or increment information of the given pNode is not valid"}},
        {FloatSlider,
         "SlideOutside",
         {"SlideOutside: Failed to update the float value editor comboBox!",
          "The minimum allowed value is larger than the to be set node value or the maximum "
          "allowed value is smaller than the to be set node value!"}},
        {FloatSlider,
         "SlideStill",
         {"SlideStill: Failed to update the float value editor comboBox!",
          "The alias increment cannot be '0'!"}},
    };
    for (const Case& c : cases) {
        // Adds the node and the editor's number to each failure below, since all cases share the
        // same checks.
        SCOPED_TRACE(std::string(c.node) + " in editor " + std::to_string(c.editor));
        // The editor is built before the capture starts, so messages from its construction do not
        // count.
        std::unique_ptr<QWidget> editor = makers[c.editor]();
        viewertest::MessageCapture capture;
        // The makers return plain QWidget pointers, and setEditorData belongs to
        // AbstractItemEditor, so the interface has to be looked up at run time.
        auto* itemEditor = dynamic_cast<AbstractItemEditor*>(editor.get());
        ASSERT_NE(itemEditor, nullptr);
        itemEditor->setEditorData(fixture.map()->GetNode(c.node));
        const auto messages = viewertest::MessageCapture::messages();
        QStringList warnings;
        // Messages of other types are passed over, so debug output does not upset the count.
        for (const auto& m : messages)
            if (m.type == QtWarningMsg) warnings << m.text;
        // An assertion and not an expectation: front() and back() below must not be called on an
        // empty list. Comparing the sizes also catches an extra warning that the table does not
        // name.
        ASSERT_EQ(warnings.size(), c.warnings.size()) << warnings.join('|').toStdString();
        EXPECT_EQ(warnings.front(), c.warnings.front());
        if (c.warnings.size() > 1) {  // the exception's warning: function, text, raise site
            EXPECT_TRUE(warnings.back().contains(c.warnings.back()))
                << warnings.back().toStdString();
        }
    }
}
