#pragma once
// The base of every data view. Frames arrive in the grab thread; the view converts at most
// one of them at a time on Qt's global thread pool and draws the result in the GUI thread.
// A frame that arrives while a conversion runs or waits to be drawn is dropped, so a slow
// view lowers only its own frame rate and the grab thread never waits on a view.
//
// Sources are attached through a gate that the view closes before it goes: once shutDown
// (or the destructor) has returned, no frame is being delivered and none can arrive.
#include <QEvent>
#include <QFutureSynchronizer>
#include <QLabel>
#include <QMetaObject>
#include <QSemaphore>
#include <QWidget>
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "datalayer/DepthDataSet.h"
#include "views/PickedPointInfo.h"

class ViewBase : public QWidget {
    Q_OBJECT
public:
    // Carries the data set whose conversion just ended; `converted` is false when the
    // conversion failed, and the event then only gives the permit back.
    class UpdateEvent : public QEvent {
    public:
        UpdateEvent(DepthDataSetPtr data, bool converted)
            : QEvent(updateEventType()), m_data(std::move(data)), m_converted(converted) {}
        [[nodiscard]] DepthDataSetPtr depthData() const { return m_data; }
        [[nodiscard]] bool converted() const { return m_converted; }

    private:
        DepthDataSetPtr m_data;
        bool m_converted;
    };
    // Registered once per process.
    [[nodiscard]] static QEvent::Type updateEventType();

    explicit ViewBase(QWidget* parent = nullptr);
    ~ViewBase() override;

    // Feeds the view from `signal` of `source` in the thread that emits it. The connection
    // goes through the view's gate, so a view that is shut down or deleted while the source
    // emits from another thread is never called.
    template <class Source>
    void attachSource(Source* source, void (Source::*signal)(DepthDataSetPtr)) {
        std::shared_ptr<FrameGate> gate = m_gate;
        // Without a context object the call is direct, in the emitting thread.
        QMetaObject::Connection c = QObject::connect(
            source, signal, [gate](DepthDataSetPtr data) { gate->deliver(std::move(data)); });
        {
            std::lock_guard<std::mutex> lock(m_sourcesMutex);
            m_sources.emplace_back(source, c);
        }
        setSourceClosedMark(false);
    }
    // Removes the connections of `source` (all sources with null).
    void detachSource(const QObject* source);

    // Stops the protocol: closes the gate, waits for a running conversion and delivers its
    // update event, which draws nothing. Idempotent; called by closeEvent.
    virtual void shutDown();

    [[nodiscard]] bool isShutDown() const { return m_stop.load(); }

    // The camera that fed this view is closed or gone: a line across the top of the view says
    // that the picture below is the last one it sent, until a source is attached again. A view
    // that has shown no picture has nothing to mark. GUI thread.
    void markSourceClosed() { setSourceClosedMark(true); }
    [[nodiscard]] bool isMarkedSourceClosed() const;
    [[nodiscard]] bool hasShownFrame() const { return m_hasShownFrame; }

public slots:
    virtual void setPickedPointInfo(PickedPointInfo info) = 0;
    virtual void enablePointPicking(bool enable) = 0;
    virtual void clearPickedPoint() = 0;
    // Grab thread: starts a conversion when the view is free, else drops the data set.
    virtual void setDepthData(DepthDataSetPtr data);

signals:
    void pointPicked(size_t u, size_t v, DepthDataSetPtr depthData);

protected:
    // Pool thread: derives the view's picture and stores it under the view's own lock.
    virtual void convertDepthData(DepthDataSetPtr data) = 0;
    // The message-log source a failed conversion is reported under.
    [[nodiscard]] virtual QString logSource() const;

    bool event(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

protected slots:
    // GUI thread: shows the converted picture.
    virtual void doUpdate(DepthDataSetPtr data) = 0;

private:
    struct FrameGate {
        std::mutex mutex;
        ViewBase* target = nullptr;
        void deliver(DepthDataSetPtr data) {
            std::lock_guard<std::mutex> lock(mutex);
            if (target) target->setDepthData(std::move(data));
        }
    };

    void runConversion(DepthDataSetPtr data);
    void closeGate();
    void setSourceClosedMark(bool marked);
    void placeSourceClosedMark();

    std::atomic<bool> m_stop{false};
    QSemaphore m_permit{1};
    // Grab thread (setDepthData) and GUI thread (shutDown, destructor) both use it.
    std::mutex m_conversionMutex;
    QFutureSynchronizer<void> m_conversion;
    std::shared_ptr<FrameGate> m_gate;
    std::mutex m_sourcesMutex;
    std::vector<std::pair<const QObject*, QMetaObject::Connection>> m_sources;
    bool m_hasShownFrame = false;
    QLabel* m_sourceClosedMark = nullptr;  // made when first needed
};
