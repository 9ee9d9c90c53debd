#pragma once
// Posts the exception being handled to the error queue, source "Camera": GenICam bad-alloc and
// dynamic-cast failures and std::bad_alloc as critical, other GenICam and standard exceptions
// as errors, anything else as an unexpected exception. Call only inside a catch block.
#include <QString>

// The exception's text is the entry's details.
void postCurrentCameraException(const QString& context, const QString& message);
// For a failed Open: `message` says what failed, and the reason stands once on the line after
// it (openFailureReason), so that the user reads it in the box without asking for details.
void postCurrentCameraOpenFailure(const QString& context, const QString& message);

// The reason an Open failed, from the text of the exception it threw. The consumer helper's
// "Failed to open device: " and the producer's "Failed to open '<camera>'. The device is ...
// Err: " only say again that the open failed, and the producer's guess in between can
// contradict the reason after it (a camera that never answered is not one that another
// application controls): what stays is the reason, ended as a sentence, without the status
// number after it. Any other text is the reason as it stands.
[[nodiscard]] QString openFailureReason(const QString& exceptionText);
