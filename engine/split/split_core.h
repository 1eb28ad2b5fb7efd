#pragma once

// The one pipeline every split runs through: a row source per input family, one grouping of rows
// by value, one way to name and write parts, and one object for each input's outputs.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/base/file_stamp.h"
#include "engine/base/files.h"
#include "engine/base/settings.h"
#include "engine/base/split_hooks.h"
#include "engine/base/table.h"

namespace tessaline {

// How one input family writes its outputs: stage writes one completely, but leaves it in its
// temporary place beside the path.
struct OutputFamily {
  std::string_view ext;  // output extension without its dot
  std::function<StagedFile(const std::vector<ColumnName>&, const RowSequence&, const std::string&)> stage;
  // The share of a value split's work that reading its input takes: delimited-text outputs cost
  // little beside the read, workbook outputs much.
  double reading_share = 0.5;
};
OutputFamily csv_output();
OutputFamily excel_output(const SheetSelector& sheet);

// One input's split: its names, its output folder, how its outputs are written and logged, and
// the paths written so far. An output is placed only while the input's size and modification time
// are still those it had when the split began: whatever was read of it before is what it was, so
// nothing read after a change ever stands under an output's name.
class InputSplit {
 public:
  InputSplit(const std::string& path, OutputFamily family, std::string_view tag, LogSink log,
             const SplitHooks& hooks = {});
  InputSplit(const InputSplit&) = delete;
  InputSplit& operator=(const InputSplit&) = delete;
  // A split stopped through its hooks before finish() removes the output folder when it
  // created it and left it empty.
  ~InputSplit();

  const std::string& path() const { return path_; }
  const std::string& name() const { return name_; }
  const std::string& stem() const { return stem_; }
  const OutputFamily& family() const { return family_; }
  const SplitHooks& hooks() const { return hooks_; }
  // The output folder, created (with missing parents) on the first call; the registry of temporary
  // files knows it from then on.
  const std::string& folder();
  // Removes the output folder again when the first call of folder() created it and it is empty.
  void remove_unused_folder() noexcept;
  // Writes an output completely to its temporary place beside a path.
  using Stage = std::function<StagedFile(const std::string& path)>;
  // Writes one output into the folder, then logs "{tag} {input name} -> {name}{note}" and records
  // its path; the name is file_name, or the one the batch of the hooks gives for it. Inside
  // write_all it may return before the output is written, and a stage may run twice.
  void write_output(const std::string& file_name, Stage stage, std::string_view note = {});
  // The same for an output of the names and rows, written by the family.
  void write_output(const std::vector<ColumnName>& names, const RowSequence& rows, const std::string& file_name,
                    std::string_view note = {});
  // Runs body, the loop that gives the outputs. When rows_stay (every row given to write_output
  // stays valid and unchanged until write_all returns), two other threads write up to two outputs
  // at once, while the lines are still logged in order on this thread, each once its file is
  // complete under its name. Failures come as they would one output at a time: when body fails,
  // the outputs given before are finished and logged first (a failure among them counts first);
  // an output that fails is written again alone (see write_again_alone).
  void write_all(bool rows_stay, const std::function<void()>& body);
  // Places an output written already, under file_name or the name the batch gives for it, and
  // logs it; every output given before is settled first.
  void place_output(const std::string& file_name, StagedFile staged);
  // Ends the split once its reading and writing are over: gives the paths written, or fails as
  // an output that finds the input changed does.
  std::vector<std::string> finish();

 private:
  class Writers;
  struct Pending;
  // Writes one output here and now, as write_output does outside write_all.
  void write_now(const std::string& file_name, const Stage& stage, std::string_view note);
  // True while the input's size and modification time are those it had when the split began.
  bool input_unchanged() const;
  // Throws SplitError "文件 {name} 在拆分过程中发生了变化，请重新拆分".
  [[noreturn]] void fail_input_changed();
  // Records a written output and logs its line.
  void record(const std::string& path, std::string_view name, std::string_view note);
  // Places and logs the finished outputs at the head of the order.
  void settle_finished();
  // Settles every output given so far.
  void settle_all();
  // An output written beside others may have failed only because of them (a disk that fills up):
  // the later outputs are discarded, and it and they are written again one at a time, as is the
  // rest of the split, so that a failure comes where and as it would without the other thread.
  void write_again_alone(Pending& failed);
  // Ends writing on the other threads: the outputs given to them and not settled yet are
  // discarded and their names given back to the batch; returns them, in order.
  std::vector<std::shared_ptr<Pending>> drop_pending();

