#pragma once
// Marks the hits of the search text in a plain text. The result is HTML: the text is escaped
// and every case-insensitive occurrence, found in the text itself (never in markup), is
// wrapped in a bold span with the highlight colour.
#include <QColor>
#include <QString>

class SearchHighlighter {
public:
    // Reads "FeatureTree/HighlightColor" (default "#404040") and writes the colour back.
    SearchHighlighter();

    [[nodiscard]] QString highlight(const QString& plainText) const;
    [[nodiscard]] QColor color() const { return m_color; }

    QString searchText;

private:
    QColor m_color;
};
