// Rows of the feature tree (plain, heading and node rows), the library's helpers, and drops
// of feature rows into the favourites.
#include <gtest/gtest.h>

#include <QMimeData>
#include <QSettings>
#include <QSignalSpy>
#include <memory>
#include <vector>

#include "FeatureTreeFixture.h"
#include "QtTestSupport.h"
#include "widgets/tree/FavoritesData.h"
#include "widgets/tree/FeatureTreeFavoritesItem.h"
#include "widgets/tree/FeatureTreeINodeItem.h"
#include "widgets/tree/FeatureTreeModel.h"
#include "widgets/WidgetHelpers.h"

using featuretreetest::OwnedMap;

// Rows without a node take their answers from the prefix, the parent and the parent's child list.
// The root lists two children, while a third row names it as parent without being appended.
TEST(FeatureTreeItemTest, PlainRowsAnswerTheirFlagsAndPositions) {
    FeatureTreeItem root("root", nullptr, false, "MasterRoot", "", nullptr, false);
    auto* dummy =
        new FeatureTreeItem("Add favorites", nullptr, false, "Dummy", "dummy", &root, true);
    auto* elsewhere =
        new FeatureTreeItem("Gain", nullptr, false, "pFeature", "Device*Gain", &root, true);
    root.appendChild(dummy);
    root.appendChild(elsewhere);
    FeatureTreeItem stray("stray", nullptr, false, "", "x", &root, false);  // not listed
    // A row without a parent answers 0. A row whose parent does not list it answers -1, so having
    // a parent is not enough to have a position.
    EXPECT_EQ(root.row(), 0);
    EXPECT_EQ(elsewhere->row(), 1);
    EXPECT_EQ(stray.row(), -1);
    // With two children the valid positions are 0 and 1. Anything else gives null, and a failed
    // takeChild() leaves the list as it was.
    EXPECT_EQ(root.child(-1), nullptr);
    EXPECT_EQ(root.child(2), nullptr);
    EXPECT_EQ(root.takeChild(5), nullptr);
    EXPECT_EQ(root.childCount(), 2);
    EXPECT_EQ(dummy->flags(0), Qt::NoItemFlags);
    EXPECT_FALSE(dummy->data(1, Qt::DisplayRole).isValid());
    // A "pFeature" row without a node stands for a feature that already has its row in another
    // place: it can be selected but is not enabled, and its value column says why it is empty.
    EXPECT_EQ(elsewhere->flags(0), Qt::ItemIsSelectable | Qt::ItemNeverHasChildren);
    EXPECT_EQ(elsewhere->data(1, Qt::DisplayRole).toString(), "<already displayed elsewhere>");
    EXPECT_FALSE(elsewhere->isExpandable());
    // Steps through the visibility levels as integers, which needs Beginner to Invisible to be
    // consecutive values.
    for (int level = GenApi::Beginner; level <= GenApi::Invisible; ++level)
        EXPECT_FALSE(stray.ShowMe(static_cast<GenApi::EVisibility>(level)));
    EXPECT_EQ(root.findByKey("Device*Gain"), elsewhere);
    EXPECT_TRUE(root.contains(elsewhere));
    // Membership goes by the child list and not by the parent pointer, which stray also has.
    EXPECT_FALSE(root.contains(&stray));
    FeatureTreeFavoritesItem heading("Favorites", nullptr, "Favorites", nullptr);
    EXPECT_TRUE(heading.data(0, FeatureTreeItem::IsCategoryRole).toBool());
    EXPECT_TRUE(heading.flags(0) & Qt::ItemIsDropEnabled);
    EXPECT_TRUE(heading.ShowMe(GenApi::Beginner));
}

