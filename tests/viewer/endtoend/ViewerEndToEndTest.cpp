// The viewer from end to end with the simulated camera in the rig and the real producer: the
// application as depthscope's main builds it starts in the rig's host namespace, finds and
// opens the camera, shows the scene in its default windows, picks a point, saves a data set
// with the save dialog's defaults and a feature file, loads the feature file back, and closes
// with the camera shut down before the producer goes. Then the depthscope program itself
// starts with the same settings folder, connects, is closed as a window manager closes it, and
// writes back the layout it restored.
//
// The first part runs in this process because the pick, the non-modal save dialog and the
// files' contents are reached through the application's objects; the restart runs the program,
// so that its own start-up, shut-down and settings are what is checked.
//
// A second journey pulls the camera's cable: the viewer closes the camera and says so, an Open
// meanwhile says the camera was not found, and the camera opens again once the cable is back;
// a third pulls it while the viewer idles. A fourth opens a camera that does not answer and one
// that another application controls: each says so, with the real producer's reason once.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QProcess>
#include <QPushButton>
#include <QSet>
#include <QSettings>
#include <QStyleFactory>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CamsimRig.h"
#include "GevCamera.h"
#include "NetnsRig.h"
#include "MessageLogRows.h"
#include "QtTestSupport.h"
#include "TiffFile.h"
#include "X11Windows.h"
#include "app/ApplicationInfo.h"
#include "app/ApplicationStartup.h"
#include "app/CameraController.h"
#include "app/DataSerializer.h"
#include "app/FeatureSerializer.h"
#include "app/MainWindow.h"
#include "app/SaveDialog.h"
#include "camsim_scene.h"
#include "consumer/LibrarySearch.h"
#include "datalayer/Camera.h"
#include "datalayer/DataLayer.h"
#include "datalayer/DeviceLister.h"
#include "logging/LogWindow.h"
#include "views/IntensityImageView.h"
#include "views/OSGWidget.h"
#include "views/OpenGLImageViewer.h"
#include "views/PickedPointInfoDock.h"
#include "views/PointCloudView.h"
#include "views/PointPickingController.h"
#include "views/RangeMapView.h"

namespace {

// Generous bounds for a loaded two-core machine (and the sanitizer build); never a speed goal.
constexpr int kWaitMs = 120000;

using viewertest::processEventsUntil;

// Every message the error queue would show the user as a box.
class ErrorRecorder {
public:
    ErrorRecorder() {
        m_connection = QObject::connect(
            AsyncErrorQueue::instance(), &AsyncErrorQueue::displayError,
            [this](AsyncErrorQueue::ErrorSeverity, const QString& message, const QString& details,
                   const QString& source, const QString& context, QWidget*) {
                m_messages
                    << QStringLiteral("%1 %2: %3 (%4)").arg(source, context, message, details);
            });
    }
    ~ErrorRecorder() { QObject::disconnect(m_connection); }
    [[nodiscard]] QString text() const { return m_messages.join(QLatin1Char('\n')); }
    [[nodiscard]] bool empty() const { return m_messages.isEmpty(); }

private:
    QMetaObject::Connection m_connection;
    QStringList m_messages;
};

template <class View>
View* findView(const MainWindow& window) {
    for (QMdiSubWindow* sub : window.mdiArea()->subWindowList(QMdiArea::CreationOrder))
        if (auto* view = dynamic_cast<View*>(sub->widget())) return view;
    return nullptr;
}

using viewertest::loggedMessages;

// Mean grey of the 5 x 5 patch around (x, y).
double patchMean(const QImage& image, int x, int y) {
    double sum = 0;
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx)
            sum += qGray(image.pixel(x + dx, y + dy));
    return sum / 25.0;
}

int distinctColours(const QImage& image) {
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 4)
        for (int x = 0; x < image.width(); x += 4)
            colours.insert(image.pixel(x, y));
    return colours.size();
}

