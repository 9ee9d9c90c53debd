// envpatcher: run once after installing. Points NORVEX_VIREO_BIN and NORVEX_VIREO_BIN64 at the
// binary folders of this install, puts a reference to each first on the GenTL producer search
// path of its word size, drops entries of earlier installs, and stores all four variables in the
// user's persistent environment (see PersistentEnvironment).

#include "LoginShell.h"
#include "PersistentEnvironment.h"

#include <boost/program_options.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace po = boost::program_options;
namespace fs = std::filesystem;

namespace {

bool verbose = false;

constexpr const char* kBin = "NORVEX_VIREO_BIN";
constexpr const char* kBin64 = "NORVEX_VIREO_BIN64";
constexpr const char* kGenTL32 = "GENICAM_GENTL32_PATH";
constexpr const char* kGenTL64 = "GENICAM_GENTL64_PATH";

constexpr char kListSeparator = ':';

// Entries of earlier installs of the camera software carry one of these in their folder path.
constexpr std::string_view kStaleMarkers[] = {"QeL2", "QEL2", "vireo"};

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
    std::vector<std::string> pieces{entry};
    for (const std::string& piece : GetList(name)) {
        // An unset variable stood for no folder; empty pieces are kept.
        const std::string bare = WithoutCarriageReturnsAtPieceEnds(piece);
        bool stale = bare == entry || bare == folder || (!previous.empty() && bare == previous);
        for (std::string_view marker : kStaleMarkers)
            stale = stale || piece.find(marker) != std::string::npos;
        if (stale) {
            if (verbose) std::cout << "skipping " << piece << std::endl;
            continue;
        }
        pieces.push_back(piece);
    }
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
        assigned = envpatcher::PersistentEnvironment().CarriageReturnAssignments();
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
// it read then.
constexpr std::string_view kNewLoginShell =
    "open a new login shell (or log in again) and run envpatcher there";

std::string CrlfFileAdvice() {
    return "give that file \"\\n\" line ends, " + std::string(kNewLoginShell);
}

std::string LineNaming(const envpatcher::PersistentEnvironment::CarriageReturnLine& line,
                       const std::string& name) {
    return "\"" + line.file.string() + "\" line " + std::to_string(line.number) + " names " + name +
           " and has \"\\r\\n\" line ends";
}

// A carriage return that a line of the user's own can give the variables, in a login file or a
// file one sources, comes back in every new login shell: it is refused, naming the line. The
// variable named is one that holds a carriage return in this shell and that the line names,
// where a line names one.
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
        LineNaming(*line, named) + ", so every new login shell can hold a carriage return in " +
        named + ": " + CrlfFileAdvice() + ")");
}

std::string ListOfNames(const std::vector<std::string>& names) {
    std::string list;
    for (const std::string& name : names)
        list += (list.empty() ? "" : ", ") + name;
    return list;
}

// Carriage returns in this shell that no line names and that do not come off as those of our
// old block: where a login or sourced file still has "\r\n" line ends, a login shell can give
// them; where none has, this shell holds them from before the files were mended.
[[noreturn]] void RefuseHeldCarriageReturns(const envpatcher::PersistentEnvironment& environment,
                                            const std::vector<std::string>& names,
                                            const std::vector<std::string>& held) {
    const auto lines = environment.ForeignCarriageReturnLines(names);
    const std::string list = ListOfNames(held);
    const bool one = held.size() == 1;
    const std::string reason =
        lines.empty()
            ? "no login file, nor a file one sources, has \"\\r\\n\" line ends now, so this "
              "shell holds " +
                  std::string(one ? "the value" : "the values") +
                  " from before: " + std::string(kNewLoginShell) +
                  ", or remove the carriage return from " + list + " and run again"
            : "\"" + lines.front().file.string() +
                  "\" has \"\\r\\n\" line ends, so a login shell can hold a carriage return in " +
                  list + ": " + CrlfFileAdvice();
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

// Asks new login shells, bash's and sh's, for the variables as the files now give them: a
// carriage return in one is refused, whatever line gave it, and named with the line that names
// the variable, or else the file with "\r\n" line ends, where one can be found among `lines`:
// those of the files as they were before this run wrote them, and are again once it is refused.
// A shell that cannot be asked does not keep the other from being asked; ShellNotAsked names
// them after.
void CheckNewLoginShells(
    const envpatcher::PersistentEnvironment& environment, const std::vector<std::string>& names,
    const std::vector<envpatcher::PersistentEnvironment::CarriageReturnLine>& lines) {
    std::string notAsked;
    for (const char* shell : {"bash", "sh"}) {
        std::vector<std::string> values;
        try {
            values = envpatcher::LoginShellValues(shell, environment.Home(), names);
        } catch (const envpatcher::ShellNotAsked& e) {
            notAsked += (notAsked.empty() ? "" : "; ") + std::string(e.what());
            continue;
        }
        for (size_t i = 0; i < names.size(); ++i) {
            if (values[i].find('\r') == std::string::npos) continue;
            const auto line = std::find_if(lines.begin(), lines.end(), [&](const auto& l) {
                return std::find(l.names.begin(), l.names.end(), names[i]) != l.names.end();
            });
            std::string where;
            if (line != lines.end())
                where = LineNaming(*line, names[i]) + ": " + CrlfFileAdvice();
            else if (!lines.empty())
                where = "\"" + lines.front().file.string() +
                        "\" has \"\\r\\n\" line ends: " + CrlfFileAdvice();
            else
                where =
                    "no login file, nor a file one sources by a name envpatcher can follow, has "
                    "\"\\r\\n\" line ends: give the file that gives it (one sourced in a loop or "
                    "by a name built from variables, or /etc/profile) \"\\n\" line ends, " +
                    std::string(kNewLoginShell);
            throw std::runtime_error("a new login shell (" + std::string(shell) +
                                     " -l) holds a carriage return (\"\\r\") in " + names[i] +
                                     ", as \"" + Escaped(values[i]) + "\" (" + where + ")");
        }
    }
    if (!notAsked.empty()) throw envpatcher::ShellNotAsked(notAsked);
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
    std::string notChecked;
    try {
        const envpatcher::PersistentEnvironment environment;
        if (verbose) {
            std::cout << "Going to write " << environment.EnvironmentDFile().string() << std::endl;
            for (const fs::path& file : environment.LoginFiles())
                std::cout << "Going to write " << file.string() << std::endl;
        }
        // A shell that cannot be asked gives no all-clear, but what was written stays: it is
        // what the run stores, and no carriage return was found in it.
        const auto lines = environment.ForeignCarriageReturnLines(stored);
        const auto check = [&] {
            try {
                CheckNewLoginShells(environment, stored, lines);
            } catch (const envpatcher::ShellNotAsked& e) {
                notChecked = e.what();
            }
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
            if (notChecked.empty())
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
    if (!notChecked.empty())
        std::cerr << "The files hold these values, but whether a new login shell holds them "
                     "without carriage returns (\"\\r\") could not be checked: "
                  << notChecked << std::endl;
    return persisted && notChecked.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char* argv[]) {
    try {
        po::options_description options("Options", 80, 40);
        options.add_options()("help,h", "print help")("verbose,v", "Enable verbose output.");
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
