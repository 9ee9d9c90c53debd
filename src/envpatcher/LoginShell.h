#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace envpatcher {

// A login shell that could not be asked: it was not found, could not be started, did not
// finish in time, or ended before it printed the values.
class ShellNotAsked : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The values of `names` (empty when unset) in a new login shell: `shell` ("bash" or "sh", looked
// up on PATH, or on the default path when PATH is not set) started with "-l" in `home`, with
// nothing but HOME, USER, SHELL and a default PATH in its environment and /dev/null as its
// input and output, as a login reads the files that set them. A shell that has not finished
// within a few seconds is killed together with everything it started. Throws ShellNotAsked.
std::vector<std::string> LoginShellValues(const std::string& shell,
                                          const std::filesystem::path& home,
                                          const std::vector<std::string>& names);

}  // namespace envpatcher
