/*
 * Builds an HTML page for one GenICam node and shows it in a read-only text view. setCurrentNode
 * gets the page from pageOf, which writes the names, the description and the enumeration values
 * and then calls sampleCode once per language. sampleCode turns the node's access mode into flags
 * for GetSampleCodeExample, which calls itself for the node's selectors so that their samples come
 * first. Two counters passed by reference through this recursion keep each heading to one per
 * language section. Node values are read while the page is built, so a page shows them as they
 * were then.
 */
#include "app/DocWindowDock.h"

#include <QCoreApplication>

#include "GenApi/CSelectorSet.h"
#include "datalayer/Camera.h"
#include "datalayer/CriticalTrace.h"
#include "logging/LogSources.h"

using namespace GenApi;

namespace {

// HTML treats a newline as plain white space, so this parts the page's source text but shows no
// line break; a visible one needs a br element.
const QString kLineBreak = QStringLiteral("\n");
const QChar kQuote = QLatin1Char('"');

const QString& pageHead() {
    static const QString head = QStringLiteral(
        "<html> <head> <style type = text/css> "
        "* { color: white; background-color: black; font-size: medium; } "
        "h1 { font-size: x-large; margin-top: 0px; margin-bottom: 15px; margin-right: 0px; "
        "margin-left: 0px; } "
        "h2 { font-size: large; margin-top: 15px; margin-bottom: 15px; margin-right: 0px; "
        "margin-left: 0px; } "
        "h3 { font-size: medium; margin-bottom: -15px; } "
        "hr { margin-top: 0px; margin-left: 0px; } "
        "b { margin-bottom: 10px; } "
        "code { margin-top: 0px; font-family: \"Courier New\", Courier, monospace; } "
        "blockquote { margin-bottom: 0px; } "
        ".myelement { clear:left; height:0px; margin-top: 5px; } "
        "</style> </head>");
    return head;
}

// Texts of the camera's XML and values of the camera go into HTML escaped.
QString html(const GenICam::gcstring& text) {
    return QString::fromUtf8(text.c_str()).toHtmlEscaped();
}

// Opening pieces of the sample calls for one node map. Each ends with an open parenthesis, so the
// user of a piece has to add the quoted node name and close the call.
struct Accessors {
    QString cppPointer;
    QString csRead;
    QString csWrite;
};

Accessors accessorsOf(INode* node) {
    switch (Camera::getNodeMapType(node)) {
        case ENodeMapType::nmtDeviceModule:
            return {QStringLiteral(" camera.GetDeviceModuleParameter("),
                    QStringLiteral("camera.GetDeviceModuleParameterValue("),
                    QStringLiteral("camera.SetDeviceModuleParameterValue(")};
        case ENodeMapType::nmtDataStream:
            return {QStringLiteral(" camera.GetDataStreamParameter("),
                    QStringLiteral("camera.GetDataStreamParameterValue("),
                    QStringLiteral("camera.SetDataStreamParameterValue(")};
        default:
            return {QStringLiteral(" camera.GetParameter("),
                    QStringLiteral("camera.GetParameterValue("),
                    QStringLiteral("camera.SetParameterValue(")};
    }
}

QString cppClassName(EInterfaceType type) {
    QString name = DocWindowDock::interfaceTypeName(type);
    name[0] = QLatin1Char('C');
    return name;
}

// The first call sees a count of 0 and returns the heading; later calls return an empty string but
// still count. Callers therefore call it just before a sample they really write.
QString setHeading(int& setCount) {
    return setCount++ == 0 ? QStringLiteral("<h3>How to set a value</h3>") : QString();
}

QString getHeading(int& getCount) {
    return getCount++ == 0 ? QStringLiteral("<h3>How to get a value</h3>") : QString();
}

}  // namespace

DocWindowDock::DocWindowDock(const QString& title, QWidget* parent, Qt::WindowFlags flags)
    : QDockWidget(title, parent, flags), m_textView(new QTextEdit(this)) {
    m_textView->setReadOnly(true);
    QFont font = m_textView->font();
    font.setPointSize(11);
    m_textView->setFont(font);
    setWidget(m_textView);
}

