#include "engine/split/split_core.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include "engine/delimited/csv_reader.h"
#include "engine/delimited/csv_writer.h"
#include "engine/base/files.h"
#include "engine/base/messages.h"
#include "engine/base/naming.h"
#include "engine/split/spill.h"
#include "engine/base/split_error.h"
#include "engine/workbook/workbook.h"
#include "engine/workbook/xlsx/xlsx_writer.h"

namespace tessaline {

OutputFamily csv_output() {
  return {"csv", [](const std::vector<ColumnName>& names, const RowSequence& rows, const std::string& path) {
            return csv_stage(names, rows, path);
          },
          0.95};
}

OutputFamily excel_output(const SheetSelector& sheet) {
  return {"xlsx", [sheet](const std::vector<ColumnName>& names, const RowSequence& rows, const std::string& path) {
            return excel_stage(names, rows, path, sheet);
          },
          0.2};
}

// An output handed to the writer threads, and what became of it.
struct InputSplit::Pending {
  Stage stage;
  std::string file_name;  // as asked for, before the batch's claim
  std::string name;       // as written
  std::string path;
  std::string note;
  bool done = false;  // guarded by the writers' mutex; the rest is the writer's until then
  std::optional<StagedFile> staged;
  std::exception_ptr failure;
};

// Two threads that write outputs, started as they are needed, and the outputs given to them in
// their order, not settled yet.
class InputSplit::Writers {
 public:
  // At most this many outputs wait to be settled: enough that a long output does not leave the
  // other thread idle, few enough to bound the finished files waiting beside their names.
  static constexpr std::size_t kWindow = 16;
  static constexpr std::size_t kThreads = 2;

  Writers() = default;
  Writers(const Writers&) = delete;
  Writers& operator=(const Writers&) = delete;
  // Lets the threads finish what they were given, then joins them.
  ~Writers() {
    {
      const std::lock_guard lock(mutex_);
      closing_ = true;
    }
    work_.notify_all();
    for (auto& t : threads_) t.join();
  }

  // Gives one output to the threads, to be written as soon as one is free.
  void start(std::shared_ptr<Pending> output) {
    std::unique_lock lock(mutex_);
    queue_.push_back(output);
    ++unfinished_;
    order.push_back(std::move(output));
    if (threads_.size() < std::min(unfinished_, kThreads)) {
      try {
        threads_.emplace_back([this] { run(); });
      } catch (const std::system_error&) {
        // Without a thread of its own the output is written here; with one, it waits its turn.
        if (threads_.empty()) {
          lock.unlock();
          write_next();
          return;
        }
      }
    }
    lock.unlock();
    work_.notify_one();
  }
  // Waits until another output may be given (true) or the first one in order is finished (false).
  bool wait_for_room() {
    std::unique_lock lock(mutex_);
    const auto room = [&] { return unfinished_ < kThreads && order.size() < kWindow; };
    finished_.wait(lock, [&] { return room() || order.front()->done; });
    return room();
  }
  bool finished(const Pending& output) {
    const std::lock_guard lock(mutex_);
    return output.done;
  }
  void wait_until_finished(const Pending& output) {
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [&] { return output.done; });
  }

  std::deque<std::shared_ptr<Pending>> order;  // only the giving thread changes it

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      work_.wait(lock, [&] { return closing_ || !queue_.empty(); });
      if (queue_.empty()) return;
      lock.unlock();
      write_next();
      lock.lock();
    }
  }
  // Writes the first output of the queue.
  void write_next() {
    std::shared_ptr<Pending> output;
    {
      const std::lock_guard lock(mutex_);
      if (queue_.empty()) return;
      output = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      output->staged.emplace(output->stage(output->path));
    } catch (...) {
      output->failure = std::current_exception();
    }
    {
      const std::lock_guard lock(mutex_);
      output->done = true;
      --unfinished_;
    }
    finished_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable finished_;
  std::deque<std::shared_ptr<Pending>> queue_;
  std::size_t unfinished_ = 0;
  bool closing_ = false;
  std::vector<std::thread> threads_;
};

