#include "engine/split/input_split.h"

#include <algorithm>
#include <filesystem>

#include "engine/base/file_io.h"
#include "engine/base/messages.h"
#include "engine/base/naming.h"
#include "engine/base/paths.h"
#include "engine/base/split_error.h"

namespace tessaline {

InputSplit::InputSplit(const std::string& path, OutputFamily family, std::string_view tag, LogSink log,
                       const SplitHooks& hooks, std::string output_dir)
    : path_(path),
      name_(file_name_of(path)),
      stem_(stem_of(path)),
      family_(std::move(family)),
      tag_(tag),
      log_(std::move(log)),
      hooks_(hooks),
      inputs_{{path, stamp_of(path)}},
      output_dir_(std::move(output_dir)) {}

InputSplit::InputSplit(const MergedInputs& inputs, OutputFamily family, std::string_view tag, LogSink log,
                       const SplitHooks& hooks)
    : path_(inputs.paths.empty() ? std::string() : inputs.paths.front()),
      name_(inputs.name),
      stem_(inputs.stem),
      family_(std::move(family)),
      tag_(tag),
      log_(std::move(log)),
      hooks_(hooks),
      folder_path_(inputs.folder),
      hold_outputs_(true) {
  for (const std::string& path : inputs.paths) inputs_.emplace_back(path, stamp_of(path));
}

InputSplit::~InputSplit() {
  if (finished_) return;
  if (declined_) {
    // Declined before anything was placed: nothing of it stays.
    held_.clear();
    remove_unused_folder();
    return;
  }
  const bool stopped = hooks_.stop != nullptr && hooks_.stop->load(std::memory_order_relaxed);
  if (stopped) {
    // A stop keeps what was written before it.
    try {
      place_held();
    } catch (...) {
      // What could not be placed is removed with the rest.
    }
    held_.clear();
    remove_unused_folder();
    return;
  }
  if (hold_outputs_) {
    // A merged split stands whole or not at all: what stood before it stays.
    const std::size_t unplaced = held_.size();
    held_.clear();
    if (unplaced > 0 && hooks_.unplaced) {
      try {
        hooks_.unplaced(unplaced);
      } catch (...) {
      }
    }
    remove_unused_folder();
  }
  // A failure of one input's split keeps the folder, as it keeps the outputs before it.
}

const std::string& InputSplit::folder() {
  if (!folder_) {
    // As ensure_outdir, with the folder known to the registry.
    folder_.emplace(folder_path(), /*create=*/true);
    remove_stale_temp_files(folder_->path());
  }
  return folder_->path();
}

const std::string& InputSplit::folder_path() {
  if (!folder_path_) {
    // Inside output_dir, the batch's list decides: inputs of different folders with the same stem
    // never share a folder there.
    std::optional<std::string> listed;
    if (!output_dir_.empty() && hooks_.batch) listed = hooks_.batch->folder_of(path_);
    folder_path_ = listed ? *std::move(listed) : outdir_of(path_, output_dir_);
  }
  return *folder_path_;
}

void InputSplit::remove_unused_folder() noexcept {
  if (!folder_ || !folder_->created()) return;
  std::error_code ec;
  std::filesystem::remove(fs_path(folder_->path()), ec);  // only when empty
}

void InputSplit::write_output(const std::vector<ColumnName>& names, const RowSequence& rows,
                              const std::string& file_name, std::string_view note) {
  write_output(
      file_name, [stage = family_.stage, names, rows](const std::string& path) { return stage(names, rows, path); },
      note);
}

void InputSplit::write_output(const std::string& file_name, Stage stage, std::string_view note) {
  if (writers_) {
    // An earlier output's failure is dealt with before this one claims its name.
    settle_finished();
    while (writers_ && !writers_->wait_for_room()) settle_finished();
  }
  if (!writers_) return write_now(file_name, stage, note);
  auto output = std::make_shared<PendingOutput>();
  output->stage = std::move(stage);
  output->file_name = file_name;
  output->note = note;
  output->name = hooks_.batch ? hooks_.batch->claim(folder(), file_name) : file_name;
  output->path = join_path(folder(), output->name);
  writers_->start(std::move(output));
}

void InputSplit::write_all(bool rows_stay, const std::function<void()>& body) {
  if (!rows_stay) return body();
  writers_ = std::make_unique<OutputWriters>();
  // The threads end with write_all, however it ends.
  const struct Reset {
    std::unique_ptr<OutputWriters>& writers;
    ~Reset() { writers.reset(); }
  } reset{writers_};
  try {
    body();
  } catch (...) {
    // The outputs given before the failure came before it: they are written and logged first, and
    // a failure among them is the one that counts.
    settle_all();
    throw;
  }
  settle_all();
}

void InputSplit::place_output(const std::string& file_name, StagedFile staged) {
  settle_all();
  write_now(
      file_name,
      [&staged](const std::string& path) {
        staged.retarget(path);
        return std::move(staged);
      },
      {});
}

void InputSplit::write_now(const std::string& file_name, const Stage& stage, std::string_view note) {
  const std::string name = hooks_.batch ? hooks_.batch->claim(folder(), file_name) : file_name;
  const std::string path = join_path(folder(), name);
  StagedFile staged = stage(path);
  if (!input_unchanged()) fail_input_changed();
  place_or_hold(std::move(staged), path, name, note);
}

std::vector<std::string> InputSplit::finish() {
  if (!input_unchanged()) fail_input_changed();
  place_held();
  if (folder_) sync_folder(folder_->path());
  finished_ = true;
  return std::move(written_);
}

void InputSplit::place_or_hold(StagedFile staged, const std::string& path, std::string_view name,
                               std::string_view note) {
  if (hold_outputs_) {
    held_.push_back(Held{std::move(staged), path, std::string(name), std::string(note)});
    return;
  }
  staged.place();
  record(path, name, note);
}

void InputSplit::place_held() {
  // One that fails to be placed stays counted among the unplaced.
  while (!held_.empty()) {
    held_.front().staged.place();
    const Held output = std::move(held_.front());
    held_.pop_front();
    record(output.path, output.name, output.note);
  }
}

bool InputSplit::input_unchanged() const {
  return std::all_of(inputs_.begin(), inputs_.end(),
                     [](const auto& input) { return !input.second || stamp_of(input.first) == input.second; });
}

void InputSplit::confirm_outputs(std::size_t count) {
  if (confirmed_) return;
  // A stop asked meanwhile is a stop, not an answer.
  check_stop();
  confirmed_ = true;
  if (!hooks_.confirm_outputs || hooks_.confirm_outputs(static_cast<long long>(std::max<std::size_t>(1, count))))
    return;
  declined_ = true;
  throw SplitDeclined();
}

std::string InputSplit::changed_message() const {
  if (inputs_.size() > 1)
    for (const auto& [path, stamp] : inputs_)
      if (stamp && stamp_of(path) != stamp) return messages::file_changed_during_split(file_name_of(path));
  return messages::file_changed_during_split(name_);
}

void InputSplit::fail_input_changed() { throw SplitError(changed_message()); }

void InputSplit::record(const std::string& path, std::string_view name, std::string_view note) {
  written_.push_back(path);
  if (log_) log_(tag_ + " " + name_ + " -> " + std::string(name) + std::string(note));
}

void InputSplit::settle_finished() {
  while (writers_) {
    const std::shared_ptr<PendingOutput> output = writers_->take_finished();
    if (!output) return;
    if (!input_unchanged()) {
      drop_pending();
      fail_input_changed();
    }
    if (hold_outputs_ && !output->failure) {
      place_or_hold(std::move(*output->staged), output->path, output->name, output->note);
      continue;
    }
    bool placed = false;
    if (!output->failure) {
      try {
        output->staged->place();
        placed = true;
      } catch (...) {
        // Writing it again alone gives its failure, if it is its own.
      }
    }
    if (!placed) return write_again_alone(*output);
    record(output->path, output->name, output->note);
  }
}

void InputSplit::settle_all() {
  while (writers_ && !writers_->empty()) {
    writers_->wait_for_first();
    settle_finished();
  }
}

std::vector<std::shared_ptr<PendingOutput>> InputSplit::drop_pending() {
  // The threads end here, each output given to them finished.
  const std::unique_ptr<OutputWriters> writers = std::move(writers_);
  const std::vector<std::shared_ptr<PendingOutput>> dropped = writers->take_all();
  // Every name goes back in the reverse order of the claims, so that claiming them again gives
  // the same names.
  for (auto it = dropped.rbegin(); it != dropped.rend(); ++it) {
    (*it)->staged.reset();
    if (hooks_.batch) hooks_.batch->release(folder(), (*it)->file_name, (*it)->name);
  }
  return dropped;
}

void InputSplit::write_again_alone(PendingOutput& failed) {
  const std::vector<std::shared_ptr<PendingOutput>> later = drop_pending();
  if (hooks_.batch) hooks_.batch->release(folder(), failed.file_name, failed.name);
  write_now(failed.file_name, failed.stage, failed.note);
  for (const auto& output : later) {
    check_stop();
    write_now(output->file_name, output->stage, output->note);
  }
}

}  // namespace tessaline
