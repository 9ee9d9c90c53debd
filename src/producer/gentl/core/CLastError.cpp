#include "gentl/core/CLastError.h"

#include <pthread.h>

#include <cstring>
#include <memory>

#include "gentl/core/ErrorText.h"
#include "gentl/core/Trace.h"

namespace rg::gentl {

namespace {

// Each thread's record hangs on a pthread key rather than on a C++ thread_local with a
// destructor: such a thread_local pins the library in memory for as long as any consumer thread
// that ever failed a call lives, so dlclose after GCCloseLib would unload nothing. The key's
// destructor frees the record when its thread ends; the key is deleted when the library is
// unloaded, so no thread ending later calls into unmapped code (the records of threads still
// alive then are left to the process).
class LastErrorKey {
public:
    LastErrorKey() {
        ok_ = pthread_key_create(
                  &key_, [](void* record) { delete static_cast<CLastError*>(record); }) == 0;
    }
    ~LastErrorKey() {
        if (ok_) {
            ok_ = false;
            pthread_key_delete(key_);
        }
    }
    CLastError* Get() const {
        return ok_ ? static_cast<CLastError*>(pthread_getspecific(key_)) : nullptr;
    }
    // Takes ownership; false (and the record is freed) when it cannot be stored.
    bool Set(std::unique_ptr<CLastError> record) {
        if (!ok_ || pthread_setspecific(key_, record.get()) != 0) {
            return false;
        }
        record.release();
        return true;
    }
    void Reset() {
        if (CLastError* record = Get()) {
            pthread_setspecific(key_, nullptr);
            delete record;
        }
    }

private:
    pthread_key_t key_{};
    bool ok_ = false;
};

LastErrorKey& Records() {
    static LastErrorKey key;
    return key;
}

// A plain counter needs no destructor, so unlike a record it cannot pin the library.
thread_local uint64_t t_storeCount = 0;

constexpr const char* kUndescribedFailure = "The producer reported a failure without a description";

}  // namespace

GC_ERROR StoreLastError(GC_ERROR code, const char* text) {
    try {
        CLastError* stored = Records().Get();
        if (code == kErrorStoredByModule) {
            if (stored != nullptr && stored->code != GC_ERR_SUCCESS) {
                return stored->code;
            }
            // The module claimed to have stored a description but did not: keep the failure
            // visible instead of letting it read back as "No Error".
            code = GC_ERR_ERROR;
            text = kUndescribedFailure;
        }
        if (stored == nullptr) {
            auto record = std::make_unique<CLastError>();
            record->message = text != nullptr ? text : "";
            record->hasMessage = text != nullptr;
            record->code = code;
            Records().Set(std::move(record));
        } else {
            std::string message = text != nullptr ? text : "";
            stored->message.swap(message);
            stored->hasMessage = text != nullptr;
            stored->code = code;
        }
        ++t_storeCount;
    } catch (...) {
        // Out of memory: the previous state stays.
    }
    return code;
}

GC_ERROR StoreLastErrorCode(GC_ERROR code) {
    return StoreLastError(code, nullptr);
}

uint64_t LastErrorStoreCount() {
    return t_storeCount;
}

void ClearLastError() {
    Records().Reset();
}

CLastError PeekLastError() {
    const CLastError* stored = Records().Get();
    return stored != nullptr ? *stored : CLastError{};
}

GC_ERROR GetLastErrorInfo(GC_ERROR* piErrorCode, char* sErrText, size_t* piSize) {
    const auto allOnes = reinterpret_cast<void*>(~uintptr_t{0});
    if (static_cast<void*>(piErrorCode) == allOnes || static_cast<void*>(piSize) == allOnes) {
        RG_TRACE(kTraceResult, 2, "%s", GetErrorText(GC_ERR_INVALID_PARAMETER));
        return GC_ERR_INVALID_PARAMETER;
    }
    const CLastError record = PeekLastError();
    *piErrorCode = record.code;
    const char* text = record.hasMessage ? record.message.c_str() : GetErrorText(record.code);
    const size_t needed = std::strlen(text) + 1;
    GC_ERROR result = GC_ERR_SUCCESS;
    if (sErrText != nullptr) {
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