void click(QWidget* widget, QPoint pos) {
    QMouseEvent press(QEvent::MouseButtonPress, pos, widget->mapToGlobal(pos), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, pos, widget->mapToGlobal(pos), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
}

// The scene's z in millimetres at pixel (u, v), 0 without a measurement.
double sceneZ(unsigned u, unsigned v) {
    camsim_scene scene;
    camsim_scene_default(&scene);
    return camsim_range_at(&scene, u, v) * CAMSIM_RANGE_FULL_SCALE_MM / 65535.0;
}

// The range of intensity values camsim sends at pixel (u, v) of any frame.
std::pair<unsigned, unsigned> sceneIntensityRange(unsigned u, unsigned v) {
    camsim_scene scene;
    camsim_scene_default(&scene);
    const unsigned r = camsim_range_at(&scene, u, v);
    const unsigned base = r == 0 ? 0 : 0x4000 - (r >> 3);
    return {base, base + 0x3FF};
}

// Pixels of the scene with a measurement.
std::size_t measuredPixels() {
    camsim_scene scene;
    camsim_scene_default(&scene);
    std::size_t n = 0;
    for (unsigned v = 0; v < scene.height; ++v)
        for (unsigned u = 0; u < scene.width; ++u)
            n += camsim_range_at(&scene, u, v) != 0;
    return n;
}

// A binary little-endian PLY file of an organized cloud as the point-cloud library writes it:
// the measured points as vertices (x, y, z and colour), then a range grid that gives each
// pixel its vertex, or none.
struct Ply {
    bool ok = false;
    std::string error;
    std::size_t vertices = 0;
    std::vector<float> xyz;            // 3 per vertex
    std::vector<std::int32_t> vertex;  // per pixel, -1 for none
};

Ply readPly(const QString& fileName) {
    Ply ply;
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) return ply.error = "cannot open", ply;
    const QByteArray data = file.readAll();
    const QByteArray endHeader("end_header\n");
    const int end = data.indexOf(endHeader);
    if (!data.startsWith("ply\n") || end < 0) return ply.error = "no PLY header", ply;
    const QList<QByteArray> lines = data.left(end).split('\n');
    if (!lines.contains("format binary_little_endian 1.0")) return ply.error = "not binary", ply;
    // The vertex properties in order give the stride and the offsets of x, y, z.
    QByteArray element;
    std::size_t stride = 0;
    std::size_t pixels = 0;
    int offset[3] = {-1, -1, -1};
    for (const QByteArray& line : lines) {
        const QList<QByteArray> words = line.split(' ');
        if (words.value(0) == "element") {
            element = words.value(1);
            const std::size_t count = words.value(2).toULongLong();
            if (element == "vertex") ply.vertices = count;
            if (element == "range_grid") pixels = count;
            if (element == "face" && count != 0) return ply.error = "faces", ply;
        } else if (element == "vertex" && words.value(0) == "property" && words.size() == 3) {
            const std::size_t size = words[1] == "float" ? 4 : words[1] == "uchar" ? 1 : 0;
            if (size == 0) return ply.error = "vertex property " + line.toStdString(), ply;
            for (int k = 0; k < 3; ++k)
                if (words[2] == QByteArray(1, "xyz"[k])) offset[k] = static_cast<int>(stride);
            stride += size;
        } else if (element == "range_grid" && words.value(0) == "property" &&
                   line != "property list uchar int vertex_indices") {
            return ply.error = "range grid property " + line.toStdString(), ply;
        }
    }
    if (offset[0] < 0 || offset[1] < 0 || offset[2] < 0) return ply.error = "no x, y, z", ply;
    const char* p = data.constData() + end + endHeader.size();
    const char* const last = data.constData() + data.size();
    if (static_cast<std::size_t>(last - p) < ply.vertices * stride)
        return ply.error = "vertices cut short", ply;
    ply.xyz.resize(ply.vertices * 3);
    for (std::size_t i = 0; i < ply.vertices; ++i, p += stride)
        for (int k = 0; k < 3; ++k)
            std::memcpy(&ply.xyz[3 * i + k], p + offset[k], 4);
    ply.vertex.assign(pixels, -1);
    for (std::size_t i = 0; i < pixels; ++i) {
        if (p >= last) return ply.error = "range grid cut short", ply;
        const auto n = static_cast<unsigned char>(*p++);
        if (n > 1 || last - p < 4 * n) return ply.error = "range grid entry", ply;
        if (n == 1) {
            std::memcpy(&ply.vertex[i], p, 4);
            p += 4;
            if (ply.vertex[i] < 0 || static_cast<std::size_t>(ply.vertex[i]) >= ply.vertices)
                return ply.error = "vertex index out of range", ply;
        }
    }
    if (p != last) return ply.error = "bytes after the range grid", ply;
    ply.ok = true;
    return ply;
}

