// The frame-dropping update with a fake view: one conversion in flight, frames that arrive
// meanwhile dropped, shut-down waiting for the conversion and drawing nothing, failures that
// do not stop the view, and views created and closed while a worker thread feeds them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <atomic>
#include <boost/make_shared.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "QtTestSupport.h"
#include "logging/LogWindow.h"
#include "views/ViewBase.h"

namespace {

DepthDataSetPtr frame(int width = 2) {
    return boost::make_shared<DepthDataSet>(width, 1, nullptr, nullptr, nullptr, 0.0f, 1.0f);
}

// A width of 13 makes the conversion throw.
constexpr int kThrowingWidth = 13;

class FakeView : public ViewBase {
public:
    ~FakeView() override { shutDown(); }

    void setPickedPointInfo(PickedPointInfo) override {}
    void enablePointPicking(bool) override {}
    void clearPickedPoint() override {}

    // While held, conversions wait in the pool thread until release().
    void hold() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_held = true;
    }
    void release() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_held = false;
        }
        m_cv.notify_all();
    }
    bool waitUntilConverting() {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::seconds(30), [&] { return m_converting; });
    }
    std::vector<DepthDataSetPtr> converted() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_converted;
    }
    std::vector<DepthDataSetPtr> drawn() const { return m_drawn; }

protected:
    void convertDepthData(DepthDataSetPtr data) override {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_converting = true;
        m_cv.notify_all();
        m_cv.wait(lock, [&] { return !m_held; });
        m_converting = false;
        if (data->width() == kThrowingWidth) throw std::runtime_error("no memory for colours");
        m_converted.push_back(data);
    }
    void doUpdate(DepthDataSetPtr data) override { m_drawn.push_back(data); }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_held = false;
    bool m_converting = false;
    std::vector<DepthDataSetPtr> m_converted;
    std::vector<DepthDataSetPtr> m_drawn;
};

// Stands in for the camera: emits its frames in whatever thread calls emitFrame.
class FakeSource : public QObject {
    Q_OBJECT
public:
    void emitFrame(DepthDataSetPtr d) { emit depthDataAvailable(std::move(d)); }
signals:
    void depthDataAvailable(DepthDataSetPtr data);
};

}  // namespace

TEST(ViewBase, AFrameArrivingDuringAConversionIsDropped) {
    FakeView view;
    const DepthDataSetPtr a = frame(), b = frame(), c = frame();
    view.hold();
    view.setDepthData(a);
    ASSERT_TRUE(view.waitUntilConverting());
    view.setDepthData(b);  // dropped: a is being converted
    view.release();
    ASSERT_TRUE(viewertest::processEventsUntil([&] { return view.drawn().size() == 1; }));
    view.setDepthData(c);  // accepted again once a was drawn
    ASSERT_TRUE(viewertest::processEventsUntil([&] { return view.drawn().size() == 2; }));
    EXPECT_EQ(view.drawn(), (std::vector<DepthDataSetPtr>{a, c}));
    EXPECT_EQ(view.converted(), (std::vector<DepthDataSetPtr>{a, c}));
}

TEST(ViewBase, AFrameConvertedButNotYetDrawnHoldsThePermit) {
    FakeView view;
    const DepthDataSetPtr a = frame(), b = frame();
    view.setDepthData(a);
    // Converted, its update event not delivered yet (no events processed): b is dropped.
    while (view.converted().empty())
        std::this_thread::yield();
    view.setDepthData(b);
    viewertest::drainEvents();
    EXPECT_EQ(view.drawn(), (std::vector<DepthDataSetPtr>{a}));
    EXPECT_EQ(view.converted(), (std::vector<DepthDataSetPtr>{a}));
}

TEST(ViewBase, ShuttingDownMidConversionWaitsAndDrawsNothing) {
    FakeView view;
    view.hold();
    view.setDepthData(frame());
    ASSERT_TRUE(view.waitUntilConverting());
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        view.release();
    });
    view.shutDown();
    releaser.join();
    EXPECT_EQ(view.converted().size(), 1u) << "shutDown returned before the conversion ended";
    viewertest::drainEvents();
    EXPECT_TRUE(view.drawn().empty());
    // Nothing is accepted afterwards.
    view.setDepthData(frame());
    viewertest::drainEvents();
    EXPECT_EQ(view.converted().size(), 1u);
    EXPECT_TRUE(view.drawn().empty());
}

