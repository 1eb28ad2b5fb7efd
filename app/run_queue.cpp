/*
 * Passes messages from the worker to the window thread in order, each call holding the mutex only
 * for one push or pop.
 */
#include "app/run_queue.h"

#include <utility>

namespace tessaline {

void RunQueue::put(WorkerMessage message) {
  std::lock_guard<std::mutex> lock(mutex_);
  items_.push_back(std::move(message));
}

std::optional<WorkerMessage> RunQueue::try_take() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (items_.empty()) return std::nullopt;
  WorkerMessage message = std::move(items_.front());
  items_.pop_front();
  return message;
}

}  // namespace tessaline
