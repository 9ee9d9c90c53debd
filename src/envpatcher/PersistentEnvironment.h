#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace envpatcher {

// One variable to store: its name and its value as the process holds it. "${NAME}" and "$NAME"
// in a value are references that the session manager and the login shell expand when they
// read the files; every other character is stored literally.
using Variable = std::pair<std::string, std::string>;

// The places a user's session takes its environment from: the session manager reads the
// environment.d file, login shells read ~/.profile, except bash, which reads the first of
// ~/.bash_profile, ~/.bash_login and ~/.profile that exists and reads no other, zsh, which reads
// .zprofile in its ZDOTDIR, and fish, which reads the files in ~/.config/fish/conf.d/. All get
// the same assignments, in the order given, so a value may refer to a variable assigned before
// it.
class PersistentEnvironment {
public:
    // Locates the files from HOME, XDG_CONFIG_HOME and ZDOTDIR; throws std::runtime_error when
    // HOME is not an absolute path. `userShells` are the names of the user's login shells
    // ("zsh", "fish", ...): the file of zsh or fish is written when it is one of them, or when
    // an earlier run wrote it (.zprofile holds a block, fish's file is there), so that it stays
    // current. `zdotdir` is the folder whose .zprofile zsh reads, where a zsh asked told (its
    // .zshenv may set ZDOTDIR); empty: ZDOTDIR, else HOME.
    explicit PersistentEnvironment(std::vector<std::string> userShells = {},
                                   std::filesystem::path zdotdir = {});

    const std::filesystem::path& EnvironmentDFile() const { return environmentDFile_; }
    std::filesystem::path Home() const { return profileFile_.parent_path(); }

    // The files of login shells that get the marked block: ~/.profile, the file bash reads
    // in its place when there is one (~/.bash_profile, else ~/.bash_login), and zsh's .zprofile
    // (see the constructor; also the one of ZDOTDIR or HOME where zsh reads another and an
    // earlier run wrote a block into it), as they are now.
    std::vector<std::filesystem::path> LoginFiles() const;

    // The .zprofile that zsh reads, whether it gets the block or not.
    const std::filesystem::path& ZshLoginFile() const { return zprofileFile_; }

    // fish's file in its conf.d folder, when it is written (see the constructor).
    std::optional<std::filesystem::path> FishFile() const;

    // The values that the marked block of the first login file with one assigns, as the
    // process held them when they were stored (references unexpanded); empty when there is no
    // block or a file cannot be read.
    std::map<std::string, std::string> BlockValues() const;

    // The variables that a block of ours in a login file assigns so that a shell reading it
    // takes the line's '\r' into the value: an earlier envpatcher wrote such blocks into files
    // with "\r\n" line ends. A login shell started from such a file holds each of these values,
    // and every reference to one expanded into another, with a carriage return after it. A
    // file that cannot be read gives none; Store refuses it.
    std::vector<std::string> CarriageReturnAssignments() const;

    // A line outside our block that a shell reads with the carriage return of its line end.
    struct CarriageReturnLine {
        std::filesystem::path file;
        size_t number = 0;               // counted from 1
        std::vector<std::string> names;  // the variables asked for that it names, maybe none
        bool terminal = false;           // read by new terminals, not by login shells
    };

    // The lines of the login files, of the other start-up files of the user's login shells
    // (zsh's .zshenv and .zlogin, and what terminals of bash and zsh read: .bashrc, .zshrc), and
    // of the files they source, that end in "\r\n" with the '\r' outside a comment, in the order
    // a shell reads them, login files and what they source first, each with those of `names`
    // that it names (as a word, outside a comment): the user's own lines in a file with "\r\n"
    // line ends, which each new login shell or terminal reads again. fish reads a "\r\n" line end
    // as a line end, so its files give none. Any line naming a variable counts, whatever it does
    // with the name, so that no form of assignment is missed. A file is sourced by a command "."
    // or "source" whose file name is absolute, relative (to HOME, where login shells start) or
    // starts with "~", "$HOME" or "${HOME}"; a name built from other expansions cannot be
    // followed. A file that cannot be read is passed over.
    std::vector<CarriageReturnLine> ForeignCarriageReturnLines(
        const std::vector<std::string>& names) const;

    // Whether the environment.d file and the marked block of each login file hold exactly
    // what Store writes for these variables, so that Store would change no file. False when a
    // value cannot be stored or a file cannot be read (Store says why).
    bool Holds(const std::vector<Variable>& variables) const;

    // Writes the environment.d file and the marked block of each login file, each file
    // atomically; the rest of a login file is kept byte for byte. A file whose content would not
    // change is left untouched. Every file is read and checked before any is written. Throws
    // std::system_error or std::runtime_error naming the file that failed.
    // Then runs `check` with the files in place. When it throws, each file written gets its
    // content back byte for byte (one that did not exist goes again, with the folders made for
    // it), and a std::runtime_error with the check's message and "; nothing was changed" is
    // thrown, or one that names the file that could not be put back. A signal held (see
    // Interruption.h) from the first write on is taken as such a refusal.
    void Store(const std::vector<Variable>& variables, const std::function<void()>& check) const;

private:
    struct Update;
    bool IsUserShell(std::string_view shell) const;
    // The files whose content Store changes, with their new content; reads every file.
    std::vector<Update> Updates(const std::vector<Variable>& variables) const;

    std::filesystem::path environmentDFile_;
    std::filesystem::path profileFile_;
    std::filesystem::path bashProfileFile_;
    std::filesystem::path bashLoginFile_;
    std::filesystem::path zdotdir_;
    std::filesystem::path zprofileFile_;
    std::filesystem::path unfollowedZprofileFile_;  // ZDOTDIR's or HOME's, where zsh reads another
    std::filesystem::path fishFile_;
    std::vector<std::string> userShells_;
};

}  // namespace envpatcher
