/*
 * Finds the documentation files, builds URLs for help pages, documents and the support mail, and
 * passes them to a single opener. The opening functions meet in openUrl, which calls the installed
 * opener or, without one, the desktop services. Document paths and operating system texts are
 * worked out on first use and kept until the program ends, so files added later go unnoticed. The
 * application object must exist before the paths are first asked for, as they start from the
 * program's location.
 */
#include "base/Documentation.h"

#include <sys/utsname.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QSysInfo>
#include <QUrlQuery>
#include <array>
#include <cstdio>
#include <mutex>
#include <utility>

#include "minimalsdk/Runtime.h"

namespace {

// The support address and the mail's subject and body; "$(OSVer)" and "$(SDKVer)" are
// replaced when the mail is composed.
constexpr const char* kSupportAddress = "support@norvex.example";
constexpr const char* kSupportSubject = "depthscope support request";
constexpr const char* kSupportBody =
    "Please describe the problem and how to reproduce it:\n\n\n"
    "Operating system: $(OSVer)\n"
    "Camera SDK: $(SDKVer)\n";

// Files of the camera SDK's documentation in a development tree, by index.
constexpr std::array<std::pair<int, const char*>, 5> kSdkDocuments = {{
    {1, "Lumen_Programmers_Guide.html"},
    {2, "Lumen_API_Reference.html"},
    {3, "Lumen_GenTL_Producer.html"},
    {4, "Lumen_Release_Notes.html"},
    {6, "Lumen_Camera_Manual.pdf"},
}};

// Guards g_opener, which one thread may replace while another opens a URL.
std::mutex g_openerMutex;
UrlOpener g_opener;

bool openUrl(const QUrl& url) {
    UrlOpener opener;
    {
        // The opener is copied under the lock and called after its release. An opener that itself
        // calls setUrlOpener or opens another URL would otherwise block on this mutex, which is
        // not recursive.
        std::lock_guard<std::mutex> lock(g_openerMutex);
        opener = g_opener;
    }
    return opener ? opener(url) : QDesktopServices::openUrl(url);
}

QString helpFilePath() {
    // The program's path with its extension (if any) replaced: ".../depthscope.html".
    const QFileInfo program(QCoreApplication::applicationFilePath());
    QString name = program.fileName();
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    // Only the last extension goes, so "viewer-1.2" gives "viewer-1.html". A dot in first place
    // belongs to the name and stays.
    if (dot > 0) name.truncate(dot);
    return program.absoluteDir().filePath(name + QStringLiteral(".html"));
}

const std::array<QString, kDocPathCount>& docPaths() {
    static const std::array<QString, kDocPathCount> paths = [] {
        std::array<QString, kDocPathCount> p;
        // The help path is entered whether or not the file exists, so hasDocPath(0) says nothing
        // about the file itself; the SDK documents below are entered only when found.
        p[0] = helpFilePath();
        QDir dir(QCoreApplication::applicationDirPath());
        // A failed cd means there is no development tree, and the SDK entries stay empty.
        if (dir.cd(QStringLiteral("../../Development/doc"))) {
            for (const auto& [index, file] : kSdkDocuments) {
                const QFileInfo doc(dir.filePath(QString::fromLatin1(file)));
                // The index from the table is used unchecked, so each index in kSdkDocuments must
                // stay below kDocPathCount.
                if (doc.exists()) p[static_cast<std::size_t>(index)] = doc.absoluteFilePath();
            }
        }
        return p;
    }();
    return paths;
}

QUrl helpUrl(const QString& helpFile, const QString& fragment) {
    QUrl url = QUrl::fromLocalFile(QFileInfo(helpFile).absoluteFilePath());
    // Setting an empty fragment could leave a bare "#" at the end of the URL.
    if (!fragment.isEmpty()) url.setFragment(fragment);
    return url;
}

}  // namespace

UrlOpener setUrlOpener(UrlOpener opener) {
    std::lock_guard<std::mutex> lock(g_openerMutex);
    // After the swap the parameter holds the previous opener, which the caller can pass back later
    // to restore it.
    std::swap(g_opener, opener);
    return opener;
}

QString docPath(int index) {
    if (index < 0 || index >= kDocPathCount) return QString();
    return docPaths()[static_cast<std::size_t>(index)];
}

bool hasDocPath(int index) {
    return !docPath(index).isEmpty();
}

