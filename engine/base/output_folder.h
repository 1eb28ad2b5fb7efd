#pragma once

// The folder each input's outputs go into: beside the input, inside a chosen folder (told apart
// there from inputs of the same name in other folders), or the one folder of a merged split.

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/base/settings.h"

namespace tessaline {

// The path of "{stem}_split" beside the input.
std::string outdir_of(const std::string& input_path);
// The path of "{stem}_split" inside output_dir, or beside the input when output_dir is empty.
std::string outdir_of(const std::string& input_path, const std::string& output_dir);
// Creates "{stem}_split" beside the input (with missing parents) and returns its path. Temporary
// files that ended processes left in it are removed.
std::string ensure_outdir(const std::string& input_path);

// The stem of a merged split's outputs: merge_name made safe as a file name ("合并" when blank),
// cut to half the longest file name.
std::string merged_stem(const SplitSettings& settings);
// The folder of a merged split's outputs: "{stem}_split" inside output_dir, or inside the first
// input's folder when output_dir is empty.
std::string merged_output_folder(const std::vector<std::string>& paths, const SplitSettings& settings);

// The output folders of the inputs of one list, which depend on the whole list and never on its
// order. Without an output folder each input's is outdir_of(input). Inside output_dir an input's
// is "{stem}_split" when no input of another folder has its stem (letter case ignored); inputs of
// one folder (a.csv and a.xlsx) share it. When inputs of several folders share a stem, each of
// them gets "{stem} ({folder})_split", {folder} the name of its own folder, or the last two, three,
// … names of its folder's path joined by "_" when another of the stem's folders ends in the same
// names. A name that still meets another folder's (a name cut to fit, or another stem's) gets
// " (2)", " (3)", … after it, given in the order of the folders' paths.
class OutputFolders {
 public:
  OutputFolders() = default;
  OutputFolders(const std::vector<std::string>& inputs, std::string output_dir);

  // The folder of an input of the list; none for a path the list does not hold.
  std::optional<std::string> listed(const std::string& input) const;
  // The folder of an input of the list, or outdir_of(input, output_dir) for any other path.
  std::string folder_of(const std::string& input) const;

 private:
  std::string output_dir_;
  // Per input's key (its folder's key and its stem), its output folder.
  std::unordered_map<std::string, std::string> folders_;
};

// The output folder of input as one of the list inputs with output_dir (see OutputFolders).
std::string output_folder_of(const std::string& input, const std::vector<std::string>& inputs,
                             const std::string& output_dir);

}  // namespace tessaline
