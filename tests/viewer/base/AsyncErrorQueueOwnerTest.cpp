// The queue belongs to the GUI thread even when a worker thread is the first to use it (a
// grab thread failing at start-up): its deliveries still run in the GUI thread.
#include <gtest/gtest.h>

#include <QApplication>
#include <QThread>
#include <atomic>
#include <thread>

#include "QtTestSupport.h"
#include "base/AsyncErrorQueue.h"
#include "base/ErrorHelpers.h"

namespace {

TEST(AsyncErrorQueueOwnerTest, WorkerCallingFirstLeavesTheQueueToTheGuiThread) {
    std::thread worker([] { postError("Camera", "GrabThread::run", "first", "", nullptr); });
    worker.join();  // the worker's thread is gone before anything is delivered
    AsyncErrorQueue* queue = AsyncErrorQueue::instance();
    EXPECT_EQ(queue->thread(), qApp->thread());

    std::atomic<int> delivered{0};
    bool inGui = false;
    QObject::connect(queue, &AsyncErrorQueue::displayError, queue,
                     [&](AsyncErrorQueue::ErrorSeverity, const QString& message, const QString&,
                         const QString&, const QString&, QWidget*) {
                         inGui = QThread::currentThread() == qApp->thread();
                         EXPECT_EQ(message, "first");
                         ++delivered;
                     });
    EXPECT_TRUE(viewertest::processEventsUntil([&] { return delivered == 1; }));
    viewertest::drainEvents();
    EXPECT_EQ(delivered, 1);
    EXPECT_TRUE(inGui);
}

}  // namespace
