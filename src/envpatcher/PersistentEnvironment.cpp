#include "PersistentEnvironment.h"

#include "AtomicFile.h"
#include "Interruption.h"

#include <sys/stat.h>

#include <cerrno>
#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <set>
#include <stdexcept>
#include <string_view>
#include <system_error>

namespace envpatcher {
namespace {

constexpr const char* kEnvironmentDName = "90-norvex-vireo.conf";
constexpr const char* kFishName = "90-norvex-vireo.fish";
constexpr std::string_view kBlockBegin = "# >>> envpatcher >>>";
constexpr std::string_view kBlockEnd = "# <<< envpatcher <<<";
constexpr std::string_view kHeader =
    "# Folders of the camera programs and their GenTL producer, written by envpatcher.\n";

bool IsNameStart(char c) {
    return c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool IsNameChar(char c) {
    return IsNameStart(c) || (c >= '0' && c <= '9');
}

// Length of the reference "${NAME}" or "$NAME" starting at `at`, or 0 when the '$' there
// starts none. Both readers expand exactly these forms the same way.
size_t ReferenceLength(std::string_view value, size_t at) {
    size_t i = at + 1;
    if (i < value.size() && value[i] == '{') {
        ++i;
        const size_t nameStart = i;
        while (i < value.size() && IsNameChar(value[i]))
            ++i;
        if (i == nameStart || !IsNameStart(value[nameStart]) || i >= value.size() ||
            value[i] != '}')
            return 0;
        return i + 1 - at;
    }
    if (i < value.size() && IsNameStart(value[i]))
        return 1;  // the name's characters follow as ordinary characters
    return 0;
}

// A double-quoted value in which references stay references and everything else is literal.
// Inside double quotes both readers take a backslash before '"', '\' and '`' as escaping it;
// a literal '$' is "$$" for the session manager and "\$" for the shell. So no value can run a
// command or end the quoting, whatever it holds; a newline is kept inside the quotes.
std::string Quote(std::string_view value, std::string_view literalDollar) {
    std::string quoted = "\"";
    for (size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c == '$') {
            const size_t reference = ReferenceLength(value, i);
            if (reference == 0) {
                quoted += literalDollar;
            } else {
                quoted.append(value.substr(i, reference));
                i += reference - 1;
            }
            continue;
        }
        if (c == '"' || c == '\\' || c == '`') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

// The block in the line ends of the file it goes into ("\n" or "\r\n"). Shells end a line at
// "\n" alone, so the '\r' before it would become the value's last character; in a "\r\n" file
// each assignment therefore ends in a comment, which takes the '\r' in. The block's other lines
// are comments already.
std::string ProfileBlock(const std::vector<Variable>& variables, std::string_view lineEnd) {
    const std::string_view assignmentEnd = lineEnd == "\r\n" ? " #" : "";
    std::string block{kBlockBegin};
    block += lineEnd;
    block += kHeader.substr(0, kHeader.size() - 1);
    block += lineEnd;
    for (const auto& [name, value] : variables) {
        block += "export " + name + "=" + Quote(value, "\\$");
        block += assignmentEnd;
        block += lineEnd;
    }
    block += kBlockEnd;
    block += lineEnd;
    return block;
}

// Line breaks cannot be stored: the session manager's files hold one assignment per line, and
// in ~/.profile a value's line could read as the block's end line on the next run, which
// would leave a file the shell rejects. A carriage return is named as such, with where it
// comes from: a login shell puts one at the end of each value that a profile with "\r\n" line
// ends assigns, so that is nearly always its source.
void CheckStorable(const std::vector<Variable>& variables) {
    for (const auto& [name, value] : variables) {
        if (value.find('\n') != std::string::npos)
            throw std::runtime_error("the value of " + name +
                                     " holds a line break, which cannot be stored; nothing was "
                                     "changed (remove the line break from " +
                                     name + " and run again)");
        if (value.find('\r') != std::string::npos)
            throw std::runtime_error(
                "the value of " + name +
                " holds a carriage return (\"\\r\"), which cannot be stored; nothing was "
                "changed (a login shell ends a value with one when the profile file that "
                "assigns " +
                name +
                " has \"\\r\\n\" line ends: give that file \"\\n\" line ends, open a new login "
                "shell (or log in again) and run envpatcher there; or remove the carriage return "
                "from " +
                name + " and run again)");
    }
}

// Splits text into lines, each with its line end, so that joining them again gives the text.
std::vector<std::string_view> Lines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        const size_t next = end == std::string_view::npos ? text.size() : end + 1;
        lines.push_back(text.substr(start, next - start));
        start = next;
    }
    return lines;
}

// The line end of a line: "\r\n", "\n" or none (the last line).
std::string_view LineEnd(std::string_view line) {
    if (line.size() >= 2 && line.substr(line.size() - 2) == "\r\n") return "\r\n";
    if (!line.empty() && line.back() == '\n') return "\n";
    return {};
}

bool IsLine(std::string_view line, std::string_view marker) {
    line.remove_suffix(LineEnd(line).size());
    return line == marker;
}

// The name an assignment line sets ("NAME=..." or "export NAME=...", as our block writes
// them), or empty.
std::string_view AssignedName(std::string_view line) {
    auto skipBlanks = [&line] {
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
    };
    skipBlanks();
    constexpr std::string_view kExport = "export";
    if (line.substr(0, kExport.size()) == kExport && line.size() > kExport.size() &&
        (line[kExport.size()] == ' ' || line[kExport.size()] == '\t')) {
        line.remove_prefix(kExport.size());
        skipBlanks();
    }
    size_t end = 0;
    while (end < line.size() && IsNameChar(line[end]))
        ++end;
    if (end == 0 || !IsNameStart(line[0]) || end >= line.size() || line[end] != '=') return {};
    return line.substr(0, end);
}

// Whether a shell reading this assignment line takes the '\r' of its "\r\n" into the value:
// it does unless the line ends in a comment, as the assignments of our block in such a file
// do now (an earlier envpatcher wrote them without).
bool AssignsCarriageReturn(std::string_view line) {
    if (LineEnd(line) != "\r\n" || AssignedName(line).empty()) return false;
    line.remove_suffix(2);
    return line.size() < 2 || line.substr(line.size() - 2) != " #";
}

std::filesystem::path AbsoluteFromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return {};
    std::filesystem::path path(value);
    return path.is_absolute() ? path : std::filesystem::path();
}

std::string EnvironmentDContent(const std::vector<Variable>& variables) {
    std::string content{kHeader};
    for (const auto& [name, value] : variables)
        content += name + "=" + Quote(value, "$$") + "\n";
    return content;
}

// fish expands no "${NAME}" and takes nothing literally inside double quotes but what single
// quotes keep: the value becomes literal pieces in single quotes ('\'' and '\\' escaped) and
// each reference "$NAME" in double quotes of its own, joined into one word.
std::string FishQuote(std::string_view value) {
    std::string quoted;
    std::string literal;
    auto endLiteral = [&] {
        if (literal.empty()) return;
        quoted += "'" + literal + "'";
        literal.clear();
    };
    for (size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        const size_t reference = c == '$' ? ReferenceLength(value, i) : 0;
        if (reference > 0) {
            size_t nameStart = i + 1, nameEnd;
            if (value[nameStart] == '{') {
                ++nameStart;
                nameEnd = i + reference - 1;
            } else {
                for (nameEnd = nameStart; nameEnd < value.size() && IsNameChar(value[nameEnd]);)
                    ++nameEnd;
            }
            endLiteral();
            quoted += "\"$" + std::string(value.substr(nameStart, nameEnd - nameStart)) + "\"";
            i = (value[i + 1] == '{' ? i + reference : nameEnd) - 1;
            continue;
        }
        if (c == '\'' || c == '\\') literal += '\\';
        literal += c;
    }
    endLiteral();
    return quoted.empty() ? "''" : quoted;
}

std::string FishContent(const std::vector<Variable>& variables) {
    std::string content{kHeader};
    for (const auto& [name, value] : variables)
        content += "set -gx " + name + " " + FishQuote(value) + "\n";
    return content;
}

// The value a double-quoted word of our block holds (the reverse of Quote with "\$"), or
// nothing when the text after '=' is not one.
std::optional<std::string> Unquote(std::string_view text) {
    if (text.empty() || text.front() != '"') return std::nullopt;
    std::string value;
    for (size_t i = 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') return value;
        if (c == '\\' && i + 1 < text.size() &&
            std::string_view("$`\"\\").find(text[i + 1]) != std::string_view::npos)
            ++i;
        value += text[i];
    }
    return std::nullopt;
}

std::string ProfileWithBlock(const std::string& profile, const std::vector<Variable>& variables,
                             const std::filesystem::path& profileFile) {
    // The new block takes the place of the first old one; any further old block goes, so no
    // stale copy runs after ours. Everything outside the blocks stays as it is. A file written
    // with "\r\n" line ends (its first line tells) gets the block in the same line ends, and no
    // blank line before it: the shell would run a line holding only '\r' as a command. An
    // earlier envpatcher wrote such a line before its block in these files; it goes with the
    // block it came with.
    const std::vector<std::string_view> lines = Lines(profile);
    const bool crlf = !lines.empty() && LineEnd(lines.front()) == "\r\n";
    const std::string_view lineEnd = crlf ? "\r\n" : "\n";
    std::string result;
    bool placed = false;
    bool inBlock = false;
    size_t lineNumber = 0;
    size_t blockStart = 0;
    std::string_view previous;  // the line last kept
    for (std::string_view line : lines) {
        ++lineNumber;
        if (inBlock) {
            if (IsLine(line, kBlockEnd)) inBlock = false;
            continue;
        }
        if (IsLine(line, kBlockBegin)) {
            if (crlf && previous == "\r\n") result.resize(result.size() - previous.size());
            previous = {};
            inBlock = true;
            blockStart = lineNumber;
            if (!placed) result += ProfileBlock(variables, lineEnd);
            placed = true;
            continue;
        }
        result += line;
        previous = line;
    }
    if (inBlock) {
        // Without its end line we cannot tell where our block stops; guessing could delete
        // the user's own lines, so leave the file for the user to mend.
        throw std::runtime_error("\"" + profileFile.string() + "\" line " +
                                 std::to_string(blockStart) +
                                 ": the envpatcher block has no end line \"" +
                                 std::string(kBlockEnd) + "\"; add it or remove the block");
    }
    if (!placed) {
        if (!result.empty() && result.back() != '\n') result += lineEnd;
        if (!result.empty() && !crlf) result += lineEnd;
        result += ProfileBlock(variables, lineEnd);
    }
    return result;
}

// The lines inside each of our blocks in a file, with their line ends; a block without its
// end line runs to the end of the file. A file that cannot be read has none.
std::vector<std::vector<std::string>> BlocksOf(const std::filesystem::path& file) {
    std::vector<std::vector<std::string>> blocks;
    std::string content;
    try {
        content = ReadFileIfExists(file).value_or("");
    } catch (const std::exception&) {
        return blocks;
    }
    bool inBlock = false;
    for (std::string_view line : Lines(content)) {
        if (!inBlock && IsLine(line, kBlockBegin)) {
            inBlock = true;
            blocks.emplace_back();
        } else if (inBlock && IsLine(line, kBlockEnd)) {
            inBlock = false;
        } else if (inBlock) {
            blocks.back().emplace_back(line);
        }
    }
    return blocks;
}

// The variables that our blocks in the login files assign with the '\r' of a "\r\n" line end in
// the value. A file that cannot be read gives none; Store refuses it, naming the reason.
std::vector<std::string> OurCarriageReturnNames(const std::vector<std::filesystem::path>& files) {
    std::vector<std::string> names;
    for (const std::filesystem::path& file : files)
        for (const std::vector<std::string>& block : BlocksOf(file))
            for (const std::string& line : block)
                if (AssignsCarriageReturn(line)) names.emplace_back(AssignedName(line));
    return names;
}

// A word of a shell line with its quotes removed, or an operator character.
struct ShellWord {
    std::string text;
    // For each character of text: 'n' unquoted, 'd' inside double quotes (where '$' still
    // expands), 'q' quoted otherwise.
    std::string quoting;
    bool isOperator = false;
};

// One line as a shell reads it, as far as it matters here.
struct ShellLine {
    std::vector<ShellWord> words;  // up to the comment
    std::string_view code;         // the line up to its comment, or all of it
    bool hasComment = false;       // then the line's '\r' before its "\n" lies in the comment
};

bool IsOperatorChar(char c) {
    return c == ';' || c == '&' || c == '|' || c == '(' || c == ')' || c == '<' || c == '>';
}

// Quotes are followed within the line only: a line inside a string or a here-document that an
// earlier line opened is read as code, as such strings are rare in login files. A '\r' is an
// ordinary character, as it is to the shell.
ShellLine ReadShellLine(std::string_view line) {
    ShellLine result;
    ShellWord word;
    bool inWord = false;
    auto endWord = [&] {
        if (inWord) result.words.push_back(std::move(word));
        word = {};
        inWord = false;
    };
    auto add = [&](char c, char quoting) {
        word.text += c;
        word.quoting += quoting;
        inWord = true;
    };
    size_t i = 0;
    for (; i < line.size() && line[i] != '\n'; ++i) {
        const char c = line[i];
        if (c == ' ' || c == '\t') {
            endWord();
        } else if (IsOperatorChar(c)) {
            endWord();
            result.words.push_back({std::string(1, c), "n", true});
        } else if (c == '#' && !inWord) {
            result.hasComment = true;
            break;
        } else if (c == '\\') {
            if (i + 1 < line.size() && line[i + 1] != '\n') add(line[++i], 'q');
        } else if (c == '\'') {
            inWord = true;
            for (++i; i < line.size() && line[i] != '\''; ++i)
                add(line[i], 'q');
        } else if (c == '"') {
            inWord = true;
            for (++i; i < line.size() && line[i] != '"'; ++i) {
                if (line[i] == '\\' && i + 1 < line.size() &&
                    std::string_view("$`\"\\\n").find(line[i + 1]) != std::string_view::npos)
                    add(line[++i], 'q');
                else
                    add(line[i], 'd');
            }
        } else {
            add(c, 'n');
        }
    }
    endWord();
    result.code = line.substr(0, i);
    return result;
}

// The names of `names` that the text holds as words.
std::vector<std::string> NamesIn(std::string_view text, const std::vector<std::string>& names) {
    std::vector<std::string> found;
    for (const std::string& name : names) {
        for (size_t at = text.find(name); at != std::string_view::npos;
             at = text.find(name, at + 1)) {
            const size_t end = at + name.size();
            if ((at == 0 || !IsNameChar(text[at - 1])) &&
                (end == text.size() || !IsNameChar(text[end]))) {
                found.push_back(name);
                break;
            }
        }
    }
    return found;
}

// The file a word names after "." or "source": "~" at its start, "$HOME" and "${HOME}" are
// expanded; any other expansion or a pattern cannot be followed. A relative name is taken from
// HOME, where login shells start.
std::optional<std::filesystem::path> SourcedFile(const ShellWord& word,
                                                 const std::filesystem::path& home) {
    const std::string& text = word.text;
    const std::string& quoting = word.quoting;
    std::string path;
    size_t i = 0;
    if (!text.empty() && text[0] == '~' && quoting[0] == 'n' &&
        (text.size() == 1 || text[1] == '/')) {
        path = home.string();
        i = 1;
    }
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (quoting[i] != 'q' && (c == '$' || c == '`')) {
            if (text.compare(i, 7, "${HOME}") == 0) {
                i += 6;
            } else if (text.compare(i, 5, "$HOME") == 0 &&
                       (i + 5 == text.size() || !IsNameChar(text[i + 5]) ||
                        quoting[i + 5] != quoting[i])) {
                i += 4;
            } else {
                return std::nullopt;
            }
            path += home.string();
            continue;
        }
        if (quoting[i] == 'n' && (c == '*' || c == '?' || c == '[')) return std::nullopt;
        path += c;
    }
    if (path.empty()) return std::nullopt;
    const std::filesystem::path file(path);
    return file.is_absolute() ? file : home / file;
}

