// Filter files: which file wins, what a rule imposes, and model names that try to leave the
// program's folder.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include "FeatureTreeFixture.h"
#include "QtTestSupport.h"
#include "widgets/tree/NodeMapFilter.h"

using featuretreetest::OwnedMap;

namespace {

QString programFolder() {
    return QCoreApplication::applicationDirPath() + "/";
}

// A file that exists only while the test runs.
struct TempFile {
    TempFile(const QString& path, const QByteArray& text) : m_path(path) {
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    ~TempFile() { QFile::remove(m_path); }
    QString m_path;
};

QByteArray rule(const char* name, const char* tags) {
    return QByteArray("<Filter><Feature><Name>") + name + "</Name>" + tags + "</Feature></Filter>";
}

struct Levels {
    int width, offset, scanVisibility, scanAccess;
};

Levels levels(GenApi::INodeMap* map) {
    auto* scan = map->GetNode("DeviceScanType");
    return {map->GetNode("Width")->GetVisibility(), map->GetNode("Offset")->GetVisibility(),
            scan->GetVisibility(), scan->GetAccessMode()};
}

}  // namespace

TEST(NodeMapFilterTest, FilesArePickedInOrderAndRulesImposeLevels) {
    struct Case {
        const char* model;
        const char* modelFile;    // beside the program, named after the model; null: none
        const char* defaultFile;  // "Default_Filter.xml" beside the program; null: none
        bool applied;
        Levels expected;
    };
    const Case cases[] = {
        // The embedded default: DeviceScanType read-only from Expert up.
        {"PlainModel", nullptr, nullptr, true, {0, 1, 1, GenApi::RO}},
        // A model file wins over both defaults.
        {"PrecModel",
         "<Visibility>Guru</Visibility>",
         "<Visibility>Invisible</Visibility>",
         true,
         {0, 2, 0, GenApi::RW}},
        // A default file beside the program wins over the embedded one.
        {"OtherModel", nullptr, "<Visibility>Invisible</Visibility>", true, {0, 3, 0, GenApi::RW}},
        // A model file that does not parse leaves the map unfiltered; no default is tried.
        {"BrokenModel", "<Visibility>", nullptr, false, {0, 1, 0, GenApi::RW}},
        // Lower case is no level: the rule is refused, the node unchanged.
        {"LowerModel", "<Visibility>expert</Visibility>", nullptr, true, {0, 1, 0, GenApi::RW}},
        // A model name that climbs out of the program's folder does not reach the file there.
        {"../ClimbModel",
         "<Visibility>Invisible</Visibility>",
         nullptr,
         true,
         {0, 1, 1, GenApi::RO}},
    };
    viewertest::MessageCapture capture;
    for (const Case& c : cases) {
        OwnedMap fixture(featuretreetest::fixtureXml(c.model));
        std::unique_ptr<TempFile> modelFile, defaultFile;
        if (c.modelFile) {
            const QByteArray text = QByteArray(c.modelFile) == "<Visibility>"
                                        ? QByteArray("<Filter><Feature>")
                                        : rule("Offset", c.modelFile);
            modelFile = std::make_unique<TempFile>(
                programFolder() + QString::fromLatin1(c.model) + "_Filter.xml", text);
        }
        if (c.defaultFile)
            defaultFile = std::make_unique<TempFile>(programFolder() + "Default_Filter.xml",
                                                     rule("Offset", c.defaultFile));
        EXPECT_EQ(NodeMapFilter::apply(fixture.map()), c.applied) << c.model;
        const Levels got = levels(fixture.map());
        EXPECT_EQ(got.width, c.expected.width) << c.model;
        EXPECT_EQ(got.offset, c.expected.offset) << c.model;
        EXPECT_EQ(got.scanVisibility, c.expected.scanVisibility) << c.model;
        EXPECT_EQ(got.scanAccess, c.expected.scanAccess) << c.model;
    }
}

TEST(NodeMapFilterTest, ModelNamesBecomePlainFileNameParts) {
    EXPECT_EQ(NodeMapFilter::safeModelName("Vireo-3D"), "Vireo-3D");
    for (const char* bad : {"../x", "a/b", "a\\b", "..", "x/../../y"}) {
        const QString safe = NodeMapFilter::safeModelName(bad);
        EXPECT_FALSE(safe.contains('/')) << bad;
        EXPECT_FALSE(safe.contains('\\')) << bad;
        EXPECT_FALSE(safe.contains("..")) << bad;
    }
}

TEST(NodeMapFilterTest, DefaultFileHasItsRules) {
    QFile f(":/lumenqtwidgets/Resources/Default_Filter.xml");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QDomDocument doc;
    ASSERT_TRUE(doc.setContent(&f));
    EXPECT_EQ(doc.documentElement().elementsByTagName("Feature").count(), 51);
}