// What a run leaves in the settings that makes up its layout.
struct Layout {
    QStringList windows;  // type and geometry of every sub-window in creation order
    QStringList docks;    // visibility of every dock
    QByteArray geometry;
    friend bool operator==(const Layout&, const Layout&) = default;
};

Layout storedLayout() {
    QSettings settings;
    settings.sync();
    Layout layout;
    const int n = settings.beginReadArray(QStringLiteral("Windows"));
    for (int i = 0; i < n; ++i) {
        settings.setArrayIndex(i);
        const QRect r = settings.value(QStringLiteral("geometry")).toRect();
        layout.windows << QStringLiteral("%1 %2,%3 %4x%5 %6")
                              .arg(settings.value(QStringLiteral("windowType")).toString())
                              .arg(r.x())
                              .arg(r.y())
                              .arg(r.width())
                              .arg(r.height())
                              .arg(settings.value(QStringLiteral("visible")).toBool());
    }
    settings.endArray();
    const int docks = settings.beginReadArray(QStringLiteral("MainWindow/docks"));
    for (int i = 0; i < docks; ++i) {
        settings.setArrayIndex(i);
        layout.docks << settings.value(QStringLiteral("visible")).toString();
    }
    settings.endArray();
    layout.geometry = settings.value(QStringLiteral("MainWindow/geometry")).toByteArray();
    return layout;
}

std::ostream& operator<<(std::ostream& os, const Layout& layout) {
    return os << "windows [" << layout.windows.join(QStringLiteral("; ")).toStdString()
              << "] docks [" << layout.docks.join(QLatin1Char(' ')).toStdString() << "] geometry "
              << layout.geometry.toHex().toStdString();
}

class ViewerEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        RG_REQUIRE_NETNS();
        // The program's own settings identity: the restarted program reads this run's file.
        QCoreApplication::setOrganizationName(ApplicationInfo::organizationName);
        QCoreApplication::setOrganizationDomain(ApplicationInfo::organizationDomain);
        QCoreApplication::setApplicationName(ApplicationInfo::applicationName);
        m_rig = std::make_unique<grabbertest::CamsimRig>("rg22e", "10.122.1.0/24", 1);
        ASSERT_TRUE(m_rig->Ok()) << "netns rig could not be created";
        m_camera =
            std::make_unique<gevtest::GevCamera>(m_rig->Camera(0), std::vector<std::string>{});
        m_inHost = std::make_unique<rgtest::NetnsEnter>(m_rig->Host());
        ASSERT_TRUE(m_inHost->Ok());
        // This build's producer, for the application here and the program it starts, whatever
        // the caller's environment names.
        ::setenv(GenTLConsumerHelper::kVireoBinVariable,
                 QFileInfo(QStringLiteral(RG_CTI)).absolutePath().toLocal8Bit().constData(), 1);
        ::unsetenv(GenTLConsumerHelper::kGenTLPathVariable);
        ::unsetenv("NORVEX_VIREO_BIN");
    }
    void TearDown() override {
        // After a failed step: the camera and the producer go before the rig does.
        CameraController::instance().shutDown();
        m_window.reset();
        m_errors.reset();
        if (m_producerLoaded) DataLayer::cleanUp();
        m_inHost.reset();
        m_camera.reset();
        m_rig.reset();
    }

    std::unique_ptr<grabbertest::CamsimRig> m_rig;
    std::unique_ptr<gevtest::GevCamera> m_camera;
    std::unique_ptr<rgtest::NetnsEnter> m_inHost;
    bool m_producerLoaded = false;
    std::unique_ptr<ErrorRecorder> m_errors;
    std::unique_ptr<MainWindow> m_window;

    // Start-up as depthscope's main does it, once the camera answers on the network (the
    // selector lists the cameras once at start, as a user who starts the viewer after the
    // camera would see them); returns when the camera grabs.
    void startViewer() {
        ASSERT_TRUE(DataLayer::init());
        m_producerLoaded = true;
        ASSERT_TRUE(initApplicationResources());
        ASSERT_TRUE(processEventsUntil(
            [] {
                std::list<DeviceLister::DeviceDescriptor> devices;
                DeviceLister().EnumerateDevices(devices);
                return !devices.empty();
            },
            kWaitMs))
            << "camsim does not answer discovery";
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("fusion")));
        QApplication::setPalette(viewerPalette());
        m_errors = std::make_unique<ErrorRecorder>();
        m_window = std::make_unique<MainWindow>();
        // The window turns errors into modal boxes; the recorder takes them instead.
        QObject::disconnect(AsyncErrorQueue::instance(), nullptr, m_window.get(), nullptr);
        m_window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get(), kWaitMs));
        ASSERT_TRUE(
            processEventsUntil([] { return CameraController::instance().isGrabbing(); }, kWaitMs))
            << m_errors->text().toStdString();
    }

    // The window is closed as the user closes it; then main's shut-down.
    void closeViewer() {
        m_window->close();
        EXPECT_EQ(CameraController::instance().camera(), nullptr)
            << "the camera is shut down with the window";
        CameraController::instance().shutDown();
        m_window.reset();
        cleanupApplication();
        DataLayer::cleanUp();
        m_producerLoaded = false;
        EXPECT_TRUE(m_errors->empty()) << m_errors->text().toStdString();
        m_errors.reset();
    }
};

