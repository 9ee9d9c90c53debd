/*
 * Carries frames from the emitting thread to the screen under a single permit. setDepthData takes
 * the permit and starts a conversion on the thread pool, runConversion posts an UpdateEvent when
 * it ends, and event draws the result in the GUI thread and gives the permit back. Shutting down
 * runs against that flow: the gate is closed first, then the stop flag is set, and only then is
 * the running conversion waited for.
 */
#include "views/ViewBase.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QtConcurrent/QtConcurrentRun>
#include <exception>

#include "logging/LogSources.h"
#include "logging/LogWindow.h"

QEvent::Type ViewBase::updateEventType() {
    // Initialised once even when two threads get here together, so the pool thread that builds the
    // event and the GUI thread that tests for it use the same number.
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

ViewBase::ViewBase(QWidget* parent) : QWidget(parent), m_gate(std::make_shared<FrameGate>()) {
    // The connected lambdas share ownership of the gate, so a late call finds a live mutex even
    // after the view is gone.
    m_gate->target = this;
    m_conversion.setCancelOnWait(false);
}

// The pool task uses this object, so it must have ended before the members go. An update event
// still queued is discarded by QObject's destructor.
ViewBase::~ViewBase() {
    closeGate();
    m_stop = true;
    std::lock_guard<std::mutex> lock(m_conversionMutex);
    m_conversion.waitForFinished();
}

// The source pointer is compared but never dereferenced, so it may belong to an object that is
// already destroyed.
void ViewBase::detachSource(const QObject* source) {
    std::lock_guard<std::mutex> lock(m_sourcesMutex);
    for (auto it = m_sources.begin(); it != m_sources.end();) {
        if (!source || it->first == source) {
            QObject::disconnect(it->second);
            it = m_sources.erase(it);
        } else {
            ++it;
        }
    }
}

void ViewBase::closeGate() {
    // Disconnecting does not stop a call already under way in the emitting thread; such a call
    // still reaches the gate, and the cleared target turns it away.
    detachSource(nullptr);
    // Waits for a delivery in progress; none starts afterwards.
    std::lock_guard<std::mutex> lock(m_gate->mutex);
    m_gate->target = nullptr;
}

QString ViewBase::logSource() const {
    return logSource2DView;
}

void ViewBase::setDepthData(DepthDataSetPtr data) {
    if (m_stop.load()) return;
    // Taking the permit never blocks: if a frame is still being converted or waiting to be drawn,
    // this one is dropped here.
    if (!m_permit.tryAcquire()) return;
    std::lock_guard<std::mutex> lock(m_conversionMutex);
    // The previous conversion has posted its result already (its permit came back), so
    // waiting for it here is short.
    m_conversion.setFuture(QtConcurrent::run(this, &ViewBase::runConversion, std::move(data)));
}

// Both a finished and a failed conversion post the event, because only its handling releases the
// permit; without it the view would accept no further frame.
void ViewBase::runConversion(DepthDataSetPtr data) {
    if (m_stop.load()) return;  // the permit stays taken: a stopping view accepts nothing
    bool converted = false;
    try {
        convertDepthData(data);
        converted = true;
    } catch (const std::exception& e) {
        LogWindow::log(
            LumenViewer::Error, logSource(), QStringLiteral("ViewBase::runConversion"),
            QStringLiteral("Converting a frame failed: %1").arg(QString::fromUtf8(e.what())));
    } catch (...) {
        LogWindow::log(LumenViewer::Error, logSource(), QStringLiteral("ViewBase::runConversion"),
                       QStringLiteral("Converting a frame failed: unknown exception"));
    }
    // postEvent may be called from any thread and takes ownership of the event, which therefore
    // has to be on the heap.
    QCoreApplication::postEvent(this, new UpdateEvent(data, converted), Qt::NormalEventPriority);
}

bool ViewBase::event(QEvent* e) {
    // The resize is not consumed; it goes on to QWidget::event below.
    if (e->type() == QEvent::Resize) placeSourceClosedMark();
    if (e->type() != updateEventType()) return QWidget::event(e);
    auto* update = static_cast<UpdateEvent*>(e);
    if (!m_stop.load() && update->converted()) {
        try {
            doUpdate(update->depthData());
            // Set after doUpdate has returned, so a frame whose drawing threw does not count as
            // shown.
            m_hasShownFrame = true;
        } catch (const std::exception& ex) {
            LogWindow::log(
                LumenViewer::Error, logSource(), QStringLiteral("ViewBase::event"),
                QStringLiteral("Showing a frame failed: %1").arg(QString::fromUtf8(ex.what())));
        } catch (...) {
            LogWindow::log(LumenViewer::Error, logSource(), QStringLiteral("ViewBase::event"),
                           QStringLiteral("Showing a frame failed: unknown exception"));
        }
    }
    // Released last and on every path, so the next conversion cannot start while doUpdate is still
    // using the previous result.
    m_permit.release();
    return true;
}

// Call it in the GUI thread, since posted events can only be sent from the thread the receiver
// lives in. Waiting before sending matters: a conversion may post its event just before it ends,
// and that event is then delivered here with the stop flag already set.
void ViewBase::shutDown() {
    closeGate();
    m_stop = true;
    {
        std::lock_guard<std::mutex> lock(m_conversionMutex);
        m_conversion.waitForFinished();
    }
    QCoreApplication::sendPostedEvents(this, 0);
}

void ViewBase::closeEvent(QCloseEvent* e) {
    shutDown();
    QWidget::closeEvent(e);
}

bool ViewBase::isMarkedSourceClosed() const {
    // isHidden looks at the label's own state; isVisible would also be false whenever the view
    // itself is not on screen.
    return m_sourceClosedMark && !m_sourceClosedMark->isHidden();
}

void ViewBase::setSourceClosedMark(bool marked) {
    if (!marked || !m_hasShownFrame) {
        if (m_sourceClosedMark) m_sourceClosedMark->hide();
        return;
    }
    if (!m_sourceClosedMark) {
        m_sourceClosedMark = new QLabel(tr("Camera closed: the last image it sent."), this);
        m_sourceClosedMark->setObjectName(QStringLiteral("sourceClosedMark"));
        m_sourceClosedMark->setAlignment(Qt::AlignCenter);
        m_sourceClosedMark->setMargin(4);
        // Without this a child label does not paint its background, and the red Window colour set
        // below would not show.
        m_sourceClosedMark->setAutoFillBackground(true);
        QPalette palette = m_sourceClosedMark->palette();
        palette.setColor(QPalette::Window, QColor(170, 30, 30));
        palette.setColor(QPalette::WindowText, Qt::white);
        m_sourceClosedMark->setPalette(palette);
    }
    placeSourceClosedMark();
    m_sourceClosedMark->show();
    m_sourceClosedMark->raise();
}

// The label is in no layout, so its geometry is set by hand when it is shown and again at each
// resize.
void ViewBase::placeSourceClosedMark() {
    if (!m_sourceClosedMark) return;
    m_sourceClosedMark->setGeometry(0, 0, width(), m_sourceClosedMark->sizeHint().height());
}
