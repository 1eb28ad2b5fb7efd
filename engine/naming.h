#pragma once

// Where outputs go and what they are called.

#include <set>
#include <string>
#include <string_view>
#include <optional>

namespace tessaline {

// The label of missing and blank values.
inline constexpr std::string_view EMPTY_VALUE_LABEL = "空值";

// The path of "{stem}_split" beside the input.
std::string outdir_of(const std::string& input_path);
// Creates "{stem}_split" beside the input (with missing parents) and returns its path.
std::string ensure_outdir(const std::string& input_path);

// "{stem}_part{k}_of{total}.{suffix}", or with a non-empty label "{stem}__{label}_part{k}_of{total}.{suffix}";
// k zero-padded to the digits of total.
std::string build_part_name(std::string_view stem, long long idx, long long total, std::string_view suffix,
                            std::optional<std::string_view> col_val = std::nullopt);

// A column value made safe as a file-name fragment; never empty.
std::string clean_filename(std::string_view value);
// The label of a missing value.
inline std::string clean_filename(std::nullopt_t) { return std::string(EMPTY_VALUE_LABEL); }

// Hands out value labels within one split so that no two outputs share a name, also on a file
// system that ignores letter case: the first group keeps its label, a later group whose label
// is already taken (compared case-insensitively) gets " (2)", " (3)", … appended.
class LabelRegistry {
 public:
  std::string claim(std::string label);

 private:
  std::set<std::string> taken_;  // case-folded
};

}  // namespace tessaline
