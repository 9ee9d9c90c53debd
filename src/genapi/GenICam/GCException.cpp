/*
 * Builds the texts that the exceptions carry. The raise macros first format the description with
 * FormatExceptionText; the constructor then shortens the source path and composes the what() text
 * once, so the noexcept getters just return stored strings.
 */
#include "GenICam/GCException.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace GenICam {

std::string SourcePathInTree(const char* sourceFile) {
    if (sourceFile == nullptr) return {};
    const std::string path = sourceFile;
    static const char* const kRoots[] = {"src/", "tests/", "tools/", "bench/"};
    size_t from = std::string::npos;
    // The index moves from one path component to the next and the last match wins:
    // "a/src/b/src/c.cpp" gives "src/c.cpp", while "mysrc/c.cpp" is kept whole.
    for (size_t at = 0; at < path.size(); at = path.find('/', at) + 1) {
        for (const char* root : kRoots) {
            if (path.compare(at, std::strlen(root), root) == 0) from = at;
        }
        // Needed to end the loop: npos + 1 is 0, which would start again at the first component.
        if (path.find('/', at) == std::string::npos) break;
    }
    return from == std::string::npos ? path : path.substr(from);
}

GenericException::GenericException(const char* description, const char* sourceFile,
                                   unsigned sourceLine, const char* exceptionType)
    : m_description(description ? description : ""),
      m_file(SourcePathInTree(sourceFile)),
      m_line(sourceLine),
      m_type(exceptionType ? exceptionType : "GenericException") {
    m_what = m_description + " : " + m_type + " thrown (file '" + m_file + "', line " +
             std::to_string(m_line) + ")";
}

std::string FormatExceptionText(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    // The measuring pass uses up its argument list, so it works on a copy and leaves ap fresh for
    // the second pass.
    va_list copy;
    va_copy(copy, ap);
    const int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string out;
    if (n > 0) {
        // Makes room for the terminator that vsnprintf writes; the resize after it cuts that byte
        // off again.
        out.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(out.data(), out.size(), fmt, ap);
        out.resize(static_cast<size_t>(n));
    }
    va_end(ap);
    return out;
}

}  // namespace GenICam
