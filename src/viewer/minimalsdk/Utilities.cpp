/*
 * A set of free functions that turn text, bytes, environment variables and files into other text.
 * findKeyValue walks the tokens by calling parseKeyValue with a rising index, and the string form
 * of hexEncode calls the buffer form twice, first for the size and then for the text. libraryPath
 * combines the file's local helpers: programFolder supplies the base folder, environment variables
 * may override it, and checkedPath limits the length before the result is cached. That cache,
 * guarded by its own mutex, is the one state kept between calls; the environment itself is read
 * without a lock.
 */
#include "minimalsdk/Utilities.h"

#include <limits.h>
#include <pthread.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "GenICam/GCException.h"

namespace Lumen {

void setThreadName(const char* name) {
    if (!name) return;
    char shortName[16] = {};
    // strncpy adds no zero when it cuts a name, so the last byte is left out of the copy and keeps
    // the zero of the initialiser. A name longer than 15 bytes would be refused by
    // pthread_setname_np, not shortened.
    std::strncpy(shortName, name, sizeof shortName - 1);
    // Best effort: a name is a help for debugging, never a reason to fail.
    (void)::pthread_setname_np(::pthread_self(), shortName);
}

int expandEnvironmentReferences(GenICam::gcstring& text) {
    const std::string& in = text.str();
    // The shortest reference, such as "$(A)", has four characters. A shorter text is left alone
    // entirely, so "$$" on its own keeps both signs.
    if (in.size() < 4 || in.find('$') == std::string::npos) return 0;
    try {
        // The result grows in a separate string because `in` refers to the text being replaced; an
        // exception on the way therefore leaves `text` as it was.
        std::string out;
        out.reserve(in.size());
        int count = 0;
        for (std::size_t i = 0; i < in.size();) {
            if (in[i] != '$') {
                out += in[i++];
                continue;
            }
            if (i + 1 < in.size() && in[i + 1] == '$') {
                out += '$';
                i += 2;
                continue;
            }
            if (i + 1 < in.size() && in[i + 1] == '(') {
                const std::size_t close = in.find(')', i + 2);
                // For "a$(X)b", i is 1 and close is 4, so the name is the one character at 3 and
                // scanning resumes at 5. An inserted value is not scanned again, and a variable
                // that is not set still counts as replaced.
                if (close != std::string::npos && close > i + 2) {
                    const std::string name = in.substr(i + 2, close - i - 2);
                    if (const char* v = std::getenv(name.c_str())) out += v;
                    ++count;
                    i = close + 1;
                    continue;
                }
            }
            // A "$" that starts neither form is copied alone, and what follows it is then read as
            // ordinary text.
            out += in[i++];
        }
        text = GenICam::gcstring(std::move(out));
        return count;
    } catch (const std::exception&) {
        return -1;
    }
}

// When this returns false, `result` keeps what it held before.
bool environmentValue(const char* name, GenICam::gcstring& result) {
    if (!name || !*name) return false;
    const char* v = std::getenv(name);
    if (!v) return false;
    result = v;
    return true;
}

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Works in two passes: the first counts digits, so an odd number or a buffer that is too small is
// noticed before a byte is written. "1F 2a" has four digits and gives the two bytes 0x1F and 0x2A.
std::size_t hexDecode(const char* text, unsigned char* bytes, std::size_t size) {
    if (!text) return 0;
    std::size_t digits = 0;
    for (const char* p = text; *p; ++p)
        if (hexValue(*p) >= 0) ++digits;
    if (digits % 2 != 0) return 0;
    const std::size_t needed = digits / 2;
    if (!bytes || size < needed) return needed;
    std::size_t n = 0;
    // Holds the first digit of a pair until the second arrives, with -1 for none, so skipped
    // characters may also stand between the two digits of a byte.
    int high = -1;
    for (const char* p = text; *p; ++p) {
        const int v = hexValue(*p);
        if (v < 0) continue;
        if (high < 0) {
            high = v;
        } else {
            bytes[n++] = static_cast<unsigned char>(high << 4 | v);
            high = -1;
        }
    }
    return n;
}

std::size_t hexEncode(const unsigned char* bytes, std::size_t count, const char* separator,
                      char* buffer, std::size_t bufferSize) {
    const std::size_t sepLen = separator ? std::strlen(separator) : 0;
    // Three bytes with ":" between them need 6 + 2 + 1 = 9. The test for count > 1 keeps count - 1
    // from wrapping around at zero, where only the final zero is needed.
    const std::size_t needed = count * 2 + (count > 1 ? (count - 1) * sepLen : 0) + 1;
    if (!buffer || bufferSize < needed || (count > 0 && !bytes)) return needed;
    static const char kDigits[] = "0123456789abcdef";
    char* out = buffer;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0 && sepLen) {
            std::memcpy(out, separator, sepLen);
            out += sepLen;
        }
        *out++ = kDigits[bytes[i] >> 4];
        *out++ = kDigits[bytes[i] & 0xF];
    }
    *out = '\0';
    return needed;
}

