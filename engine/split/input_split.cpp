#include "engine/split/input_split.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include "engine/base/messages.h"
#include "engine/base/naming.h"
#include "engine/base/split_error.h"

namespace tessaline {

// An output handed to the writer threads, and what became of it.
struct InputSplit::Pending {
  Stage stage;
  std::string file_name;  // as asked for, before the batch's claim
  std::string name;       // as written
  std::string path;
  std::string note;
  bool done = false;  // guarded by the writers' mutex; the rest is the writer's until then
  std::optional<StagedFile> staged;
  std::exception_ptr failure;
};

// Two threads that write outputs, started as they are needed, and the outputs given to them in
// their order, not settled yet.
class InputSplit::Writers {
 public:
  // At most this many outputs wait to be settled: enough that a long output does not leave the
  // other thread idle, few enough to bound the finished files waiting beside their names.
  static constexpr std::size_t kWindow = 16;
  static constexpr std::size_t kThreads = 2;

  Writers() = default;
  Writers(const Writers&) = delete;
  Writers& operator=(const Writers&) = delete;
  // Lets the threads finish what they were given, then joins them.
  ~Writers() {
    {
      const std::lock_guard lock(mutex_);
      closing_ = true;
    }
    work_.notify_all();
    for (auto& t : threads_) t.join();
  }

  // Gives one output to the threads, to be written as soon as one is free.
  void start(std::shared_ptr<Pending> output) {
    std::unique_lock lock(mutex_);
    queue_.push_back(output);
    ++unfinished_;
    order.push_back(std::move(output));
    if (threads_.size() < std::min(unfinished_, kThreads)) {
      try {
        threads_.emplace_back([this] { run(); });
      } catch (const std::system_error&) {
        // Without a thread of its own the output is written here; with one, it waits its turn.
        if (threads_.empty()) {
          lock.unlock();
          write_next();
          return;
        }
      }
    }
    lock.unlock();
    work_.notify_one();
  }
  // Waits until another output may be given (true) or the first one in order is finished (false).
  bool wait_for_room() {
    std::unique_lock lock(mutex_);
    const auto room = [&] { return unfinished_ < kThreads && order.size() < kWindow; };
    finished_.wait(lock, [&] { return room() || order.front()->done; });
    return room();
  }
  bool finished(const Pending& output) {
    const std::lock_guard lock(mutex_);
    return output.done;
  }
  void wait_until_finished(const Pending& output) {
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [&] { return output.done; });
  }

  std::deque<std::shared_ptr<Pending>> order;  // only the giving thread changes it

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      work_.wait(lock, [&] { return closing_ || !queue_.empty(); });
      if (queue_.empty()) return;
      lock.unlock();
      write_next();
      lock.lock();
    }
  }
  // Writes the first output of the queue.
  void write_next() {
    std::shared_ptr<Pending> output;
    {
      const std::lock_guard lock(mutex_);
      if (queue_.empty()) return;
      output = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      output->staged.emplace(output->stage(output->path));
    } catch (...) {
      output->failure = std::current_exception();
    }
    {
      const std::lock_guard lock(mutex_);
      output->done = true;
      --unfinished_;
    }
    finished_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable finished_;
  std::deque<std::shared_ptr<Pending>> queue_;
  std::size_t unfinished_ = 0;
  bool closing_ = false;
  std::vector<std::thread> threads_;
};

InputSplit::InputSplit(const std::string& path, OutputFamily family, std::string_view tag, LogSink log,
                       const SplitHooks& hooks)
    : path_(path),
      name_(file_name_of(path)),
      stem_(stem_of(path)),
      family_(std::move(family)),
      tag_(tag),
      log_(std::move(log)),
      hooks_(hooks),
      input_stamp_(stamp_of(path)) {}

InputSplit::~InputSplit() {
  // A failure keeps the folder, as it keeps the outputs before it.
  if (!finished_ && hooks_.stop != nullptr && hooks_.stop->load(std::memory_order_relaxed)) remove_unused_folder();
}

const std::string& InputSplit::folder() {
  if (!folder_) {
    // As ensure_outdir, with the folder known to the registry.
    folder_.emplace(outdir_of(path_), /*create=*/true);
    remove_stale_temp_files(folder_->path());
  }
  return folder_->path();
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
  if (writers_ != nullptr) {
    // An earlier output's failure is dealt with before this one claims its name.
    settle_finished();
    while (writers_ != nullptr && !writers_->wait_for_room()) settle_finished();
  }
  if (writers_ == nullptr) return write_now(file_name, stage, note);
  auto output = std::make_shared<Pending>();
  output->stage = std::move(stage);
  output->file_name = file_name;
  output->note = note;
  output->name = hooks_.batch ? hooks_.batch->claim(folder(), file_name) : file_name;
  output->path = join_path(folder(), output->name);
  writers_->start(std::move(output));
}

void InputSplit::write_all(bool rows_stay, const std::function<void()>& body) {
  if (!rows_stay) return body();
  Writers writers;
  writers_ = &writers;
  const struct Reset {
    Writers*& writers;
    ~Reset() { writers = nullptr; }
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
  staged.place();
  record(path, name, note);
}

std::vector<std::string> InputSplit::finish() {
  if (!input_unchanged()) fail_input_changed();
  finished_ = true;
  return std::move(written_);
}

bool InputSplit::input_unchanged() const { return !input_stamp_ || stamp_of(path_) == input_stamp_; }

void InputSplit::fail_input_changed() { throw SplitError(messages::file_changed_during_split(name_)); }

void InputSplit::record(const std::string& path, std::string_view name, std::string_view note) {
  written_.push_back(path);
  if (log_) log_(tag_ + " " + name_ + " -> " + std::string(name) + std::string(note));
}

void InputSplit::settle_finished() {
  while (writers_ != nullptr && !writers_->order.empty() && writers_->finished(*writers_->order.front())) {
    const std::shared_ptr<Pending> output = std::move(writers_->order.front());
    writers_->order.pop_front();
    if (!input_unchanged()) {
      drop_pending();
      fail_input_changed();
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
  while (writers_ != nullptr && !writers_->order.empty()) {
    writers_->wait_until_finished(*writers_->order.front());
    settle_finished();
  }
}

std::vector<std::shared_ptr<InputSplit::Pending>> InputSplit::drop_pending() {
  Writers& writers = *writers_;
  writers_ = nullptr;
  std::vector<std::shared_ptr<Pending>> dropped(writers.order.begin(), writers.order.end());
  writers.order.clear();
  // Every name goes back in the reverse order of the claims, so that claiming them again gives
  // the same names.
  for (auto it = dropped.rbegin(); it != dropped.rend(); ++it) {
    writers.wait_until_finished(**it);
    (*it)->staged.reset();
    if (hooks_.batch) hooks_.batch->release(folder(), (*it)->file_name, (*it)->name);
  }
  return dropped;
}

void InputSplit::write_again_alone(Pending& failed) {
  const std::vector<std::shared_ptr<Pending>> later = drop_pending();
  if (hooks_.batch) hooks_.batch->release(folder(), failed.file_name, failed.name);
  write_now(failed.file_name, failed.stage, failed.note);
  for (const auto& output : later) {
    check_stop();
    write_now(output->file_name, output->stage, output->note);
  }
}

}  // namespace tessaline
