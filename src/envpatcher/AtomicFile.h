#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace envpatcher {

// The whole content of a file, or nothing when it does not exist. Any other failure (a
// directory, no permission) throws std::system_error naming the file: a file we cannot read
// is never treated as empty, so rewriting it cannot lose what it held.
std::optional<std::string> ReadFileIfExists(const std::filesystem::path& file);

// Replaces `file` with `content` so that readers see either the old or the new file, never a
// part: the content goes to a temporary file beside the target, is flushed to disk and then
// renamed over it. A symbolic link is followed, also to a file that does not exist yet, so a
// linked dotfile keeps its link. An existing
// file keeps its permission bits; a new one gets 0666 less the umask. Throws std::system_error
// naming the file and carrying the errno of the call that failed.
void WriteFileAtomically(const std::filesystem::path& file, const std::string& content);

}  // namespace envpatcher
