#pragma once

// One input's split: its output folder, the writing, placing and logging of its outputs, and the
// check that the input did not change while it was read.

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/base/file_stamp.h"
#include "engine/base/temp_files.h"
#include "engine/split/split_hooks.h"
#include "engine/base/table.h"
#include "engine/split/output_family.h"
#include "engine/split/output_writers.h"

namespace tessaline {

// The inputs of a merged split: their paths, the name its log lines give, the stem of its outputs
// and their folder.
struct MergedInputs {
  std::vector<std::string> paths;
  std::string name;
  std::string stem;
  std::string folder;
};

// One input's split: its names, its output folder, how its outputs are written and logged, and
// the paths written so far. An output is placed only while the input's size and modification time
// are still those it had when the split began: whatever was read of it before is what it was, so
// nothing read after a change ever stands under an output's name.
class InputSplit {
 public:
  // With an output_dir, the output folder is "{stem}_split" inside it (or the one the batch of
  // the hooks gives for it, see OutputFolders), not beside the input.
  InputSplit(const std::string& path, OutputFamily family, std::string_view tag, LogSink log,
             const SplitHooks& hooks = {}, std::string output_dir = {});
  // The split of several inputs merged, into the folder they name: every one of them is checked
  // for changes, and its outputs wait complete in their temporary places until the split ends.
  // finish() places them all, in order; a failure places none and leaves what stood before; a stop
  // places those written before it.
  InputSplit(const MergedInputs& inputs, OutputFamily family, std::string_view tag, LogSink log,
             const SplitHooks& hooks = {});
  InputSplit(const InputSplit&) = delete;
  InputSplit& operator=(const InputSplit&) = delete;
  // A split stopped through its hooks before finish() removes the output folder when it
  // created it and left it empty, a merged split after placing the outputs written before the
  // stop; a merged split that failed removes its waiting outputs, and the folder it created.
  ~InputSplit();

  const std::string& path() const { return path_; }
  const std::string& name() const { return name_; }
  const std::string& stem() const { return stem_; }
  const OutputFamily& family() const { return family_; }
  const SplitHooks& hooks() const { return hooks_; }
  // The output folder, created (with missing parents) on the first call; the registry of temporary
  // files knows it from then on.
  const std::string& folder();
  // The path of the output folder, which need not exist yet.
  const std::string& folder_path();
  // Removes the output folder again when the first call of folder() created it and it is empty.
  void remove_unused_folder() noexcept;
  // Writes an output completely to its temporary place beside a path.
  using Stage = OutputStage;
  // Writes one output into the folder, then logs "{tag} {input name} -> {name}{note}" and records
  // its path; the name is file_name, or the one the batch of the hooks gives for it. Inside
  // write_all it may return before the output is written, and a stage may run twice.
  void write_output(const std::string& file_name, Stage stage, std::string_view note = {});
  // The same for an output of the names and rows, written by the family.
  void write_output(const std::vector<ColumnName>& names, const RowSequence& rows, const std::string& file_name,
                    std::string_view note = {});
  // Runs body, the loop that gives the outputs. When rows_stay (every row given to write_output
  // stays valid and unchanged until write_all returns), two other threads write up to two outputs
  // at once, while the lines are still logged in order on this thread, each once its file is
  // complete under its name. Failures come as they would one output at a time: when body fails,
  // the outputs given before are finished and logged first (a failure among them counts first);
  // an output that fails is written again alone (see write_again_alone).
  void write_all(bool rows_stay, const std::function<void()>& body);
  // Places an output written already, under file_name or the name the batch gives for it, and
  // logs it; every output given before is settled first.
  void place_output(const std::string& file_name, StagedFile staged);
  // Tells the hooks how many outputs the split writes (at least 1), before any is placed; throws
  // SplitDeclined when they decline it. Later calls do nothing.
  void confirm_outputs(std::size_t count);
  // "文件 {name} 在拆分过程中发生了变化，请重新拆分", naming the input that changed (of a merged
  // split), else this split's name.
  std::string changed_message() const;
  // Ends the split once its reading and writing are over: gives the paths written, or fails as
  // an output that finds the input changed does. A merged split places its outputs here.
  std::vector<std::string> finish();

 private:
  // Writes one output here and now, as write_output does outside write_all.
  void write_now(const std::string& file_name, const Stage& stage, std::string_view note);
  // True while the inputs' sizes and modification times are those they had when the split began.
  bool input_unchanged() const;
  // Throws SplitError "文件 {name} 在拆分过程中发生了变化，请重新拆分", naming the input that changed.
  [[noreturn]] void fail_input_changed();
  // Records a written output and logs its line.
  void record(const std::string& path, std::string_view name, std::string_view note);
  // Places a complete output and records it, or, in a merged split, keeps it waiting.
  void place_or_hold(StagedFile staged, const std::string& path, std::string_view name, std::string_view note);
  // Places and records the waiting outputs of a merged split, in order.
  void place_held();
  // Places and logs the finished outputs at the head of the order.
  void settle_finished();
  // Settles every output given so far.
  void settle_all();
  // An output written beside others may have failed only because of them (a disk that fills up):
  // the later outputs are discarded, and it and they are written again one at a time, as is the
  // rest of the split, so that a failure comes where and as it would without the other thread.
  void write_again_alone(PendingOutput& failed);
  // Ends writing on the other threads: the outputs given to them and not settled yet are
  // discarded and their names given back to the batch; returns them, in order.
  std::vector<std::shared_ptr<PendingOutput>> drop_pending();

  std::string path_;
  std::string name_;
  std::string stem_;
  OutputFamily family_;
  std::string tag_;
  LogSink log_;
  SplitHooks hooks_;
  // Each input and its stamp as the split began (none for an input not there).
  std::vector<std::pair<std::string, std::optional<FileStamp>>> inputs_;
  std::string output_dir_;                  // empty: beside the input
  std::optional<std::string> folder_path_;  // once asked for
  // An output complete in its temporary place, waiting for the end of a merged split.
  struct Held {
    StagedFile staged;
    std::string path;
    std::string name;
    std::string note;
  };
  bool hold_outputs_ = false;  // a merged split
  std::deque<Held> held_;
  std::optional<TempFolder> folder_;
  bool finished_ = false;  // the written paths were taken
  bool confirmed_ = false;  // the number of outputs was put to the hooks
  bool declined_ = false;
  std::vector<std::string> written_;
  // The writer threads, during write_all with rows that stay; they end with it, or once an output
  // is written again alone.
  std::unique_ptr<OutputWriters> writers_;
};

}  // namespace tessaline