// The files that a line sources with "." or "source" run as a command: first on the line,
// after an operator, or after a reserved word that a command follows.
std::vector<std::filesystem::path> SourcedFiles(const ShellLine& line,
                                                const std::filesystem::path& home) {
    constexpr std::string_view kBeforeCommand[] = {"then",  "else",  "do", "elif", "if",
                                                   "while", "until", "!",  "{",    "time"};
    std::vector<std::filesystem::path> files;
    const std::vector<ShellWord>& words = line.words;
    bool command = true;       // the next word is a command's name
    bool redirection = false;  // the next word is the file of a redirection
    for (size_t k = 0; k < words.size(); ++k) {
        const ShellWord& word = words[k];
        const bool beforeRedirection = k + 1 < words.size() && words[k + 1].isOperator &&
                                       (words[k + 1].text == "<" || words[k + 1].text == ">");
        if (word.isOperator) {
            if (word.text == "<" || word.text == ">")
                redirection = true;
            else
                command = true;
        } else if (redirection) {
            redirection = false;
        } else if (beforeRedirection &&
                   word.text.find_first_not_of("0123456789") == std::string::npos) {
            // The number of a redirected file descriptor, as in "2>/dev/null".
        } else if (command && (word.text == "." || word.text == "source") && k + 1 < words.size() &&
                   !words[k + 1].isOperator) {
            if (auto file = SourcedFile(words[k + 1], home)) files.push_back(std::move(*file));
            command = false;
            ++k;
        } else {
            command = command && std::find(std::begin(kBeforeCommand), std::end(kBeforeCommand),
                                           word.text) != std::end(kBeforeCommand);
        }
    }
    return files;
}

}  // namespace

