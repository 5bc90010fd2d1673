/*
 * Expands values by copying their literal text and recursing into the keys that their references
 * name. One Expander serves the whole call, so its reference and byte counts add up across values,
 * while expanding_ marks the keys on the current recursion path. Going over a limit ends the call
 * with an error that names the line of the outermost value, not of the nested one.
 */
#include "config/reference_expansion.h"

#include "config/reader_position.h"

namespace config {

namespace {

constexpr int kMaxDepth = 64;
// Limits for the whole file: far beyond any real configuration, small enough
// that a file of nested doubling references fails fast.
constexpr long kMaxReferences = 100000;
constexpr size_t kMaxBytes = size_t{16} << 20;

class Expander {
 public:
  Expander(const std::vector<std::string>& values, const ReferenceSyntax& syntax)
      : values_(values), syntax_(syntax), expanding_(values.size(), false) {}

  // Appends the expansion of key to out; false once over a limit.
  bool expandInto(size_t key, int depth, std::string& out) {
    std::string_view value = values_[key];
    expanding_[key] = true;
    size_t pos = 0;
    // syntax_.find must return a reference that begins at or after pos and ends beyond it, or the
    // loop would not advance.
    while (std::optional<Reference> ref = syntax_.find(value, pos)) {
      if (!append(out, value.substr(pos, ref->begin - pos))) return false;
      int target = syntax_.lookup(ref->name, key);
      // A cycle or too deep a nesting is no error: the reference goes to unresolved instead, and
      // the text after it is still expanded.
      if (target >= 0 && !expanding_[target] && depth < kMaxDepth) {
        // Counts followed references. If each value names the next one twice, 16 levels take 2 + 4
        // + ... + 65536 = 131070 of them, which is over the limit however short the text.
        if (++references_ > kMaxReferences) return false;
        if (!expandInto(static_cast<size_t>(target), depth + 1, out)) return false;
      } else if (!append(out, syntax_.unresolved(*ref, value))) {
        return false;
      }
      pos = ref->end;
    }
    // Clearing the mark lets a later reference use this key again, as in "${a}${a}". The early
    // returns leave it set, so an Expander is finished after a failure.
    expanding_[key] = false;
    return append(out, value.substr(pos));
  }

 private:
  bool append(std::string& out, std::string_view text) {
    // Counted before the text is added, so the output stays within kMaxBytes. Nested expansions
    // write straight into out and their text is counted once.
    bytes_ += text.size();
    if (bytes_ > kMaxBytes) return false;
    out += text;
    return true;
  }

  const std::vector<std::string>& values_;
  const ReferenceSyntax& syntax_;
  std::vector<bool> expanding_;
  long references_ = 0;
  size_t bytes_ = 0;
};

}  // namespace

base::Result<std::vector<std::string>> expandReferences(const std::vector<std::string>& values,
                                                        const std::vector<size_t>& lines,
                                                        const ReferenceSyntax& syntax) {
  Expander expander(values, syntax);
  std::vector<std::string> out(values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    if (!expander.expandInto(i, 0, out[i])) {
      return base::Error::make(lineText(lines[i]) + "value references expand beyond the limit");
    }
  }
  return out;
}

}  // namespace config
