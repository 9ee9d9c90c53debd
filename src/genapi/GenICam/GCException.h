#pragma once
// GenICam exception family. GetDescription() is the text given when raising; what() adds the
// exception type and the source position (the file by its path in the tree) so logs show where
// an error came from.
#include <exception>
#include <string>

#include "GenICam/GCString.h"

namespace GenICam {

class GenericException : public std::exception {
public:
    GenericException(const char* description, const char* sourceFile, unsigned sourceLine,
                     const char* exceptionType = "GenericException");
    const char* GetDescription() const noexcept { return m_description.c_str(); }
    const char* GetSourceFileName() const noexcept { return m_file.c_str(); }
    unsigned GetSourceLine() const noexcept { return m_line; }
    const char* GetExceptionType() const noexcept { return m_type.c_str(); }
    const char* what() const noexcept override { return m_what.c_str(); }

private:
    std::string m_description;
    std::string m_file;
    unsigned m_line;
    std::string m_type;
    std::string m_what;
};

#define RG_GC_DECLARE_EXCEPTION(Name)                                              \
    class Name : public GenericException {                                         \
    public:                                                                        \
        Name(const char* description, const char* sourceFile, unsigned sourceLine) \
            : GenericException(description, sourceFile, sourceLine, #Name) {}      \
    };

RG_GC_DECLARE_EXCEPTION(BadAllocException)
RG_GC_DECLARE_EXCEPTION(InvalidArgumentException)
RG_GC_DECLARE_EXCEPTION(OutOfRangeException)
RG_GC_DECLARE_EXCEPTION(PropertyException)
RG_GC_DECLARE_EXCEPTION(RuntimeException)
RG_GC_DECLARE_EXCEPTION(LogicalErrorException)
RG_GC_DECLARE_EXCEPTION(AccessException)
RG_GC_DECLARE_EXCEPTION(TimeoutException)
RG_GC_DECLARE_EXCEPTION(DynamicCastException)

#undef RG_GC_DECLARE_EXCEPTION

// A source file's path from its last folder named src, tests, tools or bench ("src/consumer/
// consumer/GenTLCamera.h"): the same text wherever the tree was built and however the compiler
// was given the path (absolute, or relative to the build folder when a compiler cache rewrites
// it), so that no message names the build machine's folders. Other paths are kept as given.
std::string SourcePathInTree(const char* sourceFile);

// printf-style text for the throw macros below.
std::string FormatExceptionText(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Builds an exception of type E carrying the raise site; used as `throw RUNTIME_EXCEPTION(...)`.
template <class E>
struct ExceptionReporter {
    const char* file;
    unsigned line;
    E Report(const std::string& text) const { return E(text.c_str(), file, line); }
};

}  // namespace GenICam

#define RG_GC_EXCEPTION(Type, ...)                                                               \
    GenICam::ExceptionReporter<GenICam::Type>{__FILE__, static_cast<unsigned>(__LINE__)}.Report( \
        GenICam::FormatExceptionText(__VA_ARGS__))

#define GENERIC_EXCEPTION(...) RG_GC_EXCEPTION(GenericException, __VA_ARGS__)
#define BAD_ALLOC_EXCEPTION(...) RG_GC_EXCEPTION(BadAllocException, __VA_ARGS__)
#define INVALID_ARGUMENT_EXCEPTION(...) RG_GC_EXCEPTION(InvalidArgumentException, __VA_ARGS__)
#define OUT_OF_RANGE_EXCEPTION(...) RG_GC_EXCEPTION(OutOfRangeException, __VA_ARGS__)
#define PROPERTY_EXCEPTION(...) RG_GC_EXCEPTION(PropertyException, __VA_ARGS__)
#define RUNTIME_EXCEPTION(...) RG_GC_EXCEPTION(RuntimeException, __VA_ARGS__)
#define LOGICAL_ERROR_EXCEPTION(...) RG_GC_EXCEPTION(LogicalErrorException, __VA_ARGS__)
#define ACCESS_EXCEPTION(...) RG_GC_EXCEPTION(AccessException, __VA_ARGS__)
#define TIMEOUT_EXCEPTION(...) RG_GC_EXCEPTION(TimeoutException, __VA_ARGS__)
#define DYNAMICCAST_EXCEPTION(...) RG_GC_EXCEPTION(DynamicCastException, __VA_ARGS__)
