#pragma once
// One save request: which contents of a data set go to which file in which format.
#include <QMap>
#include <QString>

struct FileSaveInfo {
    int contents = 0;              // bit set of DataPersistence::Content
    QMap<int, QString> fileNames;  // content -> full path
    QMap<int, int> fileTypes;      // content -> DataPersistence::Format
    bool useRadialDistances = false;
    bool invertZAxis = true;
    QString text;
};
