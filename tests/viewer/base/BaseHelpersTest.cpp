// The base library's helpers: header and geometry state in the settings, the trace loggers and
// their export, documentation paths and help opened through a recording opener (no browser is
// started), and the small text helpers.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QMessageBox>
#include <QScreen>
#include <QSettings>
#include <QStandardItemModel>
#include <QTimer>
#include <QTreeView>
#include <QRegularExpression>
#include <QUrlQuery>
#include <vector>

#include "QtTestSupport.h"
#include "base/DeviceText.h"
#include "base/Documentation.h"
#include "base/Geometry.h"
#include "base/HeaderState.h"
#include "base/Trace.h"
#include "minimalsdk/CDeviceInfo.h"
#include "minimalsdk/InfoOrder.h"

namespace {

// Exercises the base helpers against real Qt objects: widgets and headers are saved to and
// restored from QSettings, trace loggers are looked up, and help or mail URLs are requested.
// Settings outlive a test, so the header and geometry tests clear their group before they rely on
// nothing being stored. URL requests go to a RecordingOpener, which replaces the process-wide
// opener for its scope and puts the former one back. The text helpers at the end are plain input
// and output checks.
struct TreeFixture {
    QStandardItemModel model{0, 4};
    QTreeView view;
    // The model's four columns give the header sections 0 to 3; without a model there would be no
    // section 2 to resize or section 3 to sort by.
    TreeFixture() { view.setModel(&model); }
};

TEST(HeaderStateTest, SaveRestoreAndVersion) {
    QSettings settings;
    settings.beginGroup("HeaderTest");
    // An empty key removes everything in the current group, so values from an earlier run cannot
    // spoil the "nothing stored" check.
    settings.remove("");
    TreeFixture saved;
    saved.view.header()->resizeSection(2, 321);
    saved.view.header()->setSortIndicator(3, Qt::AscendingOrder);

    TreeFixture fresh;
    EXPECT_FALSE(restoreHeaderState(&settings, 1, fresh.view.header())) << "nothing stored";
    EXPECT_TRUE(saveHeaderState(&settings, 1, saved.view.header()));
    EXPECT_EQ(settings.value("headerver").toInt(), 1);

    // The width is noted before the refused restore to show that a version mismatch changes
    // nothing in the header.
    const int width = fresh.view.header()->sectionSize(2);
    EXPECT_FALSE(restoreHeaderState(&settings, 2, fresh.view.header())) << "another version";
    EXPECT_EQ(fresh.view.header()->sectionSize(2), width) << "left untouched";
    EXPECT_TRUE(restoreHeaderState(&settings, 1, fresh.view.header()));
    EXPECT_EQ(fresh.view.header()->sectionSize(2), 321);
    EXPECT_EQ(fresh.view.header()->sortIndicatorSection(), 3);

    EXPECT_FALSE(saveHeaderState(nullptr, 1, saved.view.header()));
    EXPECT_FALSE(restoreHeaderState(&settings, 1, nullptr));
    settings.endGroup();

    // This overload takes a group name in place of a QSettings object. A null or an empty name is
    // refused, as checked below.
    EXPECT_TRUE(saveHeaderState(QStringLiteral("HeaderGroup"), 4, saved.view.header()));
    TreeFixture viaGroup;
    EXPECT_TRUE(restoreHeaderState(QStringLiteral("HeaderGroup"), 4, viaGroup.view.header()));
    EXPECT_EQ(viaGroup.view.header()->sectionSize(2), 321);
    EXPECT_FALSE(restoreHeaderState(QString(), 4, viaGroup.view.header()));
    EXPECT_FALSE(saveHeaderState(QStringLiteral(""), 4, viaGroup.view.header()));
}

TEST(GeometryTest, OnScreenPlacesAreRestoredOthersNot) {
    // Positions are taken relative to the available area, because the screen's origin need not be
    // (0, 0) and panels may reduce it.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    QWidget widget;
    widget.resize(200, 100);
    widget.move(screen.topLeft() + QPoint(30, 40));
    QSettings settings;
    settings.beginGroup("GeometryTest");
    settings.remove("");
    QWidget other;
    EXPECT_FALSE(restoreGeometry(&settings, &other, nullptr)) << "nothing stored";
    ASSERT_TRUE(saveGeometry(&settings, &widget, nullptr));

    other.resize(50, 50);
    EXPECT_TRUE(restoreGeometry(&settings, &other, nullptr));
    EXPECT_EQ(other.pos(), widget.pos());
    EXPECT_EQ(other.size(), QSize(200, 100));

    // Replaces the stored position with one far outside the primary screen. The restore must fail
    // and leave the widget where it is, so a window cannot come back out of reach.
    settings.setValue("pos", screen.bottomRight() + QPoint(5000, 5000));
    other.move(screen.topLeft());
    EXPECT_FALSE(restoreGeometry(&settings, &other, nullptr)) << "off every screen";
    EXPECT_EQ(other.pos(), screen.topLeft()) << "not moved";

    QWidget anchor;
    anchor.move(screen.topLeft() + QPoint(10, 10));
    // The earlier save had no anchor and wrote no relative position, so a restore with an anchor
    // has nothing to use.
    EXPECT_FALSE(restoreGeometry(&settings, &other, &anchor)) << "no relative position stored";
    EXPECT_TRUE(saveGeometry(&settings, &widget, &anchor));
    // The widget is at (30, 40) and the anchor at (10, 10) from the screen corner, so the stored
    // offset is (20, 30).
    EXPECT_EQ(settings.value("pos_r").toPoint(), QPoint(20, 30));
    anchor.move(screen.topLeft() + QPoint(50, 50));
    EXPECT_TRUE(restoreGeometry(&settings, &other, &anchor));
    // The anchor has moved to (50, 50); adding the offset (20, 30) gives (70, 80), so the widget
    // follows its anchor.
    EXPECT_EQ(other.pos(), screen.topLeft() + QPoint(70, 80));
    settings.endGroup();

    EXPECT_TRUE(saveGeometry(QStringLiteral("GeometryGroup"), &widget, nullptr));
    EXPECT_TRUE(restoreGeometry(QStringLiteral("GeometryGroup"), &other, nullptr));
    EXPECT_EQ(other.pos(), widget.pos());
    EXPECT_FALSE(saveGeometry(QString(), &widget, nullptr));
}

TEST(TraceTest, OneInstanceExportedByName) {
    Trace& trace = GetLazyTraceStructInstance_();
    EXPECT_EQ(&trace, &GetLazyTraceStructInstance_());
    EXPECT_EQ(trace.misc->GetName(), "LumenViewer.Misc");
    EXPECT_EQ(trace.recordingControllerBuffer->GetName(), "LumenViewer.RecordingController.buffer");
    EXPECT_EQ(trace.sequenceRemoveCamera->GetName(), "LumenViewer.Sequence.RemoveCamera");
    trace.misc->debug("IntEditor::setEditorData(%s)", "Width");
    // Found in the program's dynamic symbols by its C++ name, as a loaded library would.
    void* symbol = ::dlsym(RTLD_DEFAULT, "_Z27GetLazyTraceStructInstance_v");
    // In the mangled name, 27 is the length of the function name and v stands for no parameters.
    // Renaming the function, giving it a parameter or no longer exporting it makes the lookup
    // return null.
    ASSERT_NE(symbol, nullptr) << ::dlerror();
    // The call through the symbol must reach the same object, not a second instance.
    EXPECT_EQ(&reinterpret_cast<Trace& (*)()>(symbol)(), &trace);
}

// Records the URLs handed to the desktop instead of starting a browser.
class RecordingOpener {
public:
    // With accept false the URL is still recorded, but the caller is told that the desktop refused
    // it.
    explicit RecordingOpener(bool accept = true) {
        m_previous = setUrlOpener([this, accept](const QUrl& url) {
            m_urls.push_back(url);
            return accept;
        });
    }
    // The installed opener captures this, so it must not outlive the object. Nested openers are
    // destroyed in reverse order, which lets each one restore the opener it replaced.
    ~RecordingOpener() { setUrlOpener(m_previous); }
    const std::vector<QUrl>& urls() const { return m_urls; }

private:
    std::vector<QUrl> m_urls;
    UrlOpener m_previous;
};

TEST(DocumentationTest, DocPaths) {
    const QFileInfo program(QCoreApplication::applicationFilePath());
    // ".html" is appended to the whole file name, so a program "viewer" in /opt/app gives
    // /opt/app/viewer.html.
    EXPECT_EQ(docPath(0), program.absolutePath() + "/" + program.fileName() + ".html");
    EXPECT_TRUE(hasDocPath(0));
    EXPECT_FALSE(hasDocPath(5));
    EXPECT_TRUE(docPath(7).isEmpty());
    EXPECT_FALSE(hasDocPath(7));
    EXPECT_FALSE(hasDocPath(-1));
    RecordingOpener opener;
    // Refusal has to happen before the opener is called; the empty list at the end proves that.
    EXPECT_FALSE(openDocPath(7));
    EXPECT_FALSE(openDocPath(5)) << "an empty path is no document";
    EXPECT_TRUE(opener.urls().empty());
}

TEST(DocumentationTest, ShippedHelpHasTheSectionsTheCommandsOpen) {
    QFile help(VIEWER_HELP_FILE);
    ASSERT_TRUE(help.open(QIODevice::ReadOnly)) << VIEWER_HELP_FILE;
    const QByteArray html = help.readAll();
    // The search is for the literal attribute text, so changing the quotes or spacing in the help
    // file fails the test even if the anchor still works.
    for (const char* anchor : {"id=\"index\"", "id=\"messages\"", "id=\"saving\""})
        EXPECT_TRUE(html.contains(anchor)) << anchor;
}

TEST(DocumentationTest, HelpCommandsOpenTheHelpFile) {
    // The file has to exist on disk, since openHelpFile refuses a missing one, as checked at the
    // end of the test.
    const QString help = viewertest::testFolder() + "/depthscope.html";
    {
        QFile f(help);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("<html></html>");
    }
    const QUrl file = QUrl::fromLocalFile(help);
    // Copies the file URL and sets the fragment on the copy, so the expected values do not affect
    // each other.
    auto at = [&](const char* fragment) {
        QUrl u = file;
        u.setFragment(fragment);
        return u;
    };
    // For a topic, the page name is ignored and only the part after '#' is kept:
    // "/depthscope.htm#saving" opens depthscope.html#saving. The index command uses the whole
    // topic as fragment, or "index" if it is empty. Search opens the plain file, and a location is
    // opened as its own URL. Other command numbers are refused.
    const struct {
        int command;
        QString topic;
        QUrl expected;  // empty: refused, nothing opened
    } kCases[] = {
        {hcDisplayTopic, "/depthscope.htm", file},
        {hcDisplayTopic, "/depthscope.htm#saving", at("saving")},
        {hcDisplayIndex, "", at("index")},
        {hcDisplayIndex, "features", at("features")},
        {hcDisplaySearch, "anything", file},
        {hcDisplayLocation, "https://example.org/help", QUrl("https://example.org/help")},
        {hcDisplayLocation, "", QUrl()},
        {0, "x", QUrl()},
        {5, "x", QUrl()},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.command << " " << c.topic.toStdString());
        RecordingOpener opener;
        EXPECT_EQ(openHelpFile(c.command, nullptr, help, c.topic), !c.expected.isEmpty());
        if (c.expected.isEmpty()) {
            EXPECT_TRUE(opener.urls().empty());
        } else {
            ASSERT_EQ(opener.urls().size(), 1u);
            EXPECT_EQ(opener.urls()[0], c.expected);
        }
    }
    RecordingOpener opener;
    EXPECT_FALSE(openHelpFile(hcDisplayTopic, nullptr, QString(), "/depthscope.htm"));
    EXPECT_FALSE(openHelpFile(hcDisplayTopic, nullptr, help + ".missing", "/depthscope.htm"));
    EXPECT_TRUE(opener.urls().empty());
    // This opener is created while the one above is still installed, and is removed first at the
    // end of the test.
    RecordingOpener refusing(false);
    EXPECT_FALSE(openHelpFile(hcDisplayTopic, nullptr, help, "/depthscope.htm"));
}

