/*
 * Turns the caller's size verdict and the buffer check into one answer, on which ArrayRegister
 * either copies or returns false.
 */
#include "registerlayer/AccessCheck.h"

#include "registerlayer/RefusalMessages.h"
#include "registerlayer/TraceLog.h"

namespace register_layer {

bool AdmitAccess(Direction direction, bool withinSizeRule, const SizeRefusals& refusals,
                 const void* buffer, uint64_t length, uint64_t address, uint64_t size) {
    const bool write = direction == Direction::Write;
    const char* refusal = nullptr;
    if (!withinSizeRule) {
        refusal = write ? refusals.write : refusals.read;
    } else if (length != 0 && buffer == nullptr) {
        refusal = messages::kNoBuffer;
    } else {
        return true;
    }
    // fmt::runtime skips the compile-time format check, so each refusal text must itself fit
    // length, address and size in this order.
    REGISTER_LAYER_TRACE(kRefusalTraceLevel, kRegisterTraceCategory, fmt::runtime(refusal), length,
                         address, size);
    return false;
}

}  // namespace register_layer
