#include "engine/split/split_hooks.h"

#include <algorithm>

namespace tessaline {

namespace {

thread_local HooksScope* current = nullptr;

// Progress moves in steps of at least half a percent, so a file of many small outputs does not
// flood the caller.
constexpr double kStep = 0.005;

}  // namespace

HooksScope::HooksScope(const SplitHooks& hooks) : hooks_(hooks), previous_(current) { current = this; }

HooksScope::~HooksScope() { current = previous_; }

void check_stop() {
  const HooksScope* scope = current;
  if (scope != nullptr && scope->hooks_.stop != nullptr && scope->hooks_.stop->load(std::memory_order_relaxed))
    throw SplitStopped();
}

// Gives the hooks a share that is at least a step above the last one, or the first full one.
void report_progress(double share) {
  HooksScope* scope = current;
  if (scope == nullptr || !scope->hooks_.progress) return;
  share = std::clamp(share, 0.0, 1.0);
  const bool first_full = share == 1.0 && scope->reported_ < 1.0;
  if (share < scope->reported_ + kStep && !first_full) return;
  scope->reported_ = share;
  scope->hooks_.progress(share);
}

ReadingShare::ReadingShare(double share) {
  if (current == nullptr) return;
  previous_ = current->reading_share_;
  current->reading_share_ = std::clamp(share, 0.0, 1.0);
}

ReadingShare::~ReadingShare() {
  if (current != nullptr) current->reading_share_ = previous_;
}

ReadingSpan::ReadingSpan(double from, double to) {
  if (current == nullptr) return;
  previous_from_ = current->span_from_;
  previous_to_ = current->span_to_;
  current->span_from_ = std::clamp(from, 0.0, 1.0);
  current->span_to_ = std::clamp(to, current->span_from_, 1.0);
}

ReadingSpan::~ReadingSpan() {
  if (current == nullptr) return;
  current->span_from_ = previous_from_;
  current->span_to_ = previous_to_;
}

void watch_reading(long long done, long long total) {
  check_stop();
  if (total > 0 && current != nullptr) {
    const double read = static_cast<double>(done) / static_cast<double>(total);
    report_progress(current->reading_share_ * (current->span_from_ + (current->span_to_ - current->span_from_) * read));
  }
}

void watch_writing(std::size_t done, std::size_t total) {
  check_stop();
  if (total > 0 && current != nullptr && current->reading_share_ < 1.0) {
    const double reading = current->reading_share_;
    report_progress(reading + (1.0 - reading) * static_cast<double>(done) / static_cast<double>(total));
  }
}

}  // namespace tessaline