TEST(DocumentationTest, OpenDocument) {
    // The upper-case suffix checks that HTML files are recognised regardless of case; the box at
    // the end appears for this file.
    const QString html = viewertest::testFolder() + "/guide.HTML";
    const QString pdf = viewertest::testFolder() + "/manual.pdf";
    for (const QString& name : {html, pdf}) {
        QFile f(name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    {
        RecordingOpener opener;
        EXPECT_TRUE(openDocument(pdf));
        EXPECT_TRUE(openDocument(html));
        EXPECT_FALSE(openDocument(viewertest::testFolder() + "/missing.html"));
        ASSERT_EQ(opener.urls().size(), 2u);
        EXPECT_EQ(opener.urls()[0], QUrl::fromLocalFile(pdf));
    }
    RecordingOpener refusing(false);
    // A refused PDF simply fails. No box may appear here, because the timer that would close it is
    // not running yet.
    EXPECT_FALSE(openDocument(pdf));
    // An HTML file the desktop cannot open is offered in a box, and counts as opened.
    QString boxText;
    // The box blocks openDocument in its own event loop, so only a timer firing inside that loop
    // can read and close it. Ticks that find no message box do nothing.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            boxText = box->windowTitle() + "|" + box->text();
            box->accept();
        }
    });
    closer.start(10);
    EXPECT_TRUE(openDocument(html));
    EXPECT_EQ(boxText, "lumen|Please open this file in a webbrowser:\n\n" + html);
}