  std::string path_;
  std::string name_;
  std::string stem_;
  OutputFamily family_;
  std::string tag_;
  LogSink log_;
  SplitHooks hooks_;
  std::optional<FileStamp> input_stamp_;  // as the split began; none for an input not there
  std::optional<TempFolder> folder_;
  bool finished_ = false;  // the written paths were taken
  std::vector<std::string> written_;
  Writers* writers_ = nullptr;  // during write_all with rows that stay
};

// What the outputs of grouped rows hold: the header block, then the rows of a group cut into parts.
struct PartLayout {
  const OutputFamily* family;
  RowSequence header;
  std::size_t rows_per_part = static_cast<std::size_t>(-1);  // the default: one part a group
};

// Where grouped body rows wait until their outputs are written.
class GroupStore {
 public:
  virtual ~GroupStore() = default;
  // Keeps one row, in the stored form of RowSink, for a group.
  virtual void add(std::size_t group, std::string_view cells) = 0;
  // The output of count rows of a group from its row first, a multiple of the rows per part,
  // behind the header block. Called once reading is over, for the parts of a group in order;
  // the stage is valid until the next call.
  virtual InputSplit::Stage part(std::size_t group, std::size_t first, std::size_t count) = 0;
  // The names of the columns, when rows read later added columns to those the store was made
  // with; before the first part.
  virtual void settle_names(const std::vector<ColumnName>& names) = 0;
};

// The rows of one input as a split reads them. Nothing is read before the first call.
class RowSource {
 public:
  virtual ~RowSource() = default;
  // What a column error names before "未找到列：".
  virtual std::string where() const = 0;
  // Appends the header block of h data rows (fewer when the input has fewer) to rows; returns the
  // column names.
  virtual const std::vector<ColumnName>& header_block(std::size_t h, RowSequence& rows) = 0;
  // Appends the same rows, reading no more of the input than they need; the rows stay valid for
  // as long as the source lives.
  virtual void first_rows(std::size_t h, RowSequence& rows) { header_block(h, rows); }
  // The number of body rows after h data rows.
  virtual std::size_t count_body(std::size_t h) = 0;
  // True when count_body reads the input again, on its own, so that it may run on another thread
  // while read_chunks runs.
  virtual bool counts_apart() const = 0;
  // Streams the body after h data rows to sink. A sink may be given its names twice: first those
  // of the columns that the first rows have, then, after the rows, those of every column, when
  // later rows added columns (the names of the first columns stay). Every row given before a
  // restart() is to be forgotten: the input is read again from its start.
  virtual void read_body(std::size_t h, RowSink& sink) = 0;
  // True when the rows of its group stores stay valid and unchanged for as long as it and the
  // stores live, so that other threads may write the outputs meanwhile.
  virtual bool rows_stay() const = 0;
  // Calls on_chunk with the body after h data rows in chunks of n rows, in order; the rows of a
  // chunk stay valid for as long as a copy of its sequence lives.
  virtual void read_chunks(std::size_t h, std::size_t n, const std::function<void(const RowSequence&)>& on_chunk) = 0;
  // A store for the body after h data rows, grouped as read_body streams it, for outputs laid out so.
  virtual std::unique_ptr<GroupStore> group_store(std::size_t h, const std::vector<ColumnName>& names,
                                                  const PartLayout& layout) = 0;
};

// Delimited text, streamed by the CSV parser in the encoding pick_csv_encoding chooses.
class CsvSource : public RowSource {
 public:
  // memory_mb bounds the grouped rows held in memory; the rest waits in temporary files.
  explicit CsvSource(std::string path, long long memory_mb = DEFAULT_MEMORY_MB)
      : path_(std::move(path)), memory_mb_(memory_mb) {}
  std::string where() const override;
  const std::vector<ColumnName>& header_block(std::size_t h, RowSequence& rows) override;
  std::size_t count_body(std::size_t h) override;
  bool counts_apart() const override { return true; }
  void read_body(std::size_t h, RowSink& sink) override;
  // The memory of grouped rows is used again as reading goes on.
  bool rows_stay() const override { return false; }
  void read_chunks(std::size_t h, std::size_t n, const std::function<void(const RowSequence&)>& on_chunk) override;
  std::unique_ptr<GroupStore> group_store(std::size_t h, const std::vector<ColumnName>& names,
                                          const PartLayout& layout) override;

