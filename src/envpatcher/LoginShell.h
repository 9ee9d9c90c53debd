#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace envpatcher {

// A login shell that could not be asked: it was not found, could not be started, did not
// finish in time, or ended before it printed the values. Also what envpatcher says of a shell
// whose logins it cannot tell to get the values.
class ShellNotAsked : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The user's login shell: SHELL, else the shell of the user's account; empty when neither names
// one.
std::string UserLoginShell();

// The values of `names` (empty when unset) in a new login shell: `shell` ("bash", "sh", "dash",
// "zsh" or "fish", looked up on PATH, or on the default path when PATH is not set) started with
// "-l" in `home`, in a session of its own without a terminal, with nothing but HOME, USER, SHELL,
// a default PATH (and ZDOTDIR and XDG_CONFIG_HOME where set) in its environment and /dev/null as
// its input and output, as a login reads the files that set them. Whatever the login files
// started is ended once the shell has ended; a shell that has not finished within a few seconds
// is killed together with all of it. Throws ShellNotAsked, or Interrupted when a held signal
// (see Interruption.h) stops the wait, after the shell and what it started are ended.
std::vector<std::string> LoginShellValues(const std::string& shell,
                                          const std::filesystem::path& home,
                                          const std::vector<std::string>& names);

}  // namespace envpatcher
