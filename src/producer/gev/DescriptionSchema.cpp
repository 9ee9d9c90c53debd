/*
 * Finds the schema version in the opening bytes of an XML description without a full XML parser.
 * The outer scan skips whatever precedes the root element, checks the root's name and hands the
 * rest of the tag to the attribute scan. Running out of text yields kIncomplete, so the caller can
 * retry with a longer prefix; each call starts again from the beginning. The caller's version is
 * written only when the result is kFound.
 */
#include "gev/DescriptionSchema.h"

#include <optional>

namespace rg::gev {

namespace {

constexpr uint32_t kMaxVersionPart = 0xFFFF;

bool IsXmlBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::optional<uint32_t> DecimalPart(std::string_view text) {
    while (!text.empty() && IsXmlBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsXmlBlank(text.back()))
        text.remove_suffix(1);
    if (text.empty()) return std::nullopt;
    uint32_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<uint32_t>(c - '0');
        // Checking after each digit also prevents overflow: value is at most 65535 before the next
        // step, which then gives at most 655359. Leading zeros are accepted.
        if (value > kMaxVersionPart) return std::nullopt;
    }
    return value;
}

// The root's attributes from just behind its name up to the tag's end.
SchemaScan ScanRootAttributes(std::string_view tag, SchemaVersion& version) {
    std::optional<uint32_t> major, minor, subMinor;
    size_t at = 0;
    for (;;) {
        while (at < tag.size() && IsXmlBlank(tag[at]))
            ++at;
        if (at >= tag.size()) return SchemaScan::kIncomplete;
        // A '>' inside a quoted value never gets here, because values are skipped whole up to
        // their closing quote.
        if (tag[at] == '>' || tag[at] == '/') break;
        const size_t nameStart = at;
        while (at < tag.size() && !IsXmlBlank(tag[at]) && tag[at] != '=' && tag[at] != '>' &&
               tag[at] != '/')
            ++at;
        const std::string_view name = tag.substr(nameStart, at - nameStart);
        while (at < tag.size() && IsXmlBlank(tag[at]))
            ++at;
        if (at >= tag.size()) return SchemaScan::kIncomplete;
        if (tag[at] != '=') return SchemaScan::kAbsent;
        ++at;
        while (at < tag.size() && IsXmlBlank(tag[at]))
            ++at;
        if (at >= tag.size()) return SchemaScan::kIncomplete;
        const char quote = tag[at];
        if (quote != '"' && quote != '\'') return SchemaScan::kAbsent;
        const size_t end = tag.find(quote, at + 1);
        if (end == std::string_view::npos) return SchemaScan::kIncomplete;
        const std::string_view value = tag.substr(at + 1, end - at - 1);
        at = end + 1;
        std::optional<uint32_t>* part = name == "SchemaMajorVersion"      ? &major
                                        : name == "SchemaMinorVersion"    ? &minor
                                        : name == "SchemaSubMinorVersion" ? &subMinor
                                                                          : nullptr;
        if (part == nullptr) continue;
        *part = DecimalPart(value);
        // A version attribute that is present but unusable, such as "1.1" or an empty value,
        // rejects the description at once; only a sub-minor version that is missing altogether
        // falls back to 0.
        if (!*part) return SchemaScan::kAbsent;
    }
    if (!major || !minor) return SchemaScan::kAbsent;
    version = SchemaVersion{*major, *minor, subMinor.value_or(0)};
    return SchemaScan::kFound;
}

}  // namespace

SchemaScan ScanSchemaVersion(std::string_view xml, SchemaVersion& version) {
    if (xml.substr(0, 3) == "\xEF\xBB\xBF") xml.remove_prefix(3);
    size_t at = 0;
    for (;;) {
        while (at < xml.size() && IsXmlBlank(xml[at]))
            ++at;
        if (at >= xml.size()) return SchemaScan::kIncomplete;
        if (xml[at] != '<') return SchemaScan::kAbsent;
        const std::string_view rest = xml.substr(at);
        // What may stand before the root element, each skipped to its end.
        std::string_view close;
        if (rest.substr(0, 4) == "<!--")
            close = "-->";
        else if (rest.substr(0, 2) == "<?")
            close = "?>";
        else if (rest.substr(0, 2) == "<!")
            close = ">";
        if (!close.empty()) {
            // With fewer than four characters, "<!-" could still become a comment, so the choice
            // of terminator is not yet reliable.
            if (rest.size() < 4) return SchemaScan::kIncomplete;
            // The search starts behind the opening mark so that its characters cannot double as
            // the end: in "<!-->" the dashes belong to the opening.
            const size_t end = xml.find(close, at + (close == "-->" ? 4 : 2));
            if (end == std::string_view::npos) return SchemaScan::kIncomplete;
            at = end + close.size();
            continue;
        }
        // The root element: its name, with or without a namespace prefix.
        size_t nameEnd = at + 1;
        while (nameEnd < xml.size() && !IsXmlBlank(xml[nameEnd]) && xml[nameEnd] != '>' &&
               xml[nameEnd] != '/')
            ++nameEnd;
        // A name that touches the end of the text may be cut off, so it is not compared yet.
        if (nameEnd >= xml.size()) return SchemaScan::kIncomplete;
        std::string_view name = xml.substr(at + 1, nameEnd - at - 1);
        if (const size_t colon = name.find(':'); colon != std::string_view::npos)
            name.remove_prefix(colon + 1);
        if (name != "RegisterDescription") return SchemaScan::kAbsent;
        return ScanRootAttributes(xml.substr(nameEnd), version);
    }
}

}  // namespace rg::gev
