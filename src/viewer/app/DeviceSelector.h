#pragma once
// The camera chooser of the tool bar: the cameras found and a rescan button. Choosing an
// entry sends its unique name. A rescan sends one name: the camera chosen before when it is
// still there (the controller keeps it open), otherwise the first one found; it never opens a
// camera in passing.
#include <QAction>
#include <QComboBox>
#include <QWidget>
#include <functional>
#include <list>

#include "datalayer/DeviceLister.h"

class DeviceSelector : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QAction* refreshAction READ refreshAction WRITE setRefreshAction)
public:
    using Descriptors = std::list<DeviceLister::DeviceDescriptor>;
    using ListDevices = std::function<Descriptors()>;

    // listDevices: the cameras present; the producer's list when empty.
    explicit DeviceSelector(QWidget* parent = nullptr, ListDevices listDevices = {});

    [[nodiscard]] QAction* refreshAction() const { return m_refreshAction; }
    void setRefreshAction(QAction* action) { m_refreshAction = action; }
    [[nodiscard]] QComboBox* comboBox() const { return m_comboBox; }

signals:
    void cameraSelected(const QString& uniqueName);

public slots:
    void refresh();

private slots:
    void notifySelectionChanged(int index);

private:
    DeviceLister m_lister;
    ListDevices m_listDevices;
    QComboBox* m_comboBox;
    QAction* m_refreshAction;
};