// These strings are more than display text: pageOf compares the result with IEnumeration, and
// cppClassName replaces the first letter, so a changed name alters the page's branches and the
// sample code.
QString DocWindowDock::interfaceTypeName(EInterfaceType type) {
    switch (type) {
        case intfIValue:
            return QStringLiteral("IValue");
        case intfIInteger:
            return QStringLiteral("IInteger");
        case intfIBoolean:
            return QStringLiteral("IBoolean");
        case intfICommand:
            return QStringLiteral("ICommand");
        case intfIFloat:
            return QStringLiteral("IFloat");
        case intfIString:
            return QStringLiteral("IString");
        case intfIRegister:
            return QStringLiteral("IRegister");
        case intfICategory:
            return QStringLiteral("ICategory");
        case intfIEnumeration:
            return QStringLiteral("IEnumeration");
        case intfIEnumEntry:
            return QStringLiteral("IEnumEntry");
        case intfIPort:
            return QStringLiteral("IPort");
        default:
            return QStringLiteral("IBase");
    }
}

// Suggests a height of 100 pixels and leaves the width as QDockWidget works it out. It is only a
// hint, so the user can still resize the dock.
QSize DocWindowDock::sizeHint() const {
    QSize size = QDockWidget::sizeHint();
    size.setHeight(100);
    return size;
}

// The text is taken as HTML, so a caller with plain text has to escape it first.
void DocWindowDock::setText(const QString& text) {
    m_textView->clear();
    m_textView->setHtml(text);
}

void DocWindowDock::setCurrentNode(INode* pCurrentNode) {
    if (!pCurrentNode) {
        m_textView->clear();
        return;
    }
    m_textView->setHtml(pageOf(pCurrentNode));
}

QString DocWindowDock::pageOf(INode* node) const {
    if (!node) return QString();
    const QString name = html(node->GetName());
    const QString displayName = html(node->GetDisplayName());
    const QString description = html(node->GetDescription());
    const QString typeName = interfaceTypeName(node->GetPrincipalInterfaceType());

    QString page = pageHead() + QStringLiteral("<body>");
    // The four markers are filled by one arg call with four arguments. That replaces them in a
    // single pass, so a description that itself contains %1 is not mistaken for a marker, as it
    // would be with chained calls.
    const QString header =
        QStringLiteral("<h1>%1</h1>%2<br><br><b>Node Name:</b> %3<br><b>Interface Type:</b> %4");
    if (typeName == QLatin1String("IEnumeration")) {
        page += header.arg(displayName, description, name, typeName) +
                QStringLiteral("<br><b>C++ Enum Type:</b> %1Enums").arg(name);
        NodeList_t entries;
        // When the cast fails the list stays empty and the section with the possible values is
        // left out.
        if (auto* enumeration = dynamic_cast<IEnumeration*>(node)) enumeration->GetEntries(entries);
        if (!entries.empty()) {
            page += QStringLiteral(
                "<hr></hr><h2>Possible Values</h2>If you want to utilize the GenICam API to set "
                "the parameter to a specific value, use the parameter value's symbolic "
                "name.<br><br>");
            for (size_t i = 0; i < entries.size(); ++i) {
                INode* entryNode = entries[i];
                auto* entry = dynamic_cast<IEnumEntry*>(entryNode);
                const QString symbolic = entry ? html(entry->GetSymbolic()) : QString();
                const QString entryDescription = html(entryNode->GetDescription());
                page += QStringLiteral("<strong>%1</strong><br>")
                            .arg(html(entryNode->GetDisplayName()));
                // The markers number the arguments, not their places in the text: the symbolic
                // name is the third argument but is shown before the node name, the second. A
                // description that only repeats the symbolic name is replaced by an empty string.
                page += QStringLiteral(
                            "%1<br><br><b>Symbolic Name:</b> %3<br><b>Node Name:</b> "
                            "%2<br><b>Interface Type:</b> IEnumEntry")
                            .arg(entryDescription != symbolic ? entryDescription : QString(),
                                 html(entryNode->GetName()), symbolic);
                // Parts one entry from the next; the last entry gets no trailing space.
                if (i + 1 < entries.size()) page += QStringLiteral("<br><br>");
            }
        }
    } else {
        page += header.arg(displayName, description, name, typeName);
    }
    page += QStringLiteral("<hr></hr>");
    // An empty result also drops the heading. A readable category, for instance, has no samples
    // and shows no section, while a node that cannot be accessed returns a fixed sentence that
    // appears below the heading.
    const QString cpp = sampleCode(node, Cpp);
    if (!cpp.isEmpty()) page += QStringLiteral("<h2>C++ Sample Code:</h2>") + cpp;
    const QString csharp = sampleCode(node, CSharp);
    if (!csharp.isEmpty()) {
        page +=
            QStringLiteral("<div class = \"myelement\"></div><h2>C# Sample Code:</h2>") + csharp;
    }
    page += QStringLiteral("</body></html>");
    return page;
}

