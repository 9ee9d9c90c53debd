// The feature tree's model, search proxy and favourites on our own node maps and camsim's.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QPersistentModelIndex>
#include <QSettings>
#include <QSignalSpy>
#include <atomic>
#include <thread>

#include "FeatureTreeFixture.h"
#include "QtTestSupport.h"
#include "widgets/tree/FavoritesData.h"
#include "widgets/tree/FeatureTreeINodeItem.h"
#include "widgets/tree/FeatureTreeModel.h"
#include "widgets/tree/FeatureTreeProxyModel.h"
#include "widgets/tree/SearchHighlighter.h"

using featuretreetest::CamsimMap;
using featuretreetest::OwnedMap;

namespace {

// Brings the shared favourites back to an empty list, no group and all entries viewed. Running it
// both before and after a test keeps the tests independent of their order.
void resetFavorites() {
    FavoritesData& f = FavoritesData::instance();
    while (f.count() > 0)
        (void)f.take(0, nullptr);
    f.setGroup(QString());
    f.setViewAll(true);
}

// Wires model, proxy and highlighter together. The model is declared before the proxy and so
// outlives it on destruction.
struct Stack {
    Stack() {
        proxy.setSourceModel(&model);
        // The proxy does not filter again by itself when source data changes; a new search text,
        // visibility or invalidate() starts a pass.
        proxy.setDynamicSortFilter(false);
        proxy.setFilterCaseSensitivity(Qt::CaseInsensitive);
        proxy.setFilterKeyColumn(1);
        proxy.setHighlighter(&highlighter);
    }
    FeatureTreeModel model;
    FeatureTreeProxyModel proxy;
    SearchHighlighter highlighter;
};

// Counts every row below `parent`, creating rows as a view would when it expands them.
int expandAll(QAbstractItemModel& m, const QModelIndex& parent = {}) {
    // Has to come before rowCount(), which knows only rows already made.
    if (m.canFetchMore(parent)) m.fetchMore(parent);
    // Each row counts 1 plus everything below it: a parent with two rows, one of which has three
    // leaves, gives (1 + 3) + (1 + 0) = 5.
    int n = 0;
    for (int r = 0; r < m.rowCount(parent); ++r)
        n += 1 + expandAll(m, m.index(r, 0, parent));
    return n;
}

// Reads the keys in display order, so a comparison checks the order of the top rows along with
// their names.
QStringList topLevelKeys(FeatureTreeModel& m) {
    QStringList keys;
    for (int r = 0; r < m.rowCount({}); ++r)
        keys << m.data(m.index(r, 0, {}), FeatureTreeItem::KeyRole).toString();
    return keys;
}

}  // namespace

class FeatureTreeModelTest : public ::testing::Test {
protected:
    void SetUp() override { resetFavorites(); }
    void TearDown() override { resetFavorites(); }
};

TEST_F(FeatureTreeModelTest, ModelAndProxyStayConsistentWhileMapsFavouritesAndRowsChange) {
    OwnedMap fixture(featuretreetest::fixtureXml());
    OwnedMap rootless(featuretreetest::rootlessXml());
    CamsimMap camsim;
    Stack s;
    // The testers are attached while the model is empty, so they watch every insertion, removal
    // and reset from the first on. In Fatal mode an inconsistency aborts the run at the call that
    // caused it.
    QAbstractItemModelTester modelTester(&s.model,
                                         QAbstractItemModelTester::FailureReportingMode::Fatal);
    QAbstractItemModelTester proxyTester(&s.proxy,
                                         QAbstractItemModelTester::FailureReportingMode::Fatal);
    s.model.updateFavorites();
    s.proxy.addNodeMap(fixture.map(), "Camera", "Device", false);
    s.proxy.addNodeMap(rootless.map(), "Nothing", "DataStream", false);
    s.proxy.addNodeMap(camsim.map(), "Simulated", "DeviceModule", true);
    FavoritesData::instance().append({"Width", "Image Width", "Device"});
    // No node map has this feature, so the run also covers a favourite that cannot be resolved.
    FavoritesData::instance().append({"NotThere", "Missing", "Device"});
    s.proxy.updateFavorites();
    EXPECT_GT(expandAll(s.model), 20);
    EXPECT_GT(expandAll(s.proxy), 20);
    // Setting and clearing the text makes the proxy drop rows and bring them back, with the tester
    // following both ways.
    s.proxy.setSearchText("width");
    (void)expandAll(s.proxy);
    s.proxy.setSearchText(QString());
    ASSERT_TRUE(FavoritesData::instance().remove(0, nullptr));
    s.proxy.updateFavorites();
    // Clearing through the proxy empties the source model too, as the next line checks on the
    // model itself.
    s.proxy.clear();
    EXPECT_EQ(s.model.rowCount({}), 0);
}