PersistentEnvironment::PersistentEnvironment(std::vector<std::string> userShells,
                                             std::filesystem::path zdotdir)
    : userShells_(std::move(userShells)) {
    const std::filesystem::path home = AbsoluteFromEnvironment("HOME");
    if (home.empty()) throw std::runtime_error("HOME is not set to an absolute path");
    // The base-directory convention ignores a relative XDG_CONFIG_HOME.
    std::filesystem::path config = AbsoluteFromEnvironment("XDG_CONFIG_HOME");
    if (config.empty()) config = home / ".config";
    environmentDFile_ = config / "environment.d" / kEnvironmentDName;
    fishFile_ = config / "fish" / "conf.d" / kFishName;
    profileFile_ = home / ".profile";
    bashProfileFile_ = home / ".bash_profile";
    bashLoginFile_ = home / ".bash_login";
    std::filesystem::path unfollowed = AbsoluteFromEnvironment("ZDOTDIR");
    if (unfollowed.empty()) unfollowed = home;
    zdotdir_ = zdotdir.empty() ? unfollowed : zdotdir;
    zprofileFile_ = zdotdir_ / ".zprofile";
    if (unfollowed / ".zprofile" != zprofileFile_)
        unfollowedZprofileFile_ = unfollowed / ".zprofile";
}

