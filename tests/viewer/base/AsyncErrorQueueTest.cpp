// The error queue and its helpers: posts from worker threads reach the GUI thread once each,
// newest first; every helper builds its entry (and Qt message) as documented; a parent widget
// deleted before delivery arrives as null.
#include <gtest/gtest.h>

#include <QApplication>
#include <QThread>
#include <QWidget>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "QtTestSupport.h"
#include "base/AsyncErrorQueue.h"
#include "base/ErrorHelpers.h"

namespace {

// Drives the error queue from post to delivery. A test builds a Receiver, posts directly or
// through a helper, then calls waitFor, which runs the event loop until the entries have arrived
// as Delivery records. Nothing is delivered until that loop runs, so a test can inspect the
// pending state or delete a parent widget between posting and waiting. The tests share the one
// queue behind instance(), so an entry left pending would turn up in the next Receiver. The helper
// tests also capture the Qt message that some helpers write during the call itself.
struct Delivery {
    AsyncErrorQueue::ErrorSeverity severity;
    QString message, details, source, context;
    QWidget* parent;
    bool inGuiThread;
};

// Collects deliveries through a queued connection: this also proves that the severity type
// is registered for queued signals.
class Receiver {
public:
    // m_context lives in the thread that builds the Receiver, and a queued connection runs the
    // lambda in the receiver object's thread. The recorded thread check therefore describes where
    // the slot ran.
    Receiver() {
        m_connection = QObject::connect(
            AsyncErrorQueue::instance(), &AsyncErrorQueue::displayError, &m_context,
            [this](AsyncErrorQueue::ErrorSeverity s, const QString& m, const QString& d,
                   const QString& src, const QString& c, QWidget* p) {
                m_deliveries.push_back(
                    {s, m, d, src, c, p, QThread::currentThread() == qApp->thread()});
            },
            Qt::QueuedConnection);
    }
    // The lambda captures this, so the connection has to end before m_deliveries is destroyed.
    ~Receiver() { QObject::disconnect(m_connection); }
    // Waits until `n` entries arrived and nothing more is pending.
    const std::vector<Delivery>& waitFor(std::size_t n) {
        // The condition is "at least n", so a surplus entry does not cause a timeout here; the
        // caller's exact size check reports it instead.
        EXPECT_TRUE(viewertest::processEventsUntil([&] { return m_deliveries.size() >= n; }));
        // Gives a duplicate or late entry the chance to arrive before the caller compares sizes.
        viewertest::drainEvents();
        return m_deliveries;
    }

private:
    QObject m_context;
    QMetaObject::Connection m_connection;
    std::vector<Delivery> m_deliveries;
};

// The worker is joined before the event loop runs, so both entries are pending together. That
// makes "newest first" a fixed order: "second" at index 0, "first" at index 1.
TEST(AsyncErrorQueueTest, WorkerPostsArriveInGuiThreadNewestFirst) {
    Receiver receiver;
    std::thread worker([] {
        AsyncErrorQueue::instance()->post(AsyncErrorQueue::Error, "first", "", "Camera",
                                          "GrabThread::run", nullptr);
        AsyncErrorQueue::instance()->post(AsyncErrorQueue::Critical, "second", "why", "Camera",
                                          "GrabThread::run", nullptr);
    });
    worker.join();
    // Still 2 because the GUI thread has not processed events since the posts; after waitFor the
    // count must be back to 0.
    EXPECT_EQ(AsyncErrorQueue::instance()->count(), 2);
    const auto& got = receiver.waitFor(2);
    // ASSERT rather than EXPECT, since the lines below index the vector and must not run on a
    // short one.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].message, "second");
    EXPECT_EQ(got[0].severity, AsyncErrorQueue::Critical);
    EXPECT_EQ(got[0].details, "why");
    EXPECT_EQ(got[1].message, "first");
    EXPECT_EQ(got[1].severity, AsyncErrorQueue::Error);
    EXPECT_TRUE(got[0].inGuiThread && got[1].inGuiThread);
    EXPECT_EQ(AsyncErrorQueue::instance()->count(), 0);
}

// Four threads post 25 entries each, 100 in all. How the threads interleave is not fixed, so order
// is only checked within each thread.
TEST(AsyncErrorQueueTest, ManyWorkersEachEntryOnce) {
    Receiver receiver;
    constexpr int kThreads = 4, kPosts = 25;
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while the workers are already
        // running.
        workers.emplace_back([t] {
            for (int i = 0; i < kPosts; ++i)
                postError("Camera", "Worker", QStringLiteral("%1/%2").arg(t).arg(i), "", nullptr);
        });
    }
    // All threads must have finished before delivery starts; otherwise early entries could be
    // delivered ahead of later ones and the reverse order would not hold.
    for (auto& w : workers)
        w.join();
    const auto& got = receiver.waitFor(kThreads * kPosts);
    ASSERT_EQ(got.size(), static_cast<std::size_t>(kThreads * kPosts));
    // Everything was pending at once: each thread's entries arrive in reverse.
    std::vector<int> last(kThreads, kPosts);
    for (const Delivery& d : got) {
        EXPECT_TRUE(d.inGuiThread);
        // A message such as "2/17" splits into thread 2 and post 17.
        const int t = d.message.section('/', 0, 0).toInt();
        const int i = d.message.section('/', 1, 1).toInt();
        // last starts at 25, so a thread's first arrival must be 24, then 23, down to 0. A lost,
        // repeated or swapped entry breaks the chain at once.
        EXPECT_EQ(i, last[static_cast<std::size_t>(t)] - 1) << d.message.toStdString();
        last[static_cast<std::size_t>(t)] = i;
    }
    // Each thread has to end at 0, which shows that its oldest post arrived too.
    EXPECT_EQ(last, std::vector<int>(kThreads, 0));
}