TEST_F(FeatureTreeModelTest, TopLevelAndRowKeysCarryTheRoleName) {
    OwnedMap fixture(featuretreetest::fixtureXml());
    OwnedMap rootless(featuretreetest::rootlessXml());
    Stack s;
    s.model.addNodeMap(fixture.map(), "Camera", "Device", false);
    s.model.addNodeMap(rootless.map(), "Nothing", "DataStream", false);
    s.model.updateFavorites();
    // The search line and the favourites heading come first although updateFavorites() ran after
    // both maps were added. A map's root key is its role name, a star and "Root", even when the
    // map has no such node.
    EXPECT_EQ(topLevelKeys(s.model),
              (QStringList{"Search", "FavoritesTopLevel", "Device*Root", "DataStream*Root"}));
    const QModelIndex camera = s.model.index(2, 0, {});
    EXPECT_EQ(s.model.data(camera, Qt::DisplayRole).toString(), "Camera");
    // Rows made by the first population already know their node map's role name.
    const QModelIndex image = s.model.index(0, 0, camera);
    EXPECT_EQ(s.model.data(image, FeatureTreeItem::KeyRole).toString(), "Device*ImageFormat");
    s.model.fetchMore(image);
    // Width, Offset, Gain and Secret: the model lists the Invisible feature as well, since hiding
    // by level is left to the proxy and the view.
    ASSERT_EQ(s.model.rowCount(image), 4);
    const QModelIndex width = s.model.index(0, 0, image);
    EXPECT_EQ(s.model.data(width, FeatureTreeItem::KeyRole).toString(), "Device*Width");
    EXPECT_EQ(s.model.data(width, Qt::DisplayRole).toString(), "Image Width [px]");
    // Column 1 holds the value, here the 320 that the fixture wrote to the register.
    EXPECT_EQ(s.model.data(s.model.index(0, 1, image), Qt::DisplayRole).toString(), "320");
    // The map without "Root" gives a root row without node and without children.
    const QModelIndex nothing = s.model.index(3, 0, {});
    EXPECT_EQ(s.model.rowCount(nothing), 0);
    EXPECT_FALSE(s.model.hasChildren(nothing));
}

TEST_F(FeatureTreeModelTest, ClearingResetsTheModelSoNoIndexDangles) {
    OwnedMap fixture(featuretreetest::fixtureXml());
    Stack s;
    s.model.addNodeMap(fixture.map(), "Camera", "Device", false);
    s.model.updateFavorites();
    (void)expandAll(s.model);
    // Walks camera, Image Format, Width. A persistent index is tracked by the model, so it must
    // turn invalid when the model resets, where a plain index would keep pointing at a deleted
    // row.
    const QPersistentModelIndex width(
        s.model.index(0, 0, s.model.index(0, 0, s.model.index(2, 0, {}))));
    ASSERT_TRUE(width.isValid());
    QSignalSpy reset(&s.model, &QAbstractItemModel::modelReset);
    s.model.clear();
    EXPECT_EQ(reset.count(), 1);
    EXPECT_FALSE(width.isValid());
    // The two fixed top rows go with the rest, so callers have to expect null and an invalid index
    // until the model is filled again.
    EXPECT_EQ(s.model.searchItem(), nullptr);
    EXPECT_FALSE(s.model.favoritesIndex().isValid());
    // The model is usable again afterwards.
    s.model.addNodeMap(fixture.map(), "Camera", "Device", false);
    s.model.updateFavorites();
    // Search line, favourites heading and camera are each back once.
    EXPECT_EQ(s.model.rowCount({}), 3);
}