 private:
  const std::string& encoding();
  std::string path_;
  long long memory_mb_;
  std::optional<std::string> encoding_;
  std::optional<Table> header_;
};

// One worksheet of a workbook. Its body streams to the groups of a column split, which keep at
// most about memory_mb of rows in memory. The row split and counting read it whole into a table
// when its rows fit in memory_mb; else they read it twice, first counting its rows, then cutting
// them into chunks as they come (a legacy .xls sheet is always read whole: one whose rows are
// stored out of order is read again sorted, so its rows cannot be cut as they come).
class WorkbookSource : public RowSource {
 public:
  WorkbookSource(std::string path, SheetSelector sheet, long long memory_mb = DEFAULT_MEMORY_MB)
      : path_(std::move(path)), sheet_(std::move(sheet)), memory_mb_(memory_mb) {}
  std::string where() const override;
  const std::vector<ColumnName>& header_block(std::size_t h, RowSequence& rows) override;
  void first_rows(std::size_t h, RowSequence& rows) override;
  std::size_t count_body(std::size_t h) override;
  // Counting reads the sheet once, before read_chunks does.
  bool counts_apart() const override { return false; }
  // Streamed unless the table has been read already.
  void read_body(std::size_t h, RowSink& sink) override;
  // The table, the chunks, and the rows of a group store once the body has been read, are only
  // read from.
  bool rows_stay() const override { return true; }
  void read_chunks(std::size_t h, std::size_t n, const std::function<void(const RowSequence&)>& on_chunk) override;
  std::unique_ptr<GroupStore> group_store(std::size_t h, const std::vector<ColumnName>& names,
                                          const PartLayout& layout) override;

 private:
  // Reads the whole sheet once: into table_ when its rows fit the budget, else its names, its first
  // h rows and the number of its rows into outline_.
  void survey(std::size_t h);
  std::string path_;
  SheetSelector sheet_;
  long long memory_mb_;
  std::optional<Table> table_;
  struct Outline {
    Table head;  // the first rows, with the names of every column
    std::size_t rows;
  };
  std::optional<Outline> outline_;
  std::optional<Table> head_;  // the first rows alone
  // The names of every column, once the body has streamed.
  std::optional<std::vector<ColumnName>> names_;
  // The long shared texts that streamed rows refer to, in tables without rows.
  std::deque<Table> texts_;
};

// The row source for an input, by its family.
std::unique_ptr<RowSource> open_source(const std::string& path, const SheetSelector& sheet,
                                       long long memory_mb = DEFAULT_MEMORY_MB);

// The column for a selector: an exact text name first, then a whole-number position from 0.
std::optional<std::size_t> _resolve_column(const std::vector<ColumnName>& names, std::string_view col_input);
inline std::optional<std::size_t> _resolve_column(const Table& table, std::string_view col_input) {
  return _resolve_column(table.column_names(), col_input);
}

// Groups rows by the text of one column as they arrive.
class Partitioner {
 public:
  // The group of a row whose cell is key (missing: the missing group); a new text opens a group.
  std::size_t add(Cell key);
  std::size_t size() const { return keys_.size(); }
  std::size_t rows(std::size_t group) const { return counts_[group]; }

  struct Group {
    std::size_t id;
    std::string label;  // unique within the split, letter case ignored
    std::size_t rows;
  };
  // The groups with a value in ascending code-point order, then the missing group, each with
  // its value label; later labels that collide get " (2)", " (3)", …. A label is cut so that the
  // name fits when fixed_part(rows of the group) gives the rest of the name.
  std::vector<Group> ordered(const std::function<std::string(std::size_t)>& fixed_part) const;

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::unordered_map<std::string_view, std::size_t> index_;  // views of keys_
  std::deque<std::string> keys_;                             // a deque never moves its texts
  std::vector<std::size_t> counts_;
  std::size_t missing_ = kNone;
};

// The body of an input grouped by one column.
struct GroupedBody {
  std::vector<ColumnName> names;
  Partitioner groups;
  std::unique_ptr<GroupStore> store;  // null when rows were only counted
};
// Reads the body after h data rows, grouped by the column that col_input chooses, keeping the rows
// for outputs of the layout (only counting them without one); when no column matches, the whole
// body is still read (a reading failure comes first), then SplitError "{where}未找到列：{col_input}".
GroupedBody group_body(RowSource& source, std::size_t h, const std::string& col_input, std::string_view where,
                       const PartLayout* layout);

// Parts of at most n rows for m rows: ceil(m / n).
inline std::size_t part_count(std::size_t m, std::size_t n) { return (m + n - 1) / n; }

// Throws SplitError unless rows_per_file >= 1 and header_rows >= 0.
void check_row_settings(long long rows_per_file, long long header_rows);

// Writes part k of total: the header block followed by rows, named by build_part_name.
void write_part(InputSplit& split, const std::vector<ColumnName>& names, const RowSequence& header,
                const RowSequence& rows, std::size_t k, std::size_t total);

}  // namespace tessaline