TEST_F(ViewerEndToEnd, ShowsPicksSavesClosesAndRestartsWithItsLayout) {
    const QString dataFolder = viewertest::testFolder() + QStringLiteral("/data");
    ASSERT_TRUE(QDir().mkpath(dataFolder));
    Layout saved;
    {
        // 1. It starts, opens the camera it finds and grabs.
        ASSERT_NO_FATAL_FAILURE(startViewer());
        MainWindow* window = m_window.get();
        ErrorRecorder& errors = *m_errors;
        CameraController& controller = CameraController::instance();
        EXPECT_EQ(window->deviceSelector()->comboBox()->count(), 1);
        Camera* camera = controller.camera();
        ASSERT_NE(camera, nullptr);
        EXPECT_EQ(camera->getModelName(), "vireo-3d-640");
        EXPECT_EQ(camera->getSerialNumber(), "CS000001");

        // 2. The default windows show the scene: the sphere in front of the plane.
        auto* cloud = findView<PointCloudView>(*window);
        auto* range = findView<RangeMapView>(*window);
        auto* intensity = findView<IntensityImageView>(*window);
        ASSERT_TRUE(cloud && range && intensity);
        ASSERT_TRUE(processEventsUntil(
            [&] {
                const DepthDataSetPtr shown = cloud->osgWidget()->currentDepthData();
                return shown && shown->width() == 640 && shown->height() == 480 &&
                       range->imageViewer()->drawnImage().size() == QSize(640, 480) &&
                       intensity->imageViewer()->drawnImage().size() == QSize(640, 480);
            },
            kWaitMs))
            << "the views show no frame";
        viewertest::drainEvents();
        {
            const QImage shown = cloud->osgWidget()->grabFramebuffer();
            ASSERT_FALSE(shown.isNull());
            EXPECT_NE(shown.pixelColor(shown.width() / 2, shown.height() / 2), QColor(Qt::black))
                << "the cloud fills the middle of the view";
            EXPECT_GT(distinctColours(shown), 8) << "the distance colours of sphere and plane";
        }
        // Image pixel (320, 240) lies on the sphere, (560, 400) on the plane behind it.
        for (ImageView2D* view :
             {static_cast<ImageView2D*>(range), static_cast<ImageView2D*>(intensity)}) {
            SCOPED_TRACE(view->windowTitle().toStdString());
            const QImage drawn = view->imageViewer()->drawnImage();
            EXPECT_NE(drawn.pixel(320, 240), drawn.pixel(560, 400));
            const QImage shown = view->imageViewer()->grabFramebuffer();
            ASSERT_FALSE(shown.isNull());
            EXPECT_NE(shown.pixelColor(shown.width() / 2, shown.height() / 2), QColor(Qt::black));
            EXPECT_GT(distinctColours(shown), 8);
        }
        EXPECT_GT(patchMean(intensity->imageViewer()->drawnImage(), 320, 240),
                  patchMean(intensity->imageViewer()->drawnImage(), 560, 400))
            << "nearer is brighter";

        // 3. A click into the middle of the point cloud picks a point of the scene.
        PointPickingController* picking = window->pointPickingController();
        OSGWidget* cloudWidget = cloud->osgWidget();
        click(cloudWidget, QPoint(cloudWidget->width() / 2, cloudWidget->height() / 2));
        ASSERT_TRUE(processEventsUntil([&] { return !picking->pickedPointInfo().isNull(); }))
            << "nothing picked";
        const PickedPointInfo picked = *picking->pickedPointInfo();
        const int u = picked.column();
        const int v = picked.row();
        ASSERT_TRUE(u >= 0 && u < 640 && v >= 0 && v < 480) << u << "," << v;
        const double z = sceneZ(u, v);
        ASSERT_GT(z, 0.0) << "a pixel with a measurement is picked";
        EXPECT_NEAR(picked.point().z, z, 1.0) << "pixel " << u << "," << v;
        // x from the lens, within a pixel's width.
        EXPECT_NEAR(picked.point().x, (u - 320.0) * z / 610.0, z / 610.0 + 1.0);
        const auto [low, high] = sceneIntensityRange(u, v);
        EXPECT_GE(picked.intensity(), low);
        EXPECT_LE(picked.intensity(), high);
        auto* pixelDock = window->findChild<PickedPointInfoDock*>();
        ASSERT_NE(pixelDock, nullptr);
        EXPECT_EQ(pixelDock->value(PickedPointInfoDock::Z),
                  PickedPointInfoDock::millimetres(picked.point().z));
        EXPECT_EQ(pixelDock->value(PickedPointInfoDock::HorizontalPosition),
                  QStringLiteral("%1 px").arg(u));

        // 4. The save dialog with its defaults, into a folder of the test's.
        QAction* saveAction = DataSerializer::instance().saveAction();
        ASSERT_TRUE(processEventsUntil([&] { return saveAction->isEnabled(); }));
        saveAction->trigger();
        SaveDialog* dialog = DataSerializer::instance().saveDialog();
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog, kWaitMs));
        QStringList checked;
        for (QCheckBox* box : dialog->findChildren<QCheckBox*>())
            if (box->isChecked() && box->objectName().startsWith(QLatin1String("checkBoxSave")))
                checked << box->objectName();
        checked.sort();
        EXPECT_EQ(checked,
                  (QStringList{"checkBoxSaveDeviceSettings", "checkBoxSaveIntensity",
                               "checkBoxSavePointCloudIntensity", "checkBoxSaveRangeMapGray"}));
        dialog->findChild<QLineEdit*>(QStringLiteral("lineEditFolder"))->setText(dataFolder);
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("pushButtonSave")),
                          Qt::LeftButton);
        dialog->close();
        const QString stem = dataFolder + QStringLiteral("/vireo-3d-640-CS000001-0000-");
        for (const char* name :
             {"points_intensity.ply", "range_gray.tiff", "intensity.tiff", "device_settings.lfs"}) {
            const QFileInfo file(stem + QLatin1String(name));
            EXPECT_TRUE(file.isFile() && file.size() > 0) << name;
        }
        EXPECT_EQ(QDir(dataFolder).entryList(QDir::Files).size(), 4)
            << QDir(dataFolder).entryList(QDir::Files).join(QLatin1Char(' ')).toStdString();
        {
            const Ply ply = readPly(stem + QStringLiteral("points_intensity.ply"));
            ASSERT_TRUE(ply.ok) << ply.error;
            ASSERT_EQ(ply.vertex.size(), 640u * 480u) << "organized: one entry per pixel";
            EXPECT_EQ(ply.vertices, measuredPixels()) << "one vertex per measured pixel";
            // Every frame of the scene has the same geometry; z is stored inverted.
            const std::int32_t k = ply.vertex[static_cast<std::size_t>(v) * 640 + u];
            ASSERT_GE(k, 0);
            EXPECT_NEAR(ply.xyz[3 * k], picked.point().x, 0.01);
            EXPECT_NEAR(ply.xyz[3 * k + 2], -picked.point().z, 0.01);
            EXPECT_EQ(ply.vertex[240 * 640 + 2], -1) << "a dead column";
        }
        for (const char* name : {"range_gray.tiff", "intensity.tiff"}) {
            SCOPED_TRACE(name);
            int bits = 0, samples = 0, width = 0, height = 0;
            const std::vector<unsigned> pixels = viewertest::readTiff(
                (stem + QLatin1String(name)).toStdString(), bits, samples, width, height);
            EXPECT_EQ(width, 640);
            EXPECT_EQ(height, 480);
            EXPECT_EQ(bits, 16);
            EXPECT_EQ(samples, 1);
            ASSERT_EQ(pixels.size(), 640u * 480u);
            EXPECT_NE(pixels[static_cast<std::size_t>(v) * 640 + u], 0u);
            if (std::strcmp(name, "range_gray.tiff") == 0) {
                EXPECT_EQ(pixels[240 * 640 + 2], 0u) << "no measurement in a dead column";
                EXPECT_LT(pixels[240 * 640 + 320], pixels[400 * 640 + 560])
                    << "the sphere is nearer than the plane";
            }
        }

        // ... and a feature file, named as the feature dialog proposes, loaded back.
        const QString featureFile = dataFolder + QLatin1Char('/') +
                                    FeatureSerializer::proposedFileName(
                                        QStringLiteral("vireo-3d-640"), QStringLiteral("CS000001"));
        FeatureSerializer::instance().saveFeatures(featureFile);
        EXPECT_GT(QFileInfo(featureFile).size(), 0);
        FeatureSerializer::instance().loadFeatures(featureFile);
        EXPECT_TRUE(controller.isGrabbing()) << "grabbing resumes after the load";
        viewertest::drainEvents();
        EXPECT_TRUE(errors.empty()) << errors.text().toStdString();

        // A layout of the user's own: one more window, a dock hidden, the window moved.
        window->createSubWindow(wtRangeMapGray);
        pixelDock->hide();
        window->setGeometry(60, 50, 1100, 820);
        viewertest::drainEvents();

        // 5. Closing shuts the camera down; then the producer goes, as in main.
        ASSERT_NO_FATAL_FAILURE(closeViewer());
        saved = storedLayout();
        EXPECT_EQ(saved.windows.size(), 4) << saved;
        EXPECT_TRUE(saved.docks.contains(QStringLiteral("false"))) << saved;
    }

    // 6. depthscope itself, with the same settings, connects and restores that layout: what it
    // writes back when closed is what it read.
    QProcess program;
    program.setProcessChannelMode(QProcess::MergedChannels);
    // Settings, log file and caches in the test's folder, as in this process.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), viewertest::testFolder());
    environment.insert(QStringLiteral("XDG_CACHE_HOME"),
                       viewertest::testFolder() + QStringLiteral("/cache"));
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral("ip"),
                  {QStringLiteral("netns"), QStringLiteral("exec"),
                   QString::fromStdString(m_rig->Host()), QStringLiteral(DEPTHSCOPE_PATH)});
    ASSERT_TRUE(program.waitForStarted(kWaitMs));
    const pid_t pid = static_cast<pid_t>(program.processId());
    QByteArray output;
    const auto outputHas = [&](const char* text) {
        output += program.readAll();
        return output.contains(text);
    };
    const bool shown = processEventsUntil(
        [&] {
            return program.state() != QProcess::Running ||
                   (outputHas("Started continuous image acquisition.") &&
                    endtoendtest::showsWindow(pid, "depthscope"));
        },
        kWaitMs);
    ASSERT_TRUE(shown && program.state() == QProcess::Running)
        << "depthscope does not show the camera:\n"
        << output.toStdString();
    EXPECT_TRUE(outputHas("Camera opened."));
    ASSERT_TRUE(endtoendtest::requestClose(pid, "depthscope"));
    const bool ended =
        processEventsUntil([&] { return program.state() == QProcess::NotRunning; }, kWaitMs);
    if (!ended) program.kill();
    program.waitForFinished(kWaitMs);
    output += program.readAll();
    ASSERT_TRUE(ended) << "depthscope does not end when its window is closed:\n"
                       << output.toStdString();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(program.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("Camera closed.")) << output.toStdString();
    EXPECT_FALSE(output.contains(" Error: ") || output.contains(" Critical: "))
        << output.toStdString();
    EXPECT_EQ(storedLayout(), saved);
}

