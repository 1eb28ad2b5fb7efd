/*
 * Builds the output folder path and the file names of a split. Apart from ensure_outdir, which
 * creates the folder, these functions only work on text, and LabelRegistry alone keeps state
 * between calls.
 */
#include "engine/naming.h"

#include "engine/files.h"
#include "engine/text.h"

namespace tessaline {

std::string outdir_of(const std::string& input_path) {
  return join_path(parent_of(input_path), stem_of(input_path) + "_split");
}

std::string ensure_outdir(const std::string& input_path) {
  const std::string folder = outdir_of(input_path);
  create_folders(folder);
  return folder;
}

std::string build_part_name(std::string_view stem, long long idx, long long total, std::string_view suffix,
                            std::optional<std::string_view> col_val) {
  const std::string total_text = std::to_string(total);
  std::string k = std::to_string(idx);
  // The index is padded to the width of total, so names sort in order: 3 of 12 gives
  // "_part03_of12.".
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

std::string clean_filename(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    // Comparing single bytes is sound in UTF-8, where bytes of multi-byte characters are never
    // ASCII.
    switch (c) {
      case '\\': case '/': case '*': case '?': case ':': case '"': case '<': case '>': case '|':
      case '\n': case '\r': case '\t':
        out += '_';
        break;
      default:
        out += c;
    }
  }
  // Trimming follows the replacement, so a lone tab has already become "_" and does not get the
  // empty label.
  const std::string_view trimmed = trim_unicode_space(out);
  if (trimmed.empty()) return std::string(EMPTY_VALUE_LABEL);
  // At most 255 code points.
  std::size_t pos = 0, count = 0;
  while (pos < trimmed.size() && count < 255) {
    next_code_point(trimmed, pos);
    ++count;
  }
  return std::string(trimmed.substr(0, pos));
}

std::string LabelRegistry::claim(std::string label) {
  if (taken_.insert(fold_case(label)).second) return label;
  // Candidates are registered too: claiming "A", "a", "A" returns "A", "a (2)", "A (3)".
  for (int n = 2;; ++n) {
    std::string candidate = label + " (" + std::to_string(n) + ")";
    if (taken_.insert(fold_case(candidate)).second) return candidate;
  }
}

}  // namespace tessaline