// Calls the signaler by name with nothing pending. It must return without emitting, so waitFor(0),
// whose condition holds immediately, still finds an empty list after draining.
TEST(AsyncErrorQueueTest, EmptySignalerEmitsNothing) {
    Receiver receiver;
    QMetaObject::invokeMethod(AsyncErrorQueue::instance(), "asyncSignaler", Qt::QueuedConnection);
    viewertest::drainEvents();
    EXPECT_TRUE(receiver.waitFor(0).empty());
}

TEST(AsyncErrorQueueTest, ParentDeletedBeforeDeliveryArrivesAsNull) {
    Receiver receiver;
    auto kept = std::make_unique<QWidget>();
    auto* gone = new QWidget;
    postError("File IO", "Saver::save", "kept", "", kept.get());
    postError("File IO", "Saver::save", "gone", "", gone);
    // The widget dies after its entry was posted but before any event is processed, which is the
    // window in which a stored raw pointer would dangle.
    delete gone;
    const auto& got = receiver.waitFor(2);
    ASSERT_EQ(got.size(), 2u);
    // The entry for the deleted widget was posted last, so it arrives first; the one for the
    // living widget keeps its pointer.
    EXPECT_EQ(got[0].message, "gone");
    EXPECT_EQ(got[0].parent, nullptr);
    EXPECT_EQ(got[1].parent, kept.get());
}

struct HelperCase {
    const char* what;
    std::function<void(QWidget*)> call;
    AsyncErrorQueue::ErrorSeverity severity;
    const char* message;
    // For an exception helper given a message, the exception text lands here. Without a message
    // the exception text becomes the message and this is empty.
    const char* details;
    const char* source;
    // Whether the entry carries the widget, not whether the call received it: the
    // showExceptionMessage and showUnexpectedExceptionMessage rows hand over p and still expect a
    // null parent.
    bool parentPassed;
    QtMsgType messageType;  // QtFatalMsg: no Qt message
    // Critical texts end in the details, so an empty one leaves a trailing " : ". Warning texts
    // leave the details out even when "D" is given.
    const char* qtText;
};

