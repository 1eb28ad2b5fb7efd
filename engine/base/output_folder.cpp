#include "engine/base/output_folder.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <system_error>
#include <tuple>

#include "engine/base/file_io.h"
#include "engine/base/naming.h"
#include "engine/base/paths.h"
#include "engine/base/utf8.h"

namespace tessaline {

namespace {

constexpr std::string_view SPLIT_SUFFIX = "_split";

// A folder as the system names it: one folder under different spellings ("./x", "x/", a link to
// it) has one.
std::filesystem::path real_folder(const std::string& folder) {
  std::error_code ec;
  std::filesystem::path real = std::filesystem::weakly_canonical(fs_path(folder), ec);
  if (ec) real = std::filesystem::absolute(fs_path(folder), ec).lexically_normal();
  return real;
}

// The key of an input: its folder and its stem.
std::string input_key(const std::string& folder, const std::string& stem) { return folder + '\n' + stem; }

// The last k names of a folder's path joined by "_".
std::string folder_label(const std::vector<std::string>& names, std::size_t k) {
  std::string label;
  for (std::size_t i = names.size() - std::min(k, names.size()); i < names.size(); ++i) {
    if (!label.empty()) label += '_';
    label += names[i];
  }
  return label;
}

// "{stem}_split{tail}", or with a label "{stem} ({label})_split{tail}", the label cut so that the
// name fits when it can.
std::string folder_name(const std::string& stem, const std::string& label, const std::string& tail) {
  if (label.empty()) return stem + std::string(SPLIT_SUFFIX) + tail;
  const std::size_t fixed = name_units(stem + " ()" + std::string(SPLIT_SUFFIX) + tail);
  const std::string fitted = fixed < MAX_NAME_UNITS ? fit_label(label, MAX_NAME_UNITS - fixed) : label;
  return stem + " (" + fitted + ")" + std::string(SPLIT_SUFFIX) + tail;
}

}  // namespace

std::string outdir_of(const std::string& input_path) {
  return join_path(parent_of(input_path), stem_of(input_path) + std::string(SPLIT_SUFFIX));
}

std::string outdir_of(const std::string& input_path, const std::string& output_dir) {
  if (output_dir.empty()) return outdir_of(input_path);
  return join_path(output_dir, stem_of(input_path) + std::string(SPLIT_SUFFIX));
}

std::string ensure_outdir(const std::string& input_path) {
  const std::string folder = outdir_of(input_path);
  create_folders(folder);
  remove_stale_temp_files(folder);
  return folder;
}

std::string merged_stem(const SplitSettings& s) {
  const std::string_view name = trim_unicode_space(s.merge_name);
  // Short enough that "{stem}_split" is a file name, and outputs keep room for their labels.
  return fit_label(clean_filename(name.empty() ? std::string_view(SplitSettings{}.merge_name) : name),
                   MAX_NAME_UNITS / 2);
}

std::string merged_output_folder(const std::vector<std::string>& paths, const SplitSettings& s) {
  const std::string parent = !s.output_dir.empty() ? s.output_dir : paths.empty() ? "." : parent_of(paths.front());
  return join_path(parent, merged_stem(s) + std::string(SPLIT_SUFFIX));
}

OutputFolders::OutputFolders(const std::vector<std::string>& inputs, std::string output_dir)
    : output_dir_(std::move(output_dir)) {
  if (output_dir_.empty()) {
    for (const std::string& input : inputs)
      folders_.emplace(input_key(utf8_path(real_folder(parent_of(input))), stem_of(input)), outdir_of(input));
    return;
  }
  struct Entry {
    std::string folder;              // the key of the input's folder
    std::vector<std::string> names;  // the names along its folder's path
    std::string stem;
    std::string label;  // of its folder, where other folders have its stem
    bool labelled = false;
  };
  // Per input's key; a sorted map, so that nothing below depends on the list's order.
  std::map<std::string, Entry> entries;
  for (const std::string& input : inputs) {
    const std::filesystem::path folder = real_folder(parent_of(input));
    Entry entry{utf8_path(folder), {}, stem_of(input), {}, false};
    const std::string key = input_key(entry.folder, entry.stem);
    if (entries.count(key) > 0) continue;
    for (const auto& part : folder.relative_path())
      if (!part.empty()) entry.names.push_back(utf8_path(part));
    entries.emplace(key, std::move(entry));
  }
  // The inputs of each stem, letter case ignored.
  std::map<std::string, std::vector<Entry*>> stems;
  for (auto& [key, entry] : entries) stems[fold_case(entry.stem)].push_back(&entry);
  for (auto& [folded, group] : stems) {
    std::map<std::string, const std::vector<std::string>*> folders;
    for (const Entry* entry : group) folders.emplace(entry->folder, &entry->names);
    if (folders.size() == 1) {
      continue;
    }
    // Each folder's label: the fewest names from the end of its path that no other folder of the
    // stem ends in.
    std::map<std::string, std::string> labels;
    for (std::size_t k = 1; labels.size() < folders.size(); ++k) {
      std::unordered_map<std::string, std::size_t> ending;  // folders per folded label of k names
      for (const auto& [folder, names] : folders) ++ending[fold_case(folder_label(*names, k))];
      for (const auto& [folder, names] : folders)
        if (ending[fold_case(folder_label(*names, k))] == 1 || k >= names->size())
          labels.try_emplace(folder, folder_label(*names, k));
    }
    for (Entry* entry : group) {
      entry->label = labels.at(entry->folder);
      entry->labelled = true;
    }
  }
  // Names as they stand first, then the labelled ones, each in the order of its folder's path: a
  // name another folder took gets a number.
  std::vector<Entry*> order;
  for (auto& [key, entry] : entries) order.push_back(&entry);
  std::stable_sort(order.begin(), order.end(), [](const Entry* a, const Entry* b) {
    return std::tie(a->labelled, a->folder, a->stem) < std::tie(b->labelled, b->folder, b->stem);
  });
  std::unordered_map<std::string, std::string> owners;  // per folded name taken, its folder's key
  for (Entry* entry : order) {
    std::string name = folder_name(entry->stem, entry->label, "");
    for (unsigned long long n = 2;; ++n) {
      const auto [owner, fresh] = owners.try_emplace(fold_case(name), entry->folder);
      if (fresh || owner->second == entry->folder) break;
      name = folder_name(entry->stem, entry->label, " (" + std::to_string(n) + ")");
    }
    folders_.emplace(input_key(entry->folder, entry->stem), join_path(output_dir_, name));
  }
}

std::optional<std::string> OutputFolders::listed(const std::string& input) const {
  const auto found = folders_.find(input_key(utf8_path(real_folder(parent_of(input))), stem_of(input)));
  if (found == folders_.end()) return std::nullopt;
  return found->second;
}

std::string OutputFolders::folder_of(const std::string& input) const {
  if (auto folder = listed(input)) return *std::move(folder);
  return outdir_of(input, output_dir_);
}

std::string output_folder_of(const std::string& input, const std::vector<std::string>& inputs,
                             const std::string& output_dir) {
  return OutputFolders(inputs, output_dir).folder_of(input);
}

}  // namespace tessaline
