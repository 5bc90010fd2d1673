// INI: "[section]" headers (a comment may follow one), "key = value" (or
// "key: value") lines, comment lines starting with ";" or "#". A dotted section name nests
// ("[db.replica]" is replica inside db). Keys before the first header belong to the section
// DEFAULT. Values are text, taken whole after trimming (a ";" or "#" inside a
// value is part of it, so a password may hold one); one pair of matching
// quotes around a value is removed. %(name)s takes the value of name from the
// same section, else from DEFAULT; an unresolved reference stays as written.
// When a key and a section share a name, the section is kept.
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/keyed_values.h"
#include "config/nested_keys.h"
#include "config/reader_position.h"
#include "config/readers.h"
#include "config/reference_expansion.h"
#include "config/text_lines.h"

namespace config {

namespace {

constexpr std::string_view kDefaultSection = "DEFAULT";

struct Section {
  std::string name;
  std::vector<std::string> path;
};

std::string_view unquote(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    return v.substr(1, v.size() - 2);
  }
  return v;
}

std::optional<Reference> findReference(std::string_view value, size_t from) {
  while (true) {
    size_t open = value.find("%(", from);
    if (open == std::string_view::npos) return std::nullopt;
    size_t close = value.find(')', open + 2);
    if (close == std::string_view::npos) return std::nullopt;
    if (close + 1 < value.size() && value[close + 1] == 's') {
      return Reference{open, close + 2, value.substr(open + 2, close - open - 2)};
    }
    from = open + 2;
  }
}

}  // namespace

base::Result<Node> parseIni(std::string_view content) {
  std::vector<Section> sections{{std::string(kDefaultSection), {std::string(kDefaultSection)}}};
  KeyedValues<std::pair<size_t, std::string>> entries;  // (section, key)
  std::map<std::string, size_t, std::less<>> sectionIndex{{std::string(kDefaultSection), 0}};
  size_t current = 0;
  for (const TextLine& line : splitLines(content)) {
    std::string_view text = trimBlank(line.text);
    if (text.empty() || text.front() == ';' || text.front() == '#') continue;
    if (text.front() == '[') {
      size_t close = text.find(']');
      if (close == std::string_view::npos) {
        return base::Error::make(lineText(line.number) + "unclosed section header");
      }
      std::string_view after = trimBlank(text.substr(close + 1));
      if (!after.empty() && after.front() != ';' && after.front() != '#') {
        return base::Error::make(lineText(line.number) + "unexpected text after a section header");
      }
      std::string_view name = trimBlank(text.substr(1, close - 1));
      if (name.empty()) return base::Error::make(lineText(line.number) + "empty section name");
      std::vector<std::string> path = splitDots(name);
      if (path.size() > kMaxNameParts) {
        return base::Error::make(lineText(line.number) + "too many parts in a dotted section name");
      }
      for (std::string& part : path) {
        part = std::string(trimBlank(part));
        if (part.empty()) {
          return base::Error::make(lineText(line.number) + "empty part in a dotted section name");
        }
      }
      auto [at, added] = sectionIndex.try_emplace(std::string(name), sections.size());
      if (added) sections.push_back({std::string(name), std::move(path)});
      current = at->second;
      continue;
    }
    size_t sep = text.find_first_of("=:");
    if (sep == std::string_view::npos) {
      return base::Error::make(lineText(line.number) + "expected key = value or a section header");
    }
    std::string_view key = trimBlank(text.substr(0, sep));
    if (key.empty()) return base::Error::make(lineText(line.number) + "empty key");
    // The key's own dots nest it further once the settings are built.
    if (sections[current].path.size() + dottedParts(key) > kMaxNameParts) {
      return base::Error::make(lineText(line.number) + std::string(kTooManyParts));
    }
    std::string value(unquote(trimBlank(text.substr(sep + 1))));
    entries.set({current, std::string(key)}, std::move(value), line.number);
  }

  auto keyIn = [&entries](size_t section, std::string_view name) {
    return entries.find(std::make_pair(section, std::string(name)));
  };
  ReferenceSyntax syntax{
      findReference,
      [&](std::string_view name, size_t from) {
        int own = keyIn(entries.key(from).first, name);
        return own >= 0 ? own : keyIn(0, name);
      },
      [](const Reference& ref, std::string_view value) {
        return std::string(value.substr(ref.begin, ref.end - ref.begin));
      },
  };
  base::Result<std::vector<std::string>> expanded =
      expandReferences(entries.values(), entries.lines(), syntax);
  if (!expanded.ok()) return expanded.error;

  NestedKeys tree;
  bool defaultUsed = false;
  for (size_t i = 0; i < entries.size(); ++i) {
    defaultUsed = defaultUsed || entries.key(i).first == 0;
  }
  for (size_t i = 0; i < sections.size(); ++i) {
    if (i > 0 || defaultUsed) tree.addMap(sections[i].path);
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto& [section, key] = entries.key(i);
    std::vector<std::string> path = sections[section].path;
    path.push_back(key);
    tree.setText(path, std::move(expanded.value[i]));
  }
  return tree.toNode();
}

}  // namespace config