// The camera that fed a view is closed: a view that shows a frame says across its top that the
// frame is the camera's last one, until a source is attached again; a view without a frame has
// nothing to mark.
TEST(ViewBase, TheLastFrameOfAClosedSourceIsMarked) {
    FakeView view;
    view.resize(300, 200);
    view.show();
    FakeSource source;
    view.attachSource(&source, &FakeSource::depthDataAvailable);
    view.markSourceClosed();
    EXPECT_FALSE(view.isMarkedSourceClosed()) << "no frame shown yet";
    source.emitFrame(frame());
    ASSERT_TRUE(viewertest::processEventsUntil([&] { return view.drawn().size() == 1; }));
    view.detachSource(&source);
    view.markSourceClosed();
    ASSERT_TRUE(view.isMarkedSourceClosed());
    auto* mark = view.findChild<QLabel*>(QStringLiteral("sourceClosedMark"));
    ASSERT_NE(mark, nullptr);
    EXPECT_EQ(mark->text(), QStringLiteral("Camera closed: the last image it sent."));
    EXPECT_EQ(mark->geometry().top(), 0);
    EXPECT_EQ(mark->width(), view.width());
    view.resize(500, 200);
    EXPECT_EQ(mark->width(), view.width()) << "the mark spans the view as it is resized";
    view.attachSource(&source, &FakeSource::depthDataAvailable);
    EXPECT_FALSE(view.isMarkedSourceClosed()) << "a source again";
}

TEST(ViewBase, ClosingShutsDown) {
    FakeView view;
    view.show();
    view.close();
    EXPECT_TRUE(view.isShutDown());
    view.setDepthData(frame());
    viewertest::drainEvents();
    EXPECT_TRUE(view.converted().empty());
}

TEST(ViewBase, AFailedConversionIsLoggedAndTheViewGoesOn) {
    LogWindow log(QStringLiteral("Messages"));
    viewertest::MessageCapture capture;
    FakeView view;
    view.setDepthData(frame(kThrowingWidth));
    ASSERT_TRUE(viewertest::processEventsUntil([&] {
        for (const auto& m : viewertest::MessageCapture::messages())
            if (m.text.contains(QStringLiteral("no memory for colours"))) return true;
        return false;
    }));
    const DepthDataSetPtr next = frame();
    ASSERT_TRUE(viewertest::processEventsUntil([&] {
        view.setDepthData(next);
        return !view.drawn().empty();
    }));
    EXPECT_EQ(view.drawn(), (std::vector<DepthDataSetPtr>{next}));
}

TEST(ViewBase, DetachedOrDeletedViewsAreNeverCalledAgain) {
    FakeSource source;
    auto* view = new FakeView;
    view->attachSource(&source, &FakeSource::depthDataAvailable);
    source.emitFrame(frame());
    ASSERT_TRUE(viewertest::processEventsUntil([&] { return view->drawn().size() == 1; }));
    view->detachSource(&source);
    source.emitFrame(frame());
    viewertest::drainEvents();
    EXPECT_EQ(view->drawn().size(), 1u);
    view->attachSource(&source, &FakeSource::depthDataAvailable);
    delete view;
    source.emitFrame(frame());  // must not reach the deleted view
    viewertest::drainEvents();
}

// 10,000 frames from a worker thread while the GUI thread keeps creating, feeding and closing
// views. Run under AddressSanitizer this finds a call into a closed or deleted view.
TEST(ViewBase, FramesFromAWorkerWhileViewsComeAndGo) {
    FakeSource source;
    std::atomic<int> sent{0};
    std::atomic<bool> done{false}, started{false};
    std::thread worker([&] {
        while (!started)
            std::this_thread::yield();
        for (int i = 0; i < 10000; ++i) {
            // Spread over the views' lifetimes rather than over before the first one exists.
            std::this_thread::sleep_for(std::chrono::microseconds(20));
            source.emitFrame(frame(1 + i % 4));
            sent = i + 1;
        }
        done = true;
    });
    int created = 0, drawnTotal = 0;
    std::vector<FakeView*> views;
    while (!done || created < 8) {
        auto* v = new FakeView;
        v->attachSource(&source, &FakeSource::depthDataAvailable);
        v->show();
        views.push_back(v);
        ++created;
        started = true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (views.size() > 3) {
            FakeView* old = views.front();
            views.erase(views.begin());
            if (created % 2) old->close();
            drawnTotal += static_cast<int>(old->drawn().size());
            // Every other view goes without close: the destructor alone must make it safe.
            delete old;
        }
    }
    worker.join();
    for (FakeView* v : views) {
        drawnTotal += static_cast<int>(v->drawn().size());
        delete v;
    }
    EXPECT_EQ(sent.load(), 10000);
    EXPECT_GT(created, 8);
    EXPECT_GT(drawnTotal, 0);
    RecordProperty("drawn", drawnTotal);
}

#include "ViewBaseTest.moc"
