/*
 * Builds output names and keeps them apart within a split or a batch. Label text is cleaned and
 * cut to fit a file name, and LabelRegistry records the labels taken and numbers later ones that
 * collide. BatchNames turns a folder and file name into one registry label, then strips the folder
 * part from the answer. A release must repeat the arguments of its claim, because it rebuilds the
 * same label from them.
 */
#include "engine/base/naming.h"

#include <filesystem>

#include "engine/base/file_io.h"
#include "engine/base/paths.h"
#include "engine/base/utf8.h"

namespace tessaline {

std::string build_part_name(std::string_view stem, long long idx, long long total, std::string_view suffix,
                            std::optional<std::string_view> col_val) {
  const std::string total_text = std::to_string(total);
  std::string k = std::to_string(idx);
  // Padding to the width of the total makes a plain text sort follow the part order: part 3 of 12
  // becomes part03_of12.
  if (k.size() < total_text.size()) k.insert(0, total_text.size() - k.size(), '0');
  std::string name(stem);
  if (col_val && !col_val->empty()) {
    name += "__";
    name += *col_val;
  }
  name += "_part" + k + "_of" + total_text + ".";
  name += suffix;
  return name;
}

std::string build_value_name(std::string_view stem, std::string_view label, std::string_view suffix) {
  std::string name(stem);
  name += "__";
  name += label;
  name += '.';
  name += suffix;
  return name;
}

std::string clean_filename(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    switch (c) {
      case '\\':
      case '/':
      case '*':
      case '?':
      case ':':
      case '"':
      case '<':
      case '>':
      case '|':
      case '\n':
      case '\r':
      case '\t':
        out += '_';
        break;
      default:
        out += c;
    }
  }
  // Tabs and line breaks are already "_" here, so a value of one tab gives "_", while a value of
  // spaces alone trims to nothing and gets the empty label.
  const std::string_view trimmed = trim_unicode_space(out);
  if (trimmed.empty()) return std::string(EMPTY_VALUE_LABEL);
  // At most 255 code points.
  std::size_t pos = 0, count = 0;
  while (pos < trimmed.size() && count < 255) {
    next_code_point(trimmed, pos);
    ++count;
  }
  std::string label(trimmed.substr(0, pos));
  // The other control characters go after the trimming, which removes those that are white space
  // (vertical tab, form feed) from the ends. No name with a NUL or the like reaches the system.
  for (char& c : label)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '_';
  return label;
}

// Adds up whole code points and remembers the last end that fit. When the first one alone exceeds
// the room, the result is longer than room.
std::string fit_label(std::string_view label, std::size_t room) {
  if (name_units(label) <= room) return std::string(label);
  std::size_t end = 0, units = 0;
  for (std::size_t pos = 0; pos < label.size();) {
    const std::size_t start = pos;
    next_code_point(label, pos);
    units += name_units(label.substr(start, pos - start));
    if (units > room) break;
    end = pos;
  }
  return std::string(end == 0 ? label : label.substr(0, end));
}

std::string LabelRegistry::claim(std::string_view label, std::size_t room) {
  const std::string base = fit_label(label, room);
  std::string folded = fold_case(base);
  if (taken_.insert(folded).second) return base;
  // The NUL keeps label and room apart in the key: "a1" with room 2 differs from "a" with room 12.
  folded += '\0' + std::to_string(room);
  unsigned long long& n = next_.try_emplace(std::move(folded), 2).first->second;
  for (;; ++n) {
    const std::string suffix = " (" + std::to_string(n) + ")";
    const std::size_t suffix_units = name_units(suffix);
    // The base is cut again to leave space for the suffix: with room 6 and "abcdef" taken, " (2)"
    // leaves 2 units and gives "ab (2)".
    std::string candidate = fit_label(base, room > suffix_units ? room - suffix_units : 0) + suffix;
    if (taken_.insert(fold_case(candidate)).second) {
      ++n;
      return candidate;
    }
  }
}

void LabelRegistry::release(std::string_view label, std::size_t room, std::string_view claimed) {
  taken_.erase(fold_case(std::string(claimed)));
  const std::string base = fit_label(label, room);
  if (claimed == base) return;
  // The claim ended in " (n)": n is free again, so the search for the next suffix starts there.
  const std::size_t open = claimed.rfind(" (");
  // For "a (12)" open is 1, so the digits start at 3 and run 6 - 1 - 3 = 2 characters.
  const unsigned long long n = std::stoull(std::string(claimed.substr(open + 2, claimed.size() - open - 3)));
  const auto hint = next_.find(fold_case(base) + '\0' + std::to_string(room));
  // The hint is only lowered here; higher numbers still taken are passed over by the loop in
  // claim.
  if (hint != next_.end() && hint->second > n) hint->second = n;
}

const std::string& BatchNames::folder_key(const std::string& folder) {
  auto [key, fresh] = folder_keys_.try_emplace(folder);
  if (fresh) {
    std::error_code ec;
    auto canonical = std::filesystem::weakly_canonical(fs_path(folder), ec);
    if (ec) canonical = fs_path(folder).lexically_normal();
    key->second = utf8_path(canonical) + '/';
  }
  return key->second;
}

BatchNames::Label BatchNames::label_of(const std::string& folder, const std::string& file_name) {
  std::string ext = extension_of(file_name);
  // With the extension in the head, a.csv and a.xlsx in one folder do not collide.
  std::string head = folder_key(folder) + ext + '/';
  std::string base(file_name, 0, file_name.size() - ext.size());
  // The room counts the folder too, so that a cut falls inside the file name. A name that is too
  // long already is not cut: the system refuses it, and says so.
  const std::size_t room = name_units(file_name) > MAX_NAME_UNITS ? std::numeric_limits<std::size_t>::max()
                                                                  : name_units(head) + MAX_NAME_UNITS - name_units(ext);
  return {std::move(head), std::move(base), std::move(ext), room};
}

std::string BatchNames::claim(const std::string& folder, const std::string& file_name) {
  const Label l = label_of(folder, file_name);
  // A second a.csv comes back from the registry as the head plus "a (2)" and leaves here as "a
  // (2).csv".
  return names_.claim(l.head + l.base, l.room).substr(l.head.size()) + l.ext;
}

void BatchNames::release(const std::string& folder, const std::string& file_name, const std::string& name) {
  const Label l = label_of(folder, file_name);
  names_.release(l.head + l.base, l.room, l.head + name.substr(0, name.size() - l.ext.size()));
}

}  // namespace tessaline