InputSplit::InputSplit(const std::string& path, OutputFamily family, std::string_view tag, LogSink log,
                       const SplitHooks& hooks)
    : path_(path),
      name_(file_name_of(path)),
      stem_(stem_of(path)),
      family_(std::move(family)),
      tag_(tag),
      log_(std::move(log)),
      hooks_(hooks),
      input_stamp_(stamp_of(path)) {}

InputSplit::~InputSplit() {
  // A failure keeps the folder, as it keeps the outputs before it.
  if (!finished_ && hooks_.stop != nullptr && hooks_.stop->load(std::memory_order_relaxed)) remove_unused_folder();
}

const std::string& InputSplit::folder() {
  if (!folder_) {
    // As ensure_outdir, with the folder known to the registry.
    folder_.emplace(outdir_of(path_), /*create=*/true);
    remove_stale_temp_files(folder_->path());
  }
  return folder_->path();
}

void InputSplit::remove_unused_folder() noexcept {
  if (!folder_ || !folder_->created()) return;
  std::error_code ec;
  std::filesystem::remove(fs_path(folder_->path()), ec);  // only when empty
}

void InputSplit::write_output(const std::vector<ColumnName>& names, const RowSequence& rows,
                              const std::string& file_name, std::string_view note) {
  write_output(
      file_name, [stage = family_.stage, names, rows](const std::string& path) { return stage(names, rows, path); },
      note);
}

void InputSplit::write_output(const std::string& file_name, Stage stage, std::string_view note) {
  if (writers_ != nullptr) {
    // An earlier output's failure is dealt with before this one claims its name.
    settle_finished();
    while (writers_ != nullptr && !writers_->wait_for_room()) settle_finished();
  }
  if (writers_ == nullptr) return write_now(file_name, stage, note);
  auto output = std::make_shared<Pending>();
  output->stage = std::move(stage);
  output->file_name = file_name;
  output->note = note;
  output->name = hooks_.batch ? hooks_.batch->claim(folder(), file_name) : file_name;
  output->path = join_path(folder(), output->name);
  writers_->start(std::move(output));
}

void InputSplit::write_all(bool rows_stay, const std::function<void()>& body) {
  if (!rows_stay) return body();
  Writers writers;
  writers_ = &writers;
  const struct Reset {
    Writers*& writers;
    ~Reset() { writers = nullptr; }
  } reset{writers_};
  try {
    body();
  } catch (...) {
    // The outputs given before the failure came before it: they are written and logged first, and
    // a failure among them is the one that counts.
    settle_all();
    throw;
  }
  settle_all();
}

void InputSplit::place_output(const std::string& file_name, StagedFile staged) {
  settle_all();
  write_now(
      file_name,
      [&staged](const std::string& path) {
        staged.retarget(path);
        return std::move(staged);
      },
      {});
}

void InputSplit::write_now(const std::string& file_name, const Stage& stage, std::string_view note) {
  const std::string name = hooks_.batch ? hooks_.batch->claim(folder(), file_name) : file_name;
  const std::string path = join_path(folder(), name);
  StagedFile staged = stage(path);
  if (!input_unchanged()) fail_input_changed();
  staged.place();
  record(path, name, note);
}

std::vector<std::string> InputSplit::finish() {
  if (!input_unchanged()) fail_input_changed();
  finished_ = true;
  return std::move(written_);
}

bool InputSplit::input_unchanged() const { return !input_stamp_ || stamp_of(path_) == input_stamp_; }

void InputSplit::fail_input_changed() { throw SplitError(messages::file_changed_during_split(name_)); }

void InputSplit::record(const std::string& path, std::string_view name, std::string_view note) {
  written_.push_back(path);
  if (log_) log_(tag_ + " " + name_ + " -> " + std::string(name) + std::string(note));
}

