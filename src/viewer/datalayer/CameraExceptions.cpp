#include "datalayer/CameraExceptions.h"

#include <exception>
#include <new>

#include "GenICam/GCException.h"
#include "base/ErrorHelpers.h"
#include "logging/LogSources.h"

void postCurrentCameraException(const QString& context, const QString& message) {
    try {
        throw;
    } catch (const GenICam::BadAllocException& e) {
        postException(logSourceCamera, e, context, message, true, nullptr);
    } catch (const GenICam::DynamicCastException& e) {
        postException(logSourceCamera, e, context, message, true, nullptr);
    } catch (const GenICam::GenericException& e) {
        postException(logSourceCamera, e, context, message, false, nullptr);
    } catch (const std::bad_alloc& e) {
        postException(logSourceCamera, e, context, message, true, nullptr);
    } catch (const std::exception& e) {
        postException(logSourceCamera, e, context, message, false, nullptr);
    } catch (...) {
        showUnexpectedExceptionMessage(context, message, nullptr);
    }
}