TEST(ErrorHelpersTest, EachHelperBuildsItsEntry) {
    const std::runtime_error stdError("disk full");
    // The file name and line given here must not show up in the entry; only the description is
    // expected.
    const GenICam::RuntimeException gcError("node not writable", "Node.cpp", 12);
    // The arguments are single letters so that a swapped pair shows in the result. The
    // three-argument postCriticalError takes the message before the context, unlike the
    // five-argument one.
    const HelperCase kCases[] = {
        {"postCriticalError, five", [](QWidget* p) { postCriticalError("S", "C", "M", "D", p); },
         AsyncErrorQueue::Critical, "M", "D", "S", true, QtFatalMsg, ""},
        {"postCriticalError, three", [](QWidget*) { postCriticalError("S", "M", "C"); },
         AsyncErrorQueue::Critical, "M", "", "S", false, QtFatalMsg, ""},
        {"postError", [](QWidget* p) { postError("S", "C", "M", "D", p); }, AsyncErrorQueue::Error,
         "M", "D", "S", true, QtFatalMsg, ""},
        {"postWarning", [](QWidget* p) { postWarning("S", "C", "M", "D", p); },
         AsyncErrorQueue::Warning, "M", "D", "S", true, QtFatalMsg, ""},
        {"showCriticalMessage, details",
         [](QWidget* p) { showCriticalMessage("S", "C", "M", "D", p); }, AsyncErrorQueue::Critical,
         "M", "D", "S", true, QtCriticalMsg, "Critical message: C : S : M : D"},
        {"showCriticalMessage", [](QWidget* p) { showCriticalMessage("S", "C", "M", p); },
         AsyncErrorQueue::Critical, "M", "", "S", true, QtCriticalMsg,
         "Critical message: C : S : M : "},
        {"showExceptionMessage, GenICam with message",
         [&](QWidget* p) { showExceptionMessage("C", gcError, "M", p); }, AsyncErrorQueue::Critical,
         "M", "node not writable", "Error", false, QtCriticalMsg,
         "Critical message: C : Error : M : node not writable"},
        {"showExceptionMessage, standard with message",
         [&](QWidget* p) { showExceptionMessage("C", stdError, "M", p); },
         AsyncErrorQueue::Critical, "M", "disk full", "Error", false, QtCriticalMsg,
         "Critical message: C : Error : M : disk full"},
        {"showExceptionMessage, GenICam", [&](QWidget*) { showExceptionMessage("C", gcError); },
         AsyncErrorQueue::Critical, "node not writable", "", "Error", false, QtCriticalMsg,
         "Critical message: C : Error : node not writable : "},
        {"showExceptionMessage, standard", [&](QWidget*) { showExceptionMessage("C", stdError); },
         AsyncErrorQueue::Critical, "disk full", "", "Error", false, QtCriticalMsg,
         "Critical message: C : Error : disk full : "},
        {"showUnexpectedExceptionMessage",
         [](QWidget* p) { showUnexpectedExceptionMessage("C", "M", p); }, AsyncErrorQueue::Critical,
         "M", "", "Unexpected exception occurred", false, QtCriticalMsg,
         "Critical message: C : Unexpected exception occurred : M : "},
        {"showWarningMessage, details",
         [](QWidget* p) { showWarningMessage("S", "C", "M", "D", p); }, AsyncErrorQueue::Warning,
         "M", "D", "S", true, QtWarningMsg, "Warning: C: S : M"},
        {"showWarningMessage", [](QWidget* p) { showWarningMessage("S", "C", "M", p); },
         AsyncErrorQueue::Warning, "M", "", "S", true, QtWarningMsg, "Warning: C: S : M"},
    };
    QWidget parent;
    for (const HelperCase& c : kCases) {
        SCOPED_TRACE(c.what);
        Receiver receiver;
        std::vector<viewertest::MessageCapture::Message> messages;
        {
            // The capture covers the helper call only, so a Qt message written while events are
            // processed below is not counted.
            viewertest::MessageCapture capture;
            c.call(&parent);
            messages = capture.messages();
        }
        const auto& got = receiver.waitFor(1);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].severity, c.severity);
        EXPECT_EQ(got[0].message, c.message);
        EXPECT_EQ(got[0].details, c.details);
        EXPECT_EQ(got[0].source, c.source);
        EXPECT_EQ(got[0].context, "C");
        EXPECT_EQ(got[0].parent, c.parentPassed ? &parent : nullptr);
        if (c.messageType == QtFatalMsg) {
            EXPECT_TRUE(messages.empty());
        } else {
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0].type, c.messageType);
            EXPECT_EQ(messages[0].text, c.qtText);
            // The log file ends the line with the helper's own signature.
            EXPECT_TRUE(messages[0].function.contains(
                c.messageType == QtWarningMsg ? "showWarningMessage" : "showCriticalMessage"))
                << messages[0].function.toStdString();
        }
    }
}