// A pulled cable: the viewer tells the user the camera has gone, closes it and offers to open
// it again; once the cable is back, opening it grabs again.
TEST_F(ViewerEndToEnd, APulledCameraIsClosedAndOpensAgainWhenBack) {
    ASSERT_NO_FATAL_FAILURE(startViewer());
    CameraController& controller = CameraController::instance();
    int disconnected = 0;
    QObject::connect(&controller, &CameraController::cameraDisconnected, m_window.get(),
                     [&] { ++disconnected; });
    auto* cloud = findView<PointCloudView>(*m_window);
    ASSERT_NE(cloud, nullptr);
    ASSERT_TRUE(processEventsUntil(
        [&] { return cloud->osgWidget()->currentDepthData() != nullptr; }, kWaitMs));

    m_camera->Command("pull");
    QAction* open = controller.openCameraAction();
    ASSERT_TRUE(processEventsUntil([&] { return disconnected > 0; }, kWaitMs))
        << "the viewer does not notice the pulled cable: "
        << loggedMessages(*m_window).join('|').toStdString();
    EXPECT_EQ(disconnected, 1);
    EXPECT_TRUE(open->isEnabled());
    EXPECT_FALSE(controller.closeCameraAction()->isEnabled());
    EXPECT_FALSE(controller.stopContinuousGrabAction()->isEnabled());
    EXPECT_TRUE(loggedMessages(*m_window).contains(QStringLiteral("Camera has been removed.")));
    // An Open while the cable is out says which camera, as the selector names it, was not found.
    const QString notFound = QStringLiteral("Camera \"%1\" was not found.")
                                 .arg(m_window->deviceSelector()->comboBox()->currentText());
    m_errors = std::make_unique<ErrorRecorder>();
    open->trigger();
    EXPECT_TRUE(processEventsUntil([&] { return m_errors->text().contains(notFound); }, kWaitMs))
        << m_errors->text().toStdString();
    EXPECT_TRUE(open->isEnabled());

    m_camera->Command("plug");
    const DepthDataSetPtr before = cloud->osgWidget()->currentDepthData();
    // The user opens it again once the camera answers.
    ASSERT_TRUE(processEventsUntil(
        [&] {
            if (open->isEnabled()) open->trigger();
            return controller.isGrabbing();
        },
        kWaitMs));
    ASSERT_TRUE(processEventsUntil([&] { return cloud->osgWidget()->currentDepthData() != before; },
                                   kWaitMs))
        << "no frame after the camera came back";
    // What the pull showed the user is not this case's concern.
    m_errors = std::make_unique<ErrorRecorder>();
    ASSERT_NO_FATAL_FAILURE(closeViewer());
}

