#include "engine/split/split_by_rows.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "engine/base/naming.h"
#include "engine/base/paths.h"
#include "engine/base/log_texts.h"
#include "engine/split/csv_source.h"
#include "engine/split/input_split.h"
#include "engine/split/parts.h"
#include "engine/split/workbook_source.h"
#include "engine/base/split_error.h"
#include "engine/split/split_hooks.h"

namespace tessaline {

namespace {

// The number of body rows, counted on another thread while the parts are read when the source
// counts apart, else here and now.
class BodyCount {
 public:
  BodyCount(RowSource& source, std::size_t h) {
    if (source.counts_apart()) {
      try {
        thread_ = std::thread([this, &source, h] { count(source, h); });
        return;
      } catch (const std::system_error&) {
        // Counted here instead.
      }
    }
    rows_ = source.count_body(h);
    done_ = true;
  }
  BodyCount(const BodyCount&) = delete;
  BodyCount& operator=(const BodyCount&) = delete;
  ~BodyCount() {
    cancel_ = true;
    if (thread_.joinable()) thread_.join();
  }

  // The number of parts of n rows once the count is known; throws the failure of counting.
  std::optional<std::size_t> ready(std::size_t n) {
    const std::lock_guard lock(mutex_);
    if (failure_) std::rethrow_exception(failure_);
    if (!done_) return std::nullopt;
    return part_count(rows_, n);
  }
  std::size_t wait(std::size_t n) {
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [&] { return done_; });
    if (failure_) std::rethrow_exception(failure_);
    return part_count(rows_, n);
  }

 private:
  void count(RowSource& source, std::size_t h) {
    std::size_t rows = 0;
    std::exception_ptr failure;
    try {
      const SplitHooks hooks{&cancel_, {}, nullptr, {}};
      const HooksScope scope(hooks);
      rows = source.count_body(h);
    } catch (const SplitStopped&) {
      // Nobody waits for it any more.
    } catch (...) {
      failure = std::current_exception();
    }
    {
      const std::lock_guard lock(mutex_);
      rows_ = rows;
      failure_ = failure;
      done_ = true;
    }
    finished_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable finished_;
  std::size_t rows_ = 0;
  bool done_ = false;
  std::exception_ptr failure_;
  std::atomic<bool> cancel_{false};
  std::thread thread_;
};

constexpr std::size_t kMostWaiting = 256;

}  // namespace

std::vector<std::string> split_into_parts(RowSource& source, InputSplit split, long long rows_per_file,
                                          long long header_rows) {
  check_row_settings(rows_per_file, header_rows);
  const auto n = static_cast<std::size_t>(rows_per_file);
  const auto h = static_cast<std::size_t>(header_rows);
  RowSequence header;
  const std::vector<ColumnName> names = source.header_block(h, header);
  // The total in every name is fixed by the count, which may come in while the parts are being
  // read: until then they wait, complete, under temporary names. A file that grows or shrinks
  // meanwhile is refused.
  BodyCount count(source, h);
  std::optional<std::size_t> total;  // parts
  std::deque<StagedFile> waiting;
  std::size_t k = 0;  // parts read
  std::size_t placed = 0;
  const auto changed = [&] { return SplitError(split.changed_message()); };
  const auto place_waiting = [&] {
    for (; !waiting.empty(); waiting.pop_front()) {
      if (++placed > *total) throw changed();
      watch_writing(placed - 1, *total);
      split.place_output(build_part_name(split.stem(), static_cast<long long>(placed),
                                         static_cast<long long>(*total), split.family().ext),
                         std::move(waiting.front()));
    }
  };
  std::optional<OnePassScope> one_pass;
  if (source.counts_apart()) one_pass.emplace();
  try {
    // Chunks stay as long as their parts need them: two other threads write the parts.
    split.write_all(/*rows_stay=*/true, [&] {
      source.read_chunks(h, n, [&](const RowSequence& chunk) {
        ++k;
        // Parts wait for the count only so many at a time, as each waiting file is registered
        // for removal and kept track of.
        if (!total) total = waiting.size() < kMostWaiting ? count.ready(n) : count.wait(n);
        if (!total) {
          check_stop();
          RowSequence part = header;
          part.append(chunk);
          try {
            waiting.push_back(split.family().stage(names, part, join_path(split.folder(), "part")));
            return;
          } catch (const SplitError&) {
            // Written again below under its name, where it fails as it would have.
            total = count.wait(n);
          }
        }
        place_waiting();
        if (k > *total) throw changed();
        watch_writing(k - 1, *total);
        write_part(split, names, header, chunk, k, *total);
        placed = k;
      });
      if (!total) total = count.wait(n);
      place_waiting();
    });
  } catch (const SplitError&) {
    // A failure of counting comes first, as it would when the count ran before the parts; else
    // the parts before the failure are placed before it.
    if (!total) {
      try {
        total = count.wait(n);
      } catch (const SplitError&) {
        // As if the count had run first: no part, and no output folder made for them.
        waiting.clear();
        split.remove_unused_folder();
        throw;
      }
      place_waiting();
    }
    throw;
  }
  if (*total == 0) {
    split.write_output(names, header, build_part_name(split.stem(), 1, 1, split.family().ext), " (仅表头)");
    return split.finish();
  }
  if (k != *total) throw changed();
  return split.finish();
}

std::vector<std::string> split_csv_rows(const std::string& path, long long rows_per_file, long long header_rows,
                                        const LogSink& log) {
  CsvSource source(path);
  return split_into_parts(source, InputSplit(path, csv_output(), log_texts::tag(Family::DelimitedText, SplitMode::Rows), log), rows_per_file, header_rows);
}

std::vector<std::string> split_excel_rows(const std::string& path, long long rows_per_file, long long header_rows,
                                          const SheetSelector& sheet, const LogSink& log) {
  WorkbookSource source(path, sheet);
  return split_into_parts(source, InputSplit(path, excel_output(sheet), log_texts::tag(Family::Workbook, SplitMode::Rows), log), rows_per_file, header_rows);
}

}  // namespace tessaline