// Runs each exception type with and without a message and as critical or plain error. The
// exceptions are temporaries that are gone before waitFor delivers, so postException must take
// their text during the call.
TEST(ErrorHelpersTest, ExceptionFamilies) {
    struct Family {
        const char* what;
        std::function<void(const QString& message, bool critical)> post;
        const char* text;
    };
    const Family kFamilies[] = {
        {"GenICam generic",
         [](const QString& m, bool c) {
             postException("Camera", GenICam::GenericException("generic", "f.cpp", 1), "Ctx", m, c,
                           nullptr);
         },
         "generic"},
        {"GenICam bad alloc",
         [](const QString& m, bool c) {
             postException("Camera", GenICam::BadAllocException("no memory", "f.cpp", 2), "Ctx", m,
                           c, nullptr);
         },
         "no memory"},
        {"GenICam dynamic cast",
         [](const QString& m, bool c) {
             postException("Camera", GenICam::DynamicCastException("not an integer", "f.cpp", 3),
                           "Ctx", m, c, nullptr);
         },
         "not an integer"},
        {"std::runtime_error",
         [](const QString& m, bool c) {
             postException("Camera", std::runtime_error("stream lost"), "Ctx", m, c, nullptr);
         },
         "stream lost"},
        {"std::bad_alloc",
         [](const QString& m, bool c) {
             // The standard leaves the text of bad_alloc to the library, so the expected value is
             // asked from what() as well.
             postException("Camera", std::bad_alloc(), "Ctx", m, c, nullptr);
         },
         std::bad_alloc().what()},
        {"UTF-8 text",
         [](const QString& m, bool c) {
             postException("Camera", std::runtime_error("Datei \xC3\xBC"), "Ctx", m, c, nullptr);
         },
         "Datei \xC3\xBC"},
    };
    for (const Family& f : kFamilies) {
        for (const bool critical : {true, false}) {
            for (const QString& message : {QString(), QStringLiteral("Grab failed")}) {
                SCOPED_TRACE(std::string(f.what) + (critical ? ", critical" : "") +
                             (message.isEmpty() ? ", no message" : ", message"));
                Receiver receiver;
                f.post(message, critical);
                const auto& got = receiver.waitFor(1);
                ASSERT_EQ(got.size(), 1u);
                const QString text = QString::fromUtf8(f.text);
                EXPECT_EQ(got[0].severity,
                          critical ? AsyncErrorQueue::Critical : AsyncErrorQueue::Error);
                // With "stream lost" and no message, the message is "stream lost" and the details
                // are empty. With "Grab failed", that is the message and "stream lost" moves to
                // the details.
                EXPECT_EQ(got[0].message, message.isEmpty() ? text : message);
                EXPECT_EQ(got[0].details, message.isEmpty() ? QString() : text);
                EXPECT_EQ(got[0].source, "Camera");
                EXPECT_EQ(got[0].context, "Ctx");
                EXPECT_EQ(got[0].parent, nullptr);
            }
        }
    }
}

TEST(ErrorHelpersTest, QtMessageKeepsEveryCharacter) {
    Receiver receiver;
    viewertest::MessageCapture capture;
    // The euro sign is outside Latin-1 while the u-umlaut is inside it, so a detour through
    // Latin-1 would lose the first and keep the second.
    showCriticalMessage("File IO", "Saver::save", "Datei \u20AC \u00FC nicht gespeichert", "",
                        nullptr);
    const auto messages = capture.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text,
              QString::fromUtf8("Critical message: Saver::save : File IO : Datei \u20AC \u00FC "
                                "nicht gespeichert : "));
    // Delivers the entry so that it does not stay in the shared queue for a later test.
    receiver.waitFor(1);
}

}  // namespace
