#pragma once
// The calling thread's last error, which GCGetLastError returns.

#include <cstdint>
#include <string>

#include "GenTL.h"

namespace rg::gentl {

// One record per thread that stored an error; a thread without one reads as code 0.
struct CLastError {
    std::string message;
    bool hasMessage = false;  // the message replaces the code's standard text
    GC_ERROR code = GC_ERR_SUCCESS;
};

// Stores code and text (null: the standard text of the code) for the calling thread and
// returns the code. Code -10001 keeps what the module stored; a thread that has nothing (or
// only "No Error") stored gets GC_ERR_ERROR with a text instead, so that a failure never
// reads back as success. Never throws.
GC_ERROR StoreLastError(GC_ERROR code, const char* text);
GC_ERROR StoreLastErrorCode(GC_ERROR code);
void ClearLastError();

// How many times the calling thread has stored an error (code -10001, which stores nothing, not
// counted): comparing two counts tells whether an error was stored in between.
uint64_t LastErrorStoreCount();

// The body of GCGetLastError; piErrorCode and piSize are not null. Stores nothing.
GC_ERROR GetLastErrorInfo(GC_ERROR* piErrorCode, char* sErrText, size_t* piSize);

// Copy of the calling thread's record (code 0, no text when there is none).
CLastError PeekLastError();

}  // namespace rg::gentl