TEST_F(FeatureTreeModelTest, SearchCountsFeaturesOnceAndSeparatesHigherLevels) {
    OwnedMap fixture(featuretreetest::fixtureXml());
    Stack s;
    s.model.updateFavorites();
    s.proxy.addNodeMap(fixture.map(), "Camera", "Device", false);
    // At Expert, Width and Offset can be seen and Gain cannot, which is what splits the counts
    // below into visible and hidden.
    s.proxy.setVisibility(GenApi::Expert);
    struct Case {
        const char* text;
        int visible;
        int hidden;
    };
    const Case cases[] = {
        {"width", 1, 0},   // listed under two categories, counted once
        {"gain", 0, 1},    // Guru feature at level Expert
        {"secret", 0, 0},  // Invisible features count nowhere below Invisible
        {"format", 0, 0},  // a category name alone is no hit
        {"OFFS", 1, 0},    // case-insensitive
    };
    // Each text replaces the one before without a reset in between, so the counts must start from
    // zero on every pass.
    for (const Case& c : cases) {
        s.proxy.setSearchText(c.text);
        EXPECT_EQ(s.proxy.visibleMatchCount(), c.visible) << c.text;
        EXPECT_EQ(s.proxy.hiddenMatchCount(), c.hidden) << c.text;
    }
    // Filtering and counting never create source rows: they are all made before a pass.
    QSignalSpy inserted(&s.model, &QAbstractItemModel::rowsInserted);
    // Forces a fresh filter pass over the whole tree; together with the expansion it would reveal
    // rows made while filtering.
    s.proxy.invalidate();
    (void)expandAll(s.proxy);
    EXPECT_EQ(inserted.count(), 0);
    // A matching feature keeps its categories visible; the other category goes.
    s.proxy.setSearchText("offset");
    // Neither the search line nor the favourites heading (no favourite matches) is left.
    ASSERT_EQ(s.proxy.rowCount({}), 1);
    const QModelIndex camera = s.proxy.index(0, 0, {});
    ASSERT_EQ(s.proxy.data(camera, Qt::DisplayRole).toString(), "Camera");
    // Only Image Format lists Offset, so Control has no match below it and disappears.
    ASSERT_EQ(s.proxy.rowCount(camera), 1);
    EXPECT_EQ(s.proxy.data(s.proxy.index(0, 0, camera), Qt::DisplayRole).toString(),
              "Image Format");
}

TEST_F(FeatureTreeModelTest, HighlightingMarksTextNotMarkupAndEscapesNames) {
    SearchHighlighter h;
    h.searchText = "sp";
    // The match is found in the raw text and the pieces are escaped afterwards: the "sp" inside
    // "<span>" is marked as ordinary text, and "Sp" keeps its capital. Searching the escaped text
    // instead would find hits inside entities such as "&lt;".
    EXPECT_EQ(h.highlight("a<span>Sp"),
              "a&lt;<span style='background-color: #404040; font-weight:bold'>sp</span>an&gt;"
              "<span style='background-color: #404040; font-weight:bold'>Sp</span>");
    h.searchText.clear();
    // Without a search text nothing is marked, but the escaping still has to happen.
    EXPECT_EQ(h.highlight("<b>"), "&lt;b&gt;");
    QSettings settings;
    settings.setValue("FeatureTree/HighlightColor", "no colour");
    SearchHighlighter fallback;
    // An unusable stored colour gives the default, and the default is written back in its place,
    // as the next line reads from the settings.
    EXPECT_EQ(fallback.color().name(), "#404040");
    EXPECT_EQ(QSettings().value("FeatureTree/HighlightColor").toString(), "#404040");
}

