/*
 * Sends errors, warnings and caught exceptions to the shared AsyncErrorQueue with a severity, a
 * source and a context. Calls narrow down in steps: the exception helpers fetch the text with
 * exceptionText, choose what becomes message and what becomes details, and end in the full forms
 * of postCriticalError, postError or postWarning, which hand the entry to the queue. The show
 * helpers write a Qt log message on the way. No state is kept here.
 */
#include "base/ErrorHelpers.h"

#include <QtGlobal>

#include "base/AsyncErrorQueue.h"

QString exceptionText(const GenICam::GenericException& e) {
    return QString::fromUtf8(e.GetDescription());
}

QString exceptionText(const std::exception& e) {
    return QString::fromUtf8(e.what());
}

// The queue takes message and details before source and context, unlike the helpers. All four are
// strings, so the compiler does not notice a swap; keep the order when changing either side.
void postCriticalError(const QString& source, const QString& context, const QString& message,
                       const QString& details, QWidget* parent) {
    AsyncErrorQueue::instance()->post(AsyncErrorQueue::Critical, message, details, source, context,
                                      parent);
}

// Here the message comes before the context, the reverse of the longer overload. The call ("Grab",
// "Timeout", "Camera 1") posts "Timeout" as the message and "Camera 1" as the context.
void postCriticalError(const QString& source, const QString& message, const QString& context) {
    postCriticalError(source, context, message, QString(), nullptr);
}

void postError(const QString& source, const QString& context, const QString& message,
               const QString& details, QWidget* parent) {
    AsyncErrorQueue::instance()->post(AsyncErrorQueue::Error, message, details, source, context,
                                      parent);
}

void postWarning(const QString& source, const QString& context, const QString& message,
                 const QString& details, QWidget* parent) {
    AsyncErrorQueue::instance()->post(AsyncErrorQueue::Warning, message, details, source, context,
                                      parent);
}

namespace {

// With the text "Node not writable" and no message, the entry shows that text and has no details.
// With the message "Cannot set gain", that is shown and "Node not writable" moves to the details,
// so the exception text is kept either way.
void postExceptionText(const QString& source, const QString& text, const QString& context,
                       const QString& message, bool critical) {
    const QString shown = message.isEmpty() ? text : message;
    const QString details = message.isEmpty() ? QString() : text;
    if (critical)
        postCriticalError(source, context, shown, details, nullptr);
    else
        postError(source, context, shown, details, nullptr);
}

}  // namespace

// The static type of the exception at the call picks the overload, and with it whether
// GetDescription or what() supplies the text.
void postException(const QString& source, const GenICam::GenericException& e,
                   const QString& context, const QString& message, bool critical, QWidget*) {
    postExceptionText(source, exceptionText(e), context, message, critical);
}

void postException(const QString& source, const std::exception& e, const QString& context,
                   const QString& message, bool critical, QWidget*) {
    postExceptionText(source, exceptionText(e), context, message, critical);
}

// The texts go into the Qt message as UTF-8, which is how Qt reads "%s": any character of the
// texts arrives intact in the log file.
void showCriticalMessage(const QString& source, const QString& context, const QString& message,
                         const QString& details, QWidget* parent) {
    // The temporary byte arrays live until the end of this statement, so the pointers remain valid
    // throughout the call. Context is printed before source.
    qCritical("Critical message: %s : %s : %s : %s", context.toUtf8().constData(),
              source.toUtf8().constData(), message.toUtf8().constData(),
              details.toUtf8().constData());
    postCriticalError(source, context, message, details, parent);
}

void showCriticalMessage(const QString& source, const QString& context, const QString& message,
                         QWidget* parent) {
    // Empty details make the log line end with a bare separator.
    showCriticalMessage(source, context, message, QString(), parent);
}

// The exception text always goes to the details here. Unlike postException, an empty message is
// passed on empty and not replaced by it.
void showExceptionMessage(const QString& context, const GenICam::GenericException& e,
                          const QString& message, QWidget*) {
    showCriticalMessage(QStringLiteral("Error"), context, message, exceptionText(e), nullptr);
}

void showExceptionMessage(const QString& context, const std::exception& e, const QString& message,
                          QWidget*) {
    showCriticalMessage(QStringLiteral("Error"), context, message, exceptionText(e), nullptr);
}

// With no message from the caller, the exception text becomes the message and the details stay
// empty.
void showExceptionMessage(const QString& context, const GenICam::GenericException& e) {
    showCriticalMessage(QStringLiteral("Error"), context, exceptionText(e), QString(), nullptr);
}

void showExceptionMessage(const QString& context, const std::exception& e) {
    showCriticalMessage(QStringLiteral("Error"), context, exceptionText(e), QString(), nullptr);
}

// There is no exception object to read, so the caller's message is the only description.
void showUnexpectedExceptionMessage(const QString& context, const QString& message, QWidget*) {
    showCriticalMessage(QStringLiteral("Unexpected exception occurred"), context, message,
                        QString(), nullptr);
}

void showWarningMessage(const QString& source, const QString& context, const QString& message,
                        const QString& details, QWidget* parent) {
    // The details are left out of the log line and reach only the queue, unlike those of
    // showCriticalMessage.
    qWarning("Warning: %s: %s : %s", context.toUtf8().constData(), source.toUtf8().constData(),
             message.toUtf8().constData());
    postWarning(source, context, message, details, parent);
}

void showWarningMessage(const QString& source, const QString& context, const QString& message,
                        QWidget* parent) {
    showWarningMessage(source, context, message, QString(), parent);
}
