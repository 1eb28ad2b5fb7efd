#pragma once

// The parts of a run that need no window: reading the count boxes, the estimate of the first file
// on a thread of its own, and the worker's body.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/run_queue.h"
#include "engine/base/settings.h"

namespace tessaline {

// Above this many estimated outputs a start asks before it goes on.
inline constexpr long long MAX_OUTPUT_WARN = 300;

// A count box's text as a whole number: blanks at both ends ignored; ASCII digits with an optional
// sign give that number (leading zeros read as decimal, so 010 is 10); a number with a decimal
// point or an exponent gives its whole part, cut toward zero (2.7 is 2, 1e3 is 1000). Anything
// else (digits of other scripts, a base prefix such as 0x10, letters, an empty box) gives none.
std::optional<long long> read_count(std::string_view text);

// What one worker shares with the window: the queue it reports on, whether it still runs, and
// the window's request to stop.
struct RunChannel {
  RunQueue queue;
  std::atomic<bool> running{false};
  std::atomic<bool> stop{false};

  // On the worker: puts a Question for total and waits for the window's answer; false at once once
  // a stop is asked.
  bool ask(long long total);
  // On the window: answers the Question put last. A stop request sets stop, then answers false.
  void answer(bool yes);

 private:
  std::mutex mutex_;
  std::condition_variable answered_;
  std::optional<bool> answer_;
};

// The worker's body: splits every file in order and reports each step on the channel's queue,
// ending with the summary line and the unlock item; honours the channel's stop request. Once the
// first file's count is known, a run of more than MAX_OUTPUT_WARN outputs asks (Question) and
// waits for the answer before it places anything.
// Touches nothing but its arguments.
void do_work(const std::shared_ptr<RunChannel>& channel, const std::vector<std::string>& files,
             const SplitSettings& settings);

// What an estimate gave: the number of outputs of the first file (of the merged split when the
// settings merge the files), or the error's text.
struct EstimateOutcome {
  std::optional<long long> outputs;
  std::string error;
  bool stopped = false;  // stop() ended it first
};

// The outputs a run of `files` would write by its estimate: a merged split's own count, otherwise
// the first file's times the number of files.
long long estimated_total(long long outputs, std::size_t files, const SplitSettings& settings);

// The estimate of a run's first file, or of its merged split, read on a thread of its own so that
// the window keeps answering while a large file is read. The thread holds only its copies and the
// shared answer, so it may outlive its owner: a window closed meanwhile leaves it to end on its own.
class BackgroundEstimate {
 public:
  // files: the run's list, not empty.
  BackgroundEstimate(std::vector<std::string> files, SplitSettings settings);
  BackgroundEstimate(std::string path, SplitSettings settings)
      : BackgroundEstimate(std::vector<std::string>{std::move(path)}, std::move(settings)) {}
  BackgroundEstimate(const BackgroundEstimate&) = delete;
  BackgroundEstimate& operator=(const BackgroundEstimate&) = delete;
  ~BackgroundEstimate();

  // The answer once the thread has given it; none while it still reads. Never waits.
  std::optional<EstimateOutcome> try_take();
  // The share of the reading done so far, from 0 to 1.
  double share() const { return answer_->share.load(std::memory_order_relaxed); }
  // Asks the thread to end its reading; it answers with stopped set.
  void stop() { answer_->stop = true; }

 private:
  struct Answer {
    std::mutex mutex;
    std::optional<EstimateOutcome> outcome;
    bool given = false;  // the thread has given its answer and is ending
    std::atomic<bool> stop{false};
    std::atomic<double> share{0};
  };
  std::shared_ptr<Answer> answer_;
  std::thread thread_;  // last: starts once the rest is ready
};

}  // namespace tessaline