TEST_F(FeatureTreeModelTest, FavouritesPersistIncludingStarsInDisplayNames) {
    FavoritesData& f = FavoritesData::instance();
    ASSERT_TRUE(f.append({"Width", "Width * Height", "Device"}));
    ASSERT_TRUE(f.append({"Gain", "*Gain*", "Device"}));
    ASSERT_TRUE(f.append({"Offset", "Offset", "Device"}));
    // The display name plays no part in equality, so a second entry for the same feature is
    // refused and the list stays at three.
    EXPECT_FALSE(f.append({"Offset", "Other name", "Device"}));  // equal by name and role
    ASSERT_TRUE(f.save("FavTest"));
    {
        QSettings settings;
        // Claims five stored entries where three were saved, and adds two malformed ones: one with
        // too few parts and one with an empty display name. Loading has to skip both and still
        // succeed.
        settings.setValue("FavTest/NumberOfEntries", 5);
        settings.setValue("FavTest/3", "OnlyTwo*Parts");
        settings.setValue("FavTest/4", "Name**Device");
    }
    // Empties the list so that whatever is found afterwards can only come from the settings.
    resetFavorites();
    ASSERT_TRUE(f.load("FavTest"));
    ASSERT_EQ(f.count(), 3);
    // The star also separates the stored parts, so a display name that contains stars must not be
    // cut at them.
    EXPECT_EQ(f.entryAt(0)->displayName, "Width * Height");
    EXPECT_EQ(f.entryAt(1)->displayName, "*Gain*");
    EXPECT_EQ(QString(f.entryAt(1)->name.c_str()), "Gain");
    EXPECT_EQ(f.entryAt(2)->roleName, "Device");
    // Removing entries shrinks the stored list and drops the stale keys.
    ASSERT_TRUE(f.remove(0, nullptr));
    ASSERT_TRUE(f.save("FavTest"));
    QSettings settings;
    // Two entries remain under the keys 0 and 1. The keys 2 to 4 have to go, including those
    // written by hand above, or they would linger beside the shorter list.
    EXPECT_EQ(settings.value("FavTest/NumberOfEntries").toInt(), 2);
    EXPECT_FALSE(settings.contains("FavTest/2"));
    EXPECT_FALSE(settings.contains("FavTest/4"));
}

TEST_F(FeatureTreeModelTest, FavouriteMovesAndBatches) {
    FavoritesData& f = FavoritesData::instance();
    for (const char* n : {"a", "b", "c"})
        ASSERT_TRUE(f.append({n, n, "Device"}));
    auto order = [&] {
        QString s;
        for (int i = 0; i < f.count(); ++i)
            s += f.entryAt(i)->name.c_str();
        return s;
    };
    // The target is the position to insert before, counted while the entry is still in place: in
    // "abc", moving 0 to 2 puts a before c and gives "bac". Likewise, moving 2 to 1 then puts c
    // before a.
    ASSERT_TRUE(f.move(0, 2));
    EXPECT_EQ(order(), "bac");
    ASSERT_TRUE(f.move(2, 1));
    EXPECT_EQ(order(), "bca");
    QSignalSpy updated(&f, &FavoritesData::dataUpdated);
    // Inside the batch "bca" becomes "ca" by the removal and "ac" by the move to the end, where 2
    // equals the count. Both changes are reported by a single signal when batching ends.
    f.setBatching(true);
    ASSERT_TRUE(f.remove(0, nullptr));
    ASSERT_TRUE(f.move(0, 2));
    f.setBatching(false);
    EXPECT_EQ(updated.count(), 1);
    f.setBatching(true);
    f.setBatching(false);
    // A batch without a change sends nothing, so the count stays at 1.
    EXPECT_EQ(updated.count(), 1);
}