bool PersistentEnvironment::IsUserShell(std::string_view shell) const {
    return std::find(userShells_.begin(), userShells_.end(), shell) != userShells_.end();
}

namespace {

// Whether a name stands in its folder, as a shell opening it finds: a dangling link is not
// there; a name that cannot be looked at for another reason is, and reading it says why.
bool Present(const std::filesystem::path& file) {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

// Whether a file holds a block of ours; one that cannot be read is taken as holding one, so
// that reading it for the update says why it cannot be.
bool HasBlock(const std::filesystem::path& file) {
    try {
        const std::optional<std::string> content = ReadFileIfExists(file);
        if (!content) return false;
        for (std::string_view line : Lines(*content))
            if (IsLine(line, kBlockBegin)) return true;
        return false;
    } catch (const std::exception&) {
        return true;
    }
}

}  // namespace

std::vector<std::filesystem::path> PersistentEnvironment::LoginFiles() const {
    // A name bash cannot open for want of the file (a dangling link too) is passed over, as
    // bash does; one it cannot read for another reason is refused when it is read.
    std::vector<std::filesystem::path> files{profileFile_};
    for (const std::filesystem::path& file : {bashProfileFile_, bashLoginFile_}) {
        if (Present(file)) {
            files.push_back(file);
            break;
        }
    }
    if (IsUserShell("zsh") || HasBlock(zprofileFile_)) files.push_back(zprofileFile_);
    if (!unfollowedZprofileFile_.empty() && HasBlock(unfollowedZprofileFile_))
        files.push_back(unfollowedZprofileFile_);
    return files;
}

std::optional<std::filesystem::path> PersistentEnvironment::FishFile() const {
    if (IsUserShell("fish") || Present(fishFile_)) return fishFile_;
    return std::nullopt;
}

std::map<std::string, std::string> PersistentEnvironment::BlockValues() const {
    std::map<std::string, std::string> values;
    for (const std::filesystem::path& file : LoginFiles()) {
        const std::vector<std::vector<std::string>> blocks = BlocksOf(file);
        if (blocks.empty()) continue;
        for (const std::string& line : blocks.front()) {
            const std::string_view name = AssignedName(line);
            if (name.empty()) continue;
            if (auto value = Unquote(std::string_view(line).substr(line.find('=') + 1)))
                values.emplace(std::string(name), std::move(*value));
        }
        return values;
    }
    return values;
}

struct PersistentEnvironment::Update {
    std::filesystem::path file;
    std::string content;
    WritePlan plan;
    std::optional<std::string> old;  // what the file held, or nothing when it did not exist
};

std::vector<std::string> PersistentEnvironment::CarriageReturnAssignments() const {
    return OurCarriageReturnNames(LoginFiles());
}

std::vector<PersistentEnvironment::CarriageReturnLine>
PersistentEnvironment::ForeignCarriageReturnLines(const std::vector<std::string>& names) const {
    const std::filesystem::path home = profileFile_.parent_path();
    // A file to read: whether only terminals read it, and whether it is a login file, whose
    // block of ours is Store's to write (elsewhere the block's lines are read as any).
    struct File {
        std::filesystem::path path;
        bool terminal = false;
        bool login = false;
    };
    std::vector<File> others;  // read after the login files and what they source
    if (IsUserShell("zsh")) {
        others.push_back({zdotdir_ / ".zshenv"});
        others.push_back({zdotdir_ / ".zlogin"});
        others.push_back({zdotdir_ / ".zshrc", true});
    }
    if (IsUserShell("bash")) others.push_back({home / ".bashrc", true});
    std::set<std::filesystem::path> read;
    std::vector<CarriageReturnLine> found;
    // Reads the files in turn, each file sourced right after the file that sources it, so that
    // a file that a login file sources counts as read by login shells.
    const auto readFiles = [&](std::vector<File> files) {
        for (size_t index = 0; index < files.size(); ++index) {
            const File file = files[index];
            std::error_code ec;
            const std::filesystem::path resolved = std::filesystem::weakly_canonical(file.path, ec);
            if (!read.insert(ec ? file.path : resolved).second) continue;
            std::string content;
            try {
                content = ReadFileIfExists(file.path).value_or("");
            } catch (const std::exception&) {
                continue;
            }
            std::vector<File> sourced;
            bool inBlock = false;
            size_t number = 0;
            for (std::string_view line : Lines(content)) {
                ++number;
                if (file.login && (inBlock || IsLine(line, kBlockBegin))) {
                    inBlock = !(inBlock && IsLine(line, kBlockEnd));
                    continue;
                }
                const ShellLine shellLine = ReadShellLine(line);
                for (std::filesystem::path& path : SourcedFiles(shellLine, home))
                    sourced.push_back({std::move(path), file.terminal});
                if (LineEnd(line) != "\r\n" || shellLine.hasComment) continue;
                found.push_back({file.path, number, NamesIn(shellLine.code, names), file.terminal});
            }
            files.insert(files.begin() + static_cast<std::ptrdiff_t>(index) + 1, sourced.begin(),
                         sourced.end());
        }
    };
    std::vector<File> loginFiles;
    for (const std::filesystem::path& file : LoginFiles())
        loginFiles.push_back({file, false, true});
    readFiles(std::move(loginFiles));
    readFiles(std::move(others));
    return found;
}

std::vector<PersistentEnvironment::Update> PersistentEnvironment::Updates(
    const std::vector<Variable>& variables) const {
    std::vector<Update> updates;
    const std::string environmentD = EnvironmentDContent(variables);
    std::optional<std::string> old = ReadFileIfExists(environmentDFile_);
    if (old != environmentD) updates.push_back({environmentDFile_, environmentD, {}, old});
    for (const std::filesystem::path& file : LoginFiles()) {
        old = ReadFileIfExists(file);
        std::string updated = ProfileWithBlock(old.value_or(""), variables, file);
        if (old != updated) updates.push_back({file, std::move(updated), {}, std::move(old)});
    }
    if (const auto fishFile = FishFile()) {
        const std::string fish = FishContent(variables);
        old = ReadFileIfExists(*fishFile);
        if (old != fish) updates.push_back({*fishFile, fish, {}, old});
    }
    return updates;
}

bool PersistentEnvironment::Holds(const std::vector<Variable>& variables) const {
    try {
        CheckStorable(variables);
        return Updates(variables).empty();
    } catch (const std::exception&) {
        return false;
    }
}

void PersistentEnvironment::Store(const std::vector<Variable>& variables,
                                  const std::function<void()>& check) const {
    // Everything that can refuse is asked before anything is written: a refusal leaves every
    // file and its folders as they were.
    CheckStorable(variables);
    std::vector<Update> updates;
    try {
        updates = Updates(variables);
        for (Update& update : updates)
            update.plan = PlanWrite(update.file);
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string(e.what()) + "; nothing was changed");
    }

