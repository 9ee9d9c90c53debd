/*
 * Turns the helper's device records into id and label pairs for the camera selector, and turns an
 * exception on the way into a trace and a log entry.
 */
#include "datalayer/DeviceLister.h"

#include <QCoreApplication>

#include "consumer/CVireoCamera.h"
#include "datalayer/CriticalTrace.h"
#include "logging/LogSources.h"
#include "logging/LogWindow.h"

QString shownDeviceName(const GenTLConsumerHelper::DeviceInfo& info) {
    const QString name = QString::fromStdString(info.m_displayName);
    const QString serial = QString::fromStdString(info.m_serialNumber).trimmed();
    // The placeholders are compared with the raw serial, not the trimmed one. "Cam 123" with
    // serial "123" stays as it is; "Cam" becomes "Cam (123)".
    if (serial.isEmpty() || info.m_serialNumber == GenTLConsumerHelper::kNotAssigned ||
        info.m_serialNumber == GenTLConsumerHelper::kNotAvailable || name.contains(serial))
        return name;
    // The two-argument arg() fills both places in one pass, so a "%2" inside a camera name stays
    // literal.
    return QStringLiteral("%1 (%2)").arg(name, serial);
}

void DeviceLister::EnumerateDevices(std::list<DeviceDescriptor>& devices) {
    devices.clear();
    try {
        // The enumeration finishes before the first append, so if it throws, the list stays empty.
        for (const auto& info : GenTLConsumerHelper::CVireoCamera::EnumerateDevices())
            devices.push_back({QString::fromStdString(info.m_id), shownDeviceName(info)});
    } catch (...) {
        // Nothing is rethrown: the caller gets no sign of the failure beyond a short or empty
        // list.
        const QString message =
            QCoreApplication::translate("DeviceLister", "Failed to enumerate cameras.");
        criticalTrace(message, logSourceDeviceEnumerator);
        LogWindow::log(LumenViewer::Error, logSourceDeviceEnumerator,
                       QStringLiteral("DeviceLister::EnumerateDevices"), message);
    }
}
