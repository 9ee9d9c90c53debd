#pragma once
// The documentation dock: the feature selected in the feature tree as an HTML page with its
// names, description and interface type, an enumeration's values, and short C++ and C# samples
// that read and write it with its current value. Every text that comes from the camera's XML
// or from the camera is HTML-escaped. GUI thread only.
#include <QDockWidget>
#include <QString>
#include <QTextEdit>

#include "GenApi/GenApi.h"

class DocWindowDock : public QDockWidget {
    Q_OBJECT
public:
    enum ELanguage { Cpp = 0, CSharp = 1 };
    // Sample flags of GetSampleCodeExample.
    static constexpr unsigned kSetSample = 1;
    static constexpr unsigned kGetSample = 2;
    static constexpr unsigned kSelectorSamples = 4;

    DocWindowDock(const QString& title, QWidget* parent = nullptr,
                  Qt::WindowFlags flags = Qt::WindowFlags());

    // The sample-code section of one language; "No Sample Code available." for a node that
    // cannot be accessed.
    [[nodiscard]] QString sampleCode(GenApi::INode* node, ELanguage language) const;
    [[nodiscard]] QString GetSampleCodeExample(GenApi::INode* node, unsigned flags,
                                               ELanguage language, int& getCount,
                                               int& setCount) const;
    // The whole page of a node (empty for none).
    [[nodiscard]] QString pageOf(GenApi::INode* node) const;

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QTextEdit* textView() const { return m_textView; }

    // "IInteger" and so on, by principal interface type; "IBase" for any other.
    [[nodiscard]] static QString interfaceTypeName(GenApi::EInterfaceType type);

public slots:
    void setCurrentNode(GenApi::INode* pCurrentNode);
    void setText(const QString& text);

private:
    QTextEdit* m_textView;
};
