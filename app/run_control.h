#pragma once

// The parts of a run that need no window: reading the count boxes, and the worker's body.

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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
};

// The worker's body: splits every file in order and reports each step on the channel's queue,
// ending with the summary line and the unlock item; honours the channel's stop request.
// Touches nothing but its arguments.
void do_work(const std::shared_ptr<RunChannel>& channel, const std::vector<std::string>& files,
             const SplitSettings& settings);

}  // namespace tessaline
