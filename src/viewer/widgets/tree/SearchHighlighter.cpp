/*
 * Picks one valid highlight colour at construction, then walks the text hit by hit, escaping the
 * pieces between and inside the hits separately.
 */
#include "widgets/tree/SearchHighlighter.h"

#include <QSettings>

namespace {
const char* const kDefaultColor = "#404040";
}

SearchHighlighter::SearchHighlighter() {
    QSettings settings;
    settings.beginGroup(QStringLiteral("FeatureTree"));
    m_color = QColor(settings.value(QStringLiteral("HighlightColor"), kDefaultColor).toString());
    if (!m_color.isValid()) m_color = QColor(QString::fromLatin1(kDefaultColor));
    settings.setValue(QStringLiteral("HighlightColor"), m_color.name());
    settings.endGroup();
}

QString SearchHighlighter::highlight(const QString& plainText) const {
    // An empty search text would match at every position with length 0, so the loop below would
    // never advance.
    if (searchText.isEmpty()) return plainText.toHtmlEscaped();
    const QString open =
        QStringLiteral("<span style='background-color: %1; font-weight:bold'>").arg(m_color.name());
    QString out;
    int from = 0;
    for (;;) {
        const int hit = plainText.indexOf(searchText, from, Qt::CaseInsensitive);
        if (hit < 0) break;
        out += plainText.mid(from, hit - from).toHtmlEscaped();
        out += open + plainText.mid(hit, searchText.size()).toHtmlEscaped() +
               QStringLiteral("</span>");
        // Going on behind the whole hit keeps hits apart: "aa" in "aaa" is marked once.
        from = hit + searchText.size();
    }
    out += plainText.mid(from).toHtmlEscaped();
    return out;
}
