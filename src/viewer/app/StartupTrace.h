#pragma once
// The start-up code's direct log lines: " Information: <message> Source: <source>" as one Qt
// info message, which the log-file handler writes with its time stamp.
#include <QString>

void informationTrace(const QString& message, const QString& sourceName);