void InputSplit::settle_finished() {
  while (writers_ != nullptr && !writers_->order.empty() && writers_->finished(*writers_->order.front())) {
    const std::shared_ptr<Pending> output = std::move(writers_->order.front());
    writers_->order.pop_front();
    if (!input_unchanged()) {
      drop_pending();
      fail_input_changed();
    }
    bool placed = false;
    if (!output->failure) {
      try {
        output->staged->place();
        placed = true;
      } catch (...) {
        // Writing it again alone gives its failure, if it is its own.
      }
    }
    if (!placed) return write_again_alone(*output);
    record(output->path, output->name, output->note);
  }
}

void InputSplit::settle_all() {
  while (writers_ != nullptr && !writers_->order.empty()) {
    writers_->wait_until_finished(*writers_->order.front());
    settle_finished();
  }
}

std::vector<std::shared_ptr<InputSplit::Pending>> InputSplit::drop_pending() {
  Writers& writers = *writers_;
  writers_ = nullptr;
  std::vector<std::shared_ptr<Pending>> dropped(writers.order.begin(), writers.order.end());
  writers.order.clear();
  // Every name goes back in the reverse order of the claims, so that claiming them again gives
  // the same names.
  for (auto it = dropped.rbegin(); it != dropped.rend(); ++it) {
    writers.wait_until_finished(**it);
    (*it)->staged.reset();
    if (hooks_.batch) hooks_.batch->release(folder(), (*it)->file_name, (*it)->name);
  }
  return dropped;
}

void InputSplit::write_again_alone(Pending& failed) {
  const std::vector<std::shared_ptr<Pending>> later = drop_pending();
  if (hooks_.batch) hooks_.batch->release(folder(), failed.file_name, failed.name);
  write_now(failed.file_name, failed.stage, failed.note);
  for (const auto& output : later) {
    check_stop();
    write_now(output->file_name, output->stage, output->note);
  }
}

namespace {

// The cell of one column in a row's stored cells.
Cell stored_cell(std::string_view cells, std::size_t column) {
  std::size_t begin = 0;
  for (std::size_t c = 0; c < column && begin < cells.size(); ++c) begin = cells.find(RowView::kCellEnd, begin) + 1;
  if (begin >= cells.size()) return {};
  return RowView::text_of(cells.data() + begin, cells.data() + cells.find(RowView::kCellEnd, begin));
}

// The bytes of rows a split may hold in memory, for a budget in MB (from 1 to MAX_MEMORY_MB).
std::size_t memory_budget(long long memory_mb) {
  return static_cast<std::size_t>(std::clamp(memory_mb, 1LL, MAX_MEMORY_MB)) << 20;
}

// Passes on the rows of a streamed body after the first h, with the names known already, if any.
class RowsAfter : public RowSink {
 public:
  RowsAfter(std::size_t h, RowSink& sink, const std::vector<ColumnName>* known) : h_(h), sink_(sink), known_(known) {}
  void names(const std::vector<ColumnName>& names) override {
    given_ = known_ ? *known_ : names;
    sink_.names(*given_);
  }
  void row(std::string_view cells) override {
    if (skipped_ < h_) ++skipped_;
    else sink_.row(cells);
  }
  void restart() override {
    skipped_ = 0;
    given_.reset();
    sink_.restart();
  }
  // The names the sink was given, if any.
  const std::optional<std::vector<ColumnName>>& given() const { return given_; }

 private:
  std::size_t h_;
  RowSink& sink_;
  const std::vector<ColumnName>* known_;
  std::size_t skipped_ = 0;
  std::optional<std::vector<ColumnName>> given_;
};

// Keeps the rows of a sheet in a table while they fit a budget; past it, only the first h of them
// and their number.
class Survey : public RowSink {
 public:
  Survey(std::size_t h, std::size_t budget) : h_(h), budget_(budget) {}
  void names(const std::vector<ColumnName>&) override {}
  void row(std::string_view cells) override {
    ++count;
    if (count <= h_) add(head, cells);
    if (!kept) return;
    add(*kept, cells);
    if (kept->stored_bytes() > budget_) kept.reset();
  }
  void restart() override {
    count = 0;
    head = Table();
    kept.emplace();
  }

