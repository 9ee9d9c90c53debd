// A small program that starts like the viewer (names, then the log file handler) and writes
// the messages of one scenario; the log file tests run it and read what it left.
//   LogFileChild lines <tag>   one message of each kind, the tag in the first one
//   LogFileChild threads       many long messages from several threads at once
//   LogFileChild dock          entries of the message log dock, echoed into the file
//   LogFileChild late          entries the dock takes only after the GUI thread was busy: one
//                              stamped long ago, one stamped when logged from a worker; prints
//                              "<message>\t<time the dock shows>" per row to stdout
// Every run also issues one message while static objects are destroyed at exit.
#include <QApplication>
#include <QCoreApplication>
#include <QString>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "logging/LogFileHandler.h"
#include "logging/LogWindow.h"

namespace {

// Built before the log file handler, so destroyed after it.
struct LateMessage {
    ~LateMessage() { QMessageLogger(nullptr, 0, nullptr).warning("late message at exit"); }
};

}  // namespace

int main(int argc, char** argv) {
    static LateMessage late;
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("NorvexTest"));
    QCoreApplication::setApplicationName(QStringLiteral("logchild"));
    LogFileHandler::instance();
    LogFileHandler::instance().install();
    const std::string scenario = argc > 1 ? argv[1] : "";
    if (scenario == "lines") {
        QMessageLogger(nullptr, 0, nullptr).info("plain %s", argc > 2 ? argv[2] : "");
        QMessageLogger(nullptr, 0, "").warning("empty function");
        QMessageLogger(nullptr, 0, "MainWindow::writeSettings").critical("with function");
        QMessageLogger(nullptr, 0, "dropped").warning("%s", "");
        QMessageLogger(nullptr, 0, nullptr).info("Datei \xC3\xBC \xE2\x82\xAC");
        QMessageLogger(nullptr, 0, nullptr).debug("debug line");
    } else if (scenario == "threads") {
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([t] {
                const std::string pad(200, 'x');
                for (int i = 0; i < 300; ++i)
                    QMessageLogger(nullptr, 0, "worker")
                        .info("thread %d message %d %s", t, i, pad.c_str());
            });
        }
        for (auto& th : threads)
            th.join();
    } else if (scenario == "dock") {
        LogWindow dock("Message Log");
        const QDateTime when = QDateTime::currentDateTime();
        LogWindow::log(LumenViewer::Information, "File IO", "Saver::save", "saved", &when);
        LogWindow::log(LumenViewer::Error, "Camera", "", "lost\r\nagain", &when);
        QCoreApplication::processEvents();
    } else if (scenario == "late") {
        LogWindow dock("Message Log");
        const QDateTime past = QDateTime::fromString(QStringLiteral("2020-01-02 03:04:05.678"),
                                                     QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
        LogWindow::log(LumenViewer::Information, "Camera", "Camera::open", "opened", &past);
        std::thread([] {
            LogWindow::log(LumenViewer::Warning, "Camera", "Camera::onCameraRemoved", "removed");
        }).join();
        // The GUI thread is busy for a while before it takes the entries.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        QCoreApplication::processEvents();
        const QAbstractItemModel* rows = dock.model();
        for (int r = 0; r < rows->rowCount(); ++r)
            std::printf("%s\t%s\n", qUtf8Printable(rows->index(r, 3).data().toString()),
                        qUtf8Printable(rows->index(r, 1).data().toString()));
    } else {
        return 2;
    }
    return 0;
}
