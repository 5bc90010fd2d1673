// Typing of YAML scalars: plain scalars are resolved by their text (nulls,
// booleans, integers in decimal, 0x/0o/0b or leading-zero octal with
// underscores ignored, floats, .inf/.nan); quoted and block scalars are
// text; an explicit core tag decides for itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "config/tree.h"

namespace config {

Node resolvePlainScalar(std::string_view text);

// The value of a single-quoted scalar from its source text between the
// quotes: '' is one quote, and line breaks fold (a single break becomes a
// space, n+1 breaks become n newlines; white space around breaks goes).
// libfyaml 0.7.12 gets runs of '' wrong, and leaks on them.
std::string singleQuotedValue(std::string_view inner);

// The value of a double-quoted scalar from its source text between the
// quotes: escapes, escaped line breaks and folding as for single quotes,
// where white space that came from an escape stays. nullopt on a bad
// escape. libfyaml 0.7.12 loses text around "\ " and adds stray bytes.
std::optional<std::string> doubleQuotedValue(std::string_view inner);

// The value of a literal (|) or folded (>) scalar from its header (from
// the indicator on) and its lines. nullopt for an explicit indentation
// indicator or lines that do not fit, which the caller leaves to libfyaml.
// libfyaml 0.7.12 drops line breaks around more-indented folded lines.
std::optional<std::string> blockScalarValue(std::string_view header, std::string_view body);

enum class CoreTag { None, Str, Int, Float, Bool, Null, Map, Seq };

// The core tag a full tag names; None for any other tag (those are ignored).
CoreTag coreTag(std::string_view tag);

// The value of a scalar under an explicit scalar tag; nullopt when the text
// is not of that type (or the tag is a collection tag).
std::optional<Node> resolveTaggedScalar(CoreTag tag, std::string_view text);

}  // namespace config
