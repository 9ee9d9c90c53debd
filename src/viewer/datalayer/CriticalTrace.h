#pragma once
// Failures that are not shown to the user are written as one Qt critical message:
// " Critical: <message> Source: <source>", which reaches the log file.
#include <QString>

void criticalTrace(const QString& message, const QString& sourceName);