// An Open that fails says in one sentence that the camera could not be opened, then the
// producer's reason once: a camera that never answers is not said to be controlled by another
// application, and one that another application controls says that.
TEST_F(ViewerEndToEnd, AFailedOpenSaysWhyOnce) {
    ASSERT_NO_FATAL_FAILURE(startViewer());
    CameraController& controller = CameraController::instance();
    QAction* open = controller.openCameraAction();
    const auto cameraListed = [](bool listed) {
        return processEventsUntil(
            [&] {
                std::list<DeviceLister::DeviceDescriptor> devices;
                DeviceLister().EnumerateDevices(devices);
                return devices.empty() != listed;
            },
            kWaitMs);
    };
    const auto openFails = [&](const char* reason) {
        m_errors = std::make_unique<ErrorRecorder>();
        open->trigger();
        const QString expected =
            QStringLiteral("Camera Camera::open: Failed to open the camera.\n%1 ()").arg(reason);
        EXPECT_TRUE(processEventsUntil([&] { return !m_errors->empty(); }, kWaitMs));
        viewertest::drainEvents();
        EXPECT_EQ(m_errors->text().toStdString(), expected.toStdString());
        EXPECT_FALSE(controller.isCameraOpen());
        EXPECT_TRUE(open->isEnabled());
    };
    controller.closeCamera();

    {
        SCOPED_TRACE("a camera that does not answer");
        // The open's privilege write goes unanswered at every attempt. camsim carries out its
        // commands in order: once the pull that follows is seen, the drops wait for the open.
        m_camera->Command("ack-drop-next 3");
        m_camera->Command("pull");
        ASSERT_TRUE(cameraListed(false));
        m_camera->Command("plug");
        ASSERT_TRUE(cameraListed(true));
        openFails(
            "No answer came from the camera (it did not refuse: every attempt went "
            "unanswered).");
    }
    {
        SCOPED_TRACE("a camera another application controls");
        QProcess other;
        other.setProcessChannelMode(QProcess::MergedChannels);
        other.start(QStringLiteral("ip"),
                    {QStringLiteral("netns"), QStringLiteral("exec"),
                     QString::fromStdString(m_rig->Host()), QStringLiteral(RG_GRABPROBE)});
        ASSERT_TRUE(other.waitForStarted(kWaitMs));
        QByteArray output;
        ASSERT_TRUE(processEventsUntil(
            [&] {
                output += other.readAll();
                return output.contains("End test by pressing CTRL-C") ||
                       other.state() != QProcess::Running;
            },
            kWaitMs));
        ASSERT_EQ(other.state(), QProcess::Running) << output.toStdString();
        openFails(
            "The camera refused: access is denied (another application controls the "
            "camera).");
        ::kill(static_cast<pid_t>(other.processId()), SIGINT);
        EXPECT_TRUE(other.waitForFinished(kWaitMs));
    }
    // The camera itself is sound: it opens once the other application has let it go.
    m_errors = std::make_unique<ErrorRecorder>();
    open->trigger();
    EXPECT_TRUE(controller.isGrabbing()) << m_errors->text().toStdString();
    ASSERT_NO_FATAL_FAILURE(closeViewer());
}