bool openDocPath(int index) {
    if (index < 0 || index >= kDocPathCount) return false;
    return openDocument(docPath(index));
}

bool openHelpFile(int command, QWidget*, const QString& helpFile, const QString& topic) {
    if (helpFile.isEmpty()) return false;
    const QString file = QDir::toNativeSeparators(helpFile);
    // A location is opened from the topic alone, so the help file need not exist for it, though
    // its name must still be non-empty.
    if (command != hcDisplayLocation && !QFileInfo(file).isFile()) return false;
    switch (command) {
        case hcDisplayLocation:
            if (topic.isEmpty()) return false;
            // A topic without a scheme is taken as a file relative to the current directory, even
            // when no such file exists, instead of being guessed to be a web address.
            return openUrl(QUrl::fromUserInput(topic, QDir::currentPath(), QUrl::AssumeLocalFile));
        case hcDisplayTopic: {
            // The help is one page: a topic's page name selects nothing, its anchor a section.
            const int hash = topic.indexOf(QLatin1Char('#'));
            // "gain.html#auto" opens the help at "auto"; "gain.html" opens it at the top.
            return openUrl(helpUrl(file, hash >= 0 ? topic.mid(hash + 1) : QString()));
        }
        case hcDisplayIndex:
            return openUrl(helpUrl(file, topic.isEmpty() ? QStringLiteral("index") : topic));
        case hcDisplaySearch:
            return openUrl(helpUrl(file, QString()));
        default:
            return false;
    }
}

bool openDocument(const QString& path) {
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists()) return false;
    const QUrl url = QUrl::fromLocalFile(info.absoluteFilePath());
    if (path.endsWith(QStringLiteral(".html"), Qt::CaseInsensitive)) {
        // The box runs its own event loop and blocks until closed, so an HTML path has to be
        // opened from the GUI thread. For other files a refusal goes back to the caller without a
        // box.
        if (!openUrl(url)) {
            QMessageBox box(QMessageBox::Information, QStringLiteral("lumen"),
                            QStringLiteral("Please open this file in a webbrowser:\n\n%1")
                                .arg(QDir::toNativeSeparators(info.absoluteFilePath())),
                            QMessageBox::Ok, QApplication::activeWindow());
            // Lets the user copy the path from the box into a browser.
            box.setTextInteractionFlags(Qt::TextSelectableByMouse);
            box.exec();
        }
        return true;
    }
    return openUrl(url);
}

QString operatingSystemVersion() {
    static const QString version = [] {
        utsname u{};
        unsigned major = 0, minor = 0, patch = 0;
        // Two numbers are enough: "6.1" gives "6.1.0" because patch stays 0, and the tail of
        // "6.1.0-18-amd64" is ignored.
        if (::uname(&u) != 0 || std::sscanf(u.release, "%u.%u.%u", &major, &minor, &patch) < 2)
            return QStringLiteral("N/A");
        return QStringLiteral("%1.%2.%3").arg(major).arg(minor).arg(patch);
    }();
    return version;
}

QString operatingSystemDescription() {
    static const QString description = [] {
        QString name = QSysInfo::prettyProductName();
        // Qt reports "unknown" for a system it cannot identify; the kernel version then stands in
        // for the name.
        if (name.isEmpty() || name == QLatin1String("unknown")) name = operatingSystemVersion();
        // Matches names such as "x86_64" and "arm64".
        const bool wide = QSysInfo::currentCpuArchitecture().contains(QLatin1String("64"));
        return name + (wide ? QStringLiteral(", 64-Bit") : QStringLiteral(", 32-Bit"));
    }();
    return description;
}

QUrl supportRequestMailUrl() {
    QString body = QString::fromUtf8(kSupportBody);
    body.replace(QStringLiteral("$(OSVer)"), operatingSystemDescription());
    // The version is followed by the architecture the program was built for, while the system
    // description above uses that of the running CPU; the two can differ.
    body.replace(QStringLiteral("$(SDKVer)"), QString::fromLatin1(Lumen::runtimeVersionText()) +
                                                  QLatin1Char('-') +
                                                  QSysInfo::buildCpuArchitecture());
    QUrl url(QStringLiteral("mailto:") + QString::fromLatin1(kSupportAddress));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("subject"), QString::fromUtf8(kSupportSubject));
    query.addQueryItem(QStringLiteral("body"), body);
    url.setQuery(query);
    return url;
}

bool openSupportRequestMail() {
    return openUrl(supportRequestMailUrl());
}
