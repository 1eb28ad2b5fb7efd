#pragma once

// The threads that write one input's outputs beside its reading, and the outputs given to them in
// their order until the giving thread settles them.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/temp_files.h"

namespace tessaline {

// Writes an output completely to its temporary place beside a path.
using OutputStage = std::function<StagedFile(const std::string& path)>;

// An output handed to the writer threads, and what became of it.
struct PendingOutput {
  OutputStage stage;
  std::string file_name;  // as asked for, before the batch's claim
  std::string name;       // as written
  std::string path;
  std::string note;
  bool done = false;  // guarded by the writers' mutex; the rest is the writer's until then
  std::optional<StagedFile> staged;
  std::exception_ptr failure;
};

// Two threads that write outputs, started as they are needed, and the outputs given to them in
// their order, not settled yet. Every member but the destructor is for the giving thread alone,
// the one that made it: it alone gives outputs and takes them back in order.
class OutputWriters {
 public:
  // At most this many outputs wait to be settled: enough that a long output does not leave the
  // other thread idle, few enough to bound the finished files waiting beside their names.
  static constexpr std::size_t kWindow = 16;
  static constexpr std::size_t kThreads = 2;

  OutputWriters() = default;
  OutputWriters(const OutputWriters&) = delete;
  OutputWriters& operator=(const OutputWriters&) = delete;
  // Lets the threads finish what they were given, then joins them.
  ~OutputWriters();

  // Gives one output to the threads, to be written as soon as one is free.
  void start(std::shared_ptr<PendingOutput> output);
  // Waits until another output may be given (true) or the first one in order is finished (false).
  bool wait_for_room();
  // True when no output given is left to settle.
  bool empty() const;
  // The first output in order once it is finished, taken out of the order; null while it is not.
  std::shared_ptr<PendingOutput> take_finished();
  // Waits until the first output in order is finished; there is one.
  void wait_for_first();
  // Takes every output not settled yet out of the order, each once it is finished, in order.
  std::vector<std::shared_ptr<PendingOutput>> take_all();

 private:
  void run();
  // Writes the first output of the queue.
  void write_next();
  // Checks that the caller is the giving thread.
  void check_giver() const;

  const std::thread::id giver_ = std::this_thread::get_id();
  std::deque<std::shared_ptr<PendingOutput>> order_;  // the giving thread's alone

  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable finished_;
  std::deque<std::shared_ptr<PendingOutput>> queue_;
  std::size_t unfinished_ = 0;
  bool closing_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace tessaline
