#pragma once

// What a caller can watch and steer while one file is split. Every member may be left empty.

#include <atomic>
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

}  // namespace tessaline
