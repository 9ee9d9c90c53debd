#pragma once
// The SHA-1 of some bytes as sha1sum prints it (40 lowercase hex digits), an outside check of
// the digests the producer computes itself; empty when the tool cannot be run.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace rgtest {

inline std::string Sha1Of(const void* bytes, size_t size) {
    char path[] = "/tmp/rg-sha1-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return {};
    FILE* f = fdopen(fd, "wb");
    fwrite(bytes, 1, size, f);
    fclose(f);
    std::string digest;
    if (FILE* p = popen((std::string("sha1sum ") + path).c_str(), "r")) {
        char line[128] = {};
        if (fgets(line, sizeof line, p)) digest.assign(line, 40);
        pclose(p);
    }
    std::remove(path);
    return digest;
}

}  // namespace rgtest
