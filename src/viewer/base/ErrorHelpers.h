#pragma once
// Helpers that turn errors into entries of the error queue, callable from any thread. The
// argument order is the interface: callers pass several texts in a row. The "show" helpers
// also write a Qt message first, which reaches the log file.
#include <QString>
#include <QWidget>
#include <exception>

#include "GenICam/GCException.h"

void postCriticalError(const QString& source, const QString& context, const QString& message,
                       const QString& details, QWidget* parent);
void postCriticalError(const QString& source, const QString& message, const QString& context);
void postError(const QString& source, const QString& context, const QString& message,
               const QString& details, QWidget* parent);
void postWarning(const QString& source, const QString& context, const QString& message,
                 const QString& details, QWidget* parent);

// With an empty message the exception text is the message; otherwise it is the details.
// Critical or Error by `critical`; the parent is not passed on.
void postException(const QString& source, const GenICam::GenericException& e,
                   const QString& context, const QString& message, bool critical, QWidget* parent);
void postException(const QString& source, const std::exception& e, const QString& context,
                   const QString& message, bool critical, QWidget* parent);

void showCriticalMessage(const QString& source, const QString& context, const QString& message,
                         const QString& details, QWidget* parent);
void showCriticalMessage(const QString& source, const QString& context, const QString& message,
                         QWidget* parent);
// Source "Error"; the parent is not passed on.
void showExceptionMessage(const QString& context, const GenICam::GenericException& e,
                          const QString& message, QWidget* parent);
void showExceptionMessage(const QString& context, const std::exception& e, const QString& message,
                          QWidget* parent);
void showExceptionMessage(const QString& context, const GenICam::GenericException& e);
void showExceptionMessage(const QString& context, const std::exception& e);
// For anything caught by `catch (...)`: source "Unexpected exception occurred".
void showUnexpectedExceptionMessage(const QString& context, const QString& message,
                                    QWidget* parent);
void showWarningMessage(const QString& source, const QString& context, const QString& message,
                        const QString& details, QWidget* parent);
void showWarningMessage(const QString& source, const QString& context, const QString& message,
                        QWidget* parent);

// The text an exception is shown with: a GenICam exception's description (without source
// position), a standard exception's what(); read as UTF-8.
[[nodiscard]] QString exceptionText(const GenICam::GenericException& e);
[[nodiscard]] QString exceptionText(const std::exception& e);