TEST(DocumentationTest, SupportMail) {
    RecordingOpener opener;
    EXPECT_TRUE(openSupportRequestMail());
    ASSERT_EQ(opener.urls().size(), 1u);
    const QUrl url = opener.urls()[0];
    EXPECT_EQ(url.scheme(), "mailto");
    const QString body = QUrlQuery(url).queryItemValue("body", QUrl::FullyDecoded);
    EXPECT_TRUE(body.contains("Operating system: " + operatingSystemDescription()));
    EXPECT_TRUE(body.contains("Camera SDK: 5.0.11.4711-"));
    // A remaining "$(" would mean that a placeholder in the mail template was not replaced.
    EXPECT_FALSE(body.contains("$("));
    EXPECT_FALSE(QUrlQuery(url).queryItemValue("subject").isEmpty());
    EXPECT_TRUE(operatingSystemDescription().endsWith("-Bit"));
    EXPECT_TRUE(
        QRegularExpression("^\\d+\\.\\d+\\.\\d+$").match(operatingSystemVersion()).hasMatch());
}

TEST(DeviceTextTest, CameraNamesAndProperties) {
    Lumen::CDeviceInfo info;
    EXPECT_EQ(cameraDisplayName(&info, 0), "???");
    info.SetFullName("full");
    EXPECT_EQ(cameraDisplayName(&info, 0), "full");
    info.SetModelName("TOF \xC2\xB5");
    EXPECT_EQ(cameraDisplayName(&info, 0), QString::fromUtf8("TOF \xC2\xB5"));
    info.SetFriendlyName("left");
    EXPECT_EQ(cameraDisplayName(&info, kDisplayNameQuoted), "\"left\"");
    EXPECT_EQ(cameraDisplayName(nullptr, 0), "");
    EXPECT_EQ(devicePropertyText(&info, "ModelName"), QString::fromUtf8("TOF \xC2\xB5"));
    EXPECT_EQ(devicePropertyText(&info, "SerialNumber"), "");
    EXPECT_EQ(devicePropertyText(nullptr, "ModelName"), "");
    EXPECT_EQ(devicePropertyText(&info, nullptr), "");
    EXPECT_FALSE(isGigEDevice(&info));
    info.SetDeviceClass(Lumen::kGigEDeviceClass);
    EXPECT_TRUE(isGigEDevice(&info));
    EXPECT_FALSE(isGigEDevice(nullptr));
}

