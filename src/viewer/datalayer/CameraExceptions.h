#pragma once
// Posts the exception being handled to the error queue, source "Camera": GenICam bad-alloc and
// dynamic-cast failures and std::bad_alloc as critical, other GenICam and standard exceptions
// as errors, anything else as an unexpected exception. Call only inside a catch block.
#include <QString>

void postCurrentCameraException(const QString& context, const QString& message);
