#pragma once

// What outputs are called (where they go: output_folder.h).

#include <cstddef>
#include <limits>
#include <optional>
#include <utility>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "engine/base/output_folder.h"

namespace tessaline {

// The label of missing and blank values.
inline constexpr std::string_view EMPTY_VALUE_LABEL = "空值";

// "{stem}_part{k}_of{total}.{suffix}", or with a non-empty label "{stem}__{label}_part{k}_of{total}.{suffix}";
// k zero-padded to the digits of total.
std::string build_part_name(std::string_view stem, long long idx, long long total, std::string_view suffix,
                            std::optional<std::string_view> col_val = std::nullopt);

// "{stem}__{label}.{suffix}": the output of one value (or combination of values) of a column split.
std::string build_value_name(std::string_view stem, std::string_view label, std::string_view suffix);

// A column value made safe as a file-name fragment; never empty. Control characters (U+0000 to
// U+001F, U+007F) become "_" like the characters file names cannot hold.
std::string clean_filename(std::string_view value);
// The label of a missing value.
inline std::string clean_filename(std::nullopt_t) { return std::string(EMPTY_VALUE_LABEL); }

// The longest start of label, cut at a character boundary, that takes at most room name units
// (name_units); the whole label when not even its first character fits.
std::string fit_label(std::string_view label, std::size_t room);

// Hands out value labels within one split so that no two outputs share a name, also on a file
// system that ignores letter case: the first group keeps its label, a later group whose label
// is already taken (compared case-insensitively) gets " (2)", " (3)", … appended. A label is cut
// (fit_label) so that it, with its suffix, takes at most room name units.
class LabelRegistry {
 public:
  std::string claim(std::string_view label, std::size_t room = std::numeric_limits<std::size_t>::max());
  // Gives back claimed, which claim(label, room) returned, as if that claim had never been made.
  void release(std::string_view label, std::size_t room, std::string_view claimed);

 private:
  std::unordered_set<std::string> taken_;  // case-folded
  // Per case-folded label and room, the smallest suffix number that may still be free, so that
  // many colliding labels cost linear time.
  std::unordered_map<std::string, unsigned long long> next_;
};

// The output names of one batch: an output that would take a name an earlier output of the batch
// took (in the same folder, compared case-insensitively) gets " (2)", " (3)", … before its
// extension, so one input of a batch never replaces another's output. A later batch starts afresh.
// The batch's inputs have the output folders the batch's list gives them (OutputFolders).
class BatchNames {
 public:
  BatchNames() = default;
  explicit BatchNames(OutputFolders folders) : folders_(std::move(folders)) {}
  // The name to write file_name under in folder, now taken for the rest of the batch.
  std::string claim(const std::string& folder, const std::string& file_name);
  // Gives back name, which claim(folder, file_name) returned, for an output that was never written.
  void release(const std::string& folder, const std::string& file_name, const std::string& name);
  // The output folder of an input of the batch's list; none for another path.
  std::optional<std::string> folder_of(const std::string& input) const { return folders_.listed(input); }

 private:
  // The registry's label for file_name in folder: "{folder key}{extension}/{name without extension}".
  struct Label {
    std::string head;
    std::string base;
    std::string ext;
    std::size_t room;
  };
  Label label_of(const std::string& folder, const std::string& file_name);
  // One folder under different spellings ("./x", "x/") is still one folder.
  const std::string& folder_key(const std::string& folder);
  LabelRegistry names_;  // "{folder}/{name without extension}" per extension
  std::unordered_map<std::string, std::string> folder_keys_;
  OutputFolders folders_;
};

}  // namespace tessaline
