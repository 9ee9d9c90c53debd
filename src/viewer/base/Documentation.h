#pragma once
// The viewer's help and documentation. The help is an HTML file beside the program, named
// after it with ".html"; every file or URL is handed to the desktop (its browser, its mail
// program, its file viewer) through one replaceable opener, so tests never start a browser.
#include <QString>
#include <QUrl>
#include <QWidget>
#include <functional>

// Opens a URL on the desktop; true when the desktop accepted it.
using UrlOpener = std::function<bool(const QUrl&)>;
// Installs `opener` (an empty one restores QDesktopServices::openUrl) and returns the previous.
UrlOpener setUrlOpener(UrlOpener opener);

inline constexpr int kDocPathCount = 7;

// 0: the help file; 1-4 and 6: documentation of the camera SDK found in a development tree
// ("../../Development/doc" from the program's folder), empty otherwise; 5: always empty.
// Empty for an index out of range.
[[nodiscard]] QString docPath(int index);
[[nodiscard]] bool hasDocPath(int index);
// Opens the document of the index with openDocument; false for an index out of range.
bool openDocPath(int index);

// Help commands of openHelpFile.
enum HelpCommand {
    hcDisplayLocation = 1,  // `topic` is a full location (a URL or a file)
    hcDisplayTopic = 2,     // `topic` is a page of the help file, "#anchor" selects a section
    hcDisplayIndex = 3,     // the help file's index, at the anchor `topic` when given
    hcDisplaySearch = 4,    // the help file itself; the browser's find searches it
};
// False for an empty or (commands 2-4) missing help file, an unknown command or an empty
// location, and when the desktop refuses; `parent` is kept for the caller's symmetry.
bool openHelpFile(int command, QWidget* parent, const QString& helpFile, const QString& topic);

// False when the file does not exist. An HTML file that the desktop cannot open is offered
// in an information box ("Please open this file in a webbrowser:") and counts as opened.
bool openDocument(const QString& path);

// Opens a mail to the maker's support with the operating system and SDK version filled in.
bool openSupportRequestMail();
// The support mail's URL (recipient, subject and body with its macros expanded).
[[nodiscard]] QUrl supportRequestMailUrl();

// "Debian GNU/Linux 12 (bookworm), 64-Bit"; looked up once.
[[nodiscard]] QString operatingSystemDescription();
// The kernel's "major.minor.patch", "N/A" when it cannot be read; looked up once.
[[nodiscard]] QString operatingSystemVersion();
