/*
 * Sorts the exception being handled into a text and a severity, then posts it to the error queue
 * under the camera source. Both entry points share currentException() and post(). They differ in
 * where the exception's text goes: into the details or, stripped of its prefixes by
 * openFailureReason(), into the message itself.
 */
#include "datalayer/CameraExceptions.h"

#include <QRegularExpression>
#include <exception>
#include <new>

#include "GenICam/GCException.h"
#include "base/ErrorHelpers.h"
#include "logging/LogSources.h"

namespace {

struct Caught {
    bool known;  // a GenICam or standard exception, whose text is read
    bool critical;
    QString text;
};

// Rethrows so that the handlers can pick the type; with no exception being handled, the bare throw
// ends the program. The bad-alloc and cast handlers must stay ahead of those for their base
// classes, or such failures would count as ordinary errors.
Caught currentException() {
    try {
        throw;
    } catch (const GenICam::BadAllocException& e) {
        return {true, true, exceptionText(e)};
    } catch (const GenICam::DynamicCastException& e) {
        return {true, true, exceptionText(e)};
    } catch (const GenICam::GenericException& e) {
        return {true, false, exceptionText(e)};
    } catch (const std::bad_alloc& e) {
        return {true, true, exceptionText(e)};
    } catch (const std::exception& e) {
        return {true, false, exceptionText(e)};
    } catch (...) {
        return {false, true, QString()};
    }
}

void post(const Caught& caught, const QString& context, const QString& message,
          const QString& details) {
    if (caught.critical)
        postCriticalError(logSourceCamera, context, message, details, nullptr);
    else
        postError(logSourceCamera, context, message, details, nullptr);
}

}  // namespace

// An empty message gets the exception's text in its place, and the details then stay empty.
void postCurrentCameraException(const QString& context, const QString& message) {
    const Caught caught = currentException();
    if (!caught.known)
        showUnexpectedExceptionMessage(context, message, nullptr);
    else if (message.isEmpty())
        post(caught, context, caught.text, QString());
    else
        post(caught, context, message, caught.text);
}

void postCurrentCameraOpenFailure(const QString& context, const QString& message) {
    const Caught caught = currentException();
    if (!caught.known) {
        showUnexpectedExceptionMessage(context, message, nullptr);
        return;
    }
    const QString reason = openFailureReason(caught.text);
    post(caught, context, reason.isEmpty() ? message : message + QLatin1Char('\n') + reason,
         QString());
}

QString openFailureReason(const QString& exceptionText) {
    // The helper's step, with the producer's last error after it or, lacking one, its own words.
    static const QString step = QStringLiteral("Failed to open device");
    // For example, "Failed to open device: Failed to open 'A'. The device is busy. Err: Access
    // denied (0x80000001)" first loses the step, then the producer's wording and the number, and
    // ends as "Access denied."
    QString reason = exceptionText.trimmed();
    if (reason == step + QStringLiteral(" (Unknown reason)."))
        return QStringLiteral("The reason is unknown.");
    if (reason.startsWith(step + QStringLiteral(": "))) reason.remove(0, step.size() + 2);
    static const QRegularExpression producer(
        QStringLiteral(R"re(^Failed to open '.*'\. The device is [^.]*\. Err: (.*?))re"
                       R"re((?: \(0x[0-9A-Fa-f]{8}\))?$)re"),
        QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = producer.match(reason);
    if (match.hasMatch()) reason = match.captured(1).trimmed();
    if (!reason.isEmpty() && !QStringLiteral(".!?").contains(reason.back()))
        reason += QLatin1Char('.');
    return reason;
}
