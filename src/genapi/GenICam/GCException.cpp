#include "GenICam/GCException.h"

#include <cstdarg>
#include <cstdio>

namespace GenICam {

GenericException::GenericException(const char* description, const char* sourceFile,
                                   unsigned sourceLine, const char* exceptionType)
    : description_(description ? description : ""), file_(sourceFile ? sourceFile : ""),
      line_(sourceLine), type_(exceptionType ? exceptionType : "GenericException") {
    what_ = description_ + " : " + type_ + " thrown (file '" + file_ + "', line " +
            std::to_string(line_) + ")";
}

std::string FormatExceptionText(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    va_list copy;
    va_copy(copy, ap);
    const int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string out;
    if (n > 0) {
        out.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(out.data(), out.size(), fmt, ap);
        out.resize(static_cast<size_t>(n));
    }
    va_end(ap);
    return out;
}

} // namespace GenICam
