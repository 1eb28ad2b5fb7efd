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
};

// Thrown out of a split whose stop flag is set; the outputs begun before it are finished and stay.
// Not a SplitError: a stop is no failure of the file.
class SplitStopped : public std::exception {
 public:
  const char* what() const noexcept override { return "stopped"; }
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
  friend class OnePassScope;
  const SplitHooks& hooks_;
  double reported_ = 0;
  double reading_share_ = 0.5;
  HooksScope* previous_;
};

// While it lives, reading counts for the whole of the progress of the split on this thread, and
// outputs for none: for a split that writes its outputs as it reads them.
class OnePassScope {
 public:
  OnePassScope();
  OnePassScope(const OnePassScope&) = delete;
  OnePassScope& operator=(const OnePassScope&) = delete;
  ~OnePassScope();
};

// Loop heads of the readers and the output loops call these. Each throws SplitStopped once a stop
// is asked. Reading counts for the first half of a file's progress, outputs for the second half, so
// a split that reads and writes at once (or reads twice) still moves forward only.
void check_stop();
void watch_reading(long long done, long long total);
void watch_writing(std::size_t done, std::size_t total);

}  // namespace tessaline
