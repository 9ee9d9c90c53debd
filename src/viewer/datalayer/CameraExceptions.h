#pragma once
// Posts the exception being handled to the error queue, source "Camera": GenICam bad-alloc and
// dynamic-cast failures and std::bad_alloc as critical, other GenICam and standard exceptions
// as errors, anything else as an unexpected exception. Call only inside a catch block.
#include <QString>

// The exception's text is the entry's details.
void postCurrentCameraException(const QString& context, const QString& message);
// The exception's text stands in the entry's message, on the line after `message`: the user
// reads the reason in the box without asking for its details.
void postCurrentCameraExceptionWithReason(const QString& context, const QString& message);
