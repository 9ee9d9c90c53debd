#pragma once
// Where the programs look for the producer and for the maker's libraries at run time.
//
// The producer file: the folder of NORVEX_VIREO_BIN64 first (for a bare name), then the bare
// name through the system's search (the programs' RUNPATH $ORIGIN finds the file beside them),
// then the program's own folder (the same place, for loaders that do not see the program as the
// caller, such as a sanitizer's interceptor), then each folder of GENICAM_GENTL64_PATH (':'
// separated, empty pieces skipped). A name that
// holds a '/' is loaded as given and nothing else is tried.
//
// Other libraries (OpenLibrary): a name holding "norvex" (any letter case) is tried in the
// NORVEX_VIREO_BIN64 folder under its own letter case, then every library in each folder of
// GENICAM_GENTL64_PATH under its lower-cased name; when none loads, the system's search.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

namespace GenTLConsumerHelper {

inline constexpr const char* kVireoBinVariable = "NORVEX_VIREO_BIN64";
inline constexpr const char* kGenTLPathVariable = "GENICAM_GENTL64_PATH";
inline constexpr char kPathListSeparator = ':';

// Cuts `input` at each of `delimiters`; pieces between adjacent delimiters only with keepEmpty.
inline void SplitString(std::vector<std::string>& out, const std::string& input,
                        const std::string& delimiters, bool keepEmpty) {
    std::string piece;
    for (char c : input) {
        if (delimiters.find(c) == std::string::npos) {
            piece += c;
            continue;
        }
        if (!piece.empty() || keepEmpty) out.push_back(piece);
        piece.clear();
    }
    if (!piece.empty()) out.push_back(piece);
}

inline std::string GetEnvironment(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

inline std::string GetGenTLSearchPath() {
    return GetEnvironment(kGenTLPathVariable);
}

inline std::string JoinFolder(const std::string& folder, const std::string& name) {
    if (folder.empty() || folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

// Folder of the running program; empty when the system does not say.
inline std::string ProgramFolder() {
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return {};
    std::string p(path, size_t(n));
    const size_t slash = p.rfind('/');
    return slash == std::string::npos ? std::string() : p.substr(0, slash + 1);
}

inline bool IsBareName(const std::string& name) {
    return name.find('/') == std::string::npos;
}

// The files tried for the producer, in order.
inline std::vector<std::string> ProducerCandidates(const std::string& fileName) {
    std::vector<std::string> out;
    if (!IsBareName(fileName)) return {fileName};
    const std::string bin = GetEnvironment(kVireoBinVariable);
    if (!bin.empty()) out.push_back(JoinFolder(bin, fileName));
    out.push_back(fileName);
    if (const std::string own = ProgramFolder(); !own.empty())
        out.push_back(JoinFolder(own, fileName));
    std::vector<std::string> folders;
    SplitString(folders, GetGenTLSearchPath(), std::string(1, kPathListSeparator), false);
    for (const auto& f : folders)
        out.push_back(JoinFolder(f, fileName));
    return out;
}

// The files tried for another library before the system's own search, in order.
inline std::vector<std::string> LibraryCandidates(const std::string& libraryName) {
    std::vector<std::string> out;
    if (!IsBareName(libraryName)) return out;
    std::string lower = libraryName;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    const std::string bin = GetEnvironment(kVireoBinVariable);
    if (lower.find("norvex") != std::string::npos && !bin.empty())
        out.push_back(JoinFolder(bin, libraryName));
    std::vector<std::string> folders;
    SplitString(folders, GetGenTLSearchPath(), std::string(1, kPathListSeparator), false);
    for (const auto& f : folders)
        out.push_back(JoinFolder(f, lower));
    return out;
}

// Loads a library by the rules above; null when nothing loads (dlerror() tells why).
inline void* OpenLibrary(const std::string& libraryName, int flags = RTLD_NOW | RTLD_LOCAL) {
    for (const auto& path : LibraryCandidates(libraryName))
        if (void* h = ::dlopen(path.c_str(), flags)) return h;
    return ::dlopen(libraryName.c_str(), flags);
}

}  // namespace GenTLConsumerHelper
