// The feature tree widget on our own node map and on camsim's: search summary and restored
// rows, key bindings, favourites actions and a picture of the widget.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <functional>

#include "FeatureTreeFixture.h"
#include "QtTestSupport.h"
#include "widgets/tree/FavoritesData.h"
#include "widgets/tree/FeatureTreeINodeItem.h"
#include "widgets/tree/FeatureTreeProxyModel.h"
#include "widgets/tree/FeatureTreeWidget.h"
#include "widgets/tree/IFeatureTreeModelExtension.h"
#include "widgets/controls/MessageBoxCheckable.h"
#include "widgets/controls/StringControl.h"

using featuretreetest::CamsimMap;
using featuretreetest::OwnedMap;

namespace {
QModelIndex findRow(QAbstractItemModel* m, const QString& name, const QModelIndex& parent = {}) {
    for (int r = 0; r < m->rowCount(parent); ++r) {
        const QModelIndex i = m->index(r, 0, parent);
        if (i.data(FeatureTreeItem::NameRole).toString() == name) return i;
        const QModelIndex below = findRow(m, name, i);
        if (below.isValid()) return below;
    }
    return {};
}
}  // namespace

TEST(FeatureTreeWidgetTest, SearchReportsMatchesAndRestoresTheTreeAfterwards) {
    OwnedMap fixture(featuretreetest::fixtureXml());
    FeatureTreeWidget widget("Favorites", nullptr, GenApi::Expert, false);
    EXPECT_EQ(widget.levelBox()->count(), 3);  // "Debug" removed
    widget.addNodeMap(fixture.map(), "Camera", "Device", false);
    FeatureTreeView* view = widget.featureTreeView();
    QAbstractItemModel* model = view->model();
    const QModelIndex camera = findRow(model, "Root");
    ASSERT_TRUE(camera.isValid());
    view->collapseAll();
    view->expand(camera);
    const QModelIndex image = findRow(model, "ImageFormat");
    view->setCurrentIndex(image);
    QSignalSpy matches(&widget, &FeatureTreeWidget::filterMatchesChanged);
    widget.searchField()->setText("gain");
    ASSERT_EQ(matches.count(), 1);
    EXPECT_EQ(matches.at(0).at(0).toInt(), 1);
    EXPECT_EQ(matches.at(0).at(1).toInt(), 1);
    FeatureTreeItem* line = view->proxy()->searchItem();
    EXPECT_EQ(line->name(),
              "<HTML><B>1 search results (1 of them visible at higher user level)</B>");
    EXPECT_EQ(line->visibility(), GenApi::Beginner);
    widget.searchField()->setText("width");  // all visible here: the line hides
    EXPECT_EQ(line->visibility(), GenApi::Invisible);
    widget.searchField()->clear();
    EXPECT_EQ(matches.last().at(0).toInt(), 0);
    EXPECT_TRUE(view->isExpanded(findRow(model, "Root")));
    EXPECT_FALSE(view->isExpanded(findRow(model, "ImageFormat")));
    EXPECT_EQ(view->currentIndex().data(FeatureTreeItem::NameRole).toString(), "ImageFormat");
}

