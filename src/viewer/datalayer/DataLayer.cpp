/*
 * Brings the GenTL producer up and down for the viewer, turning an exception from either call into
 * a critical trace instead of passing it on.
 */
#include "datalayer/DataLayer.h"

#include <QMetaType>

#include "consumer/CVireoCamera.h"
#include "datalayer/CriticalTrace.h"
#include "datalayer/DepthDataSetMetaType.h"
#include "logging/LogSources.h"

namespace DataLayer {

bool init() {
    try {
        GenTLConsumerHelper::CVireoCamera::InitProducer();
    } catch (...) {
        criticalTrace(QStringLiteral("Failed to initialize GenTL producer."), logSourceApplication);
        return false;
    }
    // Runs only once the producer is up; queued signals need the type registered.
    qRegisterMetaType<DepthDataSetPtr>("DepthDataSetPtr");
    return true;
}

void cleanUp() {
    try {
        GenTLConsumerHelper::CVireoCamera::TerminateProducer();
    } catch (...) {
        criticalTrace(QStringLiteral("Failed to cleanup GenTL producer."), logSourceApplication);
    }
}

}  // namespace DataLayer