    std::vector<std::filesystem::path> madeFolders;
    try {
        // A signal held before now stops the run with nothing written.
        ThrowIfInterrupted("before the files were written");
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string(e.what()) + "; nothing was changed");
    }
    for (const Update& update : updates) {
        if (!update.old) {
            // A new file's folders are made for it, and go again with it when it is put back.
            const std::filesystem::path directory = update.plan.target.parent_path();
            for (std::filesystem::path folder = directory;
                 !folder.empty() && folder != folder.root_path() &&
                 !std::filesystem::exists(folder);
                 folder = folder.parent_path())
                madeFolders.push_back(folder);
            std::error_code ec;
            std::filesystem::create_directories(directory, ec);
            if (ec)
                throw std::system_error(ec,
                                        "cannot create the folder \"" + directory.string() + "\"");
        }
        WriteFile(update.plan, update.content);
    }

    try {
        ThrowIfInterrupted("while the files were written");
        check();
        ThrowIfInterrupted("while asking new login shells");
    } catch (const std::exception& e) {
        const std::string refusal = e.what();
        std::string failed;  // the files that could not be put back, with the reasons
        std::error_code ec;
        for (auto update = updates.rbegin(); update != updates.rend(); ++update) {
            try {
                if (update->old) {
                    WriteFile(update->plan, *update->old);
                } else if (!std::filesystem::remove(update->plan.target, ec) && ec) {
                    throw std::system_error(
                        ec, "cannot remove \"" + update->plan.target.string() + "\"");
                }
            } catch (const std::exception& restore) {
                failed += (failed.empty() ? "" : ", ") + ("\"" + update->file.string() + "\" (") +
                          restore.what() + ")";
            }
        }
        if (!failed.empty())
            throw std::runtime_error(refusal + "; putting back what the files held failed for " +
                                     failed + ", which hold the new values");
        // Innermost first, also where two files made folders on one way.
        std::sort(madeFolders.begin(), madeFolders.end(), [](const auto& a, const auto& b) {
            return a.string().size() > b.string().size();
        });
        for (const std::filesystem::path& folder : madeFolders)
            std::filesystem::remove(folder, ec);
        throw std::runtime_error(refusal + "; nothing was changed");
    }
}

}  // namespace envpatcher
