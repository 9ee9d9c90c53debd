#include "datalayer/DeviceLister.h"

#include <QCoreApplication>

#include "consumer/CVireoCamera.h"
#include "datalayer/CriticalTrace.h"
#include "logging/LogSources.h"
#include "logging/LogWindow.h"

void DeviceLister::EnumerateDevices(std::list<DeviceDescriptor>& devices) {
    devices.clear();
    try {
        for (const auto& info : GenTLConsumerHelper::CVireoCamera::EnumerateDevices())
            devices.push_back(
                {QString::fromStdString(info.m_id), QString::fromStdString(info.m_displayName)});
    } catch (...) {
        const QString message =
            QCoreApplication::translate("DeviceLister", "Failed to enumerate cameras.");
        criticalTrace(message, logSourceDeviceEnumerator);
        LogWindow::log(LumenViewer::Error, logSourceDeviceEnumerator,
                       QStringLiteral("DeviceLister::EnumerateDevices"), message);
    }
}
