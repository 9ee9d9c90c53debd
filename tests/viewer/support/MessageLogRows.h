#pragma once
// The messages of a main window's message log dock, newest first.
#include <QStringList>

#include "app/MainWindow.h"
#include "logging/LogMessageModel.h"
#include "logging/LogWindow.h"

namespace viewertest {

inline QStringList loggedMessages(const MainWindow& window) {
    QStringList messages;
    const LogMessageModel* model = window.logWindow()->model();
    for (int row = 0; row < model->rowCount(); ++row)
        messages << model->index(row, 3).data().toString();
    return messages;
}

}  // namespace viewertest
