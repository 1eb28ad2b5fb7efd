#pragma once

// The run queue: the only object that the window thread and the worker of a run both touch.
// The worker only puts; the window thread only takes, without waiting.

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace tessaline {

// A line for the log pane, without a line break.
struct LogLine {
  std::string text;
  bool operator==(const LogLine&) const = default;
};
// The number of files finished so far in the run.
struct Progress {
  std::size_t done;
  bool operator==(const Progress&) const = default;
};
// The share of the file under way that is done, from 0 to 1.
struct FileShare {
  double share;
  bool operator==(const FileShare&) const = default;
};
// The run's number of outputs, above the limit the window asks about: the worker waits for the
// window's answer (RunChannel::answer) before it places any output.
struct Question {
  long long total;
  bool operator==(const Question&) const = default;
};
// The last item of every run: the inputs may be unlocked.
struct Unlock {
  bool operator==(const Unlock&) const = default;
};

using WorkerMessage = std::variant<LogLine, Progress, FileShare, Question, Unlock>;

// First in, first out, without a size limit.
class RunQueue {
 public:
  void put(WorkerMessage message);
  std::optional<WorkerMessage> try_take();

 private:
  std::mutex mutex_;
  std::deque<WorkerMessage> items_;
};

}  // namespace tessaline