  std::size_t count = 0;
  Table head;
  std::optional<Table> kept{std::in_place};

 private:
  static void add(Table& table, std::string_view cells) {
    table.add_stored_cells(cells);
    table.end_row();
  }
  std::size_t h_;
  std::size_t budget_;
};

// Cuts the body after h rows into tables of n rows, each holding its own copy of the long shared
// texts its cells repeat. After a restart, the rows handed on already are passed over.
class Chunks : public RowSink {
 public:
  Chunks(std::size_t h, std::size_t n, std::vector<ColumnName> names,
         const std::function<void(const RowSequence&)>& on_chunk)
      : skip_(h), h_(h), n_(n), names_(std::move(names)), on_chunk_(on_chunk) {}
  void names(const std::vector<ColumnName>&) override {}
  void row(std::string_view cells) override {
    if (seen_++ < skip_) return;
    if (!chunk_) chunk_ = std::make_shared<Table>(names_);
    for (std::size_t begin = 0; begin < cells.size();) {
      const std::size_t end = cells.find(RowView::kCellEnd, begin);
      const Cell cell = RowView::text_of(cells.data() + begin, cells.data() + end);
      if (!cell) chunk_->add_missing();
      else if (cells[begin] == RowView::kPooled)
        chunk_->add_shared_cell(reinterpret_cast<std::uintptr_t>(cell->data()), *cell);
      else chunk_->add_cell(*cell);
      begin = end + 1;
    }
    chunk_->end_row();
    if (chunk_->row_count() == n_) hand_on();
  }
  void restart() override {
    seen_ = 0;
    skip_ = h_ + handed_;
    chunk_.reset();
  }
  // Hands on the last rows.
  void finish() {
    if (chunk_) hand_on();
  }

 private:
  void hand_on() {
    RowSequence rows;
    rows.append(std::shared_ptr<const Table>(std::move(chunk_)));
    handed_ += rows.size();
    on_chunk_(rows);
  }
  std::size_t seen_ = 0;
  std::size_t skip_;
  std::size_t h_;
  std::size_t n_;
  std::size_t handed_ = 0;
  std::vector<ColumnName> names_;
  const std::function<void(const RowSequence&)>& on_chunk_;
  std::shared_ptr<Table> chunk_;
};

}  // namespace

std::string CsvSource::where() const { return "文件 " + file_name_of(path_) + " "; }

const std::string& CsvSource::encoding() {
  if (!encoding_) encoding_ = pick_csv_encoding(path_);
  return *encoding_;
}

const std::vector<ColumnName>& CsvSource::header_block(std::size_t h, RowSequence& rows) {
  if (!header_) header_ = csv_read(path_, encoding(), FirstRowsForm{h});
  rows.append(*header_);
  return header_->column_names();
}

std::size_t CsvSource::count_body(std::size_t h) { return count_csv_rows(path_, encoding(), h); }

void CsvSource::read_body(std::size_t h, RowSink& sink) { csv_read(path_, encoding(), BodyForm{h}, sink); }

void CsvSource::read_chunks(std::size_t h, std::size_t n, const std::function<void(const RowSequence&)>& on_chunk) {
  csv_read(path_, encoding(), ChunkedForm{h, n}, [&](Table& chunk) {
    RowSequence rows;
    rows.append(std::make_shared<const Table>(std::move(chunk)));
    on_chunk(rows);
  });
}

std::unique_ptr<GroupStore> CsvSource::group_store(std::size_t, const std::vector<ColumnName>& names,
                                                   const PartLayout& layout) {
  return spilling_store(outdir_of(path_), names, layout, memory_budget(memory_mb_), SpillForm::CsvLines);
}

std::string WorkbookSource::where() const {
  return "文件 " + file_name_of(path_) + "（工作表 " + sheet_.to_string() + "）";
}

