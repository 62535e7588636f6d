#pragma once
// Text helpers: decoding of files that may predate UTF-8 (list files and
// import files written on Japanese Windows hold code page 932 text), and the
// safe display of text that comes from outside (URLs, referrers, server
// replies).
#include <QString>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zorv {

bool IsValidUtf8(std::string_view bytes);
// `bytes` unchanged when it is valid UTF-8, else converted from code page 932.
std::string DecodeLegacyText(std::string_view bytes);

// A Japanese text for the common causes (errno `err`) of a failed file
// operation (disk full, permission denied, no such file, ...), with the
// system's own text in parentheses; `fallback` for the others.
QString FileErrorText(int err, const QString& fallback);

// How EscapeText shows a text.
enum class Escape {
    // For a terminal or a table cell: control characters (C0, DEL and the
    // UTF-8 forms of U+0080–U+009F) become "\xNN" / "\u00NN"; everything
    // else, backslashes included, stays as it is.
    Display,
    // For one tab-separated line: tab, CR, LF and backslash become "\t",
    // "\r", "\n", "\\"; other control characters as for Display. The result
    // holds no tab and no line break, and can be read back unambiguously.
    Field,
};
std::string EscapeText(std::string_view text, Escape how = Escape::Display);

// The URL with the password of its user part replaced by "***"
// ("ftp://user:***@host/..."); any other URL unchanged.
std::string MaskUrlPassword(std::string_view url);

// Where the user information of `url` lies: from the first byte after
// "://" to the "@" that ends it (exclusive); none without one.
std::optional<std::pair<size_t, size_t>> UrlUserInfo(std::string_view url);

// `text` without the white space (blank, tab, CR, LF, FF, VT) around it.
std::string_view TrimWhiteSpace(std::string_view text);
// True when `a` and `b` are equal ignoring the case of ASCII letters.
bool EqualsNoCase(std::string_view a, std::string_view b);

} // namespace zorv
