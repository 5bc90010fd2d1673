// Expansion of references to other keys inside the values of one
// configuration file (the INI and properties readers use it). A referenced
// value is expanded in turn. A reference back to a key that is being
// expanded (a cycle), or one nested more than 64 deep, counts as
// unresolved. The total work is bounded, so a small file cannot make start-up
// hang or exhaust memory. Single-threaded, used for the length of one parse.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace config {

struct Reference {
  size_t begin = 0;  // offset of the reference in the value
  size_t end = 0;    // one past its end
  std::string_view name;
};

struct ReferenceSyntax {
  // The first reference in value at or after from.
  std::function<std::optional<Reference>(std::string_view value, size_t from)> find;
  // The key that name refers to from a value of key `from`, or -1 for none.
  std::function<int(std::string_view name, size_t from)> lookup;
  // What an unresolved reference becomes.
  std::function<std::string(const Reference& ref, std::string_view value)> unresolved;
};

// values[i] is the raw value of key i; the result holds every value expanded,
// or fails when the references expand beyond the limits. lines[i] is the line
// of key i, named in that error.
base::Result<std::vector<std::string>> expandReferences(const std::vector<std::string>& values,
                                                        const std::vector<size_t>& lines,
                                                        const ReferenceSyntax& syntax);

}  // namespace config