// Keys typed faster than a search runs wait in the queue; the first search of a fresh tree is
// the slowest. However they arrive, the tree ends filtered by the field's text: the same
// matches as one search for that text, and after clearing the field no filter at all.
TEST(FeatureTreeWidgetTest, QueuedKeysLeaveTheTreeFilteredByTheFieldsText) {
    struct Case {
        const char* name;
        QString typed;
        int backspaces;
    };
    const Case cases[] = {
        {"typed", QStringLiteral("ExposureTime"), 0},
        {"typed and cleared", QStringLiteral("Wi"), 2},
        {"typed and shortened", QStringLiteral("Widthx"), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CamsimMap camsim;
        FeatureTreeWidget widget("Favorites", nullptr, GenApi::Guru, false);
        widget.addNodeMap(camsim.map(), "Norvex Vireo", "Device", true);
        QAbstractItemModel* model = widget.featureTreeView()->model();
        const int rowsBefore = model->rowCount();
        QSignalSpy matches(&widget, &FeatureTreeWidget::filterMatchesChanged);
        SearchEdit* field = widget.searchField();
        // The first key is handled while the others wait in the queue.
        for (const QChar ch : c.typed.mid(1))
            QCoreApplication::postEvent(
                field, new QKeyEvent(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch)));
        for (int i = 0; i < c.backspaces; ++i)
            QCoreApplication::postEvent(
                field, new QKeyEvent(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier));
        QKeyEvent first(QEvent::KeyPress, 0, Qt::NoModifier, c.typed.left(1));
        QCoreApplication::sendEvent(field, &first);
        viewertest::drainEvents();
        const QString text = c.typed.left(c.typed.size() - c.backspaces);
        ASSERT_EQ(field->text(), text);
        ASSERT_FALSE(matches.isEmpty());
        EXPECT_EQ(widget.featureTreeView()->highlighter()->searchText, text);
        if (text.isEmpty()) {
            EXPECT_EQ(matches.last().at(0).toInt(), 0);
            EXPECT_TRUE(widget.featureTreeView()->proxy()->filterRegExp().pattern().isEmpty());
            EXPECT_EQ(model->rowCount(), rowsBefore);
            continue;
        }
        FeatureTreeWidget reference("Favorites", nullptr, GenApi::Guru, false);
        reference.addNodeMap(camsim.map(), "Norvex Vireo", "Device", true);
        QSignalSpy expected(&reference, &FeatureTreeWidget::filterMatchesChanged);
        reference.searchField()->setText(text);
        ASSERT_FALSE(expected.isEmpty());
        EXPECT_GT(expected.last().at(0).toInt(), 0);
        EXPECT_EQ(matches.last(), expected.last());
    }
}

TEST(FeatureTreeWidgetTest, KeysAndFavouriteActions) {
    OwnedMap fixture(featuretreetest::fixtureXml());
    FeatureTreeWidget widget("Favorites", nullptr, GenApi::Guru, true);
    widget.addNodeMap(fixture.map(), "Camera", "Device", false);
    // Remove is the Delete key itself: Ctrl+D stays "Add to Favorites" alone.
    EXPECT_EQ(widget.removeFavoriteAction()->shortcuts(),
              QList<QKeySequence>{QKeySequence(Qt::Key_Delete)});
    EXPECT_FALSE(widget.removeFavoriteAction()->shortcuts().contains(
        QKeySequence(QStringLiteral("Ctrl+D"))));
    EXPECT_EQ(widget.addToFavoritesAction()->shortcut(), QKeySequence(QStringLiteral("Ctrl+D")));
    FeatureTreeView* view = widget.featureTreeView();
    view->expandAll();
    const QModelIndex gain = findRow(view->model(), "Gain");
    ASSERT_TRUE(gain.isValid());
    view->setCurrentIndex(gain);
    EXPECT_TRUE(widget.addToFavoritesAction()->isEnabled());
    const int before = FavoritesData::instance().count();
    widget.addToFavoritesAction()->trigger();
    EXPECT_EQ(FavoritesData::instance().count(), before + 1);
    // Escape, a letter, Escape keeps the search; Escape twice clears it.
    widget.searchField()->setText("gain");
    QTest::keyClick(&widget, Qt::Key_Escape);
    QTest::keyClick(&widget, Qt::Key_A);
    QTest::keyClick(&widget, Qt::Key_Escape);
    EXPECT_EQ(widget.searchField()->text(), "gain");
    QTest::keyClick(&widget, Qt::Key_Escape);
    EXPECT_TRUE(widget.searchField()->text().isEmpty());
    // The new favourite is a node row under the heading; removing it leaves none behind.
    const QModelIndex favorites = view->proxy()->favoritesIndex();
    const QModelIndex row =
        view->model()->index(view->model()->rowCount(favorites) - 1, 0, favorites);
    view->setCurrentIndex(row);
    EXPECT_TRUE(widget.removeFavoriteAction()->isEnabled());
    widget.removeFavoriteAction()->trigger();
    EXPECT_EQ(FavoritesData::instance().count(), before);
}

