// Loads a GenTL producer by file name, then sets NAME=VALUE arguments in its own environment,
// then makes a fixed series of calls, so that a test sees what the producer traces and that it
// took its trace switches from the environment it was loaded in.
//   gentl-trace-probe <producer.cti> [NAME=VALUE ...]
// The calls: GCInitLib twice (the second is refused), GCGetLastError into a 4-byte buffer (too
// small), GCCloseLib twice (the second is refused).

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "GenTL.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <producer.cti> [NAME=VALUE ...]\n", argv[0]);
        return 2;
    }
    void* library = ::dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "cannot load %s: %s\n", argv[1], ::dlerror());
        return 2;
    }
    for (int i = 2; i < argc; ++i) {
        const std::string assignment = argv[i];
        const size_t equals = assignment.find('=');
        if (equals == std::string::npos ||
            ::setenv(assignment.substr(0, equals).c_str(), assignment.substr(equals + 1).c_str(),
                     1) != 0) {
            std::fprintf(stderr, "not NAME=VALUE: %s\n", argv[i]);
            return 2;
        }
    }
    auto init = reinterpret_cast<PGCInitLib>(::dlsym(library, "GCInitLib"));
    auto close = reinterpret_cast<PGCCloseLib>(::dlsym(library, "GCCloseLib"));
    auto lastError = reinterpret_cast<PGCGetLastError>(::dlsym(library, "GCGetLastError"));
    if (init == nullptr || close == nullptr || lastError == nullptr) {
        std::fprintf(stderr, "%s is not a GenTL producer\n", argv[1]);
        return 2;
    }
    GC_ERROR code = 0;
    char text[4];
    size_t size = sizeof text;
    const bool asExpected = init() == GC_ERR_SUCCESS && init() == GC_ERR_RESOURCE_IN_USE &&
                            lastError(&code, text, &size) == GC_ERR_BUFFER_TOO_SMALL &&
                            close() == GC_ERR_SUCCESS && close() == GC_ERR_NOT_INITIALIZED;
    ::dlclose(library);
    if (!asExpected) {
        std::fprintf(stderr, "a call answered other than expected\n");
        return 1;
    }
    return 0;
}