QString DocWindowDock::sampleCode(INode* node, ELanguage language) const {
    if (!node) return QStringLiteral("No Sample Code available.");
    const EAccessMode access = node->GetAccessMode();
    if (access == NA || access == NI) return QStringLiteral("No Sample Code available.");
    // The flags add up as bits: a read-write node gets 4 + 2 + 1 = 7, a read-only one 4 + 2 = 6
    // and so no set sample of its own.
    unsigned flags = kSelectorSamples;
    if (access == RO || access == RW) flags |= kGetSample;
    if (access == WO || access == RW) flags |= kSetSample;
    // Both counters start at 0 for each language, so the C# section gets its own headings after
    // the C++ section has used them.
    int getCount = 0;
    int setCount = 0;
    return GetSampleCodeExample(node, flags, language, getCount, setCount);
}

// Collects the text in result step by step. An early return after the selector step therefore
// still delivers the selectors' samples, and only the node's own sample is missing.
QString DocWindowDock::GetSampleCodeExample(INode* node, unsigned flags, ELanguage language,
                                            int& getCount, int& setCount) const {
    QString result;
    try {
        if (!node || !node->IsFeature()) return result;
        const EAccessMode access = node->GetAccessMode();
        // The node's value is read further down even when only a set sample is wanted, so the node
        // has to be readable to get past this point.
        if (access != RO && access != RW) return result;
        const EInterfaceType type = node->GetPrincipalInterfaceType();
        if (type != intfIInteger && type != intfIBoolean && type != intfICommand &&
            type != intfIFloat && type != intfIString && type != intfIEnumeration)
            return result;

        if (flags & kSelectorSamples) {
            FeatureList_t selectors;
            // Selectors are passed kSetSample alone, without kSelectorSamples, which keeps the
            // recursion one level deep. For a writable feature with two selectors the text holds
            // both selectors' set samples and then its own, all under the heading that the first
            // of them took.
            CSelectorSet(dynamic_cast<IBase*>(node)).GetSelectorList(selectors, false);
            for (INode* selector : selectors) {
                if (selector)
                    result +=
                        GetSampleCodeExample(selector, kSetSample, language, getCount, setCount);
            }
        }

        // A command has no value to show, so it ends here with its selectors' samples and at most
        // a line break.
        if (type == intfICommand) {
            if (flags & kGetSample) result += kLineBreak;
            return result;
        }

        QString value;
        // The tail of the C++ set call, still without its closing parenthesis: an integer of 5
        // gives ->SetValue(5 here, and the sample adds the rest.
        QString valuePart;
        bool isEnumeration = false;
        switch (type) {
            case intfIInteger:
            case intfIFloat: {
                auto* v = dynamic_cast<IValue*>(node);
                if (!v) return result;
                value = html(v->ToString());
                valuePart = QStringLiteral("->SetValue(") + value;
                break;
            }
            case intfIBoolean: {
                auto* v = dynamic_cast<IBoolean*>(node);
                if (!v) return result;
                value = v->GetValue() ? QStringLiteral("true") : QStringLiteral("false");
                valuePart = QStringLiteral("->SetValue(") + value;
                break;
            }
            case intfIString: {
                auto* v = dynamic_cast<IString*>(node);
                if (!v) return result;
                value = html(v->GetValue());
                valuePart = QStringLiteral("->SetValue(") + kQuote + value + kQuote;
                break;
            }
            case intfIEnumeration: {
                auto* v = dynamic_cast<IEnumeration*>(node);
                // Without a current entry there is no symbolic name to show, so the node's own
                // sample is skipped. Otherwise the sample sets the value by that name through
                // FromString rather than by a number.
                if (!v || !v->GetCurrentEntry()) return result;
                value = html(v->ToString());
                valuePart = QStringLiteral("->FromString(") + kQuote + value + kQuote;
                isEnumeration = true;
                break;
            }
            default:
                return result;
        }

        const QString name = html(node->GetName());
        const Accessors accessors = accessorsOf(node);
        // For an integer node Width of the camera's own node map this gives GenApi::CIntegerPtr
        // ptrWidth = camera.GetParameter("Width"); with the node name used both in the variable's
        // name and as the quoted argument.
        const QString pointerDeclaration = QStringLiteral("GenApi::") + cppClassName(type) +
                                           QStringLiteral("Ptr ptr") + name +
                                           QStringLiteral(" = ") + accessors.cppPointer + kQuote +
                                           name + kQuote + QStringLiteral(");") + kLineBreak;
        if (language == Cpp) {
            if (flags & kSetSample) {
                result += setHeading(setCount) + QStringLiteral("<blockquote><code>") + kLineBreak +
                          pointerDeclaration + QStringLiteral("ptr") + name + valuePart +
                          QStringLiteral(");</code></blockquote>");
            }
            // The get sample follows the set sample and uses the same pointer, so the declaration
            // is written here only when no set sample came before it. The stream operators are
            // spelled as entities because a bare less-than sign would start a tag.
            if (flags & kGetSample) {
                result += getHeading(getCount) + QStringLiteral("<blockquote><code>") +
                          ((flags & kSetSample) ? QString() : pointerDeclaration) + kLineBreak +
                          QStringLiteral("std::cout &lt;&lt; ") + kQuote +
                          QStringLiteral("Value of ") + name + QStringLiteral(" is ") + kQuote +
                          QStringLiteral(" &lt;&lt; ptr") + name +
                          (isEnumeration ? QStringLiteral("->ToString()")
                                         : QStringLiteral("->GetValue()")) +
                          QStringLiteral(" &lt;&lt; std::endl;</code></blockquote>");
            }
        } else {
            // The C# call takes every value as a quoted string: an integer of 5 is written as "5",
            // where the C++ sample passes a bare 5.
            if (flags & kSetSample) {
                result += setHeading(setCount) + QStringLiteral("<blockquote><code>") +
                          accessors.csWrite + kQuote + name + kQuote + QStringLiteral(", ") +
                          kQuote + value + kQuote + QStringLiteral(");</code></blockquote>");
            }
            if (flags & kGetSample) {
                result += getHeading(getCount) + QStringLiteral("<blockquote><code>") + kLineBreak;
                if (type == intfIBoolean) {
                    result += QStringLiteral("String value = ") + accessors.csRead + kQuote + name +
                              kQuote + QStringLiteral(");<br>Console.WriteLine(") + kQuote + name +
                              QStringLiteral(" is {0}") + kQuote +
                              QStringLiteral(", Convert.ToBoolean(value));");
                } else {
                    result += QStringLiteral("Console.WriteLine(") + kQuote + name +
                              QStringLiteral(" is {0}") + kQuote + QStringLiteral(", ") +
                              accessors.csRead + kQuote + name + kQuote + QStringLiteral("));");
                }
                result += QStringLiteral("</code></blockquote>");
            }
        }
    } catch (...) {
        // Reading a node can throw, for instance when the camera no longer answers. The failure is
        // traced and the text collected so far is returned, so the page still appears. Each level
        // of the recursion catches for itself: a selector that fails costs its own sample, not
        // those of the others.
        criticalTrace(QCoreApplication::translate(
                          "DocWindowDock",
                          "DocWindowDock::GetSampleCodeExample : Getting Sample Code failed."),
                      logSourceApplication);
    }
    return result;
}
