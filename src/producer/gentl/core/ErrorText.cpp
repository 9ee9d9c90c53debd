/*
 * Turns an error code into a fixed English text by testing ranges in turn: success, custom codes,
 * positive values, then a table lookup for the standard codes. The results are string literals, so
 * nothing is allocated and the caller frees nothing. GetLastErrorInfo falls back on these texts
 * when a thread's record carries no message of its own.
 */
#include "gentl/core/ErrorText.h"

#include <iterator>

namespace rg::gentl {

const char* GetErrorText(GC_ERROR code) {
    // The position is the key: GC_ERR_ERROR - code is the index, so -1005 gives -1001 + 1005 = 4,
    // the fifth text. The assertion below checks the number of entries but cannot notice two that
    // were swapped.
    static const char* const kTexts[] = {
        "Unspecified runtime error",                                                    // -1001
        "Module not initialized",                                                       // -1002
        "Requested operation is not implemented",                                       // -1003
        "Requested resource is already in use",                                         // -1004
        "Requested operation is not allowed",                                           // -1005
        "Given handle does not support the operation",                                  // -1006
        "ID could not be connected to a resource",                                      // -1007
        "The function has no data to work on",                                          // -1008
        "One of the parameter given was not valid or out of range",                     // -1009
        "Communication error has occurred",                                             // -1010
        "An operation's timeout time expired before it could be completed",             // -1011
        "An operation has been aborted before it could be completed",                   // -1012
        "No Buffer announced or one or more buffers with invalid buffer size",          // -1013
        "Resource or information is not available at a given time in a current state",  // -1014
        "A given address is out of range or invalid for internal reasons",              // -1015
        "A provided buffer is too small to receive the expected amount of data",        // -1016
        "A provided index referencing a producer internal object is out of bounds",     // -1017
        "An error occurred parsing a buffer containing chunk data",                     // -1018
        "A register write function was trying to write an invalid value",               // -1019
        "A requested resource is exhausted",                                            // -1020
        "The system ran out of memory",                                                 // -1021
        "The responsible module is busy with an action that cannot run concurrently",   // -1022
    };
    // One text for each standard code from GC_ERR_ERROR down to GC_ERR_BUSY, in order.
    static_assert(std::size(kTexts) == GC_ERR_ERROR - GC_ERR_BUSY + 1);
    if (code == 0) {
        return "No Error";
    }
    // Includes GC_ERR_CUSTOM_ID itself and everything below it, so kErrorStoredByModule (-10001)
    // gets this text as well.
    if (code <= GC_ERR_CUSTOM_ID) {
        return "Implementation specific error occurred";
    }
    // Has to come before the table branch, because a positive code is also greater than
    // GC_ERR_BUSY and would produce a negative index.
    if (code > 0) {
        return "Invalid error code";
    }
    if (code >= GC_ERR_BUSY) {
        return kTexts[GC_ERR_ERROR - code];
    }
    // Reached by codes between the two limits, for example -1023, which lies below GC_ERR_BUSY but
    // above GC_ERR_CUSTOM_ID.
    return "Unknown error";
}

}  // namespace rg::gentl