TEST(DeviceTextTest, TextHelpers) {
    // Existing separators are dropped and exactly 12 digits are required, so 11 or 13 give an
    // empty text. The case of the letters is kept.
    const struct {
        const char* in;
        const char* out;
    } kMacs[] = {{"003053AB1c2d", "00-30-53-AB-1c-2d"},
                 {"00:30:53:ab:1c:2d", "00-30-53-ab-1c-2d"},
                 {"003053ab1c2", ""},
                 {"003053ab1c2d0", ""},
                 {"", ""}};
    for (const auto& m : kMacs)
        EXPECT_EQ(macAddressText(m.in), m.out) << m.in;
    EXPECT_EQ(macAddressText("003053ab1c2d", ":"), "00:30:53:ab:1c:2d");

    // The value is a set of bits: 1 is static, 2 is DHCP and 4 is Auto IP. So 6 gives "DHCP, Auto
    // IP" and 3 gives "Static IP, DHCP".
    EXPECT_EQ(ipConfigurationText(7u, false), "Static IP, DHCP, Auto IP");
    EXPECT_EQ(ipConfigurationText(6u, false), "DHCP, Auto IP");
    EXPECT_EQ(ipConfigurationText(3u, false), "Static IP, DHCP");
    // With the second argument true, Auto IP is left out although its bit is set.
    EXPECT_EQ(ipConfigurationText(6u, true), "DHCP");
    EXPECT_EQ(ipConfigurationText(0u, false), "");
    // The text form is parsed as a number first: "5" is 4 + 1. A null pointer or text that is no
    // number gives an empty result.
    EXPECT_EQ(ipConfigurationText("5", false), "Static IP, Auto IP");
    EXPECT_EQ(ipConfigurationText(static_cast<const char*>(nullptr), false), "");
    EXPECT_EQ(ipConfigurationText("x", false), "");

    const struct {
        const char* text;
        int n;
        const char* separator;
        // Tells an empty section from a missing one: section 1 of "a,,c" exists and is empty,
        // while section 3 of "a, b, c" does not exist.
        bool ok;
        const char* result;
    } kSections[] = {
        {"a, b, c", 0, ", ", true, "a"}, {"a, b, c", 2, ", ", true, "c"},
        {"a, b, c", 3, ", ", false, ""}, {"a,,c", 1, ",", true, ""},
        {"", 0, ",", false, ""},         {"abc", 0, "", false, ""},
        {"aXbxc", 1, "x", true, "c"},  // case-sensitive
    };
    for (const auto& s : kSections) {
        // Starts with a leftover value so that the failing rows prove that the result is cleared.
        QString result = "old";
        EXPECT_EQ(textSection(result, s.text, s.n, s.separator), s.ok) << s.text << " " << s.n;
        EXPECT_EQ(result, s.result) << s.text << " " << s.n;
    }
}

}  // namespace
