/*
 * Keeps the last error of each thread and hands it to the consumer as code and text.
 * StoreLastError writes the record, ClearLastError drops it, and GetLastErrorInfo reads a copy of
 * it. The record is thread-local, so no lock is needed, but an error can only be read on the
 * thread that stored it.
 */
#include "LastError.h"

#include <cstring>
#include <memory>

#include "ErrorText.h"
#include "Trace.h"

namespace rg::gentl {

namespace {

// Destroyed with its thread; GCCloseLib deletes the caller's record earlier.
thread_local std::unique_ptr<CLastError> t_lastError;

constexpr const char* kUndescribedFailure = "The producer reported a failure without a description";

}  // namespace

GC_ERROR StoreLastError(GC_ERROR code, const char* text) {
    try {
        // The code says that the failure is already on record, so the stored code is returned and
        // the text argument ignored.
        if (code == kErrorStoredByModule) {
            if (t_lastError && t_lastError->code != GC_ERR_SUCCESS) {
                return t_lastError->code;
            }
            // The module claimed to have stored a description but did not: keep the failure
            // visible instead of letting it read back as "No Error".
            code = GC_ERR_ERROR;
            text = kUndescribedFailure;
        }
        if (!t_lastError) {
            // Filled completely before it is published, so a failed allocation leaves no
            // half-written record.
            auto record = std::make_unique<CLastError>();
            record->message = text != nullptr ? text : "";
            record->hasMessage = text != nullptr;
            record->code = code;
            t_lastError = std::move(record);
        } else {
            // The string is built first because only that step can throw; the swap and assignments
            // after it cannot, so text and code always change together.
            std::string message = text != nullptr ? text : "";
            t_lastError->message.swap(message);
            t_lastError->hasMessage = text != nullptr;
            t_lastError->code = code;
        }
    } catch (...) {
        // Out of memory: the previous state stays.
    }
    return code;
}

GC_ERROR StoreLastErrorCode(GC_ERROR code) { return StoreLastError(code, nullptr); }

void ClearLastError() { t_lastError.reset(); }

// Returns a copy; a thread without a record gets a default one.
CLastError PeekLastError() { return t_lastError ? *t_lastError : CLastError{}; }

// Reading does not clear the record, and failures of this call are returned without being stored
// over it. A null sErrText only asks for the size.
GC_ERROR GetLastErrorInfo(GC_ERROR* piErrorCode, char* sErrText, size_t* piSize) {
    const auto allOnes = reinterpret_cast<void*>(~uintptr_t{0});
    if (static_cast<void*>(piErrorCode) == allOnes || static_cast<void*>(piSize) == allOnes) {
        RG_TRACE(kTraceResult, 2, "%s", GetErrorText(GC_ERR_INVALID_PARAMETER));
        return GC_ERR_INVALID_PARAMETER;
    }
    const CLastError record = PeekLastError();
    *piErrorCode = record.code;
    // The flag separates a stored empty text from none at all; only the latter falls back to the
    // standard text for the code.
    const char* text = record.hasMessage ? record.message.c_str() : GetErrorText(record.code);
    const size_t needed = std::strlen(text) + 1;
    GC_ERROR result = GC_ERR_SUCCESS;
    if (sErrText != nullptr) {
        // A short buffer gets a cut but terminated text: for "abc" and a size of 2 it receives "a"
        // and the terminator, GC_ERR_BUFFER_TOO_SMALL is returned and the size becomes 4. A size
        // of zero writes no text.
        const size_t copied = *piSize < needed ? *piSize : needed;
        if (copied > 0) {
            std::memcpy(sErrText, text, copied);
            sErrText[copied - 1] = '\0';
        }
        if (copied < needed) {
            result = GC_ERR_BUFFER_TOO_SMALL;
            RG_TRACE(kTraceResult, 2, "%s", GetErrorText(result));
        }
    }
    *piSize = needed;
    return result;
}

}  // namespace rg::gentl