GenICam::gcstring hexEncode(const unsigned char* bytes, std::size_t count, const char* separator) {
    const std::size_t needed = hexEncode(bytes, count, separator, nullptr, 0);
    std::string text;
    try {
        // The string must have room for the terminating zero too, since the buffer form writes
        // nothing into less than `needed`. The zero is cut off again afterwards.
        text.resize(needed);
    } catch (const std::bad_alloc&) {
        throw BAD_ALLOC_EXCEPTION(
            "Out of memory when allocating string for hexencoding "
            "(cbData = %lu)",
            static_cast<unsigned long>(count));
    }
    hexEncode(bytes, count, separator, text.data(), text.size());
    text.resize(needed - 1);
    return GenICam::gcstring(std::move(text));
}

bool pathExists(const std::filesystem::path& path) {
    std::error_code ec;
    // status follows symbolic links, so a link whose target is missing does not exist here. The
    // error code form reports failures without throwing.
    const auto status = std::filesystem::status(path, ec);
    return !ec && status.type() != std::filesystem::file_type::not_found;
}

bool textField(GenICam::gcstring& result, const GenICam::gcstring& text, int n,
               const GenICam::gcstring& delimiter) {
    result.clear();
    if (text.empty() || delimiter.empty() || n < 0) return false;
    const std::string& s = text.str();
    const std::string& d = delimiter.str();
    std::size_t start = 0;
    // Each round moves `start` past one more delimiter. For field 1 of "a;b;c" it ends at 2, the
    // next ";" is at 3, and the result is "b". Delimiters side by side enclose an empty field,
    // which counts, unlike in parseKeyValue.
    for (int i = 0; i < n; ++i) {
        const std::size_t at = s.find(d, start);
        if (at == std::string::npos) return false;
        start = at + d.size();
    }
    const std::size_t end = s.find(d, start);
    result = s.substr(start, end == std::string::npos ? std::string::npos : end - start);
    return true;
}

