#include "datalayer/CameraExceptions.h"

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

void postCurrentCameraException(const QString& context, const QString& message) {
    const Caught caught = currentException();
    if (!caught.known)
        showUnexpectedExceptionMessage(context, message, nullptr);
    else if (message.isEmpty())
        post(caught, context, caught.text, QString());
    else
        post(caught, context, message, caught.text);
}

void postCurrentCameraExceptionWithReason(const QString& context, const QString& message) {
    const Caught caught = currentException();
    if (!caught.known)
        showUnexpectedExceptionMessage(context, message, nullptr);
    else
        post(caught, context,
             caught.text.isEmpty() ? message : message + QLatin1Char('\n') + caught.text,
             QString());
}
