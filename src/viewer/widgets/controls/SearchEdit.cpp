/*
 * Swaps two trailing icons by whether there is text and paints a hint by hand while there is none.
 * textChanged drives the swap through onTextChanged, and paintEvent takes the visible clear icon
 * as the sign that the field holds text, so the painting depends on that slot having run.
 */
#include "widgets/controls/SearchEdit.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QStyleOptionFrame>

#include "widgets/WidgetHelpers.h"

SearchEdit::SearchEdit(QWidget* parent) : QLineEdit(parent) {
    ensureWidgetResources();
    connect(this, &QLineEdit::textChanged, this, &SearchEdit::onTextChanged);
    m_lens = addAction(QIcon(QStringLiteral(":/lumenqtwidgets/Resources/searchlens_16.png")),
                       QLineEdit::TrailingPosition);
    // Disabled, so it serves as a picture and cannot be triggered.
    m_lens->setEnabled(false);
    m_lens->setVisible(true);
    m_clear = addAction(QIcon(QStringLiteral(":/lumenqtwidgets/Resources/cross_16.png")),
                        QLineEdit::TrailingPosition);
    connect(m_clear, &QAction::triggered, this, &QLineEdit::clear);
    m_clear->setVisible(false);
    setStyleSheet(QStringLiteral("QLineEdit { border: 1px solid gray; border-radius: 0px; }"));
}

void SearchEdit::setHintText(const QString& text) {
    m_hintText = text;
    update();
}

void SearchEdit::onTextChanged(const QString& text) {
    m_lens->setVisible(text.isEmpty());
    m_clear->setVisible(!text.isEmpty());
}

QSize SearchEdit::sizeHint() const {
    return fontMetrics().boundingRect(m_hintText).size();
}

void SearchEdit::changeEvent(QEvent* event) {
    QLineEdit::changeEvent(event);
    if (event->type() == QEvent::FontChange) setFont(font());
}

void SearchEdit::paintEvent(QPaintEvent* event) {
    QLineEdit::paintEvent(event);
    if (m_clear->isVisible() || m_hintText.isEmpty()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(palette().color(QPalette::Disabled, QPalette::Text));
    QStyleOptionFrame option;
    initStyleOption(&option);
    const QRect r = style()->subElementRect(QStyle::SE_LineEditContents, &option, this);
    painter.setClipRect(r);
    const int f = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, this);
    const int h = fontMetrics().height();
    // Centres one text line in the contents, less the frame width: with a height of 20, a font
    // height of 15 and a frame of 1, the top is offset by (20 - 15 + 1) / 2 - 1 = 2.
    QRect text(r.x() + 2 * f, r.y() + (r.height() - h + 1) / 2 - f, r.width() - 3 * f, h);
    // Keeps a strip as wide as the field is high free for the icon.
    text.setRight(text.right() - height());
    painter.setFont(QApplication::font("QLineEdit"));
    painter.drawText(text, m_hintText);
}
