#pragma once
// Filter files that impose user levels and access modes on features of a node map before it
// is shown. The file is chosen by the map's model name: "<model>_Filter.xml" beside the
// program, then among the library's resources, then "Default_Filter.xml" beside the program,
// then the library's own default. Every failure only leaves nodes unfiltered (Qt warnings).
#include <QDomDocument>
#include <QDomElement>
#include <QString>

#include "GenApi/Interfaces.h"

class NodeMapFilter {
public:
    // True when a filter document was read and its rules run.
    static bool apply(GenApi::INodeMap* nodeMap);
    static bool createDocument(QDomDocument& document, GenApi::INodeMap* nodeMap);
    // True when the rule was applied completely.
    static bool processElement(QDomElement& element, GenApi::INodeMap* nodeMap);
    // The model name as a file-name part: no folder separators, no "..", no control characters.
    [[nodiscard]] static QString safeModelName(const QString& modelName);
};
