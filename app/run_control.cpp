/*
 * Reads the count boxes and holds the bodies of the two background jobs, the split and the
 * estimate. do_work turns the batch's callbacks into queue messages; for a large total it blocks
 * in RunChannel::ask until the window thread calls answer. BackgroundEstimate instead leaves a
 * single outcome in a shared Answer, which its owner polls with try_take. Both jobs are stopped
 * through atomic flags that are handed to the engine.
 */
#include "app/run_control.h"

#include <charconv>
#include <cmath>
#include <exception>
#include <limits>

#include "engine/base/log_texts.h"
#include "engine/split/batch.h"
#include "engine/split/dispatch.h"
#include "engine/split/split_hooks.h"
#include "engine/base/utf8.h"

namespace tessaline {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Converting a double outside the range of long long is undefined, so the limits are cut a little
// below 2^63, about 9.223e18: 9.21e18 already gives the maximum.
long long clamp_whole(double value) {
  const double whole = std::trunc(value);
  if (whole >= 9.2e18) return std::numeric_limits<long long>::max();
  if (whole <= -9.2e18) return std::numeric_limits<long long>::min();
  return static_cast<long long>(whole);
}

}  // namespace

// Checks the shape by hand before converting, since from_chars alone would accept the 12 of 12abc.
// For -2.7 the sign is taken off, 2.7 is parsed as a double, negated and cut to -2.
std::optional<long long> read_count(std::string_view text) {
  while (!text.empty() && is_ascii_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_blank(text.back())) text.remove_suffix(1);
  bool negative = false;
  std::string_view body = text;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  // The accepted shapes: digits, an optional point with digits around it, an optional exponent.
  std::size_t i = 0;
  std::size_t mantissa_digits = 0;
  while (i < body.size() && is_digit(body[i])) ++i, ++mantissa_digits;
  const std::size_t integer_end = i;
  bool is_whole = true;
  if (i < body.size() && body[i] == '.') {
    is_whole = false;
    ++i;
    while (i < body.size() && is_digit(body[i])) ++i, ++mantissa_digits;
  }
  // One digit on either side of the point is enough: .5 and 5. pass, a lone point does not.
  if (mantissa_digits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    is_whole = false;
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    const std::size_t exponent_start = i;
    while (i < body.size() && is_digit(body[i])) ++i;
    if (i == exponent_start) return std::nullopt;
  }
  if (i != body.size()) return std::nullopt;

  if (is_whole) {
    unsigned long long magnitude = 0;
    const auto [end, ec] = std::from_chars(body.data(), body.data() + integer_end, magnitude);
    (void)end;
    // The negative range reaches one further: 9223372036854775808 fits with a minus sign and is
    // clamped to 9223372036854775807 without one.
    const unsigned long long limit = negative
                                         ? static_cast<unsigned long long>(std::numeric_limits<long long>::max()) + 1
                                         : static_cast<unsigned long long>(std::numeric_limits<long long>::max());
    if (ec == std::errc::result_out_of_range || magnitude > limit) {
      return negative ? std::numeric_limits<long long>::min() : std::numeric_limits<long long>::max();
    }
    // The lowest value is returned directly, because its magnitude does not fit a long long and
    // could not be negated there.
    if (negative)
      return magnitude == limit ? std::numeric_limits<long long>::min() : -static_cast<long long>(magnitude);
    return static_cast<long long>(magnitude);
  }
  double value = 0;
  const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  (void)end;
  if (ec == std::errc::result_out_of_range) {
    // Too small gives 0; too large is clamped.
    if (std::fabs(value) < 1) value = 0;
    else value = std::numeric_limits<double>::max();
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  return clamp_whole(negative ? -value : value);
}

// The mutex is held from the stop test until the wait releases it, so answer cannot slip in
// between and have its reply wiped by the reset.
bool RunChannel::ask(long long total) {
  std::unique_lock lock(mutex_);
  // A stop asked before this point is answered here; one asked later comes with an answer.
  if (stop) return false;
  // A reply left over from an earlier question or stop would end the wait at once.
  answer_.reset();
  queue.put(Question{total});
  answered_.wait(lock, [this] { return answer_.has_value(); });
  return *answer_;
}

void RunChannel::answer(bool yes) {
  {
    const std::lock_guard lock(mutex_);
    answer_ = yes;
  }
  answered_.notify_all();
}

void do_work(const std::shared_ptr<RunChannel>& channel, const std::vector<std::string>& files,
             const SplitSettings& settings) {
  RunQueue& queue = channel->queue;
  BatchReport report;
  report.line = [&queue](const std::string& line) { queue.put(LogLine{line}); };
  report.files_done = [&queue](std::size_t done) { queue.put(Progress{done}); };
  report.file_share = [&queue](double share) { queue.put(FileShare{share}); };
  report.confirm_total = [&channel](long long total) {
    // A total of 300 goes on without a question; 301 asks.
    return total <= MAX_OUTPUT_WARN || channel->ask(total);
  };
  run_batch(files, settings, report, &channel->stop);
  // The run is over before the window hears so: a start right after the unlock finds none running.
  channel->running = false;
  queue.put(Unlock{});
}

long long estimated_total(long long outputs, std::size_t files, const SplitSettings& settings) {
  // Unmerged, 3 files at 120 outputs each count as 360; a merged count already covers all the
  // files.
  return settings.merge ? outputs : outputs * static_cast<long long>(files);
}

BackgroundEstimate::BackgroundEstimate(std::vector<std::string> files, SplitSettings settings)
    : answer_(std::make_shared<Answer>()),
      thread_([answer = answer_, files = std::move(files), settings = std::move(settings)] {
        EstimateOutcome outcome;
        SplitHooks hooks;
        hooks.stop = &answer->stop;
        hooks.progress = [&answer](double share) { answer->share.store(share, std::memory_order_relaxed); };
        // An exception that left the thread's function would end the program, so each kind becomes
        // part of the outcome.
        try {
          const HooksScope scope(hooks);
          const OnePassScope reading_is_all;
          outcome.outputs = settings.merge ? estimate_merged_outputs(files, settings)
                                           : estimate_outputs_for_file(files.front(), settings);
        } catch (const SplitStopped&) {
          outcome.stopped = true;
        } catch (const std::exception& e) {
          outcome.error = e.what();
        } catch (...) {
          outcome.error = log_texts::UNKNOWN_ERROR;
        }
        // Outcome and given change under one lock, so a destructor that sees given can join
        // without waiting for any reading.
        const std::lock_guard lock(answer->mutex);
        answer->outcome = std::move(outcome);
        answer->given = true;
      }) {}

// A std::thread must be joined or detached before it is destroyed. No stop is requested here; call
// stop() first if the reading should be cut short.
BackgroundEstimate::~BackgroundEstimate() {
  if (!thread_.joinable()) return;
  bool given = false;
  {
    const std::lock_guard lock(answer_->mutex);
    given = answer_->given;
  }
  // A thread that has answered only has its return left; one still reading is left to end alone.
  if (given) thread_.join();
  else thread_.detach();
}

std::optional<EstimateOutcome> BackgroundEstimate::try_take() {
  const std::lock_guard lock(answer_->mutex);
  std::optional<EstimateOutcome> outcome = std::move(answer_->outcome);
  // A moved-from optional still counts as filled; without the reset the next poll would return a
  // hollow outcome.
  answer_->outcome.reset();
  return outcome;
}

}  // namespace tessaline