const std::vector<ColumnName>& WorkbookSource::header_block(std::size_t h, RowSequence& rows) {
  survey(h);
  if (table_) {
    rows.append(*table_, 0, std::min(h, table_->row_count()));
    return table_->column_names();
  }
  rows.append(outline_->head);
  return outline_->head.column_names();
}

void WorkbookSource::first_rows(std::size_t h, RowSequence& rows) {
  if (table_ || outline_) {
    header_block(h, rows);
    return;
  }
  if (!head_) head_ = excel_read(path_, sheet_, h);
  rows.append(*head_);
}

std::size_t WorkbookSource::count_body(std::size_t h) {
  survey(h);
  const std::size_t rows = table_ ? table_->row_count() : outline_->rows;
  return rows - std::min(h, rows);
}

void WorkbookSource::read_body(std::size_t h, RowSink& sink) {
  if (table_) {
    sink.names(table_->column_names());
    for (std::size_t r = std::min(h, table_->row_count()); r < table_->row_count(); ++r)
      sink.row(table_->row(r).cells());
    return;
  }
  RowsAfter body(h, sink, names_ ? &*names_ : nullptr);
  texts_.push_back(excel_stream(path_, sheet_, body));
  names_ = texts_.back().column_names();
  if (body.given() != names_) sink.names(*names_);
}

void WorkbookSource::read_chunks(std::size_t h, std::size_t n,
                                 const std::function<void(const RowSequence&)>& on_chunk) {
  survey(h);
  if (table_) {
    for (std::size_t first = std::min(h, table_->row_count()); first < table_->row_count(); first += n) {
      RowSequence rows;
      rows.append(*table_, first, std::min(n, table_->row_count() - first));
      on_chunk(rows);
    }
    return;
  }
  // On this thread, where the split's hooks are, and chunks that hold their own texts: the rows
  // of a reading that restarts are given again, and the texts of that reading go with it.
  Chunks chunks(h, n, outline_->head.column_names(), on_chunk);
  excel_stream(path_, sheet_, chunks, /*one_thread=*/true);
  chunks.finish();
}

void WorkbookSource::survey(std::size_t h) {
  if (table_ || outline_) return;
  if (lower_extension_of(path_) == ".xls") {
    table_ = excel_read(path_, sheet_);
    return;
  }
  Survey rows(h, memory_budget(memory_mb_));
  texts_.push_back(excel_stream(path_, sheet_, rows));
  const auto& names = texts_.back().column_names();
  if (rows.kept) {
    rows.kept->set_column_names(names);
    table_ = std::move(rows.kept);
    return;
  }
  rows.head.set_column_names(names);
  outline_ = Outline{std::move(rows.head), rows.count};
}

std::unique_ptr<GroupStore> WorkbookSource::group_store(std::size_t, const std::vector<ColumnName>& names,
                                                        const PartLayout& layout) {
  return spilling_store(outdir_of(path_), names, layout, memory_budget(memory_mb_), SpillForm::StoredRows);
}

std::unique_ptr<RowSource> open_source(const std::string& path, const SheetSelector& sheet, long long memory_mb) {
  if (family_of(path) == Family::DelimitedText) return std::make_unique<CsvSource>(path, memory_mb);
  return std::make_unique<WorkbookSource>(path, sheet, memory_mb);
}

std::optional<std::size_t> _resolve_column(const std::vector<ColumnName>& names, std::string_view col_input) {
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i].is_text() && names[i].text == col_input) return i;
  const std::optional<long long> p = parse_whole_number(col_input);
  if (p && *p >= 0 && static_cast<unsigned long long>(*p) < names.size()) return static_cast<std::size_t>(*p);
  return std::nullopt;
}