// A camera pulled while the viewer idles (its grab stopped): the producer's heartbeat notices
// the loss, and the viewer closes the camera, marks the views and says so without waiting for
// a Start to fail.
TEST_F(ViewerEndToEnd, AnIdleCameraPulledIsClosedAndShown) {
    ASSERT_NO_FATAL_FAILURE(startViewer());
    CameraController& controller = CameraController::instance();
    std::vector<ViewBase*> views;
    for (QMdiSubWindow* sub : m_window->mdiArea()->subWindowList())
        if (auto* view = qobject_cast<ViewBase*>(sub->widget())) views.push_back(view);
    ASSERT_FALSE(views.empty());
    ASSERT_TRUE(processEventsUntil(
        [&] {
            return std::all_of(views.begin(), views.end(),
                               [](ViewBase* v) { return v->hasShownFrame(); });
        },
        kWaitMs));
    controller.stopContinuousGrab();

    m_camera->Command("pull");
    QElapsedTimer sincePull;
    sincePull.start();
    ASSERT_TRUE(processEventsUntil([&] { return !controller.isCameraOpen(); }, kWaitMs))
        << "the viewer does not notice the idle camera's loss: "
        << loggedMessages(*m_window).join('|').toStdString();
    std::printf("the idle camera was closed %lld ms after its cable was pulled\n",
                static_cast<long long>(sincePull.elapsed()));
    viewertest::drainEvents();
    for (ViewBase* view : views)
        EXPECT_TRUE(view->isMarkedSourceClosed()) << view->windowTitle().toStdString();
    EXPECT_TRUE(processEventsUntil(
        [&] {
            return loggedMessages(*m_window).contains(QStringLiteral("Camera has been removed."));
        },
        kWaitMs));
    EXPECT_TRUE(controller.openCameraAction()->isEnabled());
    // What the pull showed the user is not this case's concern.
    m_errors = std::make_unique<ErrorRecorder>();
    ASSERT_NO_FATAL_FAILURE(closeViewer());
}

}  // namespace