TEST(FeatureTreeItemTest, NodeRowsAnswerFromTheirNode) {
    OwnedMap fixture(featuretreetest::fixtureXml());
    FeatureTreeModel model;
    FeatureTreeItem root("root", &model, false, "MasterRoot", "", nullptr, false);
    // Each call makes a new row, even for a node that already has one, so later checks get rows
    // that have seen no earlier access.
    auto row = [&](const char* name) {
        auto* r =
            new FeatureTreeINodeItem(fixture.map()->GetNode(name), &model, false, "<pFeature>",
                                     QString("Device*") + name, &root, false, false);
        root.appendChild(r);
        return r;
    };
    struct Case {
        const char* node;
        FeatureTreeItem::EditorType editor;
        const char* display;
    };
    // The representation decides between the integer editors: Width is Linear and gets a slider,
    // Offset is HexNumber and gets an edit field. The text is the DisplayName, or the node's name
    // where none is given, followed by the unit in brackets.
    const Case cases[] = {
        {"Width", FeatureTreeItem::IntSlider, "Image Width [px]"},
        {"Offset", FeatureTreeItem::IntEdit, "Offset"},
        {"Gain", FeatureTreeItem::FloatEdit, "Gain [dB]"},
        {"Mode", FeatureTreeItem::Enumeration, "Mode"},
        {"Flag", FeatureTreeItem::Boolean, "Flag"},
        {"Go", FeatureTreeItem::Command, "Go"},
        {"Label", FeatureTreeItem::String, "Label"},
        {"ImageFormat", FeatureTreeItem::None, "Image Format"},
    };
    for (const Case& c : cases) {
        FeatureTreeINodeItem* r = row(c.node);
        EXPECT_EQ(r->editorType(), c.editor) << c.node;
        EXPECT_EQ(r->data(0, Qt::DisplayRole).toString(), c.display) << c.node;
    }
    FeatureTreeINodeItem* category = row("ImageFormat");
    // toString() gives an empty text for an invalid variant too, so this accepts a category that
    // has no value at all.
    EXPECT_EQ(category->data(1, Qt::DisplayRole).toString(), "");
    EXPECT_FALSE(category->flags(1) & Qt::ItemIsEditable);
    // Tool tips escape the node's texts.
    EXPECT_TRUE(row("Width")->data(0, Qt::ToolTipRole).toString().contains("&lt;in pixels&gt;"));
    // A write-only view of a node: not readable, yet editable.
    fixture.map()->GetNode("Offset")->ImposeAccessMode(GenApi::WO);
    // Made after the access mode was imposed, so the row meets the node as write-only from its
    // start.
    FeatureTreeINodeItem* offset = row("Offset");
    EXPECT_EQ(offset->data(1, Qt::DisplayRole).toString(), "<not readable>");
    EXPECT_TRUE(offset->flags(1) & Qt::ItemIsEditable);
}

// A row outlives its node map: its texts become "<error!>" with one warning, and its
// destruction leaves GenApi alone.
TEST(FeatureTreeItemTest, ARowWhoseNodeMapIsGoneShowsAnError) {
    // Held by pointer so that the node map can be destroyed in the middle of the test while the
    // rows and their model live on.
    auto fixture = std::make_unique<OwnedMap>(featuretreetest::fixtureXml());
    FeatureTreeModel model;
    FeatureTreeItem root("root", &model, false, "MasterRoot", "", nullptr, false);
    std::vector<FeatureTreeINodeItem*> rows;
    for (const char* name : {"Width", "ImageFormat"}) {
        rows.push_back(new FeatureTreeINodeItem(fixture->map()->GetNode(name), &model, false,
                                                "<pFeature>", QString("Device*") + name, &root,
                                                false, false));
        root.appendChild(rows.back());
    }
    // Shows that the row worked while its map existed, so the errors below come from the loss of
    // the map.
    EXPECT_EQ(rows[0]->data(1, Qt::DisplayRole).toString(), "320");
    fixture.reset();
    // Capturing starts only after the map is gone, which limits the count to warnings caused by
    // the accesses below.
    viewertest::MessageCapture capture;
    for (FeatureTreeINodeItem* row : rows) {
        const std::string name = row->name().toStdString();
        EXPECT_EQ(row->node(), nullptr) << name;
        for (int column : {0, 1})
            EXPECT_EQ(row->data(column, Qt::DisplayRole).toString(), "<error!>") << name;
        EXPECT_EQ(row->data(0, Qt::ToolTipRole).toString(), "<error!>") << name;
        EXPECT_FALSE(row->data(1, Qt::EditRole).isValid()) << name;
        EXPECT_FALSE(row->flags(1) & Qt::ItemIsEditable) << name;
    }
    int warnings = 0;
    // The comparison adds 1 for a matching message and 0 for others. Each row is asked for several
    // texts and flags, yet may warn only on the first failing access.
    for (const auto& m : capture.messages())
        warnings +=
            m.type == QtWarningMsg && m.text == "Exception fired when trying to access a node";
    EXPECT_EQ(warnings, 2);  // one per row
}