// Expanding the whole tree at each user level: Qt signals each row it opens while it lays
// the tree out, and the view hides rows and opens editors in answer. Afterwards every row is
// shown exactly when its level allows, and every shown editable value has its editor (the
// build with AddressSanitizer also sees that nothing reads freed memory on the way).
TEST(FeatureTreeWidgetTest, ExpandAllAtEveryUserLevel) {
    for (const auto level : {GenApi::Beginner, GenApi::Expert, GenApi::Guru, GenApi::Invisible}) {
        SCOPED_TRACE(level);
        CamsimMap camsim;
        OwnedMap fixture(featuretreetest::fixtureXml());  // Width is listed twice: a link row
        FeatureTreeWidget widget("Favorites", nullptr, level, true);
        widget.addNodeMap(fixture.map(), "Camera", "Stream", true);
        widget.addNodeMap(camsim.map(), "Norvex Vireo", "Device", true);
        widget.resize(560, 720);
        widget.show();
        FeatureTreeView* view = widget.featureTreeView();
        viewertest::drainEvents();
        // The simulated camera's rows, at the end of the tree, are open already: laying the
        // tree out again from a slot makes the row list longer than the walk has made it so far.
        QModelIndex camera;
        for (int r = 0; r < view->model()->rowCount(); ++r)
            if (view->model()->index(r, 0).data().toString() == "Norvex Vireo")
                camera = view->model()->index(r, 0);
        ASSERT_TRUE(camera.isValid());
        view->expandRecursively(camera);
        viewertest::drainEvents();
        view->expandAll();
        viewertest::drainEvents();
        QAbstractItemModel* model = view->model();
        IFeatureTreeModelExtension* e = view->extension();
        int shown = 0, hidden = 0, editors = 0;
        std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
            for (int r = 0; r < model->rowCount(parent); ++r) {
                const QModelIndex value = model->index(r, 1, parent);
                FeatureTreeItem* item = e->itemFromIndex(value);
                if (!item) continue;
                const QString name = value.siblingAtColumn(0).data().toString();
                const bool show = item->ShowMe(level);
                EXPECT_EQ(view->isRowHidden(r, parent), !show) << name.toStdString();
                if (!show) {
                    ++hidden;
                    continue;
                }
                ++shown;
                const GenApi::EAccessMode mode = item->accessMode();
                if (item->hasPersistentEditor() && mode != GenApi::NA && mode != GenApi::NI) {
                    EXPECT_TRUE(view->isPersistentEditorOpen(value)) << name.toStdString();
                    ++editors;
                }
                const QModelIndex first = value.siblingAtColumn(0);
                if (model->hasChildren(first)) {
                    EXPECT_TRUE(view->isExpanded(first)) << name.toStdString();
                    walk(first);
                }
            }
        };
        walk(QModelIndex());
        EXPECT_GT(shown, 0);
        EXPECT_GT(editors, 0);
        // At Beginner the view itself hides the Expert category Control (the filter keeps it
        // for its Beginner feature Width).
        if (level == GenApi::Beginner) {
            EXPECT_GT(hidden, 0);
        }
    }
}

// A picture of the widget with camsim's node map, for a person to look at.
TEST(FeatureTreeWidgetTest, PictureOfTheWidgetWithTheSimulatedCamera) {
    CamsimMap camsim;
    FeatureTreeWidget widget("Favorites", nullptr, GenApi::Expert, false);
    widget.addNodeMap(camsim.map(), "Norvex Vireo", "Device", true);
    widget.resize(560, 720);
    widget.show();
    widget.featureTreeView()->expandToDepth(1);
    viewertest::drainEvents();
    const QString path = viewertest::testFolder() + "/featuretree-camsim.png";
    const QString target = QString::fromLocal8Bit(qgetenv("FEATURETREE_PICTURE"));
    EXPECT_TRUE(widget.grab().save(target.isEmpty() ? path : target));
}

TEST(FeatureTreeWidgetTest, StandAloneControls) {
    MessageBoxCheckable::resetAll();
    {
        QSettings settings;
        settings.setValue("DoNotShowAgain/asked", 2);
    }
    MessageBoxCheckable stored("asked");
    EXPECT_EQ(stored.exec(), 2);  // returned without showing
    EXPECT_TRUE(stored.reset());
    EXPECT_EQ(MessageBoxCheckable("asked").storedAnswer(), -1);
    MessageBoxCheckable box("other");
    box.setCheckBoxText(QString());
    EXPECT_EQ(box.checkBoxText(), "&Don't show this dialog again");

    OwnedMap fixture(featuretreetest::fixtureXml());
    fixture.map()->GetNode("Label")->ImposeAccessMode(GenApi::RO);
    LumenQt::StringControl control(fixture.map()->GetNode("Label"));
    EXPECT_TRUE(control.isReadOnly());
}