std::size_t Partitioner::add(Cell key) {
  std::size_t g;
  if (!key) {
    if (missing_ == kNone) {
      missing_ = keys_.size();
      keys_.emplace_back();
      counts_.push_back(0);
    }
    g = missing_;
  } else if (auto it = index_.find(*key); it != index_.end()) {
    g = it->second;
  } else {
    g = keys_.size();
    keys_.emplace_back(*key);
    counts_.push_back(0);
    index_.emplace(keys_.back(), g);
  }
  ++counts_[g];
  return g;
}

std::vector<Partitioner::Group> Partitioner::ordered(const std::function<std::string(std::size_t)>& fixed_part) const {
  std::vector<std::size_t> order;
  order.reserve(keys_.size());
  for (std::size_t g = 0; g < keys_.size(); ++g)
    if (g != missing_) order.push_back(g);
  // Code-point order of the values is the byte order of their UTF-8.
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys_[a] < keys_[b]; });
  if (missing_ != kNone) order.push_back(missing_);
  LabelRegistry labels;
  std::vector<Group> groups;
  groups.reserve(order.size());
  for (const std::size_t g : order) {
    const std::size_t fixed = name_units(fixed_part(counts_[g]));
    groups.push_back({g,
                      labels.claim(g == missing_ ? clean_filename(std::nullopt) : clean_filename(keys_[g]),
                                   fixed < MAX_NAME_UNITS ? MAX_NAME_UNITS - fixed : 0),
                      counts_[g]});
  }
  return groups;
}

namespace {

// Files each body row under the text of its cell in the chosen column.
class GroupingSink : public RowSink {
 public:
  GroupingSink(RowSource& source, std::size_t h, const std::string& col_input, const PartLayout* layout,
               GroupedBody& body)
      : source_(source), h_(h), col_input_(col_input), layout_(layout), body_(body) {}
  void names(const std::vector<ColumnName>& names) override {
    body_.names = names;
    if (named_) {
      // Later rows added columns: the chosen one keeps its place, or is one of the new ones, and
      // the body must be read again to group it.
      if (column_ && body_.store) body_.store->settle_names(names);
      if (!column_ && _resolve_column(names, col_input_)) read_again_ = true;
      return;
    }
    named_ = true;
    column_ = _resolve_column(names, col_input_);
    if (column_ && layout_) body_.store = source_.group_store(h_, names, *layout_);
  }
  void restart() override {
    body_.store.reset();
    body_.groups = Partitioner();
    named_ = false;
    column_.reset();
  }
  void row(std::string_view cells) override {
    if (!column_) return;
    const std::size_t g = body_.groups.add(stored_cell(cells, *column_));
    if (body_.store) body_.store->add(g, cells);
  }
  bool resolved() const { return column_.has_value(); }
  bool read_again() const { return read_again_; }

 private:
  RowSource& source_;
  std::size_t h_;
  const std::string& col_input_;
  const PartLayout* layout_;
  GroupedBody& body_;
  std::optional<std::size_t> column_;
  bool named_ = false;
  bool read_again_ = false;
};

}  // namespace

GroupedBody group_body(RowSource& source, std::size_t h, const std::string& col_input, std::string_view where,
                       const PartLayout* layout) {
  for (;;) {
    GroupedBody body;
    GroupingSink sink(source, h, col_input, layout, body);
    source.read_body(h, sink);
    if (sink.read_again()) continue;  // the second read knows every name from the start
    if (!sink.resolved()) throw SplitError(messages::column_not_found(where, col_input));
    return body;
  }
}

void check_row_settings(long long rows_per_file, long long header_rows) {
  if (rows_per_file < 1) throw SplitError(messages::rows_per_file_too_small(rows_per_file));
  if (header_rows < 0) throw SplitError(messages::header_rows_negative(header_rows));
}

void write_part(InputSplit& split, const std::vector<ColumnName>& names, const RowSequence& header,
                const RowSequence& rows, std::size_t k, std::size_t total) {
  RowSequence part = header;
  part.append(rows);
  split.write_output(names, part,
                     build_part_name(split.stem(), static_cast<long long>(k), static_cast<long long>(total),
                                     split.family().ext));
}

}  // namespace tessaline
