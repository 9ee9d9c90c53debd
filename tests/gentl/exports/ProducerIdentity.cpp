// Loads a GenTL producer by file name and prints who it is, through GCGetInfo alone.
//   rangegate-identity [path/to/producer.cti]     (default: rangegate.cti next to this program)

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>

#include "GenTL.h"

namespace {

// Builds the path from the running executable rather than the working directory, so the program
// can be started from anywhere.
std::string DefaultProducer() {
    char self[PATH_MAX];
    // readlink adds no terminating NUL, which is why the string below is built from the returned
    // length.
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        return "rangegate.cti";
    }
    std::string path(self, static_cast<size_t>(n));
    // Keeps the text up to and including the last slash: for /opt/bin/tool, rfind gives 8 and the
    // first 9 characters, /opt/bin/, remain.
    return path.substr(0, path.rfind('/') + 1) + "rangegate.cti";
}

}  // namespace

int main(int argc, char** argv) {
    const std::string file = argc > 1 ? argv[1] : DefaultProducer();
    void* library = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "cannot load %s: %s\n", file.c_str(), ::dlerror());
        return 1;
    }
    auto init = reinterpret_cast<PGCInitLib>(::dlsym(library, "GCInitLib"));
    auto info = reinterpret_cast<PGCGetInfo>(::dlsym(library, "GCGetInfo"));
    auto close = reinterpret_cast<PGCCloseLib>(::dlsym(library, "GCCloseLib"));
    // All three pointers are checked before the first call, so a library lacking one is rejected
    // without being initialised.
    if (init == nullptr || info == nullptr || close == nullptr) {
        std::fprintf(stderr, "%s is not a GenTL producer\n", file.c_str());
        return 1;
    }
    if (const GC_ERROR r = init(); r != GC_ERR_SUCCESS) {
        std::fprintf(stderr, "GCInitLib failed: %d\n", r);
        return 1;
    }
    // The two version rows have empty labels because their numbers are collected in the loop and
    // printed together after it.
    const struct {
        TL_INFO_CMD cmd;
        const char* label;
    } rows[] = {
        {TL_INFO_NAME, "file"},        {TL_INFO_PATHNAME, "path"},    {TL_INFO_VENDOR, "vendor"},
        {TL_INFO_MODEL, "model"},      {TL_INFO_VERSION, "version"},  {TL_INFO_TLTYPE, "transport"},
        {TL_INFO_DISPLAYNAME, "name"}, {TL_INFO_GENTL_VER_MAJOR, ""}, {TL_INFO_GENTL_VER_MINOR, ""},
    };
    uint32_t version[2] = {0, 0};
    int status = 0;
    for (const auto& row : rows) {
        char text[1024] = {};
        size_t size = sizeof text;
        INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
        if (info(row.cmd, &type, text, &size) != GC_ERR_SUCCESS) {
            std::fprintf(stderr, "GCGetInfo(%d) failed\n", row.cmd);
            status = 1;
            // One failed query does not stop the others; it only makes the exit status 1. A
            // version number that could not be read stays 0.
            continue;
        }
        if (type == INFO_DATATYPE_STRING) {
            std::printf("%-10s %s\n", row.label, text);
        } else if (type == INFO_DATATYPE_UINT32) {
            // The comparison serves as the index: false stores the major number in version[0],
            // true stores the minor number in version[1].
            version[row.cmd == TL_INFO_GENTL_VER_MINOR] = *reinterpret_cast<uint32_t*>(text);
        }
    }
    std::printf("%-10s %u.%u\n", "GenTL", version[0], version[1]);
    // The producer is closed while its code is still mapped; after dlclose this pointer would be
    // invalid.
    close();
    ::dlclose(library);
    return status;
}
