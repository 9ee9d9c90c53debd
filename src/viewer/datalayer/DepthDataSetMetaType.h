#pragma once
// DepthDataSetPtr as a Qt meta type, so that data sets travel through queued signals;
// DataLayer::init registers it under the name "DepthDataSetPtr".
#include <QMetaType>

#include "datalayer/DepthDataSet.h"

Q_DECLARE_METATYPE(DepthDataSetPtr)
