// envpatcher: run once after installing. Points NORVEX_VIREO_BIN and NORVEX_VIREO_BIN64 at the
// binary folders of this install, puts a reference to each first on the GenTL producer search
// path of its word size, drops entries of earlier installs, and stores all four variables in the
// user's persistent environment (see PersistentEnvironment).

#include "Interruption.h"
#include "LoginShell.h"
#include "PersistentEnvironment.h"

#include <boost/program_options.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace po = boost::program_options;
namespace fs = std::filesystem;

namespace {

bool verbose = false;

// A shell asked what the files give it: as a login shell, and where it is one of the user's
// login shells that a terminal runs, as a new terminal too.
struct ShellToAsk {
    std::string name;
    bool terminal = false;
};

// The shells asked: bash and sh, and the user's own where they are others envpatcher knows;
// less those the user leaves out (--skip-check).
std::vector<ShellToAsk> shellsToAsk;
// The names of the user's login shells ("zsh"), known or not.
std::vector<std::string> userShells;
// The folder whose .zprofile zsh reads, as a zsh asked told; empty when not asked.
fs::path zdotdir;
// What is said of the shells not asked: the user's own when envpatcher does not know them.
std::string unknownShell;

constexpr const char* kBin = "NORVEX_VIREO_BIN";
constexpr const char* kBin64 = "NORVEX_VIREO_BIN64";
constexpr const char* kGenTL32 = "GENICAM_GENTL32_PATH";
constexpr const char* kGenTL64 = "GENICAM_GENTL64_PATH";

constexpr char kListSeparator = ':';

// Entries of earlier installs of the camera software carry one of these in their folder path.
constexpr std::string_view kStaleMarkers[] = {"QeL2", "QEL2", "vireo"};

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Where the user's files are, as the user's shells read them.
envpatcher::PersistentEnvironment Environment() {
    return envpatcher::PersistentEnvironment(userShells, zdotdir);
}

std::string GetVariable(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    return value == nullptr ? std::string() : std::string(value);
}

// The pieces of a search-path list; empty pieces are kept where they are. An unset or empty
// variable has no pieces, so it does not gain a trailing empty entry.
std::vector<std::string> GetList(const std::string& name) {
    std::vector<std::string> pieces;
    const std::string value = GetVariable(name);
    if (value.empty()) return pieces;
    size_t start = 0;
    for (;;) {
        const size_t end = value.find(kListSeparator, start);
        pieces.push_back(value.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return pieces;
}

void SetVariable(const std::string& name, const std::string& value) {
    if (::setenv(name.c_str(), value.c_str(), 1) != 0) {
        const int error = errno;
        throw std::system_error(error, std::generic_category(), "cannot set " + name);
    }
}

void SetList(const std::string& name, const std::vector<std::string>& pieces) {
    std::string value;
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) value += kListSeparator;
        value += pieces[i];
    }
    SetVariable(name, value);
}

fs::path ProgramFolder() {
    return fs::read_symlink("/proc/self/exe").parent_path();
}

void SetFolderVariable(const std::string& name, const fs::path& folder) {
    const std::string value = fs::weakly_canonical(folder).string();
    // The folder goes onto ':'-separated search paths, where such a name would fall apart.
    if (value.find(kListSeparator) != std::string::npos)
        throw std::runtime_error("the folder \"" + value + "\" contains '" + kListSeparator +
                                 "' and cannot go on a search path");
    SetVariable(name, value);
    if (verbose) std::cout << "Set " << name << " to " << GetVariable(name) << std::endl;
}

// The value with the carriage returns at the end of each of its list pieces taken off: where
// a login shell that read a "\r\n" profile puts them.
std::string WithoutCarriageReturnsAtPieceEnds(std::string_view value) {
    std::string repaired;
    auto endPiece = [&repaired] {
        while (!repaired.empty() && repaired.back() == '\r')
            repaired.pop_back();
    };
    for (const char c : value) {
        if (c == kListSeparator) endPiece();
        repaired += c;
    }
    endPiece();
    return repaired;
}

// What one shell asked answered, as a login shell or as a new terminal.
struct Answer {
    std::string asked;                // "bash -l", "bash -i"
    std::string shell;                // "bash"
    bool terminal = false;            // a new terminal, started by the login shell before it
    std::vector<std::string> values;  // of the names asked, when it answered
    std::string notAsked;             // why it could not be asked, otherwise
};

std::string ShellList(bool terminals) {
    std::string list;
    for (const ShellToAsk& shell : shellsToAsk)
        if (!terminals || shell.terminal)
            list += (list.empty() ? "" : ", ") + shell.name + (terminals ? " -i" : " -l");
    return list;
}

// Says once what the run waits for, before the first shell asked runs the user's files, which
// can take their time.
void AnnounceAsking() {
    static bool announced = false;
    if (announced) return;
    announced = true;
    const std::string terminals = ShellList(true);
    std::cout << "Asking new login shells (" << ShellList(false) << ")"
              << (terminals.empty() ? "" : " and terminals (" + terminals + ")")
              << " for the values: they run your login "
              << (terminals.empty() ? "files" : "and start-up files")
              << " (10 seconds at most each; Ctrl-C stops the run and leaves the files as they "
                 "were)"
              << std::endl;
}

// Asks each shell of shellsToAsk for `names` as the files give them now, and a new terminal of
// each of the user's own. A held signal ends the wait (Interrupted).
std::vector<Answer> AskNewLoginShells(const fs::path& home, const std::vector<std::string>& names) {
    std::vector<Answer> answers;
    if (shellsToAsk.empty()) return answers;
    AnnounceAsking();
    for (const ShellToAsk& shell : shellsToAsk) {
        const auto start =
            shell.terminal ? envpatcher::Start::LoginThenTerminal : envpatcher::Start::Login;
        envpatcher::ShellAnswer answer = envpatcher::AskShell(shell.name, start, home, names);
        for (size_t stage = 0; stage < answer.values.size(); ++stage)
            answers.push_back({envpatcher::StageName(shell.name, start, stage),
                               shell.name,
                               stage > 0,
                               std::move(answer.values[stage]),
                               {}});
        if (!answer.failure.empty()) {
            // A login shell that did not answer stands for its terminal too.
            const size_t stage = answer.values.size();
            answers.push_back({envpatcher::StageName(shell.name, start, stage),
                               shell.name,
                               stage > 0,
                               {},
                               answer.failure});
        }
    }
    return answers;
}

std::vector<std::string> Pieces(const std::string& value) {
    std::vector<std::string> pieces;
    if (value.empty()) return pieces;
    for (size_t start = 0;;) {
        const size_t end = value.find(kListSeparator, start);
        pieces.push_back(value.substr(start, end - start));
        if (end == std::string::npos) return pieces;
        start = end + 1;
    }
}

// The shells' answers from the files as they are before this run writes them, asked once and
// only where needed (see UpdatePathVariable).
const std::vector<Answer>& AnswersBeforeWriting(const std::vector<std::string>& names) {
    static std::optional<std::vector<Answer>> answers;
    if (!answers) answers = AskNewLoginShells(Environment().Home(), names);
    return *answers;
}

// The pieces of a search path that the user's own lines add in new shells, without carriage
// returns at their ends, each as often as they add it.
struct Added {
    // By lines after the envpatcher block: what a login shell holds beyond what the block gives.
    std::vector<std::string> afterTheBlock;
    // By a terminal's start-up files: what a new terminal holds beyond what the login shell that
    // started it holds.
    std::vector<std::string> byTerminals;
};

// What the user's lines add to the search path `name` (see Added). Only asked when `pieces`, the
// value of this run, holds more than the block gives (any folder at all when there is no block
// yet), so that a run from a session as the files give it starts no shell for this. Pieces the
// block refers to through variables other than its own cannot be told apart from added ones; that
// many of a piece count as the block's.
Added AddedByTheUsersLines(const std::string& name, const std::vector<std::string>& pieces) {
    std::map<std::string, std::string> block;
    try {
        block = Environment().BlockValues();
    } catch (const std::exception&) {
        return {};
    }
    const auto value = block.find(name);
    // A new block comes last, after the user's lines in the login files, and gives nothing.
    const bool hasBlock = value != block.end();
    std::vector<std::string> given;  // the block's pieces as a login shell expands them
    size_t unknown = 0;
    for (const std::string& piece : hasBlock ? Pieces(value->second) : std::vector<std::string>()) {
        std::string expanded = piece;
        for (const char* variable : {kBin, kBin64}) {
            const auto folder = block.find(variable);
            if (folder != block.end())
                expanded = ReplaceAll(expanded, "${" + std::string(variable) + "}", folder->second);
        }
        if (expanded.find('$') == std::string::npos)
            given.push_back(expanded);
        else
            ++unknown;
    }
    const auto count = [](const std::vector<std::string>& list, const std::string& piece) {
        return static_cast<size_t>(std::count(list.begin(), list.end(), piece));
    };
    // A carriage return at a piece's end is a line end's (see WithoutCarriageReturnsAtPieceEnds):
    // the piece is the same folder.
    const auto bare = [](const std::vector<std::string>& list) {
        std::vector<std::string> result;
        for (const std::string& piece : list)
            result.push_back(WithoutCarriageReturnsAtPieceEnds(piece));
        return result;
    };
    const std::vector<std::string> current = bare(pieces);
    bool more = false;
    for (const std::string& piece : current)
        more = more || (!piece.empty() && count(current, piece) > count(given, piece));
    if (!more) return {};

    const std::vector<std::string> names = {kBin, kBin64, kGenTL32, kGenTL64};
    const size_t index = std::find(names.begin(), names.end(), name) - names.begin();
    // Each piece in `held` beyond as many as `base` has, less `allowance` of each, once over all
    // shells.
    const auto addBeyond = [&](std::vector<std::string>& added,
                               const std::vector<std::string>& held,
                               const std::vector<std::string>& base, size_t allowance) {
        for (const std::string& piece : held) {
            if (piece.empty() || count(added, piece) > 0) continue;
            const size_t extra =
                count(held, piece) - std::min(count(held, piece), count(base, piece));
            if (extra > allowance) added.insert(added.end(), extra - allowance, piece);
        }
    };
    Added added;
    std::vector<std::string> login;  // what the login shell last asked holds
    for (const Answer& answer : AnswersBeforeWriting(names)) {
        if (!answer.notAsked.empty()) continue;
        const std::vector<std::string> held = bare(Pieces(answer.values[index]));
        // A terminal is asked right after the login shell that starts it.
        if (answer.terminal) {
            addBeyond(added.byTerminals, held, login, 0);
            continue;
        }
        if (hasBlock) addBeyond(added.afterTheBlock, held, given, unknown);
        login = held;
    }
    return added;
}

// Puts "${folderVariable}" first on the search path `name`. The old copy of that reference
// goes, and so does the folder it stood for (`previousFolder`, the variable's value before this
// run set it): a session started from the stored environment holds the reference already
// expanded, and keeping that copy would grow the list on every run, or keep the producer of the
// folder this ran from last time beside the one of this folder. The folder the reference stands
// for now goes too, as it is the reference's own duplicate. Every other entry is kept verbatim:
// relative paths and references of other producers mean what they meant before, not something
// resolved against whichever folder this runs in.
void UpdatePathVariable(const std::string& name, const std::string& folderVariable,
                        const std::string& previousFolder) {
    const std::string entry = "${" + folderVariable + "}";
    const std::string folder = GetVariable(folderVariable);

    // A login shell that read a "\r\n" profile ends the folder and its expanded copies in
    // carriage returns; they are still that folder.
    const std::string previous = WithoutCarriageReturnsAtPieceEnds(previousFolder);
    const std::vector<std::string> current = GetList(name);
    // What the user's lines after the block, or in a terminal's start-up files, add stays theirs
    // to add: taken into the block, it would come once more in every new shell.
    const Added added = AddedByTheUsersLines(name, current);
    const auto addedBy = [](const std::vector<std::string>& list, const std::string& piece) {
        return std::find(list.begin(), list.end(), piece) != list.end();
    };
    std::vector<std::string> pieces{entry};
    for (const std::string& piece : current) {
        const std::string bare = WithoutCarriageReturnsAtPieceEnds(piece);
        bool stale = bare == entry || bare == folder || (!previous.empty() && bare == previous);
        for (std::string_view marker : kStaleMarkers)
            stale = stale || piece.find(marker) != std::string::npos;
        const char* why = nullptr;
        if (stale)
            why = "";
        else if (!piece.empty() && addedBy(added.afterTheBlock, bare))
            why = " (a line after the envpatcher block adds it)";
        else if (!piece.empty() && addedBy(added.byTerminals, bare))
            why = " (a terminal's start-up file adds it)";
        else if (!piece.empty() && std::find(pieces.begin(), pieces.end(), piece) != pieces.end())
            why = " (on the path already)";
        if (why != nullptr) {
            if (verbose) std::cout << "skipping " << piece << why << std::endl;
            continue;
        }
        pieces.push_back(piece);
    }
    // An empty entry between two folders is the user's and stays; one at an end of the list is
    // what appending to (or putting before) an unset variable gives, and would stand for the
    // current folder to a consumer reading the list.
    const auto dropEmpty = [&pieces](std::vector<std::string>::iterator at) {
        if (verbose) std::cout << "skipping an empty entry at an end of the list" << std::endl;
        pieces.erase(at);
    };
    while (pieces.size() > 1 && pieces[1].empty())
        dropEmpty(pieces.begin() + 1);
    while (pieces.size() > 1 && pieces.back().empty())
        dropEmpty(pieces.end() - 1);
    SetList(name, pieces);
    std::cout << "Set " << name << " to " << GetVariable(name) << std::endl;
}

// A login shell that read the block an earlier envpatcher wrote into a profile with "\r\n" line
// ends holds each variable that block assigns with a carriage return after its value, and after
// each reference to another such variable expanded into it. Those carriage returns are that
// block's doing, not the user's: they go, so that the values are the ones the block stored and
// the block is rewritten as shells read it clean. A carriage return anywhere else is the user's
// and is refused when the values are stored.
void RemoveCarriageReturnsOfOurOldBlock() {
    std::vector<std::string> assigned;
    try {
        assigned = Environment().CarriageReturnAssignments();
    } catch (const std::exception&) {
        return;  // storing the values reports what is wrong
    }
    for (const char* name : {kBin, kBin64, kGenTL32, kGenTL64}) {
        const char* value = std::getenv(name);
        if (value == nullptr || std::find(assigned.begin(), assigned.end(), name) == assigned.end())
            continue;
        const std::string repaired = WithoutCarriageReturnsAtPieceEnds(value);
        if (repaired == value) continue;
        SetVariable(name, repaired);
        if (verbose)
            std::cout << "Removed the carriage returns of the earlier envpatcher block from "
                      << name << std::endl;
    }
}

// The way forward once a file with "\r\n" line ends is mended: a shell started before holds what
// it read then. A terminal's start-up file is read again by a new terminal.
constexpr std::string_view kNewLoginShell =
    "open a new login shell (or log in again) and run envpatcher there";
constexpr std::string_view kNewTerminal = "open a new terminal and run envpatcher there";

std::string CrlfFileAdvice(bool terminal) {
    return "give that file \"\\n\" line ends, " +
           std::string(terminal ? kNewTerminal : kNewLoginShell);
}

// Who reads a line again: "every new login shell", "every new terminal".
std::string Readers(const envpatcher::PersistentEnvironment::CarriageReturnLine& line) {
    return line.terminal ? "new terminal" : "new login shell";
}

std::string LineNaming(const envpatcher::PersistentEnvironment::CarriageReturnLine& line,
                       const std::string& name) {
    return "\"" + line.file.string() + "\" line " + std::to_string(line.number) + " names " + name +
           " and has \"\\r\\n\" line ends";
}

// A carriage return that a line of the user's own can give the variables, in a login file, a
// terminal's start-up file or a file one sources, comes back in every new login shell or
// terminal: it is refused, naming the line. The variable named is one that holds a carriage
// return in this shell and that the line names, where a line names one.
void RefuseForeignCarriageReturns(const envpatcher::PersistentEnvironment& environment,
                                  const std::vector<std::string>& names,
                                  const std::vector<std::string>& held) {
    const envpatcher::PersistentEnvironment::CarriageReturnLine* line = nullptr;
    std::string named;
    std::string holder = held.front();
    const auto lines = environment.ForeignCarriageReturnLines(names);
    for (const auto& candidate : lines) {
        if (candidate.names.empty()) continue;
        const auto name = std::find_first_of(candidate.names.begin(), candidate.names.end(),
                                             held.begin(), held.end());
        if (name != candidate.names.end()) {
            line = &candidate;
            named = holder = *name;
            break;
        }
        if (line == nullptr) {
            line = &candidate;
            named = candidate.names.front();
        }
    }
    if (line == nullptr) return;
    throw std::runtime_error(
        "the value of " + holder +
        " holds a carriage return (\"\\r\"), which cannot be stored; nothing was changed (" +
        LineNaming(*line, named) + ", so every " + Readers(*line) +
        " can hold a carriage return in " + named + ": " + CrlfFileAdvice(line->terminal) + ")");
}

std::string ListOfNames(const std::vector<std::string>& names) {
    std::string list;
    for (const std::string& name : names)
        list += (list.empty() ? "" : ", ") + name;
    return list;
}

// What new login shells hold that the run cannot vouch for: shells that could not be asked,
// and shells that do not hold the values stored. Either keeps the run from reporting success.
struct Unchecked {
    std::string notAsked;
    std::string notReached;
};

Unchecked CheckNewLoginShells(
    const envpatcher::PersistentEnvironment& environment, const std::vector<std::string>& names,
    const std::vector<envpatcher::PersistentEnvironment::CarriageReturnLine>& lines, bool stored);

// Carriage returns in this shell that no line names and that do not come off as those of our
// old block: where a login, start-up or sourced file still has "\r\n" line ends, a new shell can
// give them; where none has, new login shells and terminals are asked before the run says that
// this shell holds them from before the files were mended: a file sourced in a way envpatcher
// cannot follow, or /etc/profile, may give them still, and then the run says what the new shell
// holds.
[[noreturn]] void RefuseHeldCarriageReturns(const envpatcher::PersistentEnvironment& environment,
                                            const std::vector<std::string>& names,
                                            const std::vector<std::string>& held) {
    const auto lines = environment.ForeignCarriageReturnLines(names);
    const std::string list = ListOfNames(held);
    const bool one = held.size() == 1;
    std::string newShell;
    if (lines.empty()) {
        try {
            CheckNewLoginShells(environment, names, lines, false);
        } catch (const envpatcher::Interrupted&) {
            throw;
        } catch (const std::exception& e) {
            newShell = e.what();
        }
    }
    const std::string reason =
        !newShell.empty() ? newShell
        : lines.empty()
            ? "no login or start-up file, nor a file one sources, has \"\\r\\n\" line ends now, so "
              "this shell holds " +
                  std::string(one ? "the value" : "the values") +
                  " from before: " + std::string(kNewLoginShell) +
                  ", or remove the carriage return from " + list + " and run again"
            : "\"" + lines.front().file.string() + "\" has \"\\r\\n\" line ends, so a " +
                  Readers(lines.front()) + " can hold a carriage return in " + list + ": " +
                  CrlfFileAdvice(lines.front().terminal);
    throw std::runtime_error((one ? "the value of " + list + " holds a carriage return"
                                  : "the values of " + list + " hold carriage returns") +
                             " (\"\\r\"), which cannot be stored; nothing was changed (" + reason +
                             ")");
}

// The search paths whose values in this shell hold a carriage return at the end of a list
// piece, before those of the earlier envpatcher block are taken off.
std::vector<std::string> SearchPathsWithCarriageReturns() {
    std::vector<std::string> held;
    for (const char* name : {kGenTL32, kGenTL64}) {
        const std::string value = GetVariable(name);
        if (WithoutCarriageReturnsAtPieceEnds(value) != value) held.emplace_back(name);
    }
    return held;
}

// The variables that hold carriage returns that only this shell holds, listed for the user, or
// empty when there are none: a login shell started before envpatcher mended the block it read
// keeps that block's carriage returns, but the files already hold these values clean, for this
// folder. Then there is nothing to store. When this shell held carriage returns (`heldInShell`,
// also those that mending our block took off) and a line of the user's own can give a new login
// shell one again, the run is refused instead: neither mending our block nor the all-clear would
// make new login shells clean. A carriage return that the files do not account for is refused.
std::string StoredWithoutCarriageReturns(const envpatcher::PersistentEnvironment& environment,
                                         const std::vector<envpatcher::Variable>& variables,
                                         std::vector<std::string> heldInShell) {
    std::vector<envpatcher::Variable> clean;
    std::vector<std::string> names;
    std::vector<std::string> held;
    for (const auto& [name, value] : variables) {
        clean.emplace_back(name, WithoutCarriageReturnsAtPieceEnds(value));
        names.push_back(name);
        if (value.find('\r') == std::string::npos) continue;
        held.push_back(name);
        if (std::find(heldInShell.begin(), heldInShell.end(), name) == heldInShell.end())
            heldInShell.push_back(name);
    }
    if (!heldInShell.empty()) RefuseForeignCarriageReturns(environment, names, heldInShell);
    if (!held.empty() && !environment.Holds(clean))
        RefuseHeldCarriageReturns(environment, names, held);
    return ListOfNames(held);
}

std::string Escaped(std::string_view value) {
    std::string escaped;
    for (const char c : value) {
        if (c == '\r')
            escaped += "\\r";
        else if (c == '\n')
            escaped += "\\n";
        else
            escaped += c;
    }
    return escaped;
}

// What a user can do about a shell that gave no answer to rely on.
std::string WayForward(const Answer& answer) {
    const std::string check =
        answer.terminal
            ? "in a new terminal, \"env | grep -e GENTL -e VIREO_BIN | cat -v\" shows a carriage "
              "return as ^M"
            : "in \"" + answer.shell +
                  " -l -c env | grep -e GENTL -e VIREO_BIN | cat -v\" a carriage return shows as "
                  "^M";
    return " (check it by hand: " + check +
           "; or leave it unasked: envpatcher --skip-check=" + answer.shell + ")";
}

// The line that gives a shell the values when the files it reads do not.
std::string LineThatGivesThem(const Answer& answer,
                              const envpatcher::PersistentEnvironment& environment) {
    const std::string& shell = answer.shell;
    if (answer.terminal)
        return "a line of the start-up files your " + shell + " terminals read may set them again";
    if (shell == "zsh")
        return "a line after the envpatcher block in \"" + environment.ZshLoginFile().string() +
               "\", or one in .zlogin, may set them again";
    if (shell == "fish")
        return "the line \"source " +
               environment.FishFile().value_or(fs::path("90-norvex-vireo.fish")).string() +
               "\" in ~/.config/fish/config.fish gives them";
    if (shell == "bash")
        return "a line after the envpatcher block may set them again; when ~/.bash_profile does "
               "not read ~/.profile, the line \". ~/.profile\" there gives them";
    return "a line after the envpatcher block in ~/.profile may set them again";
}

// Asks new login shells and terminals for the variables as the files now give them: a carriage
// return in one is refused, whatever line gave it, and named with the line that names the
// variable, or else the file with "\r\n" line ends, where one that shell reads can be found among
// `lines`: those of the files as they were before this run wrote them, and are again once it is
// refused. A shell that cannot be
// asked does not keep the others from being asked, nor from refusing. Where `stored`, each shell
// asked must hold this run's binary folders, and they must be on its search paths.
Unchecked CheckNewLoginShells(
    const envpatcher::PersistentEnvironment& environment, const std::vector<std::string>& names,
    const std::vector<envpatcher::PersistentEnvironment::CarriageReturnLine>& lines, bool stored) {
    Unchecked unchecked;
    const auto add = [](std::string& list, const std::string& text) {
        list += (list.empty() ? "" : "; ") + text;
    };
    bool loginReached = true;  // whether the login shell last asked holds the values
    for (const Answer& answer : AskNewLoginShells(environment.Home(), names)) {
        if (!answer.notAsked.empty()) {
            add(unchecked.notAsked, answer.notAsked + WayForward(answer));
            continue;
        }
        // A terminal's start-up file gives a login shell nothing.
        std::vector<envpatcher::PersistentEnvironment::CarriageReturnLine> read;
        for (const auto& line : lines)
            if (answer.terminal || !line.terminal) read.push_back(line);
        const std::vector<std::string>& values = answer.values;
        for (size_t i = 0; i < names.size(); ++i) {
            if (values[i].find('\r') == std::string::npos) continue;
            const auto line = std::find_if(read.begin(), read.end(), [&](const auto& l) {
                return std::find(l.names.begin(), l.names.end(), names[i]) != l.names.end();
            });
            std::string where;
            if (line != read.end())
                where = LineNaming(*line, names[i]) + ": " + CrlfFileAdvice(line->terminal);
            else if (!read.empty())
                where = "\"" + read.front().file.string() +
                        "\" has \"\\r\\n\" line ends: " + CrlfFileAdvice(read.front().terminal);
            else
                where =
                    "no login or start-up file, nor a file one sources by a name envpatcher "
                    "can follow, has \"\\r\\n\" line ends: give the file that gives it (one "
                    "sourced in a loop or by a name built from variables, or /etc/profile) "
                    "\"\\n\" line ends, " +
                    std::string(answer.terminal ? kNewTerminal : kNewLoginShell);
            throw std::runtime_error(
                std::string(answer.terminal ? "a new terminal (" : "a new login shell (") +
                answer.asked + ") holds a carriage return (\"\\r\") in " + names[i] + ", as \"" +
                Escaped(values[i]) + "\" (" + where + ")");
        }
        if (!stored) continue;
        std::string missing;
        for (const auto& [folder, path] :
             {std::pair{kBin, kGenTL32}, std::pair{kBin64, kGenTL64}}) {
            const size_t f = std::find(names.begin(), names.end(), folder) - names.begin();
            const size_t p = std::find(names.begin(), names.end(), path) - names.begin();
            if (f == names.size() || p == names.size()) continue;
            const std::vector<std::string> pieces = Pieces(values[p]);
            if (values[f] == GetVariable(folder) &&
                std::find(pieces.begin(), pieces.end(), values[f]) != pieces.end())
                continue;
            missing += std::string(missing.empty() ? "" : ", ") + folder + " is \"" +
                       Escaped(values[f]) + "\" and " + path + " \"" + Escaped(values[p]) + "\"";
        }
        // A terminal started by a login shell that lacks them lacks them for the same reason.
        if (!answer.terminal) loginReached = missing.empty();
        if (!missing.empty() && (!answer.terminal || loginReached))
            add(unchecked.notReached, answer.asked + " does not hold the values (" + missing +
                                          "): " + LineThatGivesThem(answer, environment) +
                                          WayForward(answer));
    }
    if (!unknownShell.empty()) add(unchecked.notAsked, unknownShell);
    return unchecked;
}

// Stores the variables' process values for future sessions and checks what new login shells
// get from them; the exit code. Both files are written whole, so the four variables are
// persisted together or not at all in each file; the binary folders come first there, because
// the search paths refer to them.
int PersistVariables(const std::vector<std::string>& names,
                     const std::vector<std::string>& heldInShell) {
    std::vector<envpatcher::Variable> variables;
    std::vector<std::string> stored;
    for (const char* name : {kBin, kBin64, kGenTL32, kGenTL64}) {
        variables.emplace_back(name, GetVariable(name));
        stored.emplace_back(name);
    }

    bool persisted = false;
    Unchecked unchecked;
    try {
        const envpatcher::PersistentEnvironment environment = Environment();
        if (verbose) {
            std::cout << "Going to write " << environment.EnvironmentDFile().string() << std::endl;
            for (const fs::path& file : environment.LoginFiles())
                std::cout << "Going to write " << file.string() << std::endl;
            if (const auto fish = environment.FishFile())
                std::cout << "Going to write " << fish->string() << std::endl;
        }
        // A shell that cannot be asked, or that does not hold the values, gives no all-clear,
        // but what was written stays: it is what the run stores, and no carriage return was
        // found in it.
        const auto lines = environment.ForeignCarriageReturnLines(stored);
        const auto check = [&] {
            unchecked = CheckNewLoginShells(environment, stored, lines, true);
        };
        const std::string heldList =
            StoredWithoutCarriageReturns(environment, variables, heldInShell);
        if (heldList.empty()) {
            environment.Store(variables, check);
        } else {
            try {
                check();
            } catch (const std::exception& e) {
                throw std::runtime_error(std::string(e.what()) + "; nothing was changed");
            }
            if (unchecked.notAsked.empty() && unchecked.notReached.empty())
                std::cout << "The files already hold these values for this folder, without the "
                             "carriage returns (\"\\r\") of "
                          << heldList
                          << " in this shell (a login shell that read the envpatcher block before "
                             "it was mended keeps them); a new login shell brings the clean "
                             "values."
                          << std::endl;
        }
        persisted = true;
    } catch (const std::exception& e) {
        std::cerr << "Failed to update the persistent environment: " << e.what() << std::endl;
    }
    if (verbose) {
        for (const std::string& name : names)
            std::cout << (persisted ? "Succesfully persisted " : "Failed to persist ") << name
                      << std::endl;
    }
    if (!unchecked.notAsked.empty())
        std::cerr << "The files hold these values, but whether a new login shell holds them "
                     "without carriage returns (\"\\r\") could not be checked: "
                  << unchecked.notAsked << std::endl;
    if (!unchecked.notReached.empty())
        std::cerr << "The files hold these values, but not every login shell gets them: "
                  << unchecked.notReached << std::endl;
    return persisted && unchecked.notAsked.empty() && unchecked.notReached.empty() ? 0 : 1;
}

// The shells to ask: bash and sh, which read the files envpatcher always writes, and each of the
// user's login shells (SHELL's and the account's) that is another one envpatcher knows, ksh and
// mksh as sh, which read ~/.profile as it does; a new terminal of the user's own shell is asked
// too where it is bash, zsh or fish. A shell the user names with --skip-check is left out. Of a
// login shell envpatcher does not know, the run says that its logins get the values only from a
// line of the user's.
void ChooseShells(const std::vector<std::string>& skipped) {
    constexpr std::string_view kKnown[] = {"bash", "sh",   "dash", "ksh", "ksh93",
                                           "mksh", "lksh", "zsh",  "fish"};
    constexpr std::string_view kTerminal[] = {"bash", "zsh", "fish"};
    // An account that cannot log in has no login files to read.
    constexpr std::string_view kNoLogin[] = {"", "nologin", "false", "true"};
    const auto in = [](const auto& list, const std::string& name) {
        return std::find(std::begin(list), std::end(list), name) != std::end(list);
    };
    std::vector<ShellToAsk> shells = {{"bash"}, {"sh"}};
    for (const std::string& path : envpatcher::UserLoginShells()) {
        const std::string user = fs::path(path).filename().string();
        if (in(userShells, user)) continue;
        userShells.push_back(user);
        if (in(skipped, user)) continue;
        if (!in(kKnown, user)) {
            if (!in(kNoLogin, user))
                unknownShell += std::string(unknownShell.empty() ? "" : "; ") +
                                "your login shell is " + path +
                                ", whose login files envpatcher does not know: its logins get the "
                                "values only from a line of yours that sets them as envpatcher's "
                                "environment.d file does (once there is one: envpatcher "
                                "--skip-check=" +
                                user + ")";
            continue;
        }
        auto shell = std::find_if(shells.begin(), shells.end(),
                                  [&](const ShellToAsk& s) { return s.name == user; });
        if (shell == shells.end()) shell = shells.insert(shells.end(), {user});
        shell->terminal = in(kTerminal, user);
    }
    for (const ShellToAsk& shell : shells)
        if (!in(skipped, shell.name)) shellsToAsk.push_back(shell);
}

// The folder whose .zprofile zsh reads, where zsh is one of the user's login shells: its
// .zshenv may set ZDOTDIR, so a zsh is asked. Empty where it cannot tell; the check then finds
// what a zsh login holds.
fs::path ZshFolder() {
    const bool asked = std::any_of(shellsToAsk.begin(), shellsToAsk.end(),
                                   [](const ShellToAsk& shell) { return shell.name == "zsh"; });
    if (!asked) return {};
    fs::path home;
    try {
        home = envpatcher::PersistentEnvironment().Home();
    } catch (const std::exception&) {
        return {};  // storing the values reports what is wrong
    }
    AnnounceAsking();
    const envpatcher::ShellAnswer answer =
        envpatcher::AskShell("zsh", envpatcher::Start::Plain, home, {"ZDOTDIR"});
    if (answer.values.empty()) return {};
    // zsh takes a relative ZDOTDIR from the folder a login starts in.
    const fs::path folder = answer.values[0][0];
    return folder.empty() ? home : home / folder;
}

int Run(int argc, char* argv[]) {
    try {
        po::options_description options("Options", 80, 40);
        options.add_options()("help,h", "print help")("verbose,v", "Enable verbose output.")(
            "skip-check", po::value<std::vector<std::string>>()->composing()->value_name("SHELL"),
            "Ask no new SHELL login shell or terminal what it holds.");
        po::variables_map arguments;
        // No positional arguments: a stray word is a mistake to report, not to ignore.
        po::store(po::command_line_parser(argc, argv)
                      .options(options)
                      .positional(po::positional_options_description())
                      .run(),
                  arguments);
        po::notify(arguments);
        if (arguments.count("help") > 0) {
            std::cout << options << std::endl;
            return 1;
        }
        verbose = arguments.count("verbose") > 0;
        ChooseShells(arguments.count("skip-check") > 0
                         ? arguments["skip-check"].as<std::vector<std::string>>()
                         : std::vector<std::string>());
        envpatcher::HoldInterruptions();
        zdotdir = ZshFolder();

        // Programs and producer are built side by side into one folder, which is therefore the
        // 64-bit binary folder. No 32-bit binaries are built; NORVEX_VIREO_BIN names "win32"
        // inside the binary folder ("bin/win32"), the place of a 32-bit build in an install,
        // so 32-bit consumers reading it look where such a build would go.
        const fs::path programFolder = ProgramFolder();
        const std::vector<std::string> heldInShell = SearchPathsWithCarriageReturns();
        RemoveCarriageReturnsOfOurOldBlock();
        const std::string previousBin = GetVariable(kBin);
        const std::string previousBin64 = GetVariable(kBin64);
        SetFolderVariable(kBin, programFolder / "win32");
        SetFolderVariable(kBin64, programFolder);

        UpdatePathVariable(kGenTL32, kBin, previousBin);
        UpdatePathVariable(kGenTL64, kBin64, previousBin64);

        return PersistVariables({kGenTL32, kGenTL64, kBin, kBin64}, heldInShell);
    } catch (const std::exception& e) {
        std::cerr << "Exception occurred:" << std::endl << e.what() << std::endl;
        return 1;
    } catch (...) {
        std::cerr << "Unknown exception occurred" << std::endl;
        return 1;
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    const int code = Run(argc, argv);
    // A signal held during the run ends it now, with its files as they should be.
    envpatcher::EndIfInterrupted();
    return code;
}