namespace {

std::string trimmed(const std::string& s) {
    // isspace is undefined for negative values, which a plain char above 127 can have, hence the
    // cast.
    const auto isSpace = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    std::size_t b = 0, e = s.size();
    while (b < e && isSpace(s[b]))
        ++b;
    while (e > b && isSpace(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

// Tokens as strtok makes them: runs of delimiters separate, empty tokens do not exist.
std::vector<std::string> tokens(const char* text, const char* delimiters) {
    std::vector<std::string> out;
    const std::string s(text);
    std::size_t pos = s.find_first_not_of(delimiters);
    while (pos != std::string::npos) {
        const std::size_t end = s.find_first_of(delimiters, pos);
        out.push_back(s.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
        pos = end == std::string::npos ? end : s.find_first_not_of(delimiters, end);
    }
    return out;
}

}  // namespace

bool parseKeyValue(const char* text, const char* delimiters, int n, GenICam::gcstring* key,
                   GenICam::gcstring* value) {
    if (!text || !delimiters || (!key && !value) || std::strlen(text) < 2 || n < 0) return false;
    std::vector<std::string> parts;
    try {
        parts = tokens(text, delimiters);
    } catch (const std::bad_alloc&) {
        throw BAD_ALLOC_EXCEPTION("Out of memory! %s", text);
    }
    // Past the last token both outputs stay untouched; findKeyValue relies on this false to end
    // its loop.
    if (static_cast<std::size_t>(n) >= parts.size()) return false;
    const std::string& token = parts[static_cast<std::size_t>(n)];
    // Only the first "=" splits: "b=x=y" gives key "b" and value "x=y". Without one, eq is npos
    // and substr(0, eq) takes the whole token.
    const std::size_t eq = token.find('=');
    if (key) *key = trimmed(token.substr(0, eq));
    if (value) *value = eq == std::string::npos ? std::string() : trimmed(token.substr(eq + 1));
    return true;
}

bool findKeyValue(const char* text, const char* delimiters, const char* key,
                  GenICam::gcstring& value) {
    if (!key) return false;
    GenICam::gcstring k, v;
    // Every round splits the whole text again, so the cost grows with the square of the token
    // count. The first match wins over later duplicates, and `value` is written only on a match.
    for (int i = 0; parseKeyValue(text, delimiters, i, &k, &v); ++i) {
        if (k == key) {
            value = v;
            return true;
        }
    }
    return false;
}

namespace {

std::string checkedPath(std::string path) {
    // PATH_MAX includes the terminating zero, so a path of exactly that many characters is already
    // too long.
    if (path.size() >= PATH_MAX) throw RUNTIME_EXCEPTION("Path too long: %s", path.c_str());
    return path;
}

std::string programFolder() {
    std::array<char, PATH_MAX> buf{};
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    // readlink neither adds a zero nor reports that it cut the path. A completely filled buffer
    // may hold a shortened path and is treated as a failure.
    if (n <= 0 || static_cast<std::size_t>(n) >= buf.size() - 1)
        throw RUNTIME_EXCEPTION("Failed to determine the directory of lumen base.");
    return std::filesystem::path(std::string(buf.data(), static_cast<std::size_t>(n)))
        .parent_path()
        .string();
}

std::string fromVariableOr(const char* variable, const std::string& fallback) {
    const char* v = std::getenv(variable);
    // A variable set to an empty text counts as not set, other than in environmentValue.
    return v && *v ? std::string(v) : fallback;
}

// The variable is taken without checking that its path exists. Otherwise the first existing
// candidate wins, from the program's folder upwards, and if none exists the first is returned all
// the same, so callers can get a path that is not there.
std::string configFileRegistry(const std::string& program) {
    if (const char* v = std::getenv("LUMEN_CONFIG_FILE_REGISTRY_PATH"); v && *v) return v;
    const std::string candidates[] = {program + "/ConfigFileRegistry",
                                      program + "/../ConfigFileRegistry",
                                      program + "/../../ConfigFileRegistry"};
    for (const std::string& c : candidates)
        if (pathExists(c)) return c;
    return candidates[0];
}

}  // namespace

GenICam::gcstring libraryPath(int type) {
    // The check must come before the cache is indexed. A type added after Plugins needs this bound
    // and the size of the cache, now 6 for the values 0 to 5, changed together.
    if (type < 0 || type > static_cast<int>(LibraryPathType::Plugins))
        throw RUNTIME_EXCEPTION("Unknown path type %d", type);
    static std::mutex mutex;
    static std::array<std::optional<std::string>, 6> cache;
    std::lock_guard<std::mutex> lock(mutex);
    auto& slot = cache[static_cast<std::size_t>(type)];
    // A slot is filled only once its path has been found and checked, so after an exception the
    // next call tries again. Once filled, later changes to the environment variables have no
    // effect.
    if (!slot) {
        // Read before the variables are looked at, so an unreadable program folder throws even
        // when a variable would supply the path.
        const std::string program = programFolder();
        switch (static_cast<LibraryPathType>(type)) {
            case LibraryPathType::DefaultCdf:
                slot = checkedPath(fromVariableOr("LUMEN_DEFAULT_CDF_DIR", program));
                break;
            case LibraryPathType::TransportLayers:
                slot = checkedPath(fromVariableOr("LUMEN_TL_PATH", program));
                break;
            case LibraryPathType::ConfigFileRegistry:
                slot = checkedPath(configFileRegistry(program));
                break;
            default:
                slot = checkedPath(program);
                break;
        }
    }
    return *slot;
}

const char* pathListSeparator() {
    return ":";
}
const char* pathSeparator() {
    return "/";
}

GenICam::gcstring intToString(int value) {
    return GenICam::gcstring(std::to_string(value));
}

// Only the blank character is replaced: "a b" becomes "a%20b", while tabs and percent signs pass
// unchanged.
GenICam::gcstring escapeBlanks(const char* text) {
    if (!text) throw INVALID_ARGUMENT_EXCEPTION("Invalid inputstring");
    std::string out;
    for (const char* p = text; *p; ++p) {
        if (*p == ' ')
            out += "%20";
        else
            out += *p;
    }
    return GenICam::gcstring(std::move(out));
}

void readFileToString(const char* fileName, GenICam::gcstring& content) {
    // Emptied first, so after an exception the caller holds an empty text and not the old one.
    content.clear();
    const char* name = fileName ? fileName : "";
    std::FILE* f = std::fopen(name, "r");
    if (!f) throw RUNTIME_EXCEPTION("Failed to open file %s for content transfer to string.", name);
    std::string text;
    char chunk[4000];
    std::size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk - 1, f)) > 0)
        text.append(chunk, n);
    // fread returns 0 both at the end and on an error. Only ferror tells them apart, and it must
    // be asked before the file is closed.
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed)
        throw RUNTIME_EXCEPTION("Failed to read file %s for content transfer to string.", name);
    content = GenICam::gcstring(std::move(text));
}

// The result can point into the middle of the buffer: "  ab " returns the address two characters
// in. A caller that frees the buffer must keep the original pointer. Text of blanks only becomes
// empty.
char* trimWhitespace(char* text) {
    if (!text) return text;
    std::size_t len = std::strlen(text);
    while (len > 0 && std::isspace(static_cast<unsigned char>(text[len - 1])))
        text[--len] = '\0';
    while (*text && std::isspace(static_cast<unsigned char>(*text)))
        ++text;
    return text;
}

}  // namespace Lumen
