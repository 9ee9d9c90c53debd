#pragma once
// Small utilities of the runtime: thread names, environment references, hexadecimal text,
// fields and key-value pairs in texts, the runtime's folders and file reading.
#include <cstddef>
#include <filesystem>

#include "GenICam/GCString.h"

namespace Lumen {

// Names the calling thread for debuggers and `top` (the first 15 bytes; the kernel's limit).
void setThreadName(const char* name);

// Replaces "$$" by "$" and each "$(NAME)" by the value of the environment variable NAME (by
// nothing when it is not set). "$(" without ")" and "$()" stay as written. Returns the number
// of "$(NAME)" references replaced; 0 for a text shorter than 4 characters or without "$";
// -1 when memory runs out (the text is then unchanged).
int expandEnvironmentReferences(GenICam::gcstring& text);

// The variable's value; false when it is not set or the name is empty. An empty value is set.
bool environmentValue(const char* name, GenICam::gcstring& result);

// Bytes from hexadecimal digits; other characters are skipped. Returns the number of bytes the
// text holds (written only when `bytes` has room for all of them), or 0 for an odd number of
// digits.
std::size_t hexDecode(const char* text, unsigned char* bytes, std::size_t size);
// Lowercase hexadecimal text, two digits per byte, `separator` (may be null) between bytes.
// Returns the size of the text including its zero; writes only when the buffer is big enough.
std::size_t hexEncode(const unsigned char* bytes, std::size_t count, const char* separator,
                      char* buffer, std::size_t bufferSize);
// The same as a string; a GenICam BadAllocException when it cannot be allocated.
[[nodiscard]] GenICam::gcstring hexEncode(const unsigned char* bytes, std::size_t count,
                                          const char* separator);

// Whether the path's status can be read and the path exists.
[[nodiscard]] bool pathExists(const std::filesystem::path& path);

// Field `n` (from 0) of `text` between `delimiter`s, the last one reaching to the end. False
// (result emptied) when there are fewer fields or text or delimiter is empty.
bool textField(GenICam::gcstring& result, const GenICam::gcstring& text, int n,
               const GenICam::gcstring& delimiter);

// Token `n` (from 0) of `text` split at any character of `delimiters`, split at its first "="
// into key and value, both trimmed of white space (a token without "=" is all key). Either
// output may be null, not both. False for null text or delimiters, a text shorter than 2
// characters or no such token.
bool parseKeyValue(const char* text, const char* delimiters, int n, GenICam::gcstring* key,
                   GenICam::gcstring* value);
// The value of the first token whose key equals `key`.
bool findKeyValue(const char* text, const char* delimiters, const char* key,
                  GenICam::gcstring& value);

// Folders the runtime works with, found once and cached.
enum class LibraryPathType {
    Program = 0,             // the running program's folder
    DefaultCdf = 1,          // LUMEN_DEFAULT_CDF_DIR, else the program's folder
    Runtime = 2,             // the program's folder
    ConfigFileRegistry = 3,  // LUMEN_CONFIG_FILE_REGISTRY_PATH, else one found beside the program
    TransportLayers = 4,     // LUMEN_TL_PATH, else the program's folder
    Plugins = 5,             // the program's folder
};
// Throws a GenICam exception for an unknown type, a path of PATH_MAX or more characters, or
// a program folder that cannot be read.
[[nodiscard]] GenICam::gcstring libraryPath(int type);

[[nodiscard]] const char* pathListSeparator();  // ":"
[[nodiscard]] const char* pathSeparator();      // "/"

[[nodiscard]] GenICam::gcstring intToString(int value);
// Every blank as "%20"; a GenICam InvalidArgumentException for null.
[[nodiscard]] GenICam::gcstring escapeBlanks(const char* text);
// Replaces `content` by the whole file; GenICam RuntimeException when it cannot be opened or
// read.
void readFileToString(const char* fileName, GenICam::gcstring& content);
// Cuts trailing white space in place; returns the first character that is not white space.
char* trimWhitespace(char* text);

}  // namespace Lumen
