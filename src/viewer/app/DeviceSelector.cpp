/*
 * Fills a combo box with the cameras found and sends the current entry's unique name through
 * cameraSelected. The constructor leaves the box empty, so refresh has to run once before there is
 * a camera to choose. A choice by the user arrives through the box's index signal; a rescan blocks
 * that signal and reports once at its end, so both paths meet in notifySelectionChanged.
 */
#include "app/DeviceSelector.h"

#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QToolButton>

#include "app/ViewerIcons.h"

DeviceSelector::DeviceSelector(QWidget* parent, ListDevices listDevices)
    : QWidget(parent), m_listDevices(std::move(listDevices)), m_comboBox(new QComboBox(this)) {
    if (!m_listDevices) {
        m_listDevices = [this] {
            Descriptors devices;
            m_lister.EnumerateDevices(devices);
            return devices;
        };
    }
    // The box follows its entries' width: one sized for "No camera found." would cut off the
    // serial numbers that tell cameras of one model apart.
    m_comboBox->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    auto* layout = new QHBoxLayout;
    layout->addWidget(m_comboBox);
    connect(m_comboBox, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &DeviceSelector::notifySelectionChanged);
    auto* button = new QToolButton(this);
    m_refreshAction =
        new QAction(viewerIcon(QStringLiteral(":/presentationlayer/Resources/refresh.png")),
                    tr("&Rescan"), this);
    m_refreshAction->setToolTip(tr("Rescan for camera devices."));
    m_refreshAction->setShortcut(QKeySequence::Refresh);
    button->setDefaultAction(m_refreshAction);
    button->setIcon(m_refreshAction->icon());
    connect(m_refreshAction, &QAction::triggered, this, &DeviceSelector::refresh);
    layout->addWidget(button);
    setLayout(layout);
}

void DeviceSelector::refresh() {
    const QString remembered =
        m_comboBox->currentIndex() >= 0 ? m_comboBox->currentData().toString() : QString();
    {
        // The list is rebuilt silently: the entries passing by are no one's choice.
        const QSignalBlocker blocker(m_comboBox);
        // Clearing drops the stored names, so the chosen one had to be read before.
        m_comboBox->clear();
        const Descriptors devices = m_listDevices();
        for (const DeviceLister::DeviceDescriptor& device : devices)
            m_comboBox->addItem(device.displayName, device.uniqueName);
        // This entry carries no data, so selecting it sends an empty name.
        if (devices.empty()) m_comboBox->addItem(tr("No camera found."));
        // findData gives -1 for a camera that is gone, and index 0 is taken instead.
        const int index = remembered.isEmpty() ? -1 : m_comboBox->findData(remembered);
        m_comboBox->setCurrentIndex(index >= 0 ? index : 0);
    }
    // The blocked box stayed silent, so the result is sent by hand, even when the same camera is
    // still selected.
    notifySelectionChanged(m_comboBox->currentIndex());
}

void DeviceSelector::notifySelectionChanged(int /*index*/) {
    emit cameraSelected(m_comboBox->currentIndex() >= 0 ? m_comboBox->currentData().toString()
                                                        : QString());
}
