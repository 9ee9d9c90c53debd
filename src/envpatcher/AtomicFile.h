#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace envpatcher {

// The whole content of a file, or nothing when it does not exist (also when a file stands where
// a folder on its way belongs). Any other failure (a directory, no permission) throws
// std::system_error naming the file, and anything but a regular file (or a link to one) is
// refused with std::runtime_error before it is opened: a file we cannot read is never treated
// as empty, so rewriting it cannot lose what it held.
std::optional<std::string> ReadFileIfExists(const std::filesystem::path& file);

// How a file gets its new content. The user's file stays the user's file: same inode when it
// has further hard links, same owner, group and permission bits.
enum class WriteMethod {
    // A temporary file beside the target, flushed and renamed over it: readers see the old or
    // the new content, never a part. Used for a new file and for one the replacement can
    // match (no further hard links, an owner and group this user may give it, a folder this
    // user may write).
    Replace,
    // The file itself is rewritten: space is reserved first, so a full disk fails before the
    // old content is touched.
    InPlace,
};

struct WritePlan {
    std::filesystem::path target;  // the file a symbolic link at the path given ends in
    WriteMethod method = WriteMethod::Replace;
};

// Decides how `file` is written, writing nothing. A symbolic link is followed, also to a file
// that does not exist yet, so a linked dotfile keeps its link. Throws std::system_error naming
// the file when this user may not write it, or may not create it in the nearest existing
// folder on its way, and std::runtime_error when it is not a regular file, so that a caller
// can check every file before writing any.
[[nodiscard]] WritePlan PlanWrite(const std::filesystem::path& file);

// Writes `content` as planned. An existing file keeps its owner, group and permission bits; a
// new one gets 0666 less the umask. Throws std::system_error naming the file and carrying the
// errno of the call that failed.
void WriteFile(const WritePlan& plan, const std::string& content);

}  // namespace envpatcher