// A writable integer found above its maximum is written back to the maximum, once, and the
// write's own callback reports nothing.
TEST(FeatureTreeItemTest, NodeCallbackClampsOutOfRangeValues) {
    OwnedMap fixture(featuretreetest::fixtureXml());
    FeatureTreeModel model;
    FeatureTreeItem root("root", &model, false, "MasterRoot", "", nullptr, false);
    auto* width = new FeatureTreeINodeItem(fixture.map()->GetNode("Width"), &model, false,
                                           "<pFeature>", "Device*Width", &root, false, false);
    root.appendChild(width);
    QSignalSpy updated(width, &FeatureTreeINodeItem::nodeUpdated);
    // Writes the memory directly, so the node map does not notice: the register holds 1000 while
    // Width allows at most 640.
    fixture.port.Poke32(0x10, 1000);
    // Taken after the poke, so that only writes made through the node map count from here.
    const int writesBefore = fixture.port.writes.load();
    auto* node = dynamic_cast<GenApi::IInteger*>(fixture.map()->GetNode("Width"));
    // Drops the cached value; without this the read that follows could answer from the cache and
    // never see 1000.
    node->GetNode()->InvalidateNode();
    (void)node->GetValue();
    // Lets work that the callback queued for the GUI thread run before the register is checked.
    viewertest::drainEvents();
    EXPECT_EQ(fixture.port.Peek32(0x10), 640u);
    EXPECT_EQ(fixture.port.writes.load(), writesBefore + 1);
    EXPECT_EQ(updated.count(), 0);
    node->SetValue(320);  // an ordinary change is reported
    // No events are processed in between, so the signal must be emitted during SetValue() itself
    // when the change comes from this thread.
    EXPECT_EQ(updated.count(), 1);
}

TEST(FeatureTreeItemTest, DroppedRowsJoinTheFavouritesInTheirOrder) {
    FavoritesData& f = FavoritesData::instance();
    // The favourites are one shared instance, so entries left by other tests have to go before
    // positions and counts mean anything.
    while (f.count() > 0)
        (void)f.take(0, nullptr);
    f.append({"A", "A", "Device"});
    f.append({"B", "B", "Device"});
    OwnedMap fixture(featuretreetest::fixtureXml());
    FeatureTreeModel model;
    model.addNodeMap(fixture.map(), "Camera", "Device", false);
    model.updateFavorites();
    // The search line and the favourites heading take the top rows 0 and 1, so the camera is row 2
    // and its first category is Image Format.
    const QModelIndex image = model.index(0, 0, model.index(2, 0, {}));
    // The rows of a category are made on demand; without this call the indexes below would be
    // invalid and the drop would carry nothing.
    model.fetchMore(image);
    QModelIndexList rows;
    for (int r = 0; r < 3; ++r)
        rows << model.index(r, 0, image);  // Width, Offset, Gain
    QSignalSpy updated(&f, &FavoritesData::dataUpdated);
    std::unique_ptr<QMimeData> mime(model.mimeData(rows));
    // Row 1 under the heading means between A and B: the three features land at 1, 2 and 3, and B
    // moves on to 4.
    ASSERT_TRUE(model.dropMimeData(mime.get(), Qt::MoveAction, 1, 0, model.favoritesIndex()));
    QStringList names;
    for (int i = 0; i < f.count(); ++i)
        names << f.entryAt(i)->name.c_str();
    EXPECT_EQ(names, (QStringList{"A", "Width", "Offset", "Gain", "B"}));
    // Three entries were added, but listeners hear of the drop once.
    EXPECT_EQ(updated.count(), 1);
    // Addresses that are no rows of this model are ignored.
    QMimeData stranger;
    QByteArray bytes;
    QDataStream(&bytes, QIODevice::WriteOnly) << qint64(0x1234);
    stranger.setData("application/x-fti", bytes);
    // The drop is still answered with true, and the list keeps its five entries.
    EXPECT_TRUE(model.dropMimeData(&stranger, Qt::MoveAction, 0, 0, {}));
    EXPECT_EQ(f.count(), 5);
    while (f.count() > 0)
        (void)f.take(0, nullptr);
}

TEST(FeatureTreeItemTest, HelpersIconsAndNodeDebugSwitch) {
    EXPECT_TRUE(loadIconPixmap(1, 19, 19).isNull());
    EXPECT_TRUE(loadIconPixmap(6, 19, 19).isNull());
    // A size of 0 by 0 falls back to 16 by 16, whereas a given size is honoured.
    EXPECT_EQ(loadIconPixmap(2, 0, 0).size(), QSize(16, 16));
    EXPECT_EQ(loadIconPixmap(8, 19, 19).size(), QSize(19, 19));
    const bool first = isNodeDebugEnabled();
    QSettings().setValue("EnableNodeDebug", !first);
    // The setting now says the opposite, but the first answer holds for the rest of the process,
    // so a change takes effect at the next start.
    EXPECT_EQ(isNodeDebugEnabled(), first);
}
