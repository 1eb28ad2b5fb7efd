#pragma once

// What a caller can watch and steer while one file is split. Every member may be left empty.

#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>

namespace tessaline {

class BatchNames;

struct SplitHooks {
  // Set from another thread to ask the split to stop at its next check.
  const std::atomic<bool>* stop = nullptr;
  // The share of the current file done so far, from 0 to 1.
  std::function<void(double)> progress;
  // Output names already written by earlier inputs of the same batch.
  BatchNames* batch = nullptr;
  // Asked once with the number of outputs the split will write, as soon as it is known and before
  // any output is placed; false ends the split with SplitDeclined, nothing placed.
  std::function<bool(long long)> confirm_outputs;
  // Told by a merged split that fails how many complete outputs it removed without placing them.
  std::function<void(std::size_t)> unplaced;
};

// Thrown out of a split whose stop flag is set; the outputs begun before it are finished and stay.
// Not a SplitError: a stop is no failure of the file.
class SplitStopped : public std::exception {
 public:
  const char* what() const noexcept override { return "stopped"; }
};

// Thrown out of a split whose caller declined its number of outputs: nothing of it was placed.
class SplitDeclined : public SplitStopped {
 public:
  const char* what() const noexcept override { return "declined"; }
};

// Makes hooks the ones that splits on this thread answer to, for as long as it lives.
class HooksScope {
 public:
  explicit HooksScope(const SplitHooks& hooks);
  HooksScope(const HooksScope&) = delete;
  HooksScope& operator=(const HooksScope&) = delete;
  ~HooksScope();

 private:
  friend void check_stop();
  friend void report_progress(double share);
  friend void watch_reading(long long done, long long total);
  friend void watch_writing(std::size_t done, std::size_t total);
  friend class ReadingShare;
  friend class ReadingSpan;
  const SplitHooks& hooks_;
  double reported_ = 0;
  double reading_share_ = 0.5;
  // The span of the reading that the input being read takes (all of it, unless a ReadingSpan says).
  double span_from_ = 0;
  double span_to_ = 1;
  HooksScope* previous_;
};

// While it lives, reading counts for `share` of the progress of the split on this thread and the
// outputs for the rest, as the work of the split is shared between them.
class ReadingShare {
 public:
  explicit ReadingShare(double share);
  ReadingShare(const ReadingShare&) = delete;
  ReadingShare& operator=(const ReadingShare&) = delete;
  ~ReadingShare();

 private:
  double previous_ = 0.5;
};

// While it lives, the reading of one input on this thread counts for [from, to] of the reading
// (several inputs read in turn as one).
class ReadingSpan {
 public:
  ReadingSpan(double from, double to);
  ReadingSpan(const ReadingSpan&) = delete;
  ReadingSpan& operator=(const ReadingSpan&) = delete;
  ~ReadingSpan();

 private:
  double previous_from_ = 0;
  double previous_to_ = 1;
};

// Reading counts for the whole of the progress, and outputs for none: for a split that writes its
// outputs as it reads them.
class OnePassScope : public ReadingShare {
 public:
  OnePassScope() : ReadingShare(1.0) {}
};

// Loop heads of the readers and the output loops call these. Each throws SplitStopped once a stop
// is asked. Reading counts for the first part of a file's progress (half, unless a ReadingShare
// says otherwise), outputs for the rest, so a split that reads and writes at once (or reads twice)
// still moves forward only.
void check_stop();
void watch_reading(long long done, long long total);
void watch_writing(std::size_t done, std::size_t total);

}  // namespace tessaline
