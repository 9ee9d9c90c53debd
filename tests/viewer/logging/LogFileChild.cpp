// A small program that starts like the viewer (names, then the log file handler) and writes
// the messages of one scenario; the log file tests run it and read what it left.
//   LogFileChild lines <tag>   one message of each kind, the tag in the first one
//   LogFileChild threads       many long messages from several threads at once
#include <QCoreApplication>
#include <QString>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "logging/LogFileHandler.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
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
                    QMessageLogger(nullptr, 0, "worker").info("thread %d message %d %s", t, i,
                                                              pad.c_str());
            });
        }
        for (auto& th : threads) th.join();
    } else {
        return 2;
    }
    return 0;
}