TEST_F(FeatureTreeModelTest, UnavailableFavouritesStayPlaceholdersAndAreCounted) {
    OwnedMap fixture(featuretreetest::fixtureXml());
    Stack s;
    FavoritesData::instance().append({"Width", "Image Width", "Device"});
    FavoritesData::instance().append({"NotThere", "Missing", "Device"});
    s.model.addNodeMap(fixture.map(), "Camera", "Device", false);
    s.model.updateFavorites();
    const QModelIndex heading = s.model.favoritesIndex();
    ASSERT_EQ(s.model.rowCount(heading), 2);
    auto* found = s.model.itemFromIndex(s.model.index(0, 0, heading));
    auto* missing = s.model.itemFromIndex(s.model.index(1, 0, heading));
    // A favourite found in a map is a node row; one that is not found keeps its place in the list
    // as a plain row with the prefix "NAFav".
    EXPECT_NE(qobject_cast<FeatureTreeINodeItem*>(found), nullptr);
    EXPECT_EQ(missing->prefix(), "NAFav");
    EXPECT_EQ(missing->key(), "Fav*Device*NotThere");
    EXPECT_EQ(s.model.data(heading, Qt::ToolTipRole).toString(),
              "2 Favorites (1 is unavailable for the current camera)");
    // Placeholders count as positions, so a row under the heading and its entry in the favourites
    // share one index.
    EXPECT_EQ(s.model.favoriteIndexOfIndex(s.model.index(1, 0, heading)), 1);
    // true means towards the front: the first row cannot go there, the last can, and the last
    // cannot go further back.
    EXPECT_FALSE(s.model.canMoveFavorite(s.model.index(0, 0, heading), true));
    EXPECT_FALSE(s.model.canMoveFavorite(s.model.index(1, 0, heading), false));
    EXPECT_TRUE(s.model.canMoveFavorite(s.model.index(1, 0, heading), true));
}

// Node callbacks run in the thread that changes a node; the GUI thread meanwhile deletes and
// recreates every row. The callbacks must only reach rows that still exist, in the GUI thread.
TEST_F(FeatureTreeModelTest, NodeCallbacksFromAWorkerNeverReachDeletedRows) {
    OwnedMap fixture(featuretreetest::fixtureXml());
    Stack s;
    QAbstractItemModelTester tester(&s.model,
                                    QAbstractItemModelTester::FailureReportingMode::Fatal);
    // A plain int is enough because the lambda has to run in the GUI thread, the same one that
    // reads it below.
    int changes = 0;
    QObject::connect(&s.model, &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex& a, const QModelIndex&) {
                         // An ASSERT here leaves only the lambda, not the test, but still marks
                         // the test as failed.
                         ASSERT_TRUE(a.isValid());
                         ASSERT_NE(s.model.itemFromIndex(a), nullptr);
                         ++changes;
                     });
    auto* width = dynamic_cast<GenApi::IInteger*>(fixture.map()->GetNode("Width"));
    // Checked before the worker starts: returning from the test with a joinable std::thread would
    // end the whole program.
    ASSERT_NE(width, nullptr);
    std::atomic<bool> stop{false};
    std::atomic<int> writes{0};
    std::thread worker([&] {
        int64_t v = 8;
        while (!stop.load()) {
            width->SetValue(v);
            // Steps through 8, 16 and so on to 640 and then back to 8, so each value fits the
            // range and increment and differs from the one before.
            v = v >= 640 ? 8 : v + 8;
            ++writes;
        }
    });
    for (int round = 0; round < 100; ++round) {
        s.model.addNodeMap(fixture.map(), "Camera", "Device", false);
        (void)expandAll(s.model);
        QCoreApplication::processEvents();
        // Deletes all rows while the worker keeps writing, so calls queued for them may still be
        // waiting.
        s.model.clear();
        // In rounds 0, 3, 6 and so on, waiting calls are delivered while no rows exist; in the
        // others they stay queued and arrive after the next round has made new rows.
        if (round % 3 == 0) QCoreApplication::processEvents();
    }
    // Leave rows in place until a change reaches them.
    s.model.addNodeMap(fixture.map(), "Camera", "Device", false);
    (void)expandAll(s.model);
    const int before = changes;
    // Waits for at least five more changes, which proves that callbacks do get through and are not
    // merely dropped. EXPECT rather than ASSERT, because the worker must still be joined below.
    EXPECT_TRUE(viewertest::processEventsUntil([&] { return changes > before + 4; }));
    stop = true;
    // The worker uses the fixture's node, so it has to end before the fixture is destroyed.
    // Draining afterwards delivers its last queued calls while the model still exists.
    worker.join();
    viewertest::drainEvents();
    EXPECT_GT(writes.load(), 0);
}
