#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace envpatcher {

// The user's login shells: SHELL, and the shell of the user's account where it is another one
// (SHELL still names the one before a change of the account's shell until the next login);
// each as given, empty ones left out.
std::vector<std::string> UserLoginShells();

// How a shell asked is started.
enum class Start {
    // "shell -c": reads what every shell of its kind reads (zsh's .zshenv).
    Plain,
    // "shell -l -c", as a login reads the files.
    Login,
    // A login shell, which then starts "shell -i -c" in its place: a terminal opened in the
    // session that login gives, which reads the terminal's start-up files too (.bashrc, .zshrc,
    // fish's config as an interactive fish reads it).
    LoginThenTerminal,
};

// What a shell asked printed: the values of the names asked, one set per stage ("shell -l",
// then "shell -i"; or "shell -c"), as far as the stages came.
struct ShellAnswer {
    std::vector<std::vector<std::string>> values;
    // Why the stage after the last set printed none; empty when every stage printed its set.
    std::string failure;
};

// What the stage `stage` (0 the first) of a shell started as `start` is called ("bash -l").
std::string StageName(const std::string& shell, Start start, size_t stage);

// Asks `shell` ("bash", "sh", "dash", "ksh", "mksh", "zsh" or "fish", looked up on PATH, or on
// the default path when PATH is not set), started as `start` in `home`, for the values of
// `names` (empty when unset). It runs in a session of its own without a terminal, with nothing
// but HOME, USER, SHELL, a default PATH (and ZDOTDIR and XDG_CONFIG_HOME where set) in its
// environment and /dev/null as its input and output, as a login reads the files that set them.
// Whatever the files started is ended once the shell has ended, and so are the folders fish
// makes for itself in the home as it starts, where they were not there and are still empty; a
// shell that has not finished within a few seconds is killed together with all of it. Throws
// Interrupted when a held signal (see Interruption.h) stops the wait, after the shell and what
// it started are ended.
ShellAnswer AskShell(const std::string& shell, Start start, const std::filesystem::path& home,
                     const std::vector<std::string>& names);

}  // namespace envpatcher
