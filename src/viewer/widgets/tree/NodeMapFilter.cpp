/*
 * Adjusts the nodes of a camera's node map from an XML filter file. apply() has createDocument()
 * find and parse the file for the camera's model, then hands each child of the root element to
 * processElement(), which looks up the named node and imposes a visibility, an access mode or
 * both. Failures are reported as a false result, mostly with a warning, and exceptions from the
 * calls that read the model name or impose a mode are caught here.
 */
#include "widgets/tree/NodeMapFilter.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>

#include "widgets/WidgetHelpers.h"

using namespace GenApi;

// Turns separators, control characters and double dots into underscores, so "a/../b" becomes
// "a___b". Single dots stay, as in "v1.2".
QString NodeMapFilter::safeModelName(const QString& modelName) {
    QString safe;
    for (const QChar c : modelName)
        safe += (c == QLatin1Char('/') || c == QLatin1Char('\\') ||
                 c.category() == QChar::Other_Control)
                    ? QLatin1Char('_')
                    : c;
    // Each pass shortens the text, so the loop ends; three dots become an underscore and one dot.
    while (safe.contains(QLatin1String("..")))
        safe.replace(QLatin1String(".."), QLatin1String("_"));
    return safe;
}

// True means that a filter file was loaded, not that each entry took effect: an entry that fails
// is skipped and the next one is still processed.
bool NodeMapFilter::apply(INodeMap* nodeMap) {
    if (!nodeMap) return false;
    QDomDocument document;
    if (!createDocument(document, nodeMap)) return false;
    for (QDomElement e = document.documentElement().firstChildElement(); !e.isNull();
         e = e.nextSiblingElement())
        (void)processElement(e, nodeMap);
    return true;
}

bool NodeMapFilter::createDocument(QDomDocument& document, INodeMap* nodeMap) {
    auto* info = dynamic_cast<IDeviceInfo*>(nodeMap);
    if (!info) {
        qWarning("%s: nodemap doesn't implement IDeviceInfo interface",
                 "NodeMapFilter::createDocument");
        return false;
    }
    QString model;
    try {
        model = QString::fromLatin1(info->GetModelName().c_str());
    } catch (...) {
        qWarning("Failed to call GenApi::INodeMap::GetModelName()");
        warnCaughtException("NodeMapFilter::createDocument");
        return false;
    }
    // The model name comes from the camera: it never leads out of the two folders.
    model = safeModelName(model);
    const QString folder = QCoreApplication::applicationDirPath() + QLatin1Char('/');
    const QString resources = QStringLiteral(":/lumenqtwidgets/Resources/");
    // Ordered by priority. For a model "X", X_Filter.xml is tried beside the application and then
    // in the resources, and only then Default_Filter.xml in the same two places. A built-in file
    // for the model therefore wins over a default file on disk.
    const QString candidates[] = {
        folder + model + QStringLiteral("_Filter.xml"),
        resources + model + QStringLiteral("_Filter.xml"),
        folder + QStringLiteral("Default_Filter.xml"),
        resources + QStringLiteral("Default_Filter.xml"),
    };
    ensureWidgetResources();
    QFile file;
    // The first file that opens is the one used. If it then fails to parse, the later candidates
    // are not tried.
    for (const QString& c : candidates) {
        file.setFileName(c);
        if (file.open(QIODevice::ReadOnly)) break;
    }
    if (!file.isOpen()) {
        qWarning("%s: failed to open file %s and Default_Filter.xml",
                 "NodeMapFilter::createDocument", candidates[0].toLatin1().constData());
        return false;
    }
    QString message;
    int line = 0, column = 0;
    if (!document.setContent(&file, &message, &line, &column)) {
        qWarning("%s: failed to parse file %s: %s (%d, %d)", "NodeMapFilter::createDocument",
                 qPrintable(file.fileName()), qPrintable(message), line, column);
        return false;
    }
    return true;
}

// Handles one filter entry. Name, Visibility and AccessMode are searched at any depth below the
// element, and the first of each counts. An entry with neither setting changes nothing and still
// returns true.
bool NodeMapFilter::processElement(QDomElement& element, INodeMap* nodeMap) {
    const QDomNodeList names = element.elementsByTagName(QStringLiteral("Name"));
    if (names.isEmpty()) {
        qWarning("%s: failed to get the name of a filter item", "NodeMapFilter::processElement");
        return false;
    }
    const QString name = names.at(0).toElement().text();
    if (name.isEmpty()) {
        qWarning("%s: empty name found", "NodeMapFilter::processElement");
        return false;
    }
    INode* node = nodeMap->GetNode(gcstring(name.toLatin1().constData()));
    // A node that this camera lacks is passed over without a warning, so one file can name
    // features that only some cameras have.
    if (!node) return false;
    const QDomNodeList visibility = element.elementsByTagName(QStringLiteral("Visibility"));
    if (!visibility.isEmpty()) {
        const QString text = visibility.at(0).toElement().text();
        EVisibility v;
        // The comparison is exact, so "beginner" or a value with blanks around it is rejected.
        if (text == QLatin1String("Beginner"))
            v = Beginner;
        else if (text == QLatin1String("Expert"))
            v = Expert;
        else if (text == QLatin1String("Guru"))
            v = Guru;
        else if (text == QLatin1String("Invisible"))
            v = Invisible;
        else {
            qWarning("%s: invalid visibility: %s", "NodeMapFilter::processElement",
                     qPrintable(text));
            return false;
        }
        try {
            node->ImposeVisibility(v);
        } catch (...) {
            qWarning("Failed to impose the visibility of node %s", node->GetName().c_str());
            warnCaughtException("NodeMapFilter::processElement");
            return false;
        }
    }
    // The visibility is already imposed at this point and is not taken back if the access mode
    // turns out to be invalid.
    const QDomNodeList access = element.elementsByTagName(QStringLiteral("AccessMode"));
    if (!access.isEmpty()) {
        const QString text = access.at(0).toElement().text();
        EAccessMode m;
        // Only these three modes are accepted; "RW" and "WO" end in the warning below.
        if (text == QLatin1String("RO"))
            m = RO;
        else if (text == QLatin1String("NA"))
            m = NA;
        else if (text == QLatin1String("NI"))
            m = NI;
        else {
            qWarning("%s: invalid access mode: %s", "NodeMapFilter::processElement",
                     qPrintable(text));
            return false;
        }
        try {
            node->ImposeAccessMode(m);
        } catch (...) {
            qWarning("Failed to impose the access mode of node %s", node->GetName().c_str());
            warnCaughtException("NodeMapFilter::processElement");
            return false;
        }
    }
    return true;
}
