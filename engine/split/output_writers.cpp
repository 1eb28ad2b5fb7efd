/*
 * Hands outputs to at most two writer threads and gives them back in the order they came. Each
 * output enters both order_, which the giving thread alone touches, and queue_, which is emptied
 * under mutex_. Whoever takes it from the queue stages it, stores any exception in it and marks it
 * done; the giving thread then collects it from order_.
 */
#include "engine/split/output_writers.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

namespace tessaline {

OutputWriters::~OutputWriters() {
  {
    const std::lock_guard lock(mutex_);
    closing_ = true;
  }
  work_.notify_all();
  for (auto& t : threads_) t.join();
}

void OutputWriters::check_giver() const {
  // Another thread here would race with the giving one over the order: a fault of the program.
  if (std::this_thread::get_id() != giver_) std::abort();
}

void OutputWriters::start(std::shared_ptr<PendingOutput> output) {
  check_giver();
  std::unique_lock lock(mutex_);
  queue_.push_back(output);
  ++unfinished_;
  order_.push_back(std::move(output));
  // The first output starts one thread; a second output starts another only if the first is still
  // unfinished.
  if (threads_.size() < std::min(unfinished_, kThreads)) {
    try {
      threads_.emplace_back([this] { run(); });
    } catch (const std::system_error&) {
      // Without a thread of its own the output is written here; with one, it waits its turn.
      if (threads_.empty()) {
        // write_next locks mutex_ itself, so it must not be held here.
        lock.unlock();
        write_next();
        return;
      }
    }
  }
  lock.unlock();
  work_.notify_one();
}

bool OutputWriters::wait_for_room() {
  check_giver();
  std::unique_lock lock(mutex_);
  const auto room = [&] { return unfinished_ < kThreads && order_.size() < kWindow; };
  // Without room, order_ is not empty, since an unfinished output stays in it, so front() is
  // valid.
  finished_.wait(lock, [&] { return room() || order_.front()->done; });
  return room();
}

bool OutputWriters::empty() const {
  check_giver();
  return order_.empty();
}

std::shared_ptr<PendingOutput> OutputWriters::take_finished() {
  check_giver();
  if (order_.empty()) return nullptr;
  {
    const std::lock_guard lock(mutex_);
    if (!order_.front()->done) return nullptr;
  }
  std::shared_ptr<PendingOutput> output = std::move(order_.front());
  order_.pop_front();
  return output;
}

void OutputWriters::wait_for_first() {
  check_giver();
  std::unique_lock lock(mutex_);
  finished_.wait(lock, [&] { return order_.front()->done; });
}

std::vector<std::shared_ptr<PendingOutput>> OutputWriters::take_all() {
  check_giver();
  std::vector<std::shared_ptr<PendingOutput>> taken(order_.begin(), order_.end());
  order_.clear();
  std::unique_lock lock(mutex_);
  finished_.wait(lock, [&] { return unfinished_ == 0; });
  return taken;
}

void OutputWriters::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_.wait(lock, [&] { return closing_ || !queue_.empty(); });
    // Closing alone does not end a thread: outputs still queued are written first.
    if (queue_.empty()) return;
    lock.unlock();
    write_next();
    lock.lock();
  }
}

void OutputWriters::write_next() {
  std::shared_ptr<PendingOutput> output;
  {
    const std::lock_guard lock(mutex_);
    // The other thread may have emptied the queue since run let go of the lock.
    if (queue_.empty()) return;
    output = std::move(queue_.front());
    queue_.pop_front();
  }
  try {
    output->staged.emplace(output->stage(output->path));
  } catch (...) {
    // An exception leaving a thread would end the program.
    output->failure = std::current_exception();
  }
  {
    const std::lock_guard lock(mutex_);
    // Set last and under the mutex, so whoever sees done also sees staged or failure.
    output->done = true;
    --unfinished_;
  }
  finished_.notify_all();
}

}  // namespace tessaline
